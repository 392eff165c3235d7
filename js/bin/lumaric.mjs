#!/usr/bin/env node
// Purpose: the lumaric command line over the WebAssembly conversion: the
// program's options, inputs traced into outputs named as the program names
// them, or standard input to standard output.
import { readFileSync, writeFileSync } from "node:fs";
import { convert, outputName, LumaricError } from "../lumaric.mjs";

// The program's short options and whether they take an argument.
const SHORT = {
  W: "width", H: "height", r: "resolution", x: "scale", S: "stretch", M: "margin",
  L: "leftmargin", R: "rightmargin", T: "topmargin", B: "bottommargin", A: "rotate",
  P: "pagesize", t: "turdsize", u: "unit", b: "backend", d: "debug", C: "color",
  z: "turnpolicy", G: "gamma", a: "alphamax", O: "opttolerance", o: "output", k: "blacklevel",
  j: "threads", c: "cleartext", 2: "level2", 3: "level3", e: "eps", p: "postscript", s: "svg",
  g: "pgm", n: "longcurve", q: "longcoding", i: "invert", h: "help", v: "version",
};
const FLAGS = new Set(["help", "version", "show-defaults", "license", "tight", "cleartext",
  "level2", "level3", "eps", "postscript", "svg", "pgm", "longcurve", "longcoding", "invert",
  "opaque", "group", "flat", "progress", "cutout", "region-colors"]);
const ALIAS = { eps: ["backend", "eps"], postscript: ["backend", "ps"], svg: ["backend", "svg"], pgm: ["backend", "pgm"] };

function usage(status) {
  const text = "usage: lumaric-js [options] [file...]\n" +
    "The options of lumaric (see lumaric --help); files are traced into files named after\n" +
    "them, or with -o into one file; no file: standard input to standard output.\n";
  (status ? process.stderr : process.stdout).write(text);
  process.exit(status);
}

// The command line as [options as [name, value], files, output].
function parse(argv) {
  const options = [];
  const files = [];
  let output = null;
  const take = (name, value, i) => {
    if (FLAGS.has(name)) return [value === undefined ? null : value, i];
    if (value !== undefined) return [value, i];
    if (i + 1 >= argv.length) {
      process.stderr.write(`lumaric: option requires an argument -- '${name}'\n`);
      usage(1);
    }
    return [argv[i + 1], i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    let name, value;
    if (a === "--") {
      files.push(...argv.slice(i + 1));
      break;
    } else if (a.startsWith("--")) {
      const eq = a.indexOf("=");
      name = eq < 0 ? a.slice(2) : a.slice(2, eq);
      [value, i] = take(name, eq < 0 ? undefined : a.slice(eq + 1), i);
    } else if (a.length > 1 && a[0] === "-") {
      name = SHORT[a[1]];
      if (!name) {
        process.stderr.write(`lumaric: invalid option -- '${a[1]}'\n`);
        usage(1);
      }
      [value, i] = take(name, FLAGS.has(name) ? undefined : a.length > 2 ? a.slice(2) : undefined, i);
      if (FLAGS.has(name) && a.length > 2) argv.splice(i + 1, 0, "-" + a.slice(2));
    } else {
      files.push(a);
      continue;
    }
    if (name === "help") usage(0);
    if (name === "output") output = value;
    else if (name !== "progress") options.push(ALIAS[name] ?? [name, value]);
  }
  return [options, files, output];
}

function run(argv) {
  const [list, files, output] = parse(argv);
  const options = {};
  for (const [name, value] of list) {
    const key = name.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    options[key] = value === null ? true : key in options ? [].concat(options[key], value) : value;
  }
  const backend = options.backend ?? "eps";
  const read = (f) => (f === "-" ? readFileSync(0) : readFileSync(f));
  const write = (f, bytes) => (f === "-" ? process.stdout.write(bytes) : writeFileSync(f, bytes));
  if (files.length === 0) return convert(read("-"), options).then((b) => write(output ?? "-", b));
  if (output !== null)
    return convert(files.map(read), { ...options, name: files[0] }).then((b) => write(output, b));
  return files.reduce(
    (done, f) => done.then(() => convert(read(f), { ...options, name: f === "-" ? "stdin" : f })
      .then((b) => write(f === "-" ? "-" : outputName(f, backend), b))),
    Promise.resolve()
  );
}

try {
  await run(process.argv.slice(2));
} catch (e) {
  if (!(e instanceof LumaricError) && e.code !== "ENOENT") throw e;
  process.stderr.write(e instanceof LumaricError ? e.message + "\n" : `lumaric: ${e.path}: ${e.message}\n`);
  process.exit(e instanceof LumaricError ? e.status : 2);
}
