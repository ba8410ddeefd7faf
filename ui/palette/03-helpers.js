// ---------------------------------------------------------------------------------------
// Small helpers

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
const str = (v) => (typeof v === "string" ? v : "");
const present = (v) => v !== null && v !== undefined && v !== "";
const byId = (id) => document.getElementById(id);
const rootEl = () => byId("palette");

function uuid() {
  if (window.crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function resetOrigin() {
  origin = { kind: "text", audioPath: null, captureId: null, clientKey: uuid() };
}

// How a failed request is routed: back to sign-in, into the offline queue, or "wrong".
function failureRoute(err) {
  if (err && err.signedOut) return "signedout";
  if (err && typeof err.status === "number") return "status";
  return "unreachable";
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && err.message !== undefined) return String(err.message);
  return String(err);
}

// A command's rejection that says the session is gone.
const isSignedOut = (err) => Boolean(err && err.signedOut) || errorText(err).startsWith("signed out");

const clone = (v) => JSON.parse(JSON.stringify(v));

