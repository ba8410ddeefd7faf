// The palette's review screen: cards and their consent controls, what filing then sends,
// the domain picker, the invite link, and corrections typed into the strip.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { apiCalls, context, item, ok, paletteTests, settle, submit, UNREACHABLE, view } from "./fixtures/palette-logic-harness.mjs";

const { withPalette } = paletteTests();

const UPDATE = (over = {}) => item({ title: "Pottery class", type: "event", action: "update", target_id: "ev-1", domain: null, ...over });

// Opens a review of items straight from a classification (Command held: never filed at once).
async function reviewOf(page, items) {
  await page.evaluate(() => {
    window.__svc.config.api = window.__svc.config.api || {};
    window.__svc.config.api["POST /api/classify"] = [{ status: 200, body: window.__next }];
  });
  await submit(page, "several things", "Meta");
  assert.deepEqual(await page.evaluate(() => [state, notice]), ["review", null]);
}
const classifyWith = (items, extra = {}) => ({ fn: (b) => { window.__next = b; }, arg: { readback: "Here’s what I heard.", items, ...extra } });

const cards = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#palette .card")].map((c) => {
      const keep = c.querySelector(".keep");
      const title = c.querySelector(".card-title");
      const chip = c.querySelector(".chip:not(.project)");
      const project = c.querySelector(".chip.project");
      return {
        cls: c.className,
        keep: [keep.className, keep.textContent, keep.disabled, keep.title, keep.getAttribute("aria-label")],
        title: [title.value, title.disabled],
        pills: [...c.querySelectorAll(".pill")].map((p) => `${p.className}:${p.textContent}`),
        chip: chip ? [chip.className, chip.textContent, chip.title] : null,
        project: project ? [project.className, project.textContent] : null,
        date: [c.querySelector(".card-date").className, c.querySelector(".card-date").textContent],
      };
    }),
  );

const footer = (page) => page.evaluate(() => document.querySelector("#palette .footer").textContent);
const lastCapture = async (calls) => apiCalls(await calls(), "POST", "/api/capture").at(-1).body;

