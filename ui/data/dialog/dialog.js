// @ts-check
// The data dialog: one modal window for all race data, with its navigation,
// the render sequence, the context text and the report step. The pages
// themselves live in ./pages/ and are looked up by their tab key.
import { el, fill } from '../../core/dom.js';
import { modalShell, openModal } from '../../core/modal.js';
import { latestWins } from '../../core/latest.js';
import { confirmDialog, confirmOpen } from '../../core/confirm.js';
import { failureText } from './errors.js';
import { heatLabel } from '../labels.js';
import * as api from './api.js';
import { errorText, warn, inShell } from '../../core/host.js';

/** @typedef {'events'|'categories'|'entries'|'heats'|'finals'|'results'|'archive'|'maintain'} Tab */

/** Navigation: tab key, button, title. */
export const PAGES = /** @type {const} */ ([
  ['events', '赛事', '赛事管理'],
  ['categories', '赛项', '赛项管理'],
  ['entries', '报名', '报名管理'],
  ['heats', '轮 / 组', '轮 / 组管理'],
  ['finals', '决赛', '决赛与淘汰赛'],
  ['results', '成绩', '成绩中心'],
  ['archive', '档案', '档案库'],
  ['maintain', '数据维护', '数据维护'],
]);

/** Menu actions that open the dialog, with the page and results sub-page. */
export const MENU_ACTIONS = /** @type {Record<string, [Tab, string?]>} */ ({
  'data-events': ['events'],
  'data-categories': ['categories'],
  'data-entries': ['entries'],
  'data-heats': ['heats'],
  'data-archive': ['archive'],
  'data-results-heat': ['results', 'heat'],
  'data-results-ranking': ['results', 'ranking'],
  'data-results-pilot': ['results', 'pilot'],
  'data-maintain': ['maintain'],
});

/**
 * @typedef {{
 *   event: any | null,
 *   categories: any[],
 *   category: any | null,
 *   heats: any[],
 *   heat: any | null,
 * }} PageContext
 *
 * @typedef {(view: { ctx: PageContext, state: DialogState, ui: typeof ui }) => Promise<Node> | Node} PageBuilder
 *
 * @typedef {{
 *   page: Tab,
 *   form: { page: Tab, sub: string | null, guid: string | null } | null,
 *   roster: string | null,
 *   resultsSub: string,
 *   archiveSub: string,
 *   resultsPilot: string | null,
 *   resultsHeat: string | null,
 * }} DialogState
 */

/** @type {DialogState} */
export const state = {
  page: 'events',
  form: null,
  roster: null,
  resultsSub: 'heat',
  archiveSub: 'pilots',
  resultsPilot: null,
  // The heat the heat results show when the operator picked one (else the current heat).
  resultsHeat: null,
};

/** @type {Map<string, PageBuilder>} */
const builders = new Map();

/**
 * Installs the builder of a page in place of the one of ./pages/index.js.
 * @param {Tab} tab
 * @param {PageBuilder} builder
 */
export function registerDataPage(tab, builder) {
  builders.set(tab, builder);
}

/** @type {Promise<void> | null} */
let pagesLoading = null;

/** Loads the page modules once; a builder installed by registerDataPage stays. */
/** The maintenance page's backups card, for when no database is open. @type {((ui: any) => Promise<HTMLElement>) | null} */
let withoutDatabase = null;

export function loadDataPages() {
  pagesLoading ??= import('./pages/index.js').then((m) => {
    for (const [tab, builder] of m.DATA_PAGES) if (!builders.has(tab)) builders.set(tab, builder);
    withoutDatabase = m.maintainWithoutDatabase;
  });
  return pagesLoading;
}

/** @type {{ dialog: HTMLDialogElement, title: HTMLElement, context: HTMLElement, nav: HTMLElement, main: HTMLElement, hint: HTMLElement } | null} */
let els = null;

