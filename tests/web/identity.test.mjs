// The page makes the console's DOLs, byte for byte, and says the console's
// lines: `vostrel -t vostrel.bin -d DIR ROMS...` run on the same files is
// the reference for every input here.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";
import { gzipSync } from "node:zlib";
import {
  CODE, CODE_BYTES, KIB, MIB, SAMPLES, chooseRoms, chooseTemplate, clearRoms, closePage, consoleRun,
  dolHeader, fillFolder, openPage, readFolder, romOf, run, scratch, session, zipOf,
} from "./harness.mjs";

const held = await session();

const SAMPLE = fs.readFileSync(path.join(SAMPLES, "vostrel.bin"));

// Every kind of input, each name chosen so that code-unit order (the
// page's) differs from a locale's and from UTF-8's: capitals first, and a
// name past U+FFFF before one just under it.
const INPUTS = {
  "a-empty.sms": Buffer.alloc(0),
  "b-256k.sms": romOf(256 * KIB),
  "C-1m.gg": romOf(MIB, 1),
  "d-5m.sms": romOf(5 * MIB, 2),
  "e-stored.zip": zipOf([["inner 1.sms", romOf(300000, 3)]]),
  "f-deflated.zip": zipOf([["inner.gg", romOf(700000, 4)]], { deflate: true }),
  "g-game.sms.gz": gzipSync(romOf(600000, 5)),
  "h-damaged.zip": zipOf([["inner.sms", romOf(200000, 6)]], { deflate: true, badCrc: true }),
  "readme.txt": Buffer.from("Ten games for the Master System.\r\nRun them with the emulator.\r\n"),
  "\uFF41-wide.sms": romOf(1000, 7),
  "\u{1F3AE}-pad.sms": romOf(1000, 8),
};

// The templates whose DOLs can be made: the sample, one whose prefix length
// is negative (taken as none: every byte after the header is suffix), and a
// plain DOL that is no split one.
const PLAIN_DOL = Buffer.concat([dolHeader([["text", 0, 0x100, CODE, CODE_BYTES.length]]), CODE_BYTES, Buffer.from("the suffix")]);
const TEMPLATES = [
  { name: "the sample", file: "vostrel.bin", bytes: SAMPLE, warned: false },
  { name: "a negative prefix length", file: "negative.bin", bytes: Buffer.concat([Buffer.from([0x80, 0, 0, 0x10]), SAMPLE.subarray(4)]), warned: true },
  { name: "a plain DOL", file: "plain.bin", bytes: PLAIN_DOL, warned: true },
];

// The inputs and the templates, written once.
const FOLDER = scratch({ ...INPUTS, ...Object.fromEntries(TEMPLATES.map((t) => [t.file, t.bytes])) });

// One page for the file: every run below replaces the ROMs and empties the
// folder first, as a person would between runs.
let page;
before(async () => {
  page = await openPage(held);
});

// The page's run and the console's over `roms` in `folder`.
async function bothRuns(folder, roms, { template = "vostrel.bin", pick = "files", count = roms.length } = {}) {
  await fillFolder(page);
  await clearRoms(page);
  if (pick === "folder") await chooseRoms(page, path.join(folder, "roms"), { folder: true, count });
  else await chooseRoms(page, roms.map((name) => path.join(folder, name)));
  const shown = await run(page);
  const made = consoleRun(folder, { template, roms });
  return {
    page: { lines: shown.lines, summary: shown.summary, dols: await readFolder(page) },
    console: { lines: made.lines, summary: made.summary, dols: made.dols ?? {} },
  };
}

describe("a set of every kind of input", () => {
  for (const template of TEMPLATES) {
    test(`from ${template.name}`, async () => {
      const { verdict, state } = await chooseTemplate(page, path.join(FOLDER, template.file));
      const runs = await bothRuns(FOLDER, Object.keys(INPUTS), { template: template.file });
      assert.deepEqual(runs.page, runs.console);
      // The template's own warning comes first, once.
      const warning = runs.console.lines[0];
      assert.equal(warning.startsWith(`Warning: the template ${template.file} is not a GameCube DOL`), template.warned);
      if (template.warned) assert.equal(runs.page.lines.filter((line) => line === warning).length, 1);
      assert.deepEqual({ state, verdict }, {
        state: "usable",
        verdict: [template.warned ? warning : "The template can be used."],
      });
      // What the run has to show: the DOLs made of the ROMs, the archives'
      // and the cut ROM among them, and none of the damaged archive's.
      assert.deepEqual(Object.keys(runs.page.dols), [
        "C-1m.dol", "a-empty.dol", "b-256k.dol", "d-5m.dol", "e-stored.dol", "f-deflated.dol",
        "g-game.dol", "\u{1F3AE}-pad.dol", "\uFF41-wide.dol",
      ]);
    });
  }
});