describe("cards", () => {
  test("every kind of card, with its texts and classes, escaped", async () => {
    const items = [
      item({ title: "<b>Buy</b> milk", due_at: "2026-03-12T17:00:00Z" }),
      item({ title: "Old dentist", type: "event", action: "delete", target_id: "ev-9", domain: null }),
      item({ title: "Dinner", type: "event", domain: { match: "", domain_id: null, proposed_name: null }, needs_user_input: true, clarifying_question: "Which evening?" }),
      item({ title: "Plant", domain: { match: "Garden", domain_id: null, proposed_name: "Garden <3", proposed_keywords: ["soil"] }, project: { decision: "propose", proposed_name: "Spring & co" }, starts_at: "2026-03-15T00:00:00Z", all_day: true }),
      item({ title: "Ask", needs_user_input: true, due_at: "2026-03-12T09:00:00Z", clarifying_question: "Morning <i>or</i> noon?" }),
      item({ title: "Unknown domain", domain: { match: "Gone", domain_id: "d-gone" } }),
      item({ title: "No match", domain: { match: "", domain_id: "d-gone" } }),
    ];
    await withPalette({}, async ({ page }) => {
      await reviewOf(page, items);
      const got = await cards(page);
      assert.deepEqual(got[0], {
        cls: "card",
        keep: ["keep on", "✓", false, "Don’t save this item", "don’t save this item"],
        title: ["<b>Buy</b> milk", false],
        pills: ["pill type:task"],
        chip: ["chip", "🏡 Home", ""],
        project: null,
        date: ["card-date", "Thu, Mar 12, 5:00 PM"],
      });
      assert.deepEqual(got[1], {
        cls: "card",
        keep: ["keep on", "✓", false, "Don’t save this item", "don’t save this item"],
        title: ["Old dentist", true],
        pills: ["pill action-delete:delete", "pill type:event"],
        chip: null,
        project: null,
        date: ["card-date none", "no date"],
      });
      assert.deepEqual(got[2], {
        cls: "card unchecked",
        keep: ["keep", "", true, "Choose a domain first", "save this item"],
        title: ["Dinner", false],
        pills: ["pill type:event", "pill warn:needs a date?"],
        chip: ["chip", "pick an area", ""],
        project: null,
        date: ["card-date none", "no date"],
      });
      assert.deepEqual(got[3], {
        cls: "card unchecked",
        keep: ["keep", "", false, "Save this item", "save this item"],
        title: ["Plant", false],
        pills: ["pill type:task"],
        chip: ["chip invite-domain", "✨ Garden <3", "a new life area — tap to accept"],
        project: ["chip project", "✨ Spring & co"],
        date: ["card-date", "Sun, Mar 15"],
      });
      assert.deepEqual([got[5].chip[1], got[6].chip[1]], ["Gone", "?"]);
      const rest = await page.evaluate(() => {
        const root = document.getElementById("palette");
        const chip = root.querySelector('[data-pick="0"]');
        return {
          rootClass: root.className,
          readback: root.querySelector(".readback").textContent,
          clarify: [...root.querySelectorAll(".clarify")].map((c) => c.textContent),
          chipStyle: [chip.style.background, chip.style.color],
          unknownChip: root.querySelector('[data-pick="5"]').getAttribute("style"),
          corr: [document.getElementById("corr").placeholder, document.getElementById("corr").disabled],
          cmic: [document.getElementById("cmic").className, document.getElementById("cmic").getAttribute("aria-label"), !!document.querySelector("#cmic svg")],
          kbds: [...root.querySelectorAll(".footer .kbd")].map((k) => k.textContent),
          bold: root.querySelectorAll(".cards b, .cards i").length,
        };
      });
      assert.deepEqual(rest, {
        rootClass: "review",
        readback: "Here’s what I heard.",
        // The dated question shows; the undated one is asked by its "needs a date?" pill.
        clarify: ["Morning <i>or</i> noon?"],
        chipStyle: ["color-mix(in srgb, #2F6F63 var(--chip-mix, 13%), var(--bg))", "color-mix(in srgb, #2F6F63 62%, var(--ink))"],
        unknownChip: null,
        corr: ["Tweak it — “make it 5pm”…", false],
        cmic: ["cmic", "speak a correction", true],
        kbds: ["↵", "tab", "esc"],
        bold: 0,
      });
      assert.equal(await footer(page), "↵ apply 5 changestab moves through cardsesc discard");
      await page.clock.runFor(30);
      assert.equal(await page.evaluate(() => document.activeElement.id), "corr");
    }, { preload: classifyWith(items) });
  });

  test("consent toggles decide what is saved", async () => {
    const items = [
      item({ title: "Keep me" }),
      item({ title: "Plant", domain: { match: "", domain_id: null, proposed_name: "Garden", proposed_keywords: ["soil"] }, project: { decision: "propose", project_id: null, proposed_name: "Spring", proposed_keywords: [] } }),
      item({ title: "Dinner", type: "event", invite: { friend_id: "f-sam", name: "Sam" } }),
    ];
    await withPalette({ api: { "POST /api/capture": [ok({ item_ids: ["a", "b"] })] } }, async ({ page, calls }) => {
      await reviewOf(page, items);
      assert.equal(await footer(page).then((f) => f.split("tab")[0]), "↵ save 2 items");
      // Drop the first, accept the new domain and the project, invite Sam and then undo it.
      await page.click('[data-keep="0"]');
      await page.click('[data-accept-domain="1"]');
      await page.click('[data-accept-project="1"]');
      const invited = await page.evaluate(() => document.querySelector(".invite-row").textContent);
      assert.equal(invited, "Sam — they’d see just this one eventInvite Sam");
      await page.click('[data-invite="2"]');
      assert.deepEqual(await page.evaluate(() => [document.querySelector(".invite-row").className, document.querySelector(".invite-row").textContent]),
        ["invite-row accepted", "Invite goes out when you saveUndo"]);
      await page.click('.undo-link[data-invite="2"]');
      await page.click('[data-invite="2"]');
      const got = await cards(page);
      assert.deepEqual(got.map((c) => c.cls), ["card unchecked", "card", "card"]);
      assert.deepEqual(got[1].chip, ["chip invite-domain accepted", "✨ Garden", "a new life area — tap to undo"]);
      assert.deepEqual(got[1].project, ["chip project accepted", "✨ Spring"]);
      await page.fill('[data-title="2"]', "Dinner with Sam");
      assert.equal(await page.evaluate(() => [focusIdx, document.querySelector('[data-card="2"]').className]).then((x) => x.join("|")), "2|card focus");
      await page.focus("#corr");
      await page.keyboard.press("Enter");
      await settle(page);
      const sent = await lastCapture(calls);
      assert.deepEqual(sent.indices, [2, 1]);
      assert.equal(sent.parsed_result[0].title, "Keep me");
      assert.deepEqual(sent.parsed_result[1].domain, { match: "", domain_id: null, proposed_name: "Garden", proposed_keywords: ["soil"] });
      assert.equal(sent.parsed_result[1].project.decision, "propose");
      assert.deepEqual([sent.parsed_result[2].title, sent.parsed_result[2].invite], ["Dinner with Sam", { friend_id: "f-sam", name: "Sam" }]);
    }, { preload: classifyWith(items) });
  });

  test("unaccepted proposals are sent folded; unchecking an accepted domain makes it unsaveable", async () => {
    const items = [
      item({ title: "A", project: { decision: "propose", proposed_name: "Spring" }, invite: { friend_id: "f1", name: "Sam" }, type: "event" }),
      item({ title: "B", domain: { match: "", domain_id: null, proposed_name: "Garden" } }),
    ];
    await withPalette({ api: { "POST /api/capture": [ok({ item_ids: ["a"] })] } }, async ({ page, calls }) => {
      await reviewOf(page, items);
      await page.click('[data-accept-domain="1"]');
      await page.click('[data-accept-domain="1"]');
      assert.deepEqual(await page.evaluate(() => [review.choices[1].kind, saveableIndices()]), ["new", [0]]);
      await page.evaluate(() => fileNow());
      await settle(page);
      const sent = await lastCapture(calls);
      assert.deepEqual(sent.indices, [0]);
      assert.deepEqual([sent.parsed_result[0].project.decision, sent.parsed_result[0].invite], ["loose", null]);
    }, { preload: classifyWith(items) });
  });

  test("a friend already invited to the updated event gets no row; a stranger gets the link row", async () => {
    const items = [
      UPDATE({ invite: { friend_id: "f-sam", name: "Sam" } }),
      UPDATE({ target_id: "ev-2", invite: { friend_id: "f-sam", name: "Sam" } }),
      item({ type: "event", invite: { friend_id: null, name: "Ana <x>" } }),
      item({ type: "event", tracking_only: true, invite: { friend_id: "f-1", name: "T" } }),
      item({ type: "task", invite: { friend_id: "f-1", name: "T" } }),
      item({ type: "event", action: "delete", target_id: "ev-3", invite: { friend_id: "f-1", name: "T" } }),
    ];
    await withPalette({}, async ({ page }) => {
      await reviewOf(page, items);
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll(".invite-row")].map((r) => [r.className, r.previousElementSibling.getAttribute("data-card"), r.textContent]),
      );
      assert.deepEqual(rows, [
        ["invite-row", "1", "Sam — they’d see just this one eventInvite Sam"],
        ["invite-row tevu", "2", "Ana <x> isn’t on quorvel yetInvite Ana <x> to quorvel"],
      ]);
    }, { preload: classifyWith(items, { existing_invites: { "ev-1": [{ friend_id: "f-sam" }], "ev-2": [{ friend_id: "f-other" }] } }) });
  });

  test("the invite link: fetched once and reused, fetched again after a refresh, copied or shown", async () => {
    const items = [item({ type: "event", invite: { friend_id: null, name: "Ana" } }), item({ type: "event", invite: { friend_id: null, name: "Bo" } })];
    const sb = { ...context(), "profiles?select=invite_code": { seq: [[], [{ invite_code: "ab/c" }], [{ invite_code: "zz" }]] } };
    await withPalette({ sb }, async ({ page, calls }) => {
      await reviewOf(page, items);
      const right = (i) => page.evaluate((k) => document.querySelectorAll(".invite-row")[k].lastElementChild.outerHTML, i);
      await page.click('[data-invite-link="0"]');
      await settle(page);
      assert.equal(await right(0), '<button class="invite-tevu-btn" data-invite-link="0">Couldn’t load your link — try again</button>');
      await page.click('[data-invite-link="0"]');
      await settle(page);
      assert.equal(await right(0), '<span class="link-copied">✓ Link copied — send it to Ana</span>');
      await page.evaluate(() => { window.__fake.answers.copy_text = { error: "xclip missing" }; });
      await page.click('[data-invite-link="1"]');
      await settle(page);
      assert.equal(await right(1), '<span class="link-manual" title="Send this link to Bo">https://svc.example/invite/ab%2Fc</span>');
      const codeReads = async () => (await calls("sb_select")).filter((c) => c.args.query === "profiles?select=invite_code&limit=1").length;
      assert.equal(await codeReads(), 2);
      assert.deepEqual((await calls("copy_text")).map((c) => c.args.text), ["https://svc.example/invite/ab%2Fc", "https://svc.example/invite/ab%2Fc"]);
      await page.evaluate(() => refreshContext(true));
      await page.evaluate(() => { window.__fake.answers.copy_text = { value: null }; review.inviteLinks = {}; render(); });
      await page.click('[data-invite-link="0"]');
      await settle(page);
      assert.equal(await codeReads(), 3);
      assert.equal((await calls("copy_text")).at(-1).args.text, "https://svc.example/invite/zz");
    }, { preload: classifyWith(items) });
  });
});

