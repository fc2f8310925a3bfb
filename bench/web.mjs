// Times the page against the native tool over the same inputs, and samples
// the page's memory while it works. A benchmark, not a test: it prints its
// figures and the targets, and fails only when the page's DOLs are not the
// native tool's, byte for byte, or a run does not end.
//
//   node bench/web.mjs [--page build/web/web/page] [--exe build/default/vostrel]
//                      [--runs 5] [--large-runs 3] [--dir DIR]
//
// The cases:
// - a collection of 300 ROMs (half of them one-game ZIPs) of 128 KiB to
//   1 MiB, with a 1 MiB template, written into a folder by the page, against
//   one `vostrel -d` over the same files;
// - one 4 MiB ROM with a 64 MiB template, written into a folder by the page,
//   against `vostrel -o`.
//
// The page is served from 127.0.0.1 by a static server of this script's
// own and driven in headless Chromium with playwright-core, as a person
// would: the template and the ROMs chosen in its file inputs, then "Write to
// a folder…". The folder is the origin's private file system (the folder
// picker is stubbed by an init script), kept in the browser's profile in the
// scratch folder, so that the page's DOLs land on the file system the
// native tool's do. Each run of either starts with an empty folder.
//
// Memory is sampled every few milliseconds during each page run, over the
// DevTools protocol: the JS heap in use (Performance.getMetrics,
// JSHeapUsedSize), the bytes of ArrayBuffers outside it
// (Runtime.getHeapUsage, backingStorageSize, where the browser gives it),
// and the core's wasm memory, which an init script finds by wrapping
// WebAssembly.instantiate and keeping the instance's exported memory (the
// protocol's ArrayBuffer figure leaves wasm memories out, and the
// browser's own measure of a page's memory, on `performance`, needs a
// cross-origin isolated page). The target is on the JS heap and the wasm
// memory; the ArrayBuffers outside the heap are shown beside them, with
// what a garbage collection forced at the end of the run leaves of them,
// which tells how much was garbage the collector had not yet taken.
//
// The floor of the collection's time is the browser's file writer alone:
// the same DOLs' sizes written 1 MiB at a time from memory, through the
// API the page writes with, into the same folder, one file at a time and
// four at once.
//
// Chromium is found in VOSTREL_CHROMIUM, else as `chromium` on PATH.

import { spawnSync, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { cpus, release, tmpdir, totalmem } from "node:os";
import { basename, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "package.json"));
const { chromium } = require("playwright-core");
const fflate = require("fflate");

const KiB = 1024;
const MiB = 1024 * KiB;
const COLLECTION = 300;
// The targets: the page within this many times the native run's time, and
// its peak memory (JS heap and wasm memory) within this many bytes.
const TIME_TARGET = 3;
const MEMORY_TARGET = 64 * MiB;
const SAMPLE_MS = 5;
// A page run that takes longer has stalled.
const RUN_LIMIT_S = 600;

const options = { page: "build/web/web/page", exe: "build/default/vostrel", runs: 5,
  "large-runs": 3, dir: tmpdir() };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, "");
  if (!(name in options) || i + 1 >= process.argv.length) {
    console.error(
      "usage: node bench/web.mjs [--page DIR] [--exe FILE] [--runs N] [--large-runs N] [--dir DIR]",
    );
    process.exit(2);
  }
  options[name] = process.argv[i + 1];
}
const pageFolder = resolve(root, options.page);
const exe = resolve(root, options.exe);
const runs = Number(options.runs);
const largeRuns = Number(options["large-runs"]);
for (const [what, path] of [["the page", join(pageFolder, "index.html")], ["vostrel", exe]]) {
  if (!existsSync(path)) {
    console.error(`${what} is missing: ${path} (./build.sh web; cmake --build --preset default)`);
    process.exit(2);
  }
}

