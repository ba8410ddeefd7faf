// The capture palette's page logic: states and transitions, classify and capture, receipts
// and undo, the review rules, the context cache and the local records, and the screens.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  apiCalls, context, emit, HOME, item, ok, paletteTests, settle, submit, T0, UNREACHABLE, view,
} from "./fixtures/palette-logic-harness.mjs";

const { withPalette } = paletteTests();
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Signs in on the form as a user would.
async function signIn(page) {
  await page.fill("#email", "ana@example.com");
  await page.fill("#pass", "pw");
  await page.keyboard.press("Enter");
  await settle(page);
}

const classify = (items, extra = {}) => ({ "POST /api/classify": [ok({ readback: "Got it.", items, ...extra })] });
const captured = (body = {}) => ({ "POST /api/capture": [ok({ capture_id: "cap-1", item_ids: ["it-1"], edited_ids: [], warnings: [], ...body })] });

describe("boot and the screens", () => {
  test("signed in: the context is read at once and the idle screen shows every text", async () => {
    await withPalette({}, async ({ page, calls }) => {
      const sb = (await calls("sb_select")).map((c) => c.args.query);
      assert.deepEqual(sb, [
        "domains?select=id,name,keywords,color,emoji&archived=eq.false&order=sort_order",
        "projects?select=id,domain_id,name,description,keywords,status&status=in.(active,on_hold)&order=created_at",
        "profiles?select=timezone&limit=1",
      ]);
      const got = await page.evaluate(() => {
        const root = document.getElementById("palette");
        const input = document.getElementById("in");
        const mic = document.getElementById("mic");
        return {
          state,
          row: root.querySelector(".row").className,
          mic: [mic.className, mic.getAttribute("aria-label"), !!mic.querySelector("svg")],
          input: [input.className, input.placeholder, input.autocomplete, input.spellcheck],
          chip: root.querySelector(".esc-chip").textContent,
          footer: [...root.querySelectorAll(".footer > span")].map((s) => s.textContent),
          kbds: [...root.querySelectorAll(".footer .kbd")].map((k) => k.textContent),
          hinted: localStorage.getItem("tevu-hinted"),
        };
      });
      assert.deepEqual(got, {
        state: "idle",
        row: "row center",
        mic: ["mic-btn", "capture by voice", true],
        input: ["main-input", "Just talk — or type", "off", false],
        chip: "esc",
        // Before the first summon neither the hint nor the flag.
        footer: ["↵ file", "Ctrl+↵ review first", "Ctrl+Space talk"],
        kbds: ["↵", "Ctrl+↵", "Ctrl+Space"],
        hinted: null,
      });
      await page.clock.runFor(30);
      assert.equal(await page.evaluate(() => document.activeElement.id), "in");
      const sizes = await page.evaluate(() => window.__fake.sizes);
      assert.ok(sizes.length >= 1 && sizes.every((s) => s.width === 640 && s.type === "Logical"), JSON.stringify(sizes));
    });
  });

  test("signed out, or a failed check, or a refused session at the context read: the sign-in form", async () => {
    const cases = [
      ["signed out", {}, { auth_status: { value: { signed_in: false, email: "" } } }, 0],
      ["check rejected", {}, { auth_status: { error: "boom" } }, 0],
      ["session refused at the context read", { sb: { ...context(), projects: { error: "signed out — Invalid Refresh Token: Revoked" } } }, {}, 3],
    ];
    for (const [name, config, shell, reads] of cases) {
      await withPalette(config, async ({ page, calls }) => {
        const got = await page.evaluate(() => {
          const root = document.getElementById("palette");
          const q = (s) => root.querySelector(s);
          return {
            state,
            rootClass: root.className,
            h: q(".signin .h").textContent,
            email: [q("#email").type, q("#email").placeholder, q("#email").autocomplete, q("#email").spellcheck],
            pass: [q("#pass").type, q("#pass").placeholder, q("#pass").autocomplete],
            go: [q("#go").className, q("#go").textContent],
            err: q(".err"),
            link: [q("#signup-web").className, q("#signup-web").textContent, q(".signup-hint") !== null],
            footer: q(".footer").textContent,
            right: q(".footer .right").textContent,
          };
        });
        assert.deepEqual(got, {
          state: "signin",
          rootClass: "",
          h: "Sign in once — the palette remembers.",
          email: ["email", "email", "username", false],
          pass: ["password", "password", "current-password"],
          go: ["go", "Sign in"],
          err: null,
          link: ["linkish", "New to quorvel? Create your account on the web", true],
          footer: "your session lives in the system keyringesc close",
          right: "esc close",
        }, name);
        assert.equal((await calls("sb_select")).length, reads, name);
        await page.clock.runFor(30);
        assert.equal(await page.evaluate(() => document.activeElement.id), "email", name);
      }, { shell });
    }
  });

  test("a session that cannot be refreshed for want of network takes captures and queues them", async () => {
    const offline = { error: "Couldn’t reach quorvel — try again in a moment." };
    const cases = [
      ["offline restart", { sb: { domains: offline, projects: offline, profiles: offline }, api: { "POST /api/classify": [offline] } }],
      ["the service failing", { sb: { ...context(), projects: { error: "data query failed (500 Internal Server Error): x" } }, api: { "POST /api/classify": [UNREACHABLE] } }],
    ];
    for (const [name, config] of cases) {
      await withPalette(config, async ({ page }) => {
        assert.equal((await view(page)).state, "idle", name);
        await emit(page, "summon");
        await settle(page);
        assert.equal((await view(page)).state, "idle", name);
        await submit(page, "call the plumber");
        const v = await view(page);
        assert.deepEqual([v.state, v.input, v.notice], ["idle", "", "Handled.Safely captured — it’ll file itself the moment you’re back online."], name);
        const pending = await page.evaluate(() => window.__svc.queue.pending);
        assert.deepEqual(pending.map((e) => [e.kind, e.transcript]), [["text", "call the plumber"]], name);
      }, { shell: { auth_status: { value: { signed_in: true, email: "" } } } });
    }
  });

  test("sign-in: blank fields do nothing; a refusal shows the text unchanged and empties both fields; success reads the context", async () => {
    const shell = {
      auth_status: { value: { signed_in: false, email: "" } },
      login: [{ error: "Invalid login credentials <b>" }, { value: { email: "ana@example.com" } }],
    };
    await withPalette({}, async ({ page, calls }) => {
      await page.fill("#email", "  ana@example.com ");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal((await calls("login")).length, 0);

      await page.fill("#pass", "pw one");
      await page.keyboard.press("Enter");
      await settle(page);
      const refused = await page.evaluate(() => ({
        err: document.querySelector(".signin .err").textContent,
        html: document.querySelector(".signin .err").innerHTML,
        email: document.getElementById("email").value,
        pass: document.getElementById("pass").value,
        state,
      }));
      assert.deepEqual(refused, { err: "Invalid login credentials <b>", html: "Invalid login credentials &lt;b&gt;", email: "", pass: "", state: "signin" });

      await page.fill("#email", " ana@example.com ");
      await page.fill("#pass", " pw ");
      await page.click("#go");
      await settle(page);
      assert.deepEqual((await calls("login")).map((c) => c.args), [
        { email: "ana@example.com", password: "pw one" },
        { email: "ana@example.com", password: " pw " },
      ]);
      assert.equal((await calls("sb_select")).length, 3);
      assert.equal((await view(page)).state, "idle");

      await page.evaluate(() => { state = "signin"; render(); });
      await page.click("#signup-web");
      await settle(page);
      assert.equal((await calls("open_tevu")).length, 1);
    }, { shell });
  });

  test("words typed into the sign-in form while a summon checks the session stay in it", async () => {
    const shell = { auth_status: [{ value: { signed_in: false, email: "" } }, { hold: true }] };
    await withPalette({}, async ({ page }) => {
      await emit(page, "summon");
      await settle(page);
      await page.fill("#email", "ana@exa");
      await page.evaluate(() => window.__fake.release("auth_status", { value: { signed_in: false, email: "" } }));
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, document.getElementById("email").value]), ["signin", "ana@exa"]);
    }, { shell });
  });

  test("a sign-in the system keyring could not keep says so, and why, on the capture screen", async () => {
    const why = "no keyring was set up to keep it";
    const shell = { auth_status: { value: { signed_in: false, email: "" } }, login: { value: { email: "ana@example.com", keyring_error: why } } };
    await withPalette({}, async ({ page }) => {
      await signIn(page);
      const v = await view(page);
      assert.deepEqual([v.state, v.notice], ["idle", `Signed in — until quorvel quits.The system keyring couldn’t keep your sign-in — ${why}.`]);
      assert.equal(await page.evaluate(() => /safe/i.test(document.querySelector(".gone-wrong").textContent)), false);
      // Said once: the next summon starts clean.
      await emit(page, "summon");
      await settle(page);
      assert.equal((await view(page)).notice, null);
    }, { shell });
    // A keyring that kept it adds nothing.
    await withPalette({}, async ({ page }) => {
      await signIn(page);
      assert.deepEqual([(await view(page)).state, (await view(page)).notice], ["idle", null]);
    }, { shell: { ...shell, login: { value: { email: "ana@example.com" } } } });
  });

  test("a sign-in whose keyring prompt took the palette away brings it back, signed in, when it ends", async () => {
    const why = "no keyring was set up to keep it";
    const shell = { auth_status: { value: { signed_in: false, email: "" } }, login: { hold: true } };
    const hide = (page) => page.evaluate(() => { window.__tevu.window.getCurrent().isVisible = () => Promise.resolve(false); });
    // How the palette went away while the sign-in ran: the keyring's prompt took the focus,
    // the user pressed Escape, or it did not go away at all.
    const cases = [
      ["prompt", { email: "ana@example.com", keyring_error: why }, 1, "unkept"],
      ["prompt, kept", { email: "ana@example.com" }, 1, null],
      ["escape", { email: "ana@example.com" }, 0, null],
      ["stayed", { email: "ana@example.com" }, 0, null],
    ];
    for (const [how, answer, summons, kind] of cases) {
      await withPalette({}, async ({ page, calls }) => {
        await emit(page, "summon");
        await settle(page);
        await page.fill("#email", "ana@example.com");
        await page.fill("#pass", "pw");
        await page.keyboard.press("Enter");
        await settle(page);
        await page.clock.runFor(2000);
        if (how.startsWith("prompt")) await page.evaluate(() => window.__fake.focus(false));
        if (how === "escape") await page.keyboard.press("Escape");
        await settle(page);
        assert.equal((await calls("dismiss_palette")).length, how === "stayed" ? 0 : 1, how);
        if (how !== "stayed") {
          await hide(page);
          await emit(page, "dismissed");
        }
        await page.evaluate((a) => window.__fake.release("login", { value: a }), answer);
        await settle(page);
        assert.equal((await calls("summon_palette")).length, summons, how);
        await emit(page, "summon");
        await settle(page);
        assert.deepEqual([(await view(page)).state, await page.evaluate(() => (notice ? notice.kind : null))], ["idle", kind], how);
        // Shown once.
        await emit(page, "summon");
        await settle(page);
        assert.equal(await page.evaluate(() => notice), null, how);
      }, { shell });
    }
  });

  test("footer: the hint once after the first summon, then the count; a taken shortcut always says so", async () => {
    await withPalette({}, async ({ page }) => {
      await emit(page, "summon");
      await settle(page);
      assert.equal((await view(page)).right, "Ctrl+Alt+Space summons quorvel anywhere");
      assert.equal(await page.evaluate(() => localStorage.getItem("tevu-hinted")), "1");
      await page.evaluate(() => { bumpFiled(1); render(); });
      assert.equal((await view(page)).right, "filed 1 thing today");
      await page.evaluate(() => { bumpFiled(2); render(); });
      assert.equal((await view(page)).right, "filed 3 things today");
    });
    await withPalette({}, async ({ page }) => {
      assert.equal((await view(page)).right, "Ctrl+Alt+Space is taken by another app");
      await emit(page, "summon");
      await settle(page);
      assert.equal((await view(page)).right, "Ctrl+Alt+Space is taken by another app");
      assert.equal(await page.evaluate(() => localStorage.getItem("tevu-hinted")), null);
    }, { shell: { shortcut_status: { value: { bound: false, reason: "taken", action_used: false } } } });
  });

  // Each case says what it is and what to do; only a key another client holds is "taken".
  test("footer: an unbound key says why and how to bind the summon action, and fits the palette", async () => {
    const how = "Bind a shortcut in your desktop’s keyboard settings to gapplication action com.tevu.desktop summon";
    const cases = [
      ["taken", "Ctrl+Alt+Space is taken by another app", "Another app holds this key."],
      ["no_portal", "Ctrl+Alt+Space isn’t set", "This desktop lets no app set a global key."],
      ["not_bound", "Ctrl+Alt+Space isn’t set", "The desktop gave it no key."],
      ["refused", "Ctrl+Alt+Space isn’t set", "The desktop refused it."],
    ];
    for (const [reason, right, why] of cases) {
      await withPalette({}, async ({ page }) => {
        const got = await page.evaluate(() => {
          const footer = document.querySelector(".footer");
          const note = document.querySelector(".footer-note");
          return {
            right: footer.querySelector(".right").textContent,
            note: note && note.textContent,
            footerFits: footer.scrollWidth <= footer.clientWidth,
            noteFits: note && note.scrollWidth <= note.clientWidth,
          };
        });
        assert.deepEqual(got, { right, note: `${why} ${how}`, footerFits: true, noteFits: true }, reason);
      }, { shell: { shortcut_status: { value: { bound: false, reason, action_used: false } } } });
    }
  });

  test("footer: a portal's late answer and the user's own binding of the action redraw it", async () => {
    await withPalette({}, async ({ page }) => {
      assert.equal((await view(page)).right, null);
      await emit(page, "shortcut-status", { bound: false, reason: "no_portal", action_used: false });
      await settle(page);
      assert.equal((await view(page)).right, "Ctrl+Alt+Space isn’t set");
      assert.ok(await page.evaluate(() => document.querySelector(".footer-note") !== null));
      // The desktop's own shortcut ran the action: the key is not broken for this user,
      // and the hint would name a key they do not use.
      await emit(page, "shortcut-status", { bound: false, reason: "no_portal", action_used: true });
      await emit(page, "summon");
      await settle(page);
      assert.equal((await view(page)).right, null);
      assert.equal(await page.evaluate(() => document.querySelector(".footer-note")), null);
      assert.equal(await page.evaluate(() => localStorage.getItem("tevu-hinted")), null);
      // An answer asked for earlier and arriving late takes nothing back.
      await emit(page, "shortcut-status", { bound: true, action_used: false });
      await settle(page);
      assert.equal((await view(page)).right, null);
      await page.evaluate(() => { bumpFiled(1); render(); });
      assert.equal((await view(page)).right, "filed 1 thing today");
    });
  });

  test("listening and thinking screens", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        transcript = "pick up <the> cleaning";
        const root = document.getElementById("palette");
        setState("listening");
        const listening = {
          mic: root.querySelector(".mic-btn").className,
          stop: !!root.querySelector(".mic-btn .stopsq"),
          hint: [document.getElementById("hint").className, document.getElementById("hint").textContent, document.getElementById("hint").parentElement.className],
          bars: [...document.getElementById("wave").children].length,
          wave: document.getElementById("wave").className,
          footer: [...root.querySelectorAll(".footer > span")].map((s) => s.textContent),
          live: !!root.querySelector(".footer .live .dot"),
        };
        setState("thinking");
        const thinking = {
          transcript: root.querySelector(".transcript").textContent,
          chip: root.querySelector(".warm-chip").textContent,
          dots: root.querySelectorAll(".warm-chip i b").length,
          footer: [...root.querySelectorAll(".footer > span")].map((s) => s.textContent),
        };
        return { listening, thinking };
      });
      assert.deepEqual(got, {
        listening: {
          mic: "mic-btn rec",
          stop: true,
          hint: ["dim", "pick up <the> cleaning", "transcript"],
          bars: 5,
          wave: "wave",
          footer: ["listening", "↵ done", "esc cancel — words kept"],
          live: true,
        },
        thinking: {
          transcript: "pick up <the> cleaning",
          chip: "making sense of it…",
          dots: 3,
          footer: ["making sense of it…", "esc cancel — words kept"],
        },
      });
    });
  });
});

