// A small W3C WebDriver client over fetch (loopback only).

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.status = status;
    this.value = value;
  }
}

export class Session {
  /** @param {string} base e.g. http://127.0.0.1:4444 @param {string} id */
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs a function body in the page; `arguments` holds args. */
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Async script: the body calls `arguments[arguments.length - 1](value)`. */
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  /** Later commands run in frame `index` of the page (null: the top again). */
  frame(index) {
    return this.cmd('POST', '/frame', { id: index });
  }

  async find(css) {
    const v = await this.lookup('/element', css);
    return Object.values(v)[0];
  }

  async findAll(css) {
    const v = await this.lookup('/elements', css);
    return v.map((e) => Object.values(e)[0]);
  }

  /**
   * An element lookup. WebKit's driver now and then answers one with
   * "unknown error: Could not parse element info" (its own reply from the
   * page got lost on a loaded machine); a lookup changes nothing, so it is
   * asked again.
   */
  async lookup(path, css) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.cmd('POST', path, { using: 'css selector', value: css });
      } catch (err) {
        const lost = err instanceof WebDriverError && err.value?.error === 'unknown error' && /^Could not parse/.test(err.value?.message ?? '');
        if (!lost || attempt === 3) throw err;
      }
    }
  }

  click(elementId) {
    return this.cmd('POST', `/element/${elementId}/click`, {});
  }

  sendKeys(elementId, text) {
    return this.cmd('POST', `/element/${elementId}/value`, { text });
  }

  /** Key presses through the Actions API (sent to the focused element). */
  async keys(...keys) {
    const actions = [];
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  async screenshot() {
    const b64 = await this.cmd('GET', '/screenshot');
    return Buffer.from(b64, 'base64');
  }

  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}

/** WebDriver's special key codes. */
export const Key = Object.freeze({
  Enter: '\uE007',
  Escape: '\uE00C',
  Backspace: '\uE003',
  Tab: '\uE004',
  Space: ' ',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
  F1: '\uE031',
  Shift: '\uE008',
  Control: '\uE009',
  Delete: '\uE017',
});

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(res.status, { error: 'bad response', message: text });
  }
  if (!res.ok) throw new WebDriverError(res.status, json.value);
  return json.value;
}
