// npm pack's tarball installs into an empty folder; its example runs and
// its command line writes the native program's bytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../", import.meta.url));
const native = resolve(process.env.LUMARIC || root + "build/lumaric");

test("the packed tarball installs, its example and its command line run", () => {
  const dir = mkdtempSync(join(tmpdir(), "lumaric-pack-"));
  try {
    const npm = (...args) => execFileSync("npm", [...args, "--no-audit", "--no-fund", "--loglevel=error"], { cwd: dir, encoding: "utf8" });
    const name = npm("pack", join(root, "js"), "--pack-destination", dir).trim().split("\n").at(-1);
    writeFileSync(join(dir, "package.json"), '{"name": "try", "private": true}\n');
    npm("install", "./" + name);
    const example = readFileSync(join(dir, "node_modules/lumaric/example.mjs"));
    writeFileSync(join(dir, "example.mjs"), example);
    const out = execFileSync("node", ["example.mjs"], { cwd: dir, encoding: "utf8" });
    assert.match(out, /^<\?xml[\s\S]*<\/svg>\n1 shape, 1 hole, area \d+ pixels\n$/);
    copyFileSync(join(root, "tests/fixtures/drawing-rgb.png"), join(dir, "drawing.png"));
    execFileSync(join(dir, "node_modules/.bin/lumaric-js"), ["-b", "pdf", "-W", "4in", "drawing.png"], { cwd: dir });
    const expected = spawnSync(native, ["-b", "pdf", "-W", "4in", "-o", "-", "drawing.png"], { cwd: dir });
    assert.deepEqual(readFileSync(join(dir, "drawing.pdf")), expected.stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
