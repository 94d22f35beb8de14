// The backup import of a large race database (not a test): the desk's import
// as the maintenance page runs it (file read, JSON.parse, the row checks,
// the rewrite through the host's SQL bridge) beside the floor, the same
// rewrite done by Python's sqlite3 (bench/floor/backup_import.py) on a copy of
// the same database. Rounds alternate between the two after one warm-up each;
// each import of the desk runs in a freshly started host, as on a race day,
// and its peak memory is that host's.
// With --desk, the same file is then imported through the real desk as an
// operator does it (the maintenance page's file chooser, the confirmation),
// timed without the wait at the confirmation, with the desk process's peak
// memory beside it (under xvfb-run).
// Run: node bench/backup-import.bench.mjs [--runs 100000] [--rounds 3] [--desk]
// Goals: desk ≤ 1.2× the floor and ≤ 8 s; host peak memory ≤ 2× the file.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { startHost } from '../tests/support/host-adapter.mjs';
import { sql } from '../ui/core/host.js';
import { openDatabase, databaseHandle, resetDatabaseForTests } from '../ui/data/db.js';
import {
  buildBackup, backupText, planImport, tableColumns, columnRules, replaceAll, builtAfterRows, importedColumns,
  clearStatements, BACKUP_TABLES, REWRITE_CACHE_KIB,
} from '../ui/data/backup.js';
import { generate } from './lib/race-data.mjs';
import { deskPid } from './lib/proc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = arg('runs', 100000);
const ROUNDS = arg('rounds', 3);
const GOAL_RATIO = 1.2;
const GOAL_S = 8;
const GOAL_MEMORY = 2;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = (xs) => xs.map((x) => x.toFixed(2)).join(', ');

