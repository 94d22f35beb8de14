// @ts-check
// The race flow: turns what the timing engine reports for each lane into run
// rows with laps, and creates, starts, closes and advances heats according to
// the race-flow settings. Every database write caused by a lane goes through
// one ordered write queue; resolving the current heat, the automatic advance
// and the heat actions run as jobs of the same queue, so a lane's settlement
// always lands before its heat is closed and two resolutions never race to
// create the same heat. A lane's run belongs to the heat it started in: a heat
// closed while the lane still flies keeps that lane's run (as 'dns' until the
// lane settles it), and showing or reporting never creates a heat.
// Longer than 400 lines on purpose: the steps share that queue and the heat
// state, and their order is what this file is about; split apart, it would
// no longer read in one place.
import { warn, errorText } from '../core/host.js';
import { ports, DEFAULT_LANE_NAMES } from './ports.js';
import { flowState, clearRunSlots, keepClosedSlots, getCurrentHeat, runSlots } from './flow-state.js';
import { getRaceContext, isOfficialMode, setCurrentEvent, setCurrentCategory, setCurrentHeat } from './context.js';
import { heatFinished } from './rolling-backups.js';
import { listHeats, getHeat, getEvent, getCategory, getEventEntry, saveHeat, startHeat, finishHeat, deleteHeat } from './records.js';
import { createRun, highestAttempt, settleRun, voidRun, reopenAsDns } from './runs.js';
import { nowMs, DataError, transaction } from './db.js';
import { laneResult } from './run-result.js';
import { drawStatements } from './lineups.js';
import { bindDrawnLanes, heatBecameCurrent, boundText } from './flow-lineup.js';
import { heatLabel } from './labels.js';
import { refreshContextDisplay } from './display.js';
import { nextHeatNumber } from './heat-order.js';
import { latestWins } from '../core/latest.js';
import { practiceStartNotice } from '../timing/hooks.js';

export { clearRunSlots, getCurrentHeat, runSlots };

const GUARD_TEXT = '比赛进行中，请先在主界面「全部重置」后再切换赛事 / 赛项 / 轮组';
const NEED_CATEGORY_TEXT = '请先在「赛事」菜单选择赛项';
const NO_HEAT_TEXT = '当前赛项还没有轮组';
const HEAT_TIMING_TEXT = '该组还有赛道正在计时，请先停止或重置这些赛道后再删除';
export const DRAW_RACING_TEXT = '比赛进行中，本轮会被重新分组：请先在主界面「全部重置」后再生成';

// ---------- settings of the flow ----------

export const FLOW_PRESETS = [
  { mode: 'full', label: '全自动', small: '全员完赛自动开下一组', autoCreateHeat: true, autoNextHeat: true },
  { mode: 'semi', label: '半自动', small: '完赛后点一次「下一组」', autoCreateHeat: true, autoNextHeat: false },
  { mode: 'manual', label: '手动', small: '组也要手动新建', autoCreateHeat: false, autoNextHeat: false },
];

/** @returns {import('./ports.js').RaceFlowSettings} */
export function getRaceFlow() {
  return ports.settings.getRaceFlow();
}

/** Chooses a preset; `confirmFinishHeat` stays. @param {'full' | 'semi' | 'manual'} mode */
export function chooseFlowPreset(mode) {
  return ports.settings.chooseRaceFlowPreset(mode);
}

/** Changing switches by hand makes the mode 'custom'. @param {Partial<import('./ports.js').RaceFlowSettings>} switches */
export function changeFlowSwitches(switches) {
  return ports.settings.changeRaceFlow(switches);
}

// ---------- lane bindings ----------

/** @returns {(import('./ports.js').LaneBinding | null)[]} */
export function getLaneBindings() {
  return ports.settings.getLaneBindings();
}

/** Binds (or with null unbinds) a lane; a pilot leaves any other lane first. @param {number} lane @param {import('./ports.js').LaneBinding | null} binding */
export function bindPilotToLane(lane, binding) {
  ports.settings.setLaneBinding(lane, binding);
}

export function clearLaneBindings() {
  ports.settings.clearLaneBindings();
  // The next heat to become current brings its drawn pilots again.
  flowState.lanesOf = null;
}

// ---------- helpers ----------