// Seeded bytes, the same on every run of the bench.
const random = (seed) => {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
};
const randomBytes = (next, size) => {
  const bytes = new Uint8Array(size);
  const words = new Uint32Array(bytes.buffer, 0, size >>> 2);
  for (let i = 0; i < words.length; i += 1) words[i] = next();
  return bytes;
};

// A template: the 4-byte place of the ROM, then the DOL's bytes.
const template = (size, prefix, seed) => {
  const bytes = randomBytes(random(seed), size);
  new DataView(bytes.buffer).setUint32(0, prefix, false);
  return bytes;
};

// The collection: ROMs of the sizes sets have, noise (code and packed
// graphics, which deflate keeps) ending in 0xFF padding of up to a third of
// the ROM; every other one in a ZIP of its own, as sets ship them.
const SIZES = [128 * KiB, 256 * KiB, 256 * KiB, 512 * KiB, 512 * KiB, 1024 * KiB];
const writeCollection = (work) => {
  writeFileSync(join(work, "vostrel.bin"), template(MiB, 512 * KiB, 1));
  const folder = join(work, "roms");
  mkdirSync(folder);
  const next = random(2);
  const names = [];
  let romBytes = 0;
  let fileBytes = 0;
  for (let i = 0; i < COLLECTION; i += 1) {
    const size = SIZES[next() % SIZES.length];
    const rom = randomBytes(next, size);
    rom.fill(0xff, size - Math.floor((size * (next() % 34)) / 100));
    const stem = `Game ${String(i).padStart(3, "0")} (${i % 3 === 0 ? "Japan" : "USA, Europe"})`;
    const extension = i % 5 === 0 ? ".gg" : ".sms";
    let name;
    let bytes;
    if (i % 2 === 0) {
      name = `${stem}.zip`;
      const entry = [rom, { level: 6, mtime: new Date(2024, 0, 1) }];
      bytes = fflate.zipSync({ [stem + extension]: entry });
    } else {
      name = stem + extension;
      bytes = rom;
    }
    writeFileSync(join(folder, name), bytes);
    names.push(join("roms", name));
    romBytes += size;
    fileBytes += bytes.length;
  }
  return { names, romBytes, fileBytes };
};

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
const hashesOf = (folder) =>
  Object.fromEntries(readdirSync(folder).sort().map((name) => [name, sha256(join(folder, name))]));

// What the native run leaves to write is written before the next run.
const syncFolder = (folder) => spawnSync("sync", ["-f", folder]);

const timedNative = (args, work) => {
  syncFolder(work);
  const start = process.hrtime.bigint();
  const done = spawnSync(exe, args, { cwd: work, stdio: ["ignore", "ignore", "pipe"] });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (done.status !== 0) {
    throw new Error(`vostrel ${args.join(" ")} failed (${done.status}): ${done.stderr}`);
  }
  return seconds;
};

// The native run's peak resident memory in KiB, from GNU time.
const nativePeak = (args, work) => {
  if (!existsSync("/usr/bin/time")) return null;
  const report = join(work, "time.txt");
  spawnSync("/usr/bin/time", ["-f", "%M", "-o", report, exe, ...args],
    { cwd: work, stdio: "ignore" });
  const peak = Number(readFileSync(report, "utf8").trim().split(/\s+/).pop());
  rmSync(report);
  return peak;
};

// The page's folder, served from 127.0.0.1 only, for as long as the bench runs.
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
  ".svg": "image/svg+xml" };
const serve = () =>
  new Promise((resolvePromise) => {
    const server = createServer((request, response) => {
      const name = basename(new URL(request.url, "http://127.0.0.1").pathname) || "index.html";
      const path = join(pageFolder, name);
      if (!existsSync(path)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Type": TYPES[extname(name)] || "application/octet-stream",
        "Cache-Control": "no-store" });
      response.end(readFileSync(path));
    });
    server.listen(0, "127.0.0.1", () => resolvePromise(server));
  });

