// Dictation and the correction microphone with Chromium's fake microphone: the page's own
// recorder (Opus in WebM, WAV where Opus cannot be encoded), transcription, queueing a
// recording that cannot be sent and replaying it, the draft note, the silence watch and the
// release of the microphone on every way out.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  apiCalls, context, FAKE_MIC, item, micPreload, micReleased, ok, paletteTests, readWav, settle, until, UNREACHABLE,
} from "./fixtures/palette-logic-harness.mjs";

const { withPalette } = paletteTests({ args: FAKE_MIC });

const SPOKEN = ok({ transcript: "  buy milk tomorrow ", audio_path: "u1/rec.wav", capture_id: "cap-v" });

// Starts a recording from the idle screen and waits until the recorder holds some sound.
async function record(page, how = "click") {
  if (how === "click") await page.click("#mic");
  else await page.keyboard.press("Alt+Space");
  await until(page, () => state === "listening" && rec && rec.recorder.pcm.length > 2, null, "recorded sound");
}

const transcribeCalls = async (calls) => (await calls("transcribe")).map((c) => c.args);

const OPUS = "audio/webm;codecs=opus";

// The elements of a WebM file that say what it holds, and the time of each audio block in
// milliseconds. Written as a stream, its segment and clusters have unknown sizes: their
// children follow.
function readWebm(b64) {
  const buf = Buffer.from(b64, "base64");
  const out = { docType: null, codec: null, channels: null, rate: null, head: null, blocks: 0 };
  const times = [];
  let cluster = 0;
  const MASTERS = new Set([0x1a45dfa3, 0x18538067, 0x1549a966, 0x1654ae6b, 0xae, 0xe1, 0x1f43b675, 0xa0]);
  const vint = (at, keepMarker) => {
    const first = buf[at];
    let len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) len++;
    let v = keepMarker ? first : first & (0xff >> len);
    let unknown = v === 0xff >> len;
    for (let k = 1; k < len; k++) {
      v = v * 256 + buf[at + k];
      unknown = unknown && buf[at + k] === 0xff;
    }
    return [unknown && !keepMarker ? -1 : v, len];
  };
  const walk = (from, to) => {
    for (let at = from; at < to;) {
      const [id, idLen] = vint(at, true);
      const [size, sizeLen] = vint(at + idLen, false);
      const body = at + idLen + sizeLen;
      const uint = () => buf.readUIntBE(body, size);
      if (MASTERS.has(id) && size < 0) {
        at = body;
        continue;
      }
      if (MASTERS.has(id)) walk(body, body + size);
      else if (id === 0x4282) out.docType = buf.toString("latin1", body, body + size);
      else if (id === 0x86) out.codec = buf.toString("latin1", body, body + size);
      else if (id === 0x9f) out.channels = uint();
      else if (id === 0xb5) out.rate = size === 4 ? buf.readFloatBE(body) : buf.readDoubleBE(body);
      else if (id === 0x63a2) out.head = buf.toString("latin1", body, body + 8);
      else if (id === 0xe7) cluster = uint();
      else if (id === 0xa3 || id === 0xa1) {
        out.blocks++;
        times.push(cluster + buf.readInt16BE(body + vint(body, false)[1]));
      }
      at = body + size;
    }
  };
  walk(0, buf.length);
  const result = { ...out, bytes: buf.length };
  Object.defineProperty(result, "times", { value: times });
  return result;
}

// Counts the samples that reach the Opus encoder: what the recording must last.
const countFed = (page) =>
  page.evaluate(() => {
    const open = openOpus;
    openOpus = (rate, bitrate) => {
      const o = open(rate, bitrate);
      const encode = o.encode;
      window.__fed = { rate, bitrate, frames: 0, chunks: [] };
      o.encode = (samples) => {
        window.__fed.frames += samples.length;
        window.__fed.chunks.push(samples);
        encode(samples);
      };
      return o;
    };
  });

// Decodes a recording with the engine's own decoder: its length and loudest sample.
const decodeIn = (page, b64) =>
  page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const audio = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(bytes.buffer);
    let peak = 0;
    for (const v of audio.getChannelData(0)) peak = Math.max(peak, Math.abs(v));
    return { seconds: audio.duration, channels: audio.numberOfChannels, peak };
  }, b64);

