// Purpose: lumaric's conversion in JavaScript, for Node and browsers: image
// bytes (any format the program reads) or RGBA pixels in, the bytes of any
// output format out, the same bytes as the lumaric program writes for the
// same options; or the traced paths themselves.
//
//   import { convert, trace } from "lumaric";
//   const svg = await convert(pngBytes, { backend: "svg", turdsize: 4 });
//
// Options are the program's long options in camelCase (blacklevel,
// regionColors, maxPixels, ...): true for an option without an argument,
// a number or a string for one with an argument.  onProgress(fraction,
// page) is called while tracing.  Failures throw a LumaricError with the
// program's message.

const isNode = typeof process === "object" && !!process.versions && !!process.versions.node;

// status: the program's exit status for the failure (1 for options, 2 for
// the conversion).
export class LumaricError extends Error {
  constructor(message, status = 2) {
    super(message.replace(/\n$/, ""));
    this.name = "LumaricError";
    this.status = status;
  }
}

// ---- loading ---------------------------------------------------------------

// Whether this environment can run the threaded module: Node, or a page
// or worker that is cross-origin isolated.
export function threadsAvailable() {
  if (typeof SharedArrayBuffer !== "function") return false;
  return isNode || globalThis.crossOriginIsolated === true;
}

async function cores() {
  if (globalThis.navigator && navigator.hardwareConcurrency) return navigator.hardwareConcurrency;
  if (isNode) return (await import("node:os")).cpus().length;
  return 1;
}

// Fetches or reads the module's wasm and instantiates it (emscripten's own
// loader cannot read a file with Node's fetch).
function instantiator(url) {
  return (imports, done) => {
    const source = isNode
      ? import("node:fs/promises")
          .then((fs) => fs.readFile(new URL(url)))
          .then((bytes) => WebAssembly.instantiate(bytes, imports))
      : WebAssembly.instantiateStreaming
        ? WebAssembly.instantiateStreaming(fetch(url), imports)
        : fetch(url)
            .then((r) => r.arrayBuffer())
            .then((b) => WebAssembly.instantiate(b, imports));
    source.then((r) => done(r.instance, r.module));
    return {};
  };
}

const loaded = new Map();

// The module, threaded (true) or not (false); by default threaded where
// threadsAvailable() says so.
export function load(threaded = threadsAvailable()) {
  threaded = threaded && threadsAvailable();
  if (!loaded.has(threaded)) loaded.set(threaded, instance(threaded));
  return loaded.get(threaded);
}

async function instance(threaded) {
  const name = threaded ? "lumaric-mt" : "lumaric";
  const { default: create } = await import(`./dist/${name}.mjs`);
  const wasmUrl = new URL(`./dist/${name}.wasm`, import.meta.url).href;
  const pool = threaded ? Math.max(1, Math.min(15, (await cores()) - 1)) : 0;
  const M = await create({
    instantiateWasm: instantiator(wasmUrl),
    pthreadPoolSize: pool,
    print: () => {},
    printErr: () => {},
  });
  if (threaded && isNode) {
    // The pool's idle workers must not keep Node running.
    for (const w of M.PThread?.unusedWorkers ?? []) w.unref?.();
  }
  return wrap(M, threaded, pool + 1);
}

// ---- the C interface -------------------------------------------------------

