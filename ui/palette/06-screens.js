// ---------------------------------------------------------------------------------------
// Screens

const kbd = (key, text) => `<span><span class="kbd">${key}</span> ${text}</span>`;

function fit() {
  const el = rootEl();
  if (el) return fitWindow(el, PALETTE_W);
  return Promise.resolve();
}

function focusSoon(el) {
  setTimeout(() => {
    try {
      if (el && el.isConnected) el.focus();
    } catch (_) {
      // Nothing to focus.
    }
  }, 30);
}

function setState(s) {
  state = s;
  render();
}

function render() {
  closePicker();
  const el = rootEl();
  if (!el) return;
  el.className = "";
  if (state === "signin") renderSignin();
  else if (state === "listening") renderListening();
  else if (state === "thinking") renderThinking();
  else if (state === "review" && review) renderReview();
  else renderIdle();
}

function renderSignin(err) {
  const el = rootEl();
  el.className = "";
  el.innerHTML =
    '<div class="signin"><div class="h">Sign in once — the palette remembers.</div>' +
    '<div class="fields">' +
    '<input id="email" type="email" placeholder="email" autocomplete="username" spellcheck="false">' +
    '<input id="pass" type="password" placeholder="password" autocomplete="current-password">' +
    "</div>" +
    '<div class="actions"><button class="go" id="go">Sign in</button>' +
    (err !== undefined && err !== null ? `<span class="err">${esc(err)}</span>` : "") +
    "</div>" +
    `<div class="signup-hint"><button class="linkish" id="signup-web">New to ${esc(BRAND)}? Create your account on the web</button></div>` +
    "</div>" +
    `<div class="footer"><span>your session lives in the system keyring</span><span class="right"><span class="kbd">esc</span> close</span></div>`;
  byId("go").addEventListener("click", () => doSignin());
  byId("signup-web").addEventListener("click", () => invoke("open_tevu", {}).catch(() => {}));
  fit();
  focusSoon(byId("email"));
}

async function doSignin() {
  const email = (byId("email") ? byId("email").value : "").trim();
  const password = byId("pass") ? byId("pass").value : "";
  if (!email || !password) return;
  const attempt = { lostFocus: false };
  signingIn = attempt;
  try {
    const answer = await invoke("login", { email, password });
    signedIn = true;
    await refreshContext(true);
    // A sign-in the keyring could not keep lasts only until the app quits: say so, and why.
    const why = isObj(answer) && typeof answer.keyring_error === "string" ? answer.keyring_error : "";
    notice = why ? { kind: "unkept", why } : null;
    setState("idle");
  } catch (err) {
    state = "signin";
    closePicker();
    renderSignin(errorText(err));
  } finally {
    if (signingIn === attempt) signingIn = null;
  }
  if (attempt.lostFocus) await bringBackAfterSignin();
}

// Storing the new session can open the keyring's own prompt (a first keyring asks for its
// password), which takes the focus and so closes the palette. The user was in the middle
// of signing in: once it has ended, the palette comes back with its outcome, unless they
// have summoned it again themselves.
async function bringBackAfterSignin() {
  let visible = false;
  try {
    visible = await shellWindow.getCurrent().isVisible();
  } catch (_) {
    // Taken as hidden: summoning a shown palette changes nothing.
  }
  if (visible) return;
  if (notice) notice.keepForSummon = true;
  invoke("summon_palette", {}).catch(() => {});
}

// shortcut_status's answer, from the command or from its event. Both only ever move one
// way (unbound, action used), so an answer that overtakes a later one changes nothing.
function applyShortcutStatus(answer) {
  if (!answer) return;
  if (answer.bound === false) {
    shortcutBound = false;
    shortcutReason = typeof answer.reason === "string" ? answer.reason : shortcutReason;
  }
  if (answer.action_used === true) summonActionUsed = true;
}

// The key is not the app's and nobody has given the summon action one of their own.
const summonKeyMissing = () => !shortcutBound && !summonActionUsed;

const SHORTCUT_CASES = {
  taken: "Another app holds this key.",
  no_portal: "This desktop lets no app set a global key.",
  not_bound: "The desktop gave it no key.",
};

