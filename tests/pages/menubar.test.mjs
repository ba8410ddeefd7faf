// The dropdown's agenda page under the app's page policy, with a fake bridge.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pagesUnderTest, screenshot } from "./lib/browser.mjs";

const NOW = Date.parse("2026-07-14T15:00:00Z");
const NOW_S = NOW / 1000;
const TODAY = "2026-07-14";
const AGENDA_ARGS = { method: "GET", path: "/api/agenda?days=7&summary=1", body: null };
const hoursFromNow = (h) => new Date(NOW + h * 3600e3).toISOString();

const ok = (body) => ({ value: { status: 200, body } });
const SIDE_ANSWERS = {
  get_version: { value: "0.3.7" },
  update_status: { value: null },
  eventkit_last_error: { value: null },
  eventkit_last_synced: { value: NOW_S - 100 },
};

// A day with something of everything.
const FULL_AGENDA = {
  today: TODAY,
  summary: "1 task · 1 event",
  counts: { overdue: 3, todayTasks: 1, todayEvents: 1 },
  overdue: [
    { kind: "deadline", title: "Renew the library books", timeLabel: "due Jul 8", day: "2026-07-08" },
    { kind: "deadline", title: "Second", timeLabel: "due Jul 9" },
    { kind: "deadline", title: "Third", timeLabel: "due Jul 10" },
  ],
  todayEntries: [
    { kind: "event", title: "Stand-up", timeLabel: "2:00 PM", day: TODAY, instant: hoursFromNow(-1), allDay: false },
    { kind: "event", title: "Dinner with Sam", timeLabel: "7:00 PM", day: TODAY, instant: hoursFromNow(4), allDay: false },
  ],
  comingUp: [{ entries: [{ kind: "deadline", title: "File the taxes", day: "2026-07-16" }] }],
  glance: [{ title: "Garden beds", reason: "untouched for three weeks" }],
  comingBack: [{ title: "Sourdough starter", when: "Friday" }],
};

const pages = pagesUnderTest();

// Opens the page, runs fn, and checks that nothing broke and the policy was never violated.
const withDropdown = (answers, fn, opts = {}) =>
  pages.run("menubar.html", { fixedTime: NOW, ...opts, answers: { ...SIDE_ANSWERS, ...answers } }, fn);

// Every fake answer settles in a microtask, so one macrotask later the page is idle
// (except for answers the test holds back).
const idle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
async function openDropdown(page) {
  await page.evaluate(() => window.__fake.emit("dropdown-open"));
  await idle(page);
}

const cardState = (page) =>
  page.evaluate(() => {
    const dd = document.getElementById("dd");
    const text = (sel) => [...dd.querySelectorAll(sel)].map((e) => e.textContent);
    return {
      parts: [...dd.children].map((c) => c.id || c.className),
      summary: text(".summary")[0] ?? null,
      quiet: text(".quiet:not(#ver)"),
      rows: [...dd.querySelectorAll(".row")].map((r) => ({
        mark: r.querySelector(".mark-dl") ? "circle" : r.querySelector(".mark-ev") ? "bar" : "?",
        title: r.querySelector(".title").textContent,
        when: r.querySelector(".when").textContent,
        overdue: r.classList.contains("od"),
      })),
      hints: text(".hint"),
      buttons: text(".btns button"),
      sync: text(".cs > span"),
      version: document.getElementById("ver")?.textContent ?? null,
      restart: document.getElementById("restart")?.textContent ?? null,
    };
  });

