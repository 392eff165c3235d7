// Purpose: the page's tracing, off the main thread: each message
// {id, bytes | pixels, options} is answered with {id, bytes} or {id, error},
// with {id, progress} reports in between.
import { convert, load } from "../js/lumaric.mjs";

const ready = load();
self.postMessage({ ready: true });

self.onmessage = async (e) => {
  const { id, input, options } = e.data;
  try {
    await ready;
    const onProgress = (fraction) => self.postMessage({ id, progress: fraction });
    const bytes = await convert(input, { ...options, onProgress });
    self.postMessage({ id, bytes }, [bytes.buffer]);
  } catch (err) {
    self.postMessage({ id, error: err.message });
  }
};
