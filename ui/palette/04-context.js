// ---------------------------------------------------------------------------------------
// Capture context and local records

// The read in flight, if any: one at a time. A caller that finds one waits for it; a forced
// refresh (a sign-in) then reads again, since that read may have started before it.
let contextRead = null;

function refreshContext(force) {
  if (contextRead) return force ? contextRead.catch(() => {}).then(() => refreshContext(true)) : contextRead;
  if (!force && Date.now() - ctx.fetchedAt < CONTEXT_TTL_MS) return Promise.resolve();
  const read = readContext().finally(() => {
    if (contextRead === read) contextRead = null;
  });
  contextRead = read;
  return read;
}

async function readContext() {
  const [domains, projects, profiles] = await Promise.all([
    invoke("sb_select", { query: "domains?select=id,name,keywords,color,emoji&archived=eq.false&order=sort_order" }),
    invoke("sb_select", { query: "projects?select=id,domain_id,name,description,keywords,status&status=in.(active,on_hold)&order=created_at" }),
    invoke("sb_select", { query: "profiles?select=timezone&limit=1" }),
  ]);
  const profile = arr(profiles)[0];
  const tz = isObj(profile) ? str(profile.timezone) : "";
  ctx = {
    domains: arr(domains).filter(isObj),
    projects: arr(projects).filter(isObj),
    timezone: tz || "UTC",
    fetchedAt: Date.now(),
  };
}

function domainById(id) {
  if (!present(id)) return null;
  return ctx.domains.find((d) => d.id === id) || null;
}

// Calendar fields of an instant in the user's zone; UTC when the zone cannot be used.
function zonedParts(when) {
  const opts = { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" };
  let parts;
  try {
    parts = new Intl.DateTimeFormat("en-US", { ...opts, timeZone: ctx.timezone }).formatToParts(when);
  } catch (_) {
    parts = new Intl.DateTimeFormat("en-US", { ...opts, timeZone: "UTC" }).formatToParts(when);
  }
  const out = {};
  for (const p of parts) out[p.type] = p.value;
  return out;
}

function buildContext() {
  const p = zonedParts(new Date(Date.now()));
  return {
    domains: ctx.domains.map((d) => ({ id: d.id, name: d.name, keywords: Array.isArray(d.keywords) ? d.keywords : [] })),
    projects: ctx.projects,
    timezone: ctx.timezone,
    now: `${p.year}-${p.month}-${p.day}T${p.hour}:${p.minute}:${p.second}`,
    current_project: null,
    current_domain: null,
    current_tracking: false,
  };
}

function todayKey() {
  const p = zonedParts(new Date(Date.now()));
  return `${p.year}-${p.month}-${p.day}`;
}

function filedToday() {
  try {
    const rec = JSON.parse(localStorage.getItem("filedToday"));
    if (isObj(rec) && rec.day === todayKey() && Number.isFinite(rec.count)) return rec.count;
  } catch (_) {
    // Unreadable: nothing filed today as far as the page knows.
  }
  return 0;
}

function bumpFiled(n) {
  try {
    localStorage.setItem("filedToday", JSON.stringify({ day: todayKey(), count: Math.max(0, filedToday() + n) }));
  } catch (_) {
    // A count that cannot be stored only loses the footer line.
  }
}