describe("refresh", () => {
  test("before the first opening the card shows only the ellipsis, and no timer fetches", async () => {
    await withDropdown(
      { api_request: ok(FULL_AGENDA) },
      async ({ page }) => {
        await page.clock.runFor("02:00:00");
        assert.deepEqual(await page.evaluate(() => window.__fake.calls), []);
        assert.equal(await page.locator("#dd").innerText(), "…");
      },
      { fixedTime: undefined, installClock: true }
    );
  });

  test("only dropdown-open fetches the agenda, once per opening", async () => {
    await withDropdown({ api_request: ok(FULL_AGENDA) }, async ({ page, calls }) => {
      await page.evaluate(() => ["summon", "dismissed", "receipt", "signed-out"].forEach((e) => window.__fake.emit(e)));
      await idle(page);
      assert.deepEqual(await calls("api_request"), []);
      await openDropdown(page);
      await openDropdown(page);
      assert.deepEqual(await calls("api_request"), [
        { cmd: "api_request", args: AGENDA_ARGS },
        { cmd: "api_request", args: AGENDA_ARGS },
      ]);
    });
  });

  test("a second opening keeps the earlier card until its answer arrives", async () => {
    const first = { ...FULL_AGENDA, summaryLine: "First answer." };
    await withDropdown({ api_request: [ok(first), { hold: true }] }, async ({ page }) => {
      await openDropdown(page);
      assert.equal((await cardState(page)).summary, "First answer.");
      await openDropdown(page);
      assert.equal((await cardState(page)).summary, "First answer.");
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { counts: { overdue: 0, todayTasks: 0, todayEvents: 0 } } } }));
      await idle(page);
      assert.equal((await cardState(page)).summary, "Clear day.");
    });
  });

  test("overlapping refreshes are not cancelled: the answer that arrives last is drawn", async () => {
    await withDropdown({ api_request: { hold: true } }, async ({ page }) => {
      await openDropdown(page);
      await openDropdown(page);
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { summaryLine: "Newer." } } }, true));
      await idle(page);
      assert.equal((await cardState(page)).summary, "Newer.");
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { summaryLine: "Older." } } }));
      await idle(page);
      assert.equal((await cardState(page)).summary, "Older.");
    });
  });
});

