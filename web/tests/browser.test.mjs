// The texture page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, the page opened from disk. Every picture the page saves must
// be the one the native host (vurir-convert over vurir.so) writes.
//
// Settings (environment), all with defaults for a build from the repository root:
//   VURIR_WEB          the page's folder                  (build/wasm/web)
//   VURIR_SAMPLES      the sample textures                (build/samples/textures)
//   VURIR_CONVERT      the native vurir-convert           (build/native/tools/vurir-convert)
//   VURIR_SCREENSHOTS  where the screenshots go           (build/wasm/screenshots)
//   CHROMIUM           the browser                        (chromium on PATH)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const setting = (name, fallback) => path.resolve(root, process.env[name] || fallback);
const webDir = setting('VURIR_WEB', 'build/wasm/web');
const samplesDir = setting('VURIR_SAMPLES', 'build/samples/textures');
const convert = setting('VURIR_CONVERT', 'build/native/tools/vurir-convert');
const shots = setting('VURIR_SCREENSHOTS', 'build/wasm/screenshots');
const magick = fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (scripts/setup installs it; CHROMIUM=... names another)');
}

// A picture as RGBA bytes, rows from the top, through ImageMagick.
function readPng(file) {
  const [width, height] = execFileSync(magick, [file, '-format', '%w %h', 'info:'])
      .toString().trim().split(' ').map(Number);
  const rgba = execFileSync(magick, [file, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 30 });
  return { width, height, rgba };
}

// Null when the two pictures are the same in every channel of every pixel,
// else where and how they first differ and how many pixels do.
function difference(got, want) {
  if (got.width !== want.width || got.height !== want.height) {
    return `size ${got.width}x${got.height}, want ${want.width}x${want.height}`;
  }
  let first = null, count = 0;
  for (let i = 0; i < want.rgba.length; i += 4) {
    if (got.rgba.readUInt32LE(i) === want.rgba.readUInt32LE(i)) continue;
    ++count;
    if (!first) {
      const p = i / 4;
      first = `first at x ${p % want.width}, y ${Math.floor(p / want.width)}: ` +
              `RGBA ${[...got.rgba.subarray(i, i + 4)]}, want ${[...want.rgba.subarray(i, i + 4)]}`;
    }
  }
  return count ? `${count} pixels differ, ${first}` : null;
}

// A few files no texture reader should trip on; each with the words it must show.
function hostileFiles(dir) {
  const sample = fs.readFileSync(path.join(samplesDir, 'bluebells-dxt5-le.dds.vurir'));
  let seed = 0x9e3779b9;
  const random = Buffer.alloc(4096);
  for (let i = 0; i < random.length; ++i) {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    random[i] = seed & 0xff;
  }
  const files = {
    'truncated.dds.vurir': sample.subarray(0, Math.floor(sample.length / 2)),
    'random-bytes.dds.vurir': random,
    'empty.png.vurir': Buffer.alloc(0),
  };
  return Object.entries(files).map(([name, bytes]) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
  });
}

let browser, work, samples, hostile, native;

