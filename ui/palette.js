// The capture palette's page logic: compose, dictate, classify, review, file, revise, undo
// and replay the offline queue. Loaded after shared.js, whose top-level names (BRAND, invoke,
// listen, esc, api, ...) it uses.

// The recorder's audio tap runs on the audio thread, which loads this same file as a worklet
// module: the pages may load only the application's own files, and this keeps the tap beside
// its one user. Everything below the tap declares names only until boot() runs in the page.
if (typeof registerProcessor === "function" && typeof AudioWorkletProcessor === "function") {
  registerProcessor(
    "tevu-pcm-tap",
    class extends AudioWorkletProcessor {
      constructor() {
        super();
        this.buf = new Float32Array(4096);
        this.n = 0;
        this.port.onmessage = (e) => {
          if (e.data !== "flush") return;
          this.send();
          this.port.postMessage("flushed");
        };
      }
      send() {
        if (!this.n) return;
        this.port.postMessage(this.buf.slice(0, this.n));
        this.n = 0;
      }
      process(inputs) {
        const ch = inputs[0] && inputs[0][0];
        if (ch) {
          for (let i = 0; i < ch.length; i++) {
            this.buf[this.n++] = ch[i];
            if (this.n === this.buf.length) this.send();
          }
        }
        return true;
      }
    },
  );
}

const PALETTE_W = 640;
const CONTEXT_TTL_MS = 60000;
const BLUR_GRACE_MS = 400;
const CONFIDENT = 0.75;
const REPLAY_EVERY_MS = 120000;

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
// Raised by every new capture (typed words sent, a recording started) and by sign-out: a
// late dictation answer from an earlier turn must not take the screen.
let captureTurn = 0;
let shortcutBound = true;
let focusIdx = -1;
let summonedAt = 0;
// The summon hint waits for the first summon: the hidden window draws at start-up too.
let hadSummon = false;

let ctx = { domains: [], projects: [], timezone: "UTC", fetchedAt: 0 };
let rec = null;
let corrSession = null;
let queueFlushing = false;

// Where this script came from: the recorder's audio tap loads it again on the audio thread.
const PALETTE_SCRIPT_URL = typeof document !== "undefined" && document.currentScript ? document.currentScript.src : "palette.js";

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
    (i) => i >= 0 && i < review.items.length && canKeep(review.items[i], i),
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
  if (!shortcutBound) return '<span class="right"><span class="kbd">Super+Shift+Space</span> is taken by another app</span>';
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
      return `<span class="right"><span class="kbd">Super+Shift+Space</span> summons ${esc(BRAND)} anywhere</span>`;
    }
  }
  const n = filedToday();
  if (n > 0) return `<span class="right">filed ${n} thing${n === 1 ? "" : "s"} today</span>`;
  return "";
}