// Opus in WebM, mono, decodable, as long as what the encoder was fed, at the dictation rate.
async function assertOpusRecording(page, b64) {
  const webm = readWebm(b64);
  assert.deepEqual({ ...webm, blocks: 0, bytes: 0 }, { docType: "webm", codec: "A_OPUS", channels: 1, rate: 48000, head: "OpusHead", blocks: 0, bytes: 0 });
  const fed = await page.evaluate(() => window.__fed);
  assert.deepEqual([fed.rate, fed.bitrate], [48000, 32000]);
  const heard = fed.frames / fed.rate;
  const decoded = await decodeIn(page, b64);
  assert.ok(Math.abs(decoded.seconds - heard) < 0.05, JSON.stringify({ heard, decoded, webm }));
  assert.ok(decoded.peak > 0.05, "the fake microphone's beep is in it: " + decoded.peak);
  // 20 ms per block, one after the other; the container adds a little to the encoder's rate.
  assert.ok(Math.abs(webm.blocks - heard * 50) <= 2, JSON.stringify(webm));
  const steps = new Set(webm.times.slice(1).map((t, i) => t - webm.times[i]));
  assert.deepEqual([webm.times[0], [...steps]], [0, [20]]);
  const bitsPerSecond = (webm.bytes * 8) / heard;
  assert.ok(bitsPerSecond > 16000 && bitsPerSecond <= 48000, String(bitsPerSecond));
  return webm;
}