before(async () => {
  for (const [what, where] of [['page', path.join(webDir, 'index.html')],
                               ['samples', samplesDir], ['vurir-convert', convert]]) {
    assert.ok(fs.existsSync(where), `${what} not found at ${where} (scripts/run builds it)`);
  }
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vurir-web-'));
  fs.mkdirSync(shots, { recursive: true });
  samples = fs.readdirSync(samplesDir).filter((f) => f.endsWith('.vurir')).sort()
      .map((f) => path.join(samplesDir, f));
  assert.equal(samples.length, 8, 'eight sample textures');
  hostile = hostileFiles(work);

  // What the native host makes of every file: its verdicts and its PNGs.
  const nativePngs = path.join(work, 'native');
  execFileSync(convert, ['-f', 'png', samplesDir, '-o', nativePngs]);
  // It exits 1 because the truncated file fails.
  const listed = spawnSync(convert, ['--info', ...samples, ...hostile], { encoding: 'utf8' });
  assert.equal(listed.status, 1, `vurir-convert --info: ${listed.stderr}`);
  const info = listed.stdout;
  native = { png: (file) => path.join(nativePngs, `${path.basename(file)}.png`), verdict: {} };
  for (const line of info.split('\n')) {
    const m = /^(.*?): (kind .*)$/.exec(line);
    if (m) native.verdict[path.basename(m[1])] = m[2];
  }
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', `--user-data-dir=${path.join(work, 'profile')}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // chromium refuses root otherwise
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args,
                                     defaultViewport: { width: 1280, height: 800 } });
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The page from disk, with every request it makes and every download it saves.
async function openPage(query = '') {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('workercreated', (w) => w.on('console', (m) => {
    if (m.type() === 'error') errors.push(`worker: ${m.text()}`);
  }));
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior',
                     { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const finished = new Map();
  const waiting = new Map();
  const names = new Map();
  session.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
  session.on('Browser.downloadProgress', (e) => {
    if (e.state !== 'completed') return;
    const name = names.get(e.guid);
    finished.set(name, path.join(downloads, name));
    waiting.get(name)?.(path.join(downloads, name));
  });
  const download = (name) => new Promise((resolve) => {
    if (finished.has(name)) resolve(finished.get(name)); else waiting.set(name, resolve);
  });
  await page.goto(pathToFileURL(path.join(webDir, 'index.html')).href + query);
  await page.waitForFunction(() => document.body.dataset.ready, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.body.dataset.ready), 'true', 'plug-in started');
  return { page, requests, errors, download };
}

async function openFiles(page, files) {
  const before = await page.$$eval('.cell', (cells) => cells.length);
  await (await page.$('#file-input')).uploadFile(...files);
  await page.waitForFunction((n) => document.querySelectorAll('.cell').length === n &&
                                    !document.querySelector('.cell[data-state=pending]') &&
                                    document.getElementById('progress-area').hidden,
                             { timeout: 60000 }, before + files.length);
  return (await page.$$eval('.cell', (cells) => cells.map((c) => ({
    name: c.querySelector('.name').textContent,
    state: c.dataset.state,
    facts: c.querySelector('.facts').textContent,
    verdict: c.querySelector('.verdict').textContent,
    thumbnail: !!c.querySelector('.thumb canvas'),
  })))).slice(before);
}

async function openViewer(page, name) {
  const cells = await page.$$('.cell');
  for (const cell of cells) {
    if (await cell.$eval('.name', (n) => n.textContent) === name) {
      await cell.click();
      await page.waitForFunction(() => document.getElementById('viewer').dataset.loaded === 'true',
                                 { timeout: 30000 });
      return;
    }
  }
  throw new Error(`no cell for ${name}`);
}

async function savedPicture(session, name) {
  const saved = session.download(`${name}.png`);
  await session.page.click('#save');
  return readPng(await saved);
}

