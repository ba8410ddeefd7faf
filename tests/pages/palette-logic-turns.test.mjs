// Answers that arrive after the palette has moved on: a late transcription or revision never
// replaces a newer capture, a draft is queued under the key it was sent with, a dismissed
// recording leaves a screen that takes input, sign-out ends every microphone stream, and a
// capture pulled back by undo is saved again as the origin's.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  apiCalls, emit, FAKE_MIC, item, micPreload, ok, paletteTests, settle, until, UNREACHABLE, view,
} from "./fixtures/palette-logic-harness.mjs";

const { withPalette } = paletteTests({ args: FAKE_MIC });

const SPOKEN = { value: { status: 200, body: { transcript: "buy milk tomorrow", audio_path: "u1/rec.webm", capture_id: "cap-v" } } };

async function record(page) {
  await page.click("#mic");
  await until(page, () => state === "listening" && rec && rec.recorder.pcm.length > 2, null, "recorded sound");
}

async function dismissAndSummon(page) {
  await page.keyboard.press("Escape");
  await emit(page, "dismissed");
  await settle(page);
  await emit(page, "summon");
  await settle(page);
}

async function typedReview(page, words) {
  await page.fill("#in", words);
  await page.keyboard.press("Meta+Enter");
  await until(page, () => state === "review" && review && !review.busy, null, "the typed review");
}

// A review of "buy milk" whose correction is held in flight, dismissed, then a review of
// "call mum" in its place.
async function correctedThenReplaced(page) {
  await typedReview(page, "buy milk");
  await page.fill("#corr", "make it 5pm");
  await page.keyboard.press("Enter");
  await until(page, () => window.__fake.held.some((h) => h.cmd === "api_request"), null, "the held revision");
  await dismissAndSummon(page);
  await typedReview(page, "call mum");
}

describe("a late dictation answer", () => {
  test("after a dismissal and a newer typed review, it is queued and the typed words are filed", async () => {
    const config = {
      transcribe: [{ hold: true }],
      api: {
        "POST /api/classify": [ok({ readback: "Mum.", items: [item({ title: "Call mum" })] })],
        "POST /api/capture": [ok({ capture_id: "c-1", item_ids: ["i-1"] })],
      },
    };
    await withPalette(config, async ({ page, calls }) => {
      await record(page);
      await page.keyboard.press("Enter");
      await until(page, () => state === "thinking" && window.__fake.held.some((h) => h.cmd === "transcribe"), null, "the held transcription");
      await dismissAndSummon(page);
      await typedReview(page, "call mum");
      await page.evaluate((spec) => window.__fake.release("transcribe", spec), SPOKEN);
      await until(page, () => window.__svc.queue.pending.length === 1, null, "the spoken words queued");
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, transcript, review.readback, review.items.map((r) => r.title)]), ["review", "call mum", "Mum.", ["Call mum"]]);
      const entry = await page.evaluate(() => window.__svc.queue.pending[0]);
      assert.deepEqual({ ...entry, id: typeof entry.id }, { id: "string", kind: "voice", transcript: "buy milk tomorrow", audioPath: "u1/rec.webm", captureId: "cap-v" });
      assert.equal(apiCalls(await calls(), "POST", "/api/classify").length, 1);

      await page.keyboard.press("Enter");
      await until(page, () => state === "idle", null, "the filing");
      const caps = apiCalls(await calls(), "POST", "/api/capture");
      assert.deepEqual(caps.map((c) => [c.body.transcript, c.body.kind, c.body.capture_id]), [["call mum", "text", null]]);
    }, { preload: micPreload() });
  });

  test("after a dismissal alone, it still opens its review for the next summon", async () => {
    const config = { transcribe: [{ hold: true }], api: { "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })] } };
    await withPalette(config, async ({ page }) => {
      await record(page);
      await page.keyboard.press("Enter");
      await until(page, () => window.__fake.held.some((h) => h.cmd === "transcribe"), null, "the held transcription");
      await page.keyboard.press("Escape");
      await emit(page, "dismissed");
      await page.evaluate((spec) => window.__fake.release("transcribe", spec), SPOKEN);
      await until(page, () => state === "review", null, "the spoken review");
      assert.deepEqual(await page.evaluate(() => [transcript, origin.captureId, review.readback, window.__svc.queue.pending.length]), ["buy milk tomorrow", "cap-v", "Milk.", 0]);
    }, { preload: micPreload() });
  });

  test("a failed transcription after the palette moved on leaves the newer review and its notice alone", async () => {
    const config = { transcribe: [{ hold: true }], api: { "POST /api/classify": [ok({ readback: "Mum.", items: [item({ title: "Call mum" })] })] } };
    await withPalette(config, async ({ page }) => {
      await record(page);
      await page.keyboard.press("Enter");
      await until(page, () => window.__fake.held.some((h) => h.cmd === "transcribe"), null, "the held transcription");
      await dismissAndSummon(page);
      await typedReview(page, "call mum");
      await page.evaluate((spec) => window.__fake.release("transcribe", spec), UNREACHABLE);
      await until(page, () => window.__svc.queue.pending.length === 1, null, "the recording queued as audio");
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, notice, review.readback, window.__svc.queue.pending[0].hasAudio]), ["review", null, "Mum.", true]);
    }, { preload: micPreload() });
  });
});

