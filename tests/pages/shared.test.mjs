// The shared page script: escaping, window fitting, dates, the service call, chips, icons
// and the preview bridge.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pagesUnderTest } from "./lib/browser.mjs";

const FIXTURE = "__fixtures/shared.html";
const pages = pagesUnderTest();
const withPage = (opts, fn) => pages.run(FIXTURE, opts, fn);

test("esc replaces exactly the five special characters", async () => {
  await withPage({}, async ({ page }) => {
    const got = await page.evaluate(() => [
      esc(`a&b<c>d"e'f`),
      esc("plain — text ✓ &amp;"),
      esc(null),
      esc(undefined),
      esc(0),
      esc(false),
      esc({ toString: () => "<obj>" }),
    ]);
    assert.deepEqual(got, [
      "a&amp;b&lt;c&gt;d&quot;e&#39;f",
      "plain — text ✓ &amp;amp;",
      "",
      "",
      "0",
      "false",
      "&lt;obj&gt;",
    ]);
  });
});

describe("fitWindow", () => {
  test("rounds up, keeps 40 as the least height and skips a height it already set", async () => {
    await withPage({}, async ({ page }) => {
      const sizes = await page.evaluate(async () => {
        const probe = document.getElementById("probe");
        probe.style.height = "12.2px";
        await fitWindow(probe, 320);
        probe.style.height = "90.1px";
        await fitWindow(probe, 320);
        await fitWindow(probe, 640); // same height, other width: nothing happens
        probe.style.height = "12.2px";
        await fitWindow(probe, 430);
        return window.__fake.sizes;
      });
      assert.deepEqual(sizes, [
        { type: "Logical", width: 320, height: 40 },
        { type: "Logical", width: 320, height: 91 },
        { type: "Logical", width: 430, height: 40 },
      ]);
    });
  });

  test("a failed resize is ignored and the same height is not tried again", async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(async () => {
        window.__fake.failSetSize = true;
        const probe = document.getElementById("probe");
        probe.style.height = "120px";
        const first = await fitWindow(probe, 320).then(() => "resolved", () => "rejected");
        await fitWindow(probe, 320);
        const missing = await fitWindow(null, 320).then(() => "resolved", () => "rejected");
        return { first, missing, sizes: window.__fake.sizes };
      });
      assert.equal(got.first, "resolved");
      assert.equal(got.missing, "resolved");
      assert.deepEqual(got.sizes, [{ type: "Logical", width: 320, height: 120 }]);
    });
  });
});

test("formatDate: short US English, time only when not all-day, empty on any failure", async () => {
  await withPage({ timezoneId: "Asia/Tokyo" }, async ({ page }) => {
    const got = await page.evaluate(() => [
      formatDate("2026-07-16T21:00:00Z", false, "America/New_York"),
      formatDate("2026-07-16T21:00:00Z", true, "America/New_York"),
      formatDate("2026-07-16T21:00:00.000Z", false, "UTC"),
      formatDate("2026-07-16T21:00:00Z", true, undefined), // the system zone: Tokyo, already the 17th
      formatDate("2026-07-16T21:00:00Z", false, "Mars/Olympus_Mons"),
      formatDate("not a date", false, "UTC"),
      formatDate(undefined, true, "UTC"),
    ]);
    // ICU may put a narrow no-break space before AM/PM; the text is the same to a reader.
    const plain = got.map((s) => s.replace(/\u202f/g, " "));
    assert.deepEqual(plain, ["Thu, Jul 16, 5:00 PM", "Thu, Jul 16", "Thu, Jul 16, 9:00 PM", "Fri, Jul 17", "", "", ""]);
  });
});

