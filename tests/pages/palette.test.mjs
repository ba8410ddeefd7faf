// Design tokens and the palette's markup and style. The palette's own script is left out
// (answered empty) so that these tests see only markup and style.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { pagesUnderTest, screenshot } from "./lib/browser.mjs";
import { hashSource, servedText, UI_DIR } from "./lib/server.mjs";

const VIEWS = readFileSync(new URL("./fixtures/palette-views.js", import.meta.url), "utf8");

// Every colour and mix token: name, light value, dark value (null: keeps the light one).
const TOKENS = [
  ["bg", "#F4ECDA", "#1C150F"],
  ["surface", "rgba(255, 253, 247, 0.96)", "rgba(38, 32, 26, 0.96)"],
  ["surface-review", "rgba(255, 253, 247, 0.97)", "rgba(38, 32, 26, 0.97)"],
  ["ink", "#2A1E14", "#F4ECDA"],
  ["ink2", "#6B5C48", "#A8987F"],
  ["faint", "#AC9B80", "#84745C"],
  ["line", "#E6DCC4", "#3A3026"],
  ["divider", "#EEE5CE", "#2E2620"],
  ["fill2", "#EFE4CD", "#332A20"],
  ["accent", "#E0532B", "#E0532B"],
  ["accent-tint", "#F8E2D5", "#3B2418"],
  ["on-accent", "#F4ECDA", null],
  ["accent-text", "#C0431F", "#FFB055"],
  ["cat-event", "#2F6F63", "#5F9E86"],
  ["point", "radial-gradient(circle at 42% 36%, #F6A53A, #E0532B 55%, #C0431F)", "radial-gradient(circle at 42% 36%, #FFB055, #E0532B)"],
  ["danger", "#B3402F", "#D97F6C"],
  ["friend", "#C25B85", "#C9749B"],
  ["warn-bg", "#F6E9C9", "#352B15"],
  ["warn-ink", "#8A6A2E", "#D9B36A"],
  ["hairline", "rgba(42, 30, 20, 0.12)", "rgba(255, 255, 255, 0.09)"],
  ["kbd-bg", "#EFE4CD", "#332A20"],
  ["kbd-ink", "#6B5C48", "#A8987F"],
  ["card-bg", "#F4ECDA", "#1C150F"],
  ["mic-glyph", "#F4ECDA", "#F4ECDA"],
  ["type-pill-bg", "#2A1E14", "#F4ECDA"],
  ["type-pill-ink", "#F4ECDA", "#1C150F"],
  ["chip-mix", "13%", "22%"],
];

const pages = pagesUnderTest();
const withPalette = (opts, fn) => pages.run("palette.html", { stubScripts: ["palette.js"], ...opts }, fn);

const showView = (page, name) => page.evaluate(`${VIEWS}\npaletteView(${JSON.stringify(name)})`);

describe("palette markup", () => {
  test("links the tokens and its style, holds one empty container, then loads its scripts", () => {
    const html = readFileSync(join(UI_DIR, "palette.html"), "utf8");
    const doc = html.replace(/\s+/g, " ");
    assert.match(doc, /<meta charset="utf-8">/i);
    const order = [...html.matchAll(/<(link|script|div|style)\b[^>]*>/gi)].map((m) => m[0]);
    assert.deepEqual(order, [
      '<link rel="stylesheet" href="tokens.css">',
      '<link rel="stylesheet" href="palette.css">',
      '<div id="palette">',
      '<script src="shared.js">',
      '<script src="palette.js">',
    ]);
    assert.match(doc, /<div id="palette"><\/div>/);
    assert.doesNotMatch(html, /style=|<style|<script>/i);
  });

  test("is served with the global script hashes and its style policy unchanged", async () => {
    await withPalette({}, async ({ response }) => {
      const csp = response.headers()["content-security-policy"];
      const globals = ["palette.js", "shared.js"]
        .map((f) => { try { return hashSource(servedText(f)); } catch { return null; } })
        .filter(Boolean);
      assert.ok(csp.includes(`script-src 'self' ${globals.join(" ")};`), csp);
      assert.ok(csp.includes("style-src 'self' 'unsafe-inline';"), csp);
    });
  });

  test("the card is 640 wide; review changes only its surface and bottom padding", async () => {
    await withPalette({}, async ({ page }) => {
      await showView(page, "idle");
      const idle = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById("palette"));
        return { width: document.getElementById("palette").getBoundingClientRect().width, radius: s.borderRadius, padding: s.padding, bg: s.backgroundColor, overflow: s.overflow };
      });
      assert.deepEqual(idle, { width: 640, radius: "18px", padding: "16px 18px 12px", bg: "rgba(255, 253, 247, 0.96)", overflow: "hidden" });
      await showView(page, "review");
      const review = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById("palette"));
        return { padding: s.padding, bg: s.backgroundColor };
      });
      assert.deepEqual(review, { padding: "16px 18px 14px", bg: "rgba(255, 253, 247, 0.97)" });
    });
  });

  test("the card list scrolls past 320 pixels and the domain picker past 220", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const root = document.getElementById("palette");
        root.className = "review";
        const cards = Array.from({ length: 14 }, (_, i) => `<div class="card"><input class="card-title" value="item ${i}"></div>`).join("");
        const picks = Array.from({ length: 14 }, (_, i) => `<button data-v="d${i}">Domain ${i}</button>`).join("");
        root.innerHTML = `<div class="cards">${cards}</div><div class="picker">${picks}</div>`;
        const c = root.querySelector(".cards");
        const p = root.querySelector(".picker");
        return {
          cards: [c.clientHeight, c.scrollHeight > c.clientHeight, getComputedStyle(c).overflowY],
          picker: [p.getBoundingClientRect().height, p.scrollHeight > p.clientHeight, getComputedStyle(p).overflowY, getComputedStyle(p).zIndex],
        };
      });
      assert.deepEqual(got, { cards: [320, true, "auto"], picker: [220, true, "auto", "5"] });
    });
  });
});

