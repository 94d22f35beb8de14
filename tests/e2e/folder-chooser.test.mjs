// The real GTK folder chooser (no preset answer): it opens over the desk with
// the page's title, in the desk's Chinese whatever the system's language, on
// a folder where "选择" works, and closing it answers "cancelled". The picture
// of the whole screen is kept under tests/e2e/out/ for a person to look at.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, outDir } from './lib/desk.mjs';

const have = (tool) => {
  try {
    execFileSync('which', [tool], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const usable = Boolean(process.env.DISPLAY) && have('xdotool') && have('import');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TITLE = '选择导出目录';

/** The chooser's window, once it is on the screen. */
async function chooserWindow(timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`]).toString().trim().split('\n')[0];
    } catch {
      if (Date.now() > end) throw new Error('the folder chooser did not open');
      await sleep(100);
    }
  }
}

/** @type {any[]} */
const desks = [];
after(async () => {
  for (const d of desks) await d.close();
});

for (const [system, env] of /** @type {const} */ ([
  ['a C system', { LANG: 'C', LC_ALL: 'C' }],
  ['an English system', { LANG: 'C.UTF-8', LANGUAGE: 'en_US:en' }],
])) {
  test(`the folder chooser on ${system} opens and closes as the desk asks`, { skip: !usable && 'needs DISPLAY, xdotool and imagemagick' }, async () => {
    const desk = await Desk.start({ env });
    desks.push(desk);
    await desk.waitFor(() => document.body.dataset.ready === '1', 20000);
    await desk.eval((title) => {
      window.__picked = undefined;
      window.__vantlapShell.call('platform', 'dialog_pick_folder', { title }).then((v) => { window.__picked = v === null ? 'cancelled' : v; });
      return true;
    }, TITLE);
    const wid = await chooserWindow();
    // Drawn: its size settles once GTK has laid it out.
    await sleep(800);
    mkdirSync(outDir, { recursive: true });
    execFileSync('import', ['-window', 'root', join(outDir, `folder-chooser-${system.split(' ')[1]}.png`)]);
    assert.equal(await desk.eval(() => window.__picked), null, 'the chooser answered before the operator did');
    execFileSync('xdotool', ['windowfocus', '--sync', wid, 'key', '--clearmodifiers', 'Escape']);
    await desk.waitFor(() => window.__picked === 'cancelled', 5000);
  });
}
