// The JavaScript package writes the bytes that the native lumaric writes:
// every input format, every backend, tracing and page options, colour
// layers, centreline strokes, on one thread and threaded; its errors are the
// program's.
//   LUMARIC=build/lumaric node --test tests/js/
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { convert, trace, optionList, LumaricError } from "../../js/lumaric.mjs";
import { resolve } from "node:path";

const root = fileURLToPath(new URL("../../", import.meta.url));
const native = resolve(process.env.LUMARIC || root + "build/lumaric");
const file = (p) => root + p;

// The native program's output and standard error for these options, the
// input bytes on its standard input.
function lumaric(bytes, options) {
  const args = optionList(options).flatMap(([n, v]) => ["--" + n, ...(v === null ? [] : [v])]);
  const r = spawnSync(native, [...args, "-o", "-"], { input: bytes, maxBuffer: 1 << 28 });
  return { status: r.status, stdout: new Uint8Array(r.stdout), stderr: r.stderr.toString() };
}

const cases = [
  ["examples/sample.pbm", { backend: "svg" }],
  ["examples/sample.pbm", { backend: "eps", turdsize: 10, alphamax: 0.6, opttolerance: 0.5 }],
  ["examples/sample.pbm", { backend: "ps", pagesize: "a4", margin: "2cm", rotate: 30 }],
  ["examples/sample.pbm", { backend: "pdf", width: "4in", opaque: true, color: "#1f4e79" }],
  ["examples/sample.pbm", { backend: "pdfpage", longcurve: true, turnpolicy: "black" }],
  ["examples/sample.pbm", { backend: "dxf", unit: 1 }],
  ["examples/sample.pbm", { backend: "geojson", invert: true }],
  ["examples/sample.pbm", { backend: "pgm", gamma: 1.8, scale: 0.5 }],
  ["examples/sample.pbm", { backend: "gimppath", tight: true }],
  ["examples/sample.pbm", { backend: "xfig", resolution: 300 }],
  ["tests/fixtures/drawing-rgb.png", { backend: "svg", blacklevel: 0.6, group: true }],
  ["tests/fixtures/drawing-rgb.png", { backend: "pdf", level3: true, cleartext: false }],
  ["tests/fixtures/drawing-grey.jpg", { backend: "svg", flat: true }],
  ["tests/fixtures/drawing-grey.jpg", { backend: "eps", longcoding: true }],
  ["tests/fixtures/drawing-2pages-g4.tif", { backend: "pdf" }],
  ["tests/fixtures/drawing-2pages-g4.tif", { backend: "svg", height: "5cm" }],
  ["examples/poster.ppm", { backend: "svg", colors: 12 }],
  ["examples/poster.ppm", { backend: "pdf", colors: 6, cutout: true, regionColors: true }],
  ["examples/poster.ppm", { backend: "dxf", palette: "#000000,#e30613,#ffffff" }],
  ["tests/golden/fixtures/lines.pbm", { backend: "svg", centerline: true }],
  ["tests/golden/fixtures/lines.pbm", { backend: "dxf", centerline: true }],
  ["tests/golden/fixtures/text.pbm", { backend: "pdf", centerline: true, strokeWidth: 2 }],
];

for (const [input, options] of cases) {
  for (const threads of [1, 4]) {
    test(`${input} ${JSON.stringify(options)} threads ${threads}`, async () => {
      const expected = lumaric(readFileSync(file(input)), { ...options, threads });
      assert.equal(expected.status, 0, expected.stderr);
      const got = await convert(readFileSync(file(input)), { ...options, threads });
      assert.deepEqual(Buffer.from(got), Buffer.from(expected.stdout));
    });
  }
}

test("a thread count beyond the pool's traces the same bytes", async () => {
  const png = readFileSync(file("tests/fixtures/drawing-rgb.png"));
  const one = await convert(png, { backend: "svg", threads: 1 });
  for (const threads of [0, 64, 4096]) assert.deepEqual(await convert(png, { backend: "svg", threads }), one);
});

test("errors are the program's messages", async () => {
  const png = readFileSync(file("tests/fixtures/drawing-rgb.png"));
  for (const [bytes, options] of [
    [png, { backend: "nope" }],
    [png, { alphamax: "x" }],
    [new Uint8Array([1, 2, 3]), { backend: "svg" }],
    [png.subarray(0, 0), { backend: "svg" }],
    [png, { backend: "gimppath", colors: 3 }],
    [png, { backend: "svg", centerline: true, colors: 3 }],
  ]) {
    const expected = lumaric(bytes, options);
    assert.notEqual(expected.status, 0);
    await assert.rejects(convert(bytes, options), (e) => {
      assert.ok(e instanceof LumaricError);
      assert.equal(e.message, expected.stderr.replace(/\n$/, ""));
      return true;
    });
  }
});

test("valid polygons are refused: the WebAssembly build has no GEOS", async () => {
  const pbm = readFileSync(file("examples/sample.pbm"));
  await assert.rejects(convert(pbm, { backend: "geojson", validPolygons: true }), (e) => {
    assert.equal(e.message, "lumaric: --valid-polygons is not available in this build");
    assert.equal(e.status, 1);
    return true;
  });
});

test("pixels trace as the same picture's file; trace gives the paths with progress", async () => {
  const width = 40, height = 30;
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 5; y < 25; y++) for (let x = 8; x < 30; x++) data.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
  const ppm = new Uint8Array([...new TextEncoder().encode(`P6\n${width} ${height}\n255\n`), ...Array.from({ length: width * height }, (_, i) => { const v = data[i * 4]; return [v, v, v]; }).flat()]);
  assert.deepEqual(await convert({ data, width, height }, { backend: "svg" }), await convert(ppm, { backend: "svg" }));
  const seen = [];
  const paths = await trace(ppm, { onProgress: (f) => seen.push(f) });
  assert.equal(paths.length, 1);
  assert.equal(paths[0].sign, "+");
  assert.equal(paths[0].area, 22 * 20);
  assert.equal(paths[0].children.length, 0);
  assert.ok(paths[0].segments.every((s) => s.tag === "corner" && s.points.length === 3));
  assert.equal(seen.at(-1), 1);
  await assert.rejects(trace(ppm, { centerline: true }), /centerline strokes are written by convert/);
});
