// axe-core's default rules find nothing on the page, before and after a
// run, in the light and the dark scheme, on a wide screen and a phone's.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import {
  CODE, CODE_BYTES, SAMPLES, chooseRoms, chooseTemplate, closePage, dolHeader, openPage, romOf, run,
  scratch, session, zipOf,
} from "./harness.mjs";

const held = await session();
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The page's CSP allows no inline script, so axe comes in as DevTools
// evaluates code; what it finds, one line each.
async function violations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const found = await window.axe.run(document, { resultTypes: ["violations"] });
    return found.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

// A run with a line of each kind: a template's warning, DOLs made and
// files refused.
const PLAIN_DOL = Buffer.concat([dolHeader([["text", 0, 0x100, CODE, CODE_BYTES.length]]), CODE_BYTES]);
const folder = scratch({
  "vostrel.bin": PLAIN_DOL,
  "game.sms": romOf(40000, 1),
  "damaged.zip": zipOf([["x.sms", romOf(20000, 2)]], { badCrc: true }),
  "readme.txt": Buffer.from("about the set\n"),
});

async function findings(colorScheme, width) {
  const page = await openPage(held, { colorScheme, width, height: 800 });
  const found = { start: await violations(page) };
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  await chooseRoms(page, ["game.sms", "damaged.zip", "readme.txt"].map((name) => path.join(folder, name)));
  await run(page);
  found.run = await violations(page);
  // Nothing wider than the screen: no sideways scrolling on a phone.
  found.width = await page.evaluate(() => document.documentElement.scrollWidth);
  await closePage(page);
  return found;
}

for (const colorScheme of ["light", "dark"]) {
  for (const width of [1000, 375]) {
    test(`${colorScheme}, ${width} px wide`, async () => {
      assert.deepEqual(await findings(colorScheme, width), { start: [], run: [], width });
    });
  }
}

test("an unusable template's lines, light and dark", async () => {
  const short = scratch({ "vostrel.bin": fs.readFileSync(path.join(SAMPLES, "vostrel.bin")).subarray(0, 100) });
  for (const colorScheme of ["light", "dark"]) {
    const page = await openPage(held, { colorScheme });
    await chooseTemplate(page, path.join(short, "vostrel.bin"));
    const found = await violations(page);
    await closePage(page);
    assert.deepEqual(found, [], colorScheme);
  }
});
