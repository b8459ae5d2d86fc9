// The page of the program under test, read and driven through its WebDriver session by CSS
// selector, as the end-to-end tests against the test cloud share it.
import assert from "node:assert/strict";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { waitFor } from "../e2e/harness.mjs";

// For the transitions and the grid to settle after the window changed its size.
const kSettleMs = 400;

// Where the program asks the test cloud for its update manifest.
export const MANIFEST_PATH = "/api/app/releases/manifest";
export const isManifestRequest = (e) => e.kind === "request" && e.path === MANIFEST_PATH;

// The window's opening size first: screenshots are kept at it and at the smallest size.
const SCREENSHOT_SIZES = [[1120, 760], [980, 640]];

// `program` answers the running Program: the test files make it in their `before`.
export function programPage(program) {
  const run = (script, ...args) => program().execute(script, args);
  const pageHas = (selector) => run("return !!document.querySelector(arguments[0])", selector);
  // Gives the window this inner size and returns once the page has laid itself out in it.
  async function resize(width, height) {
    const app = program();
    await app.driver.request("POST", `${app.session}/window/rect`, { width, height });
    await waitFor(`the window at ${width} × ${height}`, async () => {
      const [w, h] = await run("return [innerWidth, innerHeight]");
      return w === width && h === height;
    }, 10000);
    await sleep(kSettleMs);
  }
  return {
    pageHas,
    resize,
    // The screen as it is now as `name`-WxH at both sizes; the window goes back to its opening size.
    async keepScreenshotsAtSizes(name) {
      for (const [width, height] of SCREENSHOT_SIZES) {
        await resize(width, height);
        const file = program().keepScreenshot(`${name}-${width}x${height}`);
        assert.ok(fs.statSync(file).size > 10000, file);
      }
      await resize(...SCREENSHOT_SIZES[0]);
    },
    pageText: (selector) => run("return document.querySelector(arguments[0])?.textContent ?? null", selector),
    // Every match's text, trimmed.
    texts: (selector) => run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", selector),
    pageCount: (selector) => run("return document.querySelectorAll(arguments[0]).length", selector),
    // A click dispatched by the page itself, on the first match.
    click: (selector) => run("document.querySelector(arguments[0]).click()", selector),
    // Presses keys together (e.g. Control and "v"), or one key, into whatever holds the focus,
    // as a user does.
    pressKeys(...keys) {
      const app = program();
      const down = keys.map((value) => ({ type: "keyDown", value }));
      const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
      return app.driver.request("POST", `${app.session}/actions`, { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    },
    // The silent update check that the program runs soon after it starts has asked `cloud`,
    // and its layer (which holds the keyboard while it covers the window) is gone.
    async afterSilentUpdateCheck(cloud) {
      await waitFor("the silent update check", () => cloud.log.some(isManifestRequest), 30000);
      await waitFor("no update layer", async () => !(await pageHas(".update-mask")), 15000);
    },
  };
}
