// Debian's Chromium driven by playwright-core, with a private HOME and profile, and one
// helper that opens a page of ui/ with the fake bridge installed.
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_BRIDGE = readFileSync(join(here, "fake-bridge.js"), "utf8");
export const ARTIFACTS = resolve(here, "../artifacts");

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// Records policy violations from the first moment of every document.
function collectViolations() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
}

// opts.args: further Chromium flags for one test file (for example a fake microphone).
export async function startBrowser(opts = {}) {
  const home = mkdtempSync(join(tmpdir(), "tevu-pages-"));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache") };
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_FLAGS, ...(opts.args || [])],
    env,
  });
  const server = await startServer();
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * A browser tab with the fake bridge installed before every document it loads; load()
 * navigates it afresh, which is far cheaper than a new tab.
 * opts: answers (the fake bridge's answers at load; bridge: false leaves window.__tevu
 * absent), colorScheme, reducedMotion, timezoneId, fixedTime, installClock, viewport,
 * deviceScaleFactor, stubScripts (paths answered with an empty script).
 */
export async function openSession(env, opts = {}) {
  const context = await env.browser.newContext({
    colorScheme: opts.colorScheme || "light",
    reducedMotion: opts.reducedMotion || "no-preference",
    timezoneId: opts.timezoneId || "UTC",
    locale: "en-US",
    viewport: opts.viewport || { width: 700, height: 600 },
    deviceScaleFactor: opts.deviceScaleFactor || 1,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(collectViolations);
  if (opts.bridge !== false) {
    await page.addInitScript({ content: `${FAKE_BRIDGE}\ninstallFakeBridge(${JSON.stringify({ answers: opts.answers || {} })});` });
  }
  for (const path of opts.stubScripts || []) {
    await page.route(env.server.url(path), (route) => route.fulfill({ status: 200, contentType: "text/javascript", body: "" }));
  }
  if (opts.fixedTime !== undefined) await page.clock.setFixedTime(opts.fixedTime);
  if (opts.installClock) await page.clock.install();
  const session = {
    page,
    errors,
    response: null,
    // Loads path afresh; answers, when given, replace the fake bridge's answers once the page
    // has loaded, or before its first script runs when atLoad is set (for pages that call
    // commands as they load).
    async load(path, answers, { atLoad = false } = {}) {
      errors.length = 0;
      await page.setViewportSize(opts.viewport || { width: 700, height: 600 });
      const early = answers && atLoad ? await page.addInitScript((a) => { window.__fake.answers = a; }, answers) : null;
      try {
        session.response = await page.goto(env.server.url(path));
        await page.waitForLoadState("load");
      } finally {
        await early?.dispose();
      }
      if (answers && !early) await page.evaluate((a) => { window.__fake.answers = a; }, answers);
      return session;
    },
    violations: () => page.evaluate(() => window.__violations),
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    close: () => context.close(),
  };
  return session;
}

// One tab per distinct set of options, reused by the tests of a file one after another.
export function sessionPool(getEnv) {
  const pool = new Map();
  return {
    async get(opts = {}) {
      const key = JSON.stringify(opts);
      if (!pool.has(key)) pool.set(key, await openSession(getEnv(), opts));
      return pool.get(key);
    },
    async closeAll() {
      for (const s of pool.values()) await s.close();
      pool.clear();
    },
  };
}

/**
 * One browser for a test file, closed with its tabs when the file's tests end. run()
 * loads a page in the tab kept for its options, hands it to fn, then checks that no
 * script failed and the page policy was never violated. answersAtLoad puts the answers in
 * place before the page's own scripts run.
 */
export function pagesUnderTest() {
  let env;
  const pool = sessionPool(() => env);
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await pool.closeAll();
    await env?.close();
  });
  return {
    async run(path, { answers, answersAtLoad, ...opts }, fn) {
      const p = await pool.get(opts);
      await p.load(path, opts.bridge === false ? undefined : answers || {}, { atLoad: !!answersAtLoad });
      await fn(p);
      assert.deepEqual(p.errors, []);
      assert.deepEqual(await p.violations(), []);
    },
  };
}

export async function screenshot(page, name, locator) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, name + ".png");
  await (locator || page).screenshot({ path: file });
  return file;
}