describe("design tokens", () => {
  for (const scheme of ["light", "dark"]) {
    test(`every token of the ${scheme} set applies`, async () => {
      await withPalette({ colorScheme: scheme }, async ({ page }) => {
        const expected = TOKENS.map(([name, light, dark]) => [name, scheme === "dark" && dark !== null ? dark : light]);
        const mismatches = await page.evaluate((tokens) => {
          const probe = document.createElement("div");
          document.body.append(probe);
          // Resolve through a real property so that spelling differences do not matter.
          const resolve = (value, prop) => {
            probe.style.setProperty(prop, "");
            probe.style.setProperty(prop, value);
            return getComputedStyle(probe).getPropertyValue(prop);
          };
          const out = [];
          for (const [name, want] of tokens) {
            let got;
            let expect;
            if (name === "chip-mix") {
              got = getComputedStyle(document.documentElement).getPropertyValue("--chip-mix").trim();
              expect = want;
            } else {
              const prop = name === "point" ? "background-image" : "color";
              got = resolve(`var(--${name})`, prop);
              expect = resolve(want, prop);
            }
            if (got !== expect) out.push({ name, got, expect });
          }
          return out;
        }, expected);
        assert.deepEqual(mismatches, []);
      });
    });
  }

  test("the display font's two faces load from the embedded files", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate(async () => {
        const bold = await document.fonts.load('700 20px "Bricolage Grotesque"');
        const extra = await document.fonts.load('800 20px "Bricolage Grotesque"');
        const probe = document.createElement("span");
        probe.className = "serif"; // 16 px: -0.01em is -0.16 px
        document.body.append(probe);
        const s = getComputedStyle(probe);
        return {
          faces: [...bold, ...extra].map((f) => [f.family.replace(/"/g, ""), f.weight, f.status]),
          serif: [s.fontFamily, s.fontWeight, s.letterSpacing],
        };
      });
      assert.deepEqual(got.faces, [
        ["Bricolage Grotesque", "700", "loaded"],
        ["Bricolage Grotesque", "800", "loaded"],
      ]);
      assert.deepEqual(got.serif, ['"Bricolage Grotesque", Georgia, serif', "700", "-0.16px"]);
    });
  });

  test("base rules: transparent, unselectable, unscrolled pages; elements without margins", async () => {
    await withPalette({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const pick = (el) => {
          const s = getComputedStyle(el);
          return [s.backgroundColor, s.overflow, s.userSelect, s.cursor, s.fontFamily];
        };
        document.body.insertAdjacentHTML("beforeend", '<h1 id="h">x</h1><p id="p">y</p><span class="kbd" id="k">esc</span>');
        const h = getComputedStyle(document.getElementById("h"));
        const k = getComputedStyle(document.getElementById("k"));
        return {
          html: pick(document.documentElement),
          body: pick(document.body),
          h1: [h.margin, h.padding, h.boxSizing],
          p: getComputedStyle(document.getElementById("p")).margin,
          kbd: [k.fontWeight, k.fontSize, k.fontFamily, k.padding, k.borderRadius, k.whiteSpace, k.backgroundColor, k.color],
        };
      });
      const page_ = ["rgba(0, 0, 0, 0)", "hidden", "none", "default", "-apple-system, system-ui, sans-serif"];
      assert.deepEqual(got.html, page_);
      assert.deepEqual(got.body, page_);
      assert.deepEqual(got.h1, ["0px", "0px", "border-box"]);
      assert.equal(got.p, "0px");
      assert.deepEqual(got.kbd, ["600", "10.5px", "ui-monospace, Menlo, monospace", "2px 6px", "5px", "nowrap", "rgb(239, 228, 205)", "rgb(107, 92, 72)"]);
    });
  });

  test("with reduced motion nothing rises, pulses, breathes or blinks", async () => {
    const animated = (page) =>
      page.evaluate(() => {
        const root = document.getElementById("palette");
        root.innerHTML =
          '<div class="rise" id="rise">x</div><button class="mic-btn rec" id="mic"></button>' +
          '<div class="footer"><span class="live"><span class="dot" id="dot"></span></span>' +
          '<span class="warm-chip"><i><b></b><b id="b2"></b><b></b></i></span></div>' +
          '<div class="correction"><button class="cmic rec" id="cmic"></button></div>';
        const of = (id) =>
          document.getElementById(id).getAnimations().map((a) => {
            const t = a.effect.getTiming();
            return [a.animationName, t.duration, t.iterations, t.delay];
          });
        return { rise: of("rise"), mic: of("mic"), dot: of("dot"), b2: of("b2"), cmic: of("cmic") };
      });
    await withPalette({}, async ({ page }) => {
      assert.deepEqual(await animated(page), {
        rise: [["rise", 240, 1, 0]],
        mic: [["recpulse", 1800, Infinity, 0], ["breathe", 1800, Infinity, 0]],
        dot: [["blink", 1400, Infinity, 0]],
        b2: [["dotpulse", 1200, Infinity, 200]],
        cmic: [["recpulse", 1100, Infinity, 0]],
      });
    });
    await withPalette({ reducedMotion: "reduce" }, async ({ page }) => {
      const got = await animated(page);
      assert.deepEqual(got.rise, []);
      for (const anims of [got.mic, got.dot, got.b2, got.cmic]) {
        assert.ok(anims.length > 0);
        for (const [, duration, iterations] of anims) assert.deepEqual([duration, iterations], [0.01, 1]);
      }
    });
  });
});

