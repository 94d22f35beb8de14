// @ts-check
// "{lane name} · 手机终端": the lane's join address with its QR code, the
// phones of the lane with their rights, and the address of the crowd's live
// results page (read-only, any number of viewers, no lane), and the hosts
// that hold more connections than a phone needs.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import * as lan from './terminals.js';
import { latestWins } from '../core/latest.js';
import { buildCrowdedPeers, watchCrowdedPeers, stopCrowdedPeers } from './crowded-peers.js';

const HINT = '手机与计时器连同一个 WiFi，扫描二维码打开终端页：默认只读，只能看主机计时与成绩，没有任何操作按钮；允许操作后终端才显示按键（与主机同步计时，跑满目标圈数回传参考成绩，不写成绩库、只落临时文件）；设为主控后与主机同权限（可发车、成绩入库），每条赛道只能有一个主控。';
const JUDGE_TIP = '该赛道已授权给视觉判定器，手机终端只能只读';

/** Lanes (1-based) held by judges; the judges area replaces this. @type {() => Promise<number[]>} */
let judgeLanes = async () => [];

/** @param {() => Promise<number[]>} fn */
export function setJudgeLanesSource(fn) {
  judgeLanes = fn;
}

let modal = /** @type {ReturnType<typeof createModal> | null} */ (null);
/** @type {{ lane: number, laneName: string } | null} */
let open = null;
const drawSeq = latestWins();
/** A refusal shown in place of the hint until the dialog is opened again. */
let errorHint = '';
const parts = /** @type {Record<string, HTMLElement>} */ ({});

export function buildTerminalDialog() {
  modal = createModal({ id: 'terminalDialog', title: '手机终端', className: 'lan-dialog', blocksTimingKeys: true, onClose: () => { open = null; stopCrowdedPeers(); } });
  parts.hint = el('p', { className: 'modal-hint lan-hint', id: 'terminalHint' });
  parts.qr = el('div', { className: 'lan-qr', id: 'terminalQr' });
  parts.url = el('div', { className: 'lan-url', id: 'terminalUrl' });
  parts.others = el('div', { className: 'lan-others', id: 'terminalOthers' });
  parts.count = el('span', { className: 'lan-count', id: 'terminalCount' });
  parts.liveQr = el('div', { className: 'lan-qr small', id: 'liveQr' });
  parts.liveUrl = el('div', { className: 'lan-url', id: 'liveUrl' });
  parts.overlayUrl = el('div', { className: 'lan-others', id: 'liveOverlayUrl' });
  parts.list = el('div', { className: 'lan-list', id: 'terminalList' });
  modal.body.append(
    parts.hint,
    el('div', { className: 'lan-join' }, [
      parts.qr,
      el('div', { className: 'lan-join-text' }, [
        el('div', { className: 'setting-label', text: '终端地址' }),
        parts.url,
        el('div', { className: 'lan-note', text: '同一 WiFi 下用手机浏览器扫码或直接打开该地址。' }),
        parts.others,
      ]),
    ]),
    el('div', { className: 'lan-list-head' }, [el('span', { text: '已连接终端' }), parts.count]),
    parts.list,
    buildCrowdedPeers(),
    el('div', { className: 'lan-join lan-live' }, [
      parts.liveQr,
      el('div', { className: 'lan-join-text' }, [
        el('div', { className: 'setting-label', text: '观众实时成绩页' }),
        parts.liveUrl,
        el('div', { className: 'lan-note', text: '观众扫码查看四条赛道的实时计时、名次、上一组成绩与赛项排名；只读，不出现在终端列表里。' }),
        parts.overlayUrl,
      ]),
    ]),
  );
  const close = el('button', { type: 'button', className: 'btn', text: '关闭', id: 'terminalDialogDone' });
  close.addEventListener('click', () => modal?.hide());
  modal.footer.append(el('span', { className: 'foot-note grow', text: '终端默认只读；允许操作后与主机同步计时，设为主控后与主机同权限。' }), close);
}

/** @param {number} lane 0-based @param {string} laneName */
export function openTerminalDialog(lane, laneName) {
  if (!modal) return;
  open = { lane: lane + 1, laneName };
  errorHint = '';
  modal.title.textContent = `${laneName} · 手机终端`;
  modal.show();
  void draw(true);
  watchCrowdedPeers();
}

export function refreshTerminalDialog() {
  if (open) void draw(false);
}