function footerIdle() {
  return `<div class="footer">${kbd("↵", "file")}${kbd("Ctrl+↵", "review first")}${kbd("Ctrl+Space", "talk")}${footerRight()}</div>`;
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

const plural = (n, word) => `${word}${n === 1 ? "" : "s"}`;

function saveLabel() {
  const n = saveableIndices().length;
  if (n === 0) return "nothing to save yet";
  if (review && [...review.confirmed].some((i) => isEdit(review.items[i]))) return `apply ${n} ${plural(n, "change")}`;
  return `save ${n} ${plural(n, "item")}`;
}

const canKeep = (r, i) => isEdit(r) || (review.choices[i] !== null && review.choices[i] !== undefined);
const dateAnchor = (r) => (present(r.due_at) ? r.due_at : present(r.starts_at) ? r.starts_at : null);
const needsDate = (r) => r.needs_user_input === true && !dateAnchor(r) && r.type !== "note";

function keepToggle(r, i) {
  const on = review.confirmed.has(i);
  const enabled = canKeep(r, i);
  const tip = !enabled ? "Choose a domain first" : on ? "Don’t save this item" : "Save this item";
  return (
    `<button class="keep${on ? " on" : ""}" data-keep="${i}" title="${tip}" aria-label="${on ? "don’t save this item" : "save this item"}"` +
    `${enabled ? "" : " disabled"}>${on ? "✓" : ""}</button>`
  );
}

function domainChipHtml(r, i) {
  const c = review.choices[i];
  if (c && c.kind === "existing") {
    const d = domainById(c.id);
    const label = d ? domainLabel(d) : present(domainOf(r).match) ? domainOf(r).match : "?";
    return `<button class="chip" data-pick="${i}">${esc(label)}</button>`;
  }
  if (c && c.kind === "new") {
    const on = review.confirmed.has(i);
    return (
      `<button class="chip invite-domain${on ? " accepted" : ""}" data-accept-domain="${i}" ` +
      `title="a new life area — tap to ${on ? "undo" : "accept"}">✨ ${esc(c.name)}</button>`
    );
  }
  return `<button class="chip" data-pick="${i}">pick an area</button>`;
}

function alreadyInvited(r) {
  if (!isEdit(r)) return false;
  const invited = review.existingInvites[r.target_id];
  return Array.isArray(invited) && invited.some((inv) => isObj(inv) && inv.friend_id === r.invite.friend_id);
}

function inviteRowHtml(r, i) {
  const inv = r.invite;
  if (!isObj(inv) || r.type !== "event" || r.tracking_only === true || r.action === "delete") return "";
  const name = esc(inv.name);
  if (present(inv.friend_id)) {
    if (alreadyInvited(r)) return "";
    if (review.inviteAccepts[i] === true) {
      return `<div class="invite-row accepted"><span>Invite goes out when you save</span><button class="undo-link" data-invite="${i}">Undo</button></div>`;
    }
    return `<div class="invite-row"><span><b>${name}</b> — they’d see just this one event</span><button class="invite-btn" data-invite="${i}">Invite ${name}</button></div>`;
  }
  const link = review.inviteLinks[i] || { kind: "idle" };
  let right;
  if (link.kind === "copied") right = `<span class="link-copied">✓ Link copied — send it to ${name}</span>`;
  else if (link.kind === "manual") right = `<span class="link-manual" title="Send this link to ${name}">${esc(link.url)}</span>`;
  else if (link.kind === "error") right = `<button class="invite-tevu-btn" data-invite-link="${i}">Couldn’t load your link — try again</button>`;
  else right = `<button class="invite-tevu-btn" data-invite-link="${i}">Invite ${name} to ${esc(BRAND)}</button>`;
  return `<div class="invite-row tevu"><span><b>${name}</b> isn’t on ${esc(BRAND)} yet</span>${right}</div>`;
}

function cardHtml(r, i) {
  const classes = ["card"];
  if (i === focusIdx) classes.push("focus");
  if (!review.confirmed.has(i)) classes.push("unchecked");
  const p = projectOf(r);
  const anchor = dateAnchor(r);
  const date = anchor ? formatDate(anchor, r.all_day === true, ctx.timezone) : "";
  let html =
    `<div class="${classes.join(" ")}" data-card="${i}">` +
    keepToggle(r, i) +
    `<input class="card-title" data-title="${i}" value="${esc(r.title)}"${r.action === "delete" ? " disabled" : ""}>`;
  if (isEdit(r)) html += `<span class="pill action-${r.action}">${r.action}</span>`;
  html += `<span class="pill type">${esc(r.type)}</span>`;
  if (needsDate(r)) html += '<span class="pill warn">needs a date?</span>';
  if (p.decision === "propose" && present(p.proposed_name)) {
    html += `<button class="chip project${review.projectAccepts[i] === true ? " accepted" : ""}" data-accept-project="${i}">✨ ${esc(p.proposed_name)}</button>`;
  }
  if (!isEdit(r)) html += domainChipHtml(r, i);
  html += `<span class="card-date${date ? "" : " none"}">${date ? esc(date) : "no date"}</span></div>`;
  if (r.needs_user_input === true && present(r.clarifying_question) && !needsDate(r)) {
    html += `<div class="clarify">${esc(r.clarifying_question)}</div>`;
  }
  return html + inviteRowHtml(r, i);
}

function redrawReview() {
  if (state === "review" && review) render();
}

function renderReview() {
  const el = rootEl();
  const r0 = review;
  el.className = "review";
  el.innerHTML =
    (r0.readback ? `<div class="readback">${esc(r0.readback)}</div>` : "") +
    `<div class="cards">${r0.items.map((r, i) => cardHtml(r, i)).join("")}</div>` +
    '<div class="correction">' +
    `<input id="corr" placeholder="${r0.busy ? "Revising…" : "Tweak it — “make it 5pm”…"}"${r0.busy ? " disabled" : ""}>` +
    `<button class="cmic${corrSession ? " rec" : ""}" id="cmic" aria-label="speak a correction">${MIC_SVG_SMALL}</button></div>` +
    `<div class="footer">${kbd("↵", esc(saveLabel()))}${kbd("tab", "moves through cards")}${kbd("esc", "discard")}</div>`;

  const all = (sel) => [...el.querySelectorAll(sel)];
  const at = (node, attr) => Number(node.getAttribute(attr));
  // Colours come from the user's data: set through the style object, never as markup.
  for (const chip of all("[data-pick]")) {
    const c = r0.choices[at(chip, "data-pick")];
    const d = c && c.kind === "existing" ? domainById(c.id) : null;
    const style = d ? domainChipStyle(d.color) : "";
    if (style) chip.style.cssText = style;
    chip.addEventListener("click", (e) => {
      e.stopPropagation();
      openPicker(at(chip, "data-pick"), chip);
    });
  }
  for (const b of all("[data-keep]")) b.addEventListener("click", () => toggleDomainAccept(at(b, "data-keep")));
  for (const input of all("[data-title]")) {
    const i = at(input, "data-title");
    input.addEventListener("input", () => {
      if (isObj(r0.items[i])) r0.items[i].title = input.value;
    });
    input.addEventListener("focus", () => {
      focusIdx = i;
      paintFocus();
    });
  }
  for (const b of all("[data-accept-project]")) {
    b.addEventListener("click", () => {
      const i = at(b, "data-accept-project");
      r0.projectAccepts[i] = r0.projectAccepts[i] !== true;
      redrawReview();
    });
  }
  for (const b of all("[data-accept-domain]")) b.addEventListener("click", () => toggleDomainAccept(at(b, "data-accept-domain")));
  for (const b of all("[data-invite]")) {
    b.addEventListener("click", () => {
      const i = at(b, "data-invite");
      r0.inviteAccepts[i] = r0.inviteAccepts[i] !== true;
      redrawReview();
    });
  }
  for (const b of all("[data-invite-link]")) b.addEventListener("click", () => copyInviteLink(at(b, "data-invite-link")));
  const corr = byId("corr");
  corr.value = r0.correction;
  corr.addEventListener("input", () => {
    r0.correction = corr.value;
  });
  byId("cmic").addEventListener("click", () => correctionMic());
  fit();
  if (focusIdx === -1) focusSoon(corr);
}

function paintFocus() {
  for (const card of document.querySelectorAll("#palette [data-card]")) {
    card.classList.toggle("focus", Number(card.getAttribute("data-card")) === focusIdx);
  }
}

function toggleDomainAccept(i) {
  if (!review) return;
  if (review.confirmed.has(i)) review.confirmed.delete(i);
  else review.confirmed.add(i);
  redrawReview();
}

async function copyInviteLink(i) {
  const r0 = review;
  if (!r0 || (r0.inviteLinks[i] && r0.inviteLinks[i].kind === "busy")) return;
  r0.inviteLinks[i] = { kind: "busy" };
  let link = ctx.inviteUrl;
  if (!link) {
    const cache = ctx;
    try {
      const [rows, base] = await Promise.all([invoke("sb_select", { query: "profiles?select=invite_code&limit=1" }), invoke("get_api_base", {})]);
      const first = arr(rows)[0];
      const code = isObj(first) ? first.invite_code : null;
      if (!present(code) || (typeof code !== "string" && typeof code !== "number")) throw new Error("no invite code");
      link = str(base) + "/invite/" + encodeURIComponent(String(code));
      cache.inviteUrl = link;
    } catch (_) {
      r0.inviteLinks[i] = { kind: "error" };
      if (review === r0) redrawReview();
      return;
    }
  }
  try {
    await invoke("copy_text", { text: link });
    r0.inviteLinks[i] = { kind: "copied" };
  } catch (_) {
    r0.inviteLinks[i] = { kind: "manual", url: link };
  }
  if (review === r0) redrawReview();
}

let picker = null;

function openPicker(i, anchor) {
  closePicker();
  if (!review || !isObj(review.items[i])) return;
  const r0 = review;
  const item = r0.items[i];
  const el = document.createElement("div");
  el.className = "picker";
  const entries = ctx.domains.map((d) => ({ v: d.id, label: domainLabel(d) }));
  const proposed = domainOf(item).proposed_name;
  if (present(proposed)) entries.push({ v: "new", label: "✨ Start " + proposed, isNew: true });
  el.innerHTML = entries.map((e) => `<button data-v="${esc(e.v)}">${esc(e.label)}</button>`).join("");
  [...el.children].forEach((b, k) => {
    b.addEventListener("click", () => {
      const e = entries[k];
      r0.choices[i] = e.isNew
        ? { kind: "new", name: proposed, keywords: arr(domainOf(item).proposed_keywords) }
        : { kind: "existing", id: e.v };
      r0.confirmed.add(i);
      closePicker();
      redrawReview();
    });
  });
  const a = anchor.getBoundingClientRect();
  el.style.left = Math.max(8, Math.min(a.right - 170, PALETTE_W - 178)) + "px";
  el.style.top = a.bottom + 4 + "px";
  document.body.append(el);
  picker = el;
  // Grow the window while the list reaches below the palette, so every entry can be reached.
  const bottom = el.getBoundingClientRect().bottom + 8;
  if (bottom > rootEl().getBoundingClientRect().bottom) {
    try {
      Promise.resolve(shellWindow.getCurrent().setSize(new LogicalSize(PALETTE_W, Math.ceil(bottom)))).catch(() => {});
    } catch (_) {
      // The list may be clipped.
    }
  }
}

function closePicker() {
  if (!picker) return;
  picker.remove();
  picker = null;
  // Opening the list resized the window behind fitWindow's back: fit again whatever it remembers.
  fittedHeight = 0;
  fit();
}

// ---------------------------------------------------------------------------------------
// Corrections

async function applyCorrection(text) {
  const correction = (text !== undefined && text !== null ? String(text) : review ? review.correction : "").trim();
  const r0 = review;
  if (!correction || !r0) return;
  r0.busy = true;
  redrawReview();
  let data;
  try {
    data = await api("POST", "/api/revise", {
      transcript,
      items: foldDomainDecisions(r0.items),
      correction,
      context: buildContext(),
    });
  } catch (err) {
    r0.busy = false;
    if (!(err && err.signedOut)) r0.readback = "That didn’t go through — your items are unchanged.";
    if (review === r0) redrawReview();
    return;
  }
  // Dismissed, signed out or replaced by a newer review meanwhile: the answer belongs to
  // the review it was asked for.
  if (review !== r0) return;
  const old = review;
  const body = isObj(data) ? data : {};
  const items = arr(body.items).filter(isObj);
  const projectNames = new Set();
  const inviteNames = new Set();
  old.items.forEach((r, i) => {
    if (old.projectAccepts[i] === true && present(projectOf(r).proposed_name)) projectNames.add(projectOf(r).proposed_name);
    if (old.inviteAccepts[i] === true && isObj(r.invite) && present(r.invite.name)) inviteNames.add(r.invite.name);
  });
  const projectAccepts = {};
  const inviteAccepts = {};
  items.forEach((r, j) => {
    const p = projectOf(r);
    if (p.decision === "propose" && projectNames.has(p.proposed_name)) projectAccepts[j] = true;
    if (isObj(r.invite) && inviteNames.has(r.invite.name)) inviteAccepts[j] = true;
  });
  enterReviewState(str(body.readback), items, { projectAccepts, inviteAccepts });
  redrawReview();
}

async function correctionMic() {
  if (corrSession) {
    try {
      corrSession.recorder.stop();
    } catch (_) {
      // Already stopping.
    }
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (_) {
    return;
  }
  // The review may have been left while the microphone was being granted.
  if (state !== "review" || !review || corrSession) {
    stopTracks(stream);
    return;
  }
  const mime = pickMime();
  const session = { stream, recorder: newRecorder(stream, mime), chunks: [], cancelled: false, stopWatch: () => {} };
  session.recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) session.chunks.push(e.data);
  };
  session.recorder.onstop = () => finishCorrection(session, mime);
  session.recorder.start();
  corrSession = session;
  const cmic = byId("cmic");
  if (cmic) cmic.classList.add("rec");
  session.stopWatch = watchSilence(stream, () => corrSession === session, () => {
    try {
      session.recorder.stop();
    } catch (_) {
      // Already stopping.
    }
  });
}

