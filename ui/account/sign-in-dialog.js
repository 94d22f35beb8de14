// @ts-check
// "登录" / "注册账号": one dialog with two modes. The password lives only in
// its field and is cleared when the dialog opens, closes or succeeds.
import { el } from '../core/dom.js';
import { createModal } from '../core/modal.js';
import { latestWins } from '../core/latest.js';

const MODES = Object.freeze({
  signIn: {
    title: '登录',
    hint: '登录后本机将绑定到该账号；不登录也可以直接关闭，继续匿名使用（服务端会把本机记为匿名终端）。',
    submit: '登录',
    waiting: '登录中…',
    switchTo: '没有账号？注册',
    done: (name) => `已登录：${name}`,
  },
  create: {
    title: '注册账号',
    hint: '注册后本机将绑定到新账号；一个账号可以绑定多台设备。不登录也可以直接关闭，继续匿名使用。',
    submit: '注册',
    waiting: '注册中…',
    switchTo: '已有账号？登录',
    done: (name) => `已注册并登录：${name}`,
  },
});

/** @typedef {keyof typeof MODES} Mode */

/**
 * What a submission may send, or the error to show instead.
 * @param {{ userName: string, password: string }} fields
 * @returns {{ error: string } | { userName: string, password: string }}
 */
export function checkSignIn({ userName, password }) {
  const name = userName.trim();
  if (!name) return { error: '请输入用户名' };
  if (!password) return { error: '请输入密码' };
  return { userName: name, password };
}

let ui = /** @type {null | ReturnType<typeof build>} */ (null);

/**
 * @param {{ notice: (text: string) => void,
 *   withClient: (op: (c: import('./client.js').AccountClient) => Promise<import('./client.js').Answer>) => Promise<import('./client.js').Answer> }} p
 */
export function buildSignInDialog(p) {
  ui = build(p);
}

/** @param {Parameters<typeof buildSignInDialog>[0]} p */
function build({ notice, withClient }) {
  /** @type {Mode} */
  let mode = 'signIn';
  const seq = latestWins();
  const modal = createModal({ id: 'signInDialog', title: MODES.signIn.title, className: 'narrow account-dialog', onClose: () => { seq.drop(); reset(); } });
  const input = (id, attrs) => /** @type {HTMLInputElement} */ (el('input', { id, className: 'account-input', autocomplete: 'off', spellcheck: 'false', ...attrs }));
  const userName = input('signInUser', { type: 'text', maxlength: 30, placeholder: '2~30 位字母 / 数字 / 下划线' });
  const password = input('signInPassword', { type: 'password', maxlength: 64, placeholder: '不能为空', autocomplete: 'new-password' });
  const nickname = input('signInNickname', { type: 'text', maxlength: 30, placeholder: '可留空，默认同用户名' });
  const field = (label, node) => el('label', { className: 'account-field' }, [el('span', { text: label }), node]);
  const nicknameRow = field('昵称', nickname);
  const hint = el('p', { className: 'modal-hint', id: 'signInHint' });
  const error = el('div', { className: 'account-error', id: 'signInError', role: 'alert' });
  const submit = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', className: 'btn primary', id: 'signInSubmit' }));
  const switcher = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', className: 'link-btn', id: 'signInSwitch' }));
  modal.body.append(hint, field('用户名', userName), field('密码', password), nicknameRow, error);
  modal.footer.append(switcher, el('span', { className: 'grow' }), submit);

  function draw() {
    const m = MODES[mode];
    modal.title.textContent = m.title;
    hint.textContent = m.hint;
    submit.textContent = submit.disabled ? m.waiting : m.submit;
    switcher.textContent = m.switchTo;
    nicknameRow.hidden = mode !== 'create';
  }
  function reset() {
    password.value = '';
    error.textContent = '';
    submit.disabled = false;
    draw();
  }

  async function send() {
    if (submit.disabled) return;
    const checked = checkSignIn({ userName: userName.value, password: password.value });
    if ('error' in checked) {
      error.textContent = checked.error;
      return;
    }
    const m = MODES[mode];
    const creating = mode === 'create';
    const mine = seq.begin();
    error.textContent = '';
    submit.disabled = true;
    switcher.disabled = true;
    draw();
    const answer = await withClient((c) => creating ? c.createAccount(checked.userName, checked.password, nickname.value) : c.signIn(checked.userName, checked.password));
    if (mine.stale()) return; // closed meanwhile: the account (if any) is already taken over
    submit.disabled = false;
    switcher.disabled = false;
    if (answer.success === true && answer.data?.userId) {
      password.value = '';
      modal.hide();
      const data = answer.data;
      notice(m.done(data.displayName || data.userName || checked.userName));
      return;
    }
    error.textContent = answer.success === true ? '操作失败，请稍后再试' : answer.message || '操作失败，请稍后再试';
    draw();
  }

  submit.addEventListener('click', () => void send());
  switcher.addEventListener('click', () => {
    mode = mode === 'signIn' ? 'create' : 'signIn';
    error.textContent = '';
    draw();
    userName.focus();
  });
  for (const node of [userName, password, nickname]) {
    node.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        void send();
      }
    });
  }

  return {
    open() {
      seq.drop();
      mode = 'signIn';
      reset();
      switcher.disabled = false;
      modal.show(userName);
    },
    isOpen: () => modal.isOpen(),
  };
}

/** Opens the dialog in sign-in mode (no-op while it is already open). */
export function openSignIn() {
  if (ui && !ui.isOpen()) ui.open();
}
