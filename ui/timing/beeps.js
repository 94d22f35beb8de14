// @ts-check
// Countdown beeps: short sine tones with a linear attack/hold/release
// envelope. The audio output is made on first use and kept; any audio failure
// is swallowed so the countdown goes on.

/** @type {AudioContext | null} */
let ctx = null;

function output() {
  if (!ctx) {
    const Ctor = globalThis.AudioContext || /** @type {any} */ (globalThis).webkitAudioContext;
    if (!Ctor) return null;
    ctx = new Ctor();
  }
  if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
  return ctx;
}

/**
 * Gain points of the envelope, as [time offset s, gain] pairs.
 * @param {number} length seconds @param {number} peak
 */
export function envelope(length, peak) {
  return [[0, 0], [0.01, peak], [Math.max(0.02, length - 0.02), peak], [length, 0]];
}

/** @param {number} freq Hz @param {number} length s @param {number} peak */
export function tone(freq, length, peak) {
  try {
    const ac = output();
    if (!ac) return;
    const t0 = ac.currentTime;
    const osc = ac.createOscillator();
    const gain = ac.createGain();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(freq, t0);
    const points = envelope(length, peak);
    gain.gain.setValueAtTime(points[0][1], t0);
    for (const [at, g] of points.slice(1)) gain.gain.linearRampToValueAtTime(g, t0 + at);
    osc.connect(gain).connect(ac.destination);
    osc.start(t0);
    osc.stop(t0 + length + 0.02);
    osc.onended = () => { osc.disconnect(); gain.disconnect(); };
  } catch {
    // No sound is no reason to stop a start.
  }
}

export const tickBeep = () => tone(880, 0.12, 0.12);
export const goBeep = () => tone(1760, 0.35, 0.16);
