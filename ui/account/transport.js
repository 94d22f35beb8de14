// @ts-check
// Sends one HTTP request of the account client and answers its status and
// body text. A request that outlives its time limit rejects with a
// TimeoutError; any other failure rejects with the failure's text.
//
// Inside the shell the host sends it (the web view would refuse a service
// that does not allow the page's own origin); in a browser, fetch does.
import { invoke } from '../core/host.js';

/**
 * @typedef {{ method: string, url: string, headers: Record<string, string>, body?: string, timeoutMs: number }} OutgoingRequest
 * @typedef {{ status: number, text: string }} IncomingAnswer
 * @typedef {(req: OutgoingRequest) => Promise<IncomingAnswer>} Transport
 */

export class TimeoutError extends Error {
  constructor() {
    super('timeout');
    this.name = 'TimeoutError';
  }
}

/**
 * @param {typeof fetch} [fetchFn]
 * @returns {Transport}
 */
export function fetchTransport(fetchFn = globalThis.fetch.bind(globalThis)) {
  return async ({ method, url, headers, body, timeoutMs }) => {
    const abort = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      abort.abort();
    }, timeoutMs);
    try {
      const res = await fetchFn(url, { method, headers, body, signal: abort.signal, credentials: 'omit', cache: 'no-store' });
      return { status: res.status, text: await res.text() };
    } catch (err) {
      if (timedOut) throw new TimeoutError();
      throw err;
    } finally {
      clearTimeout(timer);
    }
  };
}

/** @returns {Transport} */
export function hostTransport() {
  return async ({ method, url, headers, body, timeoutMs }) => {
    const answer = await invoke('account_http_request', body === undefined ? { method, url, headers, timeoutMs } : { method, url, headers, body, timeoutMs });
    if (answer?.timedOut) throw new TimeoutError();
    return { status: Number(answer.status), text: String(answer.body ?? '') };
  };
}
