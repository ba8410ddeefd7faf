// The calendar-sync settings page under the app's page policy, with a fake bridge.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pagesUnderTest, screenshot } from "./lib/browser.mjs";

const PATH = "/api/eventkit/calendars";
const GET_ARGS = { method: "GET", path: PATH, body: null };
const NETWORK = "Couldn’t reach quorvel — it’ll retry.";
const HELPER_MISSING = "helper-missing: the tevu-calendar helper isn’t bundled in this build — reinstall tevu";
const HELPER_FAILED = "helper-failed: tevu-calendar exited without output (1)";
// A stuck helper is stopped and retried by the next run: no reinstall.
const TOOK_TOO_LONG = "the calendar helper took too long and was stopped";

const REINSTALL = "The calendar helper is missing from this install — reinstall quorvel to bring calendar sync back.";
const GRANT = "Turn on calendar access";
const NOTE = "The calendar service isn’t answering. Make sure it’s installed and running (evolution-data-server), then turn on calendar access.";
const NO_CALENDARS = "No calendars found on this computer.";
// The helper's answer to a listing when no calendar service is on the bus.
const NO_SERVICE = "Can’t reach the calendar service (evolution-data-server).";

const ok = (body) => ({ value: { status: 200, body } });
const enabledList = (...pairs) => ok({ enabled: pairs.map(([logicalKey, feedId]) => ({ logicalKey, feedId })) });

const PERSONAL = { id: "p1", logicalKey: "local|On My Computer|Personal", title: "Personal", sourceTitle: "On My Computer", writable: true, colorHex: "#2F6F63" };
const WORK = { id: "w1", logicalKey: "caldav|Fastmail|Work", title: "Work", sourceTitle: "Fastmail", writable: true, colorHex: "#3367D6" };
const HOLIDAYS = { id: "h1", logicalKey: "subscribed|Subscribed|Holidays", title: "Holidays", sourceTitle: "Subscribed", writable: false };
const CALS = [PERSONAL, WORK, HOLIDAYS];

// Access granted, three calendars, Work switched on.
const GRANTED = {
  eventkit_status: { value: { granted: true } },
  eventkit_calendars: { value: { calendars: CALS } },
  api_request: enabledList([WORK.logicalKey, "feed-w"]),
  eventkit_sync: { value: { synced: 3 } },
};

const pages = pagesUnderTest();
const withSettings = (answers, fn, opts = {}) => pages.run("settings.html", { ...opts, answers, answersAtLoad: true }, fn);

// Every fake answer settles in a microtask, so one macrotask later the page is idle (except
// for answers the test holds back).
const idle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
const cmds = async (calls) => (await calls()).map((c) => c.cmd);
const release = (page, cmd, spec) => page.evaluate(([c, s]) => window.__fake.release(c, s), [cmd, spec]);

const view = (page) =>
  page.evaluate(() => {
    const content = document.getElementById("content");
    const one = (sel) => content.querySelector(sel)?.textContent ?? null;
    return {
      center: content.classList.contains("center"),
      text: content.innerText.trim(),
      rows: [...content.querySelectorAll(".card > .row")].map((r) => {
        const box = r.querySelector(".tg input[type=checkbox]");
        return {
          name: r.querySelector(".name").textContent,
          src: r.querySelector(".src").textContent,
          on: box.checked,
          disabled: box.disabled,
          i: box.dataset.i,
        };
      }),
      grant: one("button.primary#grant"),
      note: one(".note"),
      empty: one(".empty"),
      footer: document.getElementById("footer").childElementCount,
      syncNow: document.querySelector("#footer .bar button.ghost#syncnow")?.textContent ?? null,
      status: document.querySelector("#footer .bar .status#st")?.textContent ?? null,
    };
  });

const rowsOf = async (page) => (await view(page)).rows.map((r) => [r.name, r.src, r.on]);
const toggle = (page, i) => page.click(`.tg input[data-i="${i}"]`);

