// The lines every benchmark ends with: a figure beside its floor or peer
// measured in the same run, the ratio, the goal and whether it was met, the
// sample count, and the machine's load (the figures of a shared machine mean
// little without it).
import { loadavg, cpus } from 'node:os';

const fixed = (x, d = 2) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(d) : String(x));

/** "load average 4.5 5.1 3.9 → 6.0 5.3 4.0 (15 cores)"; `since` is a loadavg() taken at the start. */
export function loadLine(since) {
  const now = loadavg().map((x) => x.toFixed(1)).join(' ');
  const before = since ? `${since.map((x) => x.toFixed(1)).join(' ')} → ` : '';
  return `load average ${before}${now} (${cpus().length} cores)`;
}

/**
 * One compared figure:
 *   "<label>: 12.30 ms vs <floorLabel> 10.10 ms = 1.22× (n=4000) — goal <goal>: met"
 * `met` is the caller's verdict; without one `goal` is printed as it is ("no goal set").
 * @param {{ label: string, value: number, unit?: string, floorLabel: string, floor: number,
 *   samples: number | string, goal?: string, met?: boolean | null }} r
 */
export function compared(r) {
  const unit = r.unit ?? 'ms';
  const ratio = r.floor > 0 ? `${(r.value / r.floor).toFixed(2)}×` : 'n/a';
  const open = r.met === null || r.met === undefined;
  const verdict = !r.goal ? '' : open ? ` — ${r.goal}` : ` — goal ${r.goal}: ${r.met ? 'met' : 'MISSED'}`;
  return `${r.label}: ${fixed(r.value)} ${unit} vs ${r.floorLabel} ${fixed(r.floor)} ${unit} = ${ratio} (n=${r.samples})${verdict}`;
}
