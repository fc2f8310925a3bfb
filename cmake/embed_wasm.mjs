// Puts a wasm file into the script that loads it, as a base64 string the
// page hands to the loader: one file, which a page opened from file:// can
// load, and no fetch, which the page's policy forbids.
//
//   node cmake/embed_wasm.mjs LOADER.js MODULE.wasm OUT.js
import { readFileSync, writeFileSync } from "node:fs";

const [loader, wasm, out] = process.argv.slice(2);
const base64 = readFileSync(wasm).toString("base64");
writeFileSync(out, `${readFileSync(loader, "utf8")}\nvar vostrelCoreWasm = "${base64}";\n`);
