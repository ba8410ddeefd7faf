// The capture palette's page logic: compose, classify, review, file and undo.
// Loaded after shared.js, whose top-level names (BRAND, invoke, listen, esc, api, ...) it uses.

const PALETTE_W = 640;
const CONTEXT_TTL_MS = 60000;
const BLUR_GRACE_MS = 400;
const CONFIDENT = 0.75;

// ---------------------------------------------------------------------------------------
// Page state. One palette page lives as long as the application.

let state = "idle";
let signedIn = false;
let transcript = "";
let notice = null;
let origin = null;
let review = null;
let lastFiled = null;
let thinkGen = 0;
let shortcutBound = true;
let focusIdx = -1;
let summonedAt = 0;
// The summon hint waits for the first summon: the hidden window draws at start-up too.
let hadSummon = false;

let ctx = { domains: [], projects: [], timezone: "UTC", fetchedAt: 0 };

// ---------------------------------------------------------------------------------------
// Small helpers

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
const str = (v) => (typeof v === "string" ? v : "");
const present = (v) => v !== null && v !== undefined && v !== "";
const byId = (id) => document.getElementById(id);
const rootEl = () => byId("palette");

function uuid() {
  if (window.crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function resetOrigin() {
  origin = { kind: "text", audioPath: null, captureId: null, clientKey: uuid() };
}

// How a failed request is routed: back to sign-in, into the offline queue, or "wrong".
function failureRoute(err) {
  if (err && err.signedOut) return "signedout";
  if (err && typeof err.status === "number") return "status";
  return "unreachable";
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && err.message !== undefined) return String(err.message);
  return String(err);
}

const clone = (v) => JSON.parse(JSON.stringify(v));

// ---------------------------------------------------------------------------------------
// Capture context and local records

async function refreshContext(force) {
  if (!force && Date.now() - ctx.fetchedAt < CONTEXT_TTL_MS) return;
  const [domains, projects, profiles] = await Promise.all([
    invoke("sb_select", { query: "domains?select=id,name,keywords,color,emoji&archived=eq.false&order=sort_order" }),
    invoke("sb_select", { query: "projects?select=id,domain_id,name,description,keywords,status&status=in.(active,on_hold)&order=created_at" }),
    invoke("sb_select", { query: "profiles?select=timezone&limit=1" }),
  ]);
  const profile = arr(profiles)[0];
  const tz = isObj(profile) ? str(profile.timezone) : "";
  ctx = {
    domains: arr(domains).filter(isObj),
    projects: arr(projects).filter(isObj),
    timezone: tz || "UTC",
    fetchedAt: Date.now(),
  };
}

function domainById(id) {
  if (!present(id)) return null;
  return ctx.domains.find((d) => d.id === id) || null;
}

// Calendar fields of an instant in the user's zone; UTC when the zone cannot be used.
function zonedParts(when) {
  const opts = { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" };
  let parts;
  try {
    parts = new Intl.DateTimeFormat("en-US", { ...opts, timeZone: ctx.timezone }).formatToParts(when);
  } catch (_) {
    parts = new Intl.DateTimeFormat("en-US", { ...opts, timeZone: "UTC" }).formatToParts(when);
  }
  const out = {};
  for (const p of parts) out[p.type] = p.value;
  return out;
}

function buildContext() {
  const p = zonedParts(new Date(Date.now()));
  return {
    domains: ctx.domains.map((d) => ({ id: d.id, name: d.name, keywords: Array.isArray(d.keywords) ? d.keywords : [] })),
    projects: ctx.projects,
    timezone: ctx.timezone,
    now: `${p.year}-${p.month}-${p.day}T${p.hour}:${p.minute}:${p.second}`,
    current_project: null,
    current_domain: null,
    current_tracking: false,
  };
}

function todayKey() {
  const p = zonedParts(new Date(Date.now()));
  return `${p.year}-${p.month}-${p.day}`;
}

function filedToday() {
  try {
    const rec = JSON.parse(localStorage.getItem("filedToday"));
    if (isObj(rec) && rec.day === todayKey() && Number.isFinite(rec.count)) return rec.count;
  } catch (_) {
    // Unreadable: nothing filed today as far as the page knows.
  }
  return 0;
}

function bumpFiled(n) {
  try {
    localStorage.setItem("filedToday", JSON.stringify({ day: todayKey(), count: Math.max(0, filedToday() + n) }));
  } catch (_) {
    // A count that cannot be stored only loses the footer line.
  }
}

// ---------------------------------------------------------------------------------------
// Classified items and review rules: pure functions of the proposed items.

const domainOf = (r) => (isObj(r) && isObj(r.domain) ? r.domain : {});
const projectOf = (r) => (isObj(r) && isObj(r.project) ? r.project : {});

function isEdit(r) {
  return isObj(r) && (r.action === "update" || r.action === "delete") && present(r.target_id);
}

function initialChoices(results) {
  const choices = {};
  results.forEach((r, i) => {
    const d = domainOf(r);
    if (present(d.domain_id)) choices[i] = { kind: "existing", id: d.domain_id };
    else if (present(d.proposed_name)) choices[i] = { kind: "new", name: d.proposed_name, keywords: arr(d.proposed_keywords) };
    else choices[i] = null;
  });
  return choices;
}

// Items that only propose a new domain start unconfirmed: creating a domain waits for consent.
function initialConfirmed(results) {
  const confirmed = new Set();
  results.forEach((r, i) => {
    if (present(domainOf(r).domain_id) || isEdit(r)) confirmed.add(i);
  });
  return confirmed;
}

function enterReviewState(readback, items, extras = {}) {
  review = {
    readback,
    items,
    choices: initialChoices(items),
    confirmed: initialConfirmed(items),
    projectAccepts: extras.projectAccepts || {},
    inviteAccepts: extras.inviteAccepts || {},
    existingInvites: extras.existingInvites || (review && review.existingInvites) || {},
    inviteLinks: {},
    correction: "",
    busy: false,
  };
  focusIdx = -1;
}

function foldDomainDecisions(base) {
  const choices = (review && review.choices) || {};
  return base.map((r, i) => {
    const c = choices[i];
    if (!c || !isObj(r)) return r;
    const d = domainOf(r);
    if (c.kind === "existing" && c.id !== d.domain_id) {
      const known = domainById(c.id);
      return { ...r, domain: { ...d, domain_id: c.id, match: known ? known.name : d.match, confidence: 1 } };
    }
    if (c.kind === "new") {
      return { ...r, domain: { ...d, domain_id: null, proposed_name: c.name, proposed_keywords: c.keywords } };
    }
    return r;
  });
}

function foldForSave(base) {
  const projectAccepts = (review && review.projectAccepts) || {};
  const inviteAccepts = (review && review.inviteAccepts) || {};
  return foldDomainDecisions(base).map((r, i) => {
    if (!isObj(r)) return r;
    let out = r;
    if (projectOf(r).decision === "propose" && projectAccepts[i] !== true) {
      out = { ...out, project: { ...projectOf(r), decision: "loose" } };
    }
    if (r.invite !== null && r.invite !== undefined && inviteAccepts[i] !== true) {
      out = { ...out, invite: null };
    }
    return out;
  });
}

function forcesReview(items) {
  return items.some((r) => {
    if (isEdit(r)) return true;
    if (!isObj(r)) return true;
    if (r.needs_user_input === true) return true;
    if (typeof r.confidence !== "number" || Number.isNaN(r.confidence) || r.confidence < CONFIDENT) return true;
    if (!present(domainOf(r).domain_id)) return true;
    if (projectOf(r).decision === "propose") return true;
    return isObj(r.invite) && present(r.invite.friend_id);
  });
}

function saveableIndices() {
  if (!review) return [];
  return [...review.confirmed].filter(
    (i) => i >= 0 && i < review.items.length && (isEdit(review.items[i]) || (review.choices[i] !== null && review.choices[i] !== undefined)),
  );
}

// The one item filed when nothing the classifier proposed can be used.
function noteItem(text, title, home) {
  return {
    intent_text: text,
    action: "create",
    target_id: null,
    invite: null,
    type: "note",
    title,
    body: text.length > 64 ? text : null,
    domain: { match: home.name, domain_id: home.id, confidence: 1, proposed_name: null, proposed_keywords: [] },
    project: { decision: "loose", project_id: null, proposed_name: null, proposed_keywords: [], confidence: 1 },
    starts_at: null,
    ends_at: null,
    due_at: null,
    all_day: false,
    tracking_only: false,
    recurrence_rule: null,
    lifecycle: { shape: "standing", anchor_date: null, cycle: null },
    confidence: 1,
    needs_user_input: false,
    clarifying_question: null,
  };
}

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
    `<div class="footer"><span>your session lives in the macOS keychain</span><span class="right"><span class="kbd">esc</span> close</span></div>`;
  byId("go").addEventListener("click", () => doSignin());
  byId("signup-web").addEventListener("click", () => invoke("open_tevu", {}).catch(() => {}));
  fit();
  focusSoon(byId("email"));
}

async function doSignin() {
  const email = (byId("email") ? byId("email").value : "").trim();
  const password = byId("pass") ? byId("pass").value : "";
  if (!email || !password) return;
  try {
    await invoke("login", { email, password });
    signedIn = true;
    await refreshContext(true);
    notice = null;
    setState("idle");
  } catch (err) {
    state = "signin";
    closePicker();
    renderSignin(errorText(err));
  }
}

function footerRight() {
  if (!shortcutBound) return '<span class="right"><span class="kbd">⌘⇧space</span> is taken by another app</span>';
  if (hadSummon) {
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
      return `<span class="right"><span class="kbd">⌘⇧space</span> summons ${esc(BRAND)} anywhere</span>`;
    }
  }
  const n = filedToday();
  if (n > 0) return `<span class="right">filed ${n} thing${n === 1 ? "" : "s"} today</span>`;
  return "";
}

