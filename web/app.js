// The page: opens files through the plug-in running in Web Workers, shows a
// grid of thumbnails and a full view. All decoding is the plug-in's; this file
// only lays out what it returns.
'use strict';

// For the tests only: ?fault=rows or ?fault=redblue plants a mistake in the
// reading of the bitmap, so the tests can show that their comparison sees it.
const plantedFault = new URLSearchParams(location.search).get('fault');

const $ = (id) => document.getElementById(id);
const thumbSize = 160;

// ---- workers ---------------------------------------------------------------

// The worker script is the function vurir-worker.js defines, handed over as a
// Blob URL: a page opened from disk may not start a worker from a file.
const workerUrl = URL.createObjectURL(
    new Blob([`(${vurirWorkerMain.toString()})();`], { type: 'text/javascript' }));

class WorkerPool {
  constructor(size) {
    this.idle = [];
    this.queue = [];
    this.pending = new Map();
    this.nextId = 1;
    for (let i = 0; i < size; ++i) {
      const worker = new Worker(workerUrl);
      worker.onmessage = (event) => this.finished(worker, event.data);
      worker.onerror = (event) => {
        event.preventDefault();
        this.finished(worker, { type: 'error', id: worker.currentId,
                                reason: event.message || 'the worker stopped' });
      };
      this.idle.push(worker);
    }
  }
  // message: {type, ...}; transfer: buffers handed over. Resolves with the reply.
  // `prepare` (optional) runs when a worker is free, to read the file only then.
  run(prepare) {
    return new Promise((resolve) => {
      this.queue.push({ prepare, resolve });
      this.pump();
    });
  }
  pump() {
    while (this.idle.length && this.queue.length) {
      const worker = this.idle.pop();
      const job = this.queue.shift();
      const id = this.nextId++;
      worker.currentId = id;
      this.pending.set(id, job.resolve);
      Promise.resolve(job.prepare()).then(({ message, transfer }) => {
        worker.postMessage({ ...message, id }, transfer || []);
      }, (error) => {
        this.finished(worker, { type: 'error', id, reason: error.message || String(error) });
      });
    }
  }
  finished(worker, reply) {
    const resolve = this.pending.get(reply.id);
    if (!resolve) return;
    this.pending.delete(reply.id);
    worker.currentId = 0;
    this.idle.push(worker);
    resolve(reply);
    this.pump();
  }
}

const pool = new WorkerPool(Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 4)));

function openInWorker(file) {
  return pool.run(async () => {
    const bytes = await file.arrayBuffer();
    return { message: { type: 'open', name: file.name, bytes, fault: plantedFault },
             transfer: [bytes] };
  });
}

// ---- the plug-in's identity and the file filter ------------------------------

let patterns = [];

function wildcardToRegExp(pattern) {
  const body = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${body}$`, 'i');
}

function matchesPatterns(name) {
  return patterns.some((p) => p.test(name));
}

async function loadIdentity() {
  const reply = await pool.run(() => ({ message: { type: 'identity' } }));
  if (reply.type !== 'identity') throw new Error(reply.reason || 'no answer from the plug-in');
  document.title = `${reply.name} ${reply.version}`;
  $('title').textContent = reply.name;
  $('subtitle').textContent =
      `${reply.version} by ${reply.author} · ${reply.description}: ${reply.patterns.join(' ')}`;
  patterns = reply.patterns.map(wildcardToRegExp);
  // The picker offers the plug-in's own patterns (".dds.vurir" style suffixes).
  const accept = reply.patterns.filter((p) => /^\*\.[^*?]+$/.test(p)).map((p) => p.slice(1));
  if (accept.length) $('file-input').accept = accept.join(',');
  document.body.dataset.identity = JSON.stringify(reply);
}

// ---- the grid ---------------------------------------------------------------

const entries = [];  // {file, path, cell, state, facts, reason}
let batch = { total: 0, done: 0 };

function describeFacts(facts) {
  if (!facts || facts.kind === 0) return '';
  return `${facts.encoding} · ${facts.bigEndian ? 'big-endian' : 'little-endian'} · ` +
         `${facts.width}×${facts.height}`;
}

function makeCell(entry) {
  const cell = document.createElement('li');
  cell.className = 'cell';
  cell.dataset.state = 'pending';
  cell.innerHTML = '<div class="thumb"><span class="mark">…</span></div>' +
                   '<div class="name"></div><div class="facts"></div>' +
                   '<div class="verdict">waiting</div>';
  cell.querySelector('.name').textContent = entry.path;
  cell.title = entry.path;
  cell.addEventListener('click', () => { if (entry.state === 'ok') openViewer(entry); });
  return cell;
}

function updateProgress() {
  const area = $('progress-area');
  if (batch.done >= batch.total) {
    area.hidden = true;
    batch = { total: 0, done: 0 };
    document.body.dataset.busy = 'false';
    return;
  }
  area.hidden = false;
  document.body.dataset.busy = 'true';
  $('progress').max = batch.total;
  $('progress').value = batch.done;
  $('progress-text').textContent = `${batch.done} of ${batch.total} files`;
}

async function showResult(entry, reply) {
  const cell = entry.cell;
  if (reply.type !== 'opened') {
    entry.state = 'failed';
    entry.reason = `the page's module failed: ${reply.reason}`;
  } else {
    entry.state = reply.verdict;
    entry.facts = reply.facts;
    entry.reason = reply.reason;
  }
  cell.querySelector('.facts').textContent = describeFacts(entry.facts);
  const verdict = entry.state === 'ok' ? 'ok'
                : entry.state === 'not a texture' ? `not a texture: ${entry.reason}`
                : `fails: ${entry.reason}`;
  cell.querySelector('.verdict').textContent = verdict;
  const thumb = cell.querySelector('.thumb');
  if (entry.state === 'ok' && reply.width > 0 && reply.height > 0) {
    const scale = Math.min(1, thumbSize / Math.max(reply.width, reply.height));
    const w = Math.max(1, Math.round(reply.width * scale));
    const h = Math.max(1, Math.round(reply.height * scale));
    const image = new ImageData(new Uint8ClampedArray(reply.rgba), reply.width, reply.height);
    const bitmap = await createImageBitmap(image, { resizeWidth: w, resizeHeight: h,
                                                    resizeQuality: 'medium' });
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    thumb.replaceChildren(canvas);
  } else {
    thumb.innerHTML = `<span class="mark">${entry.state === 'ok' ? '∅' : '✕'}</span>`;
  }
  cell.dataset.state = entry.state;  // last: the cell is complete once it says so
}