function wrap(M, threaded, threads) {
  const c = (name, ret, args) => M.cwrap(name, ret, args);
  const api = {
    optionsNew: c("lumaric_options_new", "number", []),
    optionsFree: c("lumaric_options_free", null, ["number"]),
    optionsSet: c("lumaric_options_set", "number", ["number", "string", "string"]),
    optionsError: c("lumaric_options_error", "string", ["number"]),
    optionsBackend: c("lumaric_options_backend", "string", ["number"]),
    outputNew: c("lumaric_output_new", "number", ["number", "number", "number"]),
    outputFree: c("lumaric_output_free", null, ["number"]),
    outputProgress: c("lumaric_wasm_output_progress", null, ["number", "number"]),
    addImage: c("lumaric_output_add_image", "number", ["number", "number", "number", "string"]),
    finish: c("lumaric_output_finish", "number", ["number"]),
    outputData: c("lumaric_output_data", "number", ["number", "number"]),
    outputError: c("lumaric_output_error", "string", ["number"]),
    outputWarnings: c("lumaric_output_warnings", "string", ["number"]),
    trace: c("lumaric_wasm_trace", "number", ["number", "number", "number", "string", "number"]),
    tracePaths: c("lumaric_wasm_trace_paths", "number", ["number", "number"]),
    traceError: c("lumaric_wasm_trace_error", "string", ["number"]),
    traceWarnings: c("lumaric_wasm_trace_warnings", "string", ["number"]),
    traceFree: c("lumaric_wasm_trace_free", null, ["number"]),
  };
  // The memory as it is now (it may have grown on another thread).
  const bytes = () => new Uint8Array(M.wasmMemory ? M.wasmMemory.buffer : M.HEAPU8.buffer);
  return { M, api, bytes, threaded, threads };
}

// A copy of n bytes at address p.
function copyOut(w, p, n) {
  return w.bytes().slice(p, p + n);
}

// Calls body(p) with the bytes data copied into the module's memory at p.
function withBytes(w, data, body) {
  const p = w.M._malloc(Math.max(1, data.length));
  if (!p) throw new LumaricError("lumaric: out of memory");
  try {
    w.bytes().set(data, p);
    return body(p);
  } finally {
    w.M._free(p);
  }
}

// An options object of the module with these options, for body.
function withOptions(w, options, body) {
  const { api } = w;
  const opt = api.optionsNew();
  if (!opt) throw new LumaricError("lumaric: out of memory");
  try {
    for (const [name, value] of optionList(options)) {
      if (api.optionsSet(opt, name, value)) throw new LumaricError(api.optionsError(opt), 1);
    }
    return body(opt);
  } finally {
    api.optionsFree(opt);
  }
}

// camelCase names to the program's long option names, values to their
// arguments: [name, argument or null] in order.
export function optionList(options = {}) {
  const list = [];
  for (const [key, value] of Object.entries(options)) {
    if (key === "onProgress" || key === "name" || value === undefined || value === false) continue;
    const name = key.replace(/[A-Z]/g, (ch) => "-" + ch.toLowerCase());
    for (const v of Array.isArray(value) ? value : [value])
      list.push([name, v === true ? null : String(v)]);
  }
  return list;
}

// ---- inputs ----------------------------------------------------------------

// File bytes of an input: a Uint8Array, ArrayBuffer or Node Buffer as they
// are; RGBA pixels ({data, width, height}, an ImageData for one) as a PPM,
// the transparent pixels laid over white.
export function inputBytes(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  if (input && input.data && Number.isInteger(input.width) && Number.isInteger(input.height)) {
    const { data, width, height } = input;
    if (width < 0 || height < 0 || data.length < width * height * 4)
      throw new LumaricError("lumaric: the pixels are fewer than width x height x 4 bytes");
    const header = new TextEncoder().encode(`P6\n${width} ${height}\n255\n`);
    const out = new Uint8Array(header.length + width * height * 3);
    out.set(header);
    let o = header.length;
    for (let i = 0; i < width * height * 4; i += 4) {
      const al = data[i + 3] / 255;
      for (let k = 0; k < 3; k++)
        out[o++] = al === 1 ? data[i + k] : Math.floor(data[i + k] * al + 255 * (1 - al) + 0.5);
    }
    return out;
  }
  throw new LumaricError("lumaric: the input must be file bytes or RGBA pixels with width and height");
}

// ---- the conversion --------------------------------------------------------

// The loaded module, a thread count for it, and progress reports to fn.
async function prepare(options) {
  const w = await load(options.threads === 1 ? false : undefined);
  w.M.onprogress = options.onProgress ?? null;
  return w;
}