function footerIdle() {
  return `<div class="footer">${kbd("↵", "file")}${kbd("⌘↵", "review first")}${kbd("⌥space", "talk")}${footerRight()}</div>`;
}

function noticeHtml() {
  const kind = notice && notice.kind;
  if (kind === "wrong") {
    return '<div class="gone-wrong rise"><div class="h serif">That didn’t go through.</div><div class="s">Your words are safe — try again whenever.</div></div>';
  }
  if (kind === "queued") {
    return '<div class="gone-wrong rise"><div class="h serif" id="handled">Handled.</div><div class="s">Safely captured — it’ll file itself the moment you’re back online.</div></div>';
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

// ---------------------------------------------------------------------------------------
// Review screen

function saveLabel() {
  const n = saveableIndices().length;
  if (n === 0) return "nothing to save yet";
  if (review && [...review.confirmed].some((i) => isEdit(review.items[i]))) return `apply ${n} change${n === 1 ? "" : "s"}`;
  return `save ${n} item${n === 1 ? "" : "s"}`;
}

function renderReview() {
  const el = rootEl();
  el.className = "review";
  const cards = review.items
    .map((r, i) => `<div class="card" data-card="${i}"><input class="card-title" data-title="${i}" value="${esc(isObj(r) ? r.title : "")}"></div>`)
    .join("");
  el.innerHTML =
    (review.readback ? `<div class="readback">${esc(review.readback)}</div>` : "") +
    `<div class="cards">${cards}</div>` +
    `<div class="footer">${kbd("↵", esc(saveLabel()))}${kbd("tab", "moves through cards")}${kbd("esc", "discard")}</div>`;
  fit();
}

function closePicker() {}

// ---------------------------------------------------------------------------------------
// Dictation

function startListening() {}
function stopListening() {}
function paintWave() {}
function disposeCorrectionMic() {}

// ---------------------------------------------------------------------------------------
// Offline queue

function enqueueQuiet(text) {
  return invoke("queue_put", {
    entry: {
      id: uuid(),
      kind: origin.kind === "voice" ? "voice" : "text",
      transcript: text,
      audioPath: origin.audioPath,
      captureId: origin.captureId,
    },
  });
}

function enqueueSave(payload) {
  return invoke("queue_put", {
    entry: { id: present(payload.client_key) ? payload.client_key : uuid(), kind: "save", payload },
  });
}

async function flushQueue() {}

// ---------------------------------------------------------------------------------------
// Capture flow

async function classifyAndRoute(text, forceReview) {
  notice = null;
  const gen = ++thinkGen;
  setState("thinking");
  let data;
  try {
    try {
      await refreshContext(false);
    } catch (e) {
      // Whatever its text, a failed context read counts as no answer: the words are queued.
      throw { contextFailed: true, cause: e };
    }
    data = await api("POST", "/api/classify", { transcript: text, context: buildContext() });
  } catch (err) {
    if (gen !== thinkGen) return;
    const route = err && err.contextFailed ? "unreachable" : failureRoute(err);
    if (route === "signedout") {
      signedIn = false;
      setState("signin");
    } else if (route === "unreachable") {
      await queueOrWrong(() => enqueueQuiet(text), () => {
        transcript = "";
        resetOrigin();
      });
    } else {
      notice = { kind: "wrong" };
      setState("idle");
    }
    return;
  }
  if (gen !== thinkGen) return;
  const body = isObj(data) ? data : {};
  const items = arr(body.items).filter(isObj);
  if (!items.length) {
    notice = { kind: "nothing" };
    setState("idle");
    return;
  }
  enterReviewState(str(body.readback), items, { existingInvites: isObj(body.existing_invites) ? body.existing_invites : {} });
  if (!forceReview && !forcesReview(items)) {
    await fileNow();
    return;
  }
  setState("review");
}

// The words are cleared only once the queue holds them; a queue that refused them keeps
// them in the input with the "wrong" notice.
async function queueOrWrong(put, clear) {
  try {
    await put();
  } catch (_) {
    notice = { kind: "wrong" };
    setState("idle");
    return;
  }
  clear();
  notice = { kind: "queued" };
  setState("idle");
}

async function fileNow() {
  if (!review) return;
  const indices = saveableIndices();
  if (!indices.length) return;
  disposeCorrectionMic();
  const filedItems = clone(review.items);
  const readback = review.readback;
  const merged = foldForSave(review.items);
  const payload = {
    transcript,
    parsed_result: merged,
    indices,
    kind: origin.kind,
    file_url: null,
    audio_url: origin.audioPath,
    capture_id: origin.captureId,
    client_key: origin.clientKey,
  };
  const filedOrigin = origin;
  setState("thinking");
  let data;
  try {
    data = await api("POST", "/api/capture", payload);
  } catch (err) {
    const route = failureRoute(err);
    if (route === "signedout") {
      signedIn = false;
      setState("signin");
    } else if (route === "unreachable") {
      await queueOrWrong(() => enqueueSave(payload), () => {
        transcript = "";
        resetOrigin();
        review = null;
      });
    } else {
      notice = { kind: "wrong" };
      setState("idle");
    }
    return;
  }
  const body = isObj(data) ? data : {};
  const itemIds = arr(body.item_ids);
  const editedIds = arr(body.edited_ids);
  bumpFiled(itemIds.length + editedIds.length);
  lastFiled = {
    transcript: payload.transcript,
    readback,
    items: filedItems,
    itemIds,
    captureId: present(body.capture_id) ? body.capture_id : filedOrigin.captureId,
    kind: filedOrigin.kind,
    audioPath: filedOrigin.audioPath,
  };
  const receipt = receiptPayload(merged, indices, body);
  transcript = "";
  resetOrigin();
  review = null;
  setState("idle");
  invoke("show_receipt", { payload: receipt, undoable: itemIds.length > 0 }).catch(() => {});
}

function receiptPayload(merged, indices, data) {
  const chosen = indices.map((i) => merged[i]).filter(isObj);
  const creates = chosen.filter((r) => !isEdit(r));
  const edits = chosen.filter((r) => isEdit(r));
  const verb = creates.length ? "Filed" : "Applied";
  const count = creates.length ? creates.length : edits.length;
  const first = creates.length ? creates[0] : edits[0];
  let title;
  let meta;
  if (count === 1) {
    title = `${verb} — ${str(first.title)}`;
    const d = domainOf(first);
    const known = domainById(d.domain_id);
    const label = known ? domainLabel(known) : present(d.proposed_name) ? "✨ " + d.proposed_name : "";
    const anchor = present(first.due_at) ? first.due_at : first.starts_at;
    const date = present(anchor) ? formatDate(anchor, first.all_day === true, ctx.timezone) : "";
    meta = [str(first.type), label, date].filter((p) => p !== "").join(" · ");
  } else {
    title = `${verb} — ${count} ${creates.length ? "items" : "changes"}`;
    meta = chosen.map((r) => str(r.title)).join(" · ");
  }
  const warnings = arr(isObj(data) ? data.warnings : null).filter((w) => typeof w === "string");
  if (warnings.length) meta = warnings.join(" ");
  return { title, meta, undo: arr(isObj(data) ? data.item_ids : null).length > 0 };
}

function cleanupForDismiss() {
  if (state === "listening") stopListening("draft");
  thinkGen += 1;
  disposeCorrectionMic();
  if (state === "review") review = null;
  if (state === "thinking" || state === "review") {
    notice = null;
    setState("idle");
  }
}

async function onSummon() {
  summonedAt = Date.now();
  hadSummon = true;
  if (!signedIn) {
    try {
      const s = await invoke("auth_status", {});
      signedIn = Boolean(s && s.signed_in);
    } catch (_) {
      return;
    }
  }
  if (!signedIn) {
    setState("signin");
    return;
  }
  if (state === "review" || state === "thinking" || state === "listening") {
    render();
    return;
  }
  notice = null;
  setState("idle");
  refreshContext(false).catch(() => {});
  flushQueue().catch(() => {});
}

function onSignedOut() {
  signedIn = false;
  review = null;
  transcript = "";
  resetOrigin();
  disposeCorrectionMic();
  setState("signin");
}

async function onUndo() {
  const filed = lastFiled;
  lastFiled = null;
  if (!filed) return;
  const results = await Promise.all(
    filed.itemIds.map((id) =>
      api("DELETE", "/api/items/" + encodeURIComponent(String(id)), null).then(
        () => true,
        () => false,
      ),
    ),
  );
  const undone = results.filter(Boolean).length;
  bumpFiled(-undone);
  transcript = filed.transcript;
  origin = { kind: filed.kind, audioPath: filed.audioPath, captureId: filed.captureId, clientKey: uuid() };
  enterReviewState(filed.readback, filed.items);
  if (undone < filed.itemIds.length) {
    review.readback = `Couldn’t pull everything back — check ${BRAND} before saving again.`;
  }
  setState("review");
  invoke("summon_palette", {}).catch(() => {});
}

async function onFocusChanged(focused) {
  if (focused) return;
  const win = shellWindow.getCurrent();
  let visible = true;
  try {
    visible = await win.isVisible();
  } catch (_) {
    // A failed query counts as visible.
  }
  if (!visible) return;
  // A blur right after summoning comes from whatever closed before the palette opened.
  if (Date.now() - summonedAt <= BLUR_GRACE_MS) {
    try {
      await win.setFocus();
    } catch (_) {
      // The palette stays as it is.
    }
    return;
  }
  invoke("dismiss_palette", {}).catch(() => {});
}

function commandHeld(e) {
  // Command is the Super key here, which the page may see as Meta; Control stands in too.
  return e.metaKey || e.ctrlKey;
}

function onKeyDown(e) {
  if (e.key === "Escape") {
    e.preventDefault();
    invoke("dismiss_palette", {}).catch(() => {});
    return;
  }
  if (state === "signin" && e.key === "Enter") {
    e.preventDefault();
    doSignin();
    return;
  }
  if (state === "idle" && e.code === "Space" && e.altKey) {
    e.preventDefault();
    startListening();
    return;
  }
  if (state === "idle" && e.key === "Enter") {
    e.preventDefault();
    const text = transcript.trim();
    if (!text) return;
    resetOrigin();
    classifyAndRoute(text, commandHeld(e));
    return;
  }
  if (state === "listening" && e.key === "Enter") {
    e.preventDefault();
    stopListening();
    return;
  }
  if (state === "review" && e.key === "Enter" && review && !review.busy) {
    const active = document.activeElement;
    if (active && active.tagName === "BUTTON") return;
    e.preventDefault();
    const corr = byId("corr");
    if (corr && active === corr && corr.value.trim() !== "") applyCorrection();
    else fileNow();
  }
}

function applyCorrection() {}

// ---------------------------------------------------------------------------------------
// Boot: the script runs once, when the hidden palette window loads at start-up.

async function boot() {
  resetOrigin();
  listen("summon", () => onSummon());
  listen("dismissed", () => cleanupForDismiss());
  listen("undo", () => onUndo());
  listen("undo-expired", () => {
    lastFiled = null;
  });
  listen("signed-out", () => onSignedOut());
  try {
    Promise.resolve(shellWindow.getCurrent().onFocusChanged((ev) => onFocusChanged(ev && ev.payload))).catch(() => {});
  } catch (_) {
    // Without focus notifications the palette closes only by its other routes.
  }
  document.addEventListener("keydown", onKeyDown);

  render();
  invoke("shortcut_status", {}).then(
    (answer) => {
      shortcutBound = Boolean(answer && answer.bound);
      if (!shortcutBound && state === "idle") render();
    },
    () => {},
  );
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