// Before the page's scripts: the folder picker gives the private file
// system's folder "bench", and every wasm instance's memory is kept.
const INIT = () => {
  window.showDirectoryPicker = async () =>
    (await navigator.storage.getDirectory()).getDirectoryHandle("bench", { create: true });
  window.__benchMemories = [];
  const keep = (result) => {
    const instance = result instanceof WebAssembly.Instance ? result : result.instance;
    for (const value of Object.values(instance.exports)) {
      if (value instanceof WebAssembly.Memory) window.__benchMemories.push(value);
    }
    return result;
  };
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = (...args) => instantiate.apply(WebAssembly, args).then(keep);
  const streaming = WebAssembly.instantiateStreaming;
  if (streaming) {
    WebAssembly.instantiateStreaming = (...args) =>
      streaming.apply(WebAssembly, args).then(keep);
  }
};

const chromiumPath = () => {
  if (process.env.VOSTREL_CHROMIUM) return process.env.VOSTREL_CHROMIUM;
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    console.error("chromium is missing: install Debian's chromium, or set VOSTREL_CHROMIUM");
    process.exit(2);
  }
};

const openPage = async (work, url) => {
  const context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: chromiumPath(),
    headless: true,
    args: ["--disable-background-networking", "--disable-component-update", "--no-first-run",
      "--disable-sync", "--disable-quic"],
  });
  const page = context.pages()[0] || (await context.newPage());
  await page.addInitScript(INIT);
  await page.goto(url);
  await page.waitForSelector("body[data-ready=yes]");
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  return { context, page, cdp };
};

const chooseFiles = async (page, templatePath, romPaths) => {
  await page.evaluate(() => {
    delete document.body.dataset.template;
    const clear = document.getElementById("rom-clear");
    if (!clear.hidden) clear.click();
  });
  await page.setInputFiles("#template-input", templatePath);
  await page.waitForSelector("body[data-template]");
  const verdict = await page.evaluate(() => document.body.dataset.template);
  if (verdict !== "usable") throw new Error(`the page found the template ${verdict}`);
  await page.setInputFiles("#rom-input", romPaths);
  await page.waitForFunction(
    (count) => document.getElementById("rom-count").textContent.startsWith(`${count} file`),
    romPaths.length,
  );
};

const emptyFolder = (page) =>
  page.evaluate(async () => {
    const top = await navigator.storage.getDirectory();
    await top.removeEntry("bench", { recursive: true }).catch(() => {});
    await top.getDirectoryHandle("bench", { create: true });
  });

// One run of the page into the empty folder: its time, and the peaks of
// what was sampled while it ran.
const timedPage = async ({ page, cdp }) => {
  await emptyFolder(page);
  let sampling = true;
  const peaks = { heap: 0, backing: 0, heapAndWasm: 0, wasm: 0, all: 0, samples: 0 };
  let backingKnown = false;
  const wasmNow = () =>
    page.evaluate(() => window.__benchMemories.reduce((sum, m) => sum + m.buffer.byteLength, 0));
  const sampler = (async () => {
    while (sampling) {
      const [metrics, usage, wasm] = await Promise.all([
        cdp.send("Performance.getMetrics"),
        cdp.send("Runtime.getHeapUsage"),
        wasmNow(),
      ]);
      const heap = metrics.metrics.find((m) => m.name === "JSHeapUsedSize").value;
      peaks.heap = Math.max(peaks.heap, heap);
      peaks.wasm = Math.max(peaks.wasm, wasm);
      peaks.heapAndWasm = Math.max(peaks.heapAndWasm, heap + wasm);
      if (typeof usage.backingStorageSize === "number") {
        backingKnown = true;
        peaks.backing = Math.max(peaks.backing, usage.backingStorageSize);
        peaks.all = Math.max(peaks.all, heap + wasm + usage.backingStorageSize);
      }
      peaks.samples += 1;
      await new Promise((r) => setTimeout(r, SAMPLE_MS));
    }
  })();
  const run = page.evaluate(
    () =>
      new Promise((resolvePromise) => {
        delete document.body.dataset.run;
        const observer = new MutationObserver(() => {
          if (document.body.dataset.run === "done") {
            observer.disconnect();
            resolvePromise(performance.now() - start);
          }
        });
        observer.observe(document.body, { attributes: true, attributeFilter: ["data-run"] });
        const start = performance.now();
        document.getElementById("write-folder").click();
      }),
  );
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`a page run took over ${RUN_LIMIT_S} s`)),
      RUN_LIMIT_S * 1000);
  });
  const milliseconds = await Promise.race([run, limit]).finally(() => clearTimeout(timer));
  sampling = false;
  await sampler;
  // What of the ArrayBuffers is garbage: what a collection leaves of them.
  await cdp.send("HeapProfiler.collectGarbage");
  const after = await cdp.send("Runtime.getHeapUsage");
  peaks.backingAfter = backingKnown ? after.backingStorageSize : null;
  if (!backingKnown) {
    peaks.backing = null;
    peaks.all = null;
  }
  return { seconds: milliseconds / 1000, peaks };
};