test("a revision asked for a dismissed review does not replace the newer one", async () => {
  const config = {
    api: {
      "POST /api/classify": [ok({ readback: "Milk.", items: [item()] }), ok({ readback: "Mum.", items: [item({ title: "Call mum" })] })],
      "POST /api/revise": [{ hold: true }],
      "POST /api/capture": [ok({ capture_id: "c-2", item_ids: ["i-2"] })],
    },
  };
  await withPalette(config, async ({ page, calls }) => {
    await correctedThenReplaced(page);
    await page.evaluate(() => window.__fake.release("api_request", { value: { status: 200, body: { readback: "At 5.", items: [{ title: "Milk at 5" }] } } }));
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [transcript, review.readback, review.items.map((r) => r.title), review.busy]), ["call mum", "Mum.", ["Call mum"], false]);
    assert.equal((await view(page)).readback, "Mum.");
    await page.keyboard.press("Enter");
    await until(page, () => state === "idle", null, "the filing");
    const [cap] = apiCalls(await calls(), "POST", "/api/capture");
    assert.deepEqual([cap.body.transcript, cap.body.parsed_result.map((r) => r.title)], ["call mum", ["Call mum"]]);
  });
});

test("a correction of a newer review goes out at once while a dismissed review's is still in flight", async () => {
  const config = {
    api: {
      "POST /api/classify": [ok({ readback: "Milk.", items: [item()] }), ok({ readback: "Mum.", items: [item({ title: "Call mum" })] })],
      "POST /api/revise": [{ hold: true }],
    },
  };
  await withPalette(config, async ({ page, calls }) => {
    await correctedThenReplaced(page);
    await page.fill("#corr", "at noon");
    await page.keyboard.press("Enter");
    await settle(page);
    const sent = apiCalls(await calls(), "POST", "/api/revise").map((a) => [a.body.correction, a.body.items.map((r) => r.title)]);
    assert.deepEqual(sent, [["make it 5pm", ["Buy milk"]], ["at noon", ["Call mum"]]]);
  });
});

test("a draft note that fails is queued under the key it was sent with, and replayed with it", async () => {
  const config = {
    transcribe: [SPOKEN.value],
    api: {
      "POST /api/capture": [UNREACHABLE, ok({ capture_id: "c-3", item_ids: ["i-3"] })],
      "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })],
    },
  };
  await withPalette(config, async ({ page, calls }) => {
    await record(page);
    await page.keyboard.press("Escape");
    await emit(page, "dismissed");
    await until(page, () => window.__svc.queue.pending.length === 1, null, "the queued draft");
    const [sent] = apiCalls(await calls(), "POST", "/api/capture");
    const entry = await page.evaluate(() => window.__svc.queue.pending[0]);
    assert.equal(entry.id, sent.body.client_key);
    await page.evaluate(() => flushQueue());
    await until(page, () => window.__svc.queue.pending.length === 0, null, "the replay");
    const caps = apiCalls(await calls(), "POST", "/api/capture");
    assert.equal(caps.length, 2);
    assert.equal(caps[1].body.client_key, sent.body.client_key);
  }, { preload: micPreload() });
});

test("after a dismissal during recording, the next summon takes typed words at once", async () => {
  const config = { transcribe: [{ hold: true }], api: { "POST /api/classify": [ok({ readback: "Mum.", items: [item({ title: "Call mum" })] })] } };
  await withPalette(config, async ({ page, calls }) => {
    await record(page);
    await dismissAndSummon(page);
    assert.deepEqual(await page.evaluate(() => [state, rec, document.getElementById("in") !== null]), ["idle", null, true]);
    await typedReview(page, "call mum");
    assert.equal(apiCalls(await calls(), "POST", "/api/classify")[0].body.transcript, "call mum");
    await until(page, () => window.__streams.every((s) => s.getTracks().every((t) => t.readyState === "ended")), null, "the released microphone");
  }, { preload: micPreload() });
});

test("sign-out ends every microphone stream: a live recording, and one granted after it", async () => {
  const ways = [
    ["recording", async (page) => {
      await record(page);
      await emit(page, "signed-out");
    }],
    ["being granted", (page) => page.evaluate(() => {
      startListening();
      window.__fake.emit("signed-out");
    })],
  ];
  for (const [name, how] of ways) {
    await withPalette({ transcribe: [SPOKEN.value] }, async ({ page, calls }) => {
      await how(page);
      await until(page, () => window.__streams.length > 0 && window.__streams.every((s) => s.getTracks().every((t) => t.readyState === "ended")), null, "the released microphone " + name);
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [state, rec]), ["signin", null], name);
      assert.equal((await calls("transcribe")).length, 0, name);
      assert.equal(await page.evaluate(() => window.__svc.queue.pending.length), 0, name);
    }, { preload: micPreload() });
  }
});

test("saving again after undo sends the origin's capture id, not the undone capture's", async () => {
  const config = {
    api: {
      "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })],
      "POST /api/capture": [ok({ capture_id: "cap-9", item_ids: ["n-1"] }), ok({ capture_id: "cap-10", item_ids: ["n-2"] })],
      "DELETE /api/items/": [ok(null, 204)],
    },
  };
  await withPalette(config, async ({ page, calls }) => {
    await page.fill("#in", "buy milk");
    await page.keyboard.press("Enter");
    await until(page, () => window.__fake.calls.some((c) => c.cmd === "show_receipt"), null, "the receipt");
    await emit(page, "undo");
    await until(page, () => state === "review", null, "the review pulled back");
    await page.evaluate(() => fileNow());
    await until(page, () => state === "idle", null, "the second filing");
    const caps = apiCalls(await calls(), "POST", "/api/capture");
    assert.deepEqual(caps.map((c) => c.body.capture_id), [null, null]);
    assert.notEqual(caps[0].body.client_key, caps[1].body.client_key);
  });
});
