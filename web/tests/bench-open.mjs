// Time to open one texture in the page against vurir.so natively, in rounds
// that alternate the native host and each build of the page (one browser),
// so drift cancels in the per-round ratios; each figure is the median over
// the rounds. scripts/bench-web builds everything and runs this.
//   node bench-open.mjs TIMER PLUGIN TEXTURE ROUNDS CALLS LABEL=PAGE-DIR...
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [timer, plugin, texture, roundsArg, callsArg, ...pages] = process.argv.slice(2);
const rounds = Number(roundsArg), calls = Number(callsArg);
const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
const chromium = process.env.CHROMIUM ||
    (process.env.PATH || '').split(path.delimiter).map((d) => path.join(d, 'chromium'))
        .find((f) => fs.existsSync(f));

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vurir-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                         defaultViewport: { width: 1280, height: 800 } });
try {
  const builds = [];
  for (const spec of pages) {
    const [label, dir] = spec.split('=');
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.join(dir, 'index.html')).href);
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await (await page.$('#file-input')).uploadFile(texture);
    await page.waitForFunction(() => document.querySelector('.cell[data-state=ok]'),
                               { timeout: 120000 });
    builds.push({ label, page });
  }
  const results = { native: [] };
  for (const b of builds) results[b.label] = [];
  for (let round = 0; round < rounds; ++round) {
    const [nativeCalls, nativeBitmap] = execFileSync(timer, [plugin, texture, String(calls)])
        .toString().trim().split(' ').map(Number);
    results.native.push({ calls: nativeCalls, withBitmap: nativeBitmap });
    for (const { label, page } of builds) {
      // The worker's own timing of the same sequence, and the whole open of
      // the full view as a user starts it (file read, worker, picture drawn).
      const r = await page.evaluate(async (n) => {
        const entry = entries[0];
        const timed = await pool.run(async () => {
          const bytes = await entry.file.arrayBuffer();
          return { message: { type: 'time', name: entry.file.name, bytes, rounds: n } };
        });
        const views = [];
        for (let i = 0; i < n; ++i) {
          const started = performance.now();
          await openViewer(entry);
          views.push(performance.now() - started);
          closeViewer();
        }
        views.sort((a, b) => a - b);
        return { calls: timed.calls, withBitmap: timed.withBitmap, view: views[n >> 1],
                 error: timed.reason };
      }, calls);
      if (r.error) throw new Error(r.error);
      results[label].push(r);
    }
  }
  const line = (...cells) => console.log(`| ${cells.join(' | ')} |`);
  const ms = (v) => `${v.toFixed(1)} ms`;
  line('build', 'plug-in calls', 'ratio to native', 'calls + bitmap read', 'ratio to native',
       'full view opened', 'ratio to native calls + bitmap');
  line('---', '---', '---', '---', '---', '---', '---');
  const n = results.native;
  line('native vurir.so', ms(median(n.map((r) => r.calls))), '1', ms(median(n.map((r) => r.withBitmap))),
       '1', '', '');
  for (const { label } of builds) {
    const p = results[label];
    const ratio = (key, nativeKey = key) =>
        median(p.map((r, i) => r[key] / n[i][nativeKey])).toFixed(2);
    line(label, ms(median(p.map((r) => r.calls))), ratio('calls'),
         ms(median(p.map((r) => r.withBitmap))), ratio('withBitmap'),
         ms(median(p.map((r) => r.view))), ratio('view', 'withBitmap'));
  }
  console.log(`\n${rounds} rounds of ${calls} opens each; medians; ratios are medians of per-round ratios.`);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
