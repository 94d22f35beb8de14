// Phones for the end-to-end tests: the real terminal page in headless
// Chromium, with a phone's viewport and touch.
import { existsSync, mkdirSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { outDir } from './desk.mjs';

/** Chromium from VANTLAP_CHROMIUM, else the first on PATH; null when none. */
export function chromiumPath() {
  if (process.env.VANTLAP_CHROMIUM) return process.env.VANTLAP_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (dir && existsSync(p)) return p;
    }
  }
  return null;
}

export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error('chromium not found (PATH or VANTLAP_CHROMIUM)');
  // The sandbox cannot run as root; Playwright then passes --no-sandbox itself.
  const chromiumSandbox = typeof process.getuid === 'function' ? process.getuid() !== 0 : true;
  return chromium.launch({ executablePath, chromiumSandbox });
}

/** A phone: its own context (storage), 390×844, touch; `recordSent` keeps what it sends. */
export async function openPhone(browser, url, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    locale: 'zh-CN',
  });
  if (options.name) await context.addInitScript((n) => localStorage.setItem('vantlap.terminal.name', n), options.name);
  // Every message the page sends, in `window.__sent`.
  if (options.recordSent) {
    await context.addInitScript(() => {
      window.__sent = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        try { window.__sent.push(JSON.parse(data)); } catch (e) { window.__sent.push(data); }
        return send.call(this, data);
      };
    });
  }
  const page = await context.newPage();
  await page.goto(url);
  const text = (id) => page.locator(`#${id}`).textContent();
  return {
    page,
    context,
    text,
    /** Waits until element `id` shows `want`. */
    async waitText(id, want, timeout = 8000) {
      await page.waitForFunction(([i, w]) => document.getElementById(i)?.textContent === w, [id, want], { timeout });
    },
    tap: (id) => page.tap(`#${id}`),
    lapTexts: (id) => page.$$eval(`#${id} li`, (lis) => lis.map((li) => li.textContent)),
    async screenshot(name) {
      mkdirSync(outDir, { recursive: true });
      const file = join(outDir, `${name}.png`);
      await page.screenshot({ path: file });
      return file;
    },
    close: () => context.close(),
  };
}
