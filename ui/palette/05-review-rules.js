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
    // Reopened by an undo: dismissing it lets the capture go.
    undone: extras.undone === true,
    // Shared by a review and those its corrections rebuild it into.
    lineage: extras.lineage || {},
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

