// @ts-check
// Spoken lap calls on the desk: when the system setting is on, every lap a
// lane's engine accepts (whatever pressed the gate) is announced through the
// host's speech program, and the finishing lap with the lane's position.
import { invoke, inShell, listen, warn, errorText } from '../core/host.js';
import * as settings from './settings.js';
import { laneTitle, laneViews } from './state.js';
import { defaultLaneName } from './settings-doc.js';
import { rankLanes } from './standings.js';
import { lapCallText, whoWords } from './lap-call-text.js';
import { showNotice } from './lanes-view.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {import('./engine.js').GateOutcome} GateOutcome */

export const SWITCHED_ON_TEXT = '语音播报已开启';

/** @param {string} text */
function say(text) {
  if (!inShell()) return;
  invoke('speech_say', { text }).catch((err) => warn('语音', 'speech_say 失败:', errorText(err)));
}

/**
 * After an accepted gate on lane `i` (0-based), with the lane as it is now.
 * @param {number} i @param {GateOutcome} outcome @param {LaneSnapshot} snap
 */
export function lapAccepted(i, outcome, snap) {
  if (!settings.getLapCalls() || (outcome !== 'lap' && outcome !== 'finished')) return;
  const laps = Array.isArray(snap?.laps) ? snap.laps : [];
  if (laps.length === 0) return;
  // A call is never worth breaking the lap's own handling for.
  try {
    const position = outcome === 'finished' ? rankLanes(laneViews()).indexOf(i) + 1 : null;
    say(lapCallText({
      who: whoWords(i, laneTitle(i), defaultLaneName(i)),
      lapNo: laps.length,
      lapMs: laps[laps.length - 1],
      position: position || null,
    }));
  } catch (err) {
    warn('语音', '播报失败:', errorText(err));
  }
}

/** The setting was switched; switching on says so aloud, which also tells at once whether speech works. @param {boolean} on */
export function lapCallsSwitched(on) {
  if (on) say(SWITCHED_ON_TEXT);
}

/** The host tells once when its speech program cannot run: shown on the notice line. */
export function startLapCalls() {
  listen('speech://unavailable', (payload) => {
    if (payload && typeof payload.message === 'string') showNotice(payload.message);
  });
}
