import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chineseNumber, timeWords, laneWords, whoWords, lapCallText } from '../../../ui/timing/lap-call-text.js';

test('numbers, lanes and times as they are spoken', () => {
  const numbers = [[0, '零'], [2, '二'], [9, '九'], [10, '十'], [12, '十二'], [20, '二十'], [30, '三十'], [45, '四十五'], [105, '一零五']];
  for (const [n, words] of numbers) assert.equal(chineseNumber(n), words, String(n));
  assert.deepEqual([0, 1, 2, 3].map(laneWords), ['一号道', '二号道', '三号道', '四号道']);
  const times = [
    [12345, '十二秒三四'],      // cut to hundredths, not rounded
    [12349, '十二秒三四'],
    [9050, '九秒零五'],
    [10000, '十秒零零'],
    [999, '零秒九九'],
    [59999, '五十九秒九九'],
    [60000, '一分零秒零零'],
    [65042, '一分五秒零四'],
    [125000, '两分五秒零零'],
    [-5, '零秒零零'],
  ];
  for (const [ms, words] of times) assert.equal(timeWords(ms), words, String(ms));
});

test('who a call names: the pilot or the lane name, the default lane name as "N号道"', () => {
  const cases = [
    [0, '赛道 1', '赛道 1', '一号道'],
    [3, '赛道 4', '赛道 4', '四号道'],
    [1, '张三', '赛道 2', '张三'],
    [2, ' 红队 ', '赛道 3', '红队'],
    [2, '', '赛道 3', '三号道'],
  ];
  for (const [lane, title, def, who] of cases) assert.equal(whoWords(lane, title, def), who, title);
});

test('the whole call of a lap and of the finishing lap', () => {
  const cases = [
    [{ who: '一号道', lapNo: 2, lapMs: 12345 }, '一号道 第二圈 十二秒三四'],
    [{ who: '张三', lapNo: 11, lapMs: 65042 }, '张三 第十一圈 一分五秒零四'],
    [{ who: '二号道', lapNo: 3, lapMs: 10500, position: 1 }, '二号道 第三圈 十秒五零 完赛 第一名'],
    [{ who: '李四', lapNo: 3, lapMs: 9990, position: 4 }, '李四 第三圈 九秒九九 完赛 第四名'],
    [{ who: '三号道', lapNo: 1, lapMs: 8000, position: null }, '三号道 第一圈 八秒零零'],
  ];
  for (const [lap, text] of cases) assert.equal(lapCallText(lap), text);
});