describe("each input alone, with no summary", () => {
  before(async () => {
    await chooseTemplate(page, path.join(FOLDER, "vostrel.bin"));
  });
  for (const name of Object.keys(INPUTS)) {
    test(name, async () => {
      const runs = await bothRuns(FOLDER, [name]);
      assert.deepEqual(runs.page, runs.console);
      assert.equal(runs.page.summary, "");
    });
  }
});

test("a folder's ROMs are named by their paths in it, and sorted by them", async () => {
  const roms = {
    "roms/x.sms": romOf(40000, 1),
    "roms/sub/x.sms": romOf(40000, 2),
    "roms/B.gg": romOf(40000, 3),
    "roms/notes/readme.txt": Buffer.from("notes\n"),
  };
  const folder = scratch({ ...roms, "vostrel.bin": SAMPLE });
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  const runs = await bothRuns(folder, Object.keys(roms), { pick: "folder" });
  assert.deepEqual(runs.page, runs.console);
  // roms/sub/x.sms comes before roms/x.sms, whose DOL it has taken.
  assert.equal(runs.page.lines.at(-1), "roms/x.sms: Another ROM of this run was written to x.dol. The DOL can not be created.");
});

// Templates that make no DOL: the page says the console's lines, and
// offers nothing to press.
const body = (size) => SAMPLE.subarray(4, 4 + size);
const UNUSABLE = {
  "one that ends inside its prefix": Buffer.concat([SAMPLE.subarray(0, 4), body(100)]),
  "one that ends right after its prefix": Buffer.concat([SAMPLE.subarray(0, 4), body(SAMPLE.readUInt32BE(0))]),
  "one shorter than its header": SAMPLE.subarray(0, 2),
  "an empty one": Buffer.alloc(0),
};

describe("a template that can not be used", () => {
  for (const [name, bytes] of Object.entries(UNUSABLE)) {
    test(name, async () => {
      const folder = scratch({ "vostrel.bin": bytes, "game.sms": romOf(1000) });
      const made = consoleRun(folder, { roms: ["game.sms"] });
      assert.equal(made.status, 1);
      assert.equal(made.dols, null, "the console made its folder");
      await clearRoms(page);
      const { state, verdict } = await chooseTemplate(page, path.join(folder, "vostrel.bin"));
      await chooseRoms(page, [path.join(folder, "game.sms")]);
      assert.deepEqual({ state, verdict }, { state: "unusable", verdict: made.lines });
      assert.deepEqual(
        await page.$$eval("#write-folder, #download", (buttons) => buttons.map((b) => b.disabled)),
        [true, true],
      );
    });
  }
});

// The template chosen among the ROMs too is refused, as the console
// refuses it, and counted as a file that was not a ROM.
test("the template among the ROMs is no ROM", async () => {
  await chooseTemplate(page, path.join(FOLDER, "plain.bin"));
  await chooseTemplate(page, path.join(FOLDER, "vostrel.bin"));
  const runs = await bothRuns(FOLDER, ["vostrel.bin", "b-256k.sms"]);
  assert.deepEqual(runs.page, runs.console);
});

// A DOL's name with a control character in it is refused, as the console
// refuses it, and the line spells the character out.
test("a DOL's name with a control character is refused", async () => {
  const roms = { "tab\there.sms": romOf(5000, 1), "esc\x1b[31m.zip": zipOf([["x.sms", romOf(5000, 2)]]) };
  const folder = scratch({ ...roms, "vostrel.bin": SAMPLE });
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  const runs = await bothRuns(folder, Object.keys(roms));
  assert.deepEqual(runs.page, runs.console);
});

test("the page threw nothing", async () => {
  await closePage(page);
});
