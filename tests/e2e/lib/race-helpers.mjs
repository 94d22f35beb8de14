// Steps of an official race on a running desk, as an operator takes them:
// pilots picked onto lanes, gate buttons pressed, and the database file read
// back by the sqlite3 program (the desk keeps it open in WAL mode).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { dataFolder } from './desk.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Rows of the desk's database file. @param {import('./desk.mjs').Desk & {home: string}} desk @param {string} query */
export function dbRows(desk, query) {
  const out = execFileSync('sqlite3', ['-json', join(dataFolder(desk.home), 'vantlap.db'), query]).toString().trim();
  return out ? JSON.parse(out) : [];
}

/** Picks a pilot for a lane through the pilot picker. @param {any} desk @param {number} lane @param {string} pilotGuid */
export async function bindPilot(desk, lane, pilotGuid) {
  await desk.click(`.lane[data-lane="${lane}"] .lane-name`);
  await desk.waitFor(() => document.getElementById('pilotDialog')?.open, 3000);
  await desk.click(`#pilotDialog [data-pilot-guid="${pilotGuid}"]`);
  await desk.waitFor(() => !document.getElementById('pilotDialog').open, 3000);
}

/** Presses a lane's gate button. @param {any} desk @param {number} lane @param {number} [pauseMs] */
export async function pressGate(desk, lane, pauseMs = 60) {
  await desk.click(`.lane[data-lane="${lane}"] .gate-btn`);
  await sleep(pauseMs);
}