describe("classify and file", () => {
  test("a confident capture is filed at once with a receipt", async () => {
    const due = "2026-03-12T17:00:00Z";
    const config = { api: { ...classify([item({ due_at: due })]), ...captured() } };
    await withPalette(config, async ({ page, calls }) => {
      await submit(page, "  buy milk  ");
      const all = await calls();
      const [cl] = apiCalls(all, "POST", "/api/classify");
      assert.equal(cl.body.transcript, "buy milk");
      assert.deepEqual(cl.body.context, {
        domains: [{ id: "d-home", name: "Home", keywords: ["house"] }, { id: "d-work", name: "Work", keywords: [] }],
        projects: context().projects,
        timezone: "UTC",
        now: "2026-03-10T12:00:00",
        current_project: null,
        current_domain: null,
        current_tracking: false,
      });
      const [cap] = apiCalls(all, "POST", "/api/capture");
      assert.match(cap.body.client_key, UUID);
      assert.deepEqual({ ...cap.body, client_key: "k" }, {
        transcript: "  buy milk  ",
        parsed_result: [item({ due_at: due })],
        indices: [0],
        kind: "text",
        file_url: null,
        audio_url: null,
        capture_id: null,
        client_key: "k",
      });
      assert.deepEqual((await calls("show_receipt")).map((c) => c.args), [
        { payload: { title: "Filed — Buy milk", meta: "task · 🏡 Home · Thu, Mar 12, 5:00 PM", undo: true }, undoable: true },
      ]);
      assert.deepEqual(await view(page), { state: "idle", rootClass: "", input: "", notice: null, right: "filed 1 thing today", readback: null });
      assert.notEqual(await page.evaluate(() => origin.clientKey), cap.body.client_key);
    });
  });

  test("an unsure capture, or Command-Enter, opens the review; Enter there files it", async () => {
    const cases = [
      ["low confidence", [item({ confidence: 0.7 })], ""],
      ["confident but Command held", [item()], "Meta"],
      ["confident but Control held", [item()], "Control"],
    ];
    for (const [name, items, mods] of cases) {
      await withPalette({ api: { ...classify(items), ...captured() } }, async ({ page, calls }) => {
        await submit(page, "buy milk", mods);
        const v = await view(page);
        assert.deepEqual([v.state, v.rootClass, v.readback], ["review", "review", "Got it."], name);
        assert.equal(apiCalls(await calls(), "POST", "/api/capture").length, 0, name);
        await page.keyboard.press("Enter");
        await settle(page);
        assert.equal(apiCalls(await calls(), "POST", "/api/capture").length, 1, name);
        assert.equal((await view(page)).state, "idle", name);
      });
    }
  });

  test("Enter on a blank input does nothing; an answer without items says so", async () => {
    await withPalette({ api: classify([]) }, async ({ page, calls }) => {
      await submit(page, "   ");
      assert.equal((await calls("api_request")).length, 0);
      await submit(page, "hmm");
      assert.deepEqual(await view(page), { state: "idle", rootClass: "", input: "hmm", notice: "Nothing to file from that.", right: null, readback: null });
    });
  });

  test("answers of the wrong shape follow the defaults and never throw", async () => {
    const bodies = [null, "text", { items: "x" }, { items: [null, 3, "a"] }, { readback: 5, items: {} }];
    for (const body of bodies) {
      await withPalette({ api: { "POST /api/classify": [ok(body)] } }, async ({ page }) => {
        await submit(page, "hmm");
        assert.equal((await view(page)).notice, "Nothing to file from that.", JSON.stringify(body));
      });
    }
    const odd = { "POST /api/capture": [ok({ item_ids: "x", edited_ids: null, warnings: [3, "Careful"] })] };
    await withPalette({ api: { ...classify([item({ domain: null, confidence: "high" })]), ...odd } }, async ({ page, calls }) => {
      await submit(page, "hmm");
      assert.equal((await view(page)).state, "review");
      await page.evaluate(() => { review.choices[0] = { kind: "existing", id: "d-home" }; review.confirmed.add(0); });
      await page.keyboard.press("Enter");
      await settle(page);
      assert.deepEqual((await calls("show_receipt")).map((c) => c.args), [
        { payload: { title: "Filed — Buy milk", meta: "Careful", undo: false }, undoable: false },
      ]);
    });
  });

  test("signed out on classification or filing returns to sign-in", async () => {
    const cases = [
      ["classify 401", { "POST /api/classify": [ok({ error: "nope" }, 401)] }, [item()]],
      ["classify rejected", { "POST /api/classify": [{ error: "signed out: no session" }] }, [item()]],
      ["capture 401", { ...classify([item()]), "POST /api/capture": [ok({}, 401)] }, [item()]],
    ];
    for (const [name, api] of cases) {
      await withPalette({ api }, async ({ page, calls }) => {
        await submit(page, "buy milk");
        const v = await view(page);
        assert.equal(v.state, "signin", name);
        assert.equal(await page.evaluate(() => signedIn), false, name);
        assert.equal((await calls("queue_put")).length, 0, name);
        // The next summon asks again.
        await emit(page, "summon");
        await settle(page);
        assert.equal((await calls("auth_status")).length, 2, name);
      });
    }
  });

  test("no answer queues the capture: the words on classification, the reviewed request on filing", async () => {
    await withPalette({ api: { "POST /api/classify": [UNREACHABLE] } }, async ({ page, calls }) => {
      await submit(page, " call mum ");
      const puts = (await calls("queue_put")).map((c) => c.args.entry);
      assert.equal(puts.length, 1);
      assert.match(puts[0].id, UUID);
      assert.deepEqual({ ...puts[0], id: "u" }, { id: "u", kind: "text", transcript: "call mum", audioPath: null, captureId: null });
      const v = await view(page);
      assert.deepEqual([v.state, v.input], ["idle", ""]);
      assert.equal(v.notice, "Handled.Safely captured — it’ll file itself the moment you’re back online.");
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".gone-wrong .h")).fontWeight), "800");
    });
    // A context read that fails, whatever its text, counts the same.
    await withPalette({ api: classify([item()]) }, async ({ page, calls }) => {
      await page.evaluate(() => { ctx.fetchedAt = 0; });
      await page.evaluate(() => { window.__svc.config.sb.profiles = { error: "signed out" }; });
      await submit(page, "call mum");
      assert.equal((await calls("queue_put")).length, 1);
      assert.equal(apiCalls(await calls(), "POST", "/api/classify").length, 0);
      assert.equal((await view(page)).state, "idle");
    });
    await withPalette({ api: { ...classify([item({ confidence: 0.5 })]), "POST /api/capture": [UNREACHABLE] } }, async ({ page, calls }) => {
      await submit(page, "call mum");
      await page.keyboard.press("Enter");
      await settle(page);
      const [cap] = apiCalls(await calls(), "POST", "/api/capture");
      const puts = (await calls("queue_put")).map((c) => c.args.entry);
      assert.deepEqual(puts, [{ id: cap.body.client_key, kind: "save", payload: cap.body }]);
      const v = await view(page);
      assert.deepEqual([v.state, v.input, await page.evaluate(() => review)], ["idle", "", null]);
      assert.match(v.notice, /^Handled\./);
    });
  });

  test("a queue that refuses the words keeps them with the wrong notice", async () => {
    await withPalette({ api: { "POST /api/classify": [UNREACHABLE] }, queue: { failPut: "disk full" } }, async ({ page }) => {
      await submit(page, "call mum");
      const v = await view(page);
      assert.deepEqual([v.state, v.input], ["idle", "call mum"]);
      assert.match(v.notice, /^That didn’t go through\./);
    });
  });

  test("a 4xx shows “That didn’t go through.” and keeps the words", async () => {
    const cases = [
      ["classify 422", { "POST /api/classify": [ok({ error: "bad" }, 422)] }],
      ["capture 400", { ...classify([item()]), "POST /api/capture": [ok({}, 400)] }],
      ["classify 500", { "POST /api/classify": [ok({}, 500)] }],
    ];
    for (const [name, api] of cases) {
      await withPalette({ api }, async ({ page, calls }) => {
        await submit(page, "buy milk");
        assert.deepEqual(await view(page), {
          state: "idle", rootClass: "", input: "buy milk", notice: "That didn’t go through.Your words are safe — try again whenever.", right: null, readback: null,
        }, name);
        assert.equal((await calls("queue_put")).length, 0, name);
        assert.equal((await calls("show_receipt")).length, 0, name);
      });
    }
  });

  test("Escape while thinking: the palette closes, the words stay and the late answer is dropped", async () => {
    await withPalette({ api: { "POST /api/classify": [{ hold: true }] } }, async ({ page, calls }) => {
      await submit(page, "buy milk");
      assert.equal((await view(page)).state, "thinking");
      await page.keyboard.press("Escape");
      await settle(page);
      assert.equal((await calls("dismiss_palette")).length, 1);
      await emit(page, "dismissed");
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { readback: "x", items: [] } } }));
      await settle(page);
      const v = await view(page);
      assert.deepEqual([v.state, v.input, v.notice], ["idle", "buy milk", null]);
    });
    await withPalette({ api: { "POST /api/classify": [{ hold: true }] } }, async ({ page, calls }) => {
      await submit(page, "buy milk");
      await emit(page, "dismissed");
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { readback: "x", items: [{ ...window.__item }] } } }));
      await settle(page);
      const v = await view(page);
      assert.deepEqual([v.state, v.input], ["idle", "buy milk"]);
      assert.equal(apiCalls(await calls(), "POST", "/api/capture").length, 0);
      assert.equal(await page.evaluate(() => review), null);
    }, { preload: { fn: (it) => { window.__item = it; }, arg: item() } });
  });

  test("a filing in flight completes after a dismissal and shows its receipt", async () => {
    const config = { api: { ...classify([item({ confidence: 0.1 })]), "POST /api/capture": [{ hold: true }] } };
    await withPalette(config, async ({ page, calls }) => {
      await submit(page, "buy milk");
      await page.keyboard.press("Enter");
      await settle(page);
      await emit(page, "dismissed");
      await settle(page);
      assert.equal((await view(page)).state, "idle");
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { item_ids: ["a"], edited_ids: [] } } }));
      await settle(page);
      assert.equal((await calls("show_receipt")).length, 1);
    });
  });
});

