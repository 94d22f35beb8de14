// @ts-check
// The account client's keys in the web view's local storage. When the
// storage cannot be used the values live in memory for the life of the
// document instead.

export const KEYS = Object.freeze({
  base: 'skyvell_api_base',
  registered: 'skyvell_registered',
  session: 'skyvell_session',
  browserClientId: 'skyvell_browser_client_id',
});

/** @typedef {{ get(key: string): string | null, set(key: string, value: string): void, remove(key: string): void }} KeyStore */

/**
 * @param {Storage | null | undefined} [backing] defaults to the document's local storage
 * @returns {KeyStore}
 */
export function keyStore(backing) {
  /** @type {Map<string, string>} */
  const memory = new Map();
  let store = backing === undefined ? probe() : backing;

  function probe() {
    try {
      const s = globalThis.localStorage;
      if (!s) return null;
      const k = '__vantlap_probe__';
      s.setItem(k, k);
      s.removeItem(k);
      return s;
    } catch {
      return null;
    }
  }
  /** A storage that fails later (quota, privacy mode) hands over to memory, keeping what it held. */
  function fallBack() {
    store = null;
  }
  return {
    get(key) {
      if (store) {
        try {
          return store.getItem(key);
        } catch {
          fallBack();
        }
      }
      return memory.get(key) ?? null;
    },
    set(key, value) {
      memory.set(key, value);
      if (store) {
        try {
          store.setItem(key, value);
        } catch {
          fallBack();
        }
      }
    },
    remove(key) {
      memory.delete(key);
      if (store) {
        try {
          store.removeItem(key);
        } catch {
          fallBack();
        }
      }
    },
  };
}