function notice(text) {
  try {
    ports.screen.showNotice(text);
  } catch (err) {
    warn('数据', '提示失败:', errorText(err));
  }
}

function refreshScreen() {
  try {
    ports.screen.refresh();
  } catch (err) {
    warn('数据', '刷新赛道失败:', errorText(err));
  }
  void refreshContext();
}

/**
 * Refreshes the context display; the category it read sets the lap count
 * (silently: the display line already tells the operator).
 */
export async function refreshContext() {
  const { category } = await refreshContextDisplay();
  if (category) applyCategoryLapCount(category, true);
}

function laneNameOf(lane, fallback) {
  const names = ports.settings.getLaneNames();
  return names[lane] || fallback || DEFAULT_LANE_NAMES[lane];
}

/** True when a selection must be refused because a race is under way. */
function guardRefuses() {
  if (ports.screen.engineStarted()) {
    notice(GUARD_TEXT);
    return true;
  }
  return false;
}

// ---------- write queue ----------

/**
 * Appends a job to the write queue. A failing job is logged and the queue
 * goes on. Answers the job's own outcome.
 * @template T
 * @param {() => Promise<T> | T} job
 * @returns {Promise<T>}
 */
export function enqueue(job) {
  const run = flowState.queue.then(() => job());
  flowState.queue = run.then(() => undefined, (err) => {
    warn('数据', '成绩落库失败:', errorText(err));
  });
  return run;
}

/**
 * A heat action behind the lanes' pending writes whose failure (a refusal
 * included) goes back to the caller rather than into the queue's log.
 * @template T @param {() => Promise<T>} job @returns {Promise<T>}
 */
async function queuedAction(job) {
  const outcome = await enqueue(() => job().then((value) => ({ value }), (error) => ({ error })));
  if ('error' in outcome) throw outcome.error;
  return outcome.value;
}

/** A lane's write: failures are logged by the queue and end there. @param {() => Promise<void>} job */
function laneJob(job) {
  return enqueue(job).then(undefined, () => undefined);
}

/** Resolves once every job queued so far has ended. */
export function whenWritesDone() {
  return flowState.queue;
}

// ---------- current heat ----------

/**
 * Creates the next heat of a category: round 1 heat 1 for an empty category,
 * else in the round of the last heat, one above that round's highest number.
 * @param {string} eventGuid @param {string} categoryGuid @param {Record<string, any>[]} heats ordered by round, heat
 */
async function createNextHeat(eventGuid, categoryGuid, heats) {
  const { roundNo, heatNo } = nextHeatNumber(heats);
  const guid = await saveHeat({ eventId: eventGuid, categoryId: categoryGuid, roundNo, heatNo, status: 'pending', startedAt: null, finishedAt: null, remark: null });
  return getHeat(guid);
}

/**
 * Works out which heat runs go into; with `create` (and `autoCreateHeat`)
 * makes the next heat when none is unfinished. Runs only inside a queue job.
 * Answers the heat or null; a database error leaves no current heat.
 * @param {boolean} create
 */
async function findCurrentHeat(create) {
  const ctx = getRaceContext();
  if (!ctx.eventGuid || !ctx.categoryGuid) {
    flowState.currentHeat = null;
    return null;
  }
  try {
    const heats = await listHeats(ctx.categoryGuid);
    let heat = ctx.heatGuid ? heats.find((h) => h.guid === ctx.heatGuid) ?? null : null;
    if (!heat) {
      heat = heats.find((h) => h.status !== 'finished') ?? null;
      if (!heat && create && getRaceFlow().autoCreateHeat) heat = await createNextHeat(ctx.eventGuid, ctx.categoryGuid, heats);
      if (heat) ports.settings.setHeat(heat.guid);
    }
    flowState.currentHeat = heat;
    const bound = heat ? await heatBecameCurrent(heat, ctx.heatGuid) : 0;
    return heat ? { ...heat, drawnBound: bound } : null;
  } catch (err) {
    warn('数据', '确定当前轮组失败:', errorText(err));
    flowState.currentHeat = null;
    return null;
  }
}

/**
 * Which heat runs go into, read only: for the pages, reports and menus,
 * which must never bring a heat into being. Answers the heat or null.
 */
