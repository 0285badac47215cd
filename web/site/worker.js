// Converts off the page's thread: a message { id, file } with a BMP file (a File or Blob) is answered
// by { id, ppm } with the PPM file as a Blob, or by { id, error, fatal } with the message of what
// went wrong. fatal tells the page that this worker's converter is unusable and it should start
// another. The file is read here and the PPM's Blob made here, so the page's thread never copies a
// picture's bytes.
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
  const { id, file } = data;
  try {
    const px = await load();
    // Read straight into the module's memory, and the Blob made from the PPM where it lies: the
    // picture's bytes are copied no more than they must be.
    const ppm = await px.blobToPpm(file, (bytes) => new Blob([bytes], { type: 'image/x-portable-pixmap' }));
    self.postMessage({ id, ppm });
  } catch (error) {
    // A trap or an abort leaves the module's memory in an unknown state; a file that cannot be read
    // leaves it as it was.
    const fatal = loadFailed || error instanceof WebAssembly.RuntimeError || !(error instanceof Error || error instanceof DOMException);
    self.postMessage({ id, error: messageOf(error), fatal });
  }
};

load().catch(() => {});
