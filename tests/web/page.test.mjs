// The page as a person meets it: it asks for nothing but its own files,
// keeps the template across visits, and can be used from the keyboard
// alone.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import {
  PAGE_FILES, SAMPLES, chooseRoms, chooseTemplate, closePage, consoleRun, digest, fillFolder, openPage,
  readFolder, ready, romOf, run, runDownload, scratch, session, texts, unzip, zipOf,
} from "./harness.mjs";

const held = await session();
const TEMPLATE = fs.readFileSync(path.join(SAMPLES, "vostrel.bin"));

test("the page asks for its own files and nothing else", async () => {
  const roms = { "game.sms": romOf(40000, 1), "other.zip": zipOf([["other.gg", romOf(30000, 2)]], { deflate: true }) };
  const folder = scratch({ ...roms, "vostrel.bin": TEMPLATE });
  const seen = [];
  // Everything a visit does: the page (loaded again, now watched), a
  // template, a run into a folder, a download, a reload.
  const page = await openPage(held);
  page.context().on("request", (request) => seen.push(request.url()));
  await page.reload();
  await ready(page);
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  await chooseRoms(page, Object.keys(roms).map((name) => path.join(folder, name)));
  await run(page);
  await runDownload(page);
  await page.reload();
  await ready(page);
  await closePage(page);
  // A download's bytes come from a blob: URL of the page's own origin,
  // which no server sees.
  const outside = seen.filter((url) => {
    const { origin, pathname, protocol } = new URL(url);
    if (protocol === "blob:") return !url.startsWith(`blob:${held.server.origin}/`);
    return origin !== held.server.origin || !PAGE_FILES.includes(pathname.slice(1));
  });
  assert.deepEqual(outside, []);
  assert.deepEqual([...new Set(seen.filter((url) => !url.startsWith("blob:")))].sort(), PAGE_FILES.map((name) => `${held.server.origin}/${name}`).sort());
  // Nor did the server hear of anything else, from any process.
  assert.deepEqual(held.server.requests.filter((url) => !PAGE_FILES.includes(url.slice(1))), []);
});

describe("the template is kept in the browser", () => {
  // The template chosen, the page reloaded: what it shows of the template,
  // and the DOL it then makes, against the console's.
  async function afterReload(page, folder, { gone }) {
    await chooseTemplate(page, path.join(folder, "kept.bin"));
    if (gone) fs.rmSync(path.join(folder, "kept.bin"));
    await page.reload();
    await ready(page);
    assert.deepEqual(
      {
        visible: await page.isVisible("#template-shown"),
        name: await page.textContent("#template-name"),
        size: await page.textContent("#template-size"),
        verdict: await texts(page, "#template-verdict li"),
        state: await page.getAttribute("body", "data-template"),
      },
      { visible: true, name: "kept.bin", size: `${TEMPLATE.length} bytes`, verdict: ["The template can be used."], state: "usable" },
    );
    await chooseRoms(page, [path.join(folder, "game.sms")]);
    const got = await runDownload(page);
    return { lines: got.lines, dols: { [got.name]: digest(fs.readFileSync(got.file)) } };
  }
  const expected = (made) => ({ lines: made.lines, dols: made.dols });

  test("across a reload, until it is removed", async () => {
    const folder = scratch({ "kept.bin": TEMPLATE, "game.sms": romOf(40000, 1) });
    const made = consoleRun(folder, { template: "kept.bin", roms: ["game.sms"] });
    const page = await openPage(held);
    assert.deepEqual(await afterReload(page, folder, { gone: false }), expected(made));

    // The page hands the focus back once the template is gone from its
    // storage too.
    await page.click("#template-remove");
    await page.waitForFunction(() => document.activeElement.id === "template-input");
    await page.reload();
    await ready(page);
    assert.equal(await page.isVisible("#template-shown"), false);
    assert.equal(await page.getAttribute("body", "data-template"), null);
    await chooseRoms(page, [path.join(folder, "game.sms")]);
    assert.deepEqual(await page.$$eval("#write-folder, #download", (buttons) => buttons.map((b) => b.disabled)), [true, true]);
    await closePage(page);
  });

  // The browser keeps a copy of its bytes: the file deleted (or changed,
  // or on a card taken out), the reloaded page still has the template.
  test("across a reload once its file is gone", async () => {
    const folder = scratch({ "kept.bin": TEMPLATE, "game.sms": romOf(40000, 1) });
    const made = consoleRun(folder, { template: "kept.bin", roms: ["game.sms"] });
    const page = await openPage(held);
    try {
      assert.deepEqual(await afterReload(page, folder, { gone: true }), expected(made));
    } finally {
      await page.context().close();
    }
  });
});