export function resolveCurrentHeat() {
  return enqueue(() => findCurrentHeat(false));
}

/**
 * As `resolveCurrentHeat`, but creates the next heat when the settings allow:
 * entering a category and starting a race name the heat the runs will go to.
 */
export function resolveOrCreateHeat() {
  return enqueue(() => findCurrentHeat(true));
}

// ---------- lane events ----------

/** @typedef {{status: string, laps: number[], totalMs: number, bestLapMs: number | null, lapCount?: number, targetLapCount?: number}} LaneState */

/**
 * Records a lane's state after an accepted trigger or a stop. What the lane
 * looked like and who stood on it are taken now; the writes follow in order.
 * @param {number} lane 0-based
 * @param {LaneState} snapshot
 * @param {string} [laneName]
 */
export function recordLaneState(lane, snapshot, laneName) {
  const at = nowMs();
  const snap = { ...snapshot, laps: [...(snapshot.laps ?? [])] };
  const official = isOfficialMode();
  const binding = getLaneBindings()[lane] ?? null;
  const name = laneNameOf(lane, laneName);
  return laneJob(() => recordJob(lane, snap, { at, official, binding, name }));
}

/**
 * @param {number} lane
 * @param {LaneState} snap
 * @param {{at: number, official: boolean, binding: import('./ports.js').LaneBinding | null, name: string}} taken
 */
async function recordJob(lane, snap, { at, official, binding: boundAtEvent, name }) {
  let binding = boundAtEvent;
  const held = flowState.slots[lane];
  if (snap.status === 'idle') {
    flowState.slots[lane] = null;
    if (held && !held.settled && !held.closed && !held.voided) await voidQuietly(held.runGuid);
    return;
  }
  // A run voided on the results page stays voided, and a corrected one keeps
  // its correction; the lane writes nothing more until it is reset.
  if (held && (held.voided || held.edited)) return;
  // A run already under way is settled where it started, whatever heat is
  // current now (a closed one included).
  if (held) {
    if (snap.status === 'finished' || snap.status === 'aborted') await settleSlot(held, snap);
    return;
  }
  if (!official) {
    flowState.currentHeat = null;
    return;
  }
  if (!binding) return;

  let heat = flowState.currentHeat;
  if (!heat || heat.status === 'finished') {
    heat = await findCurrentHeat(true);
    if (heat && heat.drawnBound > 0) {
      // The heat brought its drawn pilots: the lane flies for the one drawn onto it.
      binding = getLaneBindings()[lane] ?? null;
      refreshScreen();
    } else {
      void refreshContext();
    }
  }
  if (!heat || !binding) return;
  if (heat.status === 'pending') {
    await startHeat(heat.guid);
    heat.status = 'ongoing';
    if (heat.startedAt == null) heat.startedAt = at;
  }

  const target = snap.lapCount ?? snap.targetLapCount;
  const attempt = (await highestAttempt(heat.guid, binding.pilotGuid)) + 1;
  const startedAt = at - Math.round(snap.totalMs || 0);
  const ctx = getRaceContext();
  const entry = ctx.eventGuid ? await getEventEntry(ctx.eventGuid, binding.pilotGuid) : null;
  const runGuid = await createRun({
    heatId: heat.guid,
    eventId: heat.eventId,
    categoryId: heat.categoryId,
    pilotId: binding.pilotGuid,
    categoryEntryId: binding.categoryEntryId ?? null,
    teamId: entry ? entry.teamId ?? null : null,
    roundNo: heat.roundNo,
    attemptNo: attempt,
    laneNo: lane + 1,
    laneName: name,
    startedAt,
    targetLapCount: target,
  });
  const slot = { runGuid, heatGuid: heat.guid, startedAt, settled: false };
  flowState.slots[lane] = slot;
  if (snap.status === 'finished' || snap.status === 'aborted') await settleSlot(slot, snap);
}

/**
 * Writes a lane's final result into its run and marks the slot settled.
 * @param {import('./flow-state.js').RunSlot} slot @param {LaneState} snap
 */
async function settleSlot(slot, snap) {
  const result = laneResult(snap);
  await settleRun(slot.runGuid, { ...result, startedAt: slot.startedAt, finishedAt: slot.startedAt + result.totalMs });
  slot.settled = true;
}