describe("access", () => {
  test("the page loads with the ellipsis and an empty footer until the status answers", async () => {
    await withSettings({ ...GRANTED, eventkit_status: { hold: true } }, async ({ page, calls }) => {
      await idle(page);
      const before = await view(page);
      assert.equal(before.center, true);
      assert.equal(before.text, "…");
      assert.equal(before.footer, 0);
      assert.deepEqual(await calls(), [{ cmd: "eventkit_status", args: {} }]);
      await release(page, "eventkit_status", { value: { granted: true } });
      await idle(page);
      assert.equal((await view(page)).rows.length, 3);
    });
  });

  test("helper trouble shows only the reinstall message", async () => {
    const cases = [
      ["missing helper", { error: HELPER_MISSING }],
      ["broken helper", { error: HELPER_FAILED }],
      ["the words anywhere in the text", { error: "eventkit: helper-failed somewhere" }],
      ["an answer that carries the error", { value: { error: HELPER_FAILED } }],
    ];
    for (const [name, status] of cases) {
      await withSettings({ ...GRANTED, eventkit_status: status }, async ({ page, calls }) => {
        await idle(page);
        const v = await view(page);
        assert.equal(v.empty, REINSTALL, name);
        assert.equal(v.text, REINSTALL, name);
        assert.equal(v.grant, null, name);
        assert.equal(v.footer, 0, name);
        assert.equal(v.syncNow, null, name);
        assert.deepEqual(await cmds(calls), ["eventkit_status"], name);
      });
    }
  });

  test("anything but granted: true offers the access button and the note", async () => {
    const cases = [
      ["denied", { value: { granted: false } }],
      ["not JSON", { error: "helper output not JSON: expected value at line 1 column 1: garbage" }],
      ["a helper stopped at the time limit", { error: TOOK_TOO_LONG }],
      ["signed out", { error: "signed out" }],
      ["no granted member", { value: {} }],
      ["granted as text", { value: { granted: "true" } }],
      ["a null answer", { value: null }],
      ["a refused command", undefined],
    ];
    for (const [name, status] of cases) {
      const answers = { ...GRANTED, eventkit_status: status };
      if (!status) delete answers.eventkit_status;
      await withSettings(answers, async ({ page, calls }) => {
        await idle(page);
        const v = await view(page);
        assert.equal(v.grant, GRANT, name);
        assert.equal(v.note, NOTE, name);
        assert.equal(v.center, true, name);
        assert.equal(v.footer, 0, name);
        assert.deepEqual(await cmds(calls), ["eventkit_status"], name);
      });
    }
  });

  test("no access, then granted: waiting for the prompt, then the list", async () => {
    const answers = { ...GRANTED, eventkit_status: [{ value: { granted: false } }, { value: { granted: true } }], eventkit_permission: { hold: true } };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      await page.click("#grant");
      await idle(page);
      assert.equal((await view(page)).text, "Waiting for the calendar service…");
      assert.equal((await view(page)).footer, 0);
      await release(page, "eventkit_permission", { value: { granted: true } });
      await idle(page);
      assert.deepEqual(await rowsOf(page), [
        ["Personal", "On My Computer", false],
        ["Work", "Fastmail", true],
        ["Holidays", "Subscribed · read-only", false],
      ]);
      assert.deepEqual(await calls(), [
        { cmd: "eventkit_status", args: {} },
        { cmd: "eventkit_permission", args: {} },
        { cmd: "eventkit_status", args: {} },
        { cmd: "eventkit_calendars", args: {} },
        { cmd: "api_request", args: GET_ARGS },
      ]);
    });
  });

  test("a second denial, or a refused permission request, brings the button back", async () => {
    for (const permission of [{ value: { granted: false } }, { error: "helper output not JSON: x" }]) {
      await withSettings({ ...GRANTED, eventkit_status: { value: { granted: false } }, eventkit_permission: permission }, async ({ page, calls }) => {
        await idle(page);
        await page.click("#grant");
        await idle(page);
        const v = await view(page);
        assert.equal(v.grant, GRANT);
        assert.equal(v.note, NOTE);
        assert.deepEqual(await cmds(calls), ["eventkit_status", "eventkit_permission", "eventkit_status"]);
      });
    }
  });

  test("helper trouble after the prompt shows the reinstall message", async () => {
    const answers = { ...GRANTED, eventkit_status: [{ value: { granted: false } }, { error: HELPER_MISSING }], eventkit_permission: { error: HELPER_MISSING } };
    await withSettings(answers, async ({ page }) => {
      await idle(page);
      await page.click("#grant");
      await idle(page);
      const v = await view(page);
      assert.equal(v.text, REINSTALL);
      assert.equal(v.grant, null);
    });
  });
});

