// The drawing mode a normal start of the desk picks on this machine. Under
// WebDriver the desk keeps accelerated compositing (its screenshots need
// it), which without a GPU runs on the software GL renderer: a benchmark
// that takes no screenshot asks for what a user's start would use instead.
import { readdirSync } from 'node:fs';

export const hasGpu = (() => {
  try {
    return readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  } catch {
    return false;
  }
})();

/** Environment for Desk.start: the normal start's mode (VANTLAP_BENCH_ENV adds to it, as JSON). */
export function normalStartEnv() {
  return { VANTLAP_HWACCEL: hasGpu ? 'default' : 'never', ...JSON.parse(process.env.VANTLAP_BENCH_ENV || '{}') };
}

export const modeLine = () => `compositing: ${hasGpu ? 'default (GPU present)' : 'off (no GPU render node, as a normal start)'}`;