// The bytes of the output file that the program writes for this input
// (or array of inputs, pages of a multi-page backend) and these options.
export async function convert(input, options = {}) {
  const inputs = Array.isArray(input) ? input.map(inputBytes) : [inputBytes(input)];
  const w = await prepare(options);
  const { api } = w;
  return withOptions(w, options, (opt) => {
    const out = api.outputNew(opt, 0, 0);
    if (!out) {
      const refused = api.optionsError(opt);
      throw new LumaricError(refused || "lumaric: out of memory", refused ? 1 : 2);
    }
    try {
      api.outputProgress(out, options.onProgress ? 1 : 0);
      for (const bytes of inputs) {
        const failed = withBytes(w, bytes, (p) => api.addImage(out, p, bytes.length, options.name ?? "stdin"));
        if (failed) throw new LumaricError(api.outputError(out));
      }
      if (api.finish(out)) throw new LumaricError(api.outputError(out));
      return withBytes(w, new Uint8Array(4), (lenp) => {
        const data = api.outputData(out, lenp);
        const len = new DataView(w.bytes().buffer).getUint32(lenp, true);
        return copyOut(w, data, len);
      });
    } finally {
      w.M.onprogress = null;
      api.outputFree(out);
    }
  });
}

// The paths of the first image traced with these options: an array of the
// top-level paths, each {sign: "+" or "-", area, segments: [{tag: "curve" or
// "corner", points: [[x, y], [x, y], [x, y]]}], children: [paths]}, in
// pixel units with y up.
export async function trace(input, options = {}) {
  const bytes = inputBytes(input);
  const w = await prepare(options);
  const { api } = w;
  return withOptions(w, options, (opt) => {
    const t = withBytes(w, bytes, (p) =>
      api.trace(opt, p, bytes.length, options.name ?? "stdin", options.onProgress ? 1 : 0)
    );
    w.M.onprogress = null;
    if (!t) throw new LumaricError("lumaric: out of memory");
    try {
      const error = api.traceError(t);
      if (error) throw new LumaricError(error);
      const numbers = withBytes(w, new Uint8Array(4), (np) => {
        const data = api.tracePaths(t, np);
        const n = new DataView(w.bytes().buffer).getUint32(np, true);
        return new Float64Array(w.bytes().buffer.slice(data, data + n * 8));
      });
      return readPaths(numbers);
    } finally {
      api.traceFree(t);
    }
  });
}

// The paths of the glue's array: preorder, each with its sign, area,
// segment count, child count, then tag and three points per segment.
function readPaths(a) {
  let i = 0;
  const one = () => {
    const path = { sign: a[i] > 0 ? "+" : "-", area: a[i + 1], segments: [], children: [] };
    const n = a[i + 2];
    const children = a[i + 3];
    i += 4;
    for (let s = 0; s < n; s++, i += 7) {
      path.segments.push({
        tag: a[i] === 1 ? "curve" : "corner",
        points: [
          [a[i + 1], a[i + 2]],
          [a[i + 3], a[i + 4]],
          [a[i + 5], a[i + 6]],
        ],
      });
    }
    for (let c = 0; c < children; c++) path.children.push(one());
    return path;
  };
  const top = [];
  while (i < a.length) top.push(one());
  return top;
}

// ---- output names ----------------------------------------------------------

const SUFFIX = {
  svg: ".svg", pdf: ".pdf", pdfpage: ".pdf", eps: ".eps", postscript: ".ps", ps: ".ps",
  dxf: ".dxf", geojson: ".json", pgm: ".pgm", gimppath: ".svg", xfig: ".fig",
};

// The name the program gives the output of an input with this backend: the
// input's name cut at its last dot, with the backend's suffix; with "-out"
// appended to the input's name instead when that is the same name.
export function outputName(input, backend = "eps") {
  const dot = input.lastIndexOf(".");
  const name = (dot >= 0 ? input.slice(0, dot) : input) + (SUFFIX[backend] ?? ".eps");
  return name === input ? input + "-out" : name;
}
