// The terminal page's DOM: binds the buttons to the logic and paints its view
// once per animation frame, touching an element only when its text changed
// (no layout work between the desk's pushes beyond the clock digits).
(function () {
  'use strict';
  var L = window.TerminalLogic;
  var $ = function (id) { return document.getElementById(id); };

  var storage = {
    get: function (k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } },
    set: function (k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* private mode */ } },
  };
  var term = L.createTerminal({
    now: function () { return performance.now(); },
    setTimeout: function (fn, ms) { return window.setTimeout(fn, ms); },
    clearTimeout: function (id) { window.clearTimeout(id); },
    openSocket: function (url) { return new WebSocket(url); },
    location: window.location,
    storage: storage,
    nameField: {
      read: function () { return nameInput.value; },
      write: function (text) { nameInput.value = text; },
    },
  });
  var view = term.view;

  var shown = Object.create(null);
  function text(id, value) {
    if (shown[id] === value) return;
    shown[id] = value;
    $(id).textContent = value;
  }
  function attr(id, name, value) {
    var key = id + '@' + name;
    if (shown[key] === value) return;
    shown[key] = value;
    var node = $(id);
    if (value === null || value === false) node.removeAttribute(name);
    else node.setAttribute(name, value === true ? '' : value);
  }

  function lapList(id, rows) {
    var list = $(id);
    list.textContent = '';
    rows.forEach(function (r) {
      var li = document.createElement('li');
      if (!r.time) li.className = 'empty';
      else if (r.best) li.className = 'best';
      var label = document.createElement('span');
      label.textContent = r.label;
      li.appendChild(label);
      if (r.time) {
        var time = document.createElement('span');
        time.className = 'lap-time';
        time.textContent = r.time;
        if (r.best) {
          var badge = document.createElement('em');
          badge.textContent = '最快';
          time.appendChild(badge);
        }
        li.appendChild(time);
      }
      list.appendChild(li);
    });
  }

  var paintedLaps = { official: -1, local: -1 };
  function paint(now) {
    document.title = view.title;
    text('laneBadge', view.laneBadge);
    attr('dot', 'data-tone', view.dot);
    text('connText', view.connText);
    text('banner', view.banner.text);
    attr('banner', 'data-tone', view.banner.tone);
    attr('banner', 'hidden', !view.banner.text);
    text('officialMode', view.officialMode.text);
    attr('officialMode', 'title', view.officialMode.title || null);
    text('officialTarget', view.officialTarget);
    attr('readonlyHint', 'hidden', !view.readonlyHint);
    attr('actions', 'hidden', !view.actions);
    attr('referenceCard', 'hidden', !view.referenceCard);
    text('gateBtn', view.gate.label);
    attr('gateBtn', 'disabled', !view.gate.enabled);
    text('abortBtn', view.abort.text);
    attr('abortBtn', 'disabled', !view.abort.enabled);
    text('resetBtn', view.reset.text);
    attr('resetBtn', 'hidden', !view.reset.visible);
    attr('resetBtn', 'data-armed', view.reset.text !== '重置赛道' ? 'true' : null);
    text('localStatus', view.localStatus);
    text('localHint', view.localHint.text);
    attr('localHint', 'data-tone', view.localHint.tone);
    if (paintedLaps.official !== view.officialLapsVersion) {
      paintedLaps.official = view.officialLapsVersion;
      lapList('officialLaps', view.officialLaps);
    }
    if (paintedLaps.local !== view.localLapsVersion) {
      paintedLaps.local = view.localLapsVersion;
      lapList('localLaps', view.localLaps);
    }
    var c = term.clocks(now);
    text('officialStatus', c.status);
    text('officialMain', c.main.head);
    text('officialMs', c.main.tail);
    text('officialTotal', c.total);
    text('officialBest', c.best);
    text('localTotal', c.local.text);
    attr('localTotal', 'data-dim', c.local.dim ? 'true' : null);
  }

  function loop(now) {
    paint(now);
    window.requestAnimationFrame(loop);
  }

  function buzz(taken) {
    if (taken && navigator.vibrate) {
      try { navigator.vibrate(30); } catch (e) { /* not allowed here */ }
    }
  }

  // Taps act on pointer down: a thumb on the gate should not wait for the
  // release. Keyboard activation (click without a pointer) still works.
  function onTap(id, fn) {
    var node = $(id);
    var pointerAt = -Infinity;
    node.addEventListener('pointerdown', function (ev) {
      if (ev.button !== 0 || node.disabled) return;
      pointerAt = ev.timeStamp;
      ev.preventDefault();
      buzz(fn());
      paint(performance.now());
    });
    node.addEventListener('click', function (ev) {
      if (ev.timeStamp - pointerAt < 1500) return;  // the click that follows the tap
      buzz(fn());
      paint(performance.now());
    });
  }

  onTap('gateBtn', term.tapGate);
  onTap('abortBtn', term.tapAbort);
  onTap('resetBtn', term.tapReset);
  var nameInput = $('nameInput');
  nameInput.maxLength = L.NAME_MAX;
  $('applyName').addEventListener('click', function () {
    term.rename(nameInput.value);
    paint(performance.now());
  });
  nameInput.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter') $('applyName').click();
  });

  term.start();
  nameInput.value = view.name;
  window.requestAnimationFrame(loop);
})();