// The template is read again when the run starts, as the console reads
// it: once its file is deleted or changed since it was chosen, the run
// says so with the console's lines, and makes nothing.
test("a template that can no longer be read when the run starts says so", async () => {
  const folder = scratch({ "vostrel.bin": TEMPLATE, "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) });
  const page = await openPage(held);
  try {
    await fillFolder(page, { "game.dol": "old\n" });
    await chooseTemplate(page, path.join(folder, "vostrel.bin"));
    await chooseRoms(page, [path.join(folder, "game.sms"), path.join(folder, "other.gg")]);
    fs.rmSync(path.join(folder, "vostrel.bin"));
    const shown = await run(page);
    const made = consoleRun(folder, { roms: ["game.sms", "other.gg"] });
    const reasonless = (lines) => lines.map((line) => line.replace(/^Reason: .*\.$/, "Reason: ..."));
    assert.deepEqual(
      { lines: reasonless(shown.lines), summary: shown.summary, folder: await readFolder(page) },
      { lines: reasonless(made.lines), summary: made.summary, folder: { "game.dol": digest(Buffer.from("old\n")) } },
    );
  } finally {
    await page.context().close();
  }
});

// Files dropped on a zone, as a drag from a file manager brings them (a
// page can not make a dropped folder's entries, so only files).
async function drop(page, selector, files) {
  const transfer = await page.evaluateHandle((files) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of files) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    return transfer;
  }, Object.entries(files).map(([name, bytes]) => [name, Buffer.from(bytes).toString("base64")]));
  await page.dispatchEvent(selector, "dragover", { dataTransfer: transfer });
  await page.dispatchEvent(selector, "drop", { dataTransfer: transfer });
}

test("the template and the ROMs dropped on their zones", async () => {
  const roms = { "game.sms": romOf(40000, 1), "readme.txt": Buffer.from("about the set\n") };
  const folder = scratch({ ...roms, "vostrel.bin": TEMPLATE });
  const made = consoleRun(folder, { roms: Object.keys(roms) });
  const page = await openPage(held);
  await drop(page, "#template-drop", { "vostrel.bin": TEMPLATE });
  await page.waitForSelector("body[data-template=usable]", { state: "attached" });
  await drop(page, "#rom-drop", roms);
  await page.waitForFunction(() => document.getElementById("rom-count").textContent.startsWith("2 files"));
  // A file dropped beside the zones is not opened by the browser in the
  // page's place.
  const opened = await page.evaluate(() => {
    const event = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    document.querySelector("h1").dispatchEvent(event);
    return !event.defaultPrevented;
  });
  assert.equal(opened, false);
  const got = await runDownload(page);
  await closePage(page);
  assert.deepEqual(
    { lines: got.lines, summary: got.summary, dols: unzip(got.file) },
    { lines: made.lines, summary: made.summary, dols: made.dols },
  );
});

// Tab (or Shift+Tab) until the control `id` has the focus; fails if it
// is not reached within one round of the page's controls.
async function tabTo(page, id, key = "Tab") {
  const passed = [];
  for (let i = 0; i < 20; i++) {
    const focused = await page.evaluate(() => document.activeElement?.id ?? "");
    if (focused === id) return;
    passed.push(focused);
    await page.keyboard.press(key);
  }
  assert.fail(`${key} never reached #${id}; it passed ${passed.join(", ")}`);
}

// A file input pressed from the keyboard opens the browser's file chooser.
// Playwright catches choosers only while some listener waits for one, and
// turns that on and off as listeners come and go: keep one for the whole
// test (`page.on("filechooser", () => {})`, before any other call), or a
// key pressed right after the last chooser may open a chooser no one sees.
async function chooseByKey(page, key, files) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press(key)]);
  await chooser.setFiles(files);
}