describe("calendar list", () => {
  test("one row per calendar in the helper's order, with its source, colour and state", async () => {
    await withSettings(GRANTED, async ({ page, calls }) => {
      await idle(page);
      const v = await view(page);
      assert.equal(v.center, false);
      assert.deepEqual(
        v.rows.map((r) => [r.name, r.src, r.on, r.disabled, r.i]),
        [
          ["Personal", "On My Computer", false, false, "0"],
          ["Work", "Fastmail", true, false, "1"],
          ["Holidays", "Subscribed · read-only", false, false, "2"],
        ]
      );
      assert.equal(v.syncNow, "Sync now");
      assert.equal(v.status, "");
      const swatches = await page.$$eval(".swatch", (els) => els.map((e) => getComputedStyle(e).backgroundColor));
      // Holidays has no colour: the accent.
      assert.deepEqual(swatches, ["rgb(47, 111, 99)", "rgb(51, 103, 214)", "rgb(224, 83, 43)"]);
      assert.deepEqual(await calls(), [
        { cmd: "eventkit_status", args: {} },
        { cmd: "eventkit_calendars", args: {} },
        { cmd: "api_request", args: GET_ARGS },
      ]);
    });
  });

  test("which calendars are on: a non-empty feed of the last entry with their key", async () => {
    const cases = [
      ["later entry wins", [[PERSONAL.logicalKey, "a"], [PERSONAL.logicalKey, "b"]], [true, false, false]],
      ["a later empty feed turns it off", [[PERSONAL.logicalKey, "a"], [PERSONAL.logicalKey, ""]], [false, false, false]],
      ["null feed", [[WORK.logicalKey, null]], [false, false, false]],
      ["unknown keys are ignored", [["local|x|y", "z"], [HOLIDAYS.logicalKey, "h"]], [false, false, true]],
    ];
    for (const [name, pairs, want] of cases) {
      await withSettings({ ...GRANTED, api_request: enabledList(...pairs) }, async ({ page }) => {
        await idle(page);
        assert.deepEqual((await rowsOf(page)).map((r) => r[2]), want, name);
      });
    }
  });

  test("a failed listing says why instead of claiming there are no calendars", async () => {
    const cases = [
      ["service missing, refused", { eventkit_calendars: { error: NO_SERVICE } }, NO_SERVICE],
      ["service missing, in the answer", { eventkit_calendars: { value: { error: NO_SERVICE, calendars: [] } } }, NO_SERVICE],
      ["listing refused", { eventkit_calendars: { error: "helper output not JSON: x" } }, "helper output not JSON: x"],
      ["markup in the reason", { eventkit_calendars: { error: "<b id=pwn>x</b>" } }, "<b id=pwn>x</b>"],
    ];
    for (const [name, answers, want] of cases) {
      await withSettings({ ...GRANTED, ...answers }, async ({ page }) => {
        await idle(page);
        const v = await view(page);
        assert.equal(v.empty, want, name);
        assert.equal(v.text, want, name);
        assert.deepEqual(v.rows, [], name);
        assert.equal(await page.$("#pwn"), null, name);
        assert.equal(v.syncNow, "Sync now", name);
      });
    }
  });

  test("a helper gone since the status answered shows only the reinstall message", async () => {
    await withSettings({ ...GRANTED, eventkit_calendars: { error: HELPER_FAILED } }, async ({ page }) => {
      await idle(page);
      const v = await view(page);
      assert.equal(v.text, REINSTALL);
      assert.deepEqual([v.footer, v.syncNow], [0, null]);
    });
  });

  test("failed listings show an empty list or every calendar off, without a message", async () => {
    const cases = [
      ["listing without calendars", { eventkit_calendars: { value: {} } }, null],
      ["listing with an empty array", { eventkit_calendars: { value: { calendars: [] } } }, null],
      ["enabled list refused", { api_request: { error: "signed out" } }, [false, false, false]],
      ["enabled list HTTP 500", { api_request: { value: { status: 500, body: { error: "boom" } } } }, [false, false, false]],
      ["enabled list HTTP 401", { api_request: { value: { status: 401, body: null } } }, [false, false, false]],
      ["enabled list not an array", { api_request: ok({ enabled: "all" }) }, [false, false, false]],
      ["enabled list with junk entries", { api_request: ok({ enabled: [null, 7, { feedId: "x" }, { logicalKey: WORK.logicalKey, feedId: "w" }] }) }, [false, true, false]],
    ];
    for (const [name, answers, want] of cases) {
      await withSettings({ ...GRANTED, ...answers }, async ({ page }) => {
        await idle(page);
        const v = await view(page);
        if (want === null) {
          assert.equal(v.empty, NO_CALENDARS, name);
          assert.equal(v.center, false, name);
        } else {
          assert.deepEqual(v.rows.map((r) => r.on), want, name);
        }
        assert.equal(v.syncNow, "Sync now", name);
        assert.equal(v.status, "", name);
      });
    }
  });

  test("calendar text is escaped wherever it lands", async () => {
    const evil = `<img src=x id=pwn onerror=alert(1)>&"'`;
    const cals = [
      { logicalKey: evil, title: evil, sourceTitle: evil, writable: true, colorHex: `red" id="pwn2` },
      { logicalKey: "k2", title: `"><b id=pwn3>x</b>`, sourceTitle: "S", writable: true, colorHex: "url(x.png)" },
    ];
    await withSettings({ ...GRANTED, eventkit_calendars: { value: { calendars: cals } } }, async ({ page }) => {
      await idle(page);
      assert.equal(await page.locator("#pwn, #pwn2, #pwn3, #content img, #content b").count(), 0);
      assert.deepEqual(await rowsOf(page), [
        [evil, evil, false],
        [`"><b id=pwn3>x</b>`, "S", false],
      ]);
      const labels = await page.$$eval(".tg input", (els) => els.map((e) => e.getAttribute("aria-label")));
      assert.deepEqual(labels, [evil, `"><b id=pwn3>x</b>`]);
      // A colour that is not one leaves the accent.
      const swatches = await page.$$eval(".swatch", (els) => els.map((e) => getComputedStyle(e).backgroundColor));
      assert.deepEqual(swatches, ["rgb(224, 83, 43)", "rgb(224, 83, 43)"]);
    });
  });
});