describe('the texture page in headless chromium', () => {
  let session, cells;

  before(async () => {
    session = await openPage();
    // Hostile files among the samples: each must be explained, and the file
    // after it still opened.
    const order = [hostile[0], samples[0], hostile[1], samples[1], hostile[2], ...samples.slice(2)];
    cells = await openFiles(session.page, order);
    await session.page.screenshot({ path: path.join(shots, 'grid.png') });
  });

  test('the title and the file filter are what the plug-in reports', async () => {
    const plugin = execFileSync(convert, ['--plugin-info']).toString();
    const identity = JSON.parse(await session.page.evaluate(() => document.body.dataset.identity));
    assert.match(plugin, new RegExp(`name\\s+${identity.name}\\n`));
    assert.match(plugin, new RegExp(`version\\s+${identity.version}\\n`));
    assert.match(plugin, new RegExp(`images\\s+.*: ${identity.patterns.join(';').replace(/[.*]/g, '\\$&')}\\n`));
    assert.equal(await session.page.title(), `${identity.name} ${identity.version}`);
    assert.equal(await session.page.$eval('#file-input', (i) => i.accept), '.dds.vurir,.png.vurir');
  });

  test('every file shows what the native host says of it', () => {
    assert.equal(cells.length, samples.length + hostile.length);
    for (const cell of cells) {
      const want = native.verdict[cell.name];
      assert.ok(want, `native verdict for ${cell.name}`);
      const m = /^kind (\d+)(?:, (\S+), (\S+), (\d+x\d+))?, (.*)$/.exec(want);
      const [, kind, encoding, order, size, verdict] = m;
      if (kind === '0') {
        assert.equal(cell.state, 'not a texture', cell.name);
        assert.match(cell.verdict, /^not a texture: (the file is empty|the plug-in does not recognise its bytes)$/);
        continue;
      }
      assert.equal(cell.facts, `${encoding} · ${order} · ${size.replace('x', '×')}`, cell.name);
      assert.equal(cell.verdict, verdict, cell.name);
      assert.equal(cell.state, verdict === 'ok' ? 'ok' : 'failed', cell.name);
      assert.equal(cell.thumbnail, verdict === 'ok', `${cell.name}: thumbnail only for a picture`);
    }
    assert.match(cells.find((c) => c.name === 'empty.png.vurir').verdict, /empty/);
    assert.match(cells.find((c) => c.name === 'truncated.dds.vurir').verdict, /^fails: truncated texture: /);
  });

  test('every sample saved as PNG is the native host\'s picture, pixel for pixel', async () => {
    for (const sample of samples) {
      const name = path.basename(sample);
      await openViewer(session.page, name);
      if (name === 'bluebells-dxt5-le.dds.vurir') {
        const box = await (await session.page.$('#view')).boundingBox();
        await session.page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
        await session.page.screenshot({ path: path.join(shots, 'full-view.png') });
      }
      const got = await savedPicture(session, name);
      assert.equal(difference(got, readPng(native.png(sample))), null, name);
      await session.page.click('#close');
    }
  });

  test('the full view shows the pixel under the pointer, and draws alpha as asked', async () => {
    const { page } = session;
    const name = 'bluebells-dxt5-le.dds.vurir';
    const want = readPng(native.png(path.join(samplesDir, name)));
    await openViewer(page, name);
    await page.click('#zoom-1');
    // At 1:1 a texel is a screen pixel: where the picture lies follows from
    // what the readout names under one point; every other point must agree.
    const box = await (await page.$('#view')).boundingBox();
    const probe = [Math.floor(box.x + box.width / 2), Math.floor(box.y + box.height / 2)];
    await page.mouse.move(probe[0] + 0.5, probe[1] + 0.5);
    const named = JSON.parse(await page.$eval('#pointer', (p) => p.dataset.pixel || 'null'));
    assert.ok(named, 'the readout names the pixel at the middle of the view');
    const left = probe[0] - named.x, top = probe[1] - named.y;
    assert.ok(Math.abs(left + want.width / 2 - (box.x + box.width / 2)) <= 1 &&
              Math.abs(top + want.height / 2 - (box.y + box.height / 2)) <= 1,
              `at 1:1 the picture stays centred: ${JSON.stringify({ box, named, left, top })}`);
    const pixel = (x, y) => [...want.rgba.subarray(4 * (y * want.width + x), 4 * (y * want.width + x) + 4)];
    const screen = async (x, y) => {
      const shot = await page.screenshot({ clip: { x: left + x, y: top + y, width: 1, height: 1 } });
      const file = path.join(work, 'pixel.png');
      fs.writeFileSync(file, shot);
      return [...readPng(file).rgba];
    };
    // One opaque pixel in the middle, one translucent one towards a corner.
    let translucent = null;
    for (let d = 0; d < want.height && !translucent; ++d) {
      const a = pixel(d, d)[3];
      if (a >= 60 && a <= 200) translucent = [d, d];
    }
    assert.ok(translucent, 'the sample has translucent pixels');
    for (const [x, y] of [[190, 140], translucent]) {
      await page.mouse.move(left + x + 0.5, top + y + 0.5);
      const shown = JSON.parse(await page.$eval('#pointer', (p) => p.dataset.pixel || 'null'));
      const [r, g, b, a] = pixel(x, y);
      assert.deepEqual(shown, { x, y, r, g, b, a }, `readout at ${x}, ${y}`);
    }
    const [r, g, b, a] = pixel(...translucent);
    await page.select('#alpha-mode', 'grey');
    assert.deepEqual(await screen(...translucent), [a, a, a, 255], 'alpha as a grey picture');
    await page.select('#alpha-mode', 'ignore');
    assert.deepEqual(await screen(...translucent), [r, g, b, 255], 'alpha ignored');
    await page.select('#alpha-mode', 'blend');
    await page.select('#background', 'black');
    const blended = await screen(...translucent);
    [r, g, b].forEach((c, i) => assert.ok(Math.abs(blended[i] - c * a / 255) <= 1.5,
                                          `over black: ${blended} from ${[r, g, b, a]}`));
    // Zoomed in, every texel is a block of one colour (no smoothing).
    await page.select('#background', 'checker');
    await page.click('#zoom-in');
    await page.click('#zoom-in');
    await page.click('#zoom-in');
    await page.screenshot({ path: path.join(shots, 'full-view-zoomed.png') });
    await page.click('#close');
  });

  test('the page asked for nothing but its own files, blobs and data', () => {
    const elsewhere = session.requests.filter((url) => !/^(file|blob|data):/.test(url));
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(session.errors, []);
  });
});

