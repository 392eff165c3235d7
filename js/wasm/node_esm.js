// Purpose: what emscripten's loader expects of a CommonJS module under Node
// (require, __dirname), given to the ES module it builds.
const lumaricOnNode = typeof process == "object" && !!process.versions && !!process.versions.node;
const require = lumaricOnNode
  ? (await import("node:module")).createRequire(import.meta.url)
  : undefined;
const __dirname = lumaricOnNode
  ? (await import("node:path")).dirname((await import("node:url")).fileURLToPath(import.meta.url))
  : "";
