// Serves ui/ over loopback the way the app's page server does: every HTML page gets the
// app's page security policy, completed with the hashes of its inline scripts and a fresh
// nonce for each inline style element.
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, "../../../ui");
const FIXTURES_DIR = resolve(here, "../fixtures");

// The shipped policy of the app's configuration, in its order.
export const BASE_POLICY = [
  ["default-src", ["'self'"]],
  ["script-src", ["'self'"]],
  ["style-src", ["'self'", "'unsafe-inline'"]],
  ["connect-src", ["tevu-ipc:", "http://tevu-ipc.localhost"]],
  ["img-src", ["'self'", "data:"]],
];

const STYLE_NONCE_PLACEHOLDER = "__TEVU_STYLE_NONCE__";
const SCRIPT_NONCE_PLACEHOLDER = "__TEVU_SCRIPT_NONCE__";
const GLOBAL_SCRIPTS = ["palette.js", "shared.js"];

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".ttf": "font/ttf",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export function hashSource(text) {
  return "'sha256-" + createHash("sha256").update(text, "utf8").digest("base64") + "'";
}

// The text between the opening and closing tag of every script element without src.
export function inlineScripts(html) {
  const out = [];
  const re = /<script(\s[^>]*)?>([\s\S]*?)<\/script/gi;
  for (const m of html.matchAll(re)) {
    if (!/(^|\s)src\s*=/i.test(m[1] || "")) out.push(m[2]);
  }
  return out;
}

// A folder holding parts.txt is one script kept in parts, as the app's packer reads it: served
// as "<folder>.js", the listed files joined in the listed order, none of them on its own.
const PARTS_LIST = "parts.txt";

export function partNames(folder) {
  return readFileSync(join(folder, PARTS_LIST), "utf8")
    .split("\n")
    .map((line) => line.trimEnd())
    .filter((line) => line && !line.startsWith("#"));
}

// The bytes served for a file under ui/ (or fixtures/); throws for anything not served.
export function servedBytes(full) {
  if (existsSync(join(dirname(full), PARTS_LIST))) throw new Error("a part, not served on its own");
  const folder = full.endsWith(".js") ? full.slice(0, -3) : null;
  if (folder && existsSync(join(folder, PARTS_LIST)))
    return Buffer.concat(partNames(folder).map((name) => readFileSync(join(folder, name))));
  return readFileSync(full);
}

// The text of a file of ui/ as served.
export const servedText = (name) => servedBytes(join(UI_DIR, name)).toString("utf8");

function randomNonce() {
  return randomBytes(8).readBigUInt64LE().toString();
}

function globalHashes() {
  const out = [];
  for (const name of GLOBAL_SCRIPTS) {
    try {
      out.push(hashSource(servedText(name)));
    } catch {
      // Not written yet: nothing to admit.
    }
  }
  return out;
}

// Returns the page with its placeholders replaced, and the completed policy header.
export async function completePage(html) {
  const policy = BASE_POLICY.map(([name, sources]) => [name, [...sources]]);
  const complete = (directive, placeholder, hashes) => {
    const nonces = [];
    html = html.split(placeholder).reduce((acc, part, i) => {
      if (i === 0) return part;
      const n = randomNonce();
      nonces.push(n);
      return acc + n + part;
    }, "");
    if (!nonces.length && !hashes.length) return;
    let entry = policy.find(([name]) => name === directive);
    if (!entry) policy.push((entry = [directive, []]));
    if (!entry[1].includes("'self'")) entry[1].push("'self'");
    for (const n of nonces) entry[1].push(`'nonce-${n}'`);
    entry[1].push(...hashes);
  };
  const scriptHashes = [...globalHashes(), ...inlineScripts(html).map(hashSource)];
  complete("script-src", SCRIPT_NONCE_PLACEHOLDER, scriptHashes);
  complete("style-src", STYLE_NONCE_PLACEHOLDER, []);
  return { html, policy: policy.map(([name, sources]) => [name, ...sources].join(" ")).join("; ") };
}

function contentType(path) {
  const dot = path.lastIndexOf(".");
  return CONTENT_TYPES[dot >= 0 ? path.slice(dot) : ""] || "application/octet-stream";
}

// Files under ui/ at their own paths; test fixtures under /__fixtures/.
function fileFor(urlPath) {
  const path = normalize(decodeURIComponent(urlPath)).replace(/^([/\\])+/, "");
  const [root, rel] = path.startsWith("__fixtures" + sep) ? [FIXTURES_DIR, path.slice(11)] : [UI_DIR, path];
  const full = resolve(root, rel);
  return full.startsWith(root + sep) ? full : null;
}

export async function startServer() {
  const server = createServer(async (req, res) => {
    const urlPath = new URL(req.url, "http://127.0.0.1").pathname;
    const file = fileFor(urlPath);
    let bytes;
    try {
      if (!file) throw new Error("outside");
      bytes = servedBytes(file);
    } catch {
      res.writeHead(500, { "Content-Type": "text/plain" });
      res.end("asset not found: " + urlPath.replace(/^\//, ""));
      return;
    }
    const headers = { "Content-Type": contentType(file), "Cache-Control": "no-store" };
    if (file.endsWith(".html")) {
      const { html, policy } = await completePage(bytes.toString("utf8"));
      headers["Content-Security-Policy"] = policy;
      bytes = Buffer.from(html, "utf8");
    }
    res.writeHead(200, headers);
    res.end(bytes);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return {
    url: (path) => `http://127.0.0.1:${port}/${path}`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