async function finishCorrection(session, mime) {
  session.stopWatch();
  stopTracks(session.stream);
  if (corrSession === session) corrSession = null;
  const cmic = byId("cmic");
  if (cmic && !corrSession) cmic.classList.remove("rec");
  if (session.cancelled) return;
  const type = recordingType(session.chunks, mime);
  const blob = new Blob(session.chunks, { type });
  if (!blob.size) return;
  try {
    const body = await transcribeAudio({ audioB64: await blobToB64(blob), mime: type, filename: "correction." + extFor(type, "webm"), purpose: "correction" });
    const words = str(body.transcript).trim();
    if (words) await applyCorrection(words);
  } catch (_) {
    // A spoken correction that fails leaves the strip as it was.
  }
}

function disposeCorrectionMic() {
  const s = corrSession;
  if (!s) return;
  corrSession = null;
  s.cancelled = true;
  try {
    s.recorder.stop();
  } catch (_) {
    stopTracks(s.stream);
  }
}

// ---------------------------------------------------------------------------------------
// Recorder: the microphone stream through the audio tap above, encoded as Opus by the
// engine's WebCodecs and packed into WebM by the vendored muxer, with the parts of the media
// recorder interface that the palette uses. The engine's own media recorder cannot be relied
// on here (it drops the end of some recordings). Where Opus cannot be encoded, the recording
// is 16 kHz WAV: eight times larger, but whole.

