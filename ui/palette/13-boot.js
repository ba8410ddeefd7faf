// ---------------------------------------------------------------------------------------
// Boot: the script runs once, when the hidden palette window loads at start-up.

function takeShortcutStatus(answer) {
  const before = summonKeyMissing();
  applyShortcutStatus(answer);
  if (summonKeyMissing() !== before && state === "idle") render();
}

async function boot() {
  resetOrigin();
  // Runs signed in or not: a replay without a session returns at once.
  setInterval(() => flushQueue().catch(() => {}), REPLAY_EVERY_MS);
  const on = (event, handler) => Promise.resolve(listen(event, handler)).catch(() => {});
  on("summon", (ev) => onSummon(ev));
  on("dismissed", () => cleanupForDismiss());
  on("undo", () => onUndo());
  on("undo-expired", () => {
    lastFiled = null;
  });
  on("signed-out", () => onSignedOut());
  on("shortcut-status", (ev) => takeShortcutStatus(ev && ev.payload));
  try {
    Promise.resolve(shellWindow.getCurrent().onFocusChanged((ev) => onFocusChanged(ev && ev.payload))).catch(() => {});
  } catch (_) {
    // Without focus notifications the palette closes only by its other routes.
  }
  document.addEventListener("keydown", onKeyDown);
  // Domain chips stop their own clicks, so the list they open stays.
  document.addEventListener("click", (e) => {
    if (picker && !picker.contains(e.target)) closePicker();
  });

  render();
  invoke("shortcut_status", {}).then(takeShortcutStatus, () => {});
  try {
    const s = await invoke("auth_status", {});
    signedIn = Boolean(s && s.signed_in);
    if (signedIn) await refreshContext(true);
    setState(signedIn ? "idle" : "signin");
    flushQueue().catch(() => {});
  } catch (_) {
    setState("signin");
  }
}

if (typeof document !== "undefined") boot();