async function voidQuietly(runGuid) {
  try {
    await voidRun(runGuid);
  } catch (err) {
    warn('数据', '作废成绩失败:', errorText(err));
  }
}

/**
 * After the engine undid a lane's last event: its run is voided, settled or
 * not. A run of a closed heat stays in that heat: undoing its finish puts it
 * back to 'dns' until the lane settles it again.
 * @param {number} lane
 */
export function laneUndone(lane) {
  return laneJob(async () => {
    const slot = flowState.slots[lane];
    if (slot && (slot.voided || slot.edited)) return;
    if (slot && slot.closed) {
      if (slot.settled) {
        await reopenAsDns(slot.runGuid);
        slot.settled = false;
      }
      return;
    }
    flowState.slots[lane] = null;
    if (slot) await voidQuietly(slot.runGuid);
  });
}

/**
 * Empties a lane's slot after a reset: an unsettled run is voided, a settled
 * one stays, and so does the run of a closed heat (its heat marked it 'dns').
 * @param {number} lane
 */
async function resetSlot(lane) {
  const slot = flowState.slots[lane];
  flowState.slots[lane] = null;
  if (slot && !slot.settled && !slot.closed && !slot.voided) await voidQuietly(slot.runGuid);
}

/** After one lane was reset. @param {number} lane */
export function laneReset(lane) {
  return laneJob(() => resetSlot(lane));
}

/** After "全部重置": as a reset of each lane in order. */
export function allLanesReset() {
  return laneJob(async () => {
    for (let lane = 0; lane < flowState.slots.length; lane += 1) await resetSlot(lane);
  });
}

// ---------- heats ----------

/**
 * Closes a heat inside a queue job: its unfinished runs become 'dns' and the
 * lanes still holding runs of it keep them (closed), so their settlement
 * lands in this heat rather than in one nobody opened.
 * @param {string} guid
 */
async function closeHeat(guid) {
  await finishHeat(guid);
  heatFinished();
  keepClosedSlots(guid);
  if (flowState.currentHeat && flowState.currentHeat.guid === guid) flowState.currentHeat = null;
}

/**
 * Steps shared by next heat and the automatic advance: close the old heat,
 * then take the first unfinished heat or create the next one.
 * @param {string} eventGuid @param {string} categoryGuid @param {string | null} oldHeatGuid
 */
async function closeAndTakeNext(eventGuid, categoryGuid, oldHeatGuid) {
  if (oldHeatGuid) {
    await closeHeat(oldHeatGuid);
  } else {
    for (const h of await listHeats(categoryGuid)) if (h.status !== 'finished') await closeHeat(h.guid);
  }
  const heats = await listHeats(categoryGuid);
  let heat = heats.find((h) => h.status !== 'finished') ?? null;
  if (!heat) {
    heat = await createNextHeat(eventGuid, categoryGuid, heats);
    if (!heat) throw new Error('新建轮组失败');
  }
  return heat;
}

/**
 * Makes a heat current with its drawn pilots on their lanes (none when it
 * was not drawn); runs of closed heats stay with their lanes. Answers how
 * many pilots were bound.
 * @param {Record<string, any>} heat
 */
async function takeHeat(heat) {
  ports.settings.setHeat(heat.guid);
  flowState.currentHeat = heat;
  clearLaneBindings();
  keepClosedSlots(null);
  return bindDrawnLanes(heat.guid);
}

/**
 * Finishes one heat and leaves the context without a heat (menu "结束本组"
 * and the heats page). Answers the heat as it was, or null when it is gone.
 * @param {string} guid
 */
function finishHeatJob(guid) {
  return queuedAction(async () => {
    const heat = await getHeat(guid);
    if (!heat) return null;
    await closeHeat(guid);
    flowState.currentHeat = null;
    ports.settings.setHeat(null);
    return heat;
  });
}

/** Heats page "结束本组": the heat closes whether or not it was current. @param {string} guid */
export async function finishHeatByGuid(guid) {
  await finishHeatJob(guid);
}

/**
 * Heats page "删除": the heat with its runs and laps. Refused while a lane
 * still times a run of it; lanes that finished in it let go of their runs,
 * so nothing is ever written into a deleted run.
 * @param {string} guid
 */