describe("switching calendars", () => {
  test("switching one on posts it, syncs and renders the service's new state", async () => {
    const answers = {
      ...GRANTED,
      api_request: [enabledList([WORK.logicalKey, "feed-w"]), { hold: true }, enabledList([WORK.logicalKey, "feed-w"], [HOLIDAYS.logicalKey, "feed-h"])],
      eventkit_sync: { hold: true },
    };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      const loaded = (await calls()).length;
      await toggle(page, 2);
      await idle(page);
      // The switch waits, disabled, for its request.
      let v = await view(page);
      assert.deepEqual([v.rows[2].on, v.rows[2].disabled], [true, true]);
      assert.deepEqual((await calls()).slice(loaded), [
        { cmd: "api_request", args: { method: "POST", path: PATH, body: { logicalKey: HOLIDAYS.logicalKey, title: "Holidays", writable: false, color: null } } },
      ]);
      await release(page, "api_request", ok({}));
      await idle(page);
      assert.deepEqual((await cmds(calls)).slice(loaded), ["api_request", "eventkit_sync"]);
      v = await view(page);
      assert.deepEqual([v.rows[2].on, v.rows[2].disabled], [true, true]);
      await release(page, "eventkit_sync", { value: { synced: 4 } });
      await idle(page);
      assert.deepEqual((await calls()).slice(loaded + 2), [
        { cmd: "eventkit_status", args: {} },
        { cmd: "eventkit_calendars", args: {} },
        { cmd: "api_request", args: GET_ARGS },
      ]);
      assert.deepEqual(await rowsOf(page), [
        ["Personal", "On My Computer", false],
        ["Work", "Fastmail", true],
        ["Holidays", "Subscribed · read-only", true],
      ]);
      // The toggle's sync is not reported in the bar.
      assert.equal((await view(page)).status, "");
    });
  });

  test("the enable request carries the calendar's key, title, writability and colour", async () => {
    await withSettings({ ...GRANTED, api_request: [enabledList(), ok({}), enabledList()] }, async ({ page, calls }) => {
      await idle(page);
      await toggle(page, 0);
      await idle(page);
      const posts = (await calls("api_request")).filter((c) => c.args.method === "POST");
      assert.deepEqual(posts.map((c) => c.args), [
        { method: "POST", path: PATH, body: { logicalKey: PERSONAL.logicalKey, title: "Personal", writable: true, color: "#2F6F63" } },
      ]);
    });
  });

  test("switching one off deletes its feed, encoded, then syncs and renders", async () => {
    const feed = "feed/1 &?=#ü";
    const answers = { ...GRANTED, api_request: [enabledList([WORK.logicalKey, feed]), ok(null), enabledList()] };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      const loaded = (await calls()).length;
      await toggle(page, 1);
      await idle(page);
      assert.deepEqual((await calls()).slice(loaded), [
        { cmd: "api_request", args: { method: "DELETE", path: PATH + "?feedId=" + encodeURIComponent(feed), body: null } },
        { cmd: "eventkit_sync", args: {} },
        { cmd: "eventkit_status", args: {} },
        { cmd: "eventkit_calendars", args: {} },
        { cmd: "api_request", args: GET_ARGS },
      ]);
      assert.equal(PATH + "?feedId=" + encodeURIComponent(feed), "/api/eventkit/calendars?feedId=feed%2F1%20%26%3F%3D%23%C3%BC");
      assert.deepEqual((await rowsOf(page)).map((r) => r[2]), [false, false, false]);
    });
  });

  test("a refused switch request goes back silently: no sync, no new rendering", async () => {
    const cases = [
      ["on while signed out", 0, "signed out", false],
      ["off while the service is unreachable", 1, "Couldn’t reach quorvel. Your words are safe — trying again.", true],
    ];
    for (const [name, i, error, was] of cases) {
      const answers = { ...GRANTED, api_request: [enabledList([WORK.logicalKey, "feed-w"]), { error }] };
      await withSettings(answers, async ({ page, calls }) => {
        await idle(page);
        await toggle(page, i);
        await idle(page);
        const v = await view(page);
        assert.deepEqual([v.rows[i].on, v.rows[i].disabled], [was, false], name);
        assert.equal(v.status, "", name);
        assert.equal(v.text.includes("…"), false, name);
        assert.deepEqual(await cmds(calls), ["eventkit_status", "eventkit_calendars", "api_request", "api_request"], name);
      });
    }
  });

  test("an HTTP error status is no failure: the page syncs and shows what the service reports", async () => {
    const answers = { ...GRANTED, api_request: [enabledList(), { value: { status: 500, body: { error: "boom" } } }, enabledList()] };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      await toggle(page, 0);
      await idle(page);
      assert.deepEqual((await cmds(calls)).slice(3), ["api_request", "eventkit_sync", "eventkit_status", "eventkit_calendars", "api_request"]);
      assert.deepEqual((await view(page)).rows.map((r) => [r.on, r.disabled]), [[false, false], [false, false], [false, false]]);
    });
  });

  test("a failed sync after a switch still renders again, without a message", async () => {
    const answers = { ...GRANTED, api_request: [enabledList(), ok({}), enabledList([PERSONAL.logicalKey, "p"])], eventkit_sync: { error: "signed out" } };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      await toggle(page, 0);
      await idle(page);
      assert.deepEqual((await cmds(calls)).slice(3), ["api_request", "eventkit_sync", "eventkit_status", "eventkit_calendars", "api_request"]);
      const v = await view(page);
      assert.equal(v.rows[0].on, true);
      assert.equal(v.status, "");
    });
  });

  test("a second switch during the first one's sync starts its own run and rendering", async () => {
    const answers = {
      ...GRANTED,
      api_request: [enabledList(), ok({}), ok({}), enabledList([PERSONAL.logicalKey, "p"]), enabledList([PERSONAL.logicalKey, "p"], [WORK.logicalKey, "w"])],
      eventkit_sync: { hold: true },
    };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      await toggle(page, 0);
      await idle(page);
      await toggle(page, 1);
      await idle(page);
      assert.deepEqual((await view(page)).rows.map((r) => [r.on, r.disabled]), [[true, true], [true, true], [false, false]]);
      assert.equal((await calls("eventkit_sync")).length, 2);
      await release(page, "eventkit_sync", { value: { synced: 1 } });
      await idle(page);
      assert.deepEqual((await rowsOf(page)).map((r) => r[2]), [true, false, false]);
      await release(page, "eventkit_sync", { value: { synced: 2 } });
      await idle(page);
      assert.deepEqual((await rowsOf(page)).map((r) => r[2]), [true, true, false]);
      assert.equal((await calls("eventkit_status")).length, 3);
    });
  });
});

