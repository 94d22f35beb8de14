// @ts-check
// How the LAN pages wait before they connect again: 800 ms, growing ×1.6 up
// to 8000 ms, back to 800 ms once a connection opened.

export const RECONNECT_FIRST_MS = 800;
export const RECONNECT_MAX_MS = 8000;
export const RECONNECT_FACTOR = 1.6;

/** The wait after `delay`: ×1.6, at most 8000 ms. */
export function nextReconnectDelay(delay) {
  return Math.min(delay * RECONNECT_FACTOR, RECONNECT_MAX_MS);
}