describe("dictation", () => {
  test("a normal stop sends Opus in WebM at the dictation rate and the words always go to review", async () => {
    const config = { transcribe: [SPOKEN], api: { "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })] } };
    await withPalette(config, async ({ page, calls }) => {
      assert.equal(await page.evaluate(async () => (await probeOpus()) && pickMime()), OPUS);
      await countFed(page);
      await record(page);
      const screen = await page.evaluate(() => [document.querySelector(".mic-btn").className, [...document.querySelectorAll("#wave span")].map((s) => s.style.height)]);
      assert.deepEqual(screen, ["mic-btn rec", ["3px", "4.8px", "3.3px", "5.7px", "3px"]]);
      // The fake microphone beeps only now and then: stop once a beep is in the recording.
      await until(page, () => rec.recorder.pcm.some((c) => c.some((v) => Math.abs(v) > 0.1)) && window.__fed.frames > 2 * 48000, null, "a beep");
      await page.keyboard.press("Enter");
      await until(page, () => state === "review", null, "the review");
      assert.equal(await micReleased(page), true);
      const [t] = await transcribeCalls(calls);
      assert.deepEqual({ ...t, audioB64: "…" }, { audioB64: "…", mime: OPUS, filename: "recording.webm", purpose: null });
      await assertOpusRecording(page, t.audioB64);
      const [cl] = apiCalls(await calls(), "POST", "/api/classify");
      assert.equal(cl.body.transcript, "buy milk tomorrow");
      const got = await page.evaluate(() => ({ transcript, origin: { ...origin, clientKey: typeof origin.clientKey } }));
      assert.deepEqual(got, { transcript: "buy milk tomorrow", origin: { kind: "voice", audioPath: "u1/rec.wav", captureId: "cap-v", clientKey: "string" } });
      // Filing the review carries the recording's references.
      await page.evaluate(() => { window.__svc.config.api["POST /api/capture"] = [{ status: 200, body: { item_ids: ["i1"] } }]; fileNow(); });
      await settle(page);
      const [cap] = apiCalls(await calls(), "POST", "/api/capture");
      assert.deepEqual([cap.body.kind, cap.body.audio_url, cap.body.capture_id], ["voice", "u1/rec.wav", "cap-v"]);
    }, { preload: micPreload() });
  });

  test("the engine is asked about Opus when the first recording starts, not when the page loads, and only once", async () => {
    await withPalette({ transcribe: [ok({ transcript: "" }), ok({ transcript: "" })] }, async ({ page, calls }) => {
      assert.deepEqual(await page.evaluate(() => [window.__asked, typeof WebMMuxer, document.querySelectorAll("script[src*=webm-muxer]").length]), [0, "undefined", 0]);
      for (const n of [1, 2]) {
        await record(page);
        await page.keyboard.press("Enter");
        await until(page, (k) => state === "idle" && window.__fake.calls.filter((c) => c.cmd === "transcribe").length === k, n, "transcription " + n);
      }
      assert.equal(await page.evaluate(() => window.__asked), 1);
      assert.deepEqual((await transcribeCalls(calls)).map((t) => [t.mime, t.filename]), [[OPUS, "recording.webm"], [OPUS, "recording.webm"]]);
    }, { preload: micPreload() });
  });

  test("what the microphone gives before the engine's answer on Opus starts the recording, Opus or WAV", async () => {
    const cases = [[true, OPUS, "recording.webm"], [false, "audio/wav", "recording.wav"]];
    for (const [answer, mime, filename] of cases) {
      await withPalette({ transcribe: [ok({ transcript: "" })] }, async ({ page, calls }) => {
        await countFed(page);
        await record(page);
        const early = await page.evaluate((a) => {
          window.__recorder = rec.recorder;
          window.__heard = rec.recorder.pcm;
          const held = [window.__asked, window.__fed === undefined, rec.recorder.pcm.length];
          window.__answer(a);
          return held;
        }, answer);
        assert.equal(early[0], 1, mime);
        assert.equal(early[1], true, "nothing is encoded before the answer: " + mime);
        // The fake microphone beeps only now and then: stop once a beep is in the recording.
        await until(page, (n) => window.__heard.length > n + 10 && window.__heard.some((c) => c.some((v) => Math.abs(v) > 0.1)), early[2], "a beep " + mime);
        await page.keyboard.press("Enter");
        await until(page, () => state === "idle" && window.__fake.calls.some((c) => c.cmd === "transcribe"), null, "the transcription " + mime);
        const [t] = await transcribeCalls(calls);
        assert.deepEqual([t.mime, t.filename, await page.evaluate(() => window.__recorder.mimeType)], [mime, filename, mime]);
        const heard = await page.evaluate(async () => {
          const frames = window.__heard.reduce((n, c) => n + c.length, 0);
          return { frames, rate: (await window.__recorder.tap).rate };
        });
        if (answer) {
          // Fed in the order heard, from the tap's first samples on.
          const inOrder = await page.evaluate(() => window.__fed.chunks.length === window.__heard.length && window.__fed.chunks.every((c, k) => c === window.__heard[k]));
          assert.deepEqual([inOrder, await page.evaluate(() => window.__fed.frames)], [true, heard.frames]);
          await assertOpusRecording(page, t.audioB64);
        } else {
          const wav = readWav(t.audioB64);
          assert.equal(wav.rate, 16000);
          assert.ok(Math.abs(wav.dataBytes / 2 / 16000 - heard.frames / heard.rate) < 0.001, JSON.stringify({ wav, heard }));
          assert.equal(await page.evaluate(() => window.__fed), undefined);
        }
      }, { preload: micPreload({ heldAnswer: true }) });
    }
  });

  test("Option-Space starts it, the stop button ends it; empty words say so", async () => {
    await withPalette({ transcribe: [ok({ transcript: "   " })] }, async ({ page, calls }) => {
      await record(page, "keys");
      // The recording button breathes, so it never holds still for an ordinary click.
      await page.click("#mic", { force: true });
      await until(page, () => state === "idle" && notice && notice.kind === "nothing", null, "the nothing notice");
      assert.equal((await calls("api_request")).length, 0);
      assert.equal(await micReleased(page), true);
    }, { preload: micPreload() });
  });

  test("packets that the engine stamps with one time are still laid out one after the other", async () => {
    await withPalette({ transcribe: [ok({ transcript: "" })] }, async ({ page, calls }) => {
      await countFed(page);
      await record(page);
      await until(page, () => window.__fed.frames > 48000 && rec.recorder.pcm.some((c) => c.some((v) => Math.abs(v) > 0.1)), null, "a beep");
      await page.keyboard.press("Enter");
      await until(page, () => state === "idle" && window.__fake.calls.some((c) => c.cmd === "transcribe"), null, "the transcription");
      const [t] = await transcribeCalls(calls);
      assert.equal(t.mime, OPUS);
      await assertOpusRecording(page, t.audioB64);
    }, { preload: micPreload({ lumpedStamps: true }) });
  });

  test("without an Opus encoder, or with one that fails part-way, the recording is whole WAV", async () => {
    for (const engine of [{ noEncoder: true }, { failingEncoder: true }]) {
      const name = JSON.stringify(engine);
      await withPalette({ transcribe: [SPOKEN], api: { "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })] } }, async ({ page, calls }) => {
        assert.equal(await page.evaluate(async () => (await probeOpus()) && pickMime()), engine.noEncoder ? false : OPUS, name);
        await record(page);
        await until(page, () => rec.recorder.pcm.some((c) => c.some((v) => Math.abs(v) > 0.1)), null, "a beep " + name);
        await page.evaluate(() => (window.__recorder = rec.recorder));
        await page.keyboard.press("Enter");
        await until(page, () => state === "review", null, "the review " + name);
        const [t] = await transcribeCalls(calls);
        assert.deepEqual({ ...t, audioB64: "…" }, { audioB64: "…", mime: "audio/wav", filename: "recording.wav", purpose: null }, name);
        // Asked for Opus, it names what it gave.
        assert.equal(await page.evaluate(() => window.__recorder.mimeType), "audio/wav", name);
        const wav = readWav(t.audioB64);
        assert.deepEqual({ ...wav, dataBytes: 0, fileBytes: 0, peak: 0 }, { riff: "RIFF/WAVE", format: 1, channels: 1, rate: 16000, bits: 16, dataBytes: 0, fileBytes: 0, peak: 0 }, name);
        assert.equal(wav.fileBytes, 44 + wav.dataBytes, name);
        assert.ok(wav.dataBytes > 1000 && wav.peak > 1000, JSON.stringify(wav));
        assert.equal(await micReleased(page), true, name);
      }, { preload: micPreload(engine) });
    }
  });

  test("transcription that cannot reach the service queues the recording as audio", async () => {
    await withPalette({ transcribe: [UNREACHABLE] }, async ({ page, calls }) => {
      await record(page);
      await page.keyboard.press("Enter");
      await until(page, () => state === "idle" && notice && notice.kind === "queued", null, "the queued notice");
      const [t] = await transcribeCalls(calls);
      const q = await page.evaluate(() => window.__svc.queue);
      assert.equal(q.pending.length, 1);
      const entry = q.pending[0];
      assert.deepEqual({ ...entry, id: "u" }, { id: "u", kind: "voice", transcript: null, hasAudio: true, mime: OPUS, audioPath: null, captureId: null });
      assert.equal(q.audio[entry.id], t.audioB64);
      const order = (await calls()).filter((c) => c.cmd.startsWith("queue_") && c.cmd !== "queue_list").map((c) => c.cmd);
      assert.deepEqual(order, ["queue_save_audio", "queue_put"]);
    }, { preload: micPreload() });
  });

  // A recording is the only copy of the words until a transcript came back in a 2xx answer.
  const OUTCOMES = [
    // name, the transcription's answer, the queue, the notice, where the recording ends up
    ["server error", ok({ error: "boom" }, 500), {}, "queued", "pending"],
    ["bad gateway page", ok({ error: "<html>bad gateway</html>" }, 502), {}, "queued", "pending"],
    ["redirect not followed", ok({ error: "" }, 307), {}, "queued", "pending"],
    ["request timeout", ok({ error: "slow" }, 408), {}, "queued", "pending"],
    ["rate limit", ok({ error: "slow down" }, 429), {}, "queued", "pending"],
    ["2xx without a transcript", ok({ error: "<html>sign on to the guest network</html>" }), {}, "queued", "pending"],
    ["too large", ok({ error: "too long" }, 413), {}, "parked", "parked"],
    ["refused", ok({ error: "unreadable" }, 422), {}, "parked", "parked"],
    ["not stored", UNREACHABLE, { failSaveAudio: "disk full" }, "lost", "nowhere"],
  ];

  test("a failed transcription keeps the recording for the replay, or sets it aside; the notice says which", async () => {
    for (const [name, reply, queue, kind, where] of OUTCOMES) {
      await withPalette({ transcribe: [reply], queue }, async ({ page, calls }) => {
        await record(page);
        await page.keyboard.press("Enter");
        await until(page, () => state === "idle" && notice !== null, null, "a notice for " + name);
        const [t] = await transcribeCalls(calls);
        const seen = await page.evaluate(() => ({ kind: notice.kind, text: document.querySelector(".gone-wrong").textContent, q: window.__svc.queue }));
        assert.equal(seen.kind, kind, name);
        // "Safe" only where the words will still be filed.
        assert.equal(/safe/i.test(seen.text), kind === "queued", `${name}: ${seen.text}`);
        const entry = { kind: "voice", transcript: null, hasAudio: true, mime: OPUS, audioPath: null, captureId: null };
        const strip = (list) => list.map((e) => ({ ...e, id: undefined }));
        assert.deepEqual(strip(seen.q.pending), where === "pending" ? [{ ...entry, id: undefined }] : [], name);
        assert.deepEqual(strip(seen.q.parked), where === "parked" ? [{ ...entry, id: undefined }] : [], name);
        const kept = [...seen.q.pending, ...seen.q.parked];
        assert.deepEqual(Object.values(seen.q.audio), kept.length ? [t.audioB64] : [], name);
        if (kept.length) assert.deepEqual(Object.keys(seen.q.audio), [kept[0].id], name);
        assert.equal(await micReleased(page), true, name);
      }, { preload: micPreload() });
    }
    await withPalette({}, async ({ page }) => {
      const texts = await page.evaluate(() =>
        ["parked", "lost"].map((kind) => {
          notice = { kind };
          render();
          return document.querySelector(".gone-wrong").textContent;
        }),
      );
      assert.deepEqual(texts, [
        "That didn’t go through.quorvel couldn’t take that recording — it’s set aside on this computer, not filed.",
        "That didn’t go through.That recording couldn’t be kept — say it again, or type it.",
      ]);
    });
  });

  test("a transcription refused for want of a session keeps the recording and asks to sign in", async () => {
    await withPalette({ transcribe: [ok({ error: "invalid token" }, 401)] }, async ({ page }) => {
      await record(page);
      await page.keyboard.press("Enter");
      await until(page, () => state === "signin", null, "the sign-in form");
      const q = await page.evaluate(() => window.__svc.queue);
      assert.deepEqual([q.pending.length, q.pending[0].hasAudio, Object.keys(q.audio)], [1, true, [q.pending[0].id]]);
      assert.equal(await page.evaluate(() => signedIn), false);
    }, { preload: micPreload() });
  });

  test("a recording that yields no data returns to idle without a request", async () => {
    await withPalette({}, async ({ page, calls }) => {
      await page.click("#mic");
      await until(page, () => state === "listening", null, "listening");
      await page.keyboard.press("Enter");
      await until(page, () => state === "idle", null, "idle");
      assert.deepEqual([(await calls("transcribe")).length, (await calls("api_request")).length], [0, 0]);
      assert.equal(await page.evaluate(() => notice), null);
    }, { preload: micPreload({ noTap: true }) });
  });

  test("a refused microphone leaves typing with its placeholder", async () => {
    await withPalette({}, async ({ page }) => {
      await page.evaluate(() => { notice = { kind: "wrong" }; render(); });
      await page.click("#mic");
      await until(page, () => document.getElementById("in").placeholder !== "Just talk — or type", null, "the placeholder");
      assert.deepEqual(await page.evaluate(() => [state, notice, document.getElementById("in").placeholder]),
        ["idle", null, "the mic’s off in the system’s sound settings — typing works too"]);
    }, { preload: micPreload({ deny: true }) });
  });

  test("Ctrl+Space asks for the microphone, as Alt+Space does where it arrives; Space alone types", async () => {
    const cases = [["Control+Space", true], ["Alt+Space", true], ["Shift+Space", false], ["Space", false]];
    for (const [key, starts] of cases) {
      await withPalette({}, async ({ page }) => {
        await page.focus("#in");
        await page.keyboard.press(key);
        const asked = () => document.getElementById("in").placeholder !== "Just talk — or type";
        if (starts) await until(page, asked, null, `the microphone asked for by ${key}`);
        else await settle(page);
        assert.deepEqual(await page.evaluate(() => [document.getElementById("in").placeholder !== "Just talk — or type", transcript]),
          [starts, starts ? "" : " "], key);
      }, { preload: micPreload({ deny: true }) });
    }
  });
});

describe("queued recordings", () => {
  test("a queued recording is replayed under its own media type; WAV ones of earlier versions too", async () => {
    const cases = [
      [OPUS, OPUS, "recording.webm"],
      ["audio/wav", "audio/wav", "recording.wav"],
      ["audio/mp4", "audio/mp4", "recording.mp4"],
      [undefined, "audio/mp4", "recording.mp4"],
    ];
    for (const [mime, sent, filename] of cases) {
      const entry = { id: "v1", kind: "voice", transcript: null, hasAudio: true, mime, audioPath: null, captureId: null };
      await withPalette({ queue: { pending: [entry], audio: { v1: "AAAA" } }, transcribe: [ok({ transcript: "" })] }, async ({ page, calls }) => {
        await until(page, () => window.__fake.calls.some((c) => c.cmd === "transcribe"), null, "the replay of " + mime);
        assert.deepEqual(await transcribeCalls(calls), [{ audioB64: "AAAA", mime: sent, filename, purpose: null }], String(mime));
      });
    }
  });
});

describe("the draft note", () => {
  const long = "remember to call the plumber about the kitchen sink before friday ok";

  test("Escape while listening releases the microphone and files the words as a note, silently", async () => {
    const config = { transcribe: [ok({ transcript: long, audio_path: "a/p", capture_id: "c-7" })], api: { "POST /api/capture": [ok({ item_ids: ["n1"] })] } };
    await withPalette(config, async ({ page, calls }) => {
      await record(page);
      await page.keyboard.press("Escape");
      assert.equal((await calls("dismiss_palette")).length, 1);
      await page.evaluate(() => window.__fake.emit("dismissed"));
      await until(page, () => window.__fake.calls.some((c) => c.cmd === "api_request"), null, "the note's filing");
      await settle(page);
      const [cap] = apiCalls(await calls(), "POST", "/api/capture");
      assert.equal(long.length, 68);
      assert.equal(cap.body.parsed_result[0].title, "remember to call the plumber about the kitchen sink before…");
      assert.deepEqual({ ...cap.body, parsed_result: null, client_key: typeof cap.body.client_key }, {
        transcript: long, parsed_result: null, indices: [0], kind: "voice", file_url: null, audio_url: "a/p", capture_id: "c-7", client_key: "string",
      });
      assert.deepEqual([cap.body.parsed_result[0].type, cap.body.parsed_result[0].body, cap.body.parsed_result[0].domain.domain_id], ["note", long, "d-home"]);
      assert.equal(await micReleased(page), true);
      assert.equal((await calls("show_receipt")).length, 0);
      assert.deepEqual(await page.evaluate(() => [state, transcript, origin.kind, filedToday()]), ["idle", "", "text", 1]);
    }, { preload: micPreload() });
  });

  test("a draft that cannot be filed is queued: as audio, or as words", async () => {
    for (const reply of [UNREACHABLE, ok({ error: "boom" }, 503), ok({ error: "" }, 302)]) {
      await withPalette({ transcribe: [reply] }, async ({ page }) => {
        await record(page);
        await page.evaluate(() => window.__fake.emit("dismissed"));
        await until(page, () => window.__svc.queue.pending.length === 1 && state === "idle", null, "the queued audio");
        assert.deepEqual(await page.evaluate(() => [window.__svc.queue.pending[0].hasAudio, notice]), [true, null], JSON.stringify(reply));
      }, { preload: micPreload() });
    }
    await withPalette({ transcribe: [ok({ error: "unreadable" }, 415)] }, async ({ page }) => {
      await record(page);
      await page.evaluate(() => window.__fake.emit("dismissed"));
      await until(page, () => window.__svc.queue.parked.length === 1 && state === "idle", null, "the parked audio");
      assert.deepEqual(await page.evaluate(() => [window.__svc.queue.parked[0].hasAudio, Object.keys(window.__svc.queue.audio).length, notice]), [true, 1, null]);
    }, { preload: micPreload() });
    const words = { transcribe: [ok({ transcript: "call mum", audio_path: "a/p", capture_id: "c-1" })], api: { "POST /api/capture": [UNREACHABLE] } };
    await withPalette(words, async ({ page }) => {
      await record(page);
      await page.evaluate(() => window.__fake.emit("dismissed"));
      await until(page, () => window.__svc.queue.pending.length === 1, null, "the queued words");
      const entry = await page.evaluate(() => window.__svc.queue.pending[0]);
      assert.deepEqual({ ...entry, id: "u" }, { id: "u", kind: "voice", transcript: "call mum", audioPath: "a/p", captureId: "c-1" });
    }, { preload: micPreload() });
  });

  test("a draft with no words, or with no life area, files nothing and leaves the palette idle", async () => {
    await withPalette({ transcribe: [ok({ transcript: "" })] }, async ({ page, calls }) => {
      await record(page);
      await page.evaluate(() => window.__fake.emit("dismissed"));
      await until(page, () => state === "idle" && window.__fake.calls.some((c) => c.cmd === "transcribe"), null, "idle");
      await settle(page);
      assert.equal((await calls("api_request")).length, 0);
    }, { preload: micPreload() });
    await withPalette({ sb: context({ domains: [] }), transcribe: [ok({ transcript: "call mum" })] }, async ({ page, calls }) => {
      await record(page);
      await page.evaluate(() => window.__fake.emit("dismissed"));
      await until(page, () => state === "idle", null, "idle");
      await settle(page);
      assert.deepEqual([(await calls("api_request")).length, await page.evaluate(() => transcript)], [0, "call mum"]);
    }, { preload: micPreload() });
  });

  test("draft titles are cut at the last white space within 63 characters", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate(() => [draftTitle("x".repeat(64)), draftTitle("y".repeat(70)), draftTitle("a ".repeat(40)), draftTitle("word ".repeat(12) + "tail end")]);
      assert.deepEqual(got, ["x".repeat(64), "y".repeat(63) + "…", "a ".repeat(31).trimEnd() + "…", "word ".repeat(12).trimEnd() + "…"]);
    }, { preload: micPreload() });
  });
});

