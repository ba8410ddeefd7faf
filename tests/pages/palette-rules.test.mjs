// The palette's review rules under node, without a browser: which items force the review,
// what each starts as, and what a review's decisions turn them into before saving.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { HOME, item, WORK } from "./fixtures/palette-logic-harness.mjs";
import { loadPaletteParts, local } from "./lib/palette-parts.mjs";

const palette = loadPaletteParts([
  "01-tap.js",
  "02-state.js",
  "03-helpers.js",
  "04-context.js",
  "05-review-rules.js",
  "07-review-screen.js",
]);
const rule = (name) => {
  const fn = palette.get(name);
  return (...args) => local(fn(...args));
};

const proposing = (name, keywords) =>
  item({ domain: { match: null, domain_id: null, confidence: 0.5, proposed_name: name, proposed_keywords: keywords } });
const edit = (action, target_id) => item({ action, target_id, domain: {} });

beforeEach(() => {
  palette.set("review", null);
  palette.set("ctx", { domains: [HOME, WORK], projects: [], timezone: "UTC", fetchedAt: 0 });
});

describe("palette review rules", () => {
  test("an edit is an update or delete of a named target", () => {
    const isEdit = palette.get("isEdit");
    const cases = [
      [{ action: "update", target_id: "t1" }, true],
      [{ action: "delete", target_id: "t1" }, true],
      [{ action: "update", target_id: "" }, false],
      [{ action: "delete", target_id: null }, false],
      [{ action: "update" }, false],
      [{ action: "create", target_id: "t1" }, false],
      [{ action: "Update", target_id: "t1" }, false],
      [null, false],
      [["update", "t1"], false],
      ["update", false],
    ];
    for (const [r, want] of cases) assert.equal(isEdit(r), want, JSON.stringify(r));
  });

  test("each item starts with the domain it names, the one it proposes, or none", () => {
    const cases = [
      [item(), { kind: "existing", id: "d-home" }],
      [proposing("Garden", ["soil", "seeds"]), { kind: "new", name: "Garden", keywords: ["soil", "seeds"] }],
      [proposing("Garden", null), { kind: "new", name: "Garden", keywords: [] }],
      [proposing("Garden", "soil"), { kind: "new", name: "Garden", keywords: [] }],
      [item({ domain: { domain_id: "d-work", proposed_name: "Garden" } }), { kind: "existing", id: "d-work" }],
      [item({ domain: { domain_id: "", proposed_name: "" } }), null],
      [item({ domain: null }), null],
      [item({ domain: ["d-home"] }), null],
      [edit("update", "t1"), null],
      ["buy milk", null],
    ];
    const choices = rule("initialChoices")(cases.map(([r]) => r));
    assert.deepEqual(choices, Object.fromEntries(cases.map(([, want], i) => [i, want])));
  });

  test("items start kept when they name a domain or edit a target; a proposed domain waits for consent", () => {
    const cases = [
      [item(), true],
      [proposing("Garden", []), false],
      [edit("delete", "t1"), true],
      [edit("create", "t1"), false],
      [item({ domain: { domain_id: "" } }), false],
      [null, false],
    ];
    const confirmed = rule("initialConfirmed")(cases.map(([r]) => r));
    assert.deepEqual(confirmed, new Set(cases.flatMap(([, keep], i) => (keep ? [i] : []))));
  });

  test("only confident, complete, new items in a known domain skip the review", () => {
    const forcesReview = palette.get("forcesReview");
    const cases = [
      ["a confident item", [item()], false],
      ["no items", [], false],
      ["confidence at the threshold", [item({ confidence: 0.75 })], false],
      ["confidence under it", [item({ confidence: 0.74 })], true],
      ["confidence as text", [item({ confidence: "0.9" })], true],
      ["confidence not a number", [item({ confidence: NaN })], true],
      ["no confidence", [item({ confidence: undefined })], true],
      ["asks the user", [item({ needs_user_input: true })], true],
      ["asks only truthily", [item({ needs_user_input: "yes" })], false],
      ["no domain", [item({ domain: { match: "Home", domain_id: null } })], true],
      ["a proposed domain", [proposing("Garden", [])], true],
      ["a proposed project", [item({ project: { decision: "propose", proposed_name: "Garden" } })], true],
      ["an existing project", [item({ project: { decision: "existing", project_id: "p1" } })], false],
      ["an invite to a friend", [item({ invite: { name: "Ana", friend_id: "f1" } })], true],
      ["an invite without a friend", [item({ invite: { name: "Ana", friend_id: "" } })], false],
      ["an invite that is not an object", [item({ invite: "f1" })], false],
      ["an update", [item({ action: "update", target_id: "t1" })], true],
      ["a delete", [item({ action: "delete", target_id: "t1" })], true],
      ["not an item", ["buy milk"], true],
      ["one of two", [item(), item({ confidence: 0.2 })], true],
    ];
    for (const [what, items, want] of cases) assert.equal(forcesReview(items), want, what);
  });

  test("entering the review starts each item's choice and keep mark and carries the known invites", () => {
    const enter = palette.get("enterReviewState");
    palette.set("focusIdx", 2);
    palette.set("review", { existingInvites: { t9: { f1: true } } });
    const items = [item(), proposing("Garden", ["soil"])];
    enter("Buy milk; start a garden.", items, { projectAccepts: { 0: true } });
    assert.deepEqual(local(palette.get("review")), {
      readback: "Buy milk; start a garden.",
      items,
      choices: { 0: { kind: "existing", id: "d-home" }, 1: { kind: "new", name: "Garden", keywords: ["soil"] } },
      confirmed: new Set([0]),
      projectAccepts: { 0: true },
      inviteAccepts: {},
      existingInvites: { t9: { f1: true } },
      inviteLinks: {},
      correction: "",
      busy: false,
      undone: false,
      lineage: {},
    });
    assert.equal(palette.get("focusIdx"), -1);

    const first = palette.get("review").lineage;
    enter("Again.", items, { existingInvites: { t1: {} }, inviteAccepts: { 1: true }, undone: true });
    const again = local(palette.get("review"));
    assert.deepEqual([again.existingInvites, again.inviteAccepts, again.projectAccepts, again.undone], [{ t1: {} }, { 1: true }, {}, true]);
    // A new review starts its own line of corrections; a correction's rebuild continues one.
    assert.notEqual(palette.get("review").lineage, first);
    enter("Revised.", items, { lineage: first });
    assert.equal(palette.get("review").lineage, first);
  });

  test("the domain chosen in the review replaces the proposed one", () => {
    const home = item();
    const cases = [
      ["the same domain", { kind: "existing", id: "d-home" }, home, home],
      [
        "another known domain",
        { kind: "existing", id: "d-work" },
        home,
        { ...home, domain: { ...home.domain, domain_id: "d-work", match: "Work", confidence: 1 } },
      ],
      [
        "a domain no longer known",
        { kind: "existing", id: "d-gone" },
        home,
        { ...home, domain: { ...home.domain, domain_id: "d-gone", match: "Home", confidence: 1 } },
      ],
      [
        "a new domain",
        { kind: "new", name: "Garden", keywords: ["soil"] },
        home,
        { ...home, domain: { ...home.domain, domain_id: null, proposed_name: "Garden", proposed_keywords: ["soil"] } },
      ],
      ["no choice", null, proposing("Garden", []), proposing("Garden", [])],
      ["not an item", { kind: "existing", id: "d-work" }, "buy milk", "buy milk"],
    ];
    const fold = rule("foldDomainDecisions");
    palette.set("review", { choices: Object.fromEntries(cases.map(([, c], i) => [i, c])) });
    const folded = fold(cases.map(([, , r]) => r));
    cases.forEach(([what, , , want], i) => assert.deepEqual(folded[i], want, what));

    palette.set("review", null);
    assert.deepEqual(fold([home, "buy milk"]), [home, "buy milk"]);
  });

  test("a proposed project or an invite is saved only when the review accepted it", () => {
    const project = { decision: "propose", project_id: null, proposed_name: "Garden", proposed_keywords: [], confidence: 0.6 };
    const invite = { name: "Ana", friend_id: "f1" };
    const cases = [
      ["a project accepted", item({ project }), true, undefined, item({ project })],
      ["a project not accepted", item({ project }), undefined, undefined, item({ project: { ...project, decision: "loose" } })],
      ["a project accepted only truthily", item({ project }), "yes", undefined, item({ project: { ...project, decision: "loose" } })],
      ["an invite accepted", item({ invite }), undefined, true, item({ invite })],
      ["an invite not accepted", item({ invite }), undefined, false, item({ invite: null })],
      ["no invite", item(), undefined, undefined, item()],
      ["both declined", item({ project, invite }), false, false, item({ project: { ...project, decision: "loose" }, invite: null })],
      ["not an item", null, true, true, null],
    ];
    palette.set("review", {
      choices: {},
      projectAccepts: Object.fromEntries(cases.map(([, , p], i) => [i, p])),
      inviteAccepts: Object.fromEntries(cases.map(([, , , v], i) => [i, v])),
    });
    const saved = rule("foldForSave")(cases.map(([, r]) => r));
    cases.forEach(([what, , , , want], i) => assert.deepEqual(saved[i], want, what));

    palette.set("review", { choices: { 0: { kind: "existing", id: "d-work" } } });
    const [both] = rule("foldForSave")([item({ project, invite })]);
    assert.deepEqual([both.domain.domain_id, both.project.decision, both.invite], ["d-work", "loose", null]);
  });

  test("the items saved are the kept ones that have a domain or edit a target", () => {
    const saveable = rule("saveableIndices");
    assert.deepEqual(saveable(), []);
    palette.set("review", {
      items: [item(), proposing("Garden", []), edit("update", "t1"), item()],
      choices: {
        0: { kind: "existing", id: "d-home" },
        1: null,
        2: null,
        3: { kind: "new", name: "Garden", keywords: [] },
        7: { kind: "existing", id: "d-home" },
        "-1": { kind: "existing", id: "d-home" },
      },
      confirmed: new Set([3, 0, 1, 2, 7, -1]),
    });
    assert.deepEqual(saveable(), [3, 0, 2]);
  });

  test("the fallback note files the words whole in the home domain, with a body only past 64 characters", () => {
    const note = rule("noteItem");
    const short = "x".repeat(64);
    const long = "x".repeat(65);
    const home = { match: "Home", domain_id: "d-home", confidence: 1, proposed_name: null, proposed_keywords: [] };
    assert.deepEqual(
      note(short, "Short", HOME),
      item({
        intent_text: short,
        type: "note",
        title: "Short",
        domain: home,
        project: { decision: "loose", project_id: null, proposed_name: null, proposed_keywords: [], confidence: 1 },
        lifecycle: { shape: "standing", anchor_date: null, cycle: null },
        confidence: 1,
      }),
    );
    assert.equal(note(long, "Long", WORK).body, long);
    assert.deepEqual(note(long, "Long", WORK).domain, { match: "Work", domain_id: "d-work", confidence: 1, proposed_name: null, proposed_keywords: [] });
  });
});
