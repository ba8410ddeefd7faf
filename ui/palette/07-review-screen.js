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

