// Converts off the page's thread: a message { id, bytes } with a BMP file's ArrayBuffer is answered
// by { id, ppm } with the PPM file's ArrayBuffer, or by { id, error, fatal } with the converter's
// message. fatal tells the page that this worker's converter is unusable and it should start another.
import { loadPixdrop } from './pixdrop.mjs';

let converter = null;
let loadFailed = false;

function load() {
  converter ??= loadPixdrop().catch((error) => {
    loadFailed = true;
    throw error;
  });
  return converter;
}

function messageOf(error) {
  if (error instanceof Error) return error.message;
  return String(error);
}

self.onmessage = async ({ data }) => {
  const { id, bytes } = data;
  try {
    const px = await load();
    let ppm = px.bmpToPpm(new Uint8Array(bytes));
    // Only a buffer of its own can be handed over; a view into the converter's memory cannot.
    if (!(ppm.buffer instanceof ArrayBuffer) || ppm.byteOffset !== 0 || ppm.byteLength !== ppm.buffer.byteLength)
      ppm = ppm.slice();
    self.postMessage({ id, ppm: ppm.buffer }, [ppm.buffer]);
  } catch (error) {
    // A trap or an abort leaves the module's memory in an unknown state.
    const fatal = loadFailed || error instanceof WebAssembly.RuntimeError || !(error instanceof Error);
    self.postMessage({ id, error: messageOf(error), fatal });
  }
};

load().catch(() => {});
