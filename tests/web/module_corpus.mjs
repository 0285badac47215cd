// The module on every file of the corpus against the Linux build's pixdrop: the same PPM bytes, or
// the same message after "pixdrop: PATH: ", from bytes and from a Blob alike.
// node module_corpus.mjs SITE_DIR CORPUS_DIR NATIVE_PIXDROP
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';

const [siteDir, corpusDir, nativePixdrop] = process.argv.slice(2);
for (const [what, path] of [['site', siteDir], ['corpus', corpusDir], ['native pixdrop', nativePixdrop]]) {
  if (!path || !existsSync(path)) {
    console.error(`missing ${what}: ${path} (the native one comes from cmake --build --preset dev)`);
    process.exit(1);
  }
}

const { loadPixdrop } = await import(pathToFileURL(join(siteDir, 'pixdrop.mjs')).href);
const px = await loadPixdrop();

function* bmpFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* bmpFiles(path);
    else if (entry.name.toLowerCase().endsWith('.bmp')) yield path;
  }
}

const work = mkdtempSync(join(tmpdir(), 'pixdrop-web-corpus-'));
let failures = 0;
let converted = 0;
let refused = 0;
try {
  // Copies named after their place in the corpus, converted by one run that goes on past failures.
  const inputs = [...bmpFiles(corpusDir)].map((source) => {
    const copy = join(work, relative(corpusDir, source).replaceAll('/', '_'));
    copyFileSync(source, copy);
    return { source, copy };
  });
  let stderr = '';
  try {
    execFileSync(nativePixdrop, ['--keep-going', '--', ...inputs.map((i) => i.copy)], { stdio: 'pipe' });
  } catch (error) {
    if (error.status !== 1) throw error;
    stderr = error.stderr.toString();
  }
  const messages = new Map();
  for (const line of stderr.split('\n')) {
    const input = inputs.find((i) => line.startsWith(`pixdrop: ${i.copy}: `));
    if (input) messages.set(input.copy, line.slice(`pixdrop: ${input.copy}: `.length));
  }

  for (const { source, copy } of inputs) {
    const name = relative(corpusDir, source);
    const expected = messages.has(copy) ? { message: messages.get(copy) } : { ppm: readFileSync(copy.replace(/\.bmp$/i, '.ppm')) };
    const bytes = new Uint8Array(readFileSync(source));
    let got;
    try {
      got = { ppm: px.bmpToPpm(bytes) };
    } catch (error) {
      got = { message: error.message };
    }
    // The same from a Blob, read straight into the module's memory.
    let fromBlob;
    try {
      fromBlob = { ppm: await px.blobToPpm(new Blob([bytes])) };
    } catch (error) {
      fromBlob = { message: error.message };
    }
    if (fromBlob.message !== got.message || (got.ppm && !Buffer.from(fromBlob.ppm).equals(Buffer.from(got.ppm)))) {
      ++failures;
      console.error(`${name}: blobToPpm and bmpToPpm differ`);
      continue;
    }
    if (expected.message !== undefined) {
      if (got.message === expected.message) ++refused;
      else {
        ++failures;
        console.error(`${name}: expected the message "${expected.message}", got ${got.message === undefined ? 'a picture' : `"${got.message}"`}`);
      }
    } else if (got.ppm && Buffer.from(got.ppm).equals(expected.ppm)) {
      ++converted;
    } else {
      ++failures;
      console.error(`${name}: ${got.ppm ? 'PPM bytes differ from the native build' : `refused: "${got.message}"`}`);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`${converted} converted to the same bytes, ${refused} refused with the same message, ${failures} differ`);
process.exit(failures === 0 && converted > 0 ? 0 : 1);
