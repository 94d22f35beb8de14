// @ts-check
// The terminal list as the desk last knew it. It arrives two ways: answers of
// `lan_clients` and "lan://clients" events. Events come in the order the host
// made them, each with the registry at that moment, so the latest event is
// always current; an answer may have been read before an event that reached
// the page first. So: an event always applies, and an answer applies only
// when no event arrived since its request went out. The list never goes back.

export class FreshList {
  constructor() {
    /** @type {any[]} */
    this.items = [];
    this.events = 0;
  }

  /** Call before asking; hand the token to answer(). */
  asking() {
    return this.events;
  }

  /** @param {number} token from asking() @param {unknown} list */
  answer(token, list) {
    if (token !== this.events) return false;
    this.items = Array.isArray(list) ? list : [];
    return true;
  }

  /** @param {unknown} list */
  event(list) {
    this.events++;
    this.items = Array.isArray(list) ? list : [];
  }
}
