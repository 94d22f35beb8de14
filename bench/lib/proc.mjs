// Whole-process figures for the benchmarks: CPU time of a process tree read
// from /proc, and the percentile and sleep helpers they share.
import { readFileSync, readdirSync } from 'node:fs';

export const TICKS = 100; // USER_HZ

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

/** Parent and CPU ticks (user + system) of one process. */
export function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(rest[1]), cpu: Number(rest[11]) + Number(rest[12]) };
}

/** The process and all its descendants. */
export function tree(pid) {
  const all = [pid];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (stat(d).ppid === pid) all.push(...tree(Number(d)));
    } catch {
      /* gone */
    }
  }
  return all;
}

/** CPU ticks of these processes together (ended ones count nothing). */
export const cpuTicks = (pids) => pids.reduce((s, p) => {
  try {
    return s + stat(p).cpu;
  } catch {
    return s;
  }
}, 0);

/** The desk's own process (not the WebDriver that started it) for the desk with this home. */
export function deskPid(home) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/comm`, 'utf8').trim() !== 'vantlap') continue;
      if ((readFileSync(`/proc/${d}/environ`, 'latin1') + '\0').includes(`HOME=${home}\0`)) return Number(d);
    } catch {
      /* gone */
    }
  }
  throw new Error('desk process not found');
}