const WAV_RATE = 16000;
const OPUS_RATE = 48000;
const OPUS_TYPE = "audio/webm;codecs=opus";
const DICTATION_BITS_PER_SECOND = 32000;
// Silence fed after a recording's end, and how long its last packets may take to come out.
const TAIL_PUSH_SECONDS = 0.25;
const TAIL_WAIT_MS = 3000;
const TAP_FLUSH_WAIT_MS = 10000;

const opusConfig = (rate, bitrate) => ({ codec: "opus", sampleRate: rate, numberOfChannels: 1, bitrate });

// Known once the engine has answered; a recording started before then waits for the answer.
let opusSupported = false;
let opusProbe = null;

// The muxer is a file of its own beside the pages, loaded once the recorder asks for it.
function loadMuxer() {
  return new Promise((resolve) => {
    if (typeof WebMMuxer === "object") return resolve(true);
    const script = document.createElement("script");
    script.src = "vendor/webm-muxer.js";
    script.onload = () => resolve(typeof WebMMuxer === "object");
    script.onerror = () => resolve(false);
    document.head.appendChild(script);
  });
}

function probeOpus() {
  if (!opusProbe) {
    opusProbe = (async () => {
      try {
        opusSupported =
          typeof AudioEncoder === "function" && typeof AudioData === "function" &&
          (await AudioEncoder.isConfigSupported(opusConfig(OPUS_RATE, DICTATION_BITS_PER_SECOND))).supported === true &&
          (await loadMuxer());
      } catch (_) {
        opusSupported = false;
      }
      return opusSupported;
    })();
  }
  return opusProbe;
}

// The answer is wanted before the first recording; the audio thread's copy of this file has
// no encoder to ask.
if (typeof document !== "undefined") probeOpus();

function stopTracks(stream) {
  try {
    for (const t of stream.getTracks()) t.stop();
  } catch (_) {
    // Nothing left to release.
  }
}

function closeAudio(ac) {
  try {
    Promise.resolve(ac.close()).catch(() => {});
  } catch (_) {
    // Already closed.
  }
}

// The encoder's own rate where the engine resamples the microphone to it, else the engine's.
function tapContext(stream) {
  try {
    const ac = new AudioContext({ sampleRate: OPUS_RATE });
    try {
      return [ac, ac.createMediaStreamSource(stream)];
    } catch (_) {
      closeAudio(ac);
    }
  } catch (_) {
    // This engine keeps its own rate.
  }
  const ac = new AudioContext();
  try {
    return [ac, ac.createMediaStreamSource(stream)];
  } catch (e) {
    closeAudio(ac);
    throw e;
  }
}

async function openTap(stream, onSamples) {
  const [ac, source] = tapContext(stream);
  try {
    await ac.audioWorklet.addModule(PALETTE_SCRIPT_URL);
    const node = new AudioWorkletNode(ac, "tevu-pcm-tap", { channelCount: 1, channelCountMode: "explicit" });
    let flushed = () => {};
    let closed = false;
    node.port.onmessage = (e) => {
      if (e.data instanceof Float32Array && !closed) onSamples(e.data);
      else if (e.data === "flushed") flushed();
    };
    source.connect(node);
    node.connect(ac.destination);
    Promise.resolve(ac.resume()).catch(() => {});
    return {
      rate: ac.sampleRate,
      async close() {
        await new Promise((resolve) => {
          flushed = resolve;
          // The last samples are the user's last words: a busy machine delivers them seconds
          // late, and only an audio thread that has stopped altogether gives up on them.
          setTimeout(resolve, TAP_FLUSH_WAIT_MS);
          node.port.postMessage("flush");
        });
        closed = true;
        try {
          source.disconnect();
          node.disconnect();
        } catch (_) {
          // Already disconnected.
        }
        closeAudio(ac);
      },
    };
  } catch (e) {
    closeAudio(ac);
    throw e;
  }
}