describe("Sync now", () => {
  test("shows Syncing… and then the count or the wording for the failure", async () => {
    const cases = [
      [{ value: { synced: 3 } }, "Synced 3 events."],
      [{ value: { synced: 0, noAccess: true } }, "Synced 0 events."],
      [{ value: {} }, "Synced 0 events."],
      [{ value: null }, "Synced 0 events."],
      [{ error: NETWORK }, "Couldn’t reach quorvel — it’ll retry."],
      [{ error: "eventkit: COULDN’T REACH QUORVEL (timeout)" }, "Couldn’t reach quorvel — it’ll retry."],
      [{ error: HELPER_MISSING }, "Calendar helper missing — reinstall quorvel."],
      [{ error: HELPER_FAILED + " — also could not reach quorvel" }, "Calendar helper missing — reinstall quorvel."],
      [{ error: "signed out" }, "Sync hit a snag — it’ll retry."],
      [{ error: "sync request failed (500): upstream" }, "Sync hit a snag — it’ll retry."],
      [{ error: TOOK_TOO_LONG }, "Sync hit a snag — it’ll retry."],
      [{ error: "reach quorvelx" }, "Couldn’t reach quorvel — it’ll retry."],
      [{ error: "reachquorvel" }, "Sync hit a snag — it’ll retry."],
    ];
    for (const [answer, want] of cases) {
      await withSettings({ ...GRANTED, eventkit_sync: [{ hold: true }, answer] }, async ({ page, calls }) => {
        await idle(page);
        await page.click("#syncnow");
        await idle(page);
        assert.equal((await view(page)).status, "Syncing…");
        await release(page, "eventkit_sync", answer);
        await idle(page);
        assert.equal((await view(page)).status, want, JSON.stringify(answer));
        // Only the status changes: no new rendering.
        assert.deepEqual(await cmds(calls), ["eventkit_status", "eventkit_calendars", "api_request", "eventkit_sync"]);
        assert.equal((await view(page)).rows.length, 3);
      });
    }
  });

  test("the button stays usable during a run; each press starts a run and the last answer shows", async () => {
    await withSettings({ ...GRANTED, eventkit_sync: { hold: true } }, async ({ page, calls }) => {
      await idle(page);
      await page.click("#syncnow");
      assert.equal(await page.locator("#syncnow").isEnabled(), true);
      await page.click("#syncnow");
      await idle(page);
      assert.equal((await calls("eventkit_sync")).length, 2);
      await release(page, "eventkit_sync", { value: { synced: 5 } });
      await idle(page);
      assert.equal((await view(page)).status, "Synced 5 events.");
      await release(page, "eventkit_sync", { error: "signed out" });
      await idle(page);
      assert.equal((await view(page)).status, "Sync hit a snag — it’ll retry.");
    });
  });

  test("offered with no calendars too", async () => {
    await withSettings({ ...GRANTED, eventkit_calendars: { value: { calendars: [] } }, eventkit_sync: { value: { synced: 0 } } }, async ({ page, calls }) => {
      await idle(page);
      await page.click("#syncnow");
      await idle(page);
      const v = await view(page);
      assert.equal(v.empty, NO_CALENDARS);
      assert.equal(v.status, "Synced 0 events.");
      assert.deepEqual((await calls("eventkit_sync")).map((c) => c.args), [{}]);
    });
  });

  test("a run still going when a switch renders the bar again reports into the new bar", async () => {
    const answers = { ...GRANTED, api_request: [enabledList(), ok({}), enabledList()], eventkit_sync: [{ hold: true }, { value: { synced: 1 } }] };
    await withSettings(answers, async ({ page }) => {
      await idle(page);
      await page.click("#syncnow");
      await toggle(page, 0);
      await idle(page);
      assert.equal((await view(page)).status, "");
      await release(page, "eventkit_sync", { value: { synced: 7 } });
      await idle(page);
      assert.equal((await view(page)).status, "Synced 7 events.");
    });
  });
});

