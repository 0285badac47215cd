// Appended to the module that Emscripten makes: the module's interface for pages and for Node.

/**
 * Loads the converter. options go to the runtime (wasmBinary, locateFile).
 * @returns {Promise<{
 *   bmpToPpm: (bmp: Uint8Array, consume?: (ppm: Uint8Array) => any) => any,
 *   blobToPpm: (bmp: Blob, consume?: (ppm: Uint8Array) => any) => Promise<any>,
 * }>}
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

  // Room in the module's memory for a file of size bytes, which the converter takes over.
  function allocate(size) {
    const at = runtime._malloc(Math.max(size, 1));
    if (at === 0) throw new Error("Out of memory: the file does not fit in the browser's memory");
    return at;
  }

  // Converts the file at `at`; hands consume the PPM's bytes where they lie, or throws the message.
  function finish(at, size, consume) {
    const converted = convert(at, size);
    try {
      const start = result() >>> 0;
      const bytes = runtime.HEAPU8.subarray(start, start + (resultSize() >>> 0));
      if (!converted) throw new Error(new TextDecoder().decode(bytes));
      return consume(bytes);
    } finally {
      release();
    }
  }

  // A copy of its own, which the caller keeps.
  const copy = (ppm) => new Uint8Array(ppm);

  return {
    /**
     * A BMP file's bytes to a PPM file's bytes; throws an Error with the reason it cannot. With
     * consume, the PPM's bytes are handed to it where they lie in the module's memory, valid only
     * until it returns, and its result is returned: a page that makes a Blob of them saves a copy.
     */
    bmpToPpm(bmp, consume = copy) {
      if (!(bmp instanceof Uint8Array)) throw new TypeError('bmpToPpm takes a Uint8Array');
      const at = allocate(bmp.length);
      runtime.HEAPU8.set(bmp, at);
      return finish(at, bmp.length, consume);
    },
    /** The same for a Blob or File, read straight into the module's memory. */
    async blobToPpm(blob, consume = copy) {
      const at = allocate(blob.size);
      let done = 0;
      try {
        const reader = blob.stream().getReader();
        for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
          // HEAPU8 is looked up each time: another conversion may have grown the memory meanwhile.
          runtime.HEAPU8.set(chunk.value.subarray(0, blob.size - done), at + done);
          done += chunk.value.length;
        }
      } catch (error) {
        runtime._free(at);
        throw error;
      }
      return finish(at, Math.min(done, blob.size), consume);
    },
  };
}
