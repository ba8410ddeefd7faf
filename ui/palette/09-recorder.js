// ---------------------------------------------------------------------------------------
// Recorder: the microphone stream through the audio tap above, encoded as Opus by the
// engine's WebCodecs and packed into WebM by the vendored muxer, with the parts of the media
// recorder interface that the palette uses. The engine's own media recorder cannot be relied
// on here (it drops the end of some recordings). Where Opus cannot be encoded, the recording
// is 16 kHz WAV: eight times larger, but whole.

const WAV_RATE = 16000;
const OPUS_RATE = 48000;
const OPUS_TYPE = "audio/webm;codecs=opus";
const DICTATION_BITS_PER_SECOND = 32000;
// Silence fed after a recording's end, and how long its last packets may take to come out.
const TAIL_PUSH_SECONDS = 0.25;
const TAIL_WAIT_MS = 3000;
const TAP_FLUSH_WAIT_MS = 10000;

const opusConfig = (rate, bitrate) => ({ codec: "opus", sampleRate: rate, numberOfChannels: 1, bitrate });

// Asked when the first recording starts, not before: asking starts the engine's media
// framework, which stays resident. Until the answer, Opus counts as unsupported.
let opusSupported = false;
let opusProbe = null;

// The muxer is a file of its own beside the pages, loaded once the recorder asks for it.
function loadMuxer() {
  return new Promise((resolve) => {
    if (typeof WebMMuxer === "object") return resolve(true);
    const script = document.createElement("script");
    script.src = "vendor/webm-muxer.js";
    script.onload = () => resolve(typeof WebMMuxer === "object");
    script.onerror = () => resolve(false);
    document.head.appendChild(script);
  });
}

function probeOpus() {
  if (!opusProbe) {
    opusProbe = (async () => {
      try {
        opusSupported =
          typeof AudioEncoder === "function" && typeof AudioData === "function" &&
          (await AudioEncoder.isConfigSupported(opusConfig(OPUS_RATE, DICTATION_BITS_PER_SECOND))).supported === true &&
          (await loadMuxer());
      } catch (_) {
        opusSupported = false;
      }
      return opusSupported;
    })();
  }
  return opusProbe;
}

function stopTracks(stream) {
  try {
    for (const t of stream.getTracks()) t.stop();
  } catch (_) {
    // Nothing left to release.
  }
}

function closeAudio(ac) {
  try {
    Promise.resolve(ac.close()).catch(() => {});
  } catch (_) {
    // Already closed.
  }
}

// The encoder's own rate where the engine resamples the microphone to it, else the engine's.
function tapContext(stream) {
  try {
    const ac = new AudioContext({ sampleRate: OPUS_RATE });
    try {
      return [ac, ac.createMediaStreamSource(stream)];
    } catch (_) {
      closeAudio(ac);
    }
  } catch (_) {
    // This engine keeps its own rate.
  }
  const ac = new AudioContext();
  try {
    return [ac, ac.createMediaStreamSource(stream)];
  } catch (e) {
    closeAudio(ac);
    throw e;
  }
}

async function openTap(stream, onSamples) {
  const [ac, source] = tapContext(stream);
  try {
    await ac.audioWorklet.addModule(PALETTE_SCRIPT_URL);
    const node = new AudioWorkletNode(ac, "tevu-pcm-tap", { channelCount: 1, channelCountMode: "explicit" });
    let flushed = () => {};
    let closed = false;
    node.port.onmessage = (e) => {
      if (e.data instanceof Float32Array && !closed) onSamples(e.data);
      else if (e.data === "flushed") flushed();
    };
    source.connect(node);
    node.connect(ac.destination);
    Promise.resolve(ac.resume()).catch(() => {});
    return {
      rate: ac.sampleRate,
      async close() {
        await new Promise((resolve) => {
          flushed = resolve;
          // The last samples are the user's last words: a busy machine delivers them seconds
          // late, and only an audio thread that has stopped altogether gives up on them.
          setTimeout(resolve, TAP_FLUSH_WAIT_MS);
          node.port.postMessage("flush");
        });
        closed = true;
        try {
          source.disconnect();
          node.disconnect();
        } catch (_) {
          // Already disconnected.
        }
        closeAudio(ac);
      },
    };
  } catch (e) {
    closeAudio(ac);
    throw e;
  }
}