describe("render", () => {
  test("a full day: summary, overdue row, next rows, hints, buttons, sync, version and update", async () => {
    await withDropdown({ api_request: ok(FULL_AGENDA), update_status: { value: "0.3.8" } }, async ({ page, calls }) => {
      await openDropdown(page);
      assert.deepEqual(await cardState(page), {
        parts: ["summary serif", "rows", "hint", "hint", "btns", "cs", "upd", "ver"],
        summary: "Today holds 1 task · 1 event — 3 things are waiting from before.",
        quiet: [],
        rows: [
          { mark: "circle", title: "Renew the library books", when: "Jul 8 +2", overdue: true },
          { mark: "bar", title: "Dinner with Sam", when: "7:00 PM", overdue: false },
          { mark: "circle", title: "File the taxes", when: "Thu", overdue: false },
        ],
        hints: ["worth a glance · Garden beds — untouched for three weeks", "↻ coming back · Sourdough starter, Friday"],
        buttons: ["Open quorvel", "Capture Ctrl+Alt+Space"],
        sync: ["Calendar sync", "synced 2m ago"],
        version: "quorvel 0.3.7",
        restart: "Update ready — restart quorvel",
      });
      const order = (await calls()).map((c) => c.cmd);
      assert.deepEqual(order, ["api_request", "eventkit_last_error", "get_version", "update_status", "eventkit_last_synced"]);
    });
  });

  test("overdue and next rows follow their rules", async () => {
    const hourAgo = hoursFromNow(-1);
    const cases = [
      {
        name: "one overdue entry: no count, a leading 'due ' removed",
        agenda: { overdue: [{ kind: "deadline", title: "A", timeLabel: "due Jul 8" }] },
        rows: [["circle", "A", "Jul 8", true]],
      },
      {
        name: "overdue label without 'due '",
        agenda: { overdue: [{ kind: "event", title: "A", timeLabel: "Mon" }, { title: "B" }] },
        rows: [["bar", "A", "Mon +1", true]],
      },
      {
        name: "a today entry an hour ago is skipped; all-day or without instant is listed",
        agenda: {
          todayEntries: [
            { title: "Past", day: TODAY, instant: hourAgo, allDay: false, timeLabel: "2:00 PM" },
            { title: "All day", day: TODAY, instant: hourAgo, allDay: true, timeLabel: "7:00 PM" },
            { title: "Floating", day: TODAY },
          ],
        },
        rows: [
          ["bar", "All day", "today", false],
          ["bar", "Floating", "today", false],
        ],
      },
      {
        name: "tracking-only and unparsable instants are skipped; only two next rows",
        agenda: {
          todayEntries: [
            { title: "Tracked", day: TODAY, trackingOnly: true },
            { title: "Garbled", day: TODAY, instant: "soon", timeLabel: "?" },
            { kind: "deadline", title: "Later", day: TODAY, instant: hoursFromNow(2), timeLabel: "5:00 PM" },
          ],
          comingUp: [
            { entries: [{ title: "Tracked too", day: "2026-07-15", trackingOnly: true }, { title: "Tomorrow", day: "2026-07-15", label: "Wed 9 AM" }] },
            { entries: [{ title: "Not shown", day: "2026-07-16" }] },
          ],
        },
        rows: [
          ["circle", "Later", "5:00 PM", false],
          ["bar", "Tomorrow", "Wed 9 AM", false],
        ],
      },
      {
        name: "a later entry without label shows its weekday; fewer candidates give fewer rows",
        agenda: { comingUp: [{ entries: [{ kind: "deadline", title: "Taxes", day: "2026-07-16" }] }] },
        rows: [["circle", "Taxes", "Thu", false]],
      },
      {
        name: "members that are not arrays count as empty",
        agenda: { overdue: "none", todayEntries: { a: 1 }, comingUp: [{ entries: null }], glance: "x", comingBack: 7 },
        rows: [],
      },
    ];
    for (const c of cases) {
      const agenda = { today: TODAY, counts: { overdue: 0, todayTasks: 1, todayEvents: 0 }, summary: "1 task", ...c.agenda };
      await withDropdown({ api_request: ok(agenda) }, async ({ page }) => {
        await openDropdown(page);
        const state = await cardState(page);
        const rows = state.rows.map((r) => [r.mark, r.title, r.when, r.overdue]);
        assert.deepEqual(rows, c.rows, c.name);
        assert.deepEqual(state.hints, [], c.name);
      });
    }
  });

  test("the summary sentence: the service's line, else composed from the counts", async () => {
    const cases = [
      [{ counts: { overdue: 0, todayTasks: 0, todayEvents: 0 } }, "Clear day."],
      [{ counts: {} }, "Clear day."],
      [{ summary: "1 task · 1 event", counts: { overdue: 1, todayTasks: 1, todayEvents: 1 } }, "Today holds 1 task · 1 event — one thing’s waiting from before."],
      [{ counts: { overdue: 3, todayTasks: 0, todayEvents: 0 } }, "Nothing scheduled today — 3 things are waiting from before."],
      [{ summary: "2 events", counts: { overdue: 0, todayTasks: 0, todayEvents: 2 } }, "Today holds 2 events."],
      [{ summaryLine: "A quiet one.", counts: { overdue: 5, todayTasks: 1, todayEvents: 1 } }, "A quiet one."],
      [{ summaryLine: "", summary: "1 task", counts: { overdue: 0, todayTasks: 1, todayEvents: 0 } }, "Today holds 1 task."],
      [{ summaryLine: "Only a line" }, "Only a line"],
    ];
    for (const [agenda, want] of cases) {
      await withDropdown({ api_request: ok(agenda) }, async ({ page }) => {
        await openDropdown(page);
        const state = await cardState(page);
        assert.equal(state.summary, want, JSON.stringify(agenda));
        assert.equal(state.version, "quorvel 0.3.7");
      });
    }
  });

  test("an empty agenda shows Clear day. and no rows", async () => {
    await withDropdown({ api_request: ok({ today: TODAY, counts: { overdue: 0, todayTasks: 0, todayEvents: 0 }, overdue: [], todayEntries: [], comingUp: [] }) }, async ({ page }) => {
      await openDropdown(page);
      const state = await cardState(page);
      assert.equal(state.summary, "Clear day.");
      assert.deepEqual(state.rows, []);
      assert.deepEqual(state.hints, []);
    });
  });

  test("service text is escaped wherever it lands", async () => {
    const evil = `<img src=x id=pwn>&"'`;
    const agenda = {
      today: TODAY,
      summary: evil,
      counts: { overdue: 2, todayTasks: 1, todayEvents: 0 },
      overdue: [{ title: evil, timeLabel: evil }, {}],
      todayEntries: [{ title: evil, day: TODAY, timeLabel: evil }],
      comingUp: [{ entries: [{ title: "x", day: "2026-07-20", label: evil }] }],
      glance: [{ title: evil, reason: evil }],
      comingBack: [{ title: evil, when: evil }],
    };
    await withDropdown({ api_request: ok(agenda), get_version: { value: evil } }, async ({ page }) => {
      await openDropdown(page);
      const state = await cardState(page);
      assert.equal(await page.locator("#dd img, #pwn").count(), 0);
      assert.equal(state.summary, `Today holds ${evil} — 2 things are waiting from before.`);
      assert.deepEqual(
        state.rows.map((r) => [r.title, r.when]),
        [
          [evil, evil + " +1"],
          [evil, evil],
          ["x", evil],
        ]
      );
      assert.deepEqual(state.hints, [`worth a glance · ${evil} — ${evil}`, `↻ coming back · ${evil}, ${evil}`]);
      assert.equal(state.version, `quorvel ${evil}`);
    });
  });

  test("the version line and the update notice appear only for answers that are texts", async () => {
    const cases = [
      [{ get_version: { value: "" }, update_status: { value: "" } }, "", null],
      [{ get_version: { error: "command get_version not found" }, update_status: { error: "nope" } }, "", null],
      [{ get_version: { value: 37 }, update_status: { value: { version: "1" } } }, "", null],
      [{ get_version: { value: "0.3.7" }, update_status: { value: "0.4.0" } }, "quorvel 0.3.7", "Update ready — restart quorvel"],
    ];
    for (const [answers, version, restart] of cases) {
      await withDropdown({ api_request: ok({ summaryLine: "x" }), ...answers }, async ({ page }) => {
        await openDropdown(page);
        const state = await cardState(page);
        assert.equal(state.version, version, JSON.stringify(answers));
        assert.equal(state.restart, restart, JSON.stringify(answers));
      });
    }
  });
});

