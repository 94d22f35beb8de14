// @ts-check
// The calls the timing screen makes outward, on the subsystems built around
// it (race flow, lane terminals, judges, mirror link). The wiring module
// installs each subsystem's functions here at start-up; until it does, the
// defaults do nothing, so the screen times on its own. Calls into the timing
// screen go the other way, through the lane operations (lane-ops.js).
import { noLanes } from '../core/lanes.js';

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */

/**
 * @typedef {object} RaceFlowHooks
 * @property {(lane: number, snapshot: LaneSnapshot, laneName: string) => void | Promise<void>} recordLaneState
 *   After an accepted trigger or a stop: store the lane's run (lane 0-based, the configured lane name).
 * @property {(lane: number) => void} laneUndone After the engine undid the last event of a lane.
 * @property {(lane: number) => void} laneReset After one lane was reset.
 * @property {() => void} allLanesReset After "全部重置".
 * @property {(laneViews: LaneSnapshot[]) => void} autoAdvanceCheck After every race-state redraw, with all lane views.
 * @property {(info: { kind: 'start' | 'signal', laneCount: number }) => string | null | Promise<string | null>} startNotice
 *   When all lanes were started together (`kind` "start") or the countdown gave
 *   the start signal (`kind` "signal"). Answers the notice text (or a promise of
 *   it); in official mode it also resolves the current heat and refreshes the
 *   context display. The default is the practice-mode text.
 * @property {(lane: number) => void} openPilotPicker Official-mode lane title click.
 * @property {(lane: number, laneIdle: boolean) => unknown} markLaneDns The lane's pilot is not there: a 'dns' run, and the lane is freed.
 * @property {(lanes: { lane: number, firstWall: number, snapshot: LaneSnapshot, laneName: string }[], lineup: { categoryGuid: string, pilots: (Record<string, any> | null)[] } | null) => void | Promise<void>} resumeRuns
 *   A race resumed from the journal: the lanes that had runs (first event as wall-clock ms) take them up again.
 * @property {(results: { lane: number, firstWall: number, snapshot: LaneSnapshot }[]) => Promise<'stored' | 'kept' | 'missing'>} storeEndedResults
 *   At start: results a kept journal holds that ended before a reset are written into their stored runs; answers
 *   'stored' (the journal may go), 'kept' (some wait for another try; the journal stays) or 'missing' (keep it aside).
 * @property {(lanes: { lane: number, firstWall: number }[]) => Promise<(StoredResult | 'unrecorded' | null)[]>} storedResults
 *   For the resume offer: each lane's settled run as stored (corrections included), 'unrecorded' for a lane
 *   the race flow keeps no run of, null where none is stored or known.
 * @property {() => Promise<(StoredRun | null)[]>} boardRuns For the results board: each lane's stored run
 *   (after the lanes' pending writes), null where none is stored.
 * @property {(runGuid: string) => Promise<boolean>} openMarshal Opens the marshaling view of a stored run;
 *   answers whether corrections were saved.
 */
/**
 * @typedef {{runGuid: string, status: string, laps: number[], totalMs: number | null, bestLapMs: number | null,
 *   targetLapCount: number, rank: number | null, edited: boolean}} StoredRun
 *   A lane's run as stored: its result (corrections included) and the pilot's
 *   category ranking position when the run is official (else null).
 */
/** @typedef {{status: string, laps: number[], totalMs: number, bestLapMs: number | null}} StoredResult */
/**
 * @typedef {object} TerminalHooks
 * @property {(lane: number) => void} clearReferenceResults The lane's reference results are void (0-based lane).
 * @property {() => void} pushRaceState Push the race state to the lane terminals now.
 * @property {(lane: number, laneTitle: string) => void} openTerminalDialog The lane's QR button or terminal chip.
 * @property {(lane: number, laneTitle: string) => void} openResultsDialog The lane's results chip.
 */
/**
 * @typedef {object} JudgeHooks
 * @property {(clientId: string, message: object) => void} sendToJudge
 * @property {(message: object) => void} sendToAllJudges
 * @property {() => void} pushConfig Send the race configuration to the judges holding lanes (lap count, mode, names, context).
 */
/**
 * @typedef {object} MirrorHooks
 * @property {(kind: 'press' | 'abort', laneNumber: number) => void} forward
 *   While mirroring: forward a lane request (1-based lane) to the mirrored desk.
 */
/**
 * @typedef {object} CallHooks
 * @property {(lane: number, outcome: import('./engine.js').GateOutcome, snapshot: LaneSnapshot) => void} lapAccepted
 *   After an accepted gate (any source) or a judge's own lap event, with the lane as it is now: the spoken lap calls.
 */
/** @typedef {{ raceFlow: RaceFlowHooks, terminals: TerminalHooks, judges: JudgeHooks, mirror: MirrorHooks, calls: CallHooks }} Hooks */

/** Practice-mode start texts: the notice when no race flow answers. @type {RaceFlowHooks['startNotice']} */
export function practiceStartNotice(info) {
  return info.kind === 'signal'
    ? '发车信号已发出：等待判定器或终端过门触发计时（练习模式，不记成绩）'
    : `比赛开始：${info.laneCount} 条赛道同时计时（练习模式，不记成绩）`;
}

const nothing = () => {};

/** @type {Hooks} */
export const hooks = {
  raceFlow: {
    recordLaneState: nothing,
    laneUndone: nothing,
    laneReset: nothing,
    allLanesReset: nothing,
    autoAdvanceCheck: nothing,
    startNotice: practiceStartNotice,
    openPilotPicker: nothing,
    boardRuns: async () => noLanes(),
    openMarshal: async () => false,
    resumeRuns: nothing,
    markLaneDns: nothing,
    storeEndedResults: async () => 'stored',
    storedResults: async (lanes) => lanes.map(() => null),
  },
  terminals: {
    clearReferenceResults: nothing,
    pushRaceState: nothing,
    openTerminalDialog: nothing,
    openResultsDialog: nothing,
  },
  judges: {
    sendToJudge: nothing,
    sendToAllJudges: nothing,
    pushConfig: nothing,
  },
  mirror: {
    forward: nothing,
  },
  calls: {
    lapAccepted: nothing,
  },
};

/**
 * Installs a subsystem's functions over the defaults.
 * @template {keyof Hooks} A
 * @param {A} area
 * @param {Partial<Hooks[A]>} fns
 */
export function installHooks(area, fns) {
  Object.assign(hooks[area], fns);
}