describe("domain chips", () => {
  // Mixing in sRGB is a per-channel weighted mean; the result as 0-255 channels.
  const mix = (a, share, b) => [1, 3, 5].map((i) => parseInt(a.slice(i, i + 2), 16) * share + parseInt(b.slice(i, i + 2), 16) * (1 - share));
  const channels = (css) => {
    const nums = css.match(/[\d.]+/g).map(Number);
    return css.startsWith("color(srgb") ? nums.slice(0, 3).map((n) => n * 255) : nums.slice(0, 3);
  };
  const cases = [
    ["light", "#F4ECDA", "#2A1E14", 0.13],
    ["dark", "#1C150F", "#F4ECDA", 0.22],
  ];
  for (const [scheme, bg, ink, share] of cases) {
    test(`a usable colour is mixed in at ${share * 100} % (${scheme}); without one the chip keeps its fill`, async () => {
      await withPalette({ colorScheme: scheme }, async ({ page }) => {
        const got = await page.evaluate(() => {
          const root = document.getElementById("palette");
          root.innerHTML =
            `<button class="chip" id="c1" style="${domainChipStyle("#2F6F63")}">Home</button>` +
            `<button class="chip" id="c2" style="${domainChipStyle("tomato")}">Work</button>`;
          const s = (id) => getComputedStyle(document.getElementById(id));
          return { c1: [s("c1").backgroundColor, s("c1").color], c2: [s("c2").backgroundColor, s("c2").color] };
        });
        const close = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 0.6);
        assert.ok(close(channels(got.c1[0]), mix("#2F6F63", share, bg)), `${got.c1[0]} vs ${mix("#2F6F63", share, bg)}`);
        assert.ok(close(channels(got.c1[1]), mix("#2F6F63", 0.62, ink)), `${got.c1[1]}`);
        const fill2 = scheme === "light" ? [239, 228, 205] : [51, 42, 32];
        const ink2 = scheme === "light" ? [107, 92, 72] : [168, 152, 127];
        assert.deepEqual([channels(got.c2[0]), channels(got.c2[1])], [fill2, ink2]);
      });
    });
  }
});

describe("screenshots (looked at by hand, not compared)", () => {
  for (const scheme of ["light", "dark"]) {
    test(`palette views, ${scheme}`, async () => {
      for (const view of ["idle", "listening", "thinking", "review", "signin"]) {
        await withPalette({ colorScheme: scheme, reducedMotion: "reduce", deviceScaleFactor: 1.5, viewport: { width: 680, height: 700 } }, async ({ page }) => {
          await showView(page, view);
          await page.evaluate(async () => {
            document.documentElement.style.background = "linear-gradient(160deg, #5d6d7e, #2e4053)";
            document.body.style.padding = "20px";
            await document.fonts.ready;
          });
          if (view === "review") await page.focus(".card.focus .card-title");
          await screenshot(page, `palette-${view}-${scheme}`, page.locator("#palette"));
        });
      }
    });
  }
});