function mount() {
  if (els) return els;
  const title = el('h2', { id: 'dataTitle' });
  const context = el('span', { id: 'dataContext', class: 'dd-context' });
  const nav = el('nav', { id: 'dataNav', class: 'dd-nav' },
    PAGES.map(([tab, label]) => el('button', {
      type: 'button',
      class: 'dd-tab',
      dataset: { tab },
      onclick: () => navigate(/** @type {Tab} */ (tab)),
    }, label)));
  const main = el('div', { id: 'dataMain', class: 'dd-main', tabindex: -1 });
  const hint = el('span', { id: 'dataHint', class: 'dd-report' });
  const box = el('div', { class: 'dd-box dd-data-box' },
    el('header', { class: 'dd-head' },
      title,
      el('div', { class: 'dd-head-right' },
        context,
        el('button', { type: 'button', class: 'icon-btn', title: '关闭', dataset: { role: 'close' }, onclick: () => closeDataDialog() }, '✕'))),
    nav,
    main,
    el('footer', { class: 'dd-foot' },
      hint,
      el('button', { type: 'button', id: 'dataRefresh', class: 'btn', onclick: () => void render() }, '刷新')));
  const dialog = modalShell({
    id: 'dataDialog',
    className: 'dd-modal',
    onBackdrop: () => closeDataDialog(),
    // Escape closes the dialog natively; whatever its way, closing ends the
    // form and the roster view.
    onClose: () => {
      state.form = null;
      state.roster = null;
      // A closed dialog keeps no page (a ranking or a pilot list can be large):
      // a render still in flight is dropped, the next opening renders anew.
      renders.drop();
      main.replaceChildren();
    },
    // Nothing typed in the dialog may reach the timing keys.
    blocksTimingKeys: true,
    swallowKeys: true,
  });
  dialog.append(box);
  els = { dialog, title, context, nav, main, hint };
  return els;
}

/** True while the data dialog is shown. */
export function isDataDialogOpen() {
  return !!els?.dialog.open;
}

/**
 * Opens the dialog at a page (menu actions).
 * @param {Tab} page
 * @param {string} [resultsSub] sub-page of the results page
 * @param {{ panel?: string }} [opts] `panel`: a panel of the page to open with (the heats page's draw)
 */
export function openDataDialog(page, resultsSub, opts = {}) {
  const e = mount();
  state.page = page;
  state.form = opts.panel ? { page, sub: null, guid: opts.panel } : null;
  if (page !== 'categories') state.roster = null;
  if (page === 'results' && resultsSub) state.resultsSub = resultsSub;
  e.hint.textContent = '';
  e.main.scrollTop = 0;
  // The page, not the close button, holds the keyboard at first.
  if (!e.dialog.open) openModal(e.dialog, e.main);
  return render();
}

/** The heats page's draw panel. */
export const DRAW_PANEL = '$draw';

/** The heats page with the next round's draw open: the end of a round offers it. */
export function openRoundDraw() {
  return openDataDialog('heats', undefined, { panel: DRAW_PANEL });
}

/** Runs a menu action of the data dialog; false when the action is not one of them. @param {string} action */
export function runDataMenuAction(action) {
  const target = MENU_ACTIONS[action];
  if (!target) return false;
  void openDataDialog(target[0], target[1]);
  return true;
}

export function closeDataDialog() {
  state.form = null;
  state.roster = null;
  if (els?.dialog.open) els.dialog.close();
}

/** @param {Tab} page */
function navigate(page) {
  state.page = page;
  state.form = null;
  state.roster = null;
  if (els) {
    els.hint.textContent = '';
    els.main.scrollTop = 0;
  }
  void render();
}

function titleOf(/** @type {Tab} */ page) {
  return PAGES.find(([tab]) => tab === page)?.[2] ?? '';
}

