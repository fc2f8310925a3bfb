// "Write to a folder…": the DOLs go into a folder that may hold files
// already, here the origin's private file system (OPFS), read back after
// each run. A card's folder ignores case, and so does the page: two names
// that differ in case are one file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  MIB, SAMPLES, chooseRoms, chooseTemplate, clearRoms, closePage, consoleRun, digest, fillFolder, openPage,
  readFolder, romOf, run, scratch, session, texts, zipOf,
} from "./harness.mjs";

const held = await session();

const OLD = Buffer.from("an old DOL that must survive\n");
const NOTES = Buffer.from("notes kept beside the DOLs\n");
const created = (dol) => `${dol} has been created successfully.`;

// Failures on demand, set by the test on window.failing once the folder is
// filled: the Nth write of the file named `name` throws (the page writes
// several DOLs at once, so the file is told by its writer), or every read
// of the file named `name` from byte `from` on.
const FAULTS = () => {
  const create = FileSystemFileHandle.prototype.createWritable;
  FileSystemFileHandle.prototype.createWritable = async function (...args) {
    const writable = await create.apply(this, args);
    writable.fileName = this.name;
    return writable;
  };
  const write = FileSystemWritableFileStream.prototype.write;
  FileSystemWritableFileStream.prototype.write = function (...args) {
    const failing = window.failing;
    if (failing?.kind === "write" && this.fileName === failing.name && ++failing.writes === failing.at) {
      return Promise.reject(new DOMException("The disk is full", "QuotaExceededError"));
    }
    return write.apply(this, args);
  };
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (start, end, type) {
    const failing = window.failing;
    if (failing?.kind === "read" && this instanceof File && this.name === failing.name && start >= failing.from) {
      return { arrayBuffer: () => Promise.reject(new DOMException("The file could not be read", "NotReadableError")) };
    }
    return slice.call(this, start, end, type);
  };
  // The folder picker, when told to, fails as a person's cancel does, or
  // as a refused permission does.
  const pick = window.showDirectoryPicker;
  window.showDirectoryPicker = async (options) => {
    if (window.pickerFails) throw new DOMException(window.pickerFails.message, window.pickerFails.name);
    return pick(options);
  };
};

let page;
before(async () => {
  page = await openPage(held, { init: [FAULTS] });
  await chooseTemplate(page, path.join(SAMPLES, "vostrel.bin"));
});
after(async () => {
  await closePage(page);
});

// A run of the page over `roms` ({name: bytes}) into a folder holding
// `existing`: its lines, summary and the folder after it.
async function pageRun({ roms, existing = {}, keep = false, failing = null }) {
  const folder = scratch({ ...roms, "vostrel.bin": fs.readFileSync(path.join(SAMPLES, "vostrel.bin")) });
  await fillFolder(page, existing);
  await page.evaluate((failing) => {
    window.failing = failing;
  }, failing);
  await clearRoms(page);
  await chooseRoms(page, Object.keys(roms).map((name) => path.join(folder, name)));
  await page.setChecked("#keep-existing", keep);
  const shown = await run(page);
  await page.evaluate(() => delete window.failing);
  return { lines: shown.lines, summary: shown.summary, folder: await readFolder(page), scratch: folder };
}

// The DOL the console makes of `rom`, as a digest.
function consoleDol(rom) {
  const made = consoleRun(scratch({ "game.sms": rom, "vostrel.bin": fs.readFileSync(path.join(SAMPLES, "vostrel.bin")) }), { roms: ["game.sms"] });
  return made.dols["game.dol"];
}

