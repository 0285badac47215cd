// Appended to the module that Emscripten makes: the module's interface for pages and for Node.

/**
 * Loads the converter. options go to the runtime (wasmBinary, locateFile).
 * @returns {Promise<{bmpToPpm: (bmp: Uint8Array) => Uint8Array}>}
 */
export async function loadPixdrop(options = {}) {
  const settings = { ...options };
  if (typeof process === 'object' && process.versions?.node && !settings.wasmBinary) {
    // Node's fetch does not read files: the runtime is handed the module's bytes.
    const { readFile } = await import('node:fs/promises');
    settings.wasmBinary = await readFile(new URL('pixdrop.wasm', import.meta.url));
  }
  const runtime = await createPixdropRuntime(settings);
  const convert = runtime.cwrap('pixdrop_convert', 'number', ['number', 'number']);
  const result = runtime.cwrap('pixdrop_result', 'number', []);
  const resultSize = runtime.cwrap('pixdrop_result_size', 'number', []);
  const release = runtime.cwrap('pixdrop_release', null, []);
  return {
    /** A BMP file's bytes to a PPM file's bytes; throws an Error with the reason it cannot. */
    bmpToPpm(bmp) {
      if (!(bmp instanceof Uint8Array)) throw new TypeError('bmpToPpm takes a Uint8Array');
      const input = runtime._malloc(Math.max(bmp.length, 1));
      if (input === 0) throw new Error("Out of memory: the file does not fit in the browser's memory");
      runtime.HEAPU8.set(bmp, input);
      // The converter frees the file's copy as soon as the picture is loaded.
      const converted = convert(input, bmp.length);
      const at = result() >>> 0;
      const bytes = runtime.HEAPU8.slice(at, at + (resultSize() >>> 0));
      release();
      if (!converted) throw new Error(new TextDecoder().decode(bytes));
      return bytes;
    },
  };
}
