// The drop page in Debian's Chromium: the prompt, drops with their downloads compared byte for byte,
// skipped files, a file that cannot be converted, a large picture converted while the page keeps
// drawing, and a dropped folder written into.
//
//   node tests/web/page/page.test.mjs --site build/web/site --artefacts build/web/artefacts
import { test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { buildBmp, expectedPpm } from './bmp.mjs';
import { launchChromium } from './chromium.mjs';
import { serve } from './server.mjs';

const { values: options } = parseArgs({
  options: {
    site: { type: 'string' },
    artefacts: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
const site = options.site ?? process.env.PIXDROP_SITE;
const artefacts = options.artefacts ?? process.env.PIXDROP_ARTEFACTS;
if (!site || !artefacts) throw new Error('usage: page.test.mjs --site DIR --artefacts DIR');

const PROMPT = 'ここにBMPファイルをドロップしてください';

let server;
let browser;
let page;
let cdp;
let scratch;
const downloads = new Map();
// The folder the current case's downloads go to.
let downloadFolder;
const problems = [];

// ---- Pictures ----

const gradient = (x, y) => [(x * 40 + 7) & 255, (y * 60 + 3) & 255, (x * y * 13 + 100) & 255];
const grey = [
  [0, 0, 0],
  [128, 128, 128],
  [255, 255, 255],
  [200, 30, 90],
];
const pictures = {
  bottomUp: { width: 3, height: 2, pixel: gradient },
  topDown: { width: 5, height: 3, pixel: gradient, topDown: true },
  paletted: { width: 4, height: 4, bits: 8, palette: grey, index: (x, y) => (x + y) % 4 },
  white: { width: 1, height: 1, pixel: () => [255, 255, 255] },
};

function file(name, bytes) {
  return { name, base64: Buffer.from(bytes).toString('base64') };
}

function bmpFile(name, picture) {
  return file(name, buildBmp(picture));
}

// ---- The page ----

// Done when the browser has said so, or when the file stands under its name in the case's folder
// (the browser writes NAME.crdownload and renames it once whole), should its event be missed.
async function waitForDownloads(names) {
  const started = Date.now();
  for (;;) {
    const present = new Set(await readdir(downloadFolder));
    const done = names.every((name) => downloads.get(name)?.state === 'completed' || present.has(name));
    if (done) return;
    const failed = [...downloads.values()].find((d) => d.state === 'canceled');
    if (failed) throw new Error(`download of ${failed.name} was cancelled`);
    if (Date.now() - started > 30000) {
      const seen = JSON.stringify([...downloads.values()]);
      throw new Error(`downloads not finished: ${names.join(', ')}; events: ${seen}; folder: ${[...present].join(', ')}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A new folder for the downloads of one case.
async function downloadsInto(name) {
  const folder = path.join(scratch, name);
  await mkdir(folder);
  downloadFolder = folder;
  downloads.clear();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  return folder;
}

function finishedDrops() {
  return page.evaluate(() => Number(document.body.dataset.finished ?? 0));
}

// Drops files made in the page from their bytes, as the browser delivers a drop of files:
// dragenter, dragover and drop, carrying one DataTransfer.
async function drop(files) {
  return page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of files) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const target = document.getElementById('prompt');
    const events = ['dragenter', 'dragover', 'drop'].map(
      (type) => new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }),
    );
    for (const event of events) target.dispatchEvent(event);
    return events[1].defaultPrevented;
  }, files);
}

async function dropAndFinish(files) {
  const before = await finishedDrops();
  const dropped = await drop(files);
  await page.waitForFunction((n) => Number(document.body.dataset.finished ?? 0) > n, { timeout: 30000 }, before);
  return dropped;
}

// After a drop that should have gone through: a message shown instead fails the case at once, and is
// closed so that the cases after it can drop.
async function assertNoMessage() {
  const shown = await page.evaluate(() => {
    const dialog = document.getElementById('error');
    if (!dialog.open) return null;
    dialog.close();
    return document.getElementById('error-message').textContent;
  });
  assert.equal(shown, null, `the page said: ${shown}`);
}

function rows() {
  return page.$$eval('#files li', (items) =>
    items.map((li) => ({ name: li.querySelector('.name').textContent, state: li.dataset.state })),
  );
}

async function readDownloads(folder) {
  const found = {};
  for (const name of await readdir(folder)) found[name] = await readFile(path.join(folder, name));
  return found;
}

before(async () => {
  for (const name of ['index.html', 'page.js', 'worker.js', 'style.css', 'pixdrop.mjs', 'pixdrop.wasm'])
    await access(path.join(site, name)).catch(() => {
      throw new Error(`${site} has no ${name}: build the web preset first`);
    });
  scratch = await mkdtemp(path.join(os.tmpdir(), 'pixdrop-page-'));
  await mkdir(artefacts, { recursive: true });
  server = await serve(site);
  browser = await launchChromium(options.chromium, path.join(scratch, 'profile'));
  cdp = await browser.target().createCDPSession();
  cdp.on('Browser.downloadWillBegin', ({ guid, suggestedFilename }) =>
    downloads.set(suggestedFilename, { guid, name: suggestedFilename, state: 'started' }),
  );
  cdp.on('Browser.downloadProgress', ({ guid, state }) => {
    for (const entry of downloads.values()) if (entry.guid === guid) entry.state = state;
  });
  page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 760 });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(`${server.origin}/`) && !url.startsWith('blob:') && !url.startsWith('data:'))
      problems.push(`fetched from elsewhere: ${url}`);
  });
  await page.goto(`${server.origin}/`, { waitUntil: 'load' });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// A case that fails with the message up would leave the page refusing the next case's drops.
beforeEach(() =>
  page.evaluate(() => {
    const dialog = document.getElementById('error');
    if (dialog.open) dialog.close();
  }),
);

test('the page shows the prompt on the panel, under a policy that allows its own origin only', async () => {
  const shown = await page.$eval('#panel', (panel) => {
    const box = panel.getBoundingClientRect();
    const prompt = document.getElementById('prompt');
    return {
      text: prompt.textContent,
      visible: box.width > 0 && box.height > 0,
      covers: document.elementFromPoint(box.x + box.width / 2, box.y + 10) !== null,
      font: getComputedStyle(prompt).fontFamily,
      title: document.title,
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '',
      chooser: document.querySelector('input[type=file]')?.multiple,
    };
  });
  assert.equal(shown.text, PROMPT);
  assert.ok(shown.visible);
  assert.equal(shown.title, 'pixdrop');
  assert.match(shown.font, /IPAPGothic/);
  assert.match(shown.policy, /default-src 'self'/);
  assert.match(shown.policy, /script-src 'self' 'wasm-unsafe-eval'/);
  assert.equal(shown.chooser, true);
  await page.screenshot({ path: path.join(artefacts, 'page-prompt.png') });
});

test('a drop of several files: every .bmp of any case downloaded as its .ppm, the rest skipped', async () => {
  const folder = await downloadsInto('several');
  const dropped = [
    bmpFile('a.bmp', pictures.bottomUp),
    file('notes.txt', Buffer.from('not a picture')),
    bmpFile('b.BMP', pictures.topDown),
    bmpFile('c.Bmp', pictures.paletted),
    bmpFile('d.bmp.txt', pictures.white),
    bmpFile('e', pictures.white),
    bmpFile('f.bmpx', pictures.white),
    bmpFile('g.h.bmp', pictures.white),
  ];
  assert.equal(await dropAndFinish(dropped), true, 'the drop was not taken');
  await assertNoMessage();
  await waitForDownloads(['a.ppm', 'b.ppm', 'c.ppm', 'g.h.ppm']);
  const got = await readDownloads(folder);
  assert.deepEqual(Object.keys(got).sort(), ['a.ppm', 'b.ppm', 'c.ppm', 'g.h.ppm']);
  assert.ok(got['a.ppm'].equals(expectedPpm(pictures.bottomUp)), 'a.ppm');
  assert.ok(got['b.ppm'].equals(expectedPpm(pictures.topDown)), 'b.ppm');
  assert.ok(got['c.ppm'].equals(expectedPpm(pictures.paletted)), 'c.ppm');
  assert.ok(got['g.h.ppm'].equals(Buffer.from('P6\n1 1\n255\n\xff\xff\xff', 'latin1')), 'g.h.ppm');
  assert.deepEqual(await rows(), [
    { name: 'a.bmp', state: 'done' },
    { name: 'notes.txt', state: 'skipped' },
    { name: 'b.BMP', state: 'done' },
    { name: 'c.Bmp', state: 'done' },
    { name: 'd.bmp.txt', state: 'skipped' },
    { name: 'e', state: 'skipped' },
    { name: 'f.bmpx', state: 'skipped' },
    { name: 'g.h.bmp', state: 'done' },
  ]);
  await page.screenshot({ path: path.join(artefacts, 'page-several-files.png') });
});

test('files chosen with the button, reached with the keyboard, are handled as a drop', async () => {
  const folder = await downloadsInto('chosen');
  const chosen = path.join(scratch, 'to-choose');
  await mkdir(chosen);
  const names = { 'one.bmp': pictures.topDown, 'two.BMP': pictures.paletted, 'three.txt': pictures.white };
  for (const [name, picture] of Object.entries(names)) await writeFile(path.join(chosen, name), buildBmp(picture));

  await page.$eval('#choose', (input) => input.blur());
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'choose');

  const before = await finishedDrops();
  const input = await page.$('#choose');
  await input.uploadFile(...Object.keys(names).map((name) => path.join(chosen, name)));
  await page.waitForFunction((n) => Number(document.body.dataset.finished ?? 0) > n, { timeout: 30000 }, before);
  await assertNoMessage();
  await waitForDownloads(['one.ppm', 'two.ppm']);
  const got = await readDownloads(folder);
  assert.deepEqual(Object.keys(got).sort(), ['one.ppm', 'two.ppm']);
  assert.ok(got['one.ppm'].equals(expectedPpm(pictures.topDown)), 'one.ppm');
  assert.ok(got['two.ppm'].equals(expectedPpm(pictures.paletted)), 'two.ppm');
});

// A file the converter refuses ends its drop with the converter's message in the page's dialog; the
// files before it are delivered, those after it are not; the next drop is handled as usual.
const refused = [
  {
    name: 'header.bmp',
    bytes: buildBmp({ ...pictures.white, headerSize: 20 }),
    message: 'TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size.',
  },
  {
    // Larger than the library holds: refused from its header, before any memory is taken.
    name: 'huge.bmp',
    bytes: buildBmp({ ...pictures.white, width: 40000, height: 1, declaredHeight: 40000 }),
    message: 'TPxInternalDIB.LoadFromStream: Image is Too Large.',
  },
  {
    name: 'signature.BMP',
    bytes: buildBmp({ ...pictures.white, signature: 'XY' }),
    message: 'TPxInternalDIB.LoadFromFile: File type is invalid.',
  },
];

for (const bad of refused) {
  test(`a file that cannot be converted (${bad.name}) ends the drop with one dialog`, async () => {
    const folder = await downloadsInto(`refused-${bad.name}`);
    await dropAndFinish([
      bmpFile('before.bmp', pictures.bottomUp),
      file(bad.name, bad.bytes),
      bmpFile('after.bmp', pictures.topDown),
    ]);
    await page.waitForSelector('dialog#error[open]');
    const dialog = await page.$eval('dialog#error', (d) => ({
      title: d.querySelector('h2').textContent,
      message: d.querySelector('#error-message').textContent,
      dialogs: document.querySelectorAll('dialog[open]').length,
      modal: d.matches(':modal'),
    }));
    assert.deepEqual(dialog, { title: 'pixdrop', message: bad.message, dialogs: 1, modal: true });
    await page.screenshot({ path: path.join(artefacts, `page-dialog-${bad.name}.png`) });

    // While the message is up, a drop is refused and nothing of it is handled.
    const finished = await finishedDrops();
    await drop([bmpFile('while-shown.bmp', pictures.white)]);
    assert.equal(await page.$eval('body', (body) => body.classList.contains('refusing')), true);

    await page.click('#error-ok');
    await page.waitForFunction(() => !document.getElementById('error').open);
    await waitForDownloads(['before.ppm']);
    assert.deepEqual(await rows(), [
      { name: 'before.bmp', state: 'done' },
      { name: bad.name, state: 'failed' },
    ]);
    assert.equal(await finishedDrops(), finished);

    await dropAndFinish([bmpFile('next.bmp', pictures.paletted)]);
    await assertNoMessage();
    await waitForDownloads(['next.ppm']);
    const got = await readDownloads(folder);
    assert.deepEqual(Object.keys(got).sort(), ['before.ppm', 'next.ppm']);
    assert.ok(got['before.ppm'].equals(expectedPpm(pictures.bottomUp)));
    assert.ok(got['next.ppm'].equals(expectedPpm(pictures.paletted)));
    assert.equal(await page.$eval('dialog#error', (d) => d.open), false);
  });
}

test('a 6000 × 4000 picture converts in the worker while the page keeps drawing and takes the next drop', async () => {
  const folder = await downloadsInto('large');
  const large = { width: 6000, height: 4000, pixel: (x, y) => [(x * 7 + y) & 255, (x ^ y) & 255, (x + y * 3) & 255] };
  // Built in the page: 72 MB would be slow through the protocol.
  await page.evaluate(`window.testBmp = (${buildBmp.toString()})({ width: ${large.width}, height: ${large.height},
    pixel: ${large.pixel.toString()} }); 0`);
  const measured = await page.evaluate(async (next) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([window.testBmp], 'large.bmp'));
    delete window.testBmp;
    const nextTransfer = new DataTransfer();
    nextTransfer.items.add(new File([Uint8Array.from(atob(next.base64), (c) => c.charCodeAt(0))], next.name));
    const before = Number(document.body.dataset.finished ?? 0);
    let last = 0;
    let longest = 0;
    let frames = 0;
    let framesConverting = 0;
    let drawing = true;
    const tick = (now) => {
      if (last) longest = Math.max(longest, now - last);
      last = now;
      frames++;
      if (document.querySelector('#files .state')?.textContent === 'converting…') framesConverting++;
      if (drawing) requestAnimationFrame(tick);
    };
    await new Promise((resolve) => requestAnimationFrame((now) => ((last = now), resolve())));
    requestAnimationFrame(tick);
    const started = performance.now();
    const sawProgress = new Promise((resolve) => {
      const look = () => (document.querySelector('#files progress') ? resolve(true) : requestAnimationFrame(look));
      look();
    });
    const dropOn = (dataTransfer) =>
      document.getElementById('prompt').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer }));
    const until = async (done, what) => {
      for (let waited = 0; !done(); waited += 20) {
        if (waited > 60000) throw new Error(`${what} not seen`);
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    dropOn(transfer);
    // A drop that comes while the picture converts waits for it.
    await until(() => document.querySelector('#files .state')?.textContent === 'converting…', 'converting');
    dropOn(nextTransfer);
    await until(() => Number(document.body.dataset.finished ?? 0) > before, 'the end of the drop');
    drawing = false;
    const took = performance.now() - started;
    await until(() => Number(document.body.dataset.finished ?? 0) > before + 1, 'the end of the next drop');
    return { longest, frames, framesConverting, took, progress: await sawProgress };
  }, bmpFile('next.bmp', pictures.topDown));
  // The figure is printed, not judged: how long a frame waits depends on the machine's load. What
  // is judged is that the page went on drawing while the picture was being converted, which a
  // conversion on the page's own thread would stop.
  console.log(
    `# 6000 x 4000: dropped to downloaded in ${Math.round(measured.took)} ms; ${measured.frames} frames, ` +
      `${measured.framesConverting} of them while converting; longest frame gap ${Math.round(measured.longest)} ms`,
  );
  await assertNoMessage();
  await waitForDownloads(['large.ppm', 'next.ppm']);
  assert.ok(measured.progress, 'no progress shown while converting');
  assert.ok(measured.framesConverting >= 2, `${measured.framesConverting} frames drawn while converting`);
  const got = await readDownloads(folder);
  assert.deepEqual(Object.keys(got).sort(), ['large.ppm', 'next.ppm']);
  assert.ok(got['large.ppm'].equals(expectedPpm(large)), 'large.ppm differs');
  assert.ok(got['next.ppm'].equals(expectedPpm(pictures.topDown)), 'next.ppm differs');
  assert.deepEqual(await rows(), [{ name: 'next.bmp', state: 'done' }]);
});

test('a dropped folder gets the PPM files of its top-level BMP files beside them', async () => {
  const folder = await downloadsInto('folder');
  const entries = [
    bmpFile('x.bmp', pictures.bottomUp),
    bmpFile('Y.BMP', pictures.paletted),
    // Makes x.ppm too, first by the names' order: x.bmp must not replace it.
    bmpFile('x.BMP', pictures.paletted),
    file('readme.txt', Buffer.from('left alone')),
  ];
  const result = await page.evaluate(async (entries) => {
    const root = await navigator.storage.getDirectory();
    const pics = await root.getDirectoryHandle('pics', { create: true });
    const write = async (dir, name, base64) => {
      const stream = await (await dir.getFileHandle(name, { create: true })).createWritable();
      await stream.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
      await stream.close();
    };
    for (const { name, base64 } of entries) await write(pics, name, base64);
    const inner = await pics.getDirectoryHandle('inner', { create: true });
    await write(inner, 'z.bmp', entries[0].base64);

    // A drop whose one item is the folder, as Chromium hands a dropped folder to the page.
    const item = {
      kind: 'file',
      getAsFile: () => null,
      webkitGetAsEntry: () => null,
      getAsFileSystemHandle: async () => pics,
    };
    const event = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: { items: [item], files: [], types: ['Files'] } });
    const before = Number(document.body.dataset.finished ?? 0);
    document.getElementById('prompt').dispatchEvent(event);
    for (let waited = 0; Number(document.body.dataset.finished ?? 0) === before; waited += 20) {
      if (waited > 60000) throw new Error('the drop was not handled');
      await new Promise((r) => setTimeout(r, 20));
    }

    const read = async (dir) => {
      const found = {};
      for await (const [name, handle] of dir.entries())
        found[name] = handle.kind === 'directory' ? await read(handle) : btoa(String.fromCharCode(...new Uint8Array(await (await handle.getFile()).arrayBuffer())));
      return found;
    };
    const found = await read(pics);
    await root.removeEntry('pics', { recursive: true });
    return found;
  }, entries);
  await assertNoMessage();
  assert.deepEqual(Object.keys(result).sort(), ['Y.BMP', 'Y.ppm', 'inner', 'readme.txt', 'x.BMP', 'x.bmp', 'x.ppm']);
  assert.deepEqual(Object.keys(result.inner), ['z.bmp']);
  assert.ok(Buffer.from(result['x.ppm'], 'base64').equals(expectedPpm(pictures.paletted)), 'x.ppm');
  assert.ok(Buffer.from(result['Y.ppm'], 'base64').equals(expectedPpm(pictures.paletted)), 'Y.ppm');
  assert.deepEqual(await rows(), [
    { name: 'pics/Y.BMP', state: 'done' },
    { name: 'pics/readme.txt', state: 'skipped' },
    { name: 'pics/x.BMP', state: 'done' },
    { name: 'pics/x.bmp', state: 'failed' },
  ]);
  assert.deepEqual(await readdir(folder), [], 'a folder written into downloads nothing');
});

test('nothing was fetched from elsewhere and the page reported no errors', () => {
  assert.deepEqual(problems, []);
  assert.ok(server.requests.includes('/pixdrop.mjs'), 'the worker did not load the module');
});
