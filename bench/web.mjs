// Times the WebAssembly module in Node and in Chromium beside the native pixdrop, run by run in turn,
// and measures the drop page's memory while it converts each input. bench/web.sh builds everything
// and makes the inputs; this is the part that measures.
//
//   node bench/web.mjs --native build/release/bin/pixdrop --site build/web/site FILE.bmp...
//   (PXBENCH_RUNS=N runs each N times, default 5)
import { spawnSync } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { launchChromium } from '../tests/web/page/chromium.mjs';
import { serve } from '../tests/web/page/server.mjs';

const { values: options, positionals: inputs } = parseArgs({
  allowPositionals: true,
  options: {
    native: { type: 'string' },
    site: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    // The Node process being timed: converts one file and prints how long bmpToPpm took.
    convert: { type: 'boolean', default: false },
  },
});

if (options.convert) {
  const [input, output] = inputs;
  // The module keeps its memory to itself: caught here as it is made, to say how large it grew.
  let memory = null;
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (...args) => {
    const made = await instantiate(...args);
    memory ??= Object.values((made.instance ?? made).exports).find((e) => e instanceof WebAssembly.Memory);
    return made;
  };
  const { loadPixdrop } = await import(pathToFileURL(path.resolve(options.site, 'pixdrop.mjs')));
  const px = await loadPixdrop();
  const bmp = await readFile(input);
  const start = performance.now();
  const ppm = px.bmpToPpm(bmp);
  const took = performance.now() - start;
  await writeFile(output, ppm);
  console.log(took.toFixed(3), memory?.buffer.byteLength ?? 0);
  process.exit(0);
}

if (!options.native || !options.site || !inputs.length)
  throw new Error('usage: web.mjs --native PIXDROP --site DIR FILE.bmp...');
const runs = Number(process.env.PXBENCH_RUNS ?? 5);
const site = path.resolve(options.site);
const scratch = await mkdtemp(path.join(os.tmpdir(), 'pxbench-web-'));

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const mib = (bytes) => Math.round(bytes / 1048576);

