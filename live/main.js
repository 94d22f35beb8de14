// The live page's entry and DOM: builds one card per lane, paints the logic's
// view once per animation frame (touching an element only when its text
// changed), and rebuilds the board and ranking lists only when new standings
// arrived.
import { createLive } from './live.js';

let $ = function (id) { return document.getElementById(id); };
let ACCENTS = ['#22d3ee', '#f59e0b', '#a78bfa', '#34d399'];

let live = createLive({
  now: function () { return performance.now(); },
  setTimeout: function (fn, ms) { return window.setTimeout(fn, ms); },
  clearTimeout: function (id) { window.clearTimeout(id); },
  random: Math.random,
  openSocket: function (url) { return new WebSocket(url); },
  location: window.location,
});
// The page's state for checks from outside (tests, the browser console).
window.vantlapLive = live;
if (live.state.overlay) document.documentElement.classList.add('overlay');

function node(tag, cls, txt) {
  let n = document.createElement(tag);
  if (cls) n.className = cls;
  if (txt !== undefined) n.textContent = txt;
  return n;
}

// Sets a text or attribute only when it changed.
function setter() {
  let shown = Object.create(null);
  return {
    text: function (key, n, value) {
      if (shown[key] === value) return;
      shown[key] = value;
      n.textContent = value;
    },
    attr: function (key, n, name, value) {
      let k = key + '@' + name;
      if (shown[k] === value) return;
      shown[k] = value;
      if (value === null || value === false) n.removeAttribute(name);
      else n.setAttribute(name, value === true ? '' : value);
    },
  };
}
let set = setter();

/** @type {{root: HTMLElement, parts: Record<string, HTMLElement>}[]} */
let cards = [];
function buildCards(count) {
  let box = $('lanes');
  box.textContent = '';
  cards = [];
  for (var i = 0; i < count; i++) {
    let parts = {
      pos: node('b'), laneName: node('span', 'lane-name'), status: node('span', 'lane-status'),
      pilot: node('span', 'pilot-name'), bib: node('span', 'bib'), channel: node('span', 'channel'),
      head: node('span', 'c-head'), ms: node('span', 'c-ms'),
      laps: node('span'), lap: node('b'), lastLap: node('b'), best: node('b'),
    };
    let posBox = node('span', 'pos');
    posBox.appendChild(parts.pos);
    posBox.appendChild(node('small', '', '名'));
    parts.posBox = posBox;
    let head = node('div', 'lane-head');
    head.appendChild(posBox);
    head.appendChild(parts.laneName);
    head.appendChild(parts.channel);
    head.appendChild(parts.status);
    let pilot = node('div', 'pilot');
    pilot.appendChild(parts.pilot);
    pilot.appendChild(parts.bib);
    parts.laps.className = 'lap-count';
    pilot.appendChild(parts.laps);
    let clock = node('div', 'clock');
    clock.appendChild(parts.head);
    clock.appendChild(parts.ms);
    let facts = node('div', 'facts');
    [['本圈', parts.lap], ['上圈', parts.lastLap], ['最快', parts.best]].forEach(function (f) {
      let span = node('span', '', f[0]);
      span.appendChild(f[1]);
      facts.appendChild(span);
    });
    let root = node('article', 'lane');
    root.style.setProperty('--accent', ACCENTS[i % ACCENTS.length]);
    root.appendChild(head);
    root.appendChild(pilot);
    root.appendChild(clock);
    root.appendChild(facts);
    box.appendChild(root);
    cards.push({ root: root, parts: parts });
  }
  set = setter();
}

function rows(listId, items, empty, build) {
  let list = $(listId);
  list.textContent = '';
  if (!items || items.length === 0) {
    list.appendChild(node('li', 'empty', empty));
    return;
  }
  items.forEach(function (r) { list.appendChild(build(r)); });
}

function boardRow(r) {
  let li = node('li', r.out ? 'out' : r.place === 1 ? 'first' : '');
  li.style.setProperty('--accent', ACCENTS[(r.lane - 1 + 4) % 4]);
  li.appendChild(node('span', 'place', String(r.place)));
  let who = node('span', 'who', r.pilot);
  if (r.bib) who.appendChild(node('small', '', ' ' + r.bib));
  li.appendChild(who);
  li.appendChild(node('span', 'time', r.total));
  li.appendChild(node('span', 'extra', '最快 ' + r.best));
  li.appendChild(node('span', 'extra', r.laps));
  li.appendChild(node('span', 'tag', r.status));
  return li;
}

function rankingRow(r) {
  let li = node('li', r.rank === 1 ? 'first' : '');
  li.appendChild(node('span', 'place', String(r.rank)));
  let who = node('span', 'who', r.pilot);
  if (r.team) who.appendChild(node('small', '', ' ' + r.team));
  li.appendChild(who);
  li.appendChild(node('span', 'time', r.total));
  li.appendChild(node('span', 'extra', '最快 ' + r.best));
  return li;
}

/** The "下一组" strip: the next heat's lanes, hidden when the desk names none. */
function onDeck(deck) {
  $('onDeck').hidden = !deck;
  if (!deck) return;
  $('onDeckTitle').textContent = deck.title;
  let lanes = $('onDeckLanes');
  lanes.textContent = '';
  if (deck.note) lanes.appendChild(node('span', 'on-deck-note', deck.note));
  deck.lanes.forEach(function (l) {
    let chip = node('span', 'on-deck-lane');
    chip.style.setProperty('--accent', ACCENTS[(l.lane - 1 + 4) % 4]);
    chip.appendChild(node('i', '', String(l.lane)));
    chip.appendChild(node('span', '', l.pilot));
    if (l.bib) chip.appendChild(node('small', '', ' ' + l.bib));
    lanes.appendChild(chip);
  });
}

