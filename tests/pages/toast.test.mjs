// The receipt toast under the app's page policy, with a fake bridge.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pagesUnderTest, screenshot } from "./lib/browser.mjs";

const pages = pagesUnderTest();
const withToast = (fn, opts = {}) => pages.run("toast.html", { answers: { undo_receipt: { value: null } }, ...opts }, fn);

const idle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
async function receipt(page, payload) {
  await page.evaluate((p) => window.__fake.emit("receipt", p), payload);
  await idle(page);
}

const cardState = (page) =>
  page.evaluate(() => {
    const card = document.getElementById("toast");
    const meta = card.querySelector(".meta");
    return {
      hidden: card.hidden,
      visible: getComputedStyle(card).display !== "none",
      parts: [...card.children].map((c) => c.className),
      svg: card.querySelector(".disc svg")?.getAttribute("width") ?? null,
      spans: [...card.querySelectorAll(".body > span")].map((s) => [s.className, s.textContent]),
      metaDisplay: meta ? meta.style.display : null,
      undo: card.querySelector("button")?.outerHTML ?? null,
    };
  });

describe("load", () => {
  test("the card is hidden, nothing is called and the window keeps its size", async () => {
    await withToast(async ({ page, calls }) => {
      assert.deepEqual(await cardState(page), {
        hidden: true, visible: false, parts: [], svg: null, spans: [], metaDisplay: null, undo: null,
      });
      assert.deepEqual(await calls(), []);
      assert.deepEqual(await page.evaluate(() => window.__fake.sizes), []);
      // Only the receipt event is listened to.
      assert.deepEqual(await page.evaluate(() => Object.keys(window.__fake.handlers)), ["receipt"]);
    });
  });
});

describe("receipt", () => {
  const cases = [
    {
      name: "with undo: tick, title, meta on its own line, and the chip",
      payload: { title: "Filed 2 things", meta: "Home · due Friday", undo: true },
      spans: [["title", "Filed 2 things"], ["meta", "Home · due Friday"]],
      undo: '<button class="undo" id="undo">Undo</button>',
    },
    {
      name: "undo false: no chip",
      payload: { title: "Updated 1 thing", meta: "", undo: false },
      spans: [["title", "Updated 1 thing"], ["meta", ""]],
      undo: null,
    },
    {
      name: "undo given as a truthy non-boolean: no chip",
      payload: { title: "x", meta: "y", undo: "yes" },
      spans: [["title", "x"], ["meta", "y"]],
      undo: null,
    },
    {
      name: "markup in the texts shows as text",
      payload: { title: '<b onclick="x()">bold</b>', meta: "a & <i>b</i> 'c' \"d\"", undo: true },
      spans: [["title", '<b onclick="x()">bold</b>'], ["meta", "a & <i>b</i> 'c' \"d\""]],
      undo: '<button class="undo" id="undo">Undo</button>',
    },
    {
      name: "missing members and a null payload show empty texts",
      payload: null,
      spans: [["title", ""], ["meta", ""]],
      undo: null,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withToast(async ({ page }) => {
        await receipt(page, c.payload);
        assert.deepEqual(await cardState(page), {
          hidden: false,
          visible: true,
          parts: c.undo ? ["disc", "body", "undo"] : ["disc", "body"],
          svg: "13",
          spans: c.spans,
          metaDisplay: "block",
          undo: c.undo,
        });
        // No markup of the texts became elements.
        assert.equal(await page.locator("#toast b, #toast i").count(), 0);
      });
    });
  }

  test("a later receipt replaces the card's content", async () => {
    await withToast(async ({ page }) => {
      await receipt(page, { title: "first", meta: "one", undo: true });
      await receipt(page, { title: "second", meta: "two", undo: false });
      const s = await cardState(page);
      assert.deepEqual(s.spans, [["title", "second"], ["meta", "two"]]);
      assert.equal(s.undo, null);
      assert.equal(await page.locator("#toast .disc").count(), 1);
    });
  });

  test("the chip calls undo_receipt once per click and ignores a rejection", async () => {
    await withToast(
      async ({ page, calls }) => {
        await receipt(page, { title: "t", meta: "m", undo: true });
        await page.click("#undo");
        await page.click("#undo");
        await idle(page);
        assert.deepEqual(await calls(), [
          { cmd: "undo_receipt", args: undefined },
          { cmd: "undo_receipt", args: undefined },
        ]);
        // The card stays: the native side hides the window.
        assert.equal((await cardState(page)).visible, true);
      },
      { answers: { undo_receipt: { error: "gone" } } }
    );
  });

  test("the window is fitted to the card at 430 wide, once per height", async () => {
    await withToast(async ({ page }) => {
      await receipt(page, { title: "t", meta: "m", undo: true });
      await receipt(page, { title: "t2", meta: "m2", undo: true });
      const sizes = await page.evaluate(() => window.__fake.sizes);
      const height = await page.evaluate(() => Math.max(40, Math.ceil(document.getElementById("toast").getBoundingClientRect().height)));
      assert.deepEqual(sizes, [{ type: "Logical", width: 430, height }]);
      assert.ok(height >= 40 && height < 80, `height ${height}`);
    });
  });
});

