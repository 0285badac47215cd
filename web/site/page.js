// The drop page: files dropped anywhere on the page, or chosen with the button, are handled as the
// desktop window handles a drop. Each name ending in ".bmp" (any case) is converted in a worker and
// offered as NAME.ppm; other files are skipped; the first file that cannot be converted ends the
// drop, and its message is shown in a dialog. A dropped folder, where the browser lets the page
// write into it, gets the PPM files of its top-level BMP files beside them.

const panel = document.getElementById('panel');
const chooser = document.getElementById('choose');
const list = document.getElementById('files');
const dialog = document.getElementById('error');
const dialogMessage = document.getElementById('error-message');

// ---- The converter in its worker ----

let worker = null;
let nextId = 1;
const waiting = new Map();

function dropWorker(message) {
  if (worker) worker.terminate();
  worker = null;
  for (const { reject } of waiting.values()) reject(new Error(message));
  waiting.clear();
}

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    const call = waiting.get(data.id);
    if (!call) return;
    waiting.delete(data.id);
    if (data.error === undefined) {
      call.resolve(data.ppm);
      return;
    }
    if (data.fatal) dropWorker(data.error);
    call.reject(new Error(data.error));
  };
  // A worker that cannot load its module, or that runs out of memory, ends here.
  worker.onerror = (event) => {
    event.preventDefault();
    dropWorker(event.message || 'The converter could not be started');
  };
  worker.onmessageerror = () => dropWorker('The converter could not be reached');
}

/** A BMP file (File or Blob) to its PPM file as a Blob; the worker reads the file itself. */
function convert(file) {
  if (!worker) startWorker();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, file });
  });
}

// ---- Names ----

function extensionAt(name) {
  return name.lastIndexOf('.');
}

function isBmp(name) {
  const dot = extensionAt(name);
  return dot >= 0 && name.slice(dot).toLowerCase() === '.bmp';
}

function ppmName(name) {
  return `${name.slice(0, extensionAt(name))}.ppm`;
}

