// The offline queue's replay: single flight and its triggers, transient failures that stop
// it, permanent ones that park the entry, recordings transcribed once, and quiet filing.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { apiCalls, context, emit, item, ok, paletteTests, settle, UNREACHABLE } from "./fixtures/palette-logic-harness.mjs";

const { withPalette } = paletteTests();

const AUDIO = "UklGRiQAAABXQVZF";
const words = (id, transcript, over = {}) => ({ id, kind: "text", transcript, audioPath: null, captureId: null, ...over });
const save = (id) => ({ id, kind: "save", payload: { transcript: "saved " + id, parsed_result: [], indices: [], kind: "text", file_url: null, audio_url: null, capture_id: null, client_key: id } });
const voice = (id) => ({ id, kind: "voice", transcript: null, hasAudio: true, mime: "audio/wav", audioPath: null, captureId: null });

const queueOf = (page) => page.evaluate(() => ({ pending: window.__svc.queue.pending.map((e) => e.id), parked: window.__svc.queue.parked.map((e) => e.id), audio: Object.keys(window.__svc.queue.audio) }));
const captures = async (calls) => apiCalls(await calls(), "POST", "/api/capture").map((a) => a.body);

describe("replay", () => {
  test("503 on the head: nothing else is tried and it stays first", async () => {
    const queue = { pending: [save("a"), save("b"), save("c")] };
    await withPalette({ queue, api: { "POST /api/capture": [ok({}, 503)] } }, async ({ page, calls }) => {
      assert.deepEqual((await captures(calls)).map((b) => b.client_key), ["a"]);
      assert.deepEqual(await queueOf(page), { pending: ["a", "b", "c"], parked: [], audio: [] });
      assert.equal(await page.evaluate(() => queueFlushing), false);
    });
  });

  test("a permanent refusal parks the entry and the next is filed in the same replay", async () => {
    const queue = { pending: [save("a"), save("b")] };
    const api = { "POST /api/capture": [ok({ error: "invalid" }, 422), ok({ item_ids: ["x", "y"], edited_ids: ["z"] })] };
    await withPalette({ queue, api }, async ({ page, calls }) => {
      const sent = await captures(calls);
      assert.deepEqual(sent, [save("a").payload, save("b").payload]);
      assert.deepEqual(await queueOf(page), { pending: [], parked: ["a"], audio: [] });
      assert.equal(await page.evaluate(() => filedToday()), 3);
    });
  });

  test("which failures stop the replay and which park", async () => {
    const cases = [
      [409, false], [429, false], [401, false], [500, false], [400, true], [404, true], [499, true],
    ];
    for (const [status, parks] of cases) {
      const queue = { pending: [save("a"), save("b")] };
      await withPalette({ queue, api: { "POST /api/capture": [ok({}, status), ok({ item_ids: ["x"] })] } }, async ({ page, calls }) => {
        const q = await queueOf(page);
        assert.deepEqual(q, parks ? { pending: [], parked: ["a"], audio: [] } : { pending: ["a", "b"], parked: [], audio: [] }, String(status));
        assert.equal((await captures(calls)).length, parks ? 2 : 1, String(status));
      });
    }
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate(() => [400, 401, 408, 409, 422, 429, 499, 500, 503, "404", undefined].map(isPermanentStatus));
      assert.deepEqual(got, [true, false, false, false, true, false, true, false, false, false, false]);
    });
  });

  test("a signed-out failure or a rejection without status ends it; the entry stays", async () => {
    for (const reply of [{ error: "signed out" }, UNREACHABLE]) {
      await withPalette({ queue: { pending: [save("a"), save("b")] }, api: { "POST /api/capture": [reply] } }, async ({ page }) => {
        assert.deepEqual(await queueOf(page), { pending: ["a", "b"], parked: [], audio: [] });
      });
    }
  });

  test("a recording is transcribed once, its words kept on the entry, its audio dropped", async () => {
    const queue = { pending: [voice("v1")], audio: { v1: AUDIO } };
    const config = {
      queue,
      transcribe: [ok({ transcript: "  call mum  ", audio_path: "u/v1.wav", capture_id: "cap-v1" })],
      api: { "POST /api/classify": [UNREACHABLE, ok({ readback: "", items: [item({ title: "Call mum" })] })], "POST /api/capture": [ok({ capture_id: "cap-v1", item_ids: ["i1"] })] },
    };
    await withPalette(config, async ({ page, calls }) => {
      const [t] = (await calls("transcribe")).map((c) => c.args);
      assert.deepEqual(t, { audioB64: AUDIO, mime: "audio/wav", filename: "recording.wav", purpose: null });
      const entry = await page.evaluate(() => window.__svc.queue.pending[0]);
      assert.deepEqual(entry, { ...voice("v1"), transcript: "call mum", audioPath: "u/v1.wav", captureId: "cap-v1", hasAudio: false });
      assert.deepEqual(await queueOf(page), { pending: ["v1"], parked: [], audio: [] });
      assert.equal((await captures(calls)).length, 0);

      await page.evaluate(() => flushQueue());
      await settle(page);
      assert.equal((await calls("transcribe")).length, 1);
      const [cap] = await captures(calls);
      assert.deepEqual({ ...cap, parsed_result: null }, {
        transcript: "call mum", parsed_result: null, indices: [0], kind: "voice", file_url: null, audio_url: "u/v1.wav", capture_id: "cap-v1", client_key: "v1",
      });
      assert.deepEqual(await queueOf(page), { pending: [], parked: [], audio: [] });
      assert.equal(await page.evaluate(() => filedToday()), 1);
    });
  });

  test("recordings: a permanent refusal parks and keeps the audio; a missing file removes the entry", async () => {
    const queue = { pending: [voice("v1"), voice("v2"), words("w", "  ")], audio: { v1: AUDIO } };
    await withPalette({ queue, transcribe: [ok({ error: "unreadable" }, 415)] }, async ({ page, calls }) => {
      assert.deepEqual(await queueOf(page), { pending: [], parked: ["v1"], audio: ["v1"] });
      assert.equal((await calls("transcribe")).length, 1);
      assert.equal((await calls("api_request")).length, 0);
    });
    // Kept for the next replay until a transcript came back in a 2xx answer.
    const transient = [ok({ transcript: "x" }, 503), ok({ error: "" }, 307), ok({ error: "slow" }, 408), ok({ error: "<html>portal</html>" }), UNREACHABLE];
    for (const reply of transient) {
      const other = { pending: [voice("v1"), save("s")], audio: { v1: AUDIO } };
      await withPalette({ queue: other, transcribe: [reply] }, async ({ page, calls }) => {
        assert.deepEqual(await queueOf(page), { pending: ["v1", "s"], parked: [], audio: ["v1"] }, JSON.stringify(reply));
        assert.deepEqual(await page.evaluate(() => window.__svc.queue.pending[0]), voice("v1"), JSON.stringify(reply));
        assert.equal((await calls("api_request")).length, 0, JSON.stringify(reply));
      });
    }
  });

  test("a replay started while one runs returns at once", async () => {
    const queue = { pending: [save("a")] };
    await withPalette({ queue, api: { "POST /api/capture": [{ hold: true }] } }, async ({ page, calls }) => {
      assert.equal(await page.evaluate(() => queueFlushing), true);
      await page.evaluate(() => flushQueue());
      await emit(page, "summon");
      await settle(page);
      assert.equal((await calls("queue_list")).length, 1);
      await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { item_ids: ["i"] } } }));
      await settle(page);
      assert.deepEqual([await page.evaluate(() => queueFlushing), (await calls("queue_list")).length], [false, 2]);
    });
  });

  test("triggers: boot, a summon to the idle screen, every two minutes; not without a session", async () => {
    await withPalette({}, async ({ page, calls }) => {
      const lists = async () => (await calls("queue_list")).length;
      assert.equal(await lists(), 1);
      await emit(page, "summon");
      await settle(page);
      assert.equal(await lists(), 2);
      await page.clock.runFor(119000);
      await settle(page);
      assert.equal(await lists(), 2);
      await page.clock.runFor(1000);
      await settle(page);
      assert.equal(await lists(), 3);
      // A summon that resumes a screen does not replay.
      await page.evaluate(() => { state = "thinking"; });
      await emit(page, "summon");
      await settle(page);
      assert.equal(await lists(), 3);
    });
    const signedOut = { auth_status: { value: { signed_in: false, email: "" } } };
    await withPalette({}, async ({ page, calls }) => {
      await page.clock.runFor(240000);
      await page.fill("#email", "a@b.c");
      await page.fill("#pass", "pw");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(await page.evaluate(() => state), "idle");
      assert.equal((await calls("queue_list")).length, 0);
    }, { shell: signedOut });
  });

  test("a queue that does not take a removal stops the replay instead of filing again", async () => {
    const queue = { pending: [save("a"), save("b")], ignoreRemove: true };
    await withPalette({ queue, api: { "POST /api/capture": [ok({ item_ids: ["i"] })] } }, async ({ page, calls }) => {
      assert.equal((await captures(calls)).length, 1);
      assert.equal(await page.evaluate(() => queueFlushing), false);
    });
  });
});

