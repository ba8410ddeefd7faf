// Debian's Chromium driven by playwright-core, with a private HOME and profile, and one
// helper that opens a page of ui/ with the fake bridge installed.
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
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

export async function startBrowser() {
  const home = mkdtempSync(join(tmpdir(), "tevu-pages-"));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache") };
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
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
 * Opens `path` (relative to ui/, or "__fixtures/...") in a fresh context.
 * opts: answers (fake bridge answers; bridge: false leaves window.__tevu absent),
 * colorScheme, reducedMotion, timezoneId, fixedTime, viewport.
 */
export async function openPage(env, path, opts = {}) {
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
  if (opts.fixedTime !== undefined) await page.clock.setFixedTime(opts.fixedTime);
  if (opts.installClock) await page.clock.install();
  const response = await page.goto(env.server.url(path));
  await page.waitForLoadState("load");
  return {
    page,
    response,
    errors,
    violations: () => page.evaluate(() => window.__violations),
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    close: () => context.close(),
  };
}

export async function screenshot(page, name, locator) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, name + ".png");
  await (locator || page).screenshot({ path: file });
  return file;
}