// The floor of a page run: the browser's file writer alone, writing files
// of the sizes given into the private file system, 1 MiB at a time, each
// created, written and closed as the page does it, from bytes in memory;
// `lanes` files at once (the page writes one).
const timedWriter = (page, sizes, lanes) =>
  page.evaluate(
    async ([sizes, lanes]) => {
      const top = await navigator.storage.getDirectory();
      await top.removeEntry("floor", { recursive: true }).catch(() => {});
      const folder = await top.getDirectoryHandle("floor", { create: true });
      const bytes = new Uint8Array(1 << 20).fill(0x5a);
      let next = 0;
      const lane = async () => {
        for (let i = next++; i < sizes.length; i = next++) {
          const writable = await (await folder.getFileHandle(`${i}.dol`, { create: true }))
            .createWritable({ keepExistingData: false });
          for (let at = 0; at < sizes[i]; at += bytes.length) {
            await writable.write(bytes.slice(0, Math.min(bytes.length, sizes[i] - at)));
          }
          await writable.close();
        }
      };
      const start = performance.now();
      await Promise.all(Array.from({ length: lanes }, lane));
      const seconds = (performance.now() - start) / 1000;
      await top.removeEntry("floor", { recursive: true });
      return seconds;
    },
    [sizes, lanes],
  );

// What the page's last run wrote: each DOL's SHA-256, and the page's lines.
const pageResult = (page) =>
  page.evaluate(async () => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("bench");
    const hashes = {};
    const names = [];
    for await (const [name, handle] of folder.entries()) {
      if (handle.kind === "file") names.push(name);
    }
    names.sort();
    for (const name of names) {
      const file = await (await folder.getFileHandle(name)).getFile();
      const digest = await crypto.subtle.digest("SHA-256", await file.arrayBuffer());
      hashes[name] = [...new Uint8Array(digest)]
        .map((byte) => byte.toString(16).padStart(2, "0"))
        .join("");
    }
    const lines = [...document.querySelectorAll("#lines li")].map((item) => item.textContent);
    return { hashes, lines, summary: document.getElementById("summary").textContent };
  });

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (seconds) => `${(seconds * 1000).toFixed(1)} ms`;
const mib = (bytes) => (bytes === null ? "n/a" : `${(bytes / MiB).toFixed(1)} MiB`);

const sameDols = (what, native, webHashes) => {
  const nativeNames = Object.keys(native);
  const webNames = Object.keys(webHashes);
  const differ = nativeNames.filter((name) => webHashes[name] !== native[name]);
  if (nativeNames.length !== webNames.length || differ.length > 0) {
    throw new Error(
      `${what}: the page's DOLs are not the native tool's: ${webNames.length} against ` +
        `${nativeNames.length}, ${differ.length} differ (${differ.slice(0, 3).join(", ")})`,
    );
  }
  console.log(`${what}: the page's ${webNames.length} DOL(s) are the native tool's, ` +
    "byte for byte (SHA-256)");
};

