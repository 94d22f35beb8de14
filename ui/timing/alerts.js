// @ts-check
// Alerts: what the operator must not miss (results that could not be saved,
// crash recovery off, a damaged database, a nearly full disk). Unlike the
// notice line, which returns to "就绪", an alert stays on the timing screen
// until what it is about is mended or, where that is allowed, until the
// operator closes it. Each alert has a key; setting it again replaces its
// text. Every new text also goes to the host's standard error stream.
import { el, byId } from '../core/dom.js';
import { inShell, invoke, warn } from '../core/host.js';

/**
 * @typedef {{ text: string, action?: { label: string, run: () => void }, closable?: boolean }} Alert
 */

/** @type {Map<string, Alert>} */
const alerts = new Map();

/**
 * Shows (or replaces) the alert `key`.
 * @param {string} key @param {string} text
 * @param {{ action?: { label: string, run: () => void }, closable?: boolean }} [options]
 */
export function setAlert(key, text, options = {}) {
  const before = alerts.get(key);
  alerts.set(key, { text, ...options });
  if (!before || before.text !== text) {
    warn('提醒', text);
    if (inShell()) void invoke('log_problem', { text: `[提醒] ${text}` }).catch(() => {});
  }
  draw();
}

/** Takes the alert `key` away (nothing when it is not shown). @param {string} key */
export function clearAlert(key) {
  if (alerts.delete(key)) draw();
}

/** The texts shown now, in the order they came (tests, mirrors). */
export function alertTexts() {
  return [...alerts.values()].map((a) => a.text);
}

function draw() {
  const box = byId('deskAlerts');
  if (!box) return;
  box.replaceChildren(...[...alerts].map(([key, a]) => el('div', { className: 'desk-alert', role: 'alert', dataset: { alert: key } }, [
    el('span', { className: 'desk-alert-text', text: a.text }),
    ...(a.action ? [el('button', { className: 'btn', type: 'button', text: a.action.label, onclick: a.action.run })] : []),
    ...(a.closable ? [el('button', { className: 'btn', type: 'button', text: '知道了', onclick: () => clearAlert(key) })] : []),
  ])));
  box.hidden = alerts.size === 0;
}
