// The web page in Debian's chromium: an uploaded PNG traced with changed
// options gives downloads (SVG, PDF) with the native program's bytes and
// names, centreline strokes too; a 1200 dpi page traces while the page keeps
// answering; nothing the page asks for is missing.
// Screenshots go to $ARTIFACTS (default build/web-artifacts).
//   LUMARIC=build/lumaric node --test tests/web/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "../../scripts/serve-web.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));
const native = resolve(process.env.LUMARIC || root + "build/lumaric");
const artifacts = process.env.ARTIFACTS || root + "build/web-artifacts";
const work = mkdtempSync(join(tmpdir(), "lumaric-web-"));
let server, context, page;
const failedRequests = [];

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  server = await serve(0);
  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: browser, headless: true, args, acceptDownloads: true,
    viewport: { width: 1200, height: 900 },
  });
  page = await context.newPage();
  page.on("response", (r) => r.status() >= 400 && failedRequests.push(`${r.status()} ${r.url()}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/web/`);
});

after(async () => {
  await context?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  rmSync(work, { recursive: true, force: true });
});

// Waits for the trace after the one shown now.
async function nextTrace(action) {
  const before = await page.evaluate(() => Number(document.body.dataset.traced ?? 0));
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.traced ?? 0) > n, before, { timeout: 120000 });
}

async function setRange(id, value) {
  await page.$eval(`#${id}`, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, String(value));
}

async function downloaded(backend) {
  await page.selectOption("#backend", backend);
  const [d] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()) };
}

test("an uploaded PNG with changed options downloads the program's SVG and PDF", async () => {
  const png = join(work, "drawing.png");
  copyFileSync(root + "tests/fixtures/drawing-rgb.png", png);
  assert.equal(await page.evaluate(() => crossOriginIsolated), true);
  await nextTrace(() => page.setInputFiles("#file", png));
  await nextTrace(async () => {
    await setRange("blacklevel", 0.6);
    await setRange("turdsize", 10);
    await setRange("alphamax", 0.8);
    await page.check("#invert");
  });
  await page.check("#overlay");
  await page.screenshot({ path: join(artifacts, "overlay.png"), fullPage: true });
  await page.uncheck("#overlay");
  await nextTrace(() => page.uncheck("#invert"));
  for (const backend of ["svg", "pdf"]) {
    const got = await downloaded(backend);
    const args = ["-b", backend, "-k", "0.6", "-t", "10", "-a", "0.8", "drawing.png"];
    assert.equal(await page.textContent("#command"), "lumaric " + args.join(" "));
    const r = spawnSync(native, [...args.slice(0, -1), "-o", "-", args.at(-1)], { cwd: work });
    assert.equal(r.status, 0, r.stderr.toString());
    assert.equal(got.name, "drawing." + backend);
    assert.ok(got.bytes.equals(r.stdout), backend + " bytes differ from the program's");
  }
  await page.screenshot({ path: join(artifacts, "side-by-side.png"), fullPage: true });
});

test("a 1200 dpi page traces in the worker while the page answers within 100 ms", async () => {
  const ps = join(work, "page.ps");
  writeFileSync(ps, "%!PS\n<< /PageSize [612 792] >> setpagedevice /Times-Roman findfont 10 scalefont setfont\n" +
    Array.from({ length: 50 }, (_, i) => `72 ${720 - i * 13} moveto (the quick brown fox jumps over the lazy dog ${i} raster vector outline) show\n`).join("") + "showpage\n");
  const pbm = join(work, "page1200.pbm");
  execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r1200", "-sOutputFile=" + pbm, ps]);
  await page.evaluate(() => {
    window.lag = 0;
    let last = performance.now();
    window.lagTimer = setInterval(() => {
      const now = performance.now();
      window.lag = Math.max(window.lag, now - last);
      last = now;
    }, 10);
  });
  await nextTrace(() => page.setInputFiles("#file", pbm));
  const lag = await page.evaluate(() => (clearInterval(window.lagTimer), window.lag));
  await page.screenshot({ path: join(artifacts, "page-1200dpi.png") });
  assert.ok(lag < 100, `the main thread did not answer for ${lag.toFixed(0)} ms`);
});

test("the centreline control downloads the program's strokes as SVG and DXF", async () => {
  const pbm = join(work, "lines.pbm");
  copyFileSync(root + "tests/golden/fixtures/lines.pbm", pbm);
  await nextTrace(() => page.setInputFiles("#file", pbm));
  await nextTrace(async () => {
    for (const [id, v] of [["blacklevel", 0.5], ["turdsize", 2], ["alphamax", 1]]) await setRange(id, v);
    await page.check("#centerline");
  });
  await page.screenshot({ path: join(artifacts, "centerline.png"), fullPage: true });
  for (const backend of ["svg", "dxf"]) {
    const got = await downloaded(backend);
    const args = ["-b", backend, "--centerline", "lines.pbm"];
    assert.equal(await page.textContent("#command"), "lumaric " + args.join(" "));
    const r = spawnSync(native, [...args.slice(0, -1), "-o", "-", args.at(-1)], { cwd: work });
    assert.equal(r.status, 0, r.stderr.toString());
    assert.equal(got.name, "lines." + backend);
    assert.ok(got.bytes.equals(r.stdout), backend + " bytes differ from the program's");
  }
  await nextTrace(() => page.uncheck("#centerline"));
  assert.deepEqual(failedRequests, []);
});
