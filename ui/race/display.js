// @ts-check
// The race context as the timing screen shows it: the context line, the labels
// of the "赛事" and "成绩" menus and the subtitle under the title. Refreshed
// after every context, flow-setting and heat change; a burst of refreshes
// becomes one more refresh after the one running. Only shows: what follows
// from the context (the category's lap count) is the race flow's business.
import { warn, errorText } from '../core/host.js';
import { ports } from '../data/ports.js';
import { flowState } from './flow-state.js';
import { getRaceContext } from './context.js';
import { databaseHandle } from '../data/db.js';
import { getEvent, getCategory, getHeat, listHeats } from '../data/records.js';
import { upcomingHeat } from './heat-order.js';
import { heatLabel } from '../data/labels.js';
import { coalesced } from '../core/latest.js';
import { isOfficialContext } from '../timing/settings-doc.js';
import { currentOnDeck, onDeckText } from './on-deck.js';

const PRACTICE_SUB = '4 赛道 · 过门触发 · 毫秒精度';

/** Last context line, for judges and lane terminals. */
let lastLine = { text: '练习模式 · 不记录成绩', official: false };

/** The context line as last shown, with its official mark. */
export function contextLine() {
  return { ...lastLine };
}

/**
 * What the four elements show for a context. Pure, for the screen and tests.
 * Without a current heat the line names the heat the next start goes into.
 * @param {{official: boolean, eventChosen: boolean, eventName?: string | null, categoryName?: string | null, heat?: {roundNo: number, heatNo: number} | null, next?: {roundNo: number, heatNo: number} | null}} c
 */
export function contextTexts(c) {
  if (!c.official) {
    return {
      eventState: c.eventChosen ? '已选赛事 · 未选赛项（练习模式）' : '练习模式 · 不记录成绩',
      menuEventLabel: c.eventChosen ? '已选赛事 · 未选赛项' : '未选择赛事',
      menuHeatLabel: '未选择轮 / 组',
      brandSub: PRACTICE_SUB,
      official: false,
    };
  }
  const pair = `${c.eventName || '赛事'} · ${c.categoryName || '赛项'}`;
  const heat = c.heat ? heatLabel(c.heat) : c.next ? `下一组：${heatLabel(c.next)}` : '未建组';
  return { eventState: `${pair} · ${heat}`, menuEventLabel: pair, menuHeatLabel: heat, brandSub: pair, official: true };
}

function setText(id, text) {
  const doc = /** @type {any} */ (globalThis).document;
  const el = doc ? doc.getElementById(id) : null;
  if (!el) return null;
  if (el.textContent !== text) el.textContent = text;
  return el;
}

/**
 * Refreshes the context display (skipped while mirroring another desk).
 * Answers the category read for it (null outside official mode or without
 * the database).
 * @type {() => Promise<{ category: any | null }>}
 */
export const refreshContextDisplay = coalesced(async () => {
  if (ports.screen.isMirroring()) {
    showOnDeck('');
    return { category: null };
  }
  const ctx = getRaceContext();
  const official = isOfficialContext(ctx);
  let eventName = null;
  let categoryName = null;
  let heat = null;
  let category = null;
  let next = null;
  if (official && databaseHandle()) {
    try {
      const [event, cat] = await Promise.all([getEvent(/** @type {string} */ (ctx.eventGuid)), getCategory(/** @type {string} */ (ctx.categoryGuid))]);
      category = cat ?? null;
      eventName = event ? event.name : null;
      categoryName = category ? category.name : null;
      heat = flowState.currentHeat ?? (ctx.heatGuid ? await getHeat(ctx.heatGuid) : null);
      if (!heat) next = upcomingHeat(await listHeats(/** @type {string} */ (ctx.categoryGuid)), ports.settings.getRaceFlow().autoCreateHeat);
    } catch (err) {
      warn('数据', '读取赛事信息失败:', errorText(err));
    }
  } else if (official) {
    heat = flowState.currentHeat;
  }
  const t = contextTexts({ official, eventChosen: Boolean(ctx.eventGuid), eventName, categoryName, heat, next });
  lastLine = { text: t.eventState, official };
  const line = setText('eventState', t.eventState);
  if (line) {
    line.classList.toggle('official', official);
    line.dataset.official = official ? '1' : '0';
  }
  setText('menuEventLabel', t.menuEventLabel);
  setText('menuHeatLabel', t.menuHeatLabel);
  setText('brandSub', t.brandSub);
  let deck = null;
  if (official && databaseHandle()) {
    try {
      deck = await currentOnDeck();
    } catch (err) {
      warn('数据', '读取下一组失败:', errorText(err));
    }
  }
  showOnDeck(onDeckText(deck));
  return { category };
});

/** The on-deck line under the context line; hidden when it has nothing to say. @param {string} text */
function showOnDeck(text) {
  const line = setText('onDeck', text);
  if (line) line.hidden = text === '';
}
