// "Download": one DOL as a file, several as DOLs.zip, each the console's
// bytes; and the page opened from file://, where it works as well.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import {
  MIB, PAGE_DIR, SAMPLES, chooseRoms, chooseTemplate, closePage, consoleRun, digest, openPage, romOf,
  run, runDownload, scratch, session, unzip, zipOf,
} from "./harness.mjs";

const held = await session();
const TEMPLATE = fs.readFileSync(path.join(SAMPLES, "vostrel.bin"));

const DOWNLOADS = {
  "one ROM: its DOL": { roms: { "game.sms": romOf(40000, 1) }, file: "game.dol" },
  "one ROM in a ZIP: its DOL": { roms: { "Game (Europe).zip": zipOf([["game.gg", romOf(70000, 2)]], { deflate: true }) }, file: "Game (Europe).dol" },
  "several: a ZIP of the DOLs made, names outside ASCII among them": {
    roms: {
      "b.sms": romOf(40000, 1),
      "big.sms": romOf(5 * MIB, 2),
      "caf\u00E9.gg": romOf(70000, 3),
      "\u{1F3AE}.sms": romOf(1000, 4),
      "damaged.zip": zipOf([["x.sms", romOf(20000, 5)]], { deflate: true, badCrc: true }),
      "readme.txt": Buffer.from("about the set\n"),
    },
    file: "DOLs.zip",
  },
  "several, one of them made: a ZIP of it": {
    roms: { "game.sms": romOf(40000, 1), "readme.txt": Buffer.from("about the set\n") },
    file: "DOLs.zip",
  },
};

describe("a download holds the console's DOLs", () => {
  for (const [name, { roms, file }] of Object.entries(DOWNLOADS)) {
    test(name, async () => {
      const folder = scratch({ ...roms, "vostrel.bin": TEMPLATE });
      const made = consoleRun(folder, { roms: Object.keys(roms) });
      const page = await openPage(held);
      await chooseTemplate(page, path.join(folder, "vostrel.bin"));
      await chooseRoms(page, Object.keys(roms).map((rom) => path.join(folder, rom)));
      const got = await runDownload(page);
      await closePage(page);
      assert.deepEqual(
        { lines: got.lines, summary: got.summary, name: got.name },
        { lines: made.lines, summary: made.summary, name: file },
      );
      const saved = file.endsWith(".zip") ? unzip(got.file) : { [file]: digest(fs.readFileSync(got.file)) };
      assert.deepEqual(saved, made.dols);
    });
  }
});

test("a run that makes no DOL downloads nothing", async () => {
  const roms = { "damaged.zip": zipOf([["x.sms", romOf(20000, 5)]], { badCrc: true }), "readme.txt": Buffer.from("about\n") };
  const folder = scratch({ ...roms, "vostrel.bin": TEMPLATE });
  const page = await openPage(held);
  const downloads = [];
  page.on("download", (download) => downloads.push(download.suggestedFilename()));
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  await chooseRoms(page, Object.keys(roms).map((rom) => path.join(folder, rom)));
  const shown = await run(page, "#download");
  // A download would have begun before the run's end: give its event time
  // to come.
  await page.waitForTimeout(500);
  await closePage(page);
  const made = consoleRun(folder, { roms: Object.keys(roms) });
  assert.deepEqual({ ...shown, downloads }, { lines: made.lines, summary: made.summary, downloads: [] });
  assert.deepEqual(made.dols, {});
});

test("opened from file://, the page makes and downloads a DOL", async () => {
  const folder = scratch({ "game.sms": romOf(40000, 1), "vostrel.bin": TEMPLATE });
  const page = await openPage(held, { url: pathToFileURL(path.join(PAGE_DIR, "index.html")).href });
  const { state, verdict } = await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  assert.deepEqual({ state, verdict }, { state: "usable", verdict: ["The template can be used."] });
  await chooseRoms(page, [path.join(folder, "game.sms")]);
  const got = await runDownload(page);
  await closePage(page);
  const made = consoleRun(folder, { roms: ["game.sms"] });
  assert.deepEqual(
    { lines: got.lines, name: got.name, dols: { [got.name]: digest(fs.readFileSync(got.file)) } },
    { lines: made.lines, name: "game.dol", dols: made.dols },
  );
});