describe("domain picker", () => {
  test("picking a domain enables and checks the card; the list offers the proposal too", async () => {
    const items = [item({ title: "Dinner", domain: { match: "", domain_id: null, proposed_name: "Social", proposed_keywords: ["friends"] } }), item({ domain: null, title: "Loose" })];
    await withPalette({}, async ({ page }) => {
      await reviewOf(page, items);
      await page.click('[data-pick="1"]');
      const entries = await page.evaluate(() => [...document.querySelectorAll(".picker button")].map((b) => [b.getAttribute("data-v"), b.textContent]));
      assert.deepEqual(entries, [["d-home", "🏡 Home"], ["d-work", "Work"]]);
      await page.click('.picker [data-v="d-work"]');
      assert.equal(await page.evaluate(() => document.querySelector(".picker")), null);
      let got = await cards(page);
      assert.deepEqual([got[1].cls, got[1].keep[0], got[1].keep[2], got[1].chip[1]], ["card", "keep on", false, "Work"]);
      // The proposal's card: its own list ends with the proposal; choosing a domain then the proposal again.
      await page.click('[data-accept-domain="0"]');
      await page.click('[data-accept-domain="0"]');
      await page.evaluate(() => openPicker(0, document.querySelector('[data-card="0"] .chip')));
      assert.equal(await page.evaluate(() => [...document.querySelectorAll(".picker button")].at(-1).textContent), "✨ Start Social");
      await page.click('.picker [data-v="new"]');
      assert.deepEqual(await page.evaluate(() => [review.choices[0], [...review.confirmed]]), [{ kind: "new", name: "Social", keywords: ["friends"] }, [1, 0]]);
    }, { preload: classifyWith(items) });
  });

  test("a click outside closes the list; near the bottom it grows the window and shrinks it back", async () => {
    const many = Array.from({ length: 9 }, (_, k) => ({ id: "d" + k, name: "Domain " + k, keywords: [], color: null, emoji: null }));
    const items = [item({ title: "Only", domain: null })];
    await withPalette({ sb: context({ domains: many }) }, async ({ page }) => {
      await reviewOf(page, items);
      await settle(page);
      const before = await page.evaluate(() => window.__fake.sizes.at(-1));
      await page.click('[data-pick="0"]');
      const placed = await page.evaluate(() => {
        const p = document.querySelector(".picker").getBoundingClientRect();
        const a = document.querySelector('[data-pick="0"]').getBoundingClientRect();
        return { left: p.left, top: p.top, want: [Math.max(8, Math.min(a.right - 170, 640 - 178)), a.bottom + 4], bottom: p.bottom, size: window.__fake.sizes.at(-1) };
      });
      assert.deepEqual([placed.left, placed.top], placed.want);
      assert.deepEqual(placed.size, { type: "Logical", width: 640, height: Math.ceil(placed.bottom + 8) });
      assert.ok(placed.size.height > before.height);
      await page.mouse.click(5, 5);
      assert.equal(await page.evaluate(() => document.querySelector(".picker")), null);
      assert.deepEqual(await page.evaluate(() => window.__fake.sizes.at(-1)), before);
      assert.deepEqual(await page.evaluate(() => review.choices[0]), null);
    }, { preload: classifyWith(items) });
  });
});

