// The page: picks the template, the ROMs and where the DOLs go, and hands
// the core every byte it asks for. The core (vostrel-core.js) decides what
// each ROM becomes and says it in the console tool's own lines.
//
// A classic script, not a module: a page opened from file:// may not load
// modules, which the browser fetches as cross-origin requests.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const MiB = 1024 * 1024;

  // The files the core reads and the outputs it writes, by number.
  const files = new Map();
  const outputs = new Map();
  const committing = new Map(); // output → its commit, under way
  // The bytes of DOLs on their way to their files, and what waits for them
  // to be fewer.
  const queueLimit = 16 * MiB;
  let queued = 0;
  const waiters = [];
  const wake = () => {
    while (waiters.length > 0 && queued <= queueLimit) waiters.shift()();
  };
  let nextId = 1;
  let lastError = "";
  let core = null;
  let target = null; // where this run's DOLs go
  let written = 0; // bytes of DOLs written in this run

  // A browser's error as the end of a reason line.
  const describe = (error) => {
    const text = error && error.message ? error.message : String(error);
    return text.replace(/[\s.]+$/, "");
  };

  const io = {
    async read(id, offset, into, size) {
      try {
        const blob = files.get(id);
        const bytes = new Uint8Array(await blob.slice(offset, offset + size).arrayBuffer());
        core.HEAPU8.set(bytes, into);
        return bytes.length;
      } catch (error) {
        lastError = describe(error);
        return -1;
      }
    },
    // An output is opened, written and committed in the background, so that
    // the DOLs before it are still being written while the core makes its
    // bytes; only the bytes on their way are held, at most `queueLimit`.
    async openOutput(name, replacing) {
      const id = nextId++;
      const output = { failed: "", file: null };
      output.abort = async () => {
        if (output.file) await output.file.abort().catch(() => {});
      };
      output.chain = Promise.resolve()
        .then(() => target.open(name, replacing))
        .then(
          (file) => {
            output.file = file;
          },
          (error) => {
            output.failed = describe(error);
          },
        );
      outputs.set(id, output);
      return id;
    },
    async write(id, data, size) {
      const output = outputs.get(id);
      if (output.failed) {
        lastError = output.failed;
        return 0;
      }
      // A copy: the core's memory is reused for the next bytes.
      const bytes = core.HEAPU8.slice(data, data + size);
      queued += size;
      output.chain = output.chain.then(async () => {
        try {
          if (!output.failed) await output.file.write(bytes);
          written += size;
          showProgress();
        } catch (error) {
          output.failed = describe(error);
        } finally {
          queued -= size;
          wake();
        }
      });
      while (queued > queueLimit) await new Promise((resolve) => waiters.push(resolve));
      return 1;
    },
    // The commit goes on while the next DOLs are made; their lines wait for
    // it (see `settle`). A write that failed is told here, if not before.
    async commit(id) {
      const output = outputs.get(id);
      outputs.delete(id);
      const finished = output.chain.then(async () => {
        if (output.failed) {
          await output.abort();
          throw new Error(output.failed);
        }
        await output.file.commit();
      });
      // Settled later, in the ROMs' order: handled from the start.
      finished.catch(() => {});
      committing.set(id, finished);
      return 1;
    },
    async abort(id) {
      const output = outputs.get(id);
      outputs.delete(id);
      await output.chain;
      await output.abort();
      lastError = output.failed || lastError;
    },
    lastError() {
      return lastError;
    },
  };

  const wasmBinary = Uint8Array.from(atob(vostrelCoreWasm), (c) => c.charCodeAt(0));
  const coreReady = VostrelCore({ io, wasmBinary }).then((module) => {
    core = module;
  });

  // Calls of the core, one at a time: it waits inside for the page's reads.
  let queue = Promise.resolve();
  const call = (name, args, wait) => {
    const types = args.map((value) => (typeof value === "string" ? "string" : "number"));
    const done = queue.then(() =>
      core.ccall(name, "string", types, args, wait ? { async: true } : undefined),
    );
    queue = done.catch(() => {});
    return done;
  };
  const json = async (name, args, wait) => JSON.parse(await call(name, args, wait));
  const withFile = async (blob, work) => {
    const id = nextId++;
    files.set(id, blob);
    try {
      return await work(id);
    } finally {
      files.delete(id);
    }
  };

  // "1.0 MiB", "512 bytes".
  const sizeText = (bytes) => {
    if (bytes < 1024) return `${bytes} byte${bytes === 1 ? "" : "s"}`;
    const units = ["KiB", "MiB", "GiB"];
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return `${value.toFixed(1)} ${units[unit]}`;
  };

  const addLines = (list, lines, kind) => {
    for (const line of lines) {
      const item = document.createElement("li");
      item.textContent = line;
      if (line.includes("Warning: ")) item.className = "warning";
      else if (kind) item.className = kind;
      list.append(item);
    }
  };

  // The template, kept in the browser's own storage across visits.
  const store = {
    open() {
      return new Promise((resolve, reject) => {
        const request = indexedDB.open("vostrel", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("template");
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    },
    async use(mode, work) {
      const db = await store.open();
      try {
        return await new Promise((resolve, reject) => {
          const transaction = db.transaction("template", mode);
          const request = work(transaction.objectStore("template"));
          transaction.oncomplete = () => resolve(request.result);
          transaction.onerror = () => reject(transaction.error);
        });
      } finally {
        db.close();
      }
    },
    load: () => store.use("readonly", (s) => s.get("template")),
    save: (file) => store.use("readwrite", (s) => s.put(file, "template")),
    remove: () => store.use("readwrite", (s) => s.delete("template")),
  };

  // A copy of a file's bytes, for the browser's storage: a picked file is
  // stored as a reference to the file on disk, which may be moved or
  // changed before the next visit. Read a piece at a time, each piece
  // handed to the browser's blob store, not held.
  const copyOf = async (file) => {
    let copy = new Blob([]);
    for (let at = 0; at < file.size; at += 4 * MiB) {
      copy = new Blob([copy, await file.slice(at, at + 4 * MiB).arrayBuffer()]);
    }
    return new File([copy], file.name, { lastModified: file.lastModified });
  };

  let template = null; // { file, usable, warning }
  let roms = []; // { file, name }

  const showTemplate = async (file, keep) => {
    await coreReady;
    const verdict = await withFile(file, (id) =>
      json("vostrel_template", [id, file.size, file.name], true),
    );
    template = { file };
    $("template-name").textContent = file.name;
    $("template-size").textContent = sizeText(file.size);
    showVerdict(verdict);
    $("template-shown").hidden = false;
    if (keep) {
      try {
        await store.save(await copyOf(file));
      } catch (error) {
        const why = `The template could not be kept in this browser: ${describe(error)}.`;
        addLines($("template-verdict"), [why]);
      }
    }
    updateButtons();
  };

  // What the template's check found: whether DOLs can be made of it.
  const showVerdict = (verdict) => {
    template.usable = verdict.usable;
    template.warning = verdict.warning || "";
    const list = $("template-verdict");
    list.replaceChildren();
    if (verdict.usable) {
      addLines(list, verdict.warning ? [verdict.warning] : ["The template can be used."], "made");
    } else {
      addLines(list, verdict.lines, "refused");
    }
    document.body.dataset.template = verdict.usable ? "usable" : "unusable";
  };

  const removeTemplate = async () => {
    template = null;
    $("template-shown").hidden = true;
    delete document.body.dataset.template;
    $("template-verdict").replaceChildren();
    $("template-input").value = "";
    await store.remove().catch(() => {});
    updateButtons();
    $("template-input").focus();
  };

  // Files under a dropped folder, each with its path in it.
  const filesIn = async (entry, path) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      return [{ file, name: path + file.name }];
    }
    const reader = entry.createReader();
    const found = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const child of batch) found.push(...(await filesIn(child, `${path}${entry.name}/`)));
    }
    return found;
  };

  const addRoms = (added) => {
    const seen = new Set(roms.map((rom) => rom.name));
    for (const rom of added) {
      if (!seen.has(rom.name)) {
        seen.add(rom.name);
        roms.push(rom);
      }
    }
    // In the order a shell lists them, as the console tool takes them.
    roms.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const count = roms.length;
    const bytes = roms.reduce((sum, rom) => sum + rom.file.size, 0);
    $("rom-count").textContent =
      count === 0
        ? "No ROMs chosen."
        : `${count} file${count === 1 ? "" : "s"} chosen, ${sizeText(bytes)}.`;
    $("rom-clear").hidden = count === 0;
    updateButtons();
  };

  const updateButtons = () => {
    // A run's template and ROMs stay as they were when it began.
    const choosers = ["template-input", "template-remove", "rom-input", "rom-folder-input"];
    for (const id of [...choosers, "rom-clear"]) $(id).disabled = running;
    const ready = template !== null && template.usable && roms.length > 0 && !running;
    $("write-folder").disabled = !ready;
    $("download").disabled = !ready;
    $("download").textContent =
      roms.length > 1 ? "Download a ZIP of the DOLs" : "Download the DOL";
  };

  // Where the DOLs go. Each output takes the DOL's bytes, then is committed
  // whole or aborted, leaving what was there before.
  const folderTarget = (folder) => ({
    async open(name, replacing) {
      const handle = await folder.getFileHandle(name, { create: true });
      // A new file that never got its DOL goes again.
      const unmake = async () => {
        if (!replacing) await folder.removeEntry(name).catch(() => {});
      };
      let writable;
      try {
        writable = await handle.createWritable({ keepExistingData: false });
      } catch (error) {
        await unmake();
        throw error;
      }
      return {
        write: (bytes) => writable.write(bytes),
        async commit() {
          try {
            await writable.close();
          } catch (error) {
            await unmake();
            throw error;
          }
        },
        async abort() {
          await writable.abort();
          await unmake();
        },
      };
    },
  });

  const save = (blob, name) => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  };

  // One DOL as a file; several in one ZIP, each entry added once its DOL is
  // whole. The parts are blobs, which the browser may keep on disk.
  const downloadTarget = (single) => {
    const made = [];
    return {
      open(name) {
        const parts = [];
        return {
          write: async (bytes) => parts.push(new Blob([bytes])),
          commit: async () => made.push({ name, blob: new Blob(parts) }),
          abort: async () => {
            parts.length = 0;
          },
        };
      },
      async finish() {
        if (made.length === 0) return;
        if (single) {
          save(new Blob([made[0].blob], { type: "application/octet-stream" }), made[0].name);
          return;
        }
        $("progress-text").textContent = `Putting ${made.length} DOLs into DOLs.zip…`;
        const zipped = [];
        let failure = null;
        const zip = new fflate.Zip((error, chunk) => {
          if (error) failure = error;
          else zipped.push(new Blob([chunk]));
        });
        for (const { name, blob } of made) {
          const entry = new fflate.ZipDeflate(name, { level: 6 });
          zip.add(entry);
          for (let at = 0; at < blob.size; at += MiB) {
            const piece = new Uint8Array(await blob.slice(at, at + MiB).arrayBuffer());
            entry.push(piece, at + MiB >= blob.size);
          }
          if (blob.size === 0) entry.push(new Uint8Array(0), true);
        }
        zip.end();
        if (failure) throw failure;
        save(new Blob(zipped, { type: "application/zip" }), "DOLs.zip");
      },
    };
  };

  let running = false;
  let stopping = false;
  let started = 0;
  let expected = 0;
  // ROMs converted: the ROM that Stop lets finish is the one after them.
  let done = 0;

  // The template, picked again among the ROMs: a browser's files carry no
  // identity, so the same name, size and time stand for it.
  const isTemplate = (file) =>
    file.name === template.file.name &&
    file.size === template.file.size &&
    file.lastModified === template.file.lastModified
      ? 1
      : 0;

  const dolSize = (templateSize, romSize) =>
    templateSize - 4 + Math.min(Math.max(romSize, 524288), 4194304);

  const showProgress = () => {
    const bar = $("progress");
    bar.max = Math.max(expected, 1);
    bar.value = Math.min(written, expected);
    const seconds = (Date.now() - started) / 1000;
    let left = "";
    if (written > 0 && written < expected && seconds > 1) {
      const rest = Math.ceil(((expected - written) * seconds) / written);
      left = `, about ${rest} s left`;
    }
    $("progress-text").textContent =
      `${done} of ${roms.length} files, ${sizeText(written)} of about ${sizeText(expected)}${left}.`;
  };

  // A DOL's commit takes a card some milliseconds: a few go on at once
  // while the next DOLs are made, each line shown once its DOL is whole.
  const commitsAtOnce = 16;

  // The lines of a ROM whose DOL's commit was under way, once it is done:
  // a commit that failed makes the DOL one that was not created.
  const settle = async ({ rom, outcome, commit }) => {
    let lines = outcome.lines;
    let kind = outcome.status === "failed" ? "refused" : "made";
    try {
      await commit;
    } catch (error) {
      const args = [rom.name, outcome.dol, outcome.replaced ? 1 : 0, describe(error)];
      lines = (await json("vostrel_unmade", args, false)).lines;
      kind = "refused";
    }
    addLines($("lines"), lines, kind);
  };

  const runAll = async (where, finish) => {
    running = true;
    stopping = false;
    $("stop").hidden = false;
    $("stop").removeAttribute("aria-disabled");
    $("stop").textContent = "Stop after this ROM";
    document.body.dataset.run = "running";
    updateButtons();
    const list = $("lines");
    list.replaceChildren();
    $("summary").textContent = "";
    target = where;
    written = 0;
    done = 0;
    started = Date.now();
    expected = roms.reduce((sum, rom) => sum + dolSize(template.file.size, rom.file.size), 0);
    showProgress();
    try {
      await withFile(template.file, async (templateId) => {
        // Read again, as the console reads it at every run: its file may be
        // gone or changed since it was chosen.
        const verdict = await json(
          "vostrel_template",
          [templateId, template.file.size, template.file.name],
          true,
        );
        if (!verdict.usable) {
          addLines(list, verdict.lines, "refused");
          showVerdict(verdict);
          return;
        }
        await call("vostrel_begin", [$("keep-existing").checked ? 1 : 0], false);
        if (template.warning) addLines(list, [template.warning], "warning");
        if (where.existing) {
          for (const name of await where.existing()) await call("vostrel_existing", [name], false);
        }
        const waiting = [];
        for (const rom of roms) {
          if (stopping) break;
          const outcome = await withFile(rom.file, (id) =>
            json("vostrel_convert", [id, rom.file.size, rom.name, isTemplate(rom.file)], true),
          );
          done += 1;
          showProgress();
          const commit = committing.get(outcome.output);
          committing.delete(outcome.output);
          const entry = { rom, outcome, commit, finished: !commit };
          if (commit) {
            commit.then(
              () => (entry.finished = true),
              () => (entry.finished = true),
            );
          }
          waiting.push(entry);
          // Lines in the ROMs' order, each as soon as its DOL and those
          // before it are committed.
          while (waiting.length > commitsAtOnce || (waiting.length > 0 && waiting[0].finished)) {
            await settle(waiting.shift());
          }
        }
        while (waiting.length > 0) await settle(waiting.shift());
        if (done < roms.length) {
          const left = roms.length - done;
          const were = left === 1 ? "ROM was" : "ROMs were";
          addLines(list, [`Stopped: ${left} ${were} not converted.`], "refused");
        }
      });
      if (finish) {
        // The ROMs are done with: nothing is left for Stop to stop.
        $("stop").hidden = true;
        await finish();
      }
      const summary = await json("vostrel_summary", [], false);
      $("summary").textContent = summary.line;
    } catch (error) {
      addLines(list, [`The run stopped: ${describe(error)}.`], "refused");
    } finally {
      running = false;
      // The Stop button goes with the run, and the button that started it
      // was disabled: the focus, on either, would be lost.
      const focused = document.activeElement;
      if (focused === $("stop") || focused === null || focused === document.body) {
        $("summary").focus();
      }
      $("stop").hidden = true;
      target = null;
      updateButtons();
      $("progress").value = $("progress").max;
      $("progress-text").textContent = `${done} of ${roms.length} files, ${sizeText(written)}, done.`;
      document.body.dataset.run = "done";
    }
  };

  const writeToFolder = async () => {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ id: "vostrel-dols", mode: "readwrite" });
    } catch (error) {
      if (error.name !== "AbortError") {
        addLines($("lines"), [`The folder could not be opened: ${describe(error)}.`], "refused");
      }
      return;
    }
    const where = folderTarget(folder);
    where.existing = async () => {
      const names = [];
      // A folder under a DOL's name counts too: -n keeps it, and no DOL
      // can be written over it.
      for await (const name of folder.keys()) names.push(name);
      return names;
    };
    await runAll(where, null);
  };

  const download = async () => {
    const where = downloadTarget(roms.length === 1);
    await runAll(where, () => where.finish());
  };

  // Drop zones: the whole zone takes files, and a folder's files too.
  const dropZone = (zone, take) => {
    zone.addEventListener("dragover", (event) => {
      event.preventDefault();
      zone.classList.add("over");
    });
    zone.addEventListener("dragleave", () => zone.classList.remove("over"));
    zone.addEventListener("drop", async (event) => {
      event.preventDefault();
      zone.classList.remove("over");
      if (running) return;
      const entries = [...event.dataTransfer.items]
        .map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null))
        .filter(Boolean);
      const found = [];
      if (entries.length > 0) {
        for (const entry of entries) found.push(...(await filesIn(entry, "")));
      } else {
        for (const file of event.dataTransfer.files) found.push({ file, name: file.name });
      }
      take(found);
    });
  };

  const start = async () => {
    if ("showDirectoryPicker" in window) {
      $("write-folder").hidden = false;
      $("folder-about").hidden = false;
    }
    $("template-input").addEventListener("change", (event) => {
      const [file] = event.target.files;
      // Emptied, so that the same file chosen again, changed since, counts.
      event.target.value = "";
      if (file) showTemplate(file, true);
    });
    $("template-remove").addEventListener("click", removeTemplate);
    dropZone($("template-drop"), (found) => {
      if (found.length > 0) showTemplate(found[0].file, true);
    });
    $("rom-input").addEventListener("change", (event) => {
      addRoms([...event.target.files].map((file) => ({ file, name: file.name })));
      event.target.value = "";
    });
    $("rom-folder-input").addEventListener("change", (event) => {
      addRoms(
        [...event.target.files].map((file) => ({ file, name: file.webkitRelativePath || file.name })),
      );
      event.target.value = "";
    });
    dropZone($("rom-drop"), addRoms);
    $("rom-clear").addEventListener("click", () => {
      roms = [];
      addRoms([]);
      $("rom-input").focus();
    });
    $("write-folder").addEventListener("click", writeToFolder);
    $("download").addEventListener("click", download);
    // Not disabled once pressed, which would take the focus off it.
    $("stop").addEventListener("click", () => {
      stopping = true;
      $("stop").setAttribute("aria-disabled", "true");
      $("stop").textContent = "Stopping after this ROM…";
    });
    // A file dropped beside the drop zones would have the browser open it
    // in place of the page, and end a run under way.
    for (const type of ["dragover", "drop"]) {
      window.addEventListener(type, (event) => event.preventDefault());
    }
    updateButtons();
    const kept = await store.load().catch(() => undefined);
    if (kept) await showTemplate(kept, false);
    document.body.dataset.ready = "yes";
  };

  start();
})();