test("the whole flow from the keyboard", async () => {
  const roms = { "game.sms": romOf(40000, 1), "other.gg": romOf(30000, 2) };
  const folder = scratch({ ...roms, "vostrel.bin": TEMPLATE });
  const made = consoleRun(folder, { roms: Object.keys(roms) });
  const paths = Object.keys(roms).map((name) => path.join(folder, name));
  const page = await openPage(held);
  page.on("filechooser", () => {});
  await fillFolder(page);

  await tabTo(page, "template-input");
  await chooseByKey(page, "Space", path.join(folder, "vostrel.bin"));
  await page.waitForSelector("body[data-template=usable]", { state: "attached" });
  await tabTo(page, "rom-input");
  await chooseByKey(page, "Enter", paths);
  await page.waitForFunction(() => document.getElementById("rom-count").textContent.startsWith("2 files"));

  await tabTo(page, "download");
  const got = await runDownload(page, "Enter");
  assert.deepEqual({ lines: got.lines, summary: got.summary, dols: unzip(got.file) }, { lines: made.lines, summary: made.summary, dols: made.dols });
  // The button pressed was disabled while the run went on: the focus is
  // on what the run came to, not lost.
  assert.equal(await page.evaluate(() => document.activeElement.id), "summary");

  await tabTo(page, "write-folder", "Shift+Tab");
  const written = await run(page, null, "Space");
  assert.deepEqual({ ...written, folder: await readFolder(page) }, { lines: made.lines, summary: made.summary, folder: made.dols });

  // Once more, keeping what the first run wrote.
  await tabTo(page, "keep-existing", "Shift+Tab");
  await page.keyboard.press("Space");
  assert.equal(await page.isChecked("#keep-existing"), true);
  await tabTo(page, "write-folder");
  const kept = await run(page, null, "Enter");
  const keptByConsole = consoleRun(folder, { roms: Object.keys(roms), existing: Object.fromEntries(Object.keys(roms).map((name) => [name.replace(/\.[^.]*$/, ".dol"), Buffer.from("old\n")])), keep: true });
  assert.equal(kept.summary, keptByConsole.summary);
  assert.deepEqual(await readFolder(page), made.dols);

  // Clearing the ROMs and removing the template hand the focus to the
  // control that chooses them again.
  await tabTo(page, "rom-clear", "Shift+Tab");
  await page.keyboard.press("Enter");
  assert.deepEqual(
    { count: await page.textContent("#rom-count"), focused: await page.evaluate(() => document.activeElement.id) },
    { count: "No ROMs chosen.", focused: "rom-input" },
  );
  await tabTo(page, "template-remove", "Shift+Tab");
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.getElementById("template-shown").hidden);
  await page.waitForFunction(() => document.activeElement.id === "template-input", null, { timeout: 5000 });
  await closePage(page);
});

// Stop: the DOLs under way are finished and committed, the ROMs after them
// are not converted, and the lines and the folder say so. The writes are
// held until Stop is pressed, so that the run is surely midway then.
test("a run stopped midway finishes the DOLs under way, says what it left, and keeps its inputs", async () => {
  const HOLD = () => {
    const write = FileSystemWritableFileStream.prototype.write;
    window.heldWrites = new Promise((resolve) => {
      window.releaseWrites = resolve;
    });
    FileSystemWritableFileStream.prototype.write = async function (...args) {
      await window.heldWrites;
      return write.apply(this, args);
    };
  };
  const names = Array.from({ length: 40 }, (_, i) => `game${String(i).padStart(2, "0")}.sms`);
  const folder = scratch({ ...Object.fromEntries(names.map((name, i) => [name, romOf(20000, i)])), "vostrel.bin": TEMPLATE });
  const page = await openPage(held, { init: [HOLD] });
  await fillFolder(page, {});
  await chooseTemplate(page, path.join(folder, "vostrel.bin"));
  await chooseRoms(page, names.map((name) => path.join(folder, name)));
  await page.evaluate(() => delete document.body.dataset.run);
  await page.click("#write-folder");
  await page.waitForSelector("body[data-run=running]", { state: "attached" });
  // What the run was given stays as it was: its choosers wait for its end.
  const choosers = "#template-input, #template-remove, #rom-input, #rom-folder-input, #rom-clear";
  const disabled = () => page.$$eval(choosers, (controls) => controls.map((control) => control.disabled));
  assert.deepEqual(await disabled(), [true, true, true, true, true]);
  await page.click("#stop");
  // The count shown when Stop is pressed is of the ROMs converted: only the
  // one under way may follow. The focus stays on the button.
  const shown = Number((await page.textContent("#progress-text")).split(" ")[0]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "stop");
  await page.evaluate(() => window.releaseWrites());
  await page.waitForSelector("body[data-run=done]", { state: "attached" });
  const lines = await texts(page, "#lines li");
  const made = lines.filter((line) => line.endsWith(" has been created successfully."));
  const left = names.length - made.length;
  assert.ok(made.length > 0 && left > 0, `${made.length} made`);
  assert.ok(made.length === shown || made.length === shown + 1, `${made.length} made, ${shown} shown at Stop`);
  assert.deepEqual(lines, [...names.slice(0, made.length).map((name) => `${name.replace(".sms", ".dol")} has been created successfully.`), `Stopped: ${left} ROMs were not converted.`]);
  assert.equal(await page.textContent("#summary"), `${made.length} of ${made.length} DOLs were created.`);
  assert.deepEqual(Object.keys(await readFolder(page)).sort(), names.slice(0, made.length).map((name) => name.replace(".sms", ".dol")));
  assert.equal(await page.isVisible("#stop"), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "summary");
  assert.deepEqual(await disabled(), [false, false, false, false, false]);
  await closePage(page);
});