describe("undo and the shell's events", () => {
  const filedTwo = {
    ...classify([item({ title: "One" }), item({ title: "Two", action: "update", target_id: "old-7" }), item({ title: "Three" })], { readback: "Three things." }),
    "POST /api/capture": [ok({ capture_id: "cap-9", item_ids: ["n-1", "n/2"], edited_ids: ["old-7"], warnings: [] })],
  };

  test("undo deletes what the filing created and reopens the review as filed", async () => {
    await withPalette({ api: { ...filedTwo, "DELETE /api/items/": [ok(null, 204)] } }, async ({ page, calls }) => {
      await submit(page, "three things");
      await page.keyboard.press("Enter");
      await settle(page);
      const receipt = (await calls("show_receipt"))[0].args;
      assert.deepEqual(receipt.payload, { title: "Filed — 2 items", meta: "One · Two · Three", undo: true });
      assert.equal(await page.evaluate(() => filedToday()), 3);
      const firstKey = apiCalls(await calls(), "POST", "/api/capture")[0].body.client_key;

      await emit(page, "undo");
      await settle(page);
      const deletes = apiCalls(await calls(), "DELETE", "/api/items/").map((a) => [a.path, a.body]);
      assert.deepEqual(deletes, [["/api/items/n-1", null], ["/api/items/n%2F2", null]]);
      const got = await page.evaluate(() => ({
        state,
        transcript,
        origin: { ...origin },
        readback: review.readback,
        titles: review.items.map((r) => r.title),
        confirmed: [...review.confirmed],
        count: filedToday(),
      }));
      assert.equal(got.state, "review");
      assert.equal(got.transcript, "three things");
      // Typed words have no capture of their own: the undone capture's id stays behind.
      assert.deepEqual({ ...got.origin, clientKey: null }, { kind: "text", audioPath: null, captureId: null, clientKey: null });
      assert.match(got.origin.clientKey, UUID);
      assert.notEqual(got.origin.clientKey, firstKey);
      assert.equal(got.readback, "Three things.");
      assert.deepEqual(got.titles, ["One", "Two", "Three"]);
      assert.deepEqual(got.confirmed, [0, 1, 2]);
      assert.equal(got.count, 1);
      assert.equal((await calls("summon_palette")).length, 1);
      assert.equal((await view(page)).rootClass, "review");

      // The record is gone: a second undo does nothing.
      await emit(page, "undo");
      await settle(page);
      assert.equal(apiCalls(await calls(), "DELETE", "/api/items/").length, 2);
    });
  });

  // Files "three things" at once, then the toast's Undo reopens it.
  const fileThenUndo = async (page) => {
    await submit(page, "three things");
    await page.keyboard.press("Enter");
    await settle(page);
    await emit(page, "undo");
    await settle(page);
  };
  // Escape, the shell's dismissal, and the next summon.
  const escapeAndSummon = async (page) => {
    await page.keyboard.press("Escape");
    await emit(page, "dismissed");
    await emit(page, "summon");
    await settle(page);
  };

  test("Escape after undo discards the undone capture, as the footer says; a new capture starts empty", async () => {
    const api = { ...filedTwo, "DELETE /api/items/": [ok(null, 204)], "POST /api/revise": [ok({ readback: "Two now.", items: [item({ title: "One" })] })] };
    for (const revised of [false, true]) {
      await withPalette({ api }, async ({ page }) => {
        await fileThenUndo(page);
        assert.equal(await page.evaluate(() => document.querySelector(".footer").textContent.endsWith("esc discard")), true);
        if (revised) {
          await page.fill("#corr", "drop three");
          await page.keyboard.press("Enter");
          await settle(page);
          assert.equal(await page.evaluate(() => review.readback), "Two now.");
        }
        await escapeAndSummon(page);
        const v = await view(page);
        assert.deepEqual([v.state, v.input, await page.evaluate(() => [transcript, review, origin.kind])], ["idle", "", ["", null, "text"]], `revised: ${revised}`);
      });
    }
    // A review of words just typed keeps them in the input after Escape.
    await withPalette({ api: classify([item({ title: "One" })]) }, async ({ page }) => {
      await submit(page, "one thing", "Meta");
      assert.equal((await view(page)).state, "review");
      await escapeAndSummon(page);
      assert.deepEqual([(await view(page)).state, (await view(page)).input], ["idle", "one thing"]);
    });
  });

  test("a failed delete is reported in the readback", async () => {
    const api = { ...filedTwo, "DELETE /api/items/n-1": [ok(null, 200)], "DELETE /api/items/n%2F2": [ok({ error: "gone" }, 404)] };
    await withPalette({ api }, async ({ page }) => {
      await fileThenUndo(page);
      assert.equal(await page.evaluate(() => review.readback), "Couldn’t pull everything back — check quorvel before saving again.");
      assert.equal(await page.evaluate(() => filedToday()), 2);
    });
  });

  test("after undo-expired the toast's undo does nothing", async () => {
    await withPalette({ api: { ...classify([item()]), ...captured(), "DELETE /api/items/": [ok(null)] } }, async ({ page, calls }) => {
      await submit(page, "buy milk");
      await emit(page, "undo-expired");
      await emit(page, "undo");
      await settle(page);
      assert.equal(apiCalls(await calls(), "DELETE", "/api/items/").length, 0);
      assert.equal((await view(page)).state, "idle");
    });
  });

  test("signed-out discards the review and the words; a summon then shows sign-in", async () => {
    await withPalette({ api: classify([item({ confidence: 0.2 })]) }, async ({ page }) => {
      await submit(page, "buy milk");
      assert.equal((await view(page)).state, "review");
      await emit(page, "signed-out");
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, review, transcript, signedIn]), ["signin", null, "", false]);
      await page.evaluate(() => { window.__fake.answers.auth_status = { value: { signed_in: false, email: "" } }; });
      await emit(page, "summon");
      await settle(page);
      assert.equal((await view(page)).state, "signin");
    });
  });

  const REFUSED = { error: "signed out — Invalid Refresh Token: Revoked" };

  test("a session the app found refused: the next summon asks to sign in, and the typed words wait for after it", async () => {
    const shell = { auth_status: [{ value: { signed_in: true, email: "ana@example.com" } }, { value: { signed_in: false, email: "" } }] };
    await withPalette({}, async ({ page, calls }) => {
      await page.fill("#in", "water the ferns");
      await page.keyboard.press("Escape");
      await emit(page, "dismissed");
      await emit(page, "session-ended");
      await settle(page);
      await emit(page, "summon");
      await settle(page);
      assert.deepEqual([(await view(page)).state, await page.evaluate(() => [transcript, signedIn])], ["signin", ["water the ferns", false]]);
      assert.equal(apiCalls(await calls(), "POST", "/api/classify").length, 0);
      await signIn(page);
      assert.deepEqual([(await view(page)).state, (await view(page)).input], ["idle", "water the ferns"]);
    }, { shell });
  });

  test("a summon whose own reads find the session refused turns to sign-in at once, words kept", async () => {
    const cases = [
      ["context read", { sb: { ...context(), domains: { seq: [context().domains, REFUSED, context().domains] } } }],
      ["replay", { queue: { pending: [{ id: "q1", kind: "text", transcript: "queued words", audioPath: null, captureId: null }] }, api: { "POST /api/classify": [UNREACHABLE, REFUSED] } }],
    ];
    for (const [name, config] of cases) {
      await withPalette(config, async ({ page }) => {
        await page.fill("#in", "water the ferns");
        await page.clock.runFor(61000);
        await emit(page, "summon");
        await settle(page);
        assert.deepEqual([(await view(page)).state, await page.evaluate(() => [transcript, signedIn])], ["signin", ["water the ferns", false]], name);
        await signIn(page);
        assert.deepEqual([(await view(page)).state, (await view(page)).input], ["idle", "water the ferns"], name);
      }, { shell: { auth_status: [{ value: { signed_in: true, email: "ana@example.com" } }] } });
    }
  });

  test("a summon while a review waits shows it again; otherwise idle with a context read and no notice", async () => {
    await withPalette({ api: classify([item({ confidence: 0.2 })]) }, async ({ page }) => {
      await submit(page, "buy milk");
      await page.evaluate(() => { state = "review"; });
      await emit(page, "summon");
      await settle(page);
      assert.deepEqual([(await view(page)).state, (await view(page)).rootClass], ["review", "review"]);
      await emit(page, "dismissed");
      await settle(page);
      const v = await view(page);
      assert.deepEqual([v.state, v.input, await page.evaluate(() => review)], ["idle", "buy milk", null]);
      await page.evaluate(() => { notice = { kind: "wrong" }; render(); });
      await emit(page, "summon");
      await settle(page);
      assert.equal((await view(page)).notice, null);
    });
  });

  test("focus loss: within 400 ms of a summon the focus is taken back, later the palette closes", async () => {
    await withPalette({}, async ({ page, calls }) => {
      await emit(page, "summon");
      await settle(page);
      await page.clock.runFor(300);
      await page.evaluate(() => window.__fake.focus(false));
      await settle(page);
      assert.equal((await calls("dismiss_palette")).length, 0);
      assert.equal(await page.evaluate(() => window.__svc.focusRequests), 1);
      await page.evaluate(() => window.__fake.focus(true));
      await page.clock.runFor(200);
      await page.evaluate(() => window.__fake.focus(false));
      await settle(page);
      assert.equal((await calls("dismiss_palette")).length, 1);
      assert.equal(await page.evaluate(() => window.__svc.focusRequests), 1);
    });
    // A summon the page hears only once it has loaded counts from when it happened: a
    // blur that late is the user's, not one the summon brought.
    await withPalette({}, async ({ page, calls }) => {
      await page.evaluate(() => window.__fake.emit("summon", null, Date.now() - 1000));
      await settle(page);
      await page.evaluate(() => window.__fake.focus(false));
      await settle(page);
      assert.equal((await calls("dismiss_palette")).length, 1);
      assert.equal(await page.evaluate(() => window.__svc.focusRequests), 0);
    });
    await withPalette({ hidden: true }, async ({ page, calls }) => {
      await page.clock.runFor(1000);
      await page.evaluate(() => window.__fake.focus(false));
      await settle(page);
      assert.equal((await calls("dismiss_palette")).length, 0);
    });
  });
});

