// @ts-check
// The calls the timing screen makes on the subsystems built around it (race
// flow, lane terminals, judges, mirror link). Each subsystem installs its own
// functions here at start-up; until it does, the defaults do nothing, so the
// screen times on its own.

/** @typedef {import('./engine.js').LaneSnapshot} LaneSnapshot */

export const hooks = {
  raceFlow: {
    /** After an accepted trigger or a stop: store the lane's run. @param {number} lane 0-based @param {LaneSnapshot} snapshot @param {string} laneName */
    recordLaneState(lane, snapshot, laneName) {},
    /** @param {number} lane */
    laneUndone(lane) {},
    /** @param {number} lane */
    laneReset(lane) {},
    allLanesReset() {},
    /** After every race-state redraw. @param {any[]} laneViews */
    autoAdvanceCheck(laneViews) {},
    /** Start notices and current-heat resolution when the race starts; answers the notice text or null. @param {any} info */
    startNotice(info) { return null; },
    /** Official-mode lane title click. @param {number} lane */
    openPilotPicker(lane) {},
  },
  terminals: {
    /** @param {number} lane 0-based */
    clearReferenceResults(lane) {},
    pushRaceState() {},
  },
  judges: {
    /** @param {string} clientId @param {object} payload */
    sendToJudge(clientId, payload) {},
    /** @param {object} payload */
    sendToAllJudges(payload) {},
  },
  mirror: {
    /** While mirroring: forward a lane request to the mirrored desk. @param {string} kind @param {number} laneNumber 1-based */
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
