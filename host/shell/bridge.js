// Installed by the desktop shell before the document's own scripts run: the
// one object through which the UI document reaches the host.
(() => {
  'use strict';
  if (window !== window.top) return; // frames never get the bridge
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantlap;
  if (!handler) return;
  // Put in by the shell for this window; it never leaves this closure, so
  // frames (which reach the message handler too) cannot make calls.
  const secret = '@VANTLAP_BRIDGE_SECRET@';
  const listeners = new Map();
  const parse = (text) => (typeof text === 'string' ? JSON.parse(text) : text ?? null);
  const shell = Object.freeze({
    // Calls go and answers arrive as their JSON text (text is far cheaper
    // to carry between the processes than objects rebuilt on the other
    // side); errors reject with their text.
    call(kind, name, args) {
      return handler.postMessage(JSON.stringify({ kind: String(kind), name: String(name), args: args ?? {}, secret })).then(parse);
    },
    listen(name, fn) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(fn);
      return () => set.delete(fn);
    },
  });
  const emit = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(payload);
      } catch (err) {
        console.error('[窗口] 事件处理失败', name, err);
      }
    }
  };
  Object.defineProperty(window, '__vantlapShell', { value: shell });
  Object.defineProperty(window, '__vantlapShellEmit', { value: emit });
})();