describe("review rules", () => {
  test("what forces a review", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate((base) => {
        const it = (over) => ({ ...base, ...over });
        const cases = {
          confident: [it({ confidence: 0.75 })],
          below: [it({ confidence: 0.7499 })],
          missing: [it({ confidence: undefined })],
          text: [it({ confidence: "0.9" })],
          edit: [it({ action: "update", target_id: "x" })],
          deleteWithoutTarget: [it({ action: "delete", target_id: "" })],
          needsInput: [it({ needs_user_input: true })],
          noDomain: [it({ domain: { ...base.domain, domain_id: null, proposed_name: "Garden" } })],
          proposedProject: [it({ project: { ...base.project, decision: "propose", proposed_name: "P" } })],
          friend: [it({ invite: { friend_id: "f1", name: "Sam" } })],
          stranger: [it({ invite: { friend_id: null, name: "Ana" } })],
          oneOfTwo: [it({}), it({ confidence: 0.1 })],
        };
        return Object.fromEntries(Object.entries(cases).map(([k, v]) => [k, forcesReview(v)]));
      }, item());
      assert.deepEqual(got, {
        confident: false, below: true, missing: true, text: true, edit: true, deleteWithoutTarget: false,
        needsInput: true, noDomain: true, proposedProject: true, friend: true, stranger: false, oneOfTwo: true,
      });
    });
  });

  test("initial choices and confirmations, saveable order, folds", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate((base) => {
        const items = [
          { ...base, title: "matched" },
          { ...base, title: "proposes", domain: { ...base.domain, domain_id: null, proposed_name: "Garden", proposed_keywords: null } },
          { ...base, title: "nothing", domain: { match: "", domain_id: null, proposed_name: null } },
          { ...base, title: "update", action: "update", target_id: "t1", domain: null },
          {
            ...base, title: "project+invite",
            project: { ...base.project, decision: "propose", proposed_name: "Spring" },
            invite: { friend_id: "f1", name: "Sam" },
          },
        ];
        enterReviewState("rb", items);
        const start = { choices: JSON.parse(JSON.stringify(review.choices)), confirmed: [...review.confirmed], saveable: saveableIndices(), label: saveLabel() };
        review.confirmed.delete(0);
        review.confirmed.add(1);
        review.confirmed.add(0);
        const order = saveableIndices();
        review.choices[2] = { kind: "existing", id: "d-work" };
        review.confirmed.add(2);
        const folded = foldForSave(review.items);
        review.projectAccepts[4] = true;
        review.inviteAccepts[4] = true;
        const accepted = foldForSave(review.items)[4];
        const domainFold = foldDomainDecisions(review.items);
        return {
          start,
          order,
          afterPick: saveableIndices(),
          folded: folded.map((r) => ({ domain: r.domain, decision: r.project.decision, invite: r.invite })),
          accepted: { decision: accepted.project.decision, invite: accepted.invite },
          domainFoldKeepsProposals: { decision: domainFold[4].project.decision, invite: domainFold[4].invite },
          sameObject: domainFold[0] === review.items[0],
          original: review.items[2].domain,
        };
      }, item());
      assert.deepEqual(got.start, {
        choices: {
          0: { kind: "existing", id: "d-home" },
          1: { kind: "new", name: "Garden", keywords: [] },
          2: null,
          3: null,
          4: { kind: "existing", id: "d-home" },
        },
        confirmed: [0, 3, 4],
        saveable: [0, 3, 4],
        label: "apply 3 changes",
      });
      assert.deepEqual(got.order, [3, 4, 1, 0]);
      assert.deepEqual(got.afterPick, [3, 4, 1, 0, 2]);
      const home = item().domain;
      assert.deepEqual(got.folded[0], { domain: home, decision: "loose", invite: null });
      assert.deepEqual(got.folded[1].domain, { ...home, domain_id: null, proposed_name: "Garden", proposed_keywords: [] });
      assert.deepEqual(got.folded[2].domain, { match: "Work", domain_id: "d-work", confidence: 1, proposed_name: null });
      assert.deepEqual([got.folded[4].decision, got.folded[4].invite], ["loose", null]);
      assert.deepEqual(got.accepted, { decision: "propose", invite: { friend_id: "f1", name: "Sam" } });
      assert.deepEqual(got.domainFoldKeepsProposals, { decision: "propose", invite: { friend_id: "f1", name: "Sam" } });
      assert.equal(got.sameObject, true);
      assert.deepEqual(got.original, { match: "", domain_id: null, proposed_name: null });
    });
  });

  test("save labels", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate((base) => {
        const upd = { ...base, action: "update", target_id: "t" };
        const label = (items, confirmed) => {
          enterReviewState("", items);
          review.confirmed = new Set(confirmed);
          return saveLabel();
        };
        return [label([base, base], [0, 1]), label([base, upd], [0, 1]), label([base], [0]), label([base, base], [])];
      }, item());
      assert.deepEqual(got, ["save 2 items", "apply 2 changes", "save 1 item", "nothing to save yet"]);
    });
  });

  test("the note item", async () => {
    await withPalette({}, async ({ page }) => {
      const [short, long] = await page.evaluate(() => [noteItem("hi", "hi", ctx.domains[0]), noteItem("x".repeat(65), "t", ctx.domains[0])]);
      assert.deepEqual(short, {
        intent_text: "hi", action: "create", target_id: null, invite: null, type: "note", title: "hi", body: null,
        domain: { match: "Home", domain_id: "d-home", confidence: 1, proposed_name: null, proposed_keywords: [] },
        project: { decision: "loose", project_id: null, proposed_name: null, proposed_keywords: [], confidence: 1 },
        starts_at: null, ends_at: null, due_at: null, all_day: false, tracking_only: false, recurrence_rule: null,
        lifecycle: { shape: "standing", anchor_date: null, cycle: null },
        confidence: 1, needs_user_input: false, clarifying_question: null,
      });
      assert.equal(long.body, "x".repeat(65));
    });
  });

  test("receipt payloads", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate((base) => {
        const upd = (t) => ({ ...base, title: t, action: "update", target_id: "t-" + t });
        const one = [{ ...base, title: "Call Sam", starts_at: "2026-03-12T00:00:00Z", all_day: true }];
        const proposed = [{ ...base, domain: { ...base.domain, domain_id: null, proposed_name: "Garden" } }];
        return [
          receiptPayload(one, [0], { item_ids: ["a"] }),
          receiptPayload([base, upd("Edit"), { ...base, title: "Second" }], [0, 1, 2], { item_ids: ["a", "b"], edited_ids: ["t"] }),
          receiptPayload([upd("E1"), upd("E2")], [1, 0], { item_ids: [], edited_ids: ["x", "y"] }),
          receiptPayload([upd("E1")], [0], { edited_ids: ["x"] }),
          receiptPayload(proposed, [0], { item_ids: ["a"] }),
          receiptPayload([{ ...base, type: "note", domain: { domain_id: "gone" } }], [0], { item_ids: ["a"], warnings: ["Moved to", "Friday."] }),
        ];
      }, item());
      assert.deepEqual(got, [
        { title: "Filed — Call Sam", meta: "task · 🏡 Home · Thu, Mar 12", undo: true },
        { title: "Filed — 2 items", meta: "Buy milk · Edit · Second", undo: true },
        { title: "Applied — 2 changes", meta: "E2 · E1", undo: false },
        { title: "Applied — E1", meta: "task · 🏡 Home", undo: false },
        { title: "Filed — Buy milk", meta: "task · ✨ Garden", undo: true },
        { title: "Filed — Buy milk", meta: "Moved to Friday.", undo: true },
      ]);
    });
  });
});