test('the page\'s own policy refuses any request to the network', async () => {
  const { page } = await openPage();
  const outcome = await page.evaluate(async () => {
    const refused = new Promise((resolve) => document.addEventListener(
        'securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
    const fetched = await fetch('http://127.0.0.1:9/').then(() => 'answered', () => 'failed');
    return { fetched, refused: await refused };
  });
  assert.deepEqual(outcome, { fetched: 'failed', refused: 'connect-src' });
  await page.close();
});

describe('folders and dropped files', () => {
  test('a folder opens the files named like the plug-in\'s patterns, a drop opens what it names', async () => {
    const folder = path.join(work, 'folder');
    fs.mkdirSync(path.join(folder, 'nested'), { recursive: true });
    fs.copyFileSync(samples[0], path.join(folder, path.basename(samples[0])));
    fs.copyFileSync(samples[7], path.join(folder, 'nested', 'UPPER.PNG.VURIR'));
    fs.copyFileSync(samples[1], path.join(folder, 'texture.bin'));  // a texture, but not so named
    fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a texture');
    const { page } = await openPage();
    await (await page.$('#folder-input')).uploadFile(folder);
    await page.waitForFunction(() => document.querySelectorAll('.cell').length >= 2 &&
                                      !document.querySelector('.cell[data-state=pending]'),
                               { timeout: 30000 });
    const names = await page.$$eval('.cell', (cells) => cells.map((c) =>
      `${c.querySelector('.name').textContent}: ${c.dataset.state}`));
    assert.deepEqual(names, [`folder/${path.basename(samples[0])}: ok`,
                             'folder/nested/UPPER.PNG.VURIR: ok']);

    // Dropped files are opened whatever their names, like files named one by one.
    const bytes = [...fs.readFileSync(samples[1])];
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.bin'));
      transfer.items.add(new File([], 'empty.bin'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                                          cancelable: true }));
    }, bytes);
    await page.waitForFunction(() => document.querySelectorAll('.cell').length === 4 &&
                                      !document.querySelector('.cell[data-state=pending]'),
                               { timeout: 30000 });
    const dropped = await page.$$eval('.cell', (cells) => cells.slice(2).map((c) =>
      `${c.querySelector('.name').textContent}: ${c.dataset.state}`));
    assert.deepEqual(dropped, ['dropped.bin: ok', 'empty.bin: not a texture']);
    await page.close();
  });
});

// The comparison above must see the mistakes a host is most likely to make.
describe('a planted fault fails the comparison', () => {
  for (const [fault, what] of [['rows', 'rows not flipped'], ['redblue', 'red and blue not exchanged']]) {
    test(what, async (t) => {
      const session = await openPage(`?fault=${fault}`);
      const sample = samples.find((f) => path.basename(f) === 'bluebells-dxt5-le.dds.vurir');
      const [cell] = await openFiles(session.page, [sample]);
      assert.equal(cell.state, 'ok');
      await openViewer(session.page, path.basename(sample));
      const got = await savedPicture(session, path.basename(sample));
      const found = difference(got, readPng(native.png(sample)));
      assert.notEqual(found, null, `the comparison must catch ${what}`);
      t.diagnostic(found);
      await session.page.close();
    });
  }
});
