// ---------------------------------------------------------------------------------------
// Page state. One palette page lives as long as the application.

let state = "idle";
let signedIn = false;
let transcript = "";
let notice = null;
let origin = null;
let review = null;
let lastFiled = null;
let thinkGen = 0;
// Raised by every new capture (typed words sent, a recording started) and by sign-out: a
// late dictation answer from an earlier turn must not take the screen.
let captureTurn = 0;
let shortcutBound = true;
// Why the summon key is not bound ("taken", "no_portal", "not_bound", "refused"), and
// whether the summon action has been used, which means someone gave it a key of their own.
let shortcutReason = null;
let summonActionUsed = false;
let focusIdx = -1;
let summonedAt = 0;
// The summon hint waits for the first summon: the hidden window draws at start-up too.
let hadSummon = false;
// The sign-in in flight, {lostFocus}: whether the palette closed on a focus loss meanwhile.
let signingIn = null;

let ctx = { domains: [], projects: [], timezone: "UTC", fetchedAt: 0 };
let rec = null;
let corrSession = null;
let queueFlushing = false;

// Where this script came from: the recorder's audio tap loads it again on the audio thread.
const PALETTE_SCRIPT_URL = typeof document !== "undefined" && document.currentScript ? document.currentScript.src : "palette.js";

