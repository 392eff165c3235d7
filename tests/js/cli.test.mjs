// The JavaScript package's command line behaves as the native lumaric:
// the same standard output, standard error, exit status and written files
// for each command line, run in a folder of its own holding the inputs.
//   LUMARIC=build/lumaric node --test tests/js/
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../", import.meta.url));
const native = resolve(process.env.LUMARIC || root + "build/lumaric");
const bin = root + "js/bin/lumaric.mjs";

// A folder with the inputs: a picture, a colour picture, a file cut short,
// one with junk after the picture, and a folder.
function folder() {
  const dir = mkdtempSync(join(tmpdir(), "lumaric-cli-"));
  copyFileSync(root + "examples/sample.pbm", join(dir, "a.pbm"));
  copyFileSync(root + "examples/poster.ppm", join(dir, "b.ppm"));
  copyFileSync(root + "tests/fixtures/drawing-rgb.png", join(dir, "c.png"));
  writeFileSync(join(dir, "short.pbm"), "P4\n16 16\n\x01\x02");
  writeFileSync(join(dir, "junk.pbm"), "P1\n2 2\n1 0 0 1\njunk");
  mkdirSync(join(dir, "adir"));
  return dir;
}

// Standard output, standard error, status and every file of the folder
// after the run.
function run(command, args, input) {
  const dir = folder();
  const r = spawnSync(command[0], [...command.slice(1), ...args], {
    cwd: dir, input, argv0: "lumaric", maxBuffer: 1 << 28,
  });
  const files = Object.fromEntries(readdirSync(dir).filter((f) => f !== "adir")
    .map((f) => [f, readFileSync(join(dir, f)).toString("base64")]));
  return { status: r.status, stderr: r.stderr.toString(), stdout: r.stdout.toString("base64"), files };
}

const cases = [
  [["a.pbm"]],
  [["-s", "a.pbm", "b.ppm"]],
  [["-b", "pdf", "-o", "-", "c.png"]],
  [["-j", "4", "--colors", "5", "-b", "svg", "b.ppm"]],
  [["-j", "0", "-b", "dxf", "c.png", "-o", "out.dxf"]],
  [["-b", "pdf"], "a.pbm"],
  [["-"], "a.pbm"],
  [["--"], ""],
  [["-s", "--", "a.pbm"]],
  [["adir"]],
  [["nofile.pbm"]],
  [["-o", "/dev/full", "a.pbm"]],
  [["-s", "-o", "x.svg", "a.pbm", "b.ppm"]],
  [["short.pbm"]],
  [["junk.pbm"]],
  [["-v"]],
  [["--version"]],
  [["-V"]],
  [["--show-defaults"]],
  [["-l"]],
  [["--license"]],
  [["-h"]],
  [["--list-backends"]],
  [["-W"]],
  [["--width"]],
  [["--wid"]],
  [["-W", "x", "a.pbm"]],
  [["-y"]],
  [["-sy"]],
  [["--foo=3"]],
  [["--t"]],
  [["--co"]],
  [["--out"]],
  [["--out", "x.svg", "-s", "a.pbm"]],
  [["--svg=1"]],
  [["-b", "nosuch", "a.pbm"]],
  [["-b", "eps", "--colors", "3", "b.ppm"]],
];

for (const [args, stdin] of cases) {
  test(`lumaric ${args.join(" ")}${stdin === undefined ? "" : " < " + (stdin || "/dev/null")}`, () => {
    const input = stdin ? readFileSync(root + "examples/" + (stdin === "a.pbm" ? "sample.pbm" : stdin)) : "";
    const expected = run([native], args, input);
    const got = run([process.execPath, bin], args, input);
    assert.deepEqual(got, expected);
  });
}
