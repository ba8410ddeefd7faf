// ---------------------------------------------------------------------------------------
// Capture flow

async function classifyAndRoute(text, forceReview) {
  notice = null;
  captureTurn += 1;
  const gen = ++thinkGen;
  setState("thinking");
  let data;
  try {
    try {
      await refreshContext(false);
    } catch (e) {
      // Whatever its text, a failed context read counts as no answer: the words are queued.
      throw { contextFailed: true, cause: e };
    }
    data = await api("POST", "/api/classify", { transcript: text, context: buildContext() });
  } catch (err) {
    if (gen !== thinkGen) return;
    const route = err && err.contextFailed ? "unreachable" : failureRoute(err);
    if (route === "signedout") {
      signedIn = false;
      setState("signin");
    } else if (route === "unreachable") {
      await queueOrWrong(() => enqueueQuiet(text), () => {
        transcript = "";
        resetOrigin();
      });
    } else {
      notice = { kind: "wrong" };
      setState("idle");
    }
    return;
  }
  if (gen !== thinkGen) return;
  const body = isObj(data) ? data : {};
  const items = arr(body.items).filter(isObj);
  if (!items.length) {
    notice = { kind: "nothing" };
    setState("idle");
    return;
  }
  enterReviewState(str(body.readback), items, { existingInvites: isObj(body.existing_invites) ? body.existing_invites : {} });
  if (!forceReview && !forcesReview(items)) {
    await fileNow();
    return;
  }
  setState("review");
}

// The words are cleared only once the queue holds them; a queue that refused them keeps
// them in the input with the "wrong" notice.
async function queueOrWrong(put, clear) {
  try {
    await put();
  } catch (_) {
    notice = { kind: "wrong" };
    setState("idle");
    return;
  }
  clear();
  notice = { kind: "queued" };
  setState("idle");
}

async function fileNow() {
  if (!review) return;
  const indices = saveableIndices();
  if (!indices.length) return;
  disposeCorrectionMic();
  const filedItems = clone(review.items);
  const readback = review.readback;
  const merged = foldForSave(review.items);
  const payload = {
    transcript,
    parsed_result: merged,
    indices,
    kind: origin.kind,
    file_url: null,
    audio_url: origin.audioPath,
    capture_id: origin.captureId,
    client_key: origin.clientKey,
  };
  const filedOrigin = origin;
  setState("thinking");
  let data;
  try {
    data = await api("POST", "/api/capture", payload);
  } catch (err) {
    const route = failureRoute(err);
    if (route === "signedout") {
      signedIn = false;
      setState("signin");
    } else if (route === "unreachable") {
      await queueOrWrong(() => enqueueSave(payload), () => {
        transcript = "";
        resetOrigin();
        review = null;
      });
    } else {
      notice = { kind: "wrong" };
      setState("idle");
    }
    return;
  }
  const body = isObj(data) ? data : {};
  const itemIds = arr(body.item_ids);
  const editedIds = arr(body.edited_ids);
  bumpFiled(itemIds.length + editedIds.length);
  lastFiled = {
    transcript: payload.transcript,
    readback,
    items: filedItems,
    itemIds,
    captureId: filedOrigin.captureId,
    kind: filedOrigin.kind,
    audioPath: filedOrigin.audioPath,
  };
  const receipt = receiptPayload(merged, indices, body);
  transcript = "";
  resetOrigin();
  review = null;
  setState("idle");
  invoke("show_receipt", { payload: receipt, undoable: itemIds.length > 0 }).catch(() => {});
}

function receiptPayload(merged, indices, data) {
  const chosen = indices.map((i) => merged[i]).filter(isObj);
  const creates = chosen.filter((r) => !isEdit(r));
  const edits = chosen.filter((r) => isEdit(r));
  const verb = creates.length ? "Filed" : "Applied";
  const count = creates.length ? creates.length : edits.length;
  const first = creates.length ? creates[0] : edits[0];
  let title;
  let meta;
  if (count === 1) {
    title = `${verb} — ${str(first.title)}`;
    const d = domainOf(first);
    const known = domainById(d.domain_id);
    const label = known ? domainLabel(known) : present(d.proposed_name) ? "✨ " + d.proposed_name : "";
    const anchor = dateAnchor(first);
    const date = present(anchor) ? formatDate(anchor, first.all_day === true, ctx.timezone) : "";
    meta = [str(first.type), label, date].filter((p) => p !== "").join(" · ");
  } else {
    title = `${verb} — ${count} ${creates.length ? "items" : "changes"}`;
    meta = chosen.map((r) => str(r.title)).join(" · ");
  }
  const warnings = arr(isObj(data) ? data.warnings : null).filter((w) => typeof w === "string");
  if (warnings.length) meta = warnings.join(" ");
  return { title, meta, undo: arr(isObj(data) ? data.item_ids : null).length > 0 };
}