describe("api", () => {
  const cases = [
    {
      name: "401 is signed out whatever the body",
      answer: { value: { status: 401, body: { error: "token expired" } } },
      want: { rejected: true, message: "signed out", signedOut: true },
    },
    {
      name: "404 carries the body's error text and the status",
      answer: { value: { status: 404, body: { error: "no such item" } } },
      want: { rejected: true, message: "no such item", status: 404 },
    },
    {
      name: "500 without an error member says HTTP 500",
      answer: { value: { status: 500, body: { detail: "boom" } } },
      want: { rejected: true, message: "HTTP 500", status: 500 },
    },
    {
      name: "an empty error text falls back to the status",
      answer: { value: { status: 422, body: { error: "" } } },
      want: { rejected: true, message: "HTTP 422", status: 422 },
    },
    {
      name: "a body that is not an object falls back to the status",
      answer: { value: { status: 400, body: null } },
      want: { rejected: true, message: "HTTP 400", status: 400 },
    },
    {
      name: "204 resolves with the body",
      answer: { value: { status: 204, body: null } },
      want: { rejected: false, body: null },
    },
    {
      name: "a redirect that was not followed is no success, whatever its page says",
      answer: { value: { status: 302, body: { error: "<html>Sign in to the hotel network</html>" } } },
      want: { rejected: true, message: "HTTP 302", status: 302 },
    },
    {
      name: "only 2xx is a success: 199 and 300 are not, 299 is",
      answer: [{ value: { status: 199, body: {} } }, { value: { status: 300, body: { moved: true } } }, { value: { status: 299, body: { ok: 1 } } }],
      want: [
        { rejected: true, message: "HTTP 199", status: 199 },
        { rejected: true, message: "HTTP 300", status: 300 },
        { rejected: false, body: { ok: 1 } },
      ],
    },
    {
      name: "a rejection beginning signed out keeps its whole text",
      answer: { error: "signed out — the session could not be restored" },
      want: { rejected: true, message: "signed out — the session could not be restored", signedOut: true },
    },
    {
      name: "any other rejection passes its text on, without flag or status",
      answer: { error: "Couldn’t reach quorvel. Your words are safe — trying again." },
      want: { rejected: true, message: "Couldn’t reach quorvel. Your words are safe — trying again." },
    },
    {
      name: "an answer that is not an ApiResponse is an error, not a crash",
      answer: { value: "surprise" },
      want: { rejected: true, message: "unexpected answer from api_request" },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ answers: { api_request: c.answer } }, async ({ page }) => {
        const once = () =>
          page.evaluate(() =>
            api("GET", "/api/agenda?days=7&summary=1").then(
              (body) => ({ rejected: false, body }),
              (e) => {
                const out = { rejected: true, message: e.message };
                if ("signedOut" in e) out.signedOut = e.signedOut;
                if ("status" in e) out.status = e.status;
                return out;
              }
            )
          );
        if (!Array.isArray(c.want)) {
          assert.deepEqual(await once(), c.want);
          return;
        }
        const got = [];
        for (let i = 0; i < c.want.length; i++) got.push(await once());
        assert.deepEqual(got, c.want);
      });
    });
  }

  test("sends method, path and body, with null for a missing body", async () => {
    await withPage({ answers: { api_request: { value: { status: 200, body: {} } } } }, async ({ page, calls }) => {
      await page.evaluate(async () => {
        await api("GET", "/api/agenda?days=7&summary=1");
        await api("POST", "/api/classify", { text: "buy milk", n: 0 });
        await api("DELETE", "/api/items/x", null);
      });
      assert.deepEqual(
        (await calls("api_request")).map((c) => c.args),
        [
          { method: "GET", path: "/api/agenda?days=7&summary=1", body: null },
          { method: "POST", path: "/api/classify", body: { text: "buy milk", n: 0 } },
          { method: "DELETE", path: "/api/items/x", body: null },
        ]
      );
    });
  });
});

test("domainChipStyle lets only hexadecimal colours into a style", async () => {
  await withPage({}, async ({ page }) => {
    const inputs = ["#2F6F63", "#abc", "#ABCDEF12", "red", "#12", "#123456789", "#12345g", "#fff;background:url(x)", "", null, undefined, 42];
    const got = await page.evaluate((xs) => xs.map((x) => domainChipStyle(x)), inputs);
    const mix = (c) =>
      `background:color-mix(in srgb, ${c} var(--chip-mix, 13%), var(--bg));color:color-mix(in srgb, ${c} 62%, var(--ink));`;
    assert.deepEqual(got, [mix("#2F6F63"), mix("#abc"), mix("#ABCDEF12"), "", "", "", "", "", "", "", "", ""]);
  });
});

test("domainLabel joins emoji and name with one blank", async () => {
  await withPage({}, async ({ page }) => {
    const got = await page.evaluate(() => [
      domainLabel({ emoji: "🏡", name: "Home" }),
      domainLabel({ name: "Work" }),
      domainLabel({ emoji: "", name: "Errands" }),
      domainLabel({ emoji: "🎨" }),
      domainLabel(null),
      domainLabel(undefined),
    ]);
    assert.deepEqual(got, ["🏡 Home", "Work", "Errands", "🎨 ", "", ""]);
  });
});