// Runs the native tool and the page alternately, `count` timed rounds after
// an untimed one; returns their times and the page's peaks.
const alternate = async (count, native, web) => {
  const nativeTimes = [];
  const webRuns = [];
  for (let round = 0; round <= count; round += 1) {
    const nativeSeconds = native();
    const webRun = await web();
    if (round > 0) {
      nativeTimes.push(nativeSeconds);
      webRuns.push(webRun);
    }
  }
  return { nativeTimes, webRuns };
};

const peakOf = (webRuns, key) =>
  webRuns.some((run) => run.peaks[key] === null)
    ? null
    : Math.max(...webRuns.map((run) => run.peaks[key]));

const report = (label, { nativeTimes, webRuns }, nativeKiB) => {
  const webTimes = webRuns.map((run) => run.seconds);
  const ratios = webTimes.map((seconds, i) => seconds / nativeTimes[i]);
  const heapAndWasm = peakOf(webRuns, "heapAndWasm");
  const backingAfter = peakOf(webRuns, "backingAfter");
  console.log(
    "| case | page median | native median | median ratio | page peak JS heap + wasm " +
      "| JS heap | wasm memory | ArrayBuffers outside the heap (left after a GC) " +
      "| all three | native peak RSS |",
  );
  console.log("|---|---|---|---|---|---|---|---|---|---|");
  console.log(
    `| ${label} | ${ms(median(webTimes))} | ${ms(median(nativeTimes))} | ` +
      `${median(ratios).toFixed(2)} | ${mib(heapAndWasm)} | ${mib(peakOf(webRuns, "heap"))} | ` +
      `${mib(peakOf(webRuns, "wasm"))} | ${mib(peakOf(webRuns, "backing"))} ` +
      `(${mib(backingAfter)}) | ${mib(peakOf(webRuns, "all"))} | ` +
      `${nativeKiB === null ? "n/a" : `${nativeKiB} KiB`} |`,
  );
  const samples = webRuns.map((run) => run.peaks.samples);
  console.log(`(${webRuns.length} timed runs of each, alternating; ${Math.min(...samples)} to ` +
    `${Math.max(...samples)} memory samples a page run)`);
  return { ratio: median(ratios), heapAndWasm };
};

