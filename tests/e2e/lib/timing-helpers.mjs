// Helpers shared by the timing screen's end-to-end tests.
import { Desk } from './desk.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits (at most 8 s) until the desk's page no longer answers: the window has closed. */
export async function pageGone(desk) {
  const end = Date.now() + 8000;
  for (;;) {
    try {
      await desk.eval(() => 1);
    } catch {
      return;
    }
    if (Date.now() > end) throw new Error('the desk did not close');
    await sleep(100);
  }
}

/** Starts the desk and waits until the timing screen has drawn itself. */
export async function startTimingDesk(options = {}) {
  const desk = await Desk.start(options);
  await desk.waitFor(() => document.body.dataset.ready === '1' && document.querySelectorAll('.lane').length === 4, 15000);
  await frames(desk);
  return desk;
}

/** Waits two display frames in the page. */
export function frames(desk) {
  return desk.evalAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
}

/**
 * Waits (bounded) until the page's queued config writes have finished, so the
 * file on disk holds what the screen shows; answers how many are still pending.
 */
export function configWritten(desk, timeoutMs = 8000) {
  return desk.evalAsync((ms) => __vl.load('./timing/settings.js').then(async (m) => {
    const end = Date.now() + ms;
    while (m.pendingWrites() > 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    return m.pendingWrites();
  }), timeoutMs);
}

/** Presses keys together (the first ones held while the last is pressed), e.g. chord(desk, Key.Shift, 'a'). */
export async function chord(desk, ...keys) {
  const actions = [];
  for (const k of keys) actions.push({ type: 'keyDown', value: k });
  for (const k of [...keys].reverse()) actions.push({ type: 'keyUp', value: k });
  await desk.session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await desk.session.cmd('DELETE', '/actions');
}

/** What a lane panel shows. */
export function lane(desk, i) {
  return desk.eval((n) => {
    const p = document.querySelectorAll('.lane')[n];
    const t = (s) => p.querySelector(s).textContent;
    return {
      status: t('.lane-status'),
      name: p.querySelector('.lane-name')?.textContent ?? null,
      clock: t('.clock-main') + t('.clock-ms'),
      gate: t('.gate-btn'),
      gateDisabled: p.querySelector('.gate-btn').disabled,
      stopDisabled: p.querySelector('.stop-btn').disabled,
      total: p.querySelector('.total b').textContent,
      rows: [...p.querySelectorAll('.lap')].map((r) => ({
        time: r.querySelector('.lap-time').textContent,
        delta: r.querySelector('.lap-delta').textContent,
        marks: ['filled', 'best', 'current', 'dnf'].filter((c) => r.classList.contains(c)),
      })),
      marks: ['is-running', 'is-waiting', 'is-finished', 'is-aborted'].filter((c) => p.classList.contains(c)),
    };
  }, i);
}

export const text = (desk, id) => desk.eval((x) => document.getElementById(x).textContent, id);
export const disabled = (desk, id) => desk.eval((x) => document.getElementById(x).disabled, id);

/** Opens a menu by its title and runs one of its items by action name. */
export async function menuItem(desk, menu, action) {
  await desk.click(`.menu[data-menu="${menu}"] .menu-title`);
  await desk.click(`.menu[data-menu="${menu}"] [data-action="${action}"]`);
}

/** Moves the keyboard focus back to the document body (so keys reach the timing handler). */
export function focusBody(desk) {
  return desk.eval(() => { document.activeElement?.blur?.(); document.body.focus(); return true; });
}

/**
 * Removes a test home. The web view's helper processes may still be writing
 * their caches for a moment after the desk has gone, so this retries for a while.
 */
export async function removeHome(home) {
  const { rmSync } = await import('node:fs');
  for (let i = 0; ; i++) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch (err) {
      if (i >= 50) throw err;
      await sleep(100);
    }
  }
}

/**
 * "全部重置" from the keyboard (Backspace). While a lane runs the desk asks
 * first; the question is answered yes. Answers whether it was asked.
 */
export async function resetAllKeys(desk) {
  await desk.keys('\uE003');
  const asked = await desk.eval(() => document.getElementById('confirmDialog')?.open === true);
  if (asked) await desk.click('#confirmDialog [data-role="confirm"]');
  return asked;
}

/**
 * Records every click and key press made through `desk` in `presses`, in
 * order: the operator's steps a test counts.
 * @param {string[]} presses
 */
export function recordPresses(desk, presses) {
  const click = desk.click.bind(desk);
  const keys = desk.keys.bind(desk);
  desk.click = (css) => { presses.push(`click ${css}`); return click(css); };
  desk.keys = (...k) => { presses.push(`key ${k.join('+')}`); return keys(...k); };
}

/**
 * An event "周末俱乐部赛" with one category of `pilots` (bibs 1, 2, …), made
 * current, its first round drawn by bib on four lanes, through the page's
 * own modules.
 * @param {{ category: string, lapCount: number, pilots: string[] }} setup
 */
export function drawnCategory(desk, { category, lapCount, pilots }) {
  return desk.evalAsync(async (name, laps, list) => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const plan = await __vl.load('./race/heat-plan.js');
    const lineups = await __vl.load('./race/lineups.js');
    const eventGuid = await r.saveEvent({ name: '周末俱乐部赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name, lapCount: laps });
    for (const [i, pilot] of list.entries()) {
      const pilotGuid = await r.savePilot({ name: pilot });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: String(i + 1), teamId: null });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    const heats = await r.listHeats(categoryGuid);
    const target = plan.roundToFill(heats.map((h) => ({ ...h, drawn: false })));
    const roster = lineups.rosterForDraw(await r.listCategoryEntries(categoryGuid));
    await flow.saveDrawnRound({ eventGuid, categoryGuid, replaced: target.replaced, heats: plan.planHeats(roster, { lanes: 4, rule: 'bib', roundNo: target.roundNo }) });
    return true;
  }, category, lapCount, pilots);
}
