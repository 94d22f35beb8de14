// Paints the terminal's view into the page, touching an element only when
// its text or attribute changed (no layout work between the desk's pushes
// beyond the clock digits); lap lists are rebuilt only on a new version.

const $ = (id) => document.getElementById(id);

function lapList(id, rows) {
  const list = $(id);
  list.textContent = '';
  for (const r of rows) {
    const li = document.createElement('li');
    if (!r.time) li.className = 'empty';
    else if (r.best) li.className = 'best';
    const label = document.createElement('span');
    label.textContent = r.label;
    li.appendChild(label);
    if (r.time) {
      const time = document.createElement('span');
      time.className = 'lap-time';
      time.textContent = r.time;
      if (r.best) {
        const badge = document.createElement('em');
        badge.textContent = '最快';
        time.appendChild(badge);
      }
      li.appendChild(time);
    }
    list.appendChild(li);
  }
}

export function createPainter(term) {
  const view = term.view;
  const shown = Object.create(null);
  function text(id, value) {
    if (shown[id] === value) return;
    shown[id] = value;
    $(id).textContent = value;
  }
  function attr(id, name, value) {
    const key = id + '@' + name;
    if (shown[key] === value) return;
    shown[key] = value;
    const node = $(id);
    if (value === null || value === false) node.removeAttribute(name);
    else node.setAttribute(name, value === true ? '' : value);
  }

  const paintedLaps = { official: -1, local: -1 };
  return function paint(now) {
    document.title = view.title;
    text('laneBadge', view.laneBadge);
    attr('dot', 'data-tone', view.dot);
    text('connText', view.connText);
    text('banner', view.banner.text);
    attr('banner', 'data-tone', view.banner.tone);
    attr('banner', 'hidden', !view.banner.text);
    const h = view.heat;
    attr('heatCard', 'hidden', !h.pilot && !h.line && !h.channel);
    text('pilotName', h.pilot);
    text('pilotBib', h.bib);
    text('channel', h.channel ? '频道 ' + h.channel : '');
    attr('channel', 'hidden', !h.channel);
    text('heatLine', h.line);
    text('officialTitle', view.officialTitle);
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
    const c = term.clocks(now);
    text('officialStatus', c.status);
    text('officialMain', c.main.head);
    text('officialMs', c.main.tail);
    text('officialTotal', c.total);
    text('officialBest', c.best);
    text('localTotal', c.local.text);
    attr('localTotal', 'data-dim', c.local.dim ? 'true' : null);
  };
}