// The mains or bracket: a column per round, a card per heat.
function paintBracket(b) {
  let box = $('bracketCols');
  box.textContent = '';
  if (!b) return;
  b.columns.forEach(function (col) {
    let c = node('div', 'b-col');
    // A round of many heats gets more room: its cards sit two abreast.
    let across = Math.max(1, Math.ceil(col.length / 2));
    c.style.flexGrow = String(across);
    c.style.gridTemplateColumns = 'repeat(' + across + ', minmax(0, 1fr))';
    col.forEach(function (s) {
      let card = node('div', 'b-card');
      card.setAttribute('data-state', s.state);
      if (s.current) card.setAttribute('data-current', 'true');
      let head = node('div', 'b-head');
      head.appendChild(node('b', '', s.label));
      head.appendChild(node('small', '', s.stateText));
      card.appendChild(head);
      s.pilots.forEach(function (p) {
        let row = node('div', 'b-pilot' + (p.on ? ' on' : '') + (p.out ? ' out' : ''));
        row.appendChild(node('span', 'place', p.place === null ? '' : String(p.place)));
        row.appendChild(node('span', 'who', p.name));
        row.appendChild(node('span', 'time', p.result));
        card.appendChild(row);
      });
      if (s.pilots.length === 0) {
        let row = node('div', 'b-pilot out');
        row.appendChild(node('span', 'place', ''));
        row.appendChild(node('span', 'who', '待定'));
        card.appendChild(row);
      }
      c.appendChild(card);
    });
    box.appendChild(c);
  });
  if (b.standings.length) {
    let c = node('div', 'b-col b-final');
    let card = node('div', 'b-card');
    card.appendChild(node('div', 'b-head', '最终排名'));
    b.standings.forEach(function (r) {
      let row = node('div', 'b-pilot' + (r.rank === 1 ? ' first' : ''));
      row.appendChild(node('span', 'place', String(r.rank)));
      row.appendChild(node('span', 'who', r.name));
      card.appendChild(row);
    });
    c.appendChild(card);
    box.appendChild(c);
  }
}

let paintedStandings = -1;
function paint(now) {
  let v = live.view(now);
  if (v.lanes.length !== cards.length && v.lanes.length > 0) buildCards(v.lanes.length);
  document.title = v.title === '实时成绩' ? '实时成绩' : v.title + ' · 实时成绩';
  set.text('title', $('title'), v.title);
  set.text('subtitle', $('subtitle'), v.subtitle);
  set.text('mode', $('mode'), v.mode);
  set.attr('mode', $('mode'), 'hidden', !v.mode);
  set.attr('mode', $('mode'), 'data-official', v.mode === '正式比赛' ? 'true' : null);
  set.attr('dot', $('dot'), 'data-tone', v.conn.tone);
  set.text('conn', $('connText'), v.conn.text);
  set.attr('page', document.body, 'data-timing', v.timing ? 'true' : null);
  v.lanes.forEach(function (l, i) {
    let c = cards[i];
    let k = 'l' + i + '.';
    set.attr(k + 'root', c.root, 'data-status', l.status);
    set.attr(k + 'root', c.root, 'data-bound', l.bound ? 'true' : null);
    set.attr(k + 'root', c.root, 'data-lane', String(l.index));
    set.attr(k + 'root', c.root, 'data-position', l.position === null ? null : String(l.position));
    set.attr(k + 'pos', c.parts.posBox, 'hidden', l.position === null);
    set.text(k + 'pos', c.parts.pos, l.position === null ? '' : String(l.position));
    set.text(k + 'laneName', c.parts.laneName, l.laneName);
    set.text(k + 'status', c.parts.status, l.statusText);
    set.text(k + 'pilot', c.parts.pilot, l.pilot);
    set.text(k + 'bib', c.parts.bib, l.bib);
    set.text(k + 'channel', c.parts.channel, l.channel);
    set.text(k + 'head', c.parts.head, l.clock.head);
    set.text(k + 'ms', c.parts.ms, l.clock.tail);
    set.text(k + 'laps', c.parts.laps, l.laps);
    set.text(k + 'lap', c.parts.lap, l.lap);
    set.text(k + 'lastLap', c.parts.lastLap, l.lastLap);
    set.text(k + 'best', c.parts.best, l.best);
  });
  if (paintedStandings !== v.standingsVersion) {
    paintedStandings = v.standingsVersion;
    set.text('boardTitle', $('boardTitle'), v.board && v.board.title ? v.board.title : '');
    rows('boardRows', v.board && v.board.rows, '本组结束后显示名次', boardRow);
    set.text('rankingTitle', $('rankingTitle'), v.ranking && v.ranking.title ? v.ranking.title : '');
    rows('rankingRows', v.ranking && v.ranking.rows, v.ranking ? '本赛项还没有完赛成绩' : '正式比赛时显示赛项排名', rankingRow);
    onDeck(v.onDeck);
    set.text('bracketTitle', $('bracketTitle'), v.bracket ? v.bracket.kind : '');
    paintBracket(v.bracket);
  }
  // While the category flies its mains or bracket, it takes the place of the
  // board and the ranking (its cards carry each heat's places and times).
  set.attr('bracket', $('bracketPanel'), 'hidden', !v.bracket);
  set.attr('bracketPage', document.body, 'data-bracket', v.bracket ? 'true' : null);
  set.attr('board', $('boardPanel'), 'data-empty', v.board ? null : 'true');
  set.attr('ranking', $('rankingPanel'), 'data-empty', v.ranking && v.ranking.rows.length ? null : 'true');
}

function loop(now) {
  paint(now);
  window.requestAnimationFrame(loop);
}

live.start();
window.requestAnimationFrame(loop);
