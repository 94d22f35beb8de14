// Killing a desk the hard way and bringing it back: the desk's process tree
// (the program WebKitWebDriver started for this test, and everything under
// it) gets SIGKILL, never anything else on the machine. Also the official
// race set-up and the readings of the lanes and the database that the crash
// test and the crash soak share.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Desk, dataFolder, endProcessesOfHome } from './desk.mjs';

/** Parent pid of every process we may read. @returns {Map<number, number>} */
function parents() {
  const out = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(Number(entry), Number(fields[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  return out;
}

/** Every process below `root` (not `root` itself). */
export function descendants(root) {
  const ppid = parents();
  const found = [];
  let frontier = [root];
  while (frontier.length) {
    const next = [];
    for (const [pid, parent] of ppid) if (frontier.includes(parent)) next.push(pid);
    found.push(...next);
    frontier = next;
  }
  return found;
}

/**
 * kill -9 of the desk this test started (the driver's children and theirs),
 * then the driver itself and any helper left with the desk's private home.
 * Answers the pids killed.
 * @param {any} desk
 */
export async function crashDesk(desk) {
  // An attached desk (Desk.start({ attach: true })) is this test's own child.
  const pids = desk.program ? [desk.program.pid, ...descendants(desk.program.pid)] : descendants(desk.driver.pid);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  if (desk.driver.exitCode === null) {
    desk.driver.kill('SIGKILL');
    await new Promise((r) => (desk.driver.exitCode !== null || desk.driver.signalCode !== null ? r() : desk.driver.once('exit', r)));
  }
  await endProcessesOfHome(desk.home);
  return pids;
}

/**
 * The web processes of an attached desk (Desk.start({ attach: true })):
 * children of the desk's own process named WebKitWebProcess, nothing else.
 * @param {any} desk
 */
export function pageProcesses(desk) {
  return descendants(desk.program.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0].endsWith('/WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

/**
 * kill -9 of the attached desk's page process, or `freeze` its page's thread
 * in an endless loop; then a new WebDriver session once the shell has loaded
 * the page again and it is ready. Answers the killed pid (0 when frozen).
 * @param {any} desk @param {'kill' | 'freeze'} how
 */
export async function losePage(desk, how = 'kill') {
  let pid = 0;
  if (how === 'kill') {
    const pids = pageProcesses(desk);
    if (pids.length !== 1) throw new Error(`the desk has ${pids.length} page processes`);
    pid = pids[0];
    process.kill(pid, 'SIGKILL');
  } else {
    await desk.eval(() => {
      setTimeout(() => { for (;;) { /* the page stops answering */ } }, 0);
      return true;
    });
  }
  // WebDriver ends the session of a page that crashed or hung once a command
  // finds it so; until then the old session answers (or hangs) for the dying page.
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    const answer = await Promise.race([
      desk.session.execute('return 1').then(() => 'ok', (e) => String(e.message)),
      new Promise((r) => setTimeout(() => r('slow'), 1000)),
    ]);
    if (answer.startsWith('invalid session id')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await desk.reconnect(how === 'kill' ? 20000 : 40000);
  await desk.waitFor(() => document.body.dataset.ready === '1', 20000);
  return pid;
}

/** The desk on `home`, ready, with its database open. */
export async function startReady(home, options = {}) {
  const desk = await Desk.start({ ...options, home });
  await desk.waitFor(() => document.body.dataset.ready === '1', 20000);
  return desk;
}

export const dbReady = (desk) => desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 15000);

/**
 * An event with a category of `lapCount` laps and four pilots, chosen as the
 * race context, one pilot bound to each lane. Answers the pilots' guids.
 * @param {any} desk @param {number} lapCount
 */
export function setUpOfficialRace(desk, lapCount) {
  return desk.evalAsync(async (laps) => {
    const r = await __vl.load('./data/records.js');
    const flow = await __vl.load('./race/flow.js');
    const eventGuid = await r.saveEvent({ name: '断电测试赛', startAt: Date.now(), endAt: Date.now() + 3600000, maxCategoriesPerPilot: 1 });
    const categoryGuid = await r.saveCategory({ eventId: eventGuid, name: '竞速', lapCount: laps });
    const pilots = [];
    for (const name of ['甲', '乙', '丙', '丁']) {
      const pilotGuid = await r.savePilot({ name, teamId: null });
      const entry = await r.saveEventEntry({ eventId: eventGuid, pilotId: pilotGuid, bibNo: null, teamId: null });
      await r.addCategoryEntries(categoryGuid, eventGuid, 1, [{ pilotGuid, eventEntryGuid: entry }]);
      pilots.push(pilotGuid);
    }
    await flow.selectEvent(eventGuid);
    await flow.selectCategory(categoryGuid);
    const entries = await r.listCategoryEntries(categoryGuid);
    pilots.forEach((pilotGuid, lane) => {
      const e = entries.find((x) => x.pilotId === pilotGuid);
      flow.bindPilotToLane(lane, { pilotGuid, pilotName: e.pilotName, teamName: null, bibNo: null, categoryEntryId: e.guid });
    });
    return pilots;
  }, lapCount);
}

/** Runs a lane operation in the page (`gate`, `startRequest`, `resetAll`, …) as a phone would ask for it. */
export function laneOp(desk, name, ...args) {
  return desk.evalAsync((n, a) => __vl.load('./timing/lane-ops.js').then((m) => { m[n](...a); return true; }), name, args);
}

/** What the lanes show: status text and the filled lap rows' times. */
export function shownLanes(desk) {
  return desk.eval(() => [...document.querySelectorAll('.lane')].map((lane) => ({
    status: lane.querySelector('.lane-status').textContent,
    laps: [...lane.querySelectorAll('.lap.filled .lap-time')].map((x) => x.textContent),
  })));
}

/** The engine's view of the race: statuses and the start as a wall-clock instant (null when idle). */
export function engineRace(desk) {
  return desk.evalAsync(() => __vl.load('./timing/state.js').then(({ desk: d }) => {
    const wallMinusMono = Date.now() - d.now();
    const lanes = [0, 1, 2, 3].map((i) => {
      const events = d.engine.laneEvents(i);
      return { status: d.engine.snapshot(i).status, startWall: events.length ? events[0].at + wallMinusMono : null };
    });
    return { started: d.engine.hasStarted(), lanes };
  }));
}

/** Waits until the race flow's write queue is empty. */
export const writesDone = (desk) => desk.evalAsync(() => new Promise((r) => setTimeout(r, 30))
  .then(() => __vl.load('./race/flow.js')).then((m) => m.whenWritesDone()).then(() => true));

/** Rows of the desk's database file, read with the sqlite3 program (the desk keeps it open in WAL mode). */
export function dbRows(home, query) {
  const out = execFileSync('sqlite3', ['-json', join(dataFolder(home), 'vantlap.db'), query]).toString().trim();
  return out ? JSON.parse(out) : [];
}

export function integrity(home) {
  return execFileSync('sqlite3', [join(dataFolder(home), 'vantlap.db'), 'PRAGMA integrity_check']).toString().trim();
}

/** Live runs with their live laps, by lane. */
export function liveRuns(home) {
  return dbRows(home, `SELECT r.guid, r.lane_no, r.pilot_id, r.heat_id, r.attempt_no, r.status, r.lap_count, r.started_at,
      (SELECT json_group_array(l.lap_ms) FROM (SELECT lap_ms FROM run_laps WHERE run_id = r.guid AND deleted_at IS NULL ORDER BY lap_no) l) AS laps
    FROM race_runs r WHERE r.deleted_at IS NULL ORDER BY r.lane_no, r.attempt_no`).map((r) => ({ ...r, laps: JSON.parse(r.laps) }));
}

/** Pilot, heat and attempt taken by more than one live run. */
export function duplicateRuns(home) {
  return dbRows(home, `SELECT pilot_id, heat_id, attempt_no, COUNT(*) AS n FROM race_runs WHERE deleted_at IS NULL
    GROUP BY pilot_id, heat_id, attempt_no HAVING COUNT(*) > 1`);
}

/** Every row of the race tables, soft-deleted ones included (to see that nothing changed). */
export function raceTables(home) {
  return {
    runs: dbRows(home, 'SELECT * FROM race_runs ORDER BY id'),
    laps: dbRows(home, 'SELECT * FROM run_laps ORDER BY id'),
    heats: dbRows(home, 'SELECT * FROM heats ORDER BY id'),
  };
}

/** Opens the resume offer's answer: 'resume' or 'decline'. */
export async function answerOffer(desk, role) {
  await desk.waitFor(() => document.getElementById('resumeDialog')?.open, 10000);
  await desk.click(`#resumeDialog [data-role="${role}"]`);
  await desk.waitFor(() => !document.getElementById('resumeDialog').open, 3000);
}

/** Journal files in the data folder: the live one and the archived ones. */
export function journalFiles(home) {
  const names = readdirSync(dataFolder(home)).filter((n) => n.startsWith('race-journal'));
  return { live: names.includes('race-journal.jsonl'), archived: names.filter((n) => n !== 'race-journal.jsonl') };
}
