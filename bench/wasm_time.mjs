// Purpose: the time of one conversion by the JavaScript package in Node,
// as bench/convert_time measures the native one: the file's bytes in
// memory, one run to warm up (and load the module), then the median.
//   node bench/wasm_time.mjs FILE RUNS OPTIONS-JSON
import { readFileSync } from "node:fs";
import { convert } from "../js/lumaric.mjs";

const [file, runs, json] = process.argv.slice(2);
const bytes = readFileSync(file);
const options = JSON.parse(json);
await convert(bytes, options);
const times = [];
for (let i = 0; i < Number(runs); i++) {
  const t0 = performance.now();
  await convert(bytes, options);
  times.push((performance.now() - t0) / 1000);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(4));
process.exit(0);