describe("silence watch", () => {
  // A stream whose level the test sets, and a log of the watch's readings and its stop.
  function setup() {
    const ac = new AudioContext();
    const src = ac.createConstantSource();
    src.offset.value = 0;
    const dest = ac.createMediaStreamDestination();
    src.connect(dest);
    src.start();
    window.__readings = [];
    const read = AnalyserNode.prototype.getFloatTimeDomainData;
    AnalyserNode.prototype.getFloatTimeDomainData = function (a) {
      read.call(this, a);
      let s = 0;
      for (const v of a) s += v * v;
      window.__readings.push({ at: Date.now(), rms: Math.sqrt(s / a.length) });
    };
    window.__watch = { started: Date.now(), stoppedAt: null, live: true, level: (v) => { src.offset.value = v; } };
    watchSilence(dest.stream, () => window.__watch.live, () => { window.__watch.stoppedAt = Date.now(); });
  }
  // Moves the page clock one reading at a time until a reading matches.
  async function readUntil(page, loud) {
    for (let k = 0; k < 200; k++) {
      await page.clock.runFor(150);
      const last = await page.evaluate(() => window.__readings.at(-1));
      if (last && (last.rms > 0.03) === loud) return last;
    }
    throw new Error("the level never reached the watch");
  }

  test("silence alone never stops it; speech then 2 s of quiet does, not a reading sooner", async () => {
    await withPalette({}, async ({ page }) => {
      await page.evaluate(setup);
      await page.clock.runFor(20000);
      assert.equal(await page.evaluate(() => window.__watch.stoppedAt), null);
      assert.ok((await page.evaluate(() => window.__readings.length)) >= 130);

      await page.evaluate(() => window.__watch.level(0.5));
      await readUntil(page, true);
      await page.evaluate(() => window.__watch.level(0));
      await readUntil(page, false);
      assert.equal(await page.evaluate(() => window.__watch.stoppedAt), null);
      await page.clock.runFor(3000);
      const got = await page.evaluate(() => {
        const loud = window.__readings.filter((r) => r.rms > 0.03);
        const lastVoice = loud.at(-1).at;
        const after = window.__readings.filter((r) => r.at > lastVoice);
        return { started: window.__watch.started, stoppedAt: window.__watch.stoppedAt, lastVoice, afterQuiet: after.every((r) => r.rms <= 0.03), lastReading: window.__readings.at(-1).at };
      });
      assert.ok(got.stoppedAt !== null);
      assert.ok(got.afterQuiet);
      assert.ok(got.stoppedAt - got.lastVoice >= 2000 && got.stoppedAt - got.lastVoice < 2150, JSON.stringify(got));
      assert.ok(got.stoppedAt - got.started >= 1500);
      // Stopped for good: no reading after the stop.
      assert.equal(got.lastReading, got.stoppedAt);
    }, { preload: micPreload() });
  });

  test("a watch whose recording is no longer live ends without stopping anything", async () => {
    await withPalette({}, async ({ page }) => {
      await page.evaluate(setup);
      await page.evaluate(() => window.__watch.level(0.5));
      await readUntil(page, true);
      await page.evaluate(() => { window.__watch.live = false; window.__watch.level(0); });
      await page.clock.runFor(5000);
      const got = await page.evaluate(() => [window.__watch.stoppedAt, window.__readings.filter((r) => r.at > Date.now() - 4800).length]);
      assert.deepEqual(got, [null, 0]);
    }, { preload: micPreload() });
  });
});