/** Builds the race context that every page works in. @returns {Promise<PageContext>} */
async function buildContext() {
  const session = api.raceContext();
  /** @type {PageContext} */
  const ctx = { event: null, categories: [], category: null, heats: [], heat: null };
  if (!session.eventGuid) return ctx;
  ctx.event = await api.getEvent(session.eventGuid);
  if (!ctx.event) return ctx;
  ctx.categories = await api.listCategories(ctx.event.guid);
  ctx.category = ctx.categories.find((c) => c.guid === session.categoryGuid) ?? null;
  if (!ctx.category) return ctx;
  ctx.heats = await api.listHeats(ctx.category.guid);
  const heatGuid = api.currentHeat()?.guid ?? session.heatGuid;
  ctx.heat = ctx.heats.find((x) => x.guid === heatGuid) ?? null;
  return ctx;
}

/** @param {PageContext} ctx */
function contextText(ctx) {
  const parts = [ctx.event ? ctx.event.name : '未选择赛事'];
  if (ctx.category) parts.push(ctx.category.name);
  if (ctx.heat) parts.push(heatLabel(ctx.heat));
  return parts.join(' · ');
}

/** A render overtaken by a newer one is dropped. */
const renders = latestWins();

/** Renders the page shown; a render overtaken by a newer one is dropped. */
export async function render() {
  const e = mount();
  const ticket = renders.begin();
  const seq = ticket.id;
  const stale = ticket.stale;
  // Render marks let tests and tools tell a settled page from one in flight.
  e.main.dataset.seq = String(seq);
  const settle = () => { e.main.dataset.done = String(seq); };
  e.title.textContent = titleOf(state.page);
  for (const b of e.nav.querySelectorAll('button[data-tab]')) {
    b.classList.toggle('active', /** @type {HTMLElement} */ (b).dataset.tab === state.page);
  }
  const handle = await api.openDatabase();
  if (stale()) return;
  if (!handle) {
    // The rolling backups stay in reach: restoring one is how a damaged or
    // lost database comes back.
    let card = null;
    if (state.page === 'maintain' && inShell()) {
      try {
        await loadDataPages();
        card = withoutDatabase ? await withoutDatabase(ui) : null;
      } catch (err) {
        warn('数据', '自动备份列表加载失败:', errorText(err));
      }
      if (stale()) return;
    }
    fill(e.main, el('div', { class: 'dd-unavailable' },
      el('p', { class: 'dd-unavailable-title' }, '本地数据库不可用，赛事与成绩数据无法读写。'),
      el('p', { class: 'dd-unavailable-reason' }, api.unavailableReason() ?? '')), card);
    e.context.textContent = '未连接数据库';
    e.context.title = '';
    e.hint.textContent = '计时功能不受影响';
    e.hint.classList.remove('error');
    settle();
    return;
  }
  // A list re-rendered after a change stays where the operator was.
  const scrollTop = e.main.scrollTop;
  fill(e.main, el('p', { class: 'dd-loading' }, '加载中…'));
  try {
    await api.resolveCurrentHeat();
    const ctx = await buildContext();
    if (stale()) return;
    e.context.textContent = contextText(ctx);
    e.context.title = e.context.textContent;
    await loadDataPages();
    if (stale()) return;
    const builder = builders.get(state.page);
    const body = builder ? await builder({ ctx, state, ui }) : el('div', { class: 'dd-page-empty' });
    if (stale()) return;
    fill(e.main, body);
    e.main.scrollTop = ui.openForm() ? 0 : scrollTop;
    focusForm(e.main);
    settle();
  } catch (err) {
    if (stale()) return;
    warn('数据', '数据页加载失败:', errorText(err));
    fill(e.main, el('p', { class: 'dd-error' }, `加载失败：${errorText(err)}`));
    settle();
  }
}

/**
 * An open form takes the keyboard at once; otherwise the page keeps it when
 * the element that had it was rebuilt away.
 * @param {HTMLElement} main
 */