/** @param {boolean} retry connect again when the service is missing */
async function draw(retry) {
  if (!open || !modal) return;
  const mine = drawSeq.begin();
  const { lane } = open;
  if (retry && !lan.isConnected()) {
    await lan.connect();
    if (mine.stale() || !open || open.lane !== lane) return;
  }
  if (!lan.isConnected()) {
    parts.hint.textContent = '局域网终端服务未启动：请使用桌面版运行（浏览器调试模式没有该服务），并确认防火墙放行。';
    parts.qr.replaceChildren(el('span', { className: 'lan-qr-note', text: '二维码不可用' }));
    parts.url.textContent = '—';
    parts.others.textContent = '';
    drawList(lane, [], false, '没有在线终端');
    drawLive(null, '二维码不可用');
    return;
  }
  const url = lan.joinUrl(lane);
  if (url) {
    parts.url.textContent = url;
    drawQr(parts.qr, url, lane);
  } else {
    parts.qr.replaceChildren(el('span', { className: 'lan-qr-note', text: '未检测到局域网地址' }));
    parts.url.textContent = '—';
  }
  drawLive(lan.liveUrl(), '未检测到局域网地址');
  const others = lan.otherAddresses();
  parts.others.textContent = others.length ? `其它可用地址：${others.join('、')}` : '';

  let held = [];
  try {
    held = await judgeLanes();
  } catch {
    held = [];
  }
  if (mine.stale() || !open || open.lane !== lane) return;
  const judgeLane = Array.isArray(held) && held.includes(lane);
  parts.hint.textContent = errorHint || (judgeLane ? `第 ${lane} 号赛道已授权给视觉判定器：手机终端只能只读查看，不能授权操作或设为主控。` : HINT);
  parts.hint.classList.toggle('error', Boolean(errorHint));
  drawList(lane, lan.terminalsOfLane(lane), judgeLane);
}

/** The live page's address, its overlay variant and QR code; `none` shown without an address. */
function drawLive(url, none) {
  if (!url) {
    parts.liveQr.replaceChildren(el('span', { className: 'lan-qr-note', text: none }));
    parts.liveUrl.textContent = '—';
    parts.overlayUrl.textContent = '';
    return;
  }
  parts.liveUrl.textContent = url;
  parts.overlayUrl.textContent = `直播叠加层（透明背景，用于推流软件的浏览器源）：${url}?overlay=1`;
  drawQr(parts.liveQr, url, open?.lane ?? 0);
}

/** The QR code of `url` into `target`, while the dialog still shows `lane`. */
function drawQr(target, url, lane) {
  const cached = lan.cachedQr(url);
  if (cached) return showQr(target, cached);
  target.replaceChildren(el('span', { className: 'lan-qr-note', text: '二维码生成中…' }));
  void lan.qrPicture(url).then((svg) => {
    if (!open || open.lane !== lane) return;
    if (svg) showQr(target, svg);
    else target.replaceChildren(el('span', { className: 'lan-qr-note', text: '二维码生成失败（详见日志）' }));
  });
}

function showQr(target, svg) {
  const box = el('div', { className: 'lan-qr-svg' });
  box.innerHTML = svg;
  target.replaceChildren(box);
}

/**
 * @param {number} lane @param {import('./terminals.js').ClientSummary[]} terms @param {boolean} judgeLane
 * @param {string} [none] the empty list's text (without the service there is no QR code to point at)
 */
function drawList(lane, terms, judgeLane, none = '还没有终端连入：让手机扫描上方二维码。') {
  parts.count.textContent = String(terms.length);
  if (terms.length === 0) {
    parts.list.replaceChildren(el('div', { className: 'lan-empty', text: none }));
    return;
  }
  parts.list.replaceChildren(...terms.map((t) => row(t, judgeLane)));
}

function row(t, judgeLane) {
  const state = judgeLane ? '判定器接管：只读查看'
    : t.master ? '主控：可发车 / 记圈，成绩直接入库'
      : t.authorized ? '已授权：可操作并回传参考成绩' : '未授权：只读查看主机成绩';
  const buttons = [];
  const master = /** @type {HTMLButtonElement} */ (el('button', {
    type: 'button', className: t.master ? 'btn' : 'btn primary', text: t.master ? '取消主控' : '设为主控', dataset: { action: 'master', clientId: String(t.clientId) },
  }));
  if (judgeLane && !t.master) {
    master.disabled = true;
    master.title = JUDGE_TIP;
  }
  master.addEventListener('click', () => act(lan.setMaster(t.clientId, !t.master)));
  buttons.push(master);
  if (!t.master) {
    const auth = /** @type {HTMLButtonElement} */ (el('button', {
      type: 'button', className: 'btn', text: t.authorized ? '取消授权' : '允许操作', dataset: { action: 'authorize', clientId: String(t.clientId) },
    }));
    if (judgeLane && !t.authorized) {
      auth.disabled = true;
      auth.title = JUDGE_TIP;
    }
    auth.addEventListener('click', () => act(lan.authorize(t.clientId, !t.authorized)));
    buttons.push(auth);
  }
  const tone = t.master ? 'master' : t.authorized ? 'authorized' : 'readonly';
  return el('div', { className: `lan-row ${tone}`, dataset: { clientId: String(t.clientId) } }, [
    el('div', { className: 'lan-row-text' }, [el('div', { className: 'lan-name', text: t.name }), el('div', { className: 'lan-state', text: state })]),
    el('div', { className: 'lan-row-actions' }, buttons),
  ]);
}

/** @param {Promise<string | null>} done */
async function act(done) {
  const error = await done;
  errorHint = error ?? '';
  await lan.refreshClients();
  refreshTerminalDialog();
}
