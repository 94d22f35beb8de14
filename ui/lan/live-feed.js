// @ts-check
// What the crowd's live results page shows beyond the state push: the last
// finished heat's board (caught when the heat ends on this desk, else the
// stored one of the current category), the current category's ranking and
// the heat on deck (`onDeck`: its round, heat and drawn lanes). Sent to the LAN service as "standings" only
// when it changed; the service keeps the last one for pages that join later.
import { rankLanes, heatDone } from '../timing/standings.js';
import { latestWins } from '../core/latest.js';

/** @typedef {import('../timing/engine.js').LaneSnapshot} LaneSnapshot */
/** @typedef {{ title: string, rows: any[] } | null} Ranking */

const RANKING_EVERY_MS = 3000;

/**
 * The board of a finished heat: places by the heat's positions, with the
 * pilots bound at that moment.
 * @param {LaneSnapshot[]} views
 * @param {{ laneNames: string[], bindings: ({ pilotName?: string, bibNo?: string | number | null } | null)[], title: string, at: number }} s
 */
export function heatBoard(views, s) {
  return {
    title: String(s.title ?? '').trim(),
    finishedAt: s.at,
    rows: rankLanes(views).map((lane, k) => {
      const v = views[lane];
      const b = s.bindings[lane];
      return {
        place: k + 1,
        lane: lane + 1,
        laneName: String(s.laneNames[lane] ?? ''),
        pilot: b?.pilotName ? String(b.pilotName) : '',
        bib: b?.bibNo === null || b?.bibNo === undefined ? '' : String(b.bibNo),
        status: v.status === 'finished' ? 'finished' : v.status === 'aborted' ? 'aborted' : 'unfinished',
        totalMs: v.totalMs,
        bestLapMs: v.bestLapMs,
        lapCount: v.laps.length,
        targetLapCount: v.lapCount,
      };
    }),
  };
}

/**
 * The feed: `observe` with every state push's inputs, `refresh` to read the
 * ranking again. `publish` gets the payload text; `ranking` reads the
 * current category's ranking (null in practice mode).
 * `onDeck` reads the heat flown next (null when there is none to show).
 * `bracket`, when given, reads the current category's mains or bracket (null without one).
 * @param {{ publish: (payload: string) => void | Promise<unknown>, ranking: () => Promise<Ranking>, storedBoard?: () => Promise<any>,
 *   onDeck?: () => Promise<any>, bracket?: () => Promise<any>, warn: (...a: any[]) => void }} io
 */
export function createLiveFeed(io) {
  /** @type {ReturnType<typeof heatBoard> | null} */
  let board = null;
  /** Whether `board` is a heat that ended here (then never replaced by a stored one). */
  let boardSeen = false;
  /** What the board of the heat that ended here was drawn with, while its lanes still show it. @type {Parameters<typeof heatBoard>[1] | null} */
  let heatShown = null;
  /** @type {Ranking} */
  let ranking = null;
  /** @type {any} */
  let onDeck = null;
  /** The current category's mains or bracket; the payload carries it only when there is one. */
  let bracket = null;
  let wasTiming = false;
  let sent = '';
  const seq = latestWins();

  function send() {
    // `onDeck` and `bracket` only when there is one: a page that knows none of them reads the same payload.
    /** @type {Record<string, any>} */
    const payload = { board, ranking };
    if (onDeck) payload.onDeck = onDeck;
    if (bracket) payload.bracket = bracket;
    const text = JSON.stringify(payload);
    if (text === sent) return;
    sent = text;
    void io.publish(text);
  }

  /** Reads the ranking; a late answer never replaces a newer one. */
  async function refresh() {
    const mine = seq.begin();
    let next = ranking;
    let stored = board;
    let stage = bracket;
    try {
      next = await io.ranking();
    } catch (err) {
      io.warn('读取赛项排名失败:', err);
    }
    if (!boardSeen && io.storedBoard) {
      try {
        stored = await io.storedBoard();
      } catch (err) {
        io.warn('读取上一组成绩失败:', err);
      }
    }
    let deck = onDeck;
    if (io.onDeck) {
      try {
        deck = await io.onDeck();
      } catch (err) {
        io.warn('读取下一组失败:', err);
      }
    }
    if (io.bracket) {
      try {
        stage = await io.bracket();
      } catch (err) {
        io.warn('读取决赛/淘汰赛失败:', err);
      }
    }
    if (mine.stale()) return;
    ranking = next;
    onDeck = deck;
    bracket = stage ?? null;
    if (!boardSeen) board = stored;
    send();
  }

  /**
   * @param {{ views: LaneSnapshot[], laneNames: string[], bindings: any[], context: { text: string }, serverNow: number }} inputs
   */
  function observe(inputs) {
    const timing = inputs.views.some((v) => v.status === 'running' || v.status === 'waiting');
    const done = !timing && heatDone(inputs.views);
    if (wasTiming && done) {
      heatShown = { laneNames: inputs.laneNames, bindings: inputs.bindings, title: inputs.context.text, at: inputs.serverNow };
      board = heatBoard(inputs.views, heatShown);
      boardSeen = true;
      send();
      void refresh();
    } else if (done && heatShown) {
      // While the lanes still show that heat, a marshal's correction shows
      // on them: the board follows, with the pilots of the heat's end.
      board = heatBoard(inputs.views, heatShown);
      send();
    } else if (!done) {
      heatShown = null;
    }
    wasTiming = timing;
  }

  return { observe, refresh, RANKING_EVERY_MS };
}