// Many calendars with long names: only the list scrolls.
const MANY = Array.from({ length: 30 }, (_, i) => ({
  logicalKey: "caldav|Account|" + i,
  title: `Calendar ${i} with a rather long title that does not fit on one line of a narrow window`,
  sourceTitle: i % 2 ? "averyveryverylongaccountnamewithoutanyspaces@example.invalid" : "On My Computer",
  writable: i % 3 !== 0,
  colorHex: ["#E0532B", "#2F6F63", "#3367D6", "#C25B85"][i % 4],
}));

describe("window sizes", () => {
  for (const viewport of [{ width: 420, height: 420 }, { width: 600, height: 640 }, { width: 1000, height: 800 }]) {
    test(`at ${viewport.width} × ${viewport.height} a long list scrolls on its own and every control is reachable`, async () => {
      const answers = { ...GRANTED, eventkit_calendars: { value: { calendars: MANY } }, api_request: [enabledList(), ok({}), enabledList()] };
      await withSettings(
        answers,
        async ({ page, calls }) => {
          await idle(page);
          const geo = await page.evaluate(() => {
            const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
            const content = document.getElementById("content");
            const names = [...document.querySelectorAll(".name")];
            return {
              docWidth: document.documentElement.scrollWidth,
              docHeight: document.documentElement.scrollHeight,
              contentOverflowX: content.scrollWidth - content.clientWidth,
              contentScrolls: content.scrollHeight > content.clientHeight,
              wrap: box("wrap"),
              heading: document.querySelector("h1").getBoundingClientRect().toJSON(),
              syncnow: box("syncnow"),
              cut: names.every((n) => n.scrollWidth > n.clientWidth),
              rowsInside: [...document.querySelectorAll(".row")].every((r) => r.getBoundingClientRect().right <= content.getBoundingClientRect().right + 0.5),
            };
          });
          assert.ok(geo.docWidth <= viewport.width, JSON.stringify(geo));
          assert.ok(geo.docHeight <= viewport.height, JSON.stringify(geo));
          assert.equal(geo.contentOverflowX, 0);
          assert.equal(geo.contentScrolls, true);
          assert.equal(geo.cut, true);
          assert.equal(geo.rowsInside, true);
          assert.ok(geo.wrap.width <= 560);
          assert.ok(geo.heading.top >= 0);
          assert.ok(geo.syncnow.top >= 0 && geo.syncnow.bottom <= viewport.height, JSON.stringify(geo.syncnow));
          // Playwright scrolls the list to the last switch and checks nothing covers it.
          await toggle(page, MANY.length - 1);
          await page.click("#syncnow");
          await idle(page);
          const after = await page.evaluate(() => ({
            heading: document.querySelector("h1").getBoundingClientRect().top,
            syncnow: document.getElementById("syncnow").getBoundingClientRect().bottom,
          }));
          assert.ok(after.heading >= 0);
          assert.ok(after.syncnow <= viewport.height);
          const posts = (await calls("api_request")).filter((c) => c.args.method === "POST");
          assert.equal(posts[0].args.body.logicalKey, "caldav|Account|29");
        },
        { viewport }
      );
    });
  }

  test("the access button and the reinstall message fit at 420 × 420", async () => {
    for (const status of [{ value: { granted: false } }, { error: HELPER_MISSING }]) {
      await withSettings(
        { ...GRANTED, eventkit_status: status },
        async ({ page }) => {
          await idle(page);
          const geo = await page.evaluate(() => ({
            docWidth: document.documentElement.scrollWidth,
            docHeight: document.documentElement.scrollHeight,
            bottom: document.querySelector("#content > :last-child").getBoundingClientRect().bottom,
          }));
          assert.ok(geo.docWidth <= 420 && geo.docHeight <= 420, JSON.stringify(geo));
          assert.ok(geo.bottom <= 420, JSON.stringify(geo));
        },
        { viewport: { width: 420, height: 420 } }
      );
    }
  });

  test("the switches and buttons work from the keyboard", async () => {
    const answers = { ...GRANTED, api_request: [enabledList(), ok({}), enabledList()] };
    await withSettings(answers, async ({ page, calls }) => {
      await idle(page);
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.i), "0");
      await page.keyboard.press("Space");
      await idle(page);
      const posts = (await calls("api_request")).filter((c) => c.args.method === "POST");
      assert.equal(posts.length, 1);
      await page.focus("#syncnow");
      await page.keyboard.press("Enter");
      await idle(page);
      assert.equal((await view(page)).status, "Synced 3 events.");
    });
  });
});

