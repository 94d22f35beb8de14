// @ts-check
// One handler for every key press of the window, in a fixed order: key
// capture, ignored keys (typing; Enter or space on a focused dialog control), countdown,
// mirror, blocking dialogs (modals made with `blocksTimingKeys`), menus, actions.
import { desk, mirrorLookOn, isOfficial, laneView, laneViews } from './state.js';
import { hooks } from './hooks.js';
import { eventKey, hasCommandModifier, keyLabel } from './keys.js';
import { showNotice } from './lanes-view.js';
import { gate, stopLane, undo, resetAll, startRequest } from './lane-ops.js';
import { changeLapCount } from './race-config.js';
import { cancelByOperator } from './countdown.js';
import { isCapturing, captureKey } from './lane-keys-dialog.js';
import { isMenuOpen, closeAllMenus, runMenuAction } from './menus.js';
import { keyBlockingModalOpen } from '../core/modal.js';

function typingTarget(node) {
  const t = /** @type {HTMLElement | null} */ (node);
  if (!t || !t.tagName) return false;
  const tag = t.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = /** @type {HTMLInputElement} */ (t).type;
    return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(type);
  }
  return t.isContentEditable;
}

/** True when the focus sits in an open dialog: its keys (Enter on a button) are the dialog's. */
function focusInDialog(node) {
  const t = /** @type {HTMLElement | null} */ (node);
  const d = t && t.closest ? t.closest('dialog') : null;
  return Boolean(d && /** @type {HTMLDialogElement} */ (d).open);
}

// The DNF key: Delete arms it, the next lane key within 3 s stops that lane.
// Two presses, so neither a lane key nor a capital letter ever stops a lane.
const DNF_WINDOW_MS = 3000;
let dnfArmedUntil = 0;

/** @param {KeyboardEvent} e @param {number} lane @param {() => void} swallow answers whether the key was taken */
function dnfKey(e, lane, swallow) {
  if (e.key === 'Delete') {
    swallow();
    dnfArmedUntil = performance.now() + DNF_WINDOW_MS;
    showNotice(`DNF：请按要终止的赛道键（${desk.laneKeys.map(keyLabel).join(' / ')}），Esc 取消`);
    return true;
  }
  if (dnfArmedUntil === 0) return false;
  const armed = performance.now() < dnfArmedUntil;
  dnfArmedUntil = 0;
  if (!armed) return false;
  if (lane >= 0) {
    swallow();
    stopLane(lane, 'key', e.timeStamp);
    return true;
  }
  if (e.key === 'Escape') {
    swallow();
    showNotice('已取消 DNF');
    return true;
  }
  return false;
}

// The DNS key: N arms it, the next lane key within 3 s marks that lane's
// pilot as not started (a pilot missing when the heat is called). Between two
// heats N is the key of "进入下一组" instead.
let dnsArmedUntil = 0;

/** Every lane done or empty, at least one done: the heat is over, the next not begun. */
function betweenHeats() {
  const views = laneViews();
  const done = (v) => v.status === 'finished' || v.status === 'aborted';
  return views.some(done) && views.every((v) => done(v) || v.status === 'idle');
}

/** @param {KeyboardEvent} e @param {number} lane @param {() => void} swallow answers whether the key was taken */
function dnsKey(e, lane, swallow) {
  if (lane < 0 && (e.key === 'n' || e.key === 'N') && isOfficial() && !betweenHeats()) {
    swallow();
    dnsArmedUntil = performance.now() + DNF_WINDOW_MS;
    showNotice(`未出赛（DNS）：请按该选手所在的赛道键（${desk.laneKeys.map(keyLabel).join(' / ')}），Esc 取消`);
    return true;
  }
  if (dnsArmedUntil === 0) return false;
  const armed = performance.now() < dnsArmedUntil;
  dnsArmedUntil = 0;
  if (!armed) return false;
  if (lane >= 0) {
    swallow();
    void hooks.raceFlow.markLaneDns(lane, laneView(lane).status === 'idle');
    return true;
  }
  if (e.key === 'Escape') {
    swallow();
    showNotice('已取消 DNS');
    return true;
  }
  return false;
}

/**
 * @param {KeyboardEvent} e
 */
export function dispatchKey(e) {
  if (isCapturing()) {
    e.preventDefault();
    e.stopPropagation();
    captureKey(e);
    return;
  }
  if (hasCommandModifier(e) || e.repeat || typingTarget(document.activeElement) || typingTarget(e.target)) return;
  // Enter and space on a focused dialog control are the control's; lane keys
  // still reach their lanes behind a dialog that does not stop them.
  const activates = e.key === 'Enter' || e.key === ' ';
  if (activates && (focusInDialog(document.activeElement) || focusInDialog(e.target))) return;
  const swallow = () => { e.preventDefault(); };
  if (desk.countdownRunning) {
    if (e.key === 'Escape') {
      swallow();
      cancelByOperator();
    }
    return;
  }
  const normal = eventKey(e);
  const lane = normal === null ? -1 : desk.laneKeys.indexOf(normal);
  if (mirrorLookOn()) {
    if (lane >= 0) {
      swallow();
      gate(lane, 'key', e.timeStamp);
    }
    return;
  }
  if (keyBlockingModalOpen()) return;
  if (isMenuOpen()) {
    if (e.key === 'Escape') {
      swallow();
      closeAllMenus();
    }
    return;
  }
  if (e.key === 'Enter') {
    swallow();
    startRequest('key', e.timeStamp);
    return;
  }
  if (dnfKey(e, lane, swallow)) return;
  if (dnsKey(e, lane, swallow)) return;
  if (lane >= 0) {
    swallow();
    // The key event's own time stamp is the gate time, not the moment this runs.
    gate(lane, 'key', e.timeStamp);
    return;
  }
  switch (e.key.toLowerCase()) {
    case 'z': swallow(); undo('key'); break;
    case 'backspace': swallow(); resetAll('key'); break;
    // "进入下一组": between two heats the operator presses N, then Enter.
    case 'n': swallow(); if (!runMenuAction('next-heat')) showNotice('请先在「赛事」菜单选择赛项'); break;
    case '-': case '_': swallow(); changeLapCount(-1); break;
    case '+': case '=': swallow(); changeLapCount(1); break;
    default: break;
  }
}

export function installKeyboard() {
  document.addEventListener('keydown', dispatchKey);
  // No web-view context menu anywhere.
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  // A clicked button gives up the focus, so a later Enter or space does not press it again.
  document.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement} */ (e.target).closest?.('button');
    if (b) /** @type {HTMLElement} */ (b).blur();
  });
}