// The same names in the same case: the console's run over the same files
// is the reference, folder and all.
describe("a folder that holds files, as the console's -d finds it", () => {
  const cases = {
    "a DOL there is replaced, and the files beside it stay": {
      roms: { "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) },
      existing: { "game.dol": OLD, "notes.txt": NOTES },
    },
    "a longer file there is replaced whole, none of its tail left": {
      roms: { "game.sms": romOf(40000, 1) },
      existing: { "game.dol": romOf(MIB, 9) },
    },
    "with keep-existing, a DOL there is kept as it was": {
      roms: { "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) },
      existing: { "game.dol": OLD, "notes.txt": NOTES },
      keep: true,
    },
    "with keep-existing, every DOL there is kept": {
      roms: { "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) },
      existing: { "game.dol": OLD, "other.dol": NOTES },
      keep: true,
    },
    // The reason after the line is the browser's, not the system's.
    "a folder under a DOL's name is left as it was, with its file": {
      roms: { "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) },
      existing: { "game.dol/inner": NOTES },
    },
    "with keep-existing, a folder under a DOL's name is kept": {
      roms: { "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) },
      existing: { "game.dol/inner": NOTES },
      keep: true,
    },
  };
  const reasonless = (lines) => lines.map((line) => line.replace(/: Reason: .*\.$/, ": Reason: ..."));
  for (const [name, given] of Object.entries(cases)) {
    // What each side showed and left.
    test(name, async () => {
      const shown = await pageRun(given);
      const made = consoleRun(shown.scratch, { roms: Object.keys(given.roms), existing: given.existing, keep: given.keep });
      assert.deepEqual(
        { lines: reasonless(shown.lines), summary: shown.summary, folder: shown.folder },
        { lines: reasonless(made.lines), summary: made.summary, folder: made.dols },
      );
    });
  }
});

// Names that differ in case only: what the console does on a card (FAT or
// exFAT, which ignore case), written out here since the console's scratch
// folder does not ignore case.
describe("names that differ only in case are one file", () => {
  test("two ROMs of the run: the first one's DOL stays", async () => {
    const game = romOf(40000, 1);
    const shown = await pageRun({ roms: { "Game.sms": game, "game.zip": zipOf([["game.sms", romOf(30000, 2)]]) } });
    assert.deepEqual(shown.lines, [
      created("Game.dol"),
      "game.zip: Another ROM of this run was written to Game.dol. The DOL can not be created.",
    ]);
    assert.equal(shown.summary, "1 of 2 DOLs were created.");
    assert.deepEqual(shown.folder, { "Game.dol": consoleDol(game) });
  });

  test("a file there under another case is replaced, and keeps its name", async () => {
    const game = romOf(40000, 1);
    const other = romOf(30000, 2);
    const shown = await pageRun({ roms: { "Game.sms": game, "other.gg": other }, existing: { "game.dol": OLD, "OTHER.DOL": OLD } });
    assert.deepEqual(shown.lines, [created("Game.dol"), created("other.dol")]);
    assert.equal(shown.summary, "2 of 2 DOLs were created, 2 of them replacing files that were there.");
    assert.deepEqual(shown.folder, { "OTHER.DOL": consoleDol(other), "game.dol": consoleDol(game) });
  });

  test("with keep-existing, a file there under another case is kept", async () => {
    const shown = await pageRun({ roms: { "Game.sms": romOf(40000, 1), "game.zip": zipOf([["game.sms", romOf(30000, 2)]]) }, existing: { "GAME.DOL": OLD }, keep: true });
    assert.equal(shown.lines.length, 2);
    assert.equal(shown.summary, "0 of 2 DOLs were created, 1 existed and were kept.");
    assert.deepEqual(shown.folder, { "GAME.DOL": digest(OLD) });
  });

  // The lines name the DOL as the console on a card names it, "Game.dol",
  // not the file that is there under another case.
  test("with keep-existing, the lines name the DOL as the console does", async () => {
    const shown = await pageRun({ roms: { "Game.sms": romOf(40000, 1), "game.zip": zipOf([["game.sms", romOf(30000, 2)]]) }, existing: { "GAME.DOL": OLD }, keep: true });
    assert.deepEqual(shown.lines, [
      "Game.dol exists and was kept.",
      "game.zip: Another ROM of this run was written to Game.dol. The DOL can not be created.",
    ]);
  });
});

// A DOL that fails midway: the file that was under its name stays whole,
// a new one goes, and the run goes on with the next ROM.
describe("a DOL that fails midway", () => {
  // The page writes a MiB at a time, and reads a file of more than 8 MiB a
  // MiB at a time (a smaller one whole, at once): a ROM of 9 MiB takes
  // several of each, so the second write and the reads from 1 MiB on are
  // midway.
  const MIDWAY = 1024 * 1024;
  const failures = {
    "a write": {
      failing: { kind: "write", name: "big.dol", at: 2, writes: 0 },
      lines: ["big.sms: The output file could not be written. The DOL can not be created.", "big.sms: Reason: The disk is full."],
    },
    "a read of the ROM": {
      failing: { kind: "read", name: "big.sms", from: MIDWAY },
      lines: ["big.sms: The ROM file could not be read. The DOL can not be created.", "big.sms: Reason: The file could not be read."],
    },
  };
  for (const [what, { failing, lines }] of Object.entries(failures)) {
    for (const replacing of [true, false]) {
      test(`${what}, ${replacing ? "over an old DOL" : "in an empty folder"}`, async () => {
        const small = romOf(30000, 2);
        const shown = await pageRun({
          roms: { "big.sms": romOf(9 * MIDWAY, 1), "small.sms": small },
          existing: replacing ? { "big.dol": OLD } : {},
          failing,
        });
        assert.deepEqual(shown.lines, [...lines, created("small.dol")]);
        assert.equal(shown.summary, "1 of 2 DOLs were created.");
        assert.deepEqual(shown.folder, { ...(replacing ? { "big.dol": digest(OLD) } : {}), "small.dol": consoleDol(small) });
      });
    }
  }
});

describe("the folder picker", () => {
  test("cancelled, it leaves the page as it was", async () => {
    await clearRoms(page);
    await chooseRoms(page, [path.join(SAMPLES, "sample.sms")]);
    const before = await texts(page, "#lines li, #summary");
    const folder = await readFolder(page);
    await page.evaluate(() => {
      window.pickerFails = { name: "AbortError", message: "The user aborted a request." };
      delete document.body.dataset.run;
    });
    await page.click("#write-folder");
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    assert.deepEqual(await texts(page, "#lines li, #summary"), before);
    assert.equal(await page.getAttribute("body", "data-run"), null);
    assert.deepEqual(await readFolder(page), folder);
  });

  test("refused, it says why", async () => {
    const before = await texts(page, "#lines li");
    await page.evaluate(() => {
      window.pickerFails = { name: "NotAllowedError", message: "The request is not allowed." };
    });
    await page.click("#write-folder");
    await page.waitForFunction((count) => document.querySelectorAll("#lines li").length > count, before.length);
    assert.deepEqual(await texts(page, "#lines li"), [...before, "The folder could not be opened: The request is not allowed."]);
    await page.evaluate(() => delete window.pickerFails);
  });
});
