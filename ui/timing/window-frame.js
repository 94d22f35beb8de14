// @ts-check
// The self-drawn title bar: moving, maximise / restore, minimise, and the
// closing sequence (settings flushed for at most 1 s, close, destroy 600 ms later).
import { appWindow, inShell, listen, warn, errorText } from '../core/host.js';
import { byId } from '../core/dom.js';
import { insideOpenPanel } from './menus.js';
import * as settings from './settings.js';
import { confirmDialog } from '../core/confirm.js';
import { runningLaneNames } from './lane-ops.js';

async function safe(what, fn) {
  try {
    return await fn();
  } catch (err) {
    warn('窗口', `${what}失败:`, errorText(err));
    return null;
  }
}

async function drawMaximized() {
  const max = Boolean(await safe('读取窗口状态', () => appWindow.isMaximized()));
  const b = byId('winMax');
  b.classList.toggle('restored', max);
  b.title = max ? '还原' : '最大化';
  b.setAttribute('aria-label', max ? '还原' : '最大化');
}

let closing = false;
/** Waits for pending settings writes (at most 1 s), closes, destroys 600 ms later. */
export async function closeProgram() {
  if (closing) return;
  closing = true;
  await Promise.race([settings.flush().catch(() => {}), new Promise((r) => setTimeout(r, 1000))]);
  void safe('关闭窗口', () => appWindow.close());
  setTimeout(() => void safe('销毁窗口', () => appWindow.destroy()), 600);
}

let asking = false;
/** The close button and Alt+F4: while a lane is timing the operator confirms first. */
async function askThenClose() {
  if (asking) return;
  const running = runningLaneNames();
  if (running.length > 0) {
    asking = true;
    try {
      const yes = await confirmDialog({
        title: '关闭程序',
        message: `${running.join('、')} 正在计时，关闭后本组未完成的计时将丢失。确定关闭吗？`,
        confirmLabel: '关闭程序',
        danger: true,
      });
      if (!yes) return;
    } finally {
      asking = false;
    }
  }
  await closeProgram();
}

export function bindWindowFrame() {
  const bar = byId('titleBar');
  if (!inShell()) byId('winButtons').hidden = true;
  byId('winMin').addEventListener('click', () => void safe('最小化', () => appWindow.minimize()));
  byId('winMax').addEventListener('click', () => void safe('最大化', () => appWindow.toggleMaximize()).then(drawMaximized));
  byId('winClose').addEventListener('click', () => void askThenClose());
  listen('window://close-requested', () => void askThenClose());
  void appWindow.guardClose();

  // The move starts only once the pointer travels with the button held: starting
  // it on the press itself would swallow the second press of a double click.
  /** @type {{ x: number, y: number } | null} */
  let pressed = null;
  bar.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = /** @type {HTMLElement} */ (e.target);
    if (t.closest('button, input, a, select, textarea') || insideOpenPanel(t)) return;
    e.preventDefault();
    if (e.detail >= 2) {
      pressed = null;
      void safe('最大化', () => appWindow.toggleMaximize()).then(drawMaximized);
    } else {
      pressed = { x: e.screenX, y: e.screenY };
    }
  });
  window.addEventListener('mousemove', (e) => {
    if (!pressed) return;
    if (!(e.buttons & 1)) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 4) return;
    pressed = null;
    void safe('移动窗口', () => appWindow.startDragging());
  });
  window.addEventListener('mouseup', () => { pressed = null; });

  let sizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(sizeTimer);
    sizeTimer = setTimeout(() => void drawMaximized(), 120);
  });
  void drawMaximized();
}