/** Peak resident memory of a process in MB. */
const peakMb = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const scratch = mkdtempSync(join(tmpdir(), 'vantlap-import-bench-'));
const home = join(scratch, 'home');
mkdirSync(home);
/** A host on the benchmark's home with the race database open. */
async function openHost() {
  const h = await startHost({ home });
  resetDatabaseForTests();
  if (!(await openDatabase())) throw new Error('database did not open');
  return h;
}
let host = await openHost();
try {
  const handle = databaseHandle();
  await generate(handle, RUNS);
  const backupPath = join(scratch, 'backup.json');
  writeFileSync(backupPath, backupText(await buildBackup()));
  const fileMb = statSync(backupPath).size / 1e6;

  // The floor's database: a copy of the desk's, and the same statements.
  const floorDb = join(scratch, 'floor.db');
  await sql.execute(handle, 'VACUUM INTO ?', [floorDb]);
  const columns = await tableColumns();
  const deferred = await builtAfterRows();
  const inline = (s) => (s.values?.length ? s.statement.replace(/\?/g, () => `'${s.values.shift()}'`) : s.statement);
  const planPath = join(scratch, 'plan.json');
  writeFileSync(planPath, JSON.stringify({
    // As the desk's connection and its rewrite set them.
    pragmas: ['PRAGMA foreign_keys = ON', 'PRAGMA journal_mode = WAL', 'PRAGMA synchronous = FULL', 'PRAGMA busy_timeout = 5000', `PRAGMA cache_size = ${-REWRITE_CACHE_KIB}`],
    before: [...deferred.drop, ...clearStatements()].map((s) => inline({ ...s, values: [...(s.values ?? [])] })),
    tables: BACKUP_TABLES.map((t) => [t, importedColumns(columns[t])]),
    after: deferred.build.map((s) => s.statement),
  }));

  const desk = async () => {
    await host.close();
    host = await openHost();
    const t = performance.now();
    const doc = JSON.parse(await readFile(backupPath, 'utf8'));
    const plan = await planImport(doc, await tableColumns(), { rules: await columnRules(), progress: () => new Promise((r) => setTimeout(r, 0)) });
    await replaceAll(plan);
    return { s: (performance.now() - t) / 1000, peak: peakMb(host.pid), rows: plan.total };
  };
  const floor = () => Number(execFileSync('python3', [join(here, 'floor', 'backup_import.py'), floorDb, backupPath, planPath], { encoding: 'utf8' }).trim());

  const first = await desk();
  floor();
  const deskS = [];
  const floorS = [];
  const peaks = [];
  for (let r = 0; r < ROUNDS; r += 1) {
    const d = await desk();
    deskS.push(d.s);
    peaks.push(d.peak);
    floorS.push(floor());
  }
  const d = median(deskS);
  const f = median(floorS);
  const peak = Math.max(...peaks);
  console.log(`backup: ${fileMb.toFixed(1)} MB, ${first.rows} rows (${RUNS} runs)`);
  console.log(`import, desk: median ${d.toFixed(2)} s (${list(deskS)}; n=${deskS.length})`);
  console.log(`import, floor (Python sqlite3, same statements): median ${f.toFixed(2)} s (${list(floorS)}; n=${floorS.length})`);
  console.log(`import ratio ${(d / f).toFixed(2)}× — goal ≤ ${GOAL_RATIO}× and ≤ ${GOAL_S} s: ${d / f <= GOAL_RATIO && d <= GOAL_S ? 'met' : 'MISSED'}`);
  console.log(`host peak memory during an import: ${peak.toFixed(0)} MB (${peaks.map((p) => p.toFixed(0)).join(', ')}), ${(peak / fileMb).toFixed(2)}× the file — goal ≤ ${GOAL_MEMORY}×: ${peak / fileMb <= GOAL_MEMORY ? 'met' : 'MISSED'}`);
  if (process.argv.includes('--desk')) {
    await host.close();
    host = null;
    const real = await importThroughDesk(backupPath, ROUNDS);
    const r = median(real.s);
    const rp = Math.max(...real.peaks);
    console.log(`import through the real desk's page: median ${r.toFixed(2)} s (${list(real.s)}; n=${real.s.length}), ${(r / f).toFixed(2)}× the floor — goal ≤ ${GOAL_RATIO}× and ≤ ${GOAL_S} s: ${r / f <= GOAL_RATIO && r <= GOAL_S ? 'met' : 'MISSED'}`);
    console.log(`desk process peak memory: ${rp.toFixed(0)} MB (${real.peaks.map((p) => p.toFixed(0)).join(', ')}), ${(rp / fileMb).toFixed(2)}× the file — goal ≤ ${GOAL_MEMORY}×: ${rp / fileMb <= GOAL_MEMORY ? 'met' : 'MISSED'}; at rest before the import ${median(real.rest).toFixed(0)} MB`);
  }
  console.log(`load average: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
} finally {
  if (host) await host.close();
  rmSync(scratch, { recursive: true, force: true });
}


/**
 * Imports the file `rounds` times through a freshly started desk each time:
 * the file picked in the maintenance page's chooser, confirmed, until the
 * page reports the rows. Times the reading and the import, not the wait at
 * the confirmation.
 */
async function importThroughDesk(path, rounds) {
  const { startTimingDesk } = await import('../tests/e2e/lib/timing-helpers.mjs');
  const { DataDialog } = await import('../tests/e2e/dialog-helpers.mjs');
  const out = { s: [], peaks: [], rest: [] };
  for (let r = 0; r < rounds; r += 1) {
    const desk = await startTimingDesk({ home });
    try {
      await desk.waitFor(() => __vl.load('./data/db.js').then((m) => Boolean(m.databaseHandle())), 20000);
      out.rest.push(Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${deskPid(home)}/status`, 'utf8'))[1]) / 1024);
      const dd = new DataDialog(desk);
      await dd.open('maintain');
      const t0 = performance.now();
      await desk.session.sendKeys(await desk.find('#backupFile'), path);
      await desk.waitFor(() => Boolean(document.getElementById('confirmDialog')?.open), 120000);
      const read = performance.now() - t0;
      const t1 = performance.now();
      await desk.click('#confirmDialog [data-role="confirm"]');
      await desk.waitFor(() => document.getElementById('dataHint').textContent.startsWith('已导入'), 120000);
      out.s.push((read + performance.now() - t1) / 1000);
      out.peaks.push(peakMb(deskPid(home)));
    } finally {
      await desk.stop();
    }
  }
  return out;
}
