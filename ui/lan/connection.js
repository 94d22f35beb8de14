// @ts-check
// The desk's one connection to the host's LAN service, shared by every LAN
// area (lane terminals here, judges in judges-*.js).
//
// - connect() is called once at start and again whenever a dialog finds the
//   service missing; callers that overlap share one attempt.
// - An attempt asks `lan_info`, then runs every step given to onConnect() in
//   the order they were added (a step that throws fails the attempt: the
//   next connect() tries again from the start).
// - subscribe(name, handler) listens to one host event ("lan://clients",
//   "judge://gate", …). The subscriptions are made once per program run, as
//   soon as `lan_info` first answers and before the steps read any list, so
//   no change between a step's answer and the subscription is missed.
// Outside the desktop shell connect() answers false and nothing is called.
import { inShell, invoke, listen, warn, errorText } from '../core/host.js';

/** @typedef {{ port: number, addresses: string[] }} ServiceInfo */

/** @type {ServiceInfo | null} */
let info = null;
/** @type {Promise<boolean> | null} */
let attempt = null;
/** @type {((info: ServiceInfo) => (void | Promise<void>))[]} */
const steps = [];
/** @type {{ name: string, handler: (payload: any) => void, off: (() => void) | null }[]} */
const subscriptions = [];
let subscribed = false;

/** The answer of `lan_info` once connected, else null. */
export function serviceInfo() {
  return info;
}

export function isConnected() {
  return info !== null;
}

/** Adds a step to every connection attempt (after `lan_info`). */
export function onConnect(step) {
  steps.push(step);
}

/** Listens to a host event from the first successful connection on. */
export function subscribe(name, handler) {
  const entry = { name, handler, off: /** @type {(() => void) | null} */ (null) };
  subscriptions.push(entry);
  if (subscribed) entry.off = listen(name, handler);
}

/** @returns {Promise<boolean>} */
export function connect() {
  if (!inShell()) return Promise.resolve(false);
  if (attempt) return attempt;
  attempt = run().finally(() => { attempt = null; });
  return attempt;
}

async function run() {
  try {
    const got = await invoke('lan_info');
    const next = { port: Number(got?.port) || 0, addresses: Array.isArray(got?.addresses) ? got.addresses.map(String) : [] };
    if (!subscribed) {
      subscribed = true;
      for (const s of subscriptions) s.off = listen(s.name, s.handler);
    }
    for (const step of steps) await step(next);
    info = next;
  } catch (err) {
    warn('局域网', '终端服务未启动:', errorText(err));
    info = null;
    return false;
  }
  return true;
}