describe("context and local records", () => {
  test("the context is read at most once a minute; a sign-in always reads it", async () => {
    const config = { api: { "POST /api/classify": [ok({ items: [] })] } };
    await withPalette(config, async ({ page, calls }) => {
      const reads = async () => (await calls("sb_select")).length;
      assert.equal(await reads(), 3);
      await submit(page, "one");
      await page.clock.runFor(59000);
      await submit(page, "two");
      assert.equal(await reads(), 3);
      await page.clock.runFor(1500);
      await submit(page, "three");
      assert.equal(await reads(), 6);
      await emit(page, "summon");
      await settle(page);
      assert.equal(await reads(), 6);
      await page.evaluate(() => { state = "signin"; render(); });
      await page.fill("#email", "a@b.c");
      await page.fill("#pass", "pw");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(await reads(), 9);
    });
  });

  test("one context read in flight at a time: a summon or a capture during the start-up read waits for it", async () => {
    const rows = context();
    const sb = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, { seq: [{ hold: true }, v] }]));
    const config = { sb, api: { "POST /api/classify": [ok({ items: [] })] } };
    await withPalette(config, async ({ page, calls }) => {
      const reads = async () => (await calls("sb_select")).length;
      // Held reads are answered oldest first: the domains, the projects, the profile.
      const answerReads = (answers) => page.evaluate((list) => list.forEach((v) => window.__fake.release("sb_select", { value: v })), answers);
      assert.equal(await reads(), 3);
      await emit(page, "summon");
      await settle(page);
      await page.fill("#in", "one");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(await reads(), 3);
      assert.equal(apiCalls(await calls(), "POST", "/api/classify").length, 0);
      await answerReads([rows.domains, rows.projects, rows.profiles]);
      await settle(page);
      assert.equal(await reads(), 3);
      // The capture went on with the context that read brought.
      const [sent] = apiCalls(await calls(), "POST", "/api/classify");
      assert.deepEqual(sent.body.context.domains.map((d) => d.id), ["d-home", "d-work"]);

      // A sign-in while a read is in flight reads again once that one has ended.
      await page.evaluate(() => {
        ctx.fetchedAt = 0;
        window.__svc.config.sb.domains = { hold: true };
        refreshContext(false).catch(() => {});
        state = "signin";
        render();
      });
      await settle(page);
      await page.fill("#email", "a@b.c");
      await page.fill("#pass", "pw");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.deepEqual([await reads(), await page.evaluate(() => state)], [6, "signin"]);
      await page.evaluate((v) => { window.__svc.config.sb.domains = v; }, rows.domains);
      await answerReads([rows.domains]);
      await settle(page);
      assert.deepEqual([await reads(), await page.evaluate(() => state)], [9, "idle"]);
    });
  });

  test("a failed refresh keeps the previous record and is tried again on the next call", async () => {
    await withPalette({}, async ({ page }) => {
      await page.clock.runFor(61000);
      const got = await page.evaluate(async () => {
        window.__svc.config.sb.domains = { error: "data query failed (503 Service Unavailable): down" };
        let err = null;
        try {
          await refreshContext(false);
        } catch (e) {
          err = e;
        }
        const kept = ctx.domains.map((d) => d.id);
        window.__svc.config.sb.domains = [{ id: "d-new", name: "New" }];
        window.__svc.config.sb.profiles = [{ timezone: null }];
        await refreshContext(false);
        return { err, kept, now: ctx.domains.map((d) => d.id), tz: ctx.timezone, inviteUrl: "inviteUrl" in ctx };
      });
      assert.deepEqual(got, { err: "data query failed (503 Service Unavailable): down", kept: ["d-home", "d-work"], now: ["d-new"], tz: "UTC", inviteUrl: false });
    });
  });

  test("the classifier's now is the wall clock of the user's zone", async () => {
    const sb = context({ profiles: [{ timezone: "Asia/Kolkata" }] });
    await withPalette({ sb }, async ({ page }) => {
      assert.deepEqual(await page.evaluate(() => [buildContext().now, buildContext().timezone, todayKey()]), ["2026-03-10T17:30:00", "Asia/Kolkata", "2026-03-10"]);
      await page.evaluate(() => { ctx.timezone = "Not/AZone"; });
      assert.deepEqual(await page.evaluate(() => [buildContext().now, todayKey()]), ["2026-03-10T12:00:00", "2026-03-10"]);
    });
  });

  test("the count starts again at midnight in the user's zone and never goes below 0", async () => {
    // 23:58 in New York, already the next day in the browser's own zone (UTC).
    const time = Date.parse("2026-03-11T03:58:00Z");
    const sb = context({ profiles: [{ timezone: "America/New_York" }] });
    const api = { ...classify([item()]), ...captured({ item_ids: ["a", "b"] }), "DELETE /api/items/": [ok(null)] };
    await withPalette({ sb, api }, async ({ page }) => {
      await submit(page, "buy milk");
      assert.equal((await view(page)).right, "filed 2 things today");
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("filedToday"))), { day: "2026-03-10", count: 2 });
      await page.clock.runFor(3 * 60000);
      await page.evaluate(() => render());
      assert.equal((await view(page)).right, null);
      await page.evaluate(() => bumpFiled(1));
      await emit(page, "undo");
      await settle(page);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("filedToday"))), { day: "2026-03-11", count: 0 });
      await page.evaluate(() => localStorage.setItem("filedToday", "{not json"));
      assert.equal(await page.evaluate(() => filedToday()), 0);
    }, { time });
  });
});
