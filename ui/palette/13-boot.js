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
  on("session-ended", () => sessionGone());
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
  } catch (_) {
    setState("signin");
    return;
  }
  if (signedIn) {
    try {
      await refreshContext(true);
    } catch (err) {
      // Only a refused session asks to sign in again; a context that cannot be read now
      // (no network, a failing service) is read again before the next capture, which is
      // queued if that fails too.
      if (isSignedOut(err)) signedIn = false;
    }
  }
  setState(signedIn ? "idle" : "signin");
  flushQueue().catch(() => {});
}

if (typeof document !== "undefined") boot();