const main = async () => {
  const work = mkdtempSync(join(resolve(options.dir), "vostrel-web-bench-"));
  const server = await serve();
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  let browser = null;
  try {
    const fsType = spawnSync("findmnt", ["-n", "-o", "FSTYPE", "-T", work], { encoding: "utf8" })
      .stdout.trim() || "unknown";
    const nproc = spawnSync("nproc", { encoding: "utf8" }).stdout.trim();
    console.log(
      `machine: ${process.arch}, ${cpus().length} cores (nproc ${nproc}), ${cpus()[0].model}, ` +
        `${(totalmem() / 2 ** 30).toFixed(0)} GiB, Linux ${release()}; scratch folder on ${fsType}`,
    );
    browser = await openPage(work, url);
    console.log(`browser: ${await browser.page.evaluate(() => navigator.userAgent)}`);
    console.log(`page runs: ${runs} of the collection, ${largeRuns} of the large DOL, each after ` +
      "an untimed one, alternating with the native run");
    console.log();

    // The collection.
    const { names, romBytes, fileBytes } = writeCollection(work);
    const dols = join(work, "dols");
    const nativeCollection = () => {
      rmSync(dols, { recursive: true, force: true });
      mkdirSync(dols);
      return timedNative(["-d", "dols", ...names], work);
    };
    await chooseFiles(browser.page, join(work, "vostrel.bin"), names.map((n) => join(work, n)));
    const collection = await alternate(runs, nativeCollection, () => timedPage(browser));
    const checked = await pageResult(browser.page);
    sameDols("the collection", hashesOf(dols), checked.hashes);
    const sizes = readdirSync(dols).sort().map((name) => statSync(join(dols, name)).size);
    const writerTimes = { 1: [], 4: [] };
    for (let round = 0; round < runs; round += 1) {
      for (const lanes of [1, 4]) {
        writerTimes[lanes].push(await timedWriter(browser.page, sizes, lanes));
      }
    }
    rmSync(dols, { recursive: true, force: true });
    mkdirSync(dols);
    const collectionKiB = nativePeak(["-d", "dols", ...names], work);
    console.log(`the page's summary: ${checked.summary}`);
    console.log();
    const first = report(
      `${COLLECTION} ROMs of 128 KiB to 1 MiB (${(romBytes / MiB).toFixed(0)} MiB; every other ` +
        `one in a ZIP, ${(fileBytes / MiB).toFixed(0)} MiB of files) + 1 MiB template, into a ` +
        "folder, against `vostrel -d`",
      collection,
      collectionKiB,
    );
    const nativeMedian = median(collection.nativeTimes);
    console.log(
      `floor: the browser's file writer alone, the same ${sizes.length} DOLs' sizes ` +
        `(${(sizes.reduce((a, b) => a + b, 0) / MiB).toFixed(0)} MiB) written 1 MiB at a time ` +
        `into the private file system, one file at a time: ` +
        `${ms(median(writerTimes[1]))}, ` +
        `${(median(writerTimes[1]) / nativeMedian).toFixed(2)}x the native run; 4 files at ` +
        `once: ${ms(median(writerTimes[4]))}, ` +
        `${(median(writerTimes[4]) / nativeMedian).toFixed(2)}x`,
    );
    rmSync(dols, { recursive: true, force: true });
    rmSync(join(work, "roms"), { recursive: true, force: true });
    console.log();

    // One large DOL, in a folder of its own: a file input given the path
    // it already holds would not tell the page.
    const largeWork = join(work, "large");
    mkdirSync(largeWork);
    writeFileSync(join(largeWork, "vostrel.bin"), template(64 * MiB, 32 * MiB, 3));
    const romFile = join(largeWork, "large.sms");
    const rom = randomBytes(random(4), 4 * MiB);
    rom.fill(0xff, 3 * MiB);
    writeFileSync(romFile, rom);
    const largeDol = join(largeWork, "large.dol");
    const nativeLarge = () => {
      rmSync(largeDol, { force: true });
      return timedNative(["-o", "large.dol", "large.sms"], largeWork);
    };
    await chooseFiles(browser.page, join(largeWork, "vostrel.bin"), [romFile]);
    const large = await alternate(largeRuns, nativeLarge, () => timedPage(browser));
    const largeChecked = await pageResult(browser.page);
    sameDols("the large DOL", { "large.dol": sha256(largeDol) }, largeChecked.hashes);
    rmSync(largeDol, { force: true });
    const largeKiB = nativePeak(["-o", "large.dol", "large.sms"], largeWork);
    console.log();
    const second = report(
      "64 MiB template + 4 MiB ROM, one DOL of 68 MiB into a folder, against `vostrel -o`",
      large,
      largeKiB,
    );
    console.log();

    const met = (ok) => (ok ? "met" : "NOT met");
    console.log(`collection, page within ${TIME_TARGET}x the native run's time: ` +
      `${first.ratio.toFixed(2)}x, ${met(first.ratio <= TIME_TARGET)}`);
    console.log(`collection, page's peak JS heap + wasm memory at most ${mib(MEMORY_TARGET)}: ` +
      `${mib(first.heapAndWasm)}, ${met(first.heapAndWasm <= MEMORY_TARGET)}`);
    console.log(`large DOL, page's peak JS heap + wasm memory against the 68 MiB it wrote: ` +
      `${mib(second.heapAndWasm)}, ${((100 * second.heapAndWasm) / (68 * MiB)).toFixed(0)} %`);
  } finally {
    if (browser) await browser.context.close();
    server.close();
    rmSync(work, { recursive: true, force: true });
  }
};

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
