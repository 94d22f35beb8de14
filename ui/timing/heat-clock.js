// @ts-check
// The clock of a timed heat: before the start it shows the heat's length,
// while the heat runs the time left, large in the top bar, with a beep for
// each of the last five seconds and a horn when the time is up; after that
// it tells the operator that every lane's next pass is its last. The time
// counts from the earliest first event of the lanes (the shared start when
// there was one), as the engine counts each lane's limit from its own.
import { byId } from '../core/dom.js';
import { setTick } from '../core/ticker.js';
import { desk, mirrorLookOn } from './state.js';
import { tickBeep, tone } from './beeps.js';

/** Seconds before the end that beep, one each. */
const LAST_SECONDS = 5;

/**
 * @typedef {{ phase: 'armed' | 'running' | 'over' | 'done', remainingMs: number, limitMs: number, startAt: number | null }} HeatClock
 * 'armed' before any lane started, 'running' until the limit, 'over' while
 * lanes still fly past it, 'done' when none flies any more.
 */

/**
 * The clock of the engine's timed heat at `now`, or null without a limit.
 * @param {import('./engine.js').TimingEngine} engine @param {number} now
 * @returns {HeatClock | null}
 */
export function heatClock(engine, now) {
  const limitMs = engine.timeLimitMs;
  if (limitMs === null) return null;
  let startAt = null;
  let flying = false;
  for (let i = 0; i < engine.laneCount; i++) {
    const first = engine.laneEvents(i)[0];
    if (first && (startAt === null || first.at < startAt)) startAt = first.at;
    const status = engine.snapshot(i, now).status;
    if (status === 'running' || status === 'waiting') flying = true;
  }
  if (startAt === null) return { phase: 'armed', remainingMs: limitMs, limitMs, startAt };
  const remainingMs = limitMs - (now - startAt);
  if (remainingMs > 0 && flying) return { phase: 'running', remainingMs, limitMs, startAt };
  return { phase: flying ? 'over' : 'done', remainingMs: Math.max(0, remainingMs), limitMs, startAt };
}

/** Whole seconds left, rounded up (the last second shows 0:01), as "m:ss". @param {number} ms */
export function clockText(ms) {
  const s = Math.max(0, Math.ceil(ms / 1000 - 1e-9));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** What the clock shows: a caption and the big figure. @param {HeatClock} c */
export function clockLabel(c) {
  if (c.phase === 'armed') return { caption: '限时', figure: clockText(c.limitMs), note: '发车后倒计时' };
  if (c.phase === 'running') return { caption: '剩余', figure: clockText(c.remainingMs), note: '' };
  if (c.phase === 'over') return { caption: '时间到', figure: '0:00', note: '各赛道下一次过门为最后一圈' };
  return { caption: '限时结束', figure: '0:00', note: '' };
}

/** The horn: two low tones, long enough to hear over the props. */
export function hornBeep() {
  tone(440, 0.9, 0.2);
  tone(660, 0.9, 0.12);
}

/** Sounds already given for the heat that started at `heat`. */
const sounded = { heat: /** @type {number | null} */ (null), lastSecond: Infinity, horn: false };
/** What is on screen, to write only changes. */
let shown = '';

/**
 * Beeps for the last seconds and the horn at the end, each once per heat.
 * @param {HeatClock} c
 */
function sound(c) {
  if (c.startAt !== sounded.heat) {
    sounded.heat = c.startAt;
    sounded.lastSecond = Infinity;
    // A heat already past its end when first seen (a resumed race) sounds nothing more.
    sounded.horn = c.phase !== 'running';
  }
  if (c.phase === 'running') {
    const second = Math.ceil(c.remainingMs / 1000);
    if (second <= LAST_SECONDS && second < sounded.lastSecond) {
      sounded.lastSecond = second;
      tickBeep();
    }
    return;
  }
  if ((c.phase === 'over' || c.phase === 'done') && !sounded.horn) {
    sounded.horn = true;
    hornBeep();
  }
}

/** Draws the heat clock (hidden without a timed heat, and under the mirror look). @param {number} [now] */
export function drawHeatClock(now = desk.now()) {
  const host = byId('heatClock');
  if (!host) return;
  const c = mirrorLookOn() ? null : heatClock(desk.engine, now);
  // The lap count only caps a timed heat's laps: the clock takes its place in the top bar.
  const laps = /** @type {HTMLElement | null | undefined} */ (byId('lapStepper')?.closest('.ctl-group'));
  if (laps && laps.hidden !== Boolean(c)) laps.hidden = Boolean(c);
  if (!c) {
    if (shown !== '') {
      shown = '';
      host.hidden = true;
    }
    return;
  }
  sound(c);
  const label = clockLabel(c);
  // The figure is a ticker: its second by second changes repaint only itself.
  const figure = /** @type {any} */ (byId('heatClockFigure'));
  if (figure) {
    if (figure.__tick === undefined) figure.__tick = figure.textContent;
    setTick(figure, label.figure);
  }
  const last = c.phase === 'running' && c.remainingMs <= LAST_SECONDS * 1000;
  const key = `${c.phase}|${label.caption}|${label.note}|${last}`;
  if (key === shown) return;
  shown = key;
  host.hidden = false;
  host.dataset.phase = c.phase;
  host.classList.toggle('last', last);
  const caption = byId('heatClockCaption');
  const note = byId('heatClockNote');
  if (caption) caption.textContent = label.caption;
  if (note) {
    note.textContent = label.note;
    note.hidden = label.note === '';
  }
  host.title = `限时赛：每组 ${Math.round(c.limitMs / 1000)} 秒，时间到后各赛道下一次过门为最后一圈；比圈数，同圈数比用时`;
}