// files: [{file, path}] in the order to show them.
function openFiles(items) {
  if (!items.length) return;
  $('hint').hidden = true;
  $('clear').disabled = false;
  batch.total += items.length;
  updateProgress();
  for (const { file, path } of items) {
    const entry = { file, path, state: 'pending', facts: null, reason: '' };
    entry.cell = makeCell(entry);
    entries.push(entry);
    $('grid').append(entry.cell);
    openInWorker(file).then((reply) => showResult(entry, reply)).catch((e) => {
      entry.state = 'failed';
      entry.cell.dataset.state = 'failed';
      entry.cell.querySelector('.verdict').textContent = `fails: ${e.message || e}`;
    }).finally(() => {
      ++batch.done;
      updateProgress();
    });
  }
}

// Named files as they are; files found in folders only where the plug-in's
// patterns match their names.
function fromFolder(files) {
  return files.map((file) => ({ file, path: file.webkitRelativePath || file.name }))
      .filter((item) => matchesPatterns(item.file.name))
      .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

function readDirectory(directory) {
  return new Promise((resolve) => {
    const reader = directory.createReader();
    const all = [];
    const more = () => reader.readEntries((batchOfEntries) => {
      if (!batchOfEntries.length) { resolve(all); return; }
      all.push(...batchOfEntries);
      more();
    }, () => resolve(all));
    more();
  });
}

async function walk(entry, found) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    if (matchesPatterns(file.name)) found.push({ file, path: entry.fullPath.replace(/^\//, '') });
  } else if (entry.isDirectory) {
    for (const child of await readDirectory(entry)) await walk(child, found);
  }
}

async function dropped(dataTransfer) {
  const named = [], inFolders = [];
  const items = [...dataTransfer.items].filter((item) => item.kind === 'file');
  const handles = items.map((item) => ({ entry: item.webkitGetAsEntry && item.webkitGetAsEntry(),
                                         file: item.getAsFile() }));
  for (const { entry, file } of handles) {
    if (entry && entry.isDirectory) {
      await walk(entry, inFolders);
    } else if (file) {
      named.push({ file, path: file.name });
    }
  }
  inFolders.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  openFiles([...named, ...inFolders]);
}

// ---- the full view -------------------------------------------------------------

const view = {
  entry: null, width: 0, height: 0, rgba: null, source: null,
  scale: 1, x: 0, y: 0, fitted: true, token: 0,
};
const canvas = $('view');
const context = canvas.getContext('2d');
let checkerPattern = null;

function checker() {
  if (checkerPattern) return checkerPattern;
  const tile = document.createElement('canvas');
  tile.width = tile.height = 16;
  const c = tile.getContext('2d');
  c.fillStyle = '#cfcfcf';
  c.fillRect(0, 0, 16, 16);
  c.fillStyle = '#9a9a9a';
  c.fillRect(0, 0, 8, 8);
  c.fillRect(8, 8, 8, 8);
  checkerPattern = context.createPattern(tile, 'repeat');
  return checkerPattern;
}

// The picture as drawn, for the alpha mode chosen; the exact pixels stay in
// view.rgba for the readout and for saving.
function buildSource() {
  const mode = $('alpha-mode').value;
  let pixels = view.rgba;
  if (mode !== 'blend') {
    pixels = new Uint8ClampedArray(view.rgba);
    for (let i = 0; i < pixels.length; i += 4) {
      if (mode === 'grey') pixels[i] = pixels[i + 1] = pixels[i + 2] = pixels[i + 3];
      pixels[i + 3] = 255;
    }
  }
  const source = document.createElement('canvas');
  source.width = view.width;
  source.height = view.height;
  source.getContext('2d').putImageData(new ImageData(pixels, view.width, view.height), 0, 0);
  view.source = source;
}

// The canvas covers the stage in whole device pixels starting on a device
// pixel, so at 1:1 and above each texel lands on whole screen pixels (the bar
// above may leave the stage at a fractional offset).
function resizeCanvas() {
  const ratio = window.devicePixelRatio || 1;
  const stage = $('stage').getBoundingClientRect();
  const dx = (Math.ceil(stage.left * ratio) - stage.left * ratio) / ratio;
  const dy = (Math.ceil(stage.top * ratio) - stage.top * ratio) / ratio;
  const w = Math.max(1, Math.floor((stage.width - dx) * ratio));
  const h = Math.max(1, Math.floor((stage.height - dy) * ratio));
  canvas.style.left = `${dx}px`;
  canvas.style.top = `${dy}px`;
  canvas.style.width = `${w / ratio}px`;
  canvas.style.height = `${h / ratio}px`;
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
}

function fit() {
  resizeCanvas();
  if (!view.width) return;
  view.scale = Math.min(canvas.width / view.width, canvas.height / view.height);
  view.x = (canvas.width - view.width * view.scale) / 2;
  view.y = (canvas.height - view.height * view.scale) / 2;
  view.fitted = true;
  draw();
}

// Zooms to `scale` keeping the picture point under (cx, cy) (canvas pixels) still.
function zoomTo(scale, cx = canvas.width / 2, cy = canvas.height / 2) {
  scale = Math.min(64, Math.max(1 / 64, scale));
  const px = (cx - view.x) / view.scale, py = (cy - view.y) / view.scale;
  view.scale = scale;
  view.x = cx - px * scale;
  view.y = cy - py * scale;
  view.fitted = false;
  draw();
}

function draw() {
  resizeCanvas();
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  $('zoom-text').textContent = `${Math.round(view.scale * 1000) / 10}%`;
  if (!view.source) return;
  // Whole screen pixels at 1:1 and above, so every texel is a crisp square.
  if (view.scale >= 1) {
    view.x = Math.round(view.x);
    view.y = Math.round(view.y);
  }
  const w = view.width * view.scale, h = view.height * view.scale;
  const background = $('background').value;
  if ($('alpha-mode').value === 'blend') {
    context.fillStyle = background === 'checker' ? checker()
                      : background === 'colour' ? $('background-colour').value : background;
    context.fillRect(view.x, view.y, w, h);
  }
  context.imageSmoothingEnabled = view.scale < 1;
  context.imageSmoothingQuality = 'high';
  context.drawImage(view.source, view.x, view.y, w, h);
}

function pointerAt(event) {
  const rect = canvas.getBoundingClientRect();
  const ratio = canvas.width / rect.width;
  return { cx: (event.clientX - rect.left) * ratio, cy: (event.clientY - rect.top) * ratio };
}

function showPointer(event) {
  if (!view.rgba) return;
  const { cx, cy } = pointerAt(event);
  const x = Math.floor((cx - view.x) / view.scale), y = Math.floor((cy - view.y) / view.scale);
  const out = $('pointer');
  if (x < 0 || y < 0 || x >= view.width || y >= view.height) {
    out.textContent = '\u00a0';
    delete out.dataset.pixel;
    return;
  }
  const i = 4 * (y * view.width + x);
  const [r, g, b, a] = view.rgba.subarray(i, i + 4);
  out.textContent = `x ${x}, y ${y} (stored row ${view.height - 1 - y})   ` +
                    `R ${r}  G ${g}  B ${b}  A ${a}`;
  out.dataset.pixel = JSON.stringify({ x, y, r, g, b, a });
}

async function openViewer(entry) {
  const token = ++view.token;
  $('viewer').hidden = false;
  $('viewer').dataset.loaded = 'false';
  $('viewer-name').textContent = entry.path;
  $('viewer-facts').textContent = describeFacts(entry.facts);
  $('viewer-message').textContent = 'opening…';
  $('save').disabled = true;
  const reply = await openInWorker(entry.file);
  if (token !== view.token) return;
  if (reply.type !== 'opened' || reply.verdict !== 'ok') {
    Object.assign(view, { entry, rgba: null, source: null, width: 0, height: 0 });
    draw();
    $('viewer-message').textContent = `fails: ${reply.reason}`;
    return;
  }
  view.entry = entry;
  view.width = reply.width;
  view.height = reply.height;
  view.rgba = new Uint8ClampedArray(reply.rgba);
  buildSource();
  fit();
  $('save').disabled = false;
  $('viewer-message').textContent =
      `opened in ${reply.timing.total.toFixed(1)} ms (plug-in ${reply.timing.calls.toFixed(1)} ms)`;
  $('viewer').dataset.loaded = 'true';
}

function closeViewer() {
  ++view.token;
  $('viewer').hidden = true;
  Object.assign(view, { entry: null, rgba: null, source: null, width: 0, height: 0 });
}

function step(delta) {
  if (!view.entry) return;
  const ok = entries.filter((e) => e.state === 'ok');
  const at = ok.indexOf(view.entry);
  if (at < 0 || !ok.length) return;
  openViewer(ok[(at + delta + ok.length) % ok.length]);
}

async function save() {
  if (!view.rgba) return;
  const blob = await encodePng(view.width, view.height, view.rgba);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = `${view.entry.file.name}.png`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- wiring ------------------------------------------------------------------------

function wire() {
  $('file-input').addEventListener('change', (event) => {
    openFiles([...event.target.files].map((file) => ({ file, path: file.name })));
    event.target.value = '';
  });
  $('folder-input').addEventListener('change', (event) => {
    openFiles(fromFolder([...event.target.files]));
    event.target.value = '';
  });
  $('clear').addEventListener('click', () => {
    entries.length = 0;
    $('grid').replaceChildren();
    $('hint').hidden = false;
    $('clear').disabled = true;
  });

  const zone = document.body;
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    $('drop-zone').classList.add('dragging');
  });
  zone.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) $('drop-zone').classList.remove('dragging');
  });
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    $('drop-zone').classList.remove('dragging');
    dropped(event.dataTransfer);
  });

  $('zoom-fit').addEventListener('click', fit);
  $('zoom-1').addEventListener('click', () => zoomTo(1));
  $('zoom-in').addEventListener('click', () => zoomTo(view.scale * 2));
  $('zoom-out').addEventListener('click', () => zoomTo(view.scale / 2));
  $('background').addEventListener('change', draw);
  $('background-colour').addEventListener('input', () => {
    $('background').value = 'colour';
    draw();
  });
  $('alpha-mode').addEventListener('change', () => { if (view.rgba) { buildSource(); draw(); } });
  $('save').addEventListener('click', save);
  $('close').addEventListener('click', closeViewer);
  $('prev').addEventListener('click', () => step(-1));
  $('next').addEventListener('click', () => step(1));

  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const { cx, cy } = pointerAt(event);
    zoomTo(view.scale * Math.pow(1.25, -Math.sign(event.deltaY)), cx, cy);
    showPointer(event);
  }, { passive: false });
  let drag = null;
  canvas.addEventListener('pointerdown', (event) => {
    drag = { ...pointerAt(event), x: view.x, y: view.y };
    canvas.setPointerCapture(event.pointerId);
    $('stage').classList.add('panning');
  });
  canvas.addEventListener('pointermove', (event) => {
    if (drag) {
      const { cx, cy } = pointerAt(event);
      view.x = drag.x + cx - drag.cx;
      view.y = drag.y + cy - drag.cy;
      view.fitted = false;
      draw();
    }
    showPointer(event);
  });
  const endDrag = () => { drag = null; $('stage').classList.remove('panning'); };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('pointerleave', () => { if (!drag) $('pointer').textContent = '\u00a0'; });

  window.addEventListener('resize', () => { if (view.fitted) fit(); else draw(); });
  window.addEventListener('keydown', (event) => {
    if ($('viewer').hidden || event.target.tagName === 'SELECT') return;
    const keys = {
      Escape: closeViewer, f: fit, F: fit, '1': () => zoomTo(1),
      '+': () => zoomTo(view.scale * 2), '=': () => zoomTo(view.scale * 2),
      '-': () => zoomTo(view.scale / 2), ArrowLeft: () => step(-1), ArrowRight: () => step(1),
    };
    if (keys[event.key]) {
      event.preventDefault();
      keys[event.key]();
    }
  });
}

wire();
loadIdentity().then(() => {
  document.body.dataset.ready = 'true';
}, (error) => {
  $('subtitle').textContent = `the plug-in could not be started: ${error.message || error}`;
  document.body.dataset.ready = 'failed';
});