function focusForm(main) {
  const first = /** @type {HTMLElement | null} */ (main.querySelector('.df-form input, .df-form select, .df-form textarea, [data-autofocus]'));
  if (first) first.focus();
  else if (!els?.dialog.contains(document.activeElement) && !confirmOpen()) main.focus();
}

/** Footer report line. @param {string} text @param {boolean} [error] */
function setHint(text, error = false) {
  if (!els) return;
  els.hint.textContent = text;
  els.hint.classList.toggle('error', error);
}

/** What pages call on the frame. */
export const ui = {
  render,
  confirm: confirmDialog,
  /**
   * After a successful change: close the form, show the message, let the
   * timing screen follow the data, render again.
   * @param {string} message
   */
  async report(message) {
    state.form = null;
    setHint(message);
    api.showNotice(message);
    try {
      await api.dataChanged();
    } catch (err) {
      warn('数据', '刷新主界面失败:', errorText(err));
    }
    await render();
  },
  /**
   * The one sequence of a change: ask when there is a question (no answer, no
   * change), run it, then report `done` — or show the failure, with the
   * page's fallback text when the program has none of its own.
   * @param {{ ask?: Parameters<typeof confirmDialog>[0], run: () => Promise<unknown>, failure: string, done: string | (() => string) }} change
   * @returns {Promise<boolean>} whether the change was made
   */
  async act({ ask, run, failure, done }) {
    if (ask && !(await ui.confirm(ask))) return false;
    try {
      await run();
    } catch (err) {
      ui.fail(err, failure);
      return false;
    }
    await ui.report(typeof done === 'function' ? done() : done);
    return true;
  },
  /** A failed save or delete: the program's own text, else the page's fallback. @param {unknown} err @param {string} fallback */
  fail(err, fallback) {
    warn('数据', fallback, errorText(err));
    const text = failureText(err, fallback);
    setHint(text, true);
    api.showNotice(text);
  },
  /** A save step refused the values before asking the database. @param {string} text */
  refuse(text) {
    setHint(text, true);
    api.showNotice(text);
  },
  /** The open form of the page shown (and of its sub-page in the records library). */
  openForm() {
    const f = state.form;
    if (!f || f.page !== state.page) return null;
    if (state.page === 'archive' && f.sub !== state.archiveSub) return null;
    return f;
  },
  /** Opens the form for a row, or the empty form when guid is null. @param {string | null} guid */
  showForm(guid) {
    state.form = { page: state.page, sub: state.page === 'archive' ? state.archiveSub : null, guid };
    void render();
  },
  /** The primary toolbar button: open the empty form, or close it when it is open. */
  toggleNewForm() {
    const f = ui.openForm();
    if (f && f.guid === null) state.form = null;
    else state.form = { page: state.page, sub: state.page === 'archive' ? state.archiveSub : null, guid: null };
    void render();
  },
  /** Closes the open form (or panel) of the page shown. */
  closeForm() {
    state.form = null;
    void render();
  },
  /** Opens a page's panel (a form under a name of its own), or closes it when it is open. @param {string} name */
  togglePanel(name) {
    const f = ui.openForm();
    if (f && f.guid === name) state.form = null;
    else state.form = { page: state.page, sub: state.page === 'archive' ? state.archiveSub : null, guid: name };
    void render();
  },
  /** Whether the empty form of the page shown is open. */
  newFormOpen() {
    const f = ui.openForm();
    return !!f && f.guid === null;
  },
  /** @param {string | null} guid */
  showRoster(guid) {
    state.roster = guid;
    state.form = null;
    if (els) els.main.scrollTop = 0;
    void render();
  },
  /** @param {string} sub */
  showArchiveSub(sub) {
    state.archiveSub = sub;
    state.form = null;
    if (els) els.main.scrollTop = 0;
    void render();
  },
  /** @param {string} text */
  notice(text) {
    api.showNotice(text);
  },
  dataChanged: () => api.dataChanged(),
};
