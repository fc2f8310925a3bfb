// What the page's tests share: the page's files served over http from
// 127.0.0.1 (OPFS and the File System Access API need a secure context),
// Chromium driven by playwright-core, the console tool run on the same
// files in a scratch folder, and the folder the page wrote, read back.
//
// Settings, each from the environment:
//   VOSTREL_COMMAND   the console tool (shell-style quoting; an emulator may
//                     come first); by default build/test/vostrel, else
//                     build/dev/vostrel
//   VOSTREL_SAMPLES   the folder of the sample template and ROM; by default
//                     samples/ beside the console tool
//   VOSTREL_PAGE      the built page's folder; by default build/web/web/page
//   VOSTREL_CHROMIUM  the browser; by default chromium on PATH
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";
import { chromium } from "playwright-core";

export const REPO = fileURLToPath(new URL("../..", import.meta.url));
export const KIB = 1024;
export const MIB = 1024 * KIB;

// A command line split as a POSIX shell splits it: blanks, '...', "..."
// and backslashes.
export function shellWords(text) {
  const words = [];
  let word = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (/\s/.test(c)) {
      if (word !== null) words.push(word);
      word = null;
      continue;
    }
    word ??= "";
    if (c === "'") {
      const end = text.indexOf("'", i + 1);
      if (end < 0) throw new Error(`unclosed ' in ${text}`);
      word += text.slice(i + 1, end);
      i = end;
    } else if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) {
        if (text[i] === "\\" && '"\\$`'.includes(text[i + 1])) i++;
        word += text[i];
      }
      if (i >= text.length) throw new Error(`unclosed " in ${text}`);
    } else if (c === "\\") {
      word += text[++i] ?? "";
    } else {
      word += c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

function firstExisting(candidates, what) {
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (!found) throw new Error(`${what}: none of ${candidates.join(", ")} exists`);
  return found;
}

function onPath(name) {
  for (const folder of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(folder || ".", name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// A program named by a relative path is taken from the current folder,
// since the console runs in a scratch folder.
const fromHere = ([program, ...rest]) => [program.includes("/") ? path.resolve(program) : program, ...rest];
export const COMMAND = process.env.VOSTREL_COMMAND
  ? fromHere(shellWords(process.env.VOSTREL_COMMAND))
  : [
      firstExisting(
        ["build/test/vostrel", "build/dev/vostrel"].map((build) => path.join(REPO, build)),
        "the console tool (build it, or set VOSTREL_COMMAND)",
      ),
    ];

export const SAMPLES = path.resolve(
  process.env.VOSTREL_SAMPLES || path.join(path.dirname(COMMAND.at(-1)), "samples"),
);
for (const name of ["vostrel.bin", "sample.sms"]) {
  if (!fs.existsSync(path.join(SAMPLES, name))) {
    throw new Error(`${path.join(SAMPLES, name)} is missing: build the samples, or set VOSTREL_SAMPLES`);
  }
}

export const PAGE_DIR = path.resolve(
  process.env.VOSTREL_PAGE || path.join(REPO, "build/web/web/page"),
);
// The page's own files: all it may ever load.
export const PAGE_FILES = ["index.html", "style.css", "page.js", "fflate.js", "icon.svg", "vostrel-core.js"];
for (const name of PAGE_FILES) {
  if (!fs.existsSync(path.join(PAGE_DIR, name))) {
    throw new Error(`${path.join(PAGE_DIR, name)} is missing: run ./build.sh web, or set VOSTREL_PAGE`);
  }
}

export const CHROMIUM = process.env.VOSTREL_CHROMIUM || onPath("chromium");
if (!CHROMIUM) throw new Error("no chromium on PATH: install Debian's chromium, or set VOSTREL_CHROMIUM");

// ---- Scratch folders, removed when the test file ends

const scratchRoot = fs.mkdtempSync(path.join(os.tmpdir(), "vostrel-web-"));
process.on("exit", () => fs.rmSync(scratchRoot, { recursive: true, force: true }));
let scratchCount = 0;

// A fresh folder holding `files` ({relative path: bytes}).
export function scratch(files = {}) {
  const folder = path.join(scratchRoot, String(++scratchCount));
  fs.mkdirSync(folder);
  writeFiles(folder, files);
  return folder;
}

export function writeFiles(folder, files) {
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), bytes);
  }
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
// What a file is, for comparisons: its size and its bytes' digest.
export const digest = (bytes) => `${bytes.length} bytes, sha256 ${sha256(bytes)}`;

// Every file under `folder`, by its path there ("sub/x"), as digest gives
// it; a folder as "folder".
export function folderDigest(folder) {
  const found = {};
  const walk = (at, prefix) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const name = prefix + entry.name;
      if (entry.isDirectory()) {
        found[name] = "folder";
        walk(path.join(at, entry.name), `${name}/`);
      } else {
        found[name] = digest(fs.readFileSync(path.join(at, entry.name)));
      }
    }
  };
  walk(folder, "");
  return sorted(found);
}

