// ---------------------------------------------------------------------------------------
// Corrections

const REVISE_FAILED = "That didn’t go through — your items are unchanged.";

// Corrections of one review run one after another, each asked of the review the one before
// it left: a spoken correction that lands while a typed one is in flight builds on its
// answer instead of being replaced by it. Another capture's review does not wait for them.
const revisions = new WeakMap();

function applyCorrection(text) {
  const correction = (text !== undefined && text !== null ? String(text) : review ? review.correction : "").trim();
  if (!correction || !review) return Promise.resolve();
  const lineage = review.lineage;
  review.busy = true;
  redrawReview();
  const run = (revisions.get(lineage) || Promise.resolve()).then(() => reviseOnce(lineage, correction));
  revisions.set(lineage, run.catch(() => {}));
  return run;
}

async function reviseOnce(lineage, correction) {
  const r0 = review;
  // Dismissed, signed out or replaced by a newer capture meanwhile: the correction belonged
  // to a review that is gone.
  if (!r0 || r0.lineage !== lineage) return;
  r0.busy = true;
  redrawReview();
  let data;
  try {
    data = await api("POST", "/api/revise", {
      transcript,
      items: foldDomainDecisions(r0.items),
      correction,
      context: buildContext(),
    });
  } catch (err) {
    r0.busy = false;
    if (!(err && err.signedOut)) r0.readback = REVISE_FAILED;
    if (review === r0) redrawReview();
    return;
  }
  if (review !== r0) return;
  const old = review;
  const body = isObj(data) ? data : {};
  const items = arr(body.items).filter(isObj);
  const projectNames = new Set();
  const inviteNames = new Set();
  old.items.forEach((r, i) => {
    if (old.projectAccepts[i] === true && present(projectOf(r).proposed_name)) projectNames.add(projectOf(r).proposed_name);
    if (old.inviteAccepts[i] === true && isObj(r.invite) && present(r.invite.name)) inviteNames.add(r.invite.name);
  });
  const projectAccepts = {};
  const inviteAccepts = {};
  items.forEach((r, j) => {
    const p = projectOf(r);
    if (p.decision === "propose" && projectNames.has(p.proposed_name)) projectAccepts[j] = true;
    if (isObj(r.invite) && inviteNames.has(r.invite.name)) inviteAccepts[j] = true;
  });
  enterReviewState(str(body.readback), items, { projectAccepts, inviteAccepts, undone: old.undone, lineage });
  redrawReview();
}

async function correctionMic() {
  if (corrSession) {
    try {
      corrSession.recorder.stop();
    } catch (_) {
      // Already stopping.
    }
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (_) {
    return;
  }
  // The review may have been left while the microphone was being granted.
  if (state !== "review" || !review || corrSession) {
    stopTracks(stream);
    return;
  }
  const session = { stream, recorder: newRecorder(stream, pickMime()), chunks: [], cancelled: false, stopWatch: () => {} };
  session.recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) session.chunks.push(e.data);
  };
  session.recorder.onstop = () => finishCorrection(session);
  session.recorder.start();
  corrSession = session;
  const cmic = byId("cmic");
  if (cmic) cmic.classList.add("rec");
  session.stopWatch = watchSilence(stream, () => corrSession === session, () => {
    try {
      session.recorder.stop();
    } catch (_) {
      // Already stopping.
    }
  });
}

async function finishCorrection(session) {
  const r0 = review;
  session.stopWatch();
  stopTracks(session.stream);
  if (corrSession === session) corrSession = null;
  const cmic = byId("cmic");
  if (cmic && !corrSession) cmic.classList.remove("rec");
  if (session.cancelled) return;
  const type = recordingType(session.chunks, session.recorder);
  const blob = new Blob(session.chunks, { type });
  if (!blob.size) return;
  let words;
  try {
    const body = await transcribeAudio({ audioB64: await blobToB64(blob), mime: type, filename: "correction." + extFor(type, "webm"), purpose: "correction" });
    words = body.transcript.trim();
  } catch (err) {
    // The spoken words are gone, so say so, as for a typed correction that fails.
    if (!(err && err.signedOut) && review && review === r0) {
      review.readback = REVISE_FAILED;
      redrawReview();
    }
    return;
  }
  if (words) await applyCorrection(words);
}

function disposeCorrectionMic() {
  const s = corrSession;
  if (!s) return;
  corrSession = null;
  s.cancelled = true;
  try {
    s.recorder.stop();
  } catch (_) {
    stopTracks(s.stream);
  }
}