describe("page policy", () => {
  test("the inline script runs by its hash and the style by its nonce", async () => {
    await withSettings(GRANTED, async ({ page, response }) => {
      const csp = response.headers()["content-security-policy"];
      assert.match(csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
      assert.match(csp, /style-src 'self' 'unsafe-inline' 'nonce-\d+';/);
      const nonce = csp.match(/'nonce-(\d+)'/)[1];
      assert.equal(await page.evaluate(() => document.querySelectorAll("style").length), 1);
      assert.equal(await page.evaluate(() => document.querySelector("style").nonce), nonce);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((e) => e.getAttribute("href") || e.getAttribute("src"))), ["tokens.css"]);
      // Style attributes in markup would be refused; the swatches are painted from script.
      assert.doesNotMatch(await response.text(), /\sstyle\s*=/i);
      assert.doesNotMatch(await page.evaluate(() => document.getElementById("content").innerHTML.replace(/ class="swatch" style="[^"]*"/g, "")), /style=/);
      await idle(page);
      // The style sheet applied: the column keeps its padding.
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("wrap")).paddingTop), "22px");
    });
  });

  test("without a page bridge the page offers the access button and does not break", async () => {
    await pages.run("settings.html", { bridge: false }, async ({ page }) => {
      await page.waitForFunction(() => document.getElementById("grant"));
      await page.click("#grant");
      await page.waitForFunction(() => document.getElementById("grant"));
      assert.equal(await page.locator(".note").textContent(), NOTE);
    });
  });
});