// Runs a command to its end under /usr/bin/time: wall time in ms, peak resident MiB, standard output.
function timed(command, args) {
  const rss = path.join(scratch, 'rss');
  const start = process.hrtime.bigint();
  const run = spawnSync('/usr/bin/time', ['-f', '%M', '-o', rss, command, ...args], { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${run.stderr.trim()}`);
  const kib = Number(readFileSync(rss, 'utf8').trim().split('\n').pop());
  return { ms, mib: Math.round(kib / 1024), stdout: run.stdout };
}

const node = (input, output) => {
  const run = timed(process.execPath, [fileURLToPath(import.meta.url), '--convert', '--site', site, input, output]);
  const [call, wasm] = run.stdout.trim().split(' ').map(Number);
  return { ...run, call, wasm };
};

function launch(profile) {
  return launchChromium(options.chromium, path.join(scratch, profile));
}

// The file reaches the page as a chosen file does, read from the disk when asked, through an input
// that is not the page's own, so that the page does not convert it too.
async function chooseInPage(page, input) {
  const chooser = await page.evaluateHandle(() => {
    const element = document.createElement('input');
    element.type = 'file';
    return element;
  });
  await chooser.uploadFile(input);
  await page.evaluate(async (element) => {
    window.benchFile = element.files[0];
    window.benchBytes = new Uint8Array(await window.benchFile.arrayBuffer());
    const { loadPixdrop } = await import('./pixdrop.mjs');
    window.benchPx ??= await loadPixdrop();
    window.benchWorker ??= new Worker('./worker.js', { type: 'module' });
  }, chooser);
  await chooser.dispose();
}

// Conversions by the module on the page's thread (bmpToPpm alone, its PPM copied out or taken in
// place), then one by the page's worker,
// timed as the page waits for it: the file posted, read in the worker, converted, the PPM's Blob back.
const chromiumOnce = (page) =>
  page.evaluate(async () => {
    let start = performance.now();
    const size = window.benchPx.bmpToPpm(window.benchBytes).length;
    const call = performance.now() - start;
    // The same with the PPM's bytes taken where they lie, as the worker takes them for its Blob.
    start = performance.now();
    window.benchPx.bmpToPpm(window.benchBytes, (ppm) => ppm.length);
    const inPlace = performance.now() - start;
    start = performance.now();
    const blob = await new Promise((resolve, reject) => {
      window.benchWorker.onmessage = ({ data }) => (data.error === undefined ? resolve(data.ppm) : reject(new Error(data.error)));
      window.benchWorker.postMessage({ id: 1, file: window.benchFile });
    });
    return { call, inPlace, worker: performance.now() - start, size, blobSize: blob.size };
  });

// A size in /proc/PID/status (VmHWM: the peak resident memory; VmRSS: the resident memory now).
const statusBytes = (pid, field) =>
  Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

async function renderers() {
  const found = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (command.includes('--type=renderer') && command.includes(path.join(scratch, 'memory'))) found.push(Number(name));
    } catch {
      // Gone since the listing.
    }
  }
  return found;
}

// The real page in a browser of its own, the file chosen with its button, converted by its worker
// and downloaded: the peak resident memory of the renderer process, which holds the page's thread,
// the worker and the module's memory, and the page thread's JS heap sampled as it goes.
async function pageMemory(origin, input) {
  const browser = await launch('memory');
  try {
    const cdp = await browser.target().createCDPSession();
    const folder = path.join(scratch, 'downloads');
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
    const downloaded = new Promise((resolve, reject) =>
      cdp.on('Browser.downloadProgress', ({ state }) => {
        if (state === 'completed') resolve();
        if (state === 'canceled') reject(new Error('the download was cancelled'));
      }),
    );
    const page = await browser.newPage();
    await page.goto(`${origin}/`, { waitUntil: 'load' });
    const session = await page.createCDPSession();
    await session.send('Performance.enable');
    const loaded = Math.max(...(await renderers()).map((pid) => statusBytes(pid, 'VmRSS')));
    let heapPeak = 0;
    let sampling = true;
    const sample = (async () => {
      while (sampling) {
        const { metrics } = await session.send('Performance.getMetrics');
        heapPeak = Math.max(heapPeak, metrics.find((m) => m.name === 'JSHeapUsedSize').value);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    const chooser = await page.$('#choose');
    await chooser.uploadFile(input);
    await page.waitForFunction(() => Number(document.body.dataset.finished ?? 0) > 0, { timeout: 120000 });
    await downloaded;
    sampling = false;
    await sample;
    const error = await page.evaluate(() => (document.getElementById('error').open ? document.getElementById('error-message').textContent : null));
    if (error) throw new Error(`the page said: ${error}`);
    const peak = Math.max(...(await renderers()).map((pid) => statusBytes(pid, 'VmHWM')));
    return { loaded, peak, heapPeak };
  } finally {
    await browser.close();
    await rm(path.join(scratch, 'downloads'), { recursive: true, force: true });
  }
}

const server = await serve(site);
const browser = await launch('timing');
const rows = [];
const memory = [];
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`, { waitUntil: 'load' });
  for (const input of inputs) {
    // pixdrop writes its PPM beside its input: a copy here keeps it in this run's folder.
    const native = path.join(scratch, path.basename(input));
    await writeFile(native, await readFile(input));
    const nativeOut = native.replace(/\.bmp$/, '.ppm');
    const nodeOut = path.join(scratch, 'node.ppm');
    await chooseInPage(page, input);
    // A run of each to warm the caches; Node's PPM must be the native one, Chromium's of its size (the
    // page's tests compare its bytes).
    timed(options.native, [native]);
    const { wasm } = node(input, nodeOut);
    const warm = await chromiumOnce(page);
    const expected = await readFile(nativeOut);
    if (!expected.equals(await readFile(nodeOut))) throw new Error(`Node's PPM of ${input} differs from the native one`);
    if (warm.size !== expected.length || warm.blobSize !== expected.length)
      throw new Error(`Chromium's PPM of ${input} is not the native one's size`);
    await rm(nativeOut);
    const t = { native: [], nativeMib: 0, nodeCall: [], node: [], nodeMib: 0, call: [], inPlace: [], worker: [], ratio: [], callRatio: [] };
    for (let i = 0; i < runs; i++) {
      const a = timed(options.native, [native]);
      await rm(nativeOut);
      const b = node(input, nodeOut);
      const c = await chromiumOnce(page);
      t.native.push(a.ms);
      t.nativeMib = Math.max(t.nativeMib, a.mib);
      t.nodeCall.push(b.call);
      t.node.push(b.ms);
      t.nodeMib = Math.max(t.nodeMib, b.mib);
      t.call.push(c.call);
      t.inPlace.push(c.inPlace);
      t.worker.push(c.worker);
      t.ratio.push(c.worker / a.ms);
      t.callRatio.push(c.call / a.ms);
    }
    await page.evaluate(() => delete window.benchBytes);
    await rm(native);
    await rm(nodeOut);
    rows.push({ name: path.basename(input, '.bmp'), t });
    memory.push({ name: path.basename(input), wasm, ...(await pageMemory(server.origin, input)) });
  }
} finally {
  await browser.close();
  await server.close();
  await rm(scratch, { recursive: true, force: true });
}

const f = (ms) => median(ms).toFixed(1);
const columns = ['input', 'native/ms', 'MiB', 'Node call/ms', 'Node/ms', 'MiB', 'Chr call/ms', 'in place/ms', 'Chr worker/ms', '÷native', 'call÷native', 'goal'];
const widths = [8, 10, 5, 13, 9, 5, 12, 12, 14, 8, 12, 0];
const line = (cells) => cells.map((cell, i) => String(cell).padStart(widths[i])).join(' ');
console.log(`${runs} runs each, in turn (native, Node, Chromium); medians. native and Node: the whole process, file to file.`);
console.log("call: bmpToPpm alone (Node: the process's one call; Chromium: on the page's thread, the module loaded once);");
console.log('in place: the same with the PPM taken where it lies in the module\'s memory rather than copied out.');
console.log("Chr worker: the page's worker, loaded once, the chosen file posted to the PPM's Blob back. ÷native: Chr worker ÷ native,");
console.log('call÷native: Chr call ÷ native, each the median of the ratios run by run.');
console.log(line(columns.map((c, i) => (i === 0 ? c.padEnd(widths[0]) : c))));
for (const { name, t } of rows) {
  const ratio = median(t.ratio);
  const goal = `Chromium ≤ 2 × native: ${ratio <= 2 ? 'met' : 'MISSED'}`;
  console.log(
    line([name.padEnd(widths[0]), f(t.native), t.nativeMib, f(t.nodeCall), f(t.node), t.nodeMib, f(t.call), f(t.inPlace), f(t.worker),
      ratio.toFixed(2), median(t.callRatio).toFixed(2), goal]),
  );
}
console.log('\nThe page converting a chosen file (its button, its worker, its download), in a browser of its own; the page');
console.log("and its worker share one renderer process. The worker's WebAssembly memory is out of the page's reach: its size");
console.log('is that of the same module after one conversion of the file in Node.');
for (const m of memory)
  console.log(
    `${m.name}: renderer peak resident ${mib(m.peak)} MiB (${mib(m.loaded)} MiB with the page loaded), ` +
      `WebAssembly memory ${mib(m.wasm)} MiB, page thread's JS heap at most ${mib(m.heapPeak)} MiB`,
  );