describe("style", () => {
  test("card, disc, texts and chip as designed; long texts end in an ellipsis", async () => {
    await withToast(async ({ page }) => {
      await receipt(page, { title: "A very long title ".repeat(12), meta: "A long meta line ".repeat(12), undo: true });
      const got = await page.evaluate(() => {
        const s = (sel) => getComputedStyle(document.querySelector(sel));
        const card = s("#toast"), disc = s(".disc"), title = s(".title"), meta = s(".meta"), undo = s(".undo");
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        return {
          card: [card.width, card.borderTopLeftRadius, card.backgroundColor, card.boxShadow, card.padding, card.display,
                 card.alignItems, card.columnGap, card.animationName, card.animationDuration, card.animationTimingFunction],
          disc: [disc.width, disc.height, disc.borderTopLeftRadius, disc.backgroundColor, disc.color, disc.flexShrink],
          title: [title.fontSize, title.fontWeight, title.color, title.whiteSpace, title.overflow, title.textOverflow],
          meta: [meta.marginTop, meta.fontSize, meta.color, meta.whiteSpace, meta.overflow, meta.textOverflow, meta.display],
          undo: [undo.fontWeight, undo.fontSize, undo.fontFamily, undo.padding, undo.borderTopLeftRadius, undo.backgroundColor,
                 undo.color, undo.whiteSpace, undo.borderTopStyle, undo.cursor, undo.flexShrink],
          // The texts are cut inside the body and never run under the chip.
          clipped: box(".title").right <= box("#undo").left && box(".meta").right <= box("#undo").left,
          bodyFlex: [s(".body").flexGrow, s(".body").minWidth],
        };
      });
      assert.deepEqual(got, {
        card: ["430px", "14px", "rgba(255, 253, 247, 0.97)", "rgba(42, 30, 20, 0.12) 0px 0px 0px 0.5px inset", "12px 15px",
               "flex", "center", "11px", "rise", "0.24s", "cubic-bezier(0.2, 0, 0, 1)"],
        disc: ["26px", "26px", "999px", "rgb(248, 226, 213)", "rgb(192, 67, 31)", "0"],
        title: ["13.5px", "600", "rgb(42, 30, 20)", "nowrap", "hidden", "ellipsis"],
        meta: ["1px", "11.5px", "rgb(107, 92, 72)", "nowrap", "hidden", "ellipsis", "block"],
        undo: ["600", "10.5px", "ui-monospace, Menlo, monospace", "3px 7px", "5px", "rgb(239, 228, 205)", "rgb(107, 92, 72)",
               "nowrap", "none", "pointer", "0"],
        clipped: true,
        bodyFlex: ["1", "0px"],
      });
      assert.deepEqual(
        await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]),
        ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]
      );
    });
  });

  test("dark appearance takes the dark tokens", async () => {
    await withToast(
      async ({ page }) => {
        await receipt(page, { title: "Filed", meta: "m", undo: true });
        const got = await page.evaluate(() => [
          getComputedStyle(document.getElementById("toast")).backgroundColor,
          getComputedStyle(document.querySelector(".disc")).color,
          getComputedStyle(document.querySelector(".undo")).backgroundColor,
        ]);
        assert.deepEqual(got, ["rgba(38, 32, 26, 0.97)", "rgb(255, 176, 85)", "rgb(51, 42, 32)"]);
      },
      { colorScheme: "dark" }
    );
  });

  for (const scheme of ["light", "dark"]) {
    test(`screenshot, ${scheme}`, async () => {
      await withToast(
        async ({ page }) => {
          await receipt(page, { title: "Filed 2 things", meta: "Home · Clean the gutters, Call the plumber", undo: true });
          await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
          await screenshot(page, `toast-${scheme}`, page.locator("#toast"));
        },
        { colorScheme: scheme, deviceScaleFactor: 2 }
      );
    });
  }
});