describe("quiet filing", () => {
  test("matched creates are filed; new domains and projects become proposals; invitations and edits are dropped", async () => {
    const answered = [
      item({ title: "Plant", project: { decision: "propose", project_id: null, proposed_name: "Spring", proposed_keywords: null, confidence: 0.5 } }),
      item({ title: "Pottery", domain: { match: "", domain_id: null, proposed_name: "Crafts", proposed_keywords: ["clay"] } }),
      item({ title: "Edit", action: "update", target_id: "old" }),
      item({ title: "Dinner", type: "event", invite: { friend_id: "f1", name: "Sam" }, project: { decision: "propose", proposed_name: "Later", proposed_keywords: [] } }),
      item({ title: "Nowhere", domain: null }),
    ];
    const api = {
      "POST /api/classify": [ok({ readback: "x", items: answered })],
      "POST /api/capture": [ok({ capture_id: "cap-q", item_ids: ["i-plant"], edited_ids: [] })],
      "POST /api/proposals": [UNREACHABLE],
    };
    await withPalette({ queue: { pending: [words("q1", "  plant things  ", { kind: "voice", audioPath: "a", captureId: "c" })] }, api }, async ({ page, calls }) => {
      const all = await calls();
      const [cl] = apiCalls(all, "POST", "/api/classify");
      assert.equal(cl.body.transcript, "plant things");
      assert.equal(cl.body.context.now, "2026-03-10T12:00:00");
      const [cap] = apiCalls(all, "POST", "/api/capture");
      const folded = cap.body.parsed_result;
      assert.deepEqual(folded.map((r) => [r.title, r.project.decision, r.invite]), [
        ["Plant", "loose", null], ["Pottery", "loose", null], ["Edit", "loose", null], ["Dinner", "loose", null], ["Nowhere", "loose", null],
      ]);
      assert.deepEqual({ ...cap.body, parsed_result: null }, {
        transcript: "plant things", parsed_result: null, indices: [0, 3], kind: "voice", file_url: null, audio_url: "a", capture_id: "c", client_key: "q1",
      });
      const [pr] = apiCalls(all, "POST", "/api/proposals");
      assert.deepEqual(pr.body, {
        proposals: [
          { kind: "item", payload: folded[1], capture_id: "cap-q", transcript: "plant things" },
          { kind: "project", payload: { name: "Spring", keywords: [] }, item_id: "i-plant" },
        ],
      });
      // The proposals failed, the entry is filed all the same.
      assert.deepEqual(await queueOf(page), { pending: [], parked: [], audio: [] });
      assert.equal(await page.evaluate(() => filedToday()), 1);
    });
  });

  test("words that yield only edits become a note in the first life area; without one the entry waits", async () => {
    const long = "x".repeat(70);
    const api = { "POST /api/classify": [ok({ items: [item({ action: "delete", target_id: "t", project: { decision: "propose", proposed_name: "P" } })] })], "POST /api/capture": [ok({ item_ids: ["n"] })] };
    await withPalette({ queue: { pending: [words("q1", long)] }, api }, async ({ page, calls }) => {
      const [cap] = await captures(calls);
      assert.deepEqual([cap.indices, cap.parsed_result.length, cap.parsed_result[0].type, cap.parsed_result[0].title, cap.parsed_result[0].body, cap.parsed_result[0].domain.domain_id],
        [[0], 1, "note", "x".repeat(63) + "…", long, "d-home"]);
      assert.equal(apiCalls(await calls(), "POST", "/api/proposals").length, 0);
    });
    await withPalette({ sb: context({ domains: [] }), queue: { pending: [words("q1", "hmm")] }, api: { "POST /api/classify": [ok({ items: [] })] } }, async ({ page, calls }) => {
      assert.equal((await captures(calls)).length, 0);
      assert.deepEqual(await queueOf(page), { pending: ["q1"], parked: [], audio: [] });
    });
  });
});