export function deleteHeatByGuid(guid) {
  return queuedAction(async () => {
    if (flowState.slots.some((s) => s && s.heatGuid === guid && !s.settled && !s.voided)) throw new DataError(HEAT_TIMING_TEXT);
    await deleteHeat(guid);
    flowState.slots = flowState.slots.map((s) => (s && s.heatGuid === guid ? null : s));
    if (flowState.currentHeat && flowState.currentHeat.guid === guid) flowState.currentHeat = null;
    if (getRaceContext().heatGuid === guid) ports.settings.setHeat(null);
  });
}

/**
 * Results page "作废": the run and its laps, behind the lanes' pending
 * writes. A lane still holding the run keeps it marked voided, so its later
 * settlement never lands in the voided run.
 * @param {string} runGuid
 */
export function voidRunByGuid(runGuid) {
  return queuedAction(async () => {
    await voidRun(runGuid);
    for (const slot of flowState.slots) if (slot && slot.runGuid === runGuid) slot.voided = true;
  });
}

/**
 * Menu "结束本组": closes the current heat (unfinished runs become DNS);
 * never creates one. With `confirmFinishHeat` on, the operator confirms
 * first. Lane bindings stay. Answers the notice text, or null when the
 * operator declined or the database failed (logged).
 * @returns {Promise<string | null>}
 */
export async function finishCurrentHeat() {
  const ctx = getRaceContext();
  if (!ctx.categoryGuid) return NEED_CATEGORY_TEXT;
  const found = flowState.currentHeat ? { ...flowState.currentHeat } : await resolveCurrentHeat();
  if (!found) return NO_HEAT_TEXT;
  if (getRaceFlow().confirmFinishHeat) {
    const yes = await ports.screen.confirm({
      title: '结束本组',
      message: `结束${heatLabel(found)}？未完成的成绩将记为「未出赛」。`,
      confirmLabel: '结束',
    });
    if (!yes) return null;
  }
  try {
    const heat = await finishHeatJob(found.guid);
    if (!heat) return NO_HEAT_TEXT;
    return `已结束${heatLabel(heat)}，未完成成绩记为 DNS`;
  } catch (err) {
    warn('数据', '结束本组失败:', errorText(err));
    return null;
  }
}

/**
 * Menu "进入下一组" and the heats page's "下一组": closes the old heat and
 * moves to the next one (creating it when needed). Answers the notice text,
 * or null when it failed (logged).
 * @returns {Promise<string | null>}
 */
export function nextHeat() {
  return enqueue(async () => {
    const ctx = getRaceContext();
    if (!ctx.eventGuid || !ctx.categoryGuid) return NEED_CATEGORY_TEXT;
    try {
      const old = flowState.currentHeat ? flowState.currentHeat.guid : ctx.heatGuid;
      const heat = await closeAndTakeNext(ctx.eventGuid, ctx.categoryGuid, old);
      const bound = await takeHeat(heat);
      if (bound > 0) return `已切换到${heatLabel(heat)}${boundText(bound)}`;
      return `已切换到${heatLabel(heat)} · 按 ⌫ 重置后重新绑定选手`;
    } catch (err) {
      warn('数据', '进入下一组失败:', errorText(err));
      return null;
    }
  });
}

/** A newer lane-status change makes an older check's notice stale. */
const advanceCheck = latestWins();

/**
 * Called with every race-state redraw. When every bound lane has finished or
 * stopped, either tells the operator the heat is done or (with
 * `autoNextHeat`) closes it and opens the next one.
 * @param {{status: string}[]} views the lane views of all lanes
 */