// 16-bit mono PCM at the speech rate; each output sample averages the input samples it covers.
function encodeWav(chunks, fromRate) {
  let total = 0;
  for (const c of chunks) total += c.length;
  const input = new Float32Array(total);
  let at = 0;
  for (const c of chunks) {
    input.set(c, at);
    at += c.length;
  }
  const ratio = fromRate / WAV_RATE;
  const outLen = ratio > 1 ? Math.floor(total / ratio) : total;
  const rate = ratio > 1 ? WAV_RATE : fromRate;
  const view = new DataView(new ArrayBuffer(44 + outLen * 2));
  const ascii = (off, s) => [...s].forEach((ch, k) => view.setUint8(off + k, ch.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + outLen * 2, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, outLen * 2, true);
  for (let j = 0; j < outLen; j++) {
    let v;
    if (ratio > 1) {
      const from = Math.floor(j * ratio);
      const to = Math.min(total, Math.max(from + 1, Math.floor((j + 1) * ratio)));
      let sum = 0;
      for (let k = from; k < to; k++) sum += input[k];
      v = sum / (to - from);
    } else {
      v = input[j];
    }
    v = Math.max(-1, Math.min(1, v));
    view.setInt16(44 + j * 2, v < 0 ? v * 0x8000 : v * 0x7fff, true);
  }
  return new Blob([view.buffer], { type: "audio/wav" });
}

const isWavType = (type) => /^audio\/(wav|wave|x-wav)\b/i.test(type);

// Decoders need the Opus identification header in the track; an engine that gives none
// gets the standard one for mono (pre-skip: the reference encoder's look-ahead).
function withOpusHead(meta, rate) {
  const config = (meta && meta.decoderConfig) || {};
  if (config.description) return meta;
  const head = new Uint8Array(19);
  const view = new DataView(head.buffer);
  [..."OpusHead"].forEach((ch, k) => (head[k] = ch.charCodeAt(0)));
  head[8] = 1;
  head[9] = 1;
  view.setUint16(10, 312, true);
  view.setUint32(12, rate, true);
  return { ...meta, decoderConfig: { codec: "opus", sampleRate: rate, numberOfChannels: 1, ...config, description: head } };
}

// Samples at 48 kHz that decoders drop from the start, from the identification header.
function opusPreSkip(head) {
  try {
    const b = ArrayBuffer.isView(head) ? new Uint8Array(head.buffer, head.byteOffset, head.byteLength) : new Uint8Array(head);
    return b.length >= 12 && String.fromCharCode(...b.subarray(0, 8)) === "OpusHead" ? b[10] | (b[11] << 8) : 0;
  } catch (_) {
    return 0;
  }
}

// An Opus packet's length in microseconds, from its table-of-contents byte (RFC 6716, 3.1).
function opusPacketMicros(packet) {
  const config = packet[0] >> 3;
  const frame = config < 12 ? [10000, 20000, 40000, 60000][config % 4] : config < 16 ? [10000, 20000][config % 2] : [2500, 5000, 10000, 20000][config % 4];
  const code = packet[0] & 3;
  return frame * (code === 0 ? 1 : code < 3 ? 2 : packet[1] & 0x3f);
}

// One Opus track in WebM, fed with mono samples at `rate`. finish() gives the recording, or
// null when any part of it could not be encoded. Written as a stream, the way recorders
// write WebM: the seekable form reserves 8 KiB for the codec header, two seconds of speech
// at this rate, and a recording is only ever read from its start.
function openOpus(rate, bitrate) {
  const muxer = new WebMMuxer.Muxer({
    target: new WebMMuxer.ArrayBufferTarget(),
    audio: { codec: "A_OPUS", sampleRate: rate, numberOfChannels: 1 },
    streaming: true,
    firstTimestampBehavior: "offset",
  });
  let failed = false;
  let frames = 0;
  let written = 0;
  let preSkip = 0;
  // Once the recording has ended: how far the packets must reach to hold all of it. Decoders
  // drop the pre-skip from the start, so the packets must reach that much further.
  let spoken = Infinity;
  const end = () => spoken + (preSkip * 1e6) / 48000;
  let covered = () => {};
  const encoder = new AudioEncoder({
    // Each packet is placed after the ones before it by its own length: an engine may stamp
    // every packet of one input with that input's time, which decoders reject.
    output: (chunk, meta) => {
      try {
        // The silence fed after the end only pushes the end out.
        if (written >= end()) return;
        const packet = new Uint8Array(chunk.byteLength);
        chunk.copyTo(packet);
        const track = withOpusHead(meta, rate);
        if (track && track.decoderConfig) preSkip = opusPreSkip(track.decoderConfig.description);
        muxer.addAudioChunkRaw(packet, "key", written, track);
        written += opusPacketMicros(packet);
        if (written >= end()) covered();
      } catch (_) {
        failed = true;
        covered();
      }
    },
    error: () => {
      failed = true;
      covered();
    },
  });
  encoder.configure(opusConfig(rate, bitrate));
  const feed = (samples) => {
    if (failed) return;
    try {
      // Timestamps count samples, so the file lasts exactly as long as what was heard.
      const data = new AudioData({ format: "f32-planar", sampleRate: rate, numberOfFrames: samples.length, numberOfChannels: 1, timestamp: Math.round((frames * 1e6) / rate), data: samples });
      frames += samples.length;
      encoder.encode(data);
      data.close();
    } catch (_) {
      failed = true;
    }
  };
  return {
    encode: feed,
    async finish() {
      try {
        // The encoder keeps back its look-ahead and the last part-frame, and an engine may
        // resolve a flush before it has given out all it was fed; silence after the end
        // pushes the user's last words out, and the file ends once they are in it.
        const reached = new Promise((resolve) => (covered = resolve));
        spoken = (frames * 1e6) / rate;
        if (written >= end()) covered();
        feed(new Float32Array(Math.ceil(rate * TAIL_PUSH_SECONDS)));
        await encoder.flush();
        if (!failed && written < end()) await Promise.race([reached, new Promise((resolve) => setTimeout(resolve, TAIL_WAIT_MS))]);
        encoder.close();
        if (failed || written < end()) return null;
        muxer.finalize();
        return new Blob([muxer.target.buffer], { type: OPUS_TYPE });
      } catch (_) {
        return null;
      }
    },
    close() {
      try {
        encoder.close();
      } catch (_) {
        // Already closed.
      }
    },
  };
}

class DictationRecorder {
  static isTypeSupported(type) {
    if (typeof type !== "string") return false;
    const t = type.replace(/\s+/g, "").toLowerCase();
    return isWavType(t) || (opusSupported && (t === OPUS_TYPE || t === "audio/webm"));
  }

  constructor(stream, options = {}) {
    this.stream = stream;
    this.mimeType = typeof options.mimeType === "string" ? options.mimeType : "";
    this.audioBitsPerSecond = options.audioBitsPerSecond || DICTATION_BITS_PER_SECOND;
    this.state = "inactive";
    this.ondataavailable = null;
    this.onstop = null;
    // The samples are kept beside the encoder's output: an encoder that fails part-way
    // leaves the WAV of the whole recording, never a lost one.
    this.pcm = [];
    this.opus = null;
    this.tap = null;
  }

  start() {
    if (this.state !== "inactive") throw new DOMException("already recording", "InvalidStateError");
    this.state = "recording";
    this.tap = this.open().catch(() => null);
  }

  async open() {
    const opus = !isWavType(this.mimeType) && (await probeOpus());
    const tap = await openTap(this.stream, (samples) => {
      this.pcm.push(samples);
      if (this.opus) this.opus.encode(samples);
    });
    if (opus && this.state === "recording") {
      try {
        this.opus = openOpus(tap.rate, this.audioBitsPerSecond);
        for (const samples of this.pcm) this.opus.encode(samples);
      } catch (_) {
        this.opus = null;
      }
    }
    return tap;
  }

  stop() {
    if (this.state === "inactive") throw new DOMException("not recording", "InvalidStateError");
    this.state = "inactive";
    this.finish();
  }

  async finish() {
    const tap = await this.tap;
    if (tap) await tap.close();
    let data = null;
    if (this.opus) {
      if (this.pcm.length) data = await this.opus.finish();
      else this.opus.close();
    }
    if (!data) data = tap && this.pcm.length ? encodeWav(this.pcm, tap.rate) : new Blob([], { type: "audio/wav" });
    this.pcm = [];
    this.opus = null;
    if (this.ondataavailable) this.ondataavailable({ data });
    if (this.onstop) this.onstop();
  }
}

const hasRecorder = () => typeof AudioContext === "function" && typeof AudioWorkletNode === "function";

// ---------------------------------------------------------------------------------------
// Dictation

const WAVE_BASE = [8, 16, 11, 19, 7];

function pickMime() {
  if (!hasRecorder()) return "";
  for (const t of ["audio/webm;codecs=opus", "audio/webm", "audio/mp4"]) if (DictationRecorder.isTypeSupported(t)) return t;
  return "";
}

function newRecorder(stream, mime) {
  return new DictationRecorder(stream, mime ? { mimeType: mime, audioBitsPerSecond: DICTATION_BITS_PER_SECOND } : { audioBitsPerSecond: DICTATION_BITS_PER_SECOND });
}

function recordingType(chunks, mime) {
  return (chunks[0] && chunks[0].type) || mime || "audio/mp4";
}

// Names the file by what it holds; unknown types take the caller's default.
function extFor(mime, fallback) {
  for (const ext of ["mp4", "wav", "webm"]) if (String(mime).includes(ext)) return ext;
  return fallback;
}

function blobToB64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      const comma = url.indexOf(",");
      if (comma < 0) reject(new Error("unreadable recording"));
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error || new Error("unreadable recording"));
    reader.readAsDataURL(blob);
  });
}

