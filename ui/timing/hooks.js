// @ts-check
// The calls the timing screen makes on the subsystems built around it (race
// flow, lane terminals, judges, mirror link). Each subsystem installs its own
// functions here at start-up; until it does, the defaults do nothing, so the
// screen times on its own.

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */

export const hooks = {
  raceFlow: {
    /** After an accepted trigger or a stop: store the lane's run. @param {number} lane 0-based @param {LaneSnapshot} snapshot @param {string} laneName the configured lane name */
    recordLaneState(lane, snapshot, laneName) {},
    /** After the engine undid the last event of a lane. @param {number} lane */
    laneUndone(lane) {},
    /** After one lane was reset. @param {number} lane */
    laneReset(lane) {},
    /** After "全部重置". */
    allLanesReset() {},
    /** After every race-state redraw, with the lane views of all lanes. @param {LaneSnapshot[]} laneViews */
    autoAdvanceCheck(laneViews) {},
    /**
     * When all lanes were started together (`kind` "start") or the countdown gave
     * the start signal (`kind` "signal"). Answers the notice text (or a promise of
     * it); in official mode it also resolves the current heat and refreshes the
     * context display. The default is the practice-mode text.
     * @param {{ kind: 'start' | 'signal', laneCount: number }} info
     * @returns {string | null | Promise<string | null>}
     */
    startNotice(info) {
      return info.kind === 'signal'
        ? '发车信号已发出：等待判定器或终端过门触发计时（练习模式，不记成绩）'
        : `比赛开始：${info.laneCount} 条赛道同时计时（练习模式，不记成绩）`;
    },
    /** Official-mode lane title click. @param {number} lane */
    openPilotPicker(lane) {},
  },
  terminals: {
    /** @param {number} lane 0-based */
    clearReferenceResults(lane) {},
    /** Push the race state to the lane terminals now. */
    pushRaceState() {},
    /** The lane's QR button or terminal chip. @param {number} lane @param {string} laneTitle */
    openTerminalDialog(lane, laneTitle) {},
    /** The lane's results chip. @param {number} lane @param {string} laneTitle */
    openResultsDialog(lane, laneTitle) {},
  },
  judges: {
    /** @param {string} clientId @param {object} message */
    sendToJudge(clientId, message) {},
    /** @param {object} message */
    sendToAllJudges(message) {},
    /** Send the race configuration to the judges holding lanes (lap count, mode, names, context). */
    pushConfig() {},
  },
  mirror: {
    /** While mirroring: forward a lane request to the mirrored desk. @param {'press' | 'abort'} kind @param {number} laneNumber 1-based */
    forward(kind, laneNumber) {},
  },
};

/**
 * Installs a subsystem's functions over the defaults.
 * @param {keyof typeof hooks} area
 * @param {Record<string, Function>} fns
 */
export function installHooks(area, fns) {
  Object.assign(hooks[area], fns);
}