export function autoAdvanceCheck(views) {
  if (!isOfficialMode()) return;
  const statuses = views.map((v) => (v ? v.status : '')).join('|');
  if (statuses === flowState.memo.statuses) return;
  flowState.memo.statuses = statuses;
  const ticket = advanceCheck.begin();

  const bindings = getLaneBindings();
  const bound = bindings.map((b, i) => (b ? i : -1)).filter((i) => i >= 0);
  if (bound.length === 0) return;
  if (bound.some((i) => !views[i] || (views[i].status !== 'finished' && views[i].status !== 'aborted'))) return;

  const show = (text) => {
    if (ticket.stale()) return;
    notice(text);
    refreshScreen();
  };
  if (!getRaceFlow().autoNextHeat) {
    show('本组已全部出结果 · 可在「管理 → 结束本组」收尾');
    return;
  }
  // The screen records the finishing lane's state right after this redraw;
  // queue the advance behind that record so the settlement lands first.
  setTimeout(() => {
    enqueue(async () => {
      const ctx = getRaceContext();
      if (!ctx.eventGuid || !ctx.categoryGuid) return;
      try {
        const old = flowState.currentHeat ? flowState.currentHeat.guid : ctx.heatGuid;
        const heat = await closeAndTakeNext(ctx.eventGuid, ctx.categoryGuid, old);
        const bound = await takeHeat(heat);
        show(bound > 0
          ? `已自动进入下一组：${heatLabel(heat)}${boundText(bound)} · 按 ⌫ 重置后开赛`
          : `已自动进入下一组：${heatLabel(heat)} · 按 ⌫ 重置后重新绑定选手`);
      } catch (err) {
        warn('数据', '自动进入下一组失败:', errorText(err));
      }
    });
  }, 0);
}

// ---------- lap count ----------

/**
 * In official mode the category decides the number of laps. Silent when
 * called from a display refresh.
 * @param {{lapCount: number}} category
 * @param {boolean} [silent]
 */
export function applyCategoryLapCount(category, silent = false) {
  const n = Number(category.lapCount);
  if (!Number.isInteger(n)) return;
  if (ports.screen.engineStarted()) {
    if (!silent) notice(`已切换赛项（${n} 圈），全部重置后生效`);
    return;
  }
  if (ports.screen.engineLapCount() === n) return;
  try {
    if (!ports.screen.applyLapCount(n)) return;
  } catch (err) {
    warn('数据', '应用赛项圈数失败:', errorText(err));
    return;
  }
  ports.settings.setLapCount(n);
  if (!silent) notice(`圈数已按赛项设置为 ${n}`);
}

// ---------- context selections ----------

/**
 * "设为当前" on an event or a category: refused while racing; the lanes'
 * pilots and runs are left behind; the record is read for its name (a failed
 * read keeps the fallback name).
 * @param {() => void} choose @param {() => Promise<any>} read @param {string} what fallback name, also in the warning
 * @returns {Promise<string | null>} the name, or null when refused
 */
async function selectContext(choose, read, what) {
  if (guardRefuses()) return null;
  choose();
  clearLaneBindings();
  clearRunSlots();
  try {
    const record = await read();
    if (record) return record.name;
  } catch (err) {
    warn('数据', `读取${what}失败:`, errorText(err));
  }
  return what;
}

/** Data dialog "设为当前" on an event. Answers whether it was applied. @param {string} guid */
export async function selectEvent(guid) {
  const name = await selectContext(() => setCurrentEvent(guid), () => getEvent(guid), '赛事');
  if (name === null) return false;
  notice(`已选择赛事：${name}`);
  refreshScreen();
  return true;
}

/** Data dialog "设为当前" on a category. @param {string} guid */
export async function selectCategory(guid) {
  /** @type {any} */
  let category = null;
  const name = await selectContext(() => setCurrentCategory(guid), async () => (category = await getCategory(guid)), '赛项');
  if (name === null) return false;
  if (category) applyCategoryLapCount(category);
  const heat = await resolveOrCreateHeat();
  notice(heat ? `已进入赛项「${name}」· ${heatLabel(heat)}${boundText(heat.drawnBound)}` : `已进入赛项「${name}」，请在轮组页新建组`);
  refreshScreen();
  return true;
}

/** Data dialog "设为当前" on a heat; bindings and slots stay. @param {string} guid */
export async function selectHeat(guid) {
  if (guardRefuses()) return false;
  setCurrentHeat(guid);
  const heat = await resolveCurrentHeat();
  if (heat) notice(`已切换到${heatLabel(heat)}${boundText(heat.drawnBound)}`);
  refreshScreen();
  return true;
}

/**
 * Whether a draw would replace the heat the lanes are racing in: a started
 * race whose heat nobody has flown through a gate yet still counts as never
 * flown, so its round would be drawn again under the running lanes.
 * @param {string[]} replaced
 */
