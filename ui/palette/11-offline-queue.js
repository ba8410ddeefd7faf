// ---------------------------------------------------------------------------------------
// Offline queue

// Queued under the capture's client key: the replay sends it as the key, so a request that
// reached the service before it failed is not filed a second time.
function enqueueQuiet(text, from = origin) {
  return invoke("queue_put", {
    entry: {
      id: present(from.clientKey) ? from.clientKey : uuid(),
      kind: from.kind === "voice" ? "voice" : "text",
      transcript: text,
      audioPath: from.audioPath,
      captureId: from.captureId,
    },
  });
}

// The entry's id once the audio and the entry are both stored.
async function enqueueVoice(b64, mime) {
  const id = uuid();
  await invoke("queue_save_audio", { id, audioB64: b64 });
  await invoke("queue_put", { entry: { id, kind: "voice", transcript: null, hasAudio: true, mime, audioPath: null, captureId: null } });
  return id;
}

// A recording whose transcription failed is the only copy of its words: it waits in the
// queue for the replay, or is set aside with its audio when the service refused it for
// good, as a refused capture is. "queued", "parked", or "lost" when it could not be kept.
async function keepRecording(b64, mime, err) {
  if (b64 === null) return "lost";
  let id;
  try {
    id = await enqueueVoice(b64, mime);
  } catch (_) {
    return "lost";
  }
  if (!isPermanentStatus(err && err.status)) return "queued";
  return invoke("queue_park", { id }).then(
    () => "parked",
    () => "queued",
  );
}

function enqueueSave(payload) {
  return invoke("queue_put", {
    entry: { id: present(payload.client_key) ? payload.client_key : uuid(), kind: "save", payload },
  });
}

// A timeout, a conflict and a rate limit pass; the rest of 4xx will be answered the same
// way again.
function isPermanentStatus(status) {
  return typeof status === "number" && status >= 400 && status <= 499 && ![401, 408, 409, 429].includes(status);
}

const entryId = (e) => (isObj(e) && typeof e.id === "string" ? e.id : "");

async function flushQueue() {
  if (queueFlushing || !signedIn) return;
  queueFlushing = true;
  let count = 0;
  // A step that comes round again for the same entry means the queue did not take the last
  // change (a full disk, say): stop rather than spin.
  const done = new Set();
  try {
    for (;;) {
      const entries = arr(await invoke("queue_list", {}));
      if (!entries.length) break;
      const entry = entries[0];
      const id = entryId(entry);
      const waiting = isObj(entry) && entry.kind === "voice" && entry.hasAudio === true && !present(entry.captureId);
      const step = (waiting ? "transcribe:" : "file:") + id;
      if (done.has(step)) break;
      done.add(step);
      try {
        if (waiting) {
          const audio = await invoke("queue_load_audio", { id });
          if (typeof audio === "string") {
            const body = await transcribeAudio({
              audioB64: audio,
              mime: present(entry.mime) ? entry.mime : "audio/mp4",
              filename: "recording." + extFor(entry.mime, "mp4"),
              purpose: null,
            });
            await invoke("queue_put", {
              entry: {
                ...entry,
                transcript: str(body.transcript).trim(),
                audioPath: present(body.audio_path) ? body.audio_path : null,
                captureId: present(body.capture_id) ? body.capture_id : null,
                hasAudio: false,
              },
            });
            await invoke("queue_drop_audio", { id });
            continue;
          }
        }
        if (isObj(entry) && entry.kind === "save") {
          const data = await api("POST", "/api/capture", entry.payload === undefined ? null : entry.payload);
          count += arr(isObj(data) ? data.item_ids : null).length + arr(isObj(data) ? data.edited_ids : null).length;
        } else if (!isObj(entry) || typeof entry.transcript !== "string" || !entry.transcript.trim()) {
          await invoke("queue_remove", { id });
          continue;
        } else {
          count += await fileQuietlyJs(entry);
        }
        await invoke("queue_remove", { id });
      } catch (err) {
        if (err && err.signedOut) {
          sessionGone();
          break;
        }
        if (!isPermanentStatus(err && err.status)) break;
        await invoke("queue_park", { id });
      }
    }
  } finally {
    queueFlushing = false;
    if (count > 0) bumpFiled(count);
  }
}

// Files queued words the way an untouched review would: nothing that needs consent.
async function fileQuietlyJs(entry) {
  await refreshContext(false);
  const text = entry.transcript.trim();
  const data = await api("POST", "/api/classify", { transcript: text, context: buildContext() });
  const deferrals = [];
  let items = arr(isObj(data) ? data.items : null)
    .filter(isObj)
    .map((r, i) => {
      const out = { ...r };
      const p = projectOf(r);
      if (p.decision === "propose") {
        if (present(p.proposed_name)) deferrals.push({ index: i, name: p.proposed_name, keywords: arr(p.proposed_keywords) });
        out.project = { ...p, decision: "loose" };
      }
      if (r.invite !== null && r.invite !== undefined) out.invite = null;
      return out;
    });
  let indices = [];
  const deferred = [];
  items.forEach((r, i) => {
    if (isEdit(r)) return;
    if (present(domainOf(r).domain_id)) indices.push(i);
    else if (present(domainOf(r).proposed_name)) deferred.push(r);
  });
  if (!indices.length && !deferred.length) {
    const home = ctx.domains[0];
    if (!home) throw new Error("no life area to file into");
    items = [noteItem(text, text.length <= 64 ? text : text.slice(0, 63) + "…", home)];
    indices = [0];
    // The proposals belonged to items that are not filed.
    deferrals.length = 0;
  }
  const answer = await api("POST", "/api/capture", {
    transcript: text,
    parsed_result: items,
    indices,
    kind: entry.kind,
    file_url: null,
    audio_url: present(entry.audioPath) ? entry.audioPath : null,
    capture_id: present(entry.captureId) ? entry.captureId : null,
    client_key: entry.id,
  });
  const body = isObj(answer) ? answer : {};
  const itemIds = arr(body.item_ids);
  const proposals = deferred.map((r) => ({ kind: "item", payload: r, capture_id: present(body.capture_id) ? body.capture_id : null, transcript: text }));
  for (const d of deferrals) {
    const k = indices.indexOf(d.index);
    if (k >= 0 && k < itemIds.length) proposals.push({ kind: "project", payload: { name: d.name, keywords: d.keywords }, item_id: itemIds[k] });
  }
  if (proposals.length) await api("POST", "/api/proposals", { proposals }).catch(() => {});
  return itemIds.length + arr(body.edited_ids).length;
}

