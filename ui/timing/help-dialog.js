// @ts-check
// The help dialog: the shortcut list and the About view.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { desk } from './state.js';
import { keyLabel } from './keys.js';
import { ABOUT } from './about-config.js';
import { inShell, invoke, errorText, appInfo } from '../core/host.js';
import { showNotice } from './lanes-view.js';
import { runMenuAction } from './menus.js';
import { updateTrustText } from '../update/index.js';

let modal = /** @type {ReturnType<typeof createModal> | null} */ (null);
let version = /** @type {string | null} */ (null);

/** Asks the shell once for the program's identity (the version fixed by the build). */
export async function loadVersion() {
  if (version || !inShell()) return version;
  const info = await appInfo();
  if (typeof info.version === 'string' && info.version) version = info.version;
  return version;
}

/** Opens a site address: through the host inside the shell, a new tab outside. */
export async function openSite(url) {
  if (!inShell()) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  try {
    await invoke('open_site_url', { url });
  } catch (err) {
    showNotice(`打开链接失败：${errorText(err)}`);
  }
}

function shortcutRows() {
  const caps = (list) => list.map((c) => el('kbd', { text: c }));
  /** @type {[Node[], string][]} */
  const rows = [
    [caps(['Enter']), '同时开始全部赛道'],
    [caps(desk.laneKeys.map(keyLabel)), '触发对应赛道过门；起点≠终点时同一按键交替开始 / 结束本圈（键位可在「设置 → 赛道键盘设置」中修改）'],
    [[...caps(['Del']), document.createTextNode(' → '), ...caps(desk.laneKeys.map(keyLabel))], '先按 Del 再按赛道键：该赛道意外终止（DNF），保留已完成圈'],
    [caps(['Z']), '撤销最近一次过门或意外终止'],
    [caps(['⌫']), '全部重置'],
    [caps(['N']), '进入下一组：本组成绩已保存时清空赛道并换上下一组选手，再按 Enter 开赛'],
    [[...caps(['−']), document.createTextNode(' / '), ...caps(['+'])], '调整圈数（发车前有效）'],
    [[el('span', { className: 'pseudo-key', text: '点击赛道标题' })], '已选赛项时绑定 / 更换该赛道的选手；未选赛项（练习模式）时就地改名'],
    [[el('span', { className: 'pseudo-key', text: '赛事 / 成绩菜单' })], '赛事、赛项、报名、轮组、成绩榜与数据备份都在这里，数据保存在本机 SQLite'],
    [[el('span', { className: 'pseudo-key', text: '双击标题栏' })], '最大化 / 还原窗口'],
  ];
  return el('dl', { className: 'shortcut-list', id: 'shortcutList' }, rows.flatMap(([keys, text]) => [
    el('dt', {}, keys), el('dd', { text }),
  ]));
}

function aboutView() {
  const siteBtn = el('button', { type: 'button', className: 'btn', text: '访问官网', id: 'helpSite' });
  siteBtn.addEventListener('click', () => void openSite(ABOUT.siteUrl));
  const updateBtn = el('button', { type: 'button', className: 'btn', text: '检查更新…', id: 'helpCheckUpdate' });
  updateBtn.addEventListener('click', () => { modal?.hide(); runMenuAction('check-update'); });
  const closeBtn = el('button', { type: 'button', className: 'btn primary', text: '关闭', id: 'helpClose' });
  closeBtn.addEventListener('click', () => modal?.hide());
  modal?.footer.replaceChildren(siteBtn, updateBtn, el('span', { className: 'grow' }), closeBtn);
  const versionLine = el('div', { className: 'about-version', id: 'aboutVersion', text: version ? `版本 ${version}` : '版本 —' });
  if (!version) void loadVersion().then((v) => { if (v) versionLine.textContent = `版本 ${v}`; });
  const trustLine = el('div', { className: 'about-update-trust', id: 'aboutUpdateTrust', hidden: true });
  void updateTrustText().then((t) => { if (t) { trustLine.textContent = t; trustLine.hidden = false; } });
  return el('div', { className: 'about' }, [
    el('aside', { className: 'sponsor' }, [
      el('h3', { text: '欢迎赞助' }),
      el('img', { src: ABOUT.sponsorPicture, alt: '赞助收款码', width: '148', height: '148' }),
      el('div', { className: 'sponsor-caption', text: '微信扫码' }),
      el('p', { className: 'sponsor-text', text: 'Vantlap 免费给俱乐部使用。如果它帮你办好了一场比赛，欢迎请开发者喝杯咖啡，支持我们继续维护。' }),
    ]),
    el('div', { className: 'about-main' }, [
      el('div', { className: 'about-product', text: ABOUT.product }),
      versionLine,
      el('p', { className: 'about-desc', text: ABOUT.description }),
      trustLine,
      el('div', { className: 'about-maker', text: `出品：${ABOUT.maker}` }),
      el('ul', { className: 'about-contacts' }, ABOUT.contacts.map((c) => el('li', { text: c }))),
    ]),
  ]);
}

export function buildHelpDialog() {
  if (modal) return;
  modal = createModal({ id: 'helpDialog', title: '快捷键说明', blocksTimingKeys: true });
}

/** @param {'shortcuts' | 'about'} view */
export function openHelp(view) {
  if (!modal) buildHelpDialog();
  if (!modal) return;
  modal.dialog.dataset.view = view;
  if (view === 'shortcuts') {
    modal.title.textContent = '快捷键说明';
    modal.body.replaceChildren(shortcutRows());
    modal.footer.replaceChildren();
    modal.footer.hidden = true;
  } else {
    modal.title.textContent = '关于';
    modal.footer.hidden = false;
    modal.body.replaceChildren(aboutView());
  }
  modal.show();
}

export const openDocs = () => void openSite(ABOUT.docsUrl);
