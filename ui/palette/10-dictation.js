// ---------------------------------------------------------------------------------------
// Dictation

const WAVE_BASE = [8, 16, 11, 19, 7];

function pickMime() {
  if (!hasRecorder()) return "";
  for (const t of ["audio/webm;codecs=opus", "audio/webm", "audio/mp4"]) if (DictationRecorder.isTypeSupported(t)) return t;
  return "";
}

function newRecorder(stream, mime) {
  return new DictationRecorder(stream, mime ? { mimeType: mime, audioBitsPerSecond: DICTATION_BITS_PER_SECOND } : { audioBitsPerSecond: DICTATION_BITS_PER_SECOND });
}

// The recorder's own type, read once it has stopped, names what it recorded, which need not
// be what was asked for when it started.
function recordingType(chunks, recorder) {
  return (chunks[0] && chunks[0].type) || recorder.mimeType || "audio/mp4";
}

// Names the file by what it holds; unknown types take the caller's default.
function extFor(mime, fallback) {
  for (const ext of ["mp4", "wav", "webm"]) if (String(mime).includes(ext)) return ext;
  return fallback;
}

function blobToB64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      const comma = url.indexOf(",");
      if (comma < 0) reject(new Error("unreadable recording"));
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error || new Error("unreadable recording"));
    reader.readAsDataURL(blob);
  });
}

// `transcribe` as the pages read it. Only a 2xx answer that carries a transcript is one: a
// page without words (a portal's) transcribed nothing.
async function transcribeAudio(args) {
  const body = await serviceAnswer("transcribe", args);
  if (!isObj(body) || typeof body.transcript !== "string") throw new Error("no transcript in the answer");
  return body;
}

function watchSilence(stream, isLive, onStop) {
  let ac;
  try {
    ac = new AudioContext();
  } catch (_) {
    return () => {};
  }
  let source;
  let analyser;
  try {
    source = ac.createMediaStreamSource(stream);
    analyser = ac.createAnalyser();
    analyser.fftSize = 1024;
    source.connect(analyser);
  } catch (_) {
    closeAudio(ac);
    return () => {};
  }
  Promise.resolve(ac.resume()).catch(() => {});
  const start = Date.now();
  const samples = new Float32Array(1024);
  let spoken = false;
  let lastVoice = 0;
  let timer = null;
  const cleanup = () => {
    if (timer === null) return;
    clearInterval(timer);
    timer = null;
    try {
      source.disconnect();
    } catch (_) {
      // Already disconnected.
    }
    closeAudio(ac);
  };
  timer = setInterval(() => {
    if (!isLive()) {
      cleanup();
      return;
    }
    analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (let k = 0; k < samples.length; k++) sum += samples[k] * samples[k];
    const now = Date.now();
    if (Math.sqrt(sum / samples.length) > 0.03) {
      spoken = true;
      lastVoice = now;
    }
    if (spoken && now - lastVoice >= 2000 && now - start >= 1500) {
      cleanup();
      onStop();
    }
  }, 150);
  return cleanup;
}

function paintWave(level) {
  const wave = byId("wave");
  if (!wave) return;
  [...wave.children].forEach((bar, k) => {
    bar.style.height = Math.max(3, WAVE_BASE[k] * (0.3 + level)) + "px";
  });
}

function startWave(session) {
  try {
    const ac = new AudioContext();
    session.waveCtx = ac;
    const analyser = ac.createAnalyser();
    analyser.fftSize = 64;
    ac.createMediaStreamSource(session.stream).connect(analyser);
    Promise.resolve(ac.resume()).catch(() => {});
    const data = new Uint8Array(analyser.frequencyBinCount);
    const frame = () => {
      if (state === "listening" && byId("wave")) {
        analyser.getByteFrequencyData(data);
        let sum = 0;
        for (const v of data) sum += v;
        paintWave(Math.min(1, sum / data.length / 90));
      }
      session.waveFrame = requestAnimationFrame(frame);
    };
    session.waveFrame = requestAnimationFrame(frame);
  } catch (_) {
    // No waveform; the recording goes on.
  }
}

function stopWave(session) {
  cancelAnimationFrame(session.waveFrame);
  if (session.waveCtx) closeAudio(session.waveCtx);
}

