// Purpose: the page: an image in (dropped, pasted or chosen), traced in a
// worker whenever a control changes, shown beside or over the original,
// downloaded in any format under the name the program gives it, with the
// command line that writes the same file.
import { outputName } from "../js/lumaric.mjs";

const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL("worker.mjs", import.meta.url), { type: "module" });
const state = { name: null, bytes: null, pixels: null, next: 1, pending: new Map(), timer: 0 };

// ---- the worker ----
worker.onmessage = (e) => {
  const { id, progress, bytes, error } = e.data;
  const job = state.pending.get(id);
  if (!job) return;
  if (progress !== undefined) return void ($("progress").value = progress);
  state.pending.delete(id);
  error ? job.reject(new Error(error)) : job.resolve(bytes);
};
function run(options) {
  const id = state.next++;
  const input = state.pixels ?? state.bytes;
  return new Promise((resolve, reject) => {
    state.pending.set(id, { resolve, reject });
    worker.postMessage({ id, input, options });
  });
}

// ---- options and their command line ----
const numbers = { blacklevel: ["-k", 0.5], turdsize: ["-t", 2], alphamax: ["-a", 1], opttolerance: ["-O", 0.2] };
function options() {
  const o = {};
  for (const [name, [, dflt]] of Object.entries(numbers)) {
    const v = Number($(name).value);
    $(name + "-v").textContent = String(v);
    if (v !== dflt) o[name] = v;
  }
  if ($("invert").checked) o.invert = true;
  const colors = Number($("colors").value);
  const palette = $("palette").value.trim();
  // Centreline strokes hold no colour layers.
  if ($("centerline").checked) o.centerline = true;
  else if (palette) o.palette = palette;
  else if (colors > 0) o.colors = colors;
  if ((o.palette || o.colors) && $("cutout").checked) o.cutout = true;
  return o;
}
function commandLine(o, backend) {
  const args = ["lumaric", "-b", backend];
  for (const [name, v] of Object.entries(o)) {
    if (numbers[name]) args.push(numbers[name][0], String(v));
    else if (name === "invert") args.push("-i");
    else if (v === true) args.push("--" + name);
    else args.push("--" + name, /^[\w#.,-]+$/.test(String(v)) ? String(v) : `'${v}'`);
  }
  const name = state.name ?? "image.png";
  args.push(/^[\w./-]+$/.test(name) ? name : `'${name.replace(/'/g, "'\\''")}'`);
  return args.join(" ");
}

// ---- tracing ----
async function retrace() {
  const o = options();
  $("command").textContent = commandLine(o, $("backend").value);
  if (!state.bytes && !state.pixels) return;
  $("status").textContent = "Tracing…";
  $("progress").value = 0;
  const mine = ++state.trace;
  try {
    const svg = await run({ ...o, backend: "svg" });
    if (mine !== state.trace) return;
    const old = $("traced").src;
    $("traced").src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
    if (old) URL.revokeObjectURL(old);
    $("progress").value = 1;
    $("status").textContent = `Traced ${state.name}.`;
    $("download").disabled = false;
    document.body.dataset.traced = String(mine);
  } catch (err) {
    if (mine !== state.trace) return;
    // A format the library does not read: the browser's decoding, as pixels.
    if (!state.pixels && /file format not recognized/.test(err.message) && (await decode())) return retrace();
    $("status").textContent = err.message;
  }
}
state.trace = 0;
function schedule() {
  clearTimeout(state.timer);
  state.timer = setTimeout(retrace, 120);
}

async function decode() {
  try {
    const bitmap = await createImageBitmap(new Blob([state.bytes]));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const img = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    state.pixels = { data: img.data, width: img.width, height: img.height };
    return true;
  } catch {
    return false;
  }
}

async function open(file) {
  state.name = file.name || "pasted.png";
  state.bytes = new Uint8Array(await file.arrayBuffer());
  state.pixels = null;
  const old = $("original").src;
  $("original").src = URL.createObjectURL(file);
  if (old) URL.revokeObjectURL(old);
  $("download").disabled = true;
  retrace();
}

// ---- downloads ----
async function download() {
  const backend = $("backend").value;
  $("status").textContent = "Writing " + backend + "…";
  try {
    const bytes = await run({ ...options(), backend });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    a.download = outputName(state.name, backend).replace(/^.*\//, "");
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    $("status").textContent = `Saved ${a.download}.`;
  } catch (err) {
    $("status").textContent = err.message;
  }
}

// ---- wiring ----
$("controls").addEventListener("input", (e) => (e.target.id === "backend" ? retrace() : schedule()));
$("controls").addEventListener("submit", (e) => e.preventDefault());
$("file").addEventListener("change", () => $("file").files[0] && open($("file").files[0]));
const drop = $("drop");
for (const t of ["dragenter", "dragover"])
  drop.addEventListener(t, (e) => (e.preventDefault(), drop.classList.add("over")));
for (const t of ["dragleave", "drop"]) drop.addEventListener(t, () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
});
document.addEventListener("paste", (e) => {
  const item = [...e.clipboardData.items].find((i) => i.kind === "file");
  if (item) open(item.getAsFile());
});
$("overlay").addEventListener("change", () => $("views").classList.toggle("overlay", $("overlay").checked));
$("zoom").addEventListener("input", () => $("views").style.setProperty("--zoom", $("zoom").value));
$("download").addEventListener("click", download);
$("copy").addEventListener("click", () => navigator.clipboard?.writeText($("command").textContent));
$("command").textContent = commandLine(options(), $("backend").value);
