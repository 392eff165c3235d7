// Types of lumaric's JavaScript package.

/** RGBA pixels, 4 bytes a pixel, rows top first (an ImageData is one). */
export interface Pixels {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

/** File bytes of any format lumaric reads, or RGBA pixels. */
export type Input = Uint8Array | ArrayBuffer | ArrayBufferView | Pixels;

/**
 * The program's long options in camelCase: true for an option without an
 * argument, a number or a string for one with an argument.  Unknown names
 * and invalid values throw the program's message.
 */
export interface Options {
  backend?: "svg" | "pdf" | "pdfpage" | "eps" | "postscript" | "ps" | "dxf" | "geojson" | "pgm" | "gimppath" | "xfig";
  width?: string | number;
  height?: string | number;
  resolution?: string | number;
  scale?: string | number;
  stretch?: string | number;
  margin?: string | number;
  leftmargin?: string | number;
  rightmargin?: string | number;
  topmargin?: string | number;
  bottommargin?: string | number;
  tight?: boolean;
  rotate?: number;
  pagesize?: string;
  turdsize?: number;
  unit?: number;
  cleartext?: boolean;
  level2?: boolean;
  level3?: boolean;
  color?: string;
  fillcolor?: string;
  turnpolicy?: "black" | "white" | "left" | "right" | "minority" | "majority" | "random";
  gamma?: number;
  longcurve?: boolean;
  longcoding?: boolean;
  alphamax?: number;
  opttolerance?: number;
  blacklevel?: number;
  invert?: boolean;
  background?: string;
  opaque?: boolean;
  group?: boolean;
  flat?: boolean;
  /** Threads that trace: 1, or 0 for every core (threaded where the environment allows). */
  threads?: number;
  maxPixels?: number;
  colors?: number;
  palette?: string;
  cutout?: boolean;
  regionColors?: boolean;
  /** Lines traced as strokes along their middle instead of outlines (convert only). */
  centerline?: boolean;
  /** One width for every stroke (a dimension, as width), instead of the measured ones. */
  strokeWidth?: number | string;
  /** The widest line traced as a stroke, in pixels. */
  maxStrokeWidth?: number;
  /** The input's name in messages (default "stdin"). */
  name?: string;
  /** Called while tracing with the fraction done (0 to 1) and the page index. */
  onProgress?: (fraction: number, page: number) => void;
  [option: string]: unknown;
}

export interface Segment {
  /** A Bezier segment, or two straight lines through a corner. */
  tag: "curve" | "corner";
  /** The two control points and the end point, or an unused point, the corner and the end point. */
  points: [[number, number], [number, number], [number, number]];
}

export interface Path {
  /** "+" outer boundary of a black area, "-" a hole. */
  sign: "+" | "-";
  /** Pixels enclosed. */
  area: number;
  /** The closed curve: segment 0 starts where the last one ends (pixel units, y up). */
  segments: Segment[];
  /** The holes of a shape, the shapes in a hole. */
  children: Path[];
}

/** A failure, with the program's message. */
export class LumaricError extends Error {
  /** The program's exit status for it: 1 for options, 2 for the conversion. */
  status: 1 | 2;
}

/** The name lumaric gives the output of an input file with this backend. */
export function outputName(input: string, backend?: string): string;

/** The bytes of the output file lumaric writes for this input (an array: pages of a multi-page backend). */
export function convert(input: Input | Input[], options?: Options): Promise<Uint8Array>;

/** The top-level paths of the first image, traced with these options (one colour, outlines: centerline is refused). */
export function trace(input: Input, options?: Options): Promise<Path[]>;

/** Whether the threaded module can run here (Node, or a cross-origin isolated page). */
export function threadsAvailable(): boolean;

/** Loads the module ahead of the first call; threaded where available unless false. */
export function load(threaded?: boolean): Promise<unknown>;

/** The program's option names and arguments of an options object. */
export function optionList(options?: Options): [string, string | null][];

/** The file bytes an input stands for (pixels as a PPM over white). */
export function inputBytes(input: Input): Uint8Array;
