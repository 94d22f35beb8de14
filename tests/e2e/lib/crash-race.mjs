// An official race on the real desk that is killed (kill -9 of its process
// tree) at random moments, restarted and resumed, again and again. Each
// cycle checks what survived against what the desk had shown before the kill.
// Shared by the crash test and the crash soak (bench/crash-soak.mjs).
import { rmSync } from 'node:fs';
import { newHome } from './desk.mjs';
import {
  crashDesk, startReady, dbReady, setUpOfficialRace, laneOp, shownLanes, engineRace, writesDone, integrity, liveRuns,
  duplicateRuns, answerOffer, losePage,
} from './crash.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (n) => Math.floor(Math.random() * n);
/** 65042 → "1:05.042" */
const msText = (ms) => `${Math.floor(ms / 60000)}:${String(Math.floor((ms % 60000) / 1000)).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
/** "1:05.042" → 65042 */
const textMs = (t) => {
  const [m, rest] = t.split(':');
  return Number(m) * 60000 + Math.round(Number(rest) * 1000);
};

/**
 * @typedef {{
 *   kill: number, checked: number, lost: number, lostDetail: string[], clockErrorMs: number,
 *   restartMs: number, resumeMs: number, integrity: string, duplicates: number, runProblems: string[],
 * }} CycleResult
 */

export class CrashRace {
  /**
   * `page` loses only the page each cycle (its process killed, or its thread
   * frozen) while the desk's own process runs on; the page comes back by
   * itself and resumes without asking.
   * @param {{ lapCount?: number, home?: string, page?: 'kill' | 'freeze' }} [options]
   */
  constructor(options = {}) {
    this.lapCount = options.lapCount ?? 4;
    this.page = options.page ?? null;
    /** What the notice line said as the page came back. @type {string[]} */
    this.notices = [];
    this.ownHome = !options.home;
    this.home = options.home ?? newHome('vantlap-crash-');
    /** @type {any} */ this.desk = null;
    /** @type {string[]} */ this.pilots = [];
    this.startWall = 0;
    /** Live runs each lane should have: one per race in which it passed a gate. */
    this.runsWanted = [0, 0, 0, 0];
    this.passedThisRace = [false, false, false, false];
    this.kills = 0;
    this.races = 0;
  }

  async open() {
    const t0 = Date.now();
    this.desk = await startReady(this.home, { attach: Boolean(this.page) });
    /** The first start → ready (ms), the peer of the restarts after a kill. */
    this.firstStartMs = Date.now() - t0;
    await dbReady(this.desk);
    this.pilots = await setUpOfficialRace(this.desk, this.lapCount);
    await this.startRace();
  }

  async startRace() {
    await laneOp(this.desk, 'startRequest', 'button');
    await this.desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent.startsWith('第 1/')), 5000);
    const race = await engineRace(this.desk);
    this.startWall = race.lanes[0].startWall;
    this.passedThisRace = [false, false, false, false];
    this.races += 1;
  }

  /** Gates on random lanes that still run; some waited for until shown, some not. */
  async fly() {
    const n = 1 + pick(5);
    for (let k = 0; k < n; k++) {
      const shown = await shownLanes(this.desk);
      const open = shown.map((l, i) => (l.status.startsWith('第') ? i : -1)).filter((i) => i >= 0);
      if (open.length === 0) return;
      const lane = open[pick(open.length)];
      await laneOp(this.desk, 'gate', lane, 'phone');
      if (Math.random() < 0.5) {
        await this.desk.waitFor((i, c) => document.querySelectorAll('.lane')[i].querySelectorAll('.lap.filled').length > c, 5000, lane, shown[lane].laps.length);
      } else {
        await sleep(pick(40));
      }
    }
  }

  /** One kill: fly, note what is shown, maybe a gate in flight, kill, restart, resume, check. @returns {Promise<CycleResult>} */
  async cycle() {
    await this.fly();
    const before = await shownLanes(this.desk);
    // A gate handed in and not waited for: it may or may not make it.
    if (Math.random() < 0.5) {
      const open = before.map((l, i) => (l.status.startsWith('第') ? i : -1)).filter((i) => i >= 0);
      if (open.length) await this.desk.eval((i) => { void __vl.load('./timing/lane-ops.js').then((m) => m.gate(i, 'phone')); return true; }, open[pick(open.length)]);
    }
    await sleep(pick(30));
    let restartMs;
    let resumeMs;
    if (this.page) {
      const t0 = Date.now();
      await losePage(this.desk, this.page);
      this.kills += 1;
      restartMs = Date.now() - t0;
      resumeMs = 0;
      // What the operator sees as the page is back (the notice line holds for 2.4 s).
      if (this.kills === 1) await this.desk.screenshot(`page-${this.page}-back`);
      this.notices.push(await this.desk.evalAsync(() => __vl.load('./timing/resume.js').then((m) => m.lastRecoveryNotice())));
    } else {
      await crashDesk(this.desk);
      this.kills += 1;
      const t0 = Date.now();
      this.desk = await startReady(this.home);
      restartMs = Date.now() - t0;
      const t1 = Date.now();
      // A heat that had ended with every run stored is not offered (nothing to resume):
      // its runs are checked, and the next race starts. A gate not waited for
      // may have ended the heat after the lanes were read: then the stored
      // runs, not the lanes shown, say it ended.
      const offered = await this.desk.eval(() => Boolean(document.getElementById('resumeDialog')?.open));
      if (!offered) {
        await dbReady(this.desk);
        await writesDone(this.desk);
      }
      const ended = offered ? null : before.every((l) => l.status === '完赛') ? before : this.storedEnd(before);
      if (ended) {
        const runProblems = this.checkRuns(ended);
        const idle = await shownLanes(this.desk);
        if (!idle.every((l) => l.status === '待发车' && l.laps.length === 0)) runProblems.push('lanes not idle after a heat with nothing to resume');
        const result = {
          kill: this.kills, checked: 0, lost: 0, lostDetail: [], clockErrorMs: 0, restartMs, resumeMs: 0,
          integrity: integrity(this.home), duplicates: duplicateRuns(this.home).length, runProblems,
        };
        this.runsWanted = this.runsWanted.map((n, i) => n + (this.passedThisRace[i] ? 1 : 0));
        await this.startRace();
        return result;
      }
      await answerOffer(this.desk, 'resume');
      resumeMs = Date.now() - t1;
    }
    const after = await shownLanes(this.desk);

    let checked = 0;
    let lost = 0;
    const lostDetail = [];
    before.forEach((lane, i) => {
      lane.laps.forEach((t, k) => {
        checked += 1;
        if (after[i].laps[k] !== t) {
          lost += 1;
          lostDetail.push(`lane ${i + 1} lap ${k + 1}: ${t} → ${after[i].laps[k] ?? 'missing'}`);
        }
      });
    });
    const race = await engineRace(this.desk);
    const clockErrorMs = Math.max(...race.lanes.map((l) => (l.startWall === null ? Infinity : Math.abs(l.startWall - this.startWall))));

    await dbReady(this.desk);
    await writesDone(this.desk);
    await sleep(50);
    await writesDone(this.desk);
    const runProblems = this.checkRuns(after);
    const result = {
      kill: this.kills, checked, lost, lostDetail, clockErrorMs, restartMs, resumeMs,
      integrity: integrity(this.home), duplicates: duplicateRuns(this.home).length, runProblems,
    };
    if (after.every((l) => l.status === '完赛')) {
      await laneOp(this.desk, 'resetAll', 'button');
      await this.desk.waitFor(() => [...document.querySelectorAll('.lane .lane-status')].every((s) => s.textContent === '待发车'), 5000);
      this.runsWanted = this.runsWanted.map((n, i) => n + (this.passedThisRace[i] ? 1 : 0));
      await this.startRace();
    }
    return result;
  }

  /**
   * The lanes of a heat whose every current run is stored finished, with the
   * laps shown before the kill at the start of each; null otherwise.
   * @param {{status: string, laps: string[]}[]} before
   */
  storedEnd(before) {
    const runs = liveRuns(this.home);
    const lanes = [];
    for (let i = 0; i < before.length; i++) {
      const current = runs.filter((r) => r.lane_no === i + 1 && r.pilot_id === this.pilots[i]).at(-1);
      if (!current || current.status !== 'finished') return null;
      if (before[i].laps.map(textMs).some((ms, k) => Math.abs(ms - current.laps[k]) > 1)) return null;
      lanes.push({ status: '完赛', laps: current.laps.map(msText) });
    }
    return lanes;
  }

  /** The stored runs against the lanes: one live run per lane and race, its laps once finished. @param {{status: string, laps: string[]}[]} lanes */
  checkRuns(lanes) {
    const problems = [];
    const runs = liveRuns(this.home);
    lanes.forEach((lane, i) => {
      if (lane.laps.length > 0) this.passedThisRace[i] = true;
      const mine = runs.filter((r) => r.lane_no === i + 1 && r.pilot_id === this.pilots[i]);
      const wanted = this.runsWanted[i] + (this.passedThisRace[i] ? 1 : 0);
      if (mine.length !== wanted) problems.push(`lane ${i + 1}: ${mine.length} live runs, wanted ${wanted}`);
      const current = mine.at(-1);
      if (!this.passedThisRace[i] || !current) return;
      if (Math.abs(current.started_at - this.startWall) > 1000) problems.push(`lane ${i + 1}: run started ${current.started_at - this.startWall} ms off the start`);
      if (lane.status === '完赛') {
        const laps = lane.laps.map(textMs);
        if (current.status !== 'finished' || current.laps.length !== laps.length || current.laps.some((ms, k) => Math.abs(ms - laps[k]) > 1)) {
          problems.push(`lane ${i + 1}: stored ${current.status} ${JSON.stringify(current.laps)}, shown ${JSON.stringify(laps)}`);
        }
      } else if (current.status !== 'running') {
        problems.push(`lane ${i + 1}: stored ${current.status} while the lane runs`);
      }
    });
    return problems;
  }

  async close() {
    await this.desk?.close?.();
    if (this.ownHome) rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
