// The picture of the page in doc/web-page.png, taken anew on every run:
// the page as it renders after a small run, light, 1000 px wide, whole.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { REPO, SAMPLES, chooseRoms, chooseTemplate, closePage, fillFolder, openPage, romOf, run, scratch, session } from "./harness.mjs";

const held = await session();
const PICTURE = path.join(REPO, "doc/web-page.png");

test("doc/web-page.png is the page after a run", async () => {
  const folder = scratch({
    "vostrel.bin": fs.readFileSync(path.join(SAMPLES, "vostrel.bin")),
    "Sample.sms": fs.readFileSync(path.join(SAMPLES, "sample.sms")),
    "Sample Game Gear.gg": romOf(128 * 1024, 3),
    "readme.txt": Buffer.from("Two sample ROMs.\n"),
  });
  const page = await openPage(held, { colorScheme: "light", width: 1000, height: 700 });
  await fillFolder(page);
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  await chooseRoms(page, ["Sample.sms", "Sample Game Gear.gg", "readme.txt"].map((name) => path.join(folder, name)));
  const shown = await run(page);
  assert.equal(shown.summary, "2 of 2 DOLs were created, 1 file was not a ROM.");
  await page.evaluate(() => document.activeElement?.blur());
  const picture = await page.screenshot({ fullPage: true, animations: "disabled", caret: "hide" });
  await closePage(page);
  fs.writeFileSync(PICTURE, picture);
  // A PNG 1000 px wide.
  assert.deepEqual([picture.subarray(1, 4).toString(), picture.readUInt32BE(16)], ["PNG", 1000]);
});