describe("corrections", () => {
  const items = [
    item({ title: "Plant", project: { decision: "propose", proposed_name: "Spring", proposed_keywords: [] } }),
    item({ title: "Dinner", type: "event", invite: { friend_id: "f1", name: "Sam" } }),
    item({ title: "Loose", domain: null }),
  ];

  test("Enter with text revises with the domain fold only and carries consent by name", async () => {
    const revised = {
      readback: "Moved it.",
      items: [
        item({ title: "Dinner 5pm", type: "event", invite: { friend_id: "f1", name: "Sam" } }),
        item({ title: "Plant", project: { decision: "propose", proposed_name: "Spring", proposed_keywords: [] } }),
        item({ title: "Other", project: { decision: "propose", proposed_name: "Autumn", proposed_keywords: [] } }),
      ],
    };
    await withPalette({ api: { "POST /api/revise": [ok(revised)] } }, async ({ page, calls }) => {
      await reviewOf(page, items);
      await page.click('[data-accept-project="0"]');
      await page.click('[data-invite="1"]');
      await page.click('[data-pick="2"]');
      await page.click('.picker [data-v="d-work"]');
      await page.fill("#corr", "  make it 5pm ");
      await page.keyboard.press("Enter");
      await settle(page);
      const [rv] = apiCalls(await calls(), "POST", "/api/revise");
      assert.equal(rv.body.transcript, "several things");
      assert.equal(rv.body.correction, "make it 5pm");
      assert.equal(rv.body.context.timezone, "UTC");
      // Proposals go to the reviser as they are; the picked domain is folded in.
      assert.equal(rv.body.items[0].project.decision, "propose");
      assert.deepEqual(rv.body.items[1].invite, { friend_id: "f1", name: "Sam" });
      assert.deepEqual(rv.body.items[2].domain, { match: "Work", domain_id: "d-work", confidence: 1 });
      const got = await page.evaluate(() => ({
        readback: review.readback,
        projectAccepts: review.projectAccepts,
        inviteAccepts: review.inviteAccepts,
        correction: [review.correction, document.getElementById("corr").value],
        titles: [...document.querySelectorAll(".card-title")].map((t) => t.value),
      }));
      assert.deepEqual(got, {
        readback: "Moved it.",
        projectAccepts: { 1: true },
        inviteAccepts: { 0: true },
        correction: ["", ""],
        titles: ["Dinner 5pm", "Plant", "Other"],
      });
      assert.equal(apiCalls(await calls(), "POST", "/api/capture").length, 0);
    }, { preload: classifyWith(items) });
  });

  test("a failed revise keeps the cards and the words; signed out keeps the readback", async () => {
    await withPalette({ api: { "POST /api/revise": [{ hold: true }, ok({ error: "nope" }, 401)] } }, async ({ page }) => {
      await reviewOf(page, items);
      await page.fill("#corr", "make it 5pm");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [review.busy, document.getElementById("corr").placeholder, document.getElementById("corr").disabled]), [true, "Revising…", true]);
      // Enter neither files nor revises while busy.
      await page.keyboard.press("Enter");
      await settle(page);
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 500, body: {} } }));
      await settle(page);
      const got = await page.evaluate(() => ({
        readback: document.querySelector(".readback").textContent,
        corr: [document.getElementById("corr").value, document.getElementById("corr").disabled],
        titles: [...document.querySelectorAll(".card-title")].map((t) => t.value),
        revises: window.__fake.calls.filter((c) => c.cmd === "api_request").length,
      }));
      assert.deepEqual(got, { readback: "That didn’t go through — your items are unchanged.", corr: ["make it 5pm", false], titles: ["Plant", "Dinner", "Loose"], revises: 2 });
      await page.evaluate(() => { review.readback = "Kept."; });
      await page.focus("#corr");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, review.readback]), ["review", "Kept."]);
    }, { preload: classifyWith(items) });
  });

  test("a spoken correction made while a typed one is in flight is revised from its answer, in order", async () => {
    const answer = (readback, titles) => ({ value: { status: 200, body: { readback, items: titles.map((title) => ({ title })) } } });
    await withPalette({ api: { "POST /api/revise": [{ hold: true }] } }, async ({ page, calls }) => {
      await reviewOf(page, items);
      await page.fill("#corr", "make dinner 5pm");
      await page.keyboard.press("Enter");
      await settle(page);
      // The microphone's words arrive while the typed correction waits for its answer.
      await page.evaluate(() => { applyCorrection("and drop the loose one"); });
      await settle(page);
      const revises = async () => apiCalls(await calls(), "POST", "/api/revise").map((a) => [a.body.correction, a.body.items.map((r) => r.title)]);
      assert.deepEqual(await revises(), [["make dinner 5pm", ["Plant", "Dinner", "Loose"]]]);
      assert.equal(await page.evaluate(() => review.busy), true);

      await page.evaluate((a) => window.__fake.release("api_request", a), answer("Dinner at 5.", ["Plant", "Dinner 5pm", "Loose"]));
      await settle(page);
      // The second is asked of the review the first one's answer made.
      assert.deepEqual(await revises(), [
        ["make dinner 5pm", ["Plant", "Dinner", "Loose"]],
        ["and drop the loose one", ["Plant", "Dinner 5pm", "Loose"]],
      ]);
      assert.deepEqual(await page.evaluate(() => [review.readback, review.busy]), ["Dinner at 5.", true]);

      await page.evaluate((a) => window.__fake.release("api_request", a), answer("Dinner at 5, loose one gone.", ["Plant", "Dinner 5pm"]));
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, review.readback, review.items.map((r) => r.title), review.busy]),
        ["review", "Dinner at 5, loose one gone.", ["Plant", "Dinner 5pm"], false]);
      assert.equal((await view(page)).readback, "Dinner at 5, loose one gone.");
    }, { preload: classifyWith(items) });
  });

  test("Enter with an empty strip files; an answer after a dismissal is dropped", async () => {
    await withPalette({ api: { "POST /api/capture": [ok({ item_ids: ["a"] })], "POST /api/revise": [{ hold: true }] } }, async ({ page, calls }) => {
      await reviewOf(page, items);
      await page.fill("#corr", "   ");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(apiCalls(await calls(), "POST", "/api/capture").length, 1);
      await page.evaluate(() => { window.__svc.config.api["POST /api/classify"] = [{ status: 200, body: window.__next }]; });
      await submit(page, "again", "Meta");
      await page.fill("#corr", "later");
      await page.keyboard.press("Enter");
      await settle(page);
      await page.evaluate(() => window.__fake.emit("dismissed"));
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { readback: "x", items: [] } } }));
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, review]), ["idle", null]);
    }, { preload: classifyWith(items) });
  });

  test("filing that cannot reach the service queues the reviewed request with its decisions", async () => {
    await withPalette({ api: { "POST /api/capture": [UNREACHABLE] } }, async ({ page, calls }) => {
      await reviewOf(page, items);
      await page.click('[data-accept-project="0"]');
      await page.keyboard.press("Enter");
      await settle(page);
      const [put] = (await calls("queue_put")).map((c) => c.args.entry);
      assert.equal(put.kind, "save");
      assert.equal(put.payload.parsed_result[0].project.decision, "propose");
      assert.deepEqual(put.payload.indices, [0, 1]);
    }, { preload: classifyWith(items) });
  });
});
