// Shared by the palette, dropdown and toast pages; loaded before each page's own script,
// so every top-level name here is visible to it.

// Opened from a file in an ordinary browser there is no page bridge: stand one in that
// answers with demo data, so the pages can be looked at without the application.
if (!window.__tevu) {
  (function installPreviewBridge() {
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const email = "demo@example.com";
    const iso = (hoursFromNow) => new Date(Date.now() + hoursFromNow * 3600e3).toISOString();
    const day = (daysFromNow) => iso(daysFromNow * 24).slice(0, 10);
    const demoItem = (title, due) => ({
      intent_text: title.toLowerCase(), action: "create", target_id: null, invite: null,
      type: "task", title, body: null,
      domain: { match: "Home", domain_id: "d-home", confidence: 0.93, proposed_name: null, proposed_keywords: [] },
      project: { decision: "loose", project_id: null, proposed_name: null, proposed_keywords: [], confidence: 0.9 },
      starts_at: null, ends_at: null, due_at: due, all_day: true, tracking_only: false,
      recurrence_rule: null, lifecycle: null, confidence: 0.91, needs_user_input: false, clarifying_question: null,
    });
    const demoAgenda = () => ({
      today: day(0),
      timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      summary: "1 task · 1 event",
      counts: { overdue: 1, todayTasks: 1, todayEvents: 1 },
      overdue: [{ kind: "deadline", title: "Renew the library books", timeLabel: "due Jul 8", label: "Jul 8", day: day(-3), instant: iso(-72), allDay: true, trackingOnly: false }],
      todayEntries: [
        { kind: "event", title: "Dinner with Sam", timeLabel: "7:00 PM", label: "Today", day: day(0), instant: iso(3), allDay: false, trackingOnly: false },
        { kind: "deadline", title: "Send the quarterly numbers", timeLabel: null, label: "Today", day: day(0), instant: null, allDay: true, trackingOnly: false },
      ],
      comingUp: [],
      tracked: [],
      comingBack: [{ title: "Sourdough starter", when: "Friday" }],
    });
    const answers = {
      auth_status: () => ({ signed_in: true, email }),
      login: () => ({ email }),
      sb_select: ({ query = "" } = {}) => {
        if (query.startsWith("domains")) {
          return [
            { id: "d-home", name: "Home", keywords: [], color: "#2F6F63", emoji: "🏡" },
            { id: "d-work", name: "Work", keywords: [], color: "#C0431F", emoji: "💼" },
          ];
        }
        if (query.startsWith("projects")) return [];
        return [{ timezone: Intl.DateTimeFormat().resolvedOptions().timeZone }];
      },
      api_request: async ({ path = "" } = {}) => {
        if (path.startsWith("/api/classify")) {
          await wait(600);
          return {
            status: 200,
            body: {
              readback: "Two things for the house: the gutters this weekend and a call to the plumber.",
              items: [demoItem("Clean the gutters", iso(48)), demoItem("Call the plumber", iso(24))],
            },
          };
        }
        if (path.startsWith("/api/agenda")) return { status: 200, body: demoAgenda() };
        if (path.startsWith("/api/capture")) {
          return { status: 200, body: { capture_id: "c-demo", item_ids: ["i-demo-1", "i-demo-2"], edited_ids: [], warnings: [] } };
        }
        return { status: 200, body: {} };
      },
    };
    const currentWindow = {
      label: "preview",
      setSize: async () => {},
      setFocus: async () => {},
      isVisible: async () => true,
      onFocusChanged: async () => () => {},
    };
    function PreviewLogicalSize(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    window.__tevu = {
      invoke: async (cmd, args) => (answers[cmd] ? answers[cmd](args) : null),
      listen: async () => () => {},
      window: { getCurrent: () => currentWindow },
      LogicalSize: PreviewLogicalSize,
    };
    // Set through the style objects: the pages' policy admits no style attributes.
    document.documentElement.style.background = "linear-gradient(160deg,#C9C2B1,#B7AF9D)";
    const frame = () => {
      Object.assign(document.body.style, { padding: "60px 0 40px", display: "flex", flexDirection: "row", justifyContent: "center" });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", frame);
    else frame();
  })();
}

const BRAND = "quorvel";
// The summon key as every page shows it; the native side shows the same text.
const SUMMON_KEYS = "Ctrl+Alt+Space";
const invoke = window.__tevu.invoke;
const listen = window.__tevu.listen;
const shellWindow = window.__tevu.window;
const LogicalSize = window.__tevu.LogicalSize;

function esc(s) {
  const entities = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  return s === null || s === undefined ? "" : String(s).replace(/[&<>"']/g, (c) => entities[c]);
}

// One remembered height per page: resizing a window is costly and flickers.
let fittedHeight = 0;
async function fitWindow(el, width) {
  try {
    const h = Math.max(40, Math.ceil(el.getBoundingClientRect().height));
    if (h === fittedHeight) return;
    fittedHeight = h;
    await shellWindow.getCurrent().setSize(new LogicalSize(width, h));
  } catch (_) {
    // The window keeps its size.
  }
}

function formatDate(iso, allDay, timezone) {
  try {
    const when = new Date(iso);
    if (Number.isNaN(when.getTime())) return "";
    const opts = { weekday: "short", month: "short", day: "numeric" };
    if (timezone) opts.timeZone = timezone;
    if (!allDay) Object.assign(opts, { hour: "numeric", minute: "2-digit" });
    return new Intl.DateTimeFormat("en-US", opts).format(when);
  } catch (_) {
    return "";
  }
}

// A command that answers {status, body}, as the pages read it: the body of a 2xx answer;
// otherwise a failure with a signed-out mark (a rejection beginning "signed out", or 401),
// with the status (any other answer), or with the rejection's text (no answer at all).
async function serviceAnswer(cmd, args) {
  let res;
  try {
    res = await invoke(cmd, args);
  } catch (rejection) {
    const text = typeof rejection === "string" ? rejection : String(rejection && rejection.message !== undefined ? rejection.message : rejection);
    const err = new Error(text);
    if (text.startsWith("signed out")) err.signedOut = true;
    throw err;
  }
  if (!res || typeof res !== "object" || typeof res.status !== "number") {
    throw new Error("unexpected answer from " + cmd);
  }
  if (res.status === 401) {
    const err = new Error("signed out");
    err.signedOut = true;
    throw err;
  }
  // Only 2xx is success: a redirect that was not followed (a captive portal's 302 to a
  // POST) did not reach the service.
  if (res.status < 200 || res.status >= 300) {
    const body = res.body;
    const said = res.status >= 400 && body && typeof body.error === "string" && body.error !== "";
    const text = said ? body.error : "HTTP " + res.status;
    const err = new Error(text);
    err.status = res.status;
    throw err;
  }
  return res.body;
}

function api(method, path, body) {
  return serviceAnswer("api_request", { method, path, body: body === undefined ? null : body });
}

const MIC_SVG =
  '<svg width="17" height="17" viewBox="0 0 24 24" fill="none" aria-hidden="true">' +
  '<rect x="9" y="3" width="6" height="11" rx="3" fill="currentColor"/>' +
  '<path d="M5.6 11.6a6.4 6.4 0 0 0 12.8 0" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>' +
  '<path d="M12 18v3.2" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>';
const MIC_SVG_SMALL =
  '<svg width="15" height="15" viewBox="0 0 24 24" fill="none" aria-hidden="true">' +
  '<rect x="9" y="3.5" width="6" height="10.5" rx="3" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>' +
  '<path d="M5.8 11.8a6.2 6.2 0 0 0 12.4 0" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/>' +
  '<path d="M12 18v3" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>';
const CHECK_SVG =
  '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" aria-hidden="true">' +
  '<path d="M4.5 12.5l5 5 10-11" stroke="currentColor" stroke-width="2.8" stroke-linecap="round" stroke-linejoin="round"/></svg>';

// Colours come from the user's own data: only hexadecimal literals reach a style.
function domainChipStyle(color) {
  if (typeof color !== "string" || !/^#[0-9a-fA-F]{3,8}$/.test(color)) return "";
  return (
    `background:color-mix(in srgb, ${color} var(--chip-mix, 13%), var(--bg));` +
    `color:color-mix(in srgb, ${color} 62%, var(--ink));`
  );
}

function domainLabel(d) {
  if (!d) return "";
  return (d.emoji ? d.emoji + " " : "") + (d.name === null || d.name === undefined ? "" : d.name);
}