function footerRight() {
  const caps = `<span class="kbd">${esc(SUMMON_KEYS)}</span>`;
  if (summonKeyMissing()) {
    return `<span class="right">${caps} ${shortcutReason === "taken" ? "is taken by another app" : "isn’t set"}</span>`;
  }
  // Once the key is not the app's the hint would name the wrong key.
  if (hadSummon && shortcutBound) {
    let hinted = true;
    try {
      hinted = localStorage.getItem("tevu-hinted") !== null;
    } catch (_) {
      // Cannot tell whether the hint was shown: keep quiet rather than repeat it.
    }
    if (!hinted) {
      try {
        localStorage.setItem("tevu-hinted", "1");
      } catch (_) {
        // The hint may show again.
      }
      return `<span class="right">${caps} summons ${esc(BRAND)} anywhere</span>`;
    }
  }
  const n = filedToday();
  if (n > 0) return `<span class="right">filed ${n} thing${n === 1 ? "" : "s"} today</span>`;
  return "";
}

// Under the footer while the key is missing: why, and the desktop's own way to the palette.
function footerNote() {
  if (!summonKeyMissing()) return "";
  const why = SHORTCUT_CASES[shortcutReason] || "The desktop refused it.";
  return (
    `<div class="footer-note">${why} Bind a shortcut in your desktop’s keyboard settings to ` +
    '<span class="kbd">gapplication action com.tevu.desktop summon</span></div>'
  );
}

function footerIdle() {
  return `<div class="footer">${kbd("↵", "file")}${kbd("Ctrl+↵", "review first")}${kbd("Ctrl+Space", "talk")}${footerRight()}</div>${footerNote()}`;
}

function noticeHtml() {
  const kind = notice && notice.kind;
  if (kind === "wrong") {
    return '<div class="gone-wrong rise"><div class="h serif">That didn’t go through.</div><div class="s">Your words are safe — try again whenever.</div></div>';
  }
  if (kind === "queued") {
    return '<div class="gone-wrong rise"><div class="h serif" id="handled">Handled.</div><div class="s">Safely captured — it’ll file itself the moment you’re back online.</div></div>';
  }
  if (kind === "parked") {
    return `<div class="gone-wrong rise"><div class="h serif">That didn’t go through.</div><div class="s">${esc(BRAND)} couldn’t take that recording — it’s set aside on this computer, not filed.</div></div>`;
  }
  if (kind === "lost") {
    return '<div class="gone-wrong rise"><div class="h serif">That didn’t go through.</div><div class="s">That recording couldn’t be kept — say it again, or type it.</div></div>';
  }
  if (kind === "unkept") {
    return `<div class="gone-wrong rise"><div class="h serif">Signed in — until ${esc(BRAND)} quits.</div><div class="s">The system keyring couldn’t keep your sign-in — ${esc(notice.why)}.</div></div>`;
  }
  if (kind === "nothing") return '<div class="nothing rise">Nothing to file from that.</div>';
  return "";
}

function renderIdle() {
  const el = rootEl();
  el.innerHTML =
    `<div class="row center"><button class="mic-btn" id="mic" aria-label="capture by voice">${MIC_SVG}</button>` +
    '<input class="main-input" id="in" placeholder="Just talk — or type" autocomplete="off" spellcheck="false">' +
    '<span class="esc-chip">esc</span></div>' +
    noticeHtml() +
    footerIdle();
  const handled = byId("handled");
  if (handled) handled.style.fontWeight = "800";
  const input = byId("in");
  input.value = transcript;
  input.addEventListener("input", () => {
    transcript = input.value;
  });
  byId("mic").addEventListener("click", () => startListening());
  fit();
  focusSoon(input);
}

function renderListening() {
  const el = rootEl();
  el.innerHTML =
    '<div class="row"><button class="mic-btn rec" id="mic" aria-label="done"><span class="stopsq"></span></button>' +
    `<div class="transcript"><span class="dim" id="hint">${esc(transcript)}</span></div>` +
    '<div class="wave" id="wave"><span></span><span></span><span></span><span></span><span></span></div></div>' +
    `<div class="footer"><span class="live"><span class="dot"></span>listening</span>${kbd("↵", "done")}${kbd("esc", "cancel — words kept")}</div>`;
  paintWave(0);
  byId("mic").addEventListener("click", () => stopListening());
  fit();
}

function renderThinking() {
  const el = rootEl();
  el.innerHTML =
    `<div class="row center"><button class="mic-btn" id="mic" tabindex="-1" aria-label="capture by voice">${MIC_SVG}</button>` +
    `<div class="transcript">${esc(transcript)}</div></div>` +
    `<div class="footer"><span class="warm-chip"><i><b></b><b></b><b></b></i>making sense of it…</span>${kbd("esc", "cancel — words kept")}</div>`;
  fit();
}