// `transcribe` as the pages read it: a failure carries the status when one came back.
async function transcribeAudio(args) {
  let res;
  try {
    res = await invoke("transcribe", args);
  } catch (rejection) {
    const err = new Error(errorText(rejection));
    if (err.message.startsWith("signed out")) err.signedOut = true;
    throw err;
  }
  if (!isObj(res) || typeof res.status !== "number") throw new Error("unexpected answer from transcribe");
  const body = isObj(res.body) ? res.body : {};
  if (res.status >= 400) {
    const err = new Error(present(body.error) && typeof body.error === "string" ? body.error : "HTTP " + res.status);
    err.status = res.status;
    throw err;
  }
  return body;
}

function watchSilence(stream, isLive, onStop) {
  let ac;
  try {
    ac = new AudioContext();
  } catch (_) {
    return () => {};
  }
  let source;
  let analyser;
  try {
    source = ac.createMediaStreamSource(stream);
    analyser = ac.createAnalyser();
    analyser.fftSize = 1024;
    source.connect(analyser);
  } catch (_) {
    closeAudio(ac);
    return () => {};
  }
  Promise.resolve(ac.resume()).catch(() => {});
  const start = Date.now();
  const samples = new Float32Array(1024);
  let spoken = false;
  let lastVoice = 0;
  let timer = null;
  const cleanup = () => {
    if (timer === null) return;
    clearInterval(timer);
    timer = null;
    try {
      source.disconnect();
    } catch (_) {
      // Already disconnected.
    }
    closeAudio(ac);
  };
  timer = setInterval(() => {
    if (!isLive()) {
      cleanup();
      return;
    }
    analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (let k = 0; k < samples.length; k++) sum += samples[k] * samples[k];
    const now = Date.now();
    if (Math.sqrt(sum / samples.length) > 0.03) {
      spoken = true;
      lastVoice = now;
    }
    if (spoken && now - lastVoice >= 2000 && now - start >= 1500) {
      cleanup();
      onStop();
    }
  }, 150);
  return cleanup;
}

function paintWave(level) {
  const wave = byId("wave");
  if (!wave) return;
  [...wave.children].forEach((bar, k) => {
    bar.style.height = Math.max(3, WAVE_BASE[k] * (0.3 + level)) + "px";
  });
}

function startWave(session) {
  try {
    const ac = new AudioContext();
    session.waveCtx = ac;
    const analyser = ac.createAnalyser();
    analyser.fftSize = 64;
    ac.createMediaStreamSource(session.stream).connect(analyser);
    Promise.resolve(ac.resume()).catch(() => {});
    const data = new Uint8Array(analyser.frequencyBinCount);
    const frame = () => {
      if (state === "listening" && byId("wave")) {
        analyser.getByteFrequencyData(data);
        let sum = 0;
        for (const v of data) sum += v;
        paintWave(Math.min(1, sum / data.length / 90));
      }
      session.waveFrame = requestAnimationFrame(frame);
    };
    session.waveFrame = requestAnimationFrame(frame);
  } catch (_) {
    // No waveform; the recording goes on.
  }
}

function stopWave(session) {
  cancelAnimationFrame(session.waveFrame);
  if (session.waveCtx) closeAudio(session.waveCtx);
}