function byName(a, b) {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

// The message as the desktop window's message box shows it: a "." is added after a message whose
// last character sorts after ".".
function displayText(message) {
  return message.length > 0 && message.charCodeAt(message.length - 1) > 0x2e ? `${message}.` : message;
}

// ---- The list of files of the current drop ----

let objectUrls = [];

function clearList() {
  for (const url of objectUrls) URL.revokeObjectURL(url);
  objectUrls = [];
  list.replaceChildren();
}

function addRow(label) {
  const row = document.createElement('li');
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = label;
  const state = document.createElement('span');
  state.className = 'state';
  row.append(name, state);
  list.append(row);
  return {
    row,
    show(text, className = '') {
      state.className = `state ${className}`.trim();
      state.textContent = text;
      row.querySelector('progress')?.remove();
      row.dataset.state = className || text;
    },
    working(text) {
      this.show(text, 'working');
      const bar = document.createElement('progress');
      bar.setAttribute('aria-label', text);
      row.insertBefore(bar, state);
    },
  };
}

function download(name, ppm, entry) {
  const url = URL.createObjectURL(ppm);
  objectUrls.push(url);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.textContent = name;
  entry.show('done', 'done');
  entry.row.append(link);
  link.click();
}

async function writeBeside(folder, name, ppm, entry) {
  const file = await folder.getFileHandle(name, { create: true });
  const stream = await file.createWritable();
  try {
    await stream.write(ppm);
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    throw error;
  }
  entry.show(`done: ${name} written`, 'done');
}

// ---- What a drop holds ----

// Each source: { name, label, read() -> File, deliver(ppmName, ppm Blob, entry) }.
function fileSource(file) {
  return {
    name: file.name,
    label: file.name,
    read: async () => file,
    deliver: download,
  };
}

// The page may write into a dropped folder once the user allows it. Browsers ask only in answer to
// a click, which a drop is not: then the list offers the question as buttons.
async function mayWrite(folder) {
  const mode = { mode: 'readwrite' };
  if (typeof folder.queryPermission !== 'function') return true;
  if ((await folder.queryPermission(mode)) === 'granted') return true;
  try {
    return (await folder.requestPermission(mode)) === 'granted';
  } catch {
    return askToWrite(folder, mode);
  }
}

function askToWrite(folder, mode) {
  const entry = addRow(`${folder.name}/`);
  entry.show('Write the PPM files into this folder?', 'asking');
  return new Promise((resolve) => {
    const allow = document.createElement('button');
    allow.type = 'button';
    allow.textContent = 'Allow';
    const instead = document.createElement('button');
    instead.type = 'button';
    instead.textContent = 'Download instead';
    const answer = (granted) => {
      allow.remove();
      instead.remove();
      entry.show(granted ? 'writing beside the BMP files' : 'downloads', 'answered');
      resolve(granted);
    };
    allow.onclick = async () => {
      let granted = false;
      try {
        granted = (await folder.requestPermission(mode)) === 'granted';
      } catch {
        granted = false;
      }
      answer(granted);
    };
    instead.onclick = () => answer(false);
    entry.row.append(allow, instead);
    allow.focus();
  });
}

async function* folderHandleSources(folder) {
  const files = [];
  for await (const handle of folder.values()) if (handle.kind === 'file') files.push(handle);
  files.sort(byName);
  const writable = files.some((handle) => isBmp(handle.name)) && (await mayWrite(folder));
  // a.bmp and a.BMP both make a.ppm: the second must not replace the first one's picture. Names are
  // compared ignoring case, since the folder's file system may.
  const written = new Map();
  const writeOnce = (from) => async (name, ppm, entry) => {
    const earlier = written.get(name.toLowerCase());
    if (earlier !== undefined) throw new Error(`Already written from ${earlier}; not overwritten`);
    await writeBeside(folder, name, ppm, entry);
    written.set(name.toLowerCase(), from);
  };
  for (const handle of files) {
    yield {
      name: handle.name,
      label: `${folder.name}/${handle.name}`,
      read: () => handle.getFile(),
      deliver: writable ? writeOnce(handle.name) : download,
    };
  }
}

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

// Browsers without writable folder handles still list a dropped folder: its files become downloads.
async function* folderEntrySources(folder) {
  const reader = folder.createReader();
  const files = [];
  for (let batch = await readEntries(reader); batch.length > 0; batch = await readEntries(reader))
    for (const entry of batch) if (entry.isFile) files.push(entry);
  files.sort(byName);
  for (const entry of files) {
    yield {
      name: entry.name,
      label: `${folder.name}/${entry.name}`,
      read: () => new Promise((resolve, reject) => entry.file(resolve, reject)),
      deliver: download,
    };
  }
}

// A drop's items are readable only while its event is dispatched: everything is taken then.
function takeItems(dataTransfer) {
  const items = [...(dataTransfer.items ?? [])].filter((item) => item.kind === 'file');
  if (items.length === 0) return [...(dataTransfer.files ?? [])].map((file) => ({ file }));
  return items.map((item) => {
    let handle = null;
    if (typeof item.getAsFileSystemHandle === 'function') {
      try {
        handle = Promise.resolve(item.getAsFileSystemHandle()).catch(() => null);
      } catch {
        handle = null;
      }
    }
    return { file: item.getAsFile(), entry: item.webkitGetAsEntry?.() ?? null, handle };
  });
}

async function* itemSources(items) {
  for (const item of items) {
    const handle = item.handle ? await item.handle : null;
    if (handle?.kind === 'directory') yield* folderHandleSources(handle);
    else if (item.entry?.isDirectory) yield* folderEntrySources(item.entry);
    else if (item.file) yield fileSource(item.file);
  }
}

// ---- Handling drops, one at a time ----

const drops = [];
let handling = false;

function refusing() {
  return dialog.open;
}

function showError(message) {
  dialogMessage.textContent = displayText(message);
  dialog.showModal();
  document.body.classList.add('refusing');
  return new Promise((resolve) => dialog.addEventListener('close', resolve, { once: true }));
}

async function handleDrop(sources) {
  clearList();
  let failure = null;
  try {
    for await (const source of sources) {
      const entry = addRow(source.label);
      if (!isBmp(source.name)) {
        entry.show('skipped: not a .bmp file', 'skipped');
        continue;
      }
      let ppm;
      try {
        entry.working('converting…');
        ppm = await convert(await source.read());
      } catch (error) {
        entry.show('not converted', 'failed');
        failure = error;
        break;
      }
      const name = ppmName(source.name);
      // As in the window, a PPM that cannot be written is passed over and the drop goes on.
      try {
        await source.deliver(name, ppm, entry);
      } catch (error) {
        entry.show(`not written: ${error.message}`, 'failed');
      }
    }
  } catch (error) {
    failure = error;
  }
  document.body.dataset.finished = String(Number(document.body.dataset.finished ?? 0) + 1);
  if (failure) await showError(failure instanceof Error ? failure.message : String(failure));
}

async function handleDrops() {
  if (handling) return;
  handling = true;
  document.body.setAttribute('aria-busy', 'true');
  try {
    while (drops.length > 0) await handleDrop(drops.shift());
  } finally {
    handling = false;
    document.body.removeAttribute('aria-busy');
    document.body.classList.remove('refusing');
  }
}

function takeDrop(sources) {
  drops.push(sources);
  handleDrops();
}

dialog.addEventListener('close', () => document.body.classList.remove('refusing'));

// The whole page is the drop target. While the message is up, drops are refused, as the window
// refuses them; the browser must not open a dropped file in the tab either way.
let dragDepth = 0;

function carriesFiles(event) {
  return [...(event.dataTransfer?.types ?? [])].includes('Files');
}

document.addEventListener('dragenter', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  if (!refusing() && ++dragDepth === 1) panel.classList.add('dragging');
});

document.addEventListener('dragover', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = refusing() ? 'none' : 'copy';
});

document.addEventListener('dragleave', () => {
  if (dragDepth > 0 && --dragDepth === 0) panel.classList.remove('dragging');
});

document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  panel.classList.remove('dragging');
  if (refusing() || !event.dataTransfer) return;
  const items = takeItems(event.dataTransfer);
  if (items.length > 0) takeDrop(itemSources(items));
});

chooser.addEventListener('change', () => {
  const files = [...chooser.files];
  chooser.value = '';
  if (files.length > 0 && !refusing()) takeDrop((async function* () { for (const file of files) yield fileSource(file); })());
});
