#!/usr/bin/env node
// Purpose: the lumaric command line in Node: the program's own main()
// compiled to WebAssembly, on this machine's files and standard streams,
// with the program's options, messages, warnings and exit statuses.
import { readFile } from "node:fs/promises";

const { default: create } = await import("../dist/lumaric-cli.mjs");
const wasm = await readFile(new URL("../dist/lumaric-cli.wasm", import.meta.url));
await create({
  arguments: process.argv.slice(2),
  thisProgram: "lumaric",
  // emscripten's loader cannot read a file with Node's fetch.
  instantiateWasm: (imports, done) => {
    WebAssembly.instantiate(wasm, imports).then((r) => done(r.instance, r.module));
    return {};
  },
  quit: (status) => process.exit(status),
});
