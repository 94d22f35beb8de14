// @ts-check
// The signed-in account and its two-click sign-out: the first click arms
// the button for 3 s, the second unbinds this desk from the account.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { latestWins } from '../core/latest.js';

export const CONFIRM_MS = 3000;

let ui = /** @type {null | ReturnType<typeof build>} */ (null);

/**
 * @param {{ notice: (text: string) => void,
 *   withClient: (op: (c: import('./client.js').AccountClient) => Promise<import('./client.js').Answer>) => Promise<import('./client.js').Answer>,
 *   account: () => import('./client.js').Account | null }} p
 */
export function buildAccountDialog(p) {
  ui = build(p);
}

/** @param {Parameters<typeof buildAccountDialog>[0]} p */
function build({ notice, withClient, account }) {
  let armed = false;
  let armTimer = 0;
  const seq = latestWins();
  const modal = createModal({ id: 'accountDialog', title: '账号', className: 'narrow account-dialog', onClose: () => { seq.drop(); disarm(); } });
  const line = el('div', { className: 'account-line', id: 'accountLine' });
  const error = el('div', { className: 'account-error', id: 'accountError', role: 'alert' });
  const signOut = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', className: 'btn danger', id: 'accountSignOut', text: '退出登录' }));
  const close = el('button', { type: 'button', className: 'btn', id: 'accountClose', text: '关闭' });
  modal.body.append(line, error);
  modal.footer.append(el('span', { className: 'foot-note', text: '退出登录会解除本机与账号的绑定' }), signOut, close);
  close.addEventListener('click', () => modal.hide());

  function disarm() {
    clearTimeout(armTimer);
    armed = false;
    signOut.disabled = false;
    signOut.textContent = '退出登录';
    signOut.classList.remove('armed');
  }

  signOut.addEventListener('click', async () => {
    if (signOut.disabled) return;
    if (!armed) {
      armed = true;
      signOut.textContent = '再点一次确认解除绑定';
      signOut.classList.add('armed');
      armTimer = setTimeout(disarm, CONFIRM_MS);
      return;
    }
    clearTimeout(armTimer);
    signOut.disabled = true;
    error.textContent = '';
    const mine = seq.begin();
    const answer = await withClient((c) => c.signOut());
    if (mine.stale()) return;
    disarm();
    if (answer.success === true) {
      modal.hide();
      notice('已退出登录：本机已解除账号绑定');
      return;
    }
    const text = `退出登录失败：${answer.message || '未知原因'}`;
    error.textContent = text;
    notice(text);
  });

  return {
    open() {
      const a = account();
      if (!a) return;
      seq.drop();
      disarm();
      error.textContent = '';
      line.textContent = `当前账号：${a.displayName || a.userName}（${a.userName}） · 用户 ID：${a.userId}`;
      modal.show();
    },
  };
}

export function openAccountDialog() {
  ui?.open();
}