async function startListening() {
  if (state === "listening") return;
  const gen = thinkGen;
  const turn = captureTurn;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (_) {
    notice = null;
    setState("idle");
    const input = byId("in");
    if (input) input.placeholder = "the mic’s off in the system’s sound settings — typing works too";
    return;
  }
  // Two starts raced for the microphone (the first keeps it), or the palette was closed,
  // signed out or moved to another capture while it was being granted.
  if (state !== "idle" || gen !== thinkGen || turn !== captureTurn) {
    stopTracks(stream);
    return;
  }
  const session = {
    stream,
    recorder: newRecorder(stream, pickMime()),
    chunks: [],
    intent: null,
    discard: false,
    turn: ++captureTurn,
    compose: transcript,
    waveCtx: null,
    waveFrame: 0,
    stopWatch: () => {},
  };
  session.recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) session.chunks.push(e.data);
  };
  session.recorder.onstop = () => finishListening(session);
  session.recorder.start();
  rec = session;
  setState("listening");
  startWave(session);
  session.stopWatch = watchSilence(stream, () => rec === session && state === "listening", () => stopListening());
}

function stopListening(intent) {
  const session = rec;
  if (!session) return;
  session.intent = intent === "draft" ? "draft" : null;
  try {
    session.recorder.stop();
  } catch (_) {
    // The session finishes from its own stop handler.
  }
  rec = null;
}

async function finishListening(session) {
  session.stopWatch();
  stopWave(session);
  stopTracks(session.stream);
  if (session.discard) return;
  // The answer belongs to this recording's turn: a newer capture, review, compose text or
  // a sign-out since then keeps it off the screen.
  const movedOn = () => captureTurn !== session.turn || transcript !== session.compose || review !== null || !signedIn;
  const type = recordingType(session.chunks, session.recorder);
  const blob = new Blob(session.chunks, { type });
  if (!blob.size) {
    if (state === "listening" && !rec) setState("idle");
    return;
  }
  const draft = session.intent === "draft";
  if (!draft && !movedOn()) setState("thinking");
  let b64 = null;
  try {
    b64 = await blobToB64(blob);
  } catch (_) {
    // Not readable: the recording cannot be sent or kept.
  }
  let body;
  try {
    if (b64 === null) throw new Error("unreadable recording");
    body = await transcribeAudio({ audioB64: b64, mime: type, filename: "recording." + extFor(type, "webm"), purpose: null });
  } catch (err) {
    const kept = await keepRecording(b64, type, err);
    const moved = draft || movedOn();
    if (err && err.signedOut) {
      signedIn = false;
      if (!moved) setState("signin");
      return;
    }
    if (moved) return;
    notice = { kind: kept };
    setState("idle");
    return;
  }
  const words = str(body.transcript).trim();
  const spoken = {
    kind: "voice",
    audioPath: present(body.audio_path) ? body.audio_path : null,
    captureId: present(body.capture_id) ? body.capture_id : null,
    clientKey: uuid(),
  };
  if (draft) {
    await fileDraftNote(words, spoken, movedOn);
    return;
  }
  if (movedOn()) {
    // Kept as a draft that the replay files quietly; after a sign-out it is not kept.
    if (words && signedIn) await enqueueQuiet(words, spoken).catch(() => {});
    return;
  }
  origin = spoken;
  transcript = words;
  if (!words) {
    notice = { kind: "nothing" };
    setState("idle");
    return;
  }
  await classifyAndRoute(words, true);
}

// The title of a draft note: long words are cut at the last white space within 63 characters.
function draftTitle(text) {
  if (text.length <= 64) return text;
  return text.slice(0, 63).replace(/\s+\S*$/, "") + "…";
}

// Runs in the background of whatever the palette shows by then: the screen, the compose
// text and the origin stay the user's.
async function fileDraftNote(text, from, movedOn) {
  if (!text) return;
  try {
    await refreshContext(false);
    const home = ctx.domains[0];
    if (!home) {
      // Nowhere to file it: the words wait in the compose text while that is free.
      if (!movedOn() && state === "idle") {
        origin = from;
        transcript = text;
        setState("idle");
      } else {
        await enqueueQuiet(text, from).catch(() => {});
      }
      return;
    }
    const data = await api("POST", "/api/capture", {
      transcript: text,
      parsed_result: [noteItem(text, draftTitle(text), home)],
      indices: [0],
      kind: from.kind,
      file_url: null,
      audio_url: from.audioPath,
      capture_id: from.captureId,
      client_key: from.clientKey,
    });
    bumpFiled(arr(isObj(data) ? data.item_ids : null).length);
  } catch (err) {
    if (!(err && err.signedOut)) await enqueueQuiet(text, from).catch(() => {});
  }
}