async function startListening() {
  if (state === "listening") return;
  const gen = thinkGen;
  const turn = captureTurn;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (_) {
    notice = null;
    setState("idle");
    const input = byId("in");
    if (input) input.placeholder = "the mic’s off in the system’s sound settings — typing works too";
    return;
  }
  // Two starts raced for the microphone (the first keeps it), or the palette was closed,
  // signed out or moved to another capture while it was being granted.
  if (state !== "idle" || gen !== thinkGen || turn !== captureTurn) {
    stopTracks(stream);
    return;
  }
  const mime = pickMime();
  const session = {
    stream,
    recorder: newRecorder(stream, mime),
    chunks: [],
    intent: null,
    discard: false,
    turn: ++captureTurn,
    compose: transcript,
    mime,
    waveCtx: null,
    waveFrame: 0,
    stopWatch: () => {},
  };
  session.recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) session.chunks.push(e.data);
  };
  session.recorder.onstop = () => finishListening(session);
  session.recorder.start();
  rec = session;
  setState("listening");
  startWave(session);
  session.stopWatch = watchSilence(stream, () => rec === session && state === "listening", () => stopListening());
}

function stopListening(intent) {
  const session = rec;
  if (!session) return;
  session.intent = intent === "draft" ? "draft" : null;
  try {
    session.recorder.stop();
  } catch (_) {
    // The session finishes from its own stop handler.
  }
  rec = null;
}

async function finishListening(session) {
  session.stopWatch();
  stopWave(session);
  stopTracks(session.stream);
  if (session.discard) return;
  // The answer belongs to this recording's turn: a newer capture, review, compose text or
  // a sign-out since then keeps it off the screen.
  const movedOn = () => captureTurn !== session.turn || transcript !== session.compose || review !== null || !signedIn;
  const type = recordingType(session.chunks, session.mime);
  const blob = new Blob(session.chunks, { type });
  if (!blob.size) {
    if (state === "listening" && !rec) setState("idle");
    return;
  }
  const draft = session.intent === "draft";
  if (!draft && !movedOn()) setState("thinking");
  let b64 = null;
  try {
    b64 = await blobToB64(blob);
  } catch (_) {
    // Not readable: the recording cannot be sent or kept.
  }
  let body;
  try {
    if (b64 === null) throw new Error("unreadable recording");
    body = await transcribeAudio({ audioB64: b64, mime: type, filename: "recording." + extFor(type, "webm"), purpose: null });
  } catch (err) {
    let stored = false;
    if (b64 !== null && typeof err.status !== "number") {
      try {
        stored = await enqueueVoice(b64, type);
      } catch (_) {
        stored = false;
      }
    }
    if (draft || movedOn()) return;
    notice = { kind: stored ? "queued" : "wrong" };
    setState("idle");
    return;
  }
  const words = str(body.transcript).trim();
  const spoken = {
    kind: "voice",
    audioPath: present(body.audio_path) ? body.audio_path : null,
    captureId: present(body.capture_id) ? body.capture_id : null,
    clientKey: uuid(),
  };
  if (draft) {
    await fileDraftNote(words, spoken, movedOn);
    return;
  }
  if (movedOn()) {
    // Kept as a draft that the replay files quietly; after a sign-out it is not kept.
    if (words && signedIn) await enqueueQuiet(words, spoken).catch(() => {});
    return;
  }
  origin = spoken;
  transcript = words;
  if (!words) {
    notice = { kind: "nothing" };
    setState("idle");
    return;
  }
  await classifyAndRoute(words, true);
}

// The title of a draft note: long words are cut at the last white space within 63 characters.
function draftTitle(text) {
  if (text.length <= 64) return text;
  return text.slice(0, 63).replace(/\s+\S*$/, "") + "…";
}

// Runs in the background of whatever the palette shows by then: the screen, the compose
// text and the origin stay the user's.
async function fileDraftNote(text, from, movedOn) {
  if (!text) return;
  try {
    await refreshContext(false);
    const home = ctx.domains[0];
    if (!home) {
      // Nowhere to file it: the words wait in the compose text while that is free.
      if (!movedOn() && state === "idle") {
        origin = from;
        transcript = text;
        setState("idle");
      } else {
        await enqueueQuiet(text, from).catch(() => {});
      }
      return;
    }
    const data = await api("POST", "/api/capture", {
      transcript: text,
      parsed_result: [noteItem(text, draftTitle(text), home)],
      indices: [0],
      kind: from.kind,
      file_url: null,
      audio_url: from.audioPath,
      capture_id: from.captureId,
      client_key: from.clientKey,
    });
    bumpFiled(arr(isObj(data) ? data.item_ids : null).length);
  } catch (err) {
    if (!(err && err.signedOut)) await enqueueQuiet(text, from).catch(() => {});
  }
}

// ---------------------------------------------------------------------------------------
// Offline queue

// Queued under the capture's client key: the replay sends it as the key, so a request that
// reached the service before it failed is not filed a second time.
function enqueueQuiet(text, from = origin) {
  return invoke("queue_put", {
    entry: {
      id: present(from.clientKey) ? from.clientKey : uuid(),
      kind: from.kind === "voice" ? "voice" : "text",
      transcript: text,
      audioPath: from.audioPath,
      captureId: from.captureId,
    },
  });
}

async function enqueueVoice(b64, mime) {
  const id = uuid();
  await invoke("queue_save_audio", { id, audioB64: b64 });
  await invoke("queue_put", { entry: { id, kind: "voice", transcript: null, hasAudio: true, mime, audioPath: null, captureId: null } });
  return true;
}

function enqueueSave(payload) {
  return invoke("queue_put", {
    entry: { id: present(payload.client_key) ? payload.client_key : uuid(), kind: "save", payload },
  });
}

function isPermanentStatus(status) {
  return typeof status === "number" && status >= 400 && status <= 499 && status !== 401 && status !== 409 && status !== 429;
}

const entryId = (e) => (isObj(e) && typeof e.id === "string" ? e.id : "");