const sorted = (object) => Object.fromEntries(Object.entries(object).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));

// ---- Inputs

// A ROM of `size` bytes: every byte value in turn, zeros among them, so it
// is never taken for text.
export function romOf(size, seed = 0) {
  const rom = Buffer.alloc(size);
  for (let i = 0; i < size; i++) rom[i] = (i + seed) & 0xff;
  return rom;
}

// Where a GameCube program's code is loaded, and its entry point.
export const CODE = 0x80003100;
// PowerPC code: seven no-ops and a branch to itself.
export const CODE_BYTES = Buffer.from("60000000".repeat(7) + "48000000", "hex");

// A GameCube DOL header for `sections`, each [kind, number, file offset,
// load address, size].
export function dolHeader(sections, entry = CODE) {
  const header = Buffer.alloc(0x100);
  for (const [kind, number, offset, address, size] of sections) {
    const slot = number + (kind === "text" ? 0 : 7);
    header.writeUInt32BE(offset, 4 * slot);
    header.writeUInt32BE(address, 0x48 + 4 * slot);
    header.writeUInt32BE(size, 0x90 + 4 * slot);
  }
  header.writeUInt32BE(entry, 0xe0);
  return header;
}

// A ZIP of `entries` ([name, bytes]), stored or deflated; `badCrc` gives
// every entry a CRC-32 its bytes do not have.
export function zipOf(entries, { deflate = false, badCrc = false } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const nameBytes = Buffer.from(name);
    const body = deflate ? zlib.deflateRawSync(data) : Buffer.from(data);
    const crc = (zlib.crc32(data) ^ (badCrc ? 0x5a5a5a5a : 0)) >>> 0;
    const fields = Buffer.alloc(26);
    fields.writeUInt16LE(20, 0); // version needed
    fields.writeUInt16LE(/[^\x20-\x7e]/.test(name) ? 0x800 : 0, 2); // UTF-8 name
    fields.writeUInt16LE(deflate ? 8 : 0, 4);
    fields.writeUInt16LE(0, 6); // time
    fields.writeUInt16LE((2024 - 1980) << 9 | 1 << 5 | 1, 8); // date
    fields.writeUInt32LE(crc, 10);
    fields.writeUInt32LE(body.length, 14);
    fields.writeUInt32LE(data.length, 18);
    fields.writeUInt16LE(nameBytes.length, 22);
    fields.writeUInt16LE(0, 24); // extra
    locals.push(Buffer.from("PK\x03\x04", "latin1"), fields, nameBytes, body);
    const central = Buffer.alloc(42);
    central.writeUInt16LE(20, 0); // made by
    fields.copy(central, 2, 0, 26);
    // comment length, disk, internal and external attributes stay 0
    central.writeUInt32LE(offset, 38);
    centrals.push(Buffer.from("PK\x01\x02", "latin1"), central, nameBytes);
    offset += 4 + fields.length + nameBytes.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// The entries of a ZIP as Python's zipfile reads them, each CRC checked:
// {name: digest}.
export function unzip(file) {
  const script = [
    "import hashlib, json, sys, zipfile",
    "z = zipfile.ZipFile(sys.argv[1])",
    "bad = z.testzip()",
    "assert bad is None, f'bad CRC in {bad}'",
    "print(json.dumps({i.filename: [i.file_size, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()}))",
  ].join("\n");
  const ran = spawnSync("python3", ["-c", script, file], { encoding: "utf8" });
  assert.equal(ran.status, 0, ran.stderr);
  const entries = JSON.parse(ran.stdout);
  return sorted(Object.fromEntries(
    Object.entries(entries).map(([name, [size, hash]]) => [name, `${size} bytes, sha256 ${hash}`]),
  ));
}

// ---- The console tool

export const BANNER = "Vostrel for Gamecube DOL creator";
const DOLS = "console-dols";

// `vostrel -t TEMPLATE [-n] -d DIR ROMS...` in `folder`, with `existing`
// ({name: bytes}) in DIR first. The ROMs go in the page's order: sorted
// by code units. Its lines are as the page shows them: no banner, the DOLs
// named without DIR/, and the summary apart.
export function consoleRun(folder, { template = "vostrel.bin", roms, existing = {}, keep = false }) {
  const dols = path.join(folder, DOLS);
  fs.rmSync(dols, { recursive: true, force: true });
  if (Object.keys(existing).length > 0) {
    fs.mkdirSync(dols);
    writeFiles(dols, existing);
  }
  const order = [...roms].sort();
  const [program, ...leading] = COMMAND;
  const ran = spawnSync(
    program,
    [...leading, "-t", template, ...(keep ? ["-n"] : []), "-d", DOLS, "--", ...order],
    { cwd: folder, encoding: "utf8", timeout: 60000 },
  );
  assert.equal(ran.error, undefined);
  assert.equal(ran.stderr, "");
  const lines = ran.stdout.split("\n");
  assert.equal(lines.pop(), "", "the console's last line ends with a newline");
  assert.equal(lines.shift(), BANNER);
  const shown = lines.map((line) => line.replaceAll(`${DOLS}/`, ""));
  // A run of more than one ROM ends with the summary; a template refused
  // before the run makes no folder and has none.
  const summary = roms.length > 1 && fs.existsSync(dols) ? shown.pop() : "";
  return {
    status: ran.status,
    lines: shown,
    summary,
    dols: fs.existsSync(dols) ? folderDigest(dols) : null,
    folder: dols,
  };
}

// ---- The browser

export const LAUNCH_ARGS = [
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
  "--disable-quic",
];

// The page's files over http from 127.0.0.1, each request's path kept.
export async function serve(folder = PAGE_DIR) {
  const requests = [];
  const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".svg": "image/svg+xml" };
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const name = decodeURIComponent(new URL(request.url, "http://host").pathname.slice(1));
    if (request.method !== "GET" || !PAGE_FILES.includes(name)) {
      response.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(path.join(folder, name));
    response.writeHead(200, {
      "content-type": `${types[path.extname(name)]}; charset=utf-8`,
      "cache-control": "no-store",
    });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/index.html`,
    requests,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export const launch = () => chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS });

// The server and the browser of a test file, closed after its last test:
// const held = await session().
export async function session() {
  const held = { server: await serve(), browser: await launch() };
  after(async () => {
    await held.browser.close();
    await held.server.close();
  });
  return held;
}

// The folder picker answers with the folder "out" of the origin's private
// file system, which has the same handles.
export const OPFS_PICKER = () => {
  window.showDirectoryPicker = async () =>
    (await navigator.storage.getDirectory()).getDirectoryHandle("out", { create: true });
};

// A page in a context of its own (its own storage), started: the kept
// template, if any, loaded. `page.errors` collects what the page threw.
export async function openPage(held, { url = held.server.url, colorScheme = "light", width = 1000, height = 900, init = [] } = {}) {
  const context = await held.browser.newContext({ colorScheme, viewport: { width, height }, acceptDownloads: true });
  await context.addInitScript(OPFS_PICKER);
  for (const script of init) await context.addInitScript(script);
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  await page.goto(url);
  await ready(page);
  return page;
}

export const ready = (page) => page.waitForSelector("body[data-ready=yes]", { state: "attached" });

// Closes the page's context, once the page threw nothing.
export async function closePage(page) {
  const errors = page.errors;
  await page.context().close();
  assert.deepEqual(errors, [], "the page threw");
}

export const texts = (page, selector) => page.$$eval(selector, (items) => items.map((item) => item.textContent));

// Chooses the template (a path, or {name, mimeType, buffer}): the verdict
// the page gives, as data-template and the lines under it.
export async function chooseTemplate(page, file) {
  await page.evaluate(() => delete document.body.dataset.template);
  await page.setInputFiles("#template-input", file);
  await page.waitForSelector("body[data-template]", { state: "attached" });
  return {
    state: await page.getAttribute("body", "data-template"),
    verdict: await texts(page, "#template-verdict li"),
  };
}

// Adds ROMs (paths), or the files under a folder, and waits for the count.
export async function chooseRoms(page, files, { folder = false, count = files.length } = {}) {
  await page.setInputFiles(folder ? "#rom-folder-input" : "#rom-input", files);
  await page.waitForFunction(
    (count) => document.getElementById("rom-count").textContent.startsWith(`${count} file`),
    count,
  );
}

export async function clearRoms(page) {
  if (await page.isVisible("#rom-clear")) await page.click("#rom-clear");
  await page.waitForFunction(() => document.getElementById("rom-count").textContent === "No ROMs chosen.");
}

// Presses `button` (by click, or `press` when given, a key on the focused
// control) and waits for the run to end: its lines and summary.
export async function run(page, button = "#write-folder", press = null) {
  await page.evaluate(() => delete document.body.dataset.run);
  if (press) await page.keyboard.press(press);
  else await page.click(button);
  await page.waitForSelector("body[data-run=done]", { state: "attached", timeout: 120000 });
  return { lines: await texts(page, "#lines li"), summary: await page.textContent("#summary") };
}

// A run whose output is a download: the lines, and the file saved in a
// scratch folder.
export async function runDownload(page, press = null) {
  const [download, result] = await Promise.all([page.waitForEvent("download"), run(page, "#download", press)]);
  const saved = path.join(scratch(), download.suggestedFilename());
  await download.saveAs(saved);
  return { ...result, name: download.suggestedFilename(), file: saved };
}

// ---- The origin's private file system, as the folder the page writes to

// Empties the folder "out" and puts `files` ({path: bytes}) in it.
export async function fillFolder(page, files = {}) {
  const encoded = Object.entries(files).map(([name, bytes]) => [name, Buffer.from(bytes).toString("base64")]);
  await page.evaluate(async (entries) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry("out", { recursive: true }).catch(() => {});
    const out = await root.getDirectoryHandle("out", { create: true });
    for (const [name, base64] of entries) {
      const parts = name.split("/");
      let folder = out;
      for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true });
      const writable = await (await folder.getFileHandle(parts.at(-1), { create: true })).createWritable();
      await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
      await writable.close();
    }
  }, encoded);
}

// What the folder "out" holds, as folderDigest gives a folder on the disk.
export async function readFolder(page) {
  const found = await page.evaluate(async () => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
    const found = {};
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === "directory") {
          found[prefix + name] = "folder";
          await walk(handle, `${prefix + name}/`);
        } else {
          const bytes = await (await handle.getFile()).arrayBuffer();
          found[prefix + name] = `${bytes.byteLength} bytes, sha256 ${hex(await crypto.subtle.digest("SHA-256", bytes))}`;
        }
      }
    };
    const root = await navigator.storage.getDirectory();
    await walk(await root.getDirectoryHandle("out", { create: true }), "");
    return found;
  });
  return sorted(found);
}