describe("failure cards", () => {
  const cases = [
    ["a rejection beginning 'signed out'", { error: "signed out" }, { summary: "Sign in from the capture palette — it takes one visit." }],
    ["a signed-out rejection with a reason", { error: "signed out: no stored session" }, { summary: "Sign in from the capture palette — it takes one visit." }],
    ["HTTP 401", { value: { status: 401, body: {} } }, { summary: "Sign in from the capture palette — it takes one visit." }],
    ["the network sentence", { error: "Couldn’t reach quorvel. Your words are safe — trying again." }, { quiet: "Couldn’t reach quorvel — it’ll catch up." }],
    ["HTTP 500", { value: { status: 500, body: { error: "boom" } } }, { quiet: "Couldn’t reach quorvel — it’ll catch up." }],
    ["HTTP 404", { value: { status: 404, body: {} } }, { quiet: "Couldn’t reach quorvel — it’ll catch up." }],
    ["a body that was not JSON", ok({ error: "<html>Bad gateway</html>" }), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
    ["a body that is text", ok("all good"), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
    ["a null body", ok(null), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
    ["an array body", ok([]), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
    ["a null glance entry", ok({ summaryLine: "x", glance: [null] }), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
    ["a null coming-back entry", ok({ summaryLine: "x", comingBack: [null] }), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
    ["a null overdue entry", ok({ summaryLine: "x", overdue: [null] }), { quiet: "Couldn’t read the agenda — it’ll catch up." }],
  ];
  for (const [name, answer, want] of cases) {
    test(name, async () => {
      await withDropdown({ api_request: answer, eventkit_last_error: { value: "query failed (500)" } }, async ({ page, calls }) => {
        await openDropdown(page);
        const state = await cardState(page);
        const first = want.summary ? "summary serif" : "quiet";
        assert.deepEqual(state.parts, [first, "btns", "cs"]);
        assert.equal(state.summary, want.summary ?? null);
        assert.deepEqual(state.quiet, want.quiet ? [want.quiet] : []);
        assert.deepEqual(state.buttons, ["Open quorvel", "Capture Ctrl+Alt+Space"]);
        assert.deepEqual(state.sync, ["Calendar sync", "sync issue — will retry"]);
        assert.deepEqual((await calls()).map((c) => c.cmd), ["api_request", "eventkit_last_error"]);
      });
    });
  }

  test("a failure after a good card replaces it whole, update notice included", async () => {
    await withDropdown({ api_request: [ok(FULL_AGENDA), { error: "signed out" }], update_status: { value: "0.4.0" } }, async ({ page }) => {
      await openDropdown(page);
      assert.equal((await cardState(page)).restart, "Update ready — restart quorvel");
      await openDropdown(page);
      const state = await cardState(page);
      assert.deepEqual(state.parts, ["summary serif", "btns", "cs"]);
      assert.equal(state.restart, null);
    });
  });
});

describe("calendar-sync line", () => {
  test("shows the last error's kind, else how long since the last sync", async () => {
    const cases = [
      [{ value: "helper-failed: tevu-calendar exited without output (1)" }, { value: NOW_S }, "helper missing — reinstall", false],
      [{ value: "helper-missing: the tevu-calendar helper isn’t bundled in this build — reinstall tevu" }, { value: NOW_S }, "helper missing — reinstall", false],
      [{ value: "query failed (500): upstream" }, { value: NOW_S }, "sync issue — will retry", false],
      [{ value: "the calendar helper took too long and was stopped" }, { value: NOW_S }, "sync issue — will retry", false],
      [{ value: null }, { value: NOW_S - 100 }, "synced 2m ago", true],
      [{ value: null }, { value: NOW_S - 5400 }, "synced 2h ago", true],
      [{ value: null }, { value: NOW_S + 600 }, "synced just now", true],
      [{ value: null }, { value: 0 }, "", true],
      [{ value: null }, { value: null }, "", true],
      [{ error: "command eventkit_last_error not found" }, { value: NOW_S - 3 * 86400 }, "synced 3d ago", true],
      [{ error: "nope" }, { error: "nope" }, "", true],
    ];
    for (const [lastError, lastSynced, want, askedSynced] of cases) {
      const answers = { api_request: ok({ summaryLine: "x" }), eventkit_last_error: lastError, eventkit_last_synced: lastSynced };
      await withDropdown(answers, async ({ page, calls }) => {
        await openDropdown(page);
        const label = JSON.stringify([lastError, lastSynced]);
        assert.deepEqual((await cardState(page)).sync, ["Calendar sync", want], label);
        assert.equal((await calls("eventkit_last_synced")).length, askedSynced ? 1 : 0, label);
      });
    }
  });

  test("relative times round halves upwards at each unit", async () => {
    await withDropdown({}, async ({ page }) => {
      const ages = [0, 44, 45, 89, 90, 100, 150, 3599, 3600, 5399, 5400, 86399, 86400, 129599, 129600, 7 * 86400, -100];
      const got = await page.evaluate(([now, xs]) => xs.map((d) => ago(now - d)), [NOW_S, ages]);
      assert.deepEqual(got, [
        "just now", "just now", "1m ago", "1m ago", "2m ago", "2m ago", "3m ago", "60m ago", "1h ago", "1h ago",
        "2h ago", "24h ago", "1d ago", "1d ago", "2d ago", "7d ago", "just now",
      ]);
    });
  });
});

describe("commands, keys and focus", () => {
  test("each control calls its command; refused commands break nothing", async () => {
    await withDropdown({ api_request: ok(FULL_AGENDA), update_status: { value: "0.4.0" } }, async ({ page, calls }) => {
      await openDropdown(page);
      const before = (await calls()).length;
      for (const sel of ["#open", "#cap", "#cs-open", "#restart"]) await page.click(sel);
      await idle(page);
      const after = (await calls()).slice(before);
      assert.deepEqual(after, [
        { cmd: "open_tevu", args: {} },
        { cmd: "capture_now", args: {} },
        { cmd: "open_calendar_sync", args: {} },
        { cmd: "restart_now", args: {} },
      ]);
    });
  });

  test("the failure card's controls are wired too", async () => {
    await withDropdown({ api_request: { error: "signed out" } }, async ({ page, calls }) => {
      await openDropdown(page);
      for (const sel of ["#open", "#cap", "#cs-open"]) await page.click(sel);
      await idle(page);
      assert.deepEqual((await calls()).slice(-3).map((c) => c.cmd), ["open_tevu", "capture_now", "open_calendar_sync"]);
    });
  });

  test("Escape hides the dropdown; losing focus hides it quietly; other keys do nothing", async () => {
    await withDropdown({ api_request: ok(FULL_AGENDA) }, async ({ page, calls }) => {
      await openDropdown(page);
      const before = (await calls()).length;
      await page.keyboard.press("Enter");
      await page.keyboard.press("a");
      await page.evaluate(() => window.__fake.focus(true));
      await idle(page);
      assert.equal((await calls()).length, before);
      await page.keyboard.press("Escape");
      await page.evaluate(() => window.__fake.focus(false));
      await idle(page);
      assert.deepEqual((await calls()).slice(before), [
        { cmd: "hide_dropdown", args: {} },
        { cmd: "hide_dropdown_quiet", args: {} },
      ]);
    });
  });
});

describe("fitting and the page policy", () => {
  test("the window takes the card's height at 320 wide, once per change of height", async () => {
    const plain = { summaryLine: "Plain." };
    await withDropdown({ api_request: [ok(FULL_AGENDA), ok(FULL_AGENDA), ok(plain), { error: "offline" }], update_status: { value: "0.4.0" } }, async ({ page }) => {
      const fitted = () =>
        page.evaluate(() => ({
          sizes: window.__fake.sizes,
          height: Math.ceil(document.getElementById("dd").getBoundingClientRect().height),
        }));
      await openDropdown(page);
      let { sizes, height } = await fitted();
      // Drawn with its version line and update notice before the window is sized.
      assert.deepEqual(sizes, [{ type: "Logical", width: 320, height }]);
      assert.ok(height > 300, String(height));
      // The same card again: no resize at all, not even a passing one.
      await openDropdown(page);
      assert.equal((await fitted()).sizes.length, 1);
      await openDropdown(page);
      ({ sizes, height } = await fitted());
      assert.deepEqual(sizes.slice(1), [{ type: "Logical", width: 320, height }]);
      await openDropdown(page);
      ({ sizes, height } = await fitted());
      assert.deepEqual(sizes.slice(2), [{ type: "Logical", width: 320, height }]);
      assert.ok(height >= 40);
    });
  });

  test("the Capture button holds its text and the summon key on one line", async () => {
    await withDropdown({ api_request: ok(FULL_AGENDA) }, async ({ page }) => {
      await openDropdown(page);
      const got = await page.evaluate(() => {
        const cap = document.getElementById("cap");
        const word = document.createRange();
        word.setStart(cap.firstChild, 0);
        word.setEnd(cap.firstChild, "Capture".length);
        const w = word.getBoundingClientRect();
        const keys = [...cap.querySelector(".key").getClientRects()];
        // The key neither broken nor moved below the word.
        const oneLine = keys.length === 1 && keys[0].top < w.bottom && keys[0].bottom > w.top;
        return { text: cap.textContent, width: Math.round(cap.getBoundingClientRect().width), oneLine, fits: cap.scrollWidth <= cap.clientWidth };
      });
      assert.ok(got.width <= 140, JSON.stringify(got));
      assert.ok(got.oneLine, JSON.stringify(got));
      assert.ok(got.fits, JSON.stringify(got));
    });
  });

  test("the policy is in force: a style attribute on this page is refused", async () => {
    await withDropdown({}, async ({ page, response }) => {
      const csp = response.headers()["content-security-policy"];
      assert.match(csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
      assert.match(csp, /style-src 'self' 'unsafe-inline' 'nonce-\d+';/);
      const nonce = csp.match(/'nonce-(\d+)'/)[1];
      assert.equal(await page.evaluate(() => document.querySelector("style").nonce), nonce);
      const applied = await page.evaluate(() => {
        document.body.insertAdjacentHTML("beforeend", '<div id="styled" style="width: 77px"></div>');
        return document.getElementById("styled").getBoundingClientRect().width;
      });
      assert.notEqual(applied, 77);
      await page.waitForFunction(() => window.__violations.length > 0);
      await page.evaluate(() => {
        document.getElementById("styled").remove();
        window.__violations.length = 0;
      });
    });
  });
});

describe("screenshots (looked at by hand, not compared)", () => {
  for (const scheme of ["light", "dark"]) {
    test(`dropdown card, ${scheme}`, async () => {
      await withDropdown(
        { api_request: ok(FULL_AGENDA), update_status: { value: "0.4.0" } },
        async ({ page }) => {
          await openDropdown(page);
          await page.evaluate(() => document.fonts.ready);
          await shoot(page, `dropdown-${scheme}`);
        },
        { colorScheme: scheme, deviceScaleFactor: 2 }
      );
      await withDropdown(
        { api_request: { error: "signed out" }, eventkit_last_error: { value: "helper-missing: x" } },
        async ({ page }) => {
          await openDropdown(page);
          await page.evaluate(() => document.fonts.ready);
          await shoot(page, `dropdown-signed-out-${scheme}`);
        },
        { colorScheme: scheme, deviceScaleFactor: 2 }
      );
    });
  }
});

// The window is as large as the card; a desktop-like backdrop stands in for what shows
// through its translucent corners.
async function shoot(page, name) {
  const size = await page.evaluate(() => window.__fake.sizes.at(-1));
  await page.setViewportSize({ width: size.width + 40, height: size.height + 40 });
  await page.evaluate(() => {
    document.documentElement.style.background = "linear-gradient(160deg, #5d6d7e, #2e4053)";
    document.body.style.padding = "20px";
  });
  await screenshot(page, name);
}