describe("correction microphone", () => {
  const openReview = async (page) => {
    await page.fill("#in", "buy milk");
    await page.keyboard.press("Meta+Enter");
    await until(page, () => state === "review", null, "the review");
  };

  test("clicking it twice records, then transcribes and applies the spoken correction", async () => {
    const config = {
      api: { "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })], "POST /api/revise": [ok({ readback: "At 5.", items: [item({ title: "Milk at 5" })] })] },
      transcribe: [ok({ transcript: " make it 5pm ", audio_path: "ignored", capture_id: "ignored" })],
    };
    await withPalette(config, async ({ page, calls }) => {
      await openReview(page);
      await page.click("#cmic");
      await until(page, () => corrSession && corrSession.recorder.pcm.length > 2 && document.getElementById("cmic").classList.contains("rec"), null, "a correction recording");
      await page.click("#cmic");
      await until(page, () => review && review.readback === "At 5.", null, "the revised review");
      const [t] = await transcribeCalls(calls);
      assert.deepEqual({ ...t, audioB64: "…" }, { audioB64: "…", mime: OPUS, filename: "correction.webm", purpose: "correction" });
      assert.deepEqual([readWebm(t.audioB64).codec, (await decodeIn(page, t.audioB64)).channels], ["A_OPUS", 1]);
      const [rv] = apiCalls(await calls(), "POST", "/api/revise");
      assert.equal(rv.body.correction, "make it 5pm");
      assert.equal(await micReleased(page), true);
      assert.deepEqual(await page.evaluate(() => [corrSession, document.getElementById("cmic").className, origin.captureId]), [null, "cmic", null]);
    }, { preload: micPreload() });
  });

  test("a spoken correction without a transcript says it did not go through and leaves the cards", async () => {
    for (const reply of [ok({ error: "boom" }, 500), ok({ error: "" }, 307), ok({ error: "<html>portal</html>" }), UNREACHABLE]) {
      const config = { api: { "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })] }, transcribe: [reply] };
      await withPalette(config, async ({ page, calls }) => {
        await openReview(page);
        await page.click("#cmic");
        await until(page, () => corrSession && corrSession.recorder.pcm.length > 2, null, "a correction recording");
        await page.click("#cmic");
        const what = JSON.stringify(reply);
        await until(page, () => review && review.readback !== "Milk.", null, "the readback after " + what);
        assert.deepEqual(await page.evaluate(() => [state, review.readback, review.items.map((r) => r.title), review.busy]),
          ["review", "That didn’t go through — your items are unchanged.", ["Buy milk"], false], what);
        assert.equal(apiCalls(await calls(), "POST", "/api/revise").length, 0, what);
        assert.equal(await micReleased(page), true, what);
      }, { preload: micPreload() });
    }
  });

  test("leaving the review releases the microphone and transcribes nothing", async () => {
    const config = { api: { "POST /api/classify": [ok({ readback: "Milk.", items: [item()] })] }, transcribe: [ok({ transcript: "x" })] };
    const exits = [
      ["Escape", async (page) => {
        await page.keyboard.press("Escape");
        await page.evaluate(() => window.__fake.emit("dismissed"));
      }],
      ["sign-out", (page) => page.evaluate(() => window.__fake.emit("signed-out"))],
      ["filing", (page) => page.evaluate(() => { window.__svc.config.api["POST /api/capture"] = [{ status: 200, body: { item_ids: ["a"] } }]; fileNow(); })],
    ];
    for (const [name, leave] of exits) {
      await withPalette(config, async ({ page, calls }) => {
        await openReview(page);
        await page.click("#cmic");
        await until(page, () => corrSession && corrSession.recorder.pcm.length > 2, null, "a correction recording");
        await leave(page);
        await until(page, () => window.__streams.every((s) => s.getTracks().every((t) => t.readyState === "ended")), null, "the released microphone " + name);
        await settle(page);
        assert.equal((await calls("transcribe")).length, 0, name);
        assert.equal(await page.evaluate(() => corrSession), null, name);
      }, { preload: micPreload() });
    }
  });
});