function cleanupForDismiss() {
  // The recording goes on to its draft note in the background; the next summon finds a
  // screen that takes input.
  if (state === "listening") {
    stopListening("draft");
    notice = null;
    setState("idle");
  }
  thinkGen += 1;
  disposeCorrectionMic();
  if (state === "review" && review && review.undone) {
    // The capture was filed and pulled back: "esc discard" lets it go, and the next
    // summon starts from an empty input instead of running new words on after it.
    transcript = "";
    resetOrigin();
  }
  if (state === "review") review = null;
  if (state === "thinking" || state === "review") {
    notice = null;
    setState("idle");
  }
}

async function onSummon(ev) {
  // The shell's own time of the summon: a page still loading hears of it late.
  const sent = ev && ev.time;
  summonedAt = Number.isFinite(sent) ? Math.min(sent, Date.now()) : Date.now();
  hadSummon = true;
  if (!signedIn) {
    try {
      const s = await invoke("auth_status", {});
      signedIn = Boolean(s && s.signed_in);
    } catch (_) {
      return;
    }
  }
  if (!signedIn) {
    // A form already shown keeps what was typed into it while the session was checked.
    if (state !== "signin") setState("signin");
    return;
  }
  if (state === "review" || state === "thinking" || state === "listening") {
    render();
    return;
  }
  // A notice that came about while the palette was away is the news of this summon.
  if (notice && notice.keepForSummon) notice.keepForSummon = false;
  else notice = null;
  setState("idle");
  refreshContext(false).catch((err) => {
    if (isSignedOut(err)) sessionGone();
  });
  flushQueue().catch(() => {});
}

// The backend refused the session (a request of this page found out, or the app told it):
// the sign-in form instead of a capture box whose words could not be sent. Typed words stay
// for after the sign-in; a review or a recording in progress is left to finish.
function sessionGone() {
  signedIn = false;
  if (state === "idle") setState("signin");
}

function onSignedOut() {
  signedIn = false;
  captureTurn += 1;
  // No microphone outlives the session; the recording is not kept.
  if (rec) {
    rec.discard = true;
    stopListening();
  }
  review = null;
  transcript = "";
  resetOrigin();
  disposeCorrectionMic();
  setState("signin");
}

async function onUndo() {
  const filed = lastFiled;
  lastFiled = null;
  if (!filed) return;
  const results = await Promise.all(
    filed.itemIds.map((id) =>
      api("DELETE", "/api/items/" + encodeURIComponent(String(id)), null).then(
        () => true,
        () => false,
      ),
    ),
  );
  const undone = results.filter(Boolean).length;
  bumpFiled(-undone);
  transcript = filed.transcript;
  origin = { kind: filed.kind, audioPath: filed.audioPath, captureId: filed.captureId, clientKey: uuid() };
  enterReviewState(filed.readback, filed.items, { undone: true });
  if (undone < filed.itemIds.length) {
    review.readback = `Couldn’t pull everything back — check ${BRAND} before saving again.`;
  }
  setState("review");
  invoke("summon_palette", {}).catch(() => {});
}

async function onFocusChanged(focused) {
  if (focused) return;
  const win = shellWindow.getCurrent();
  let visible = true;
  try {
    visible = await win.isVisible();
  } catch (_) {
    // A failed query counts as visible.
  }
  if (!visible) return;
  // A blur right after summoning comes from whatever closed before the palette opened.
  if (Date.now() - summonedAt <= BLUR_GRACE_MS) {
    try {
      await win.setFocus();
    } catch (_) {
      // The palette stays as it is.
    }
    return;
  }
  if (signingIn) signingIn.lostFocus = true;
  invoke("dismiss_palette", {}).catch(() => {});
}

function commandHeld(e) {
  // Command is the Super key here, which the page may see as Meta; Control stands in too.
  return e.metaKey || e.ctrlKey;
}

function onKeyDown(e) {
  if (e.key === "Escape") {
    e.preventDefault();
    invoke("dismiss_palette", {}).catch(() => {});
    return;
  }
  if (state === "signin" && e.key === "Enter") {
    e.preventDefault();
    doSignin();
    return;
  }
  // Alt+Space is the window menu under most window managers and never arrives there; it
  // still starts a dictation where it does.
  if (state === "idle" && e.code === "Space" && (e.ctrlKey || e.altKey)) {
    e.preventDefault();
    startListening();
    return;
  }
  if (state === "idle" && e.key === "Enter") {
    e.preventDefault();
    const text = transcript.trim();
    if (!text) return;
    resetOrigin();
    classifyAndRoute(text, commandHeld(e));
    return;
  }
  if (state === "listening" && e.key === "Enter") {
    e.preventDefault();
    stopListening();
    return;
  }
  if (state === "review" && e.key === "Enter" && review && !review.busy) {
    const active = document.activeElement;
    if (active && active.tagName === "BUTTON") return;
    e.preventDefault();
    const corr = byId("corr");
    if (corr && active === corr && corr.value.trim() !== "") applyCorrection();
    else fileNow();
  }
}