describe("screenshots (looked at by hand, not compared)", () => {
  const sizes = [
    { width: 600, height: 640 },
    { width: 420, height: 420 },
  ];
  const states = {
    list: { ...GRANTED, eventkit_calendars: { value: { calendars: [...CALS, ...MANY.slice(0, 6)] } }, api_request: enabledList([WORK.logicalKey, "w"], ["caldav|Account|2", "x"]), eventkit_sync: { error: NETWORK } },
    access: { ...GRANTED, eventkit_status: { value: { granted: false } } },
    helper: { ...GRANTED, eventkit_status: { error: HELPER_MISSING } },
    empty: { ...GRANTED, eventkit_calendars: { value: { calendars: [] } } },
  };
  for (const scheme of ["light", "dark"]) {
    for (const viewport of sizes) {
      test(`${scheme}, ${viewport.width} × ${viewport.height}`, async () => {
        for (const [name, answers] of Object.entries(states)) {
          await withSettings(
            answers,
            async ({ page }) => {
              await idle(page);
              if (name === "list") {
                await page.click("#syncnow");
                await idle(page);
              }
              await page.evaluate(() => document.fonts.ready);
              await screenshot(page, `settings-${name}-${viewport.width}x${viewport.height}-${scheme}`);
            },
            { viewport, colorScheme: scheme }
          );
        }
      });
    }
  }
});