test("the icons are currentColor drawings of their sizes on a 24 × 24 box", async () => {
  await withPage({}, async ({ page }) => {
    const got = await page.evaluate(() =>
      [MIC_SVG, MIC_SVG_SMALL, CHECK_SVG].map((markup) => {
        const svg = new DOMParser().parseFromString(markup, "image/svg+xml").documentElement;
        const painted = [...svg.querySelectorAll("*")].flatMap((el) => [el.getAttribute("fill"), el.getAttribute("stroke")]);
        return {
          size: [svg.getAttribute("width"), svg.getAttribute("height")],
          viewBox: svg.getAttribute("viewBox"),
          rootFill: svg.getAttribute("fill"),
          colours: [...new Set(painted.filter(Boolean))],
          shapes: svg.querySelectorAll("rect,path").length,
        };
      })
    );
    assert.deepEqual(got, [
      { size: ["17", "17"], viewBox: "0 0 24 24", rootFill: "none", colours: ["currentColor"], shapes: 3 },
      { size: ["15", "15"], viewBox: "0 0 24 24", rootFill: "none", colours: ["currentColor"], shapes: 3 },
      { size: ["13", "13"], viewBox: "0 0 24 24", rootFill: "none", colours: ["currentColor"], shapes: 1 },
    ]);
  });
});

test("the handles are the shell's own objects when the bridge is there", async () => {
  await withPage({}, async ({ page }) => {
    const got = await page.evaluate(() => ({
      brand: BRAND,
      invoke: invoke === window.__tevu.invoke,
      listen: listen === window.__tevu.listen,
      shellWindow: shellWindow === window.__tevu.window,
      size: LogicalSize === window.__tevu.LogicalSize,
      fake: window.__tevu.invoke === window.__fake.invoke,
      backdrop: document.documentElement.style.background,
    }));
    assert.deepEqual(got, { brand: "quorvel", invoke: true, listen: true, shellWindow: true, size: true, fake: true, backdrop: "" });
  });
});

test("without the bridge the preview substitute answers with demo data", async () => {
  await withPage({ bridge: false }, async ({ page }) => {
    const got = await page.evaluate(async () => {
      const agenda = await api("GET", "/api/agenda?days=7&summary=1");
      const size = new LogicalSize(320, 99);
      const win = shellWindow.getCurrent();
      const t0 = performance.now();
      const classified = await api("POST", "/api/classify", { text: "x" });
      return {
        auth: await invoke("auth_status", {}),
        login: await invoke("login", { email: "a", password: "b" }),
        domains: (await invoke("sb_select", { query: "domains?select=*" })).map((d) => Object.keys(d).sort().join(",")),
        projects: await invoke("sb_select", { query: "projects?select=*" }),
        profile: Object.keys((await invoke("sb_select", { query: "profiles?select=timezone" }))[0]),
        agenda: {
          keys: Object.keys(agenda).sort(),
          counts: Object.keys(agenda.counts).sort(),
          overdue: agenda.overdue.length,
          today: agenda.todayEntries.length,
          comingUp: agenda.comingUp.length,
          comingBack: agenda.comingBack.length,
        },
        classifyWaited: performance.now() - t0 >= 590,
        classified: { readback: typeof classified.readback, items: classified.items.map((i) => i.type) },
        capture: Object.keys(await api("POST", "/api/capture", {})).sort(),
        other: await api("GET", "/api/whatever"),
        unknown: await invoke("get_version", {}),
        unlisten: typeof (await listen("summon", () => {})),
        size: { width: size.width, height: size.height },
        setSize: await win.setSize(size),
        visible: await win.isVisible(),
        focus: typeof (await win.onFocusChanged(() => {})),
        backdrop: document.documentElement.style.background,
        body: [document.body.style.padding, document.body.style.display, document.body.style.justifyContent],
      };
    });
    assert.equal(got.auth.signed_in, true);
    assert.match(got.auth.email, /@/);
    assert.deepEqual(got.login, { email: got.auth.email });
    assert.deepEqual(got.domains, ["color,emoji,id,keywords,name", "color,emoji,id,keywords,name"]);
    assert.deepEqual(got.projects, []);
    assert.deepEqual(got.profile, ["timezone"]);
    assert.deepEqual(got.agenda, {
      keys: ["comingBack", "comingUp", "counts", "overdue", "summary", "timezone", "today", "todayEntries", "tracked"],
      counts: ["overdue", "todayEvents", "todayTasks"],
      overdue: 1,
      today: 2,
      comingUp: 0,
      comingBack: 1,
    });
    assert.equal(got.classifyWaited, true);
    assert.deepEqual(got.classified, { readback: "string", items: ["task", "task"] });
    assert.deepEqual(got.capture, ["capture_id", "edited_ids", "item_ids", "warnings"]);
    assert.deepEqual(got.other, {});
    assert.equal(got.unknown, null);
    assert.equal(got.unlisten, "function");
    assert.deepEqual(got.size, { width: 320, height: 99 });
    assert.equal(got.setSize, undefined);
    assert.equal(got.visible, true);
    assert.equal(got.focus, "function");
    assert.match(got.backdrop, /linear-gradient\(160deg, (rgb\(201, 194, 177\)|#C9C2B1)/i);
    assert.deepEqual(got.body, ["60px 0px 40px", "flex", "center"]);
  });
});