async function flushQueue() {
  if (queueFlushing || !signedIn) return;
  queueFlushing = true;
  let count = 0;
  // A step that comes round again for the same entry means the queue did not take the last
  // change (a full disk, say): stop rather than spin.
  const done = new Set();
  try {
    for (;;) {
      const entries = arr(await invoke("queue_list", {}));
      if (!entries.length) break;
      const entry = entries[0];
      const id = entryId(entry);
      const waiting = isObj(entry) && entry.kind === "voice" && entry.hasAudio === true && !present(entry.captureId);
      const step = (waiting ? "transcribe:" : "file:") + id;
      if (done.has(step)) break;
      done.add(step);
      try {
        if (waiting) {
          const audio = await invoke("queue_load_audio", { id });
          if (typeof audio === "string") {
            const body = await transcribeAudio({
              audioB64: audio,
              mime: present(entry.mime) ? entry.mime : "audio/mp4",
              filename: "recording." + extFor(entry.mime, "mp4"),
              purpose: null,
            });
            await invoke("queue_put", {
              entry: {
                ...entry,
                transcript: str(body.transcript).trim(),
                audioPath: present(body.audio_path) ? body.audio_path : null,
                captureId: present(body.capture_id) ? body.capture_id : null,
                hasAudio: false,
              },
            });
            await invoke("queue_drop_audio", { id });
            continue;
          }
        }
        if (isObj(entry) && entry.kind === "save") {
          const data = await api("POST", "/api/capture", entry.payload === undefined ? null : entry.payload);
          count += arr(isObj(data) ? data.item_ids : null).length + arr(isObj(data) ? data.edited_ids : null).length;
        } else if (!isObj(entry) || typeof entry.transcript !== "string" || !entry.transcript.trim()) {
          await invoke("queue_remove", { id });
          continue;
        } else {
          count += await fileQuietlyJs(entry);
        }
        await invoke("queue_remove", { id });
      } catch (err) {
        if (err && err.signedOut) break;
        if (!isPermanentStatus(err && err.status)) break;
        await invoke("queue_park", { id });
      }
    }
  } finally {
    queueFlushing = false;
    if (count > 0) bumpFiled(count);
  }
}

// Files queued words the way an untouched review would: nothing that needs consent.
async function fileQuietlyJs(entry) {
  await refreshContext(false);
  const text = entry.transcript.trim();
  const data = await api("POST", "/api/classify", { transcript: text, context: buildContext() });
  const deferrals = [];
  let items = arr(isObj(data) ? data.items : null)
    .filter(isObj)
    .map((r, i) => {
      const out = { ...r };
      const p = projectOf(r);
      if (p.decision === "propose") {
        if (present(p.proposed_name)) deferrals.push({ index: i, name: p.proposed_name, keywords: arr(p.proposed_keywords) });
        out.project = { ...p, decision: "loose" };
      }
      if (r.invite !== null && r.invite !== undefined) out.invite = null;
      return out;
    });
  let indices = [];
  const deferred = [];
  items.forEach((r, i) => {
    if (isEdit(r)) return;
    if (present(domainOf(r).domain_id)) indices.push(i);
    else if (present(domainOf(r).proposed_name)) deferred.push(r);
  });
  if (!indices.length && !deferred.length) {
    const home = ctx.domains[0];
    if (!home) throw new Error("no life area to file into");
    items = [noteItem(text, text.length <= 64 ? text : text.slice(0, 63) + "…", home)];
    indices = [0];
    // The proposals belonged to items that are not filed.
    deferrals.length = 0;
  }
  const answer = await api("POST", "/api/capture", {
    transcript: text,
    parsed_result: items,
    indices,
    kind: entry.kind,
    file_url: null,
    audio_url: present(entry.audioPath) ? entry.audioPath : null,
    capture_id: present(entry.captureId) ? entry.captureId : null,
    client_key: entry.id,
  });
  const body = isObj(answer) ? answer : {};
  const itemIds = arr(body.item_ids);
  const proposals = deferred.map((r) => ({ kind: "item", payload: r, capture_id: present(body.capture_id) ? body.capture_id : null, transcript: text }));
  for (const d of deferrals) {
    const k = indices.indexOf(d.index);
    if (k >= 0 && k < itemIds.length) proposals.push({ kind: "project", payload: { name: d.name, keywords: d.keywords }, item_id: itemIds[k] });
  }
  if (proposals.length) await api("POST", "/api/proposals", { proposals }).catch(() => {});
  return itemIds.length + arr(body.edited_ids).length;
}

// ---------------------------------------------------------------------------------------
// Capture flow

async function classifyAndRoute(text, forceReview) {
  notice = null;
  captureTurn += 1;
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
    captureId: filedOrigin.captureId,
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
    const anchor = dateAnchor(first);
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
  // The recording goes on to its draft note in the background; the next summon finds a
  // screen that takes input.
  if (state === "listening") {
    stopListening("draft");
    notice = null;
    setState("idle");
  }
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
  captureTurn += 1;
  // No microphone outlives the session; the recording is not kept.
  if (rec) {
    rec.discard = true;
    stopListening();
  }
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
  // Alt+Space is the window menu under most window managers and never arrives there; it
  // still starts a dictation where it does.
  if (state === "idle" && e.code === "Space" && (e.ctrlKey || e.altKey)) {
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


// ---------------------------------------------------------------------------------------
// Boot: the script runs once, when the hidden palette window loads at start-up.

async function boot() {
  resetOrigin();
  // Runs signed in or not: a replay without a session returns at once.
  setInterval(() => flushQueue().catch(() => {}), REPLAY_EVERY_MS);
  const on = (event, handler) => Promise.resolve(listen(event, handler)).catch(() => {});
  on("summon", () => onSummon());
  on("dismissed", () => cleanupForDismiss());
  on("undo", () => onUndo());
  on("undo-expired", () => {
    lastFiled = null;
  });
  on("signed-out", () => onSignedOut());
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