export function drawReplacesRacingHeat(replaced) {
  if (!ports.screen.engineStarted()) return false;
  const guid = flowState.currentHeat ? flowState.currentHeat.guid : getRaceContext().heatGuid;
  return guid !== null && replaced.includes(guid);
}

/**
 * Heats page "生成轮组": stores a drawn round in one transaction behind the
 * lanes' pending writes. When the desk has no heat to fly (none chosen, the
 * chosen one finished or replaced by the draw) the first drawn heat becomes
 * current with its pilots on their lanes, unless a race is under way.
 * Answers the first heat made current (with `drawnBound`) or null.
 * @param {{ eventGuid: string, categoryGuid: string, replaced: string[], heats: import('./heat-plan.js').PlannedHeat[] }} draw
 */
export async function saveDrawnRound(draw) {
  const taken = await queuedAction(async () => {
    if (drawReplacesRacingHeat(draw.replaced)) throw new DataError(DRAW_RACING_TEXT);
    const { statements, guids } = drawStatements(draw);
    await transaction(statements);
    const ctx = getRaceContext();
    const named = flowState.currentHeat ?? (ctx.heatGuid ? await getHeat(ctx.heatGuid) : null);
    const free = !named || named.status === 'finished' || draw.replaced.includes(named.guid);
    if (!free || ctx.categoryGuid !== draw.categoryGuid || guids.length === 0) return null;
    if (ports.screen.engineStarted()) {
      // The next resolution takes the first drawn heat once the lanes are reset.
      flowState.currentHeat = null;
      ports.settings.setHeat(null);
      return null;
    }
    const heat = await getHeat(guids[0]);
    if (!heat) return null;
    ports.settings.setHeat(heat.guid);
    flowState.currentHeat = heat;
    keepClosedSlots(null);
    return { ...heat, drawnBound: await bindDrawnLanes(heat.guid) };
  });
  refreshScreen();
  return taken;
}

/** Menu "练习模式（不记成绩）": leave the category, give the lanes their default names. */
export function practiceMode() {
  setCurrentCategory(null);
  clearRunSlots();
  const before = ports.settings.getLaneNames();
  const changed = DEFAULT_LANE_NAMES.some((n, i) => before[i] !== n);
  ports.settings.setLaneNames([...DEFAULT_LANE_NAMES]);
  try {
    ports.screen.laneNamesChanged([...DEFAULT_LANE_NAMES]);
  } catch (err) {
    warn('数据', '恢复赛道名称失败:', errorText(err));
  }
  refreshScreen();
  notice(changed ? '已切回练习模式：赛道名称已恢复默认，照常计时，不记录成绩' : '已切回练习模式：照常计时，不记录成绩');
}

/**
 * After the data dialog changed something: the lanes are redrawn, the current
 * heat is looked up again (never created) and the context display refreshed.
 */
export async function dataChanged() {
  await resolveCurrentHeat();
  refreshScreen();
}

// ---------- start notices ----------

/**
 * Notice for the shared start (`kind` "start") or the countdown's start
 * signal (`kind` "signal"). In official mode the current heat is resolved
 * first, so the notice names the heat the runs will go into.
 * @param {{kind?: 'start' | 'signal', signal?: boolean, laneCount?: number}} [info]
 * @returns {Promise<string>}
 */
export async function startNotice(info = {}) {
  const n = info.laneCount ?? 4;
  const signal = info.kind === 'signal' || Boolean(info.signal);
  if (!isOfficialMode()) {
    return /** @type {string} */ (practiceStartNotice({ kind: signal ? 'signal' : 'start', laneCount: n }));
  }
  const heat = await resolveOrCreateHeat();
  // A heat that brought its drawn pilots redraws the lanes with them.
  if (heat && heat.drawnBound > 0) refreshScreen();
  else void refreshContext();
  if (heat) {
    return signal ? `发车信号已发出：${heatLabel(heat)} · 等待判定器或终端过门触发计时` : `比赛开始：${heatLabel(heat)} · ${n} 条赛道同时计时`;
  }
  return signal ? '发车信号已发出：等待判定器或终端过门触发计时（尚未建组，成绩不会落库）' : `比赛开始：${n} 条赛道同时计时（尚未建组，成绩不会落库）`;
}
