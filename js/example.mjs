// Traces a small drawing made here into SVG and prints it with its paths.
import { convert, trace } from "lumaric";

const width = 64, height = 48;
const data = new Uint8ClampedArray(width * height * 4).fill(255);
for (let y = 0; y < height; y++)
  for (let x = 0; x < width; x++)
    if ((x - 32) ** 2 + (y - 24) ** 2 < 400 && (x - 32) ** 2 + (y - 24) ** 2 > 100)
      data.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);

const svg = await convert({ data, width, height }, { backend: "svg", turdsize: 2 });
process.stdout.write(new TextDecoder().decode(svg));
const paths = await trace({ data, width, height });
console.log(`${paths.length} shape, ${paths[0].children.length} hole, area ${paths[0].area} pixels`);