// 16-bit mono PCM at the speech rate; each output sample averages the input samples it covers.
function encodeWav(chunks, fromRate) {
  let total = 0;
  for (const c of chunks) total += c.length;
  const input = new Float32Array(total);
  let at = 0;
  for (const c of chunks) {
    input.set(c, at);
    at += c.length;
  }
  const ratio = fromRate / WAV_RATE;
  const outLen = ratio > 1 ? Math.floor(total / ratio) : total;
  const rate = ratio > 1 ? WAV_RATE : fromRate;
  const view = new DataView(new ArrayBuffer(44 + outLen * 2));
  const ascii = (off, s) => [...s].forEach((ch, k) => view.setUint8(off + k, ch.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + outLen * 2, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, outLen * 2, true);
  for (let j = 0; j < outLen; j++) {
    let v;
    if (ratio > 1) {
      const from = Math.floor(j * ratio);
      const to = Math.min(total, Math.max(from + 1, Math.floor((j + 1) * ratio)));
      let sum = 0;
      for (let k = from; k < to; k++) sum += input[k];
      v = sum / (to - from);
    } else {
      v = input[j];
    }
    v = Math.max(-1, Math.min(1, v));
    view.setInt16(44 + j * 2, v < 0 ? v * 0x8000 : v * 0x7fff, true);
  }
  return new Blob([view.buffer], { type: "audio/wav" });
}

const isWavType = (type) => /^audio\/(wav|wave|x-wav)\b/i.test(type);

// Decoders need the Opus identification header in the track; an engine that gives none
// gets the standard one for mono (pre-skip: the reference encoder's look-ahead).
function withOpusHead(meta, rate) {
  const config = (meta && meta.decoderConfig) || {};
  if (config.description) return meta;
  const head = new Uint8Array(19);
  const view = new DataView(head.buffer);
  [..."OpusHead"].forEach((ch, k) => (head[k] = ch.charCodeAt(0)));
  head[8] = 1;
  head[9] = 1;
  view.setUint16(10, 312, true);
  view.setUint32(12, rate, true);
  return { ...meta, decoderConfig: { codec: "opus", sampleRate: rate, numberOfChannels: 1, ...config, description: head } };
}

// Samples at 48 kHz that decoders drop from the start, from the identification header.
function opusPreSkip(head) {
  try {
    const b = ArrayBuffer.isView(head) ? new Uint8Array(head.buffer, head.byteOffset, head.byteLength) : new Uint8Array(head);
    return b.length >= 12 && String.fromCharCode(...b.subarray(0, 8)) === "OpusHead" ? b[10] | (b[11] << 8) : 0;
  } catch (_) {
    return 0;
  }
}

// An Opus packet's length in microseconds, from its table-of-contents byte (RFC 6716, 3.1).
function opusPacketMicros(packet) {
  const config = packet[0] >> 3;
  const frame = config < 12 ? [10000, 20000, 40000, 60000][config % 4] : config < 16 ? [10000, 20000][config % 2] : [2500, 5000, 10000, 20000][config % 4];
  const code = packet[0] & 3;
  return frame * (code === 0 ? 1 : code < 3 ? 2 : packet[1] & 0x3f);
}

// One Opus track in WebM, fed with mono samples at `rate`. finish() gives the recording, or
// null when any part of it could not be encoded. Written as a stream, the way recorders
// write WebM: the seekable form reserves 8 KiB for the codec header, two seconds of speech
// at this rate, and a recording is only ever read from its start.
function openOpus(rate, bitrate) {
  const muxer = new WebMMuxer.Muxer({
    target: new WebMMuxer.ArrayBufferTarget(),
    audio: { codec: "A_OPUS", sampleRate: rate, numberOfChannels: 1 },
    streaming: true,
    firstTimestampBehavior: "offset",
  });
  let failed = false;
  let frames = 0;
  let written = 0;
  let preSkip = 0;
  // Once the recording has ended: how far the packets must reach to hold all of it. Decoders
  // drop the pre-skip from the start, so the packets must reach that much further.
  let spoken = Infinity;
  const end = () => spoken + (preSkip * 1e6) / 48000;
  let covered = () => {};
  const encoder = new AudioEncoder({
    // Each packet is placed after the ones before it by its own length: an engine may stamp
    // every packet of one input with that input's time, which decoders reject.
    output: (chunk, meta) => {
      try {
        // The silence fed after the end only pushes the end out.
        if (written >= end()) return;
        const packet = new Uint8Array(chunk.byteLength);
        chunk.copyTo(packet);
        const track = withOpusHead(meta, rate);
        if (track && track.decoderConfig) preSkip = opusPreSkip(track.decoderConfig.description);
        muxer.addAudioChunkRaw(packet, "key", written, track);
        written += opusPacketMicros(packet);
        if (written >= end()) covered();
      } catch (_) {
        failed = true;
        covered();
      }
    },
    error: () => {
      failed = true;
      covered();
    },
  });
  encoder.configure(opusConfig(rate, bitrate));
  const feed = (samples) => {
    if (failed) return;
    try {
      // Timestamps count samples, so the file lasts exactly as long as what was heard.
      const data = new AudioData({ format: "f32-planar", sampleRate: rate, numberOfFrames: samples.length, numberOfChannels: 1, timestamp: Math.round((frames * 1e6) / rate), data: samples });
      frames += samples.length;
      encoder.encode(data);
      data.close();
    } catch (_) {
      failed = true;
    }
  };
  return {
    encode: feed,
    async finish() {
      try {
        // The encoder keeps back its look-ahead and the last part-frame, and an engine may
        // resolve a flush before it has given out all it was fed; silence after the end
        // pushes the user's last words out, and the file ends once they are in it.
        const reached = new Promise((resolve) => (covered = resolve));
        spoken = (frames * 1e6) / rate;
        if (written >= end()) covered();
        feed(new Float32Array(Math.ceil(rate * TAIL_PUSH_SECONDS)));
        await encoder.flush();
        if (!failed && written < end()) await Promise.race([reached, new Promise((resolve) => setTimeout(resolve, TAIL_WAIT_MS))]);
        encoder.close();
        if (failed || written < end()) return null;
        muxer.finalize();
        return new Blob([muxer.target.buffer], { type: OPUS_TYPE });
      } catch (_) {
        return null;
      }
    },
    close() {
      try {
        encoder.close();
      } catch (_) {
        // Already closed.
      }
    },
  };
}

class DictationRecorder {
  static isTypeSupported(type) {
    if (typeof type !== "string") return false;
    const t = type.replace(/\s+/g, "").toLowerCase();
    return isWavType(t) || (opusSupported && (t === OPUS_TYPE || t === "audio/webm"));
  }

  constructor(stream, options = {}) {
    this.stream = stream;
    this.mimeType = typeof options.mimeType === "string" ? options.mimeType : "";
    this.audioBitsPerSecond = options.audioBitsPerSecond || DICTATION_BITS_PER_SECOND;
    this.state = "inactive";
    this.ondataavailable = null;
    this.onstop = null;
    // The samples are kept beside the encoder's output: an encoder that fails part-way
    // leaves the WAV of the whole recording, never a lost one.
    this.pcm = [];
    this.opus = null;
    this.tap = null;
  }

  start() {
    if (this.state !== "inactive") throw new DOMException("already recording", "InvalidStateError");
    this.state = "recording";
    this.tap = this.open().catch(() => null);
  }

  // The tap opens without waiting for the engine's answer on Opus: what it hears meanwhile
  // waits in `pcm` and goes to the encoder first, so either kind of recording is whole from
  // its first sample.
  async open() {
    const answer = isWavType(this.mimeType) ? Promise.resolve(false) : probeOpus();
    const tap = await openTap(this.stream, (samples) => {
      this.pcm.push(samples);
      if (this.opus) this.opus.encode(samples);
    });
    if (await answer) {
      try {
        this.opus = openOpus(tap.rate, this.audioBitsPerSecond);
        for (const samples of this.pcm) this.opus.encode(samples);
      } catch (_) {
        this.opus = null;
      }
    }
    return tap;
  }

  stop() {
    if (this.state === "inactive") throw new DOMException("not recording", "InvalidStateError");
    this.state = "inactive";
    this.finish();
  }

  async finish() {
    const tap = await this.tap;
    if (tap) await tap.close();
    let data = null;
    if (this.opus) {
      if (this.pcm.length) data = await this.opus.finish();
      else this.opus.close();
    }
    if (!data) data = tap && this.pcm.length ? encodeWav(this.pcm, tap.rate) : new Blob([], { type: "audio/wav" });
    this.pcm = [];
    this.opus = null;
    // As a media recorder's does, the type now names what was recorded.
    this.mimeType = data.type;
    if (this.ondataavailable) this.ondataavailable({ data });
    if (this.onstop) this.onstop();
  }
}

const hasRecorder = () => typeof AudioContext === "function" && typeof AudioWorkletNode === "function";

