// @ts-check
// The account client on the desk: one client per document, created on first
// use; the title bar's account button; the who-am-I at the start of the desk.
import { errorText, inShell, warn } from '../core/host.js';
import { AccountClient } from './client.js';
import { keyStore } from './storage.js';
import { fetchTransport, hostTransport } from './transport.js';
import { identitySource, loadSettings, localIp } from './ports.js';
import { buildSignInDialog, openSignIn } from './sign-in-dialog.js';
import { buildAccountDialog, openAccountDialog } from './account-dialog.js';

/** @type {Promise<AccountClient> | null} */
let clientMade = null;

/** The one client of this document; a failed creation is tried again next time. */
export function accountClient() {
  if (!clientMade) {
    clientMade = (async () => {
      const settings = await loadSettings();
      const store = keyStore();
      const client = new AccountClient({ settings, identity: identitySource(store, settings.deviceType), localIp, store, send: inShell() ? hostTransport() : fetchTransport() });
      follow(client.account);
      client.watch(follow);
      return client;
    })();
    clientMade.catch((err) => {
      warn('账号', '账号客户端不可用:', errorText(err));
      clientMade = null;
    });
  }
  return clientMade;
}

/**
 * Runs one operation of the client; a client that cannot be made answers a
 * failure like any other.
 * @param {(c: AccountClient) => Promise<import('./client.js').Answer>} op
 * @returns {Promise<import('./client.js').Answer>}
 */
export async function withClient(op) {
  try {
    return await op(await accountClient());
  } catch (err) {
    return { success: false, message: errorText(err) };
  }
}

/** @param {import('./client.js').Account | null} account */
function drawButton(account) {
  const btn = document.getElementById('accountBtn');
  const label = document.getElementById('accountLabel');
  if (!btn || !label) return;
  btn.classList.toggle('signed-in', !!account);
  label.textContent = account ? account.displayName || account.userName : '登录';
  btn.title = account ? `账号：${account.userName}（点击查看 / 退出）` : '登录 / 注册账号';
}

let current = /** @type {import('./client.js').Account | null} */ (null);

/** @param {import('./client.js').Account | null} account */
function follow(account) {
  current = account;
  drawButton(account);
}

/**
 * Builds the dialogs and binds the account button.
 * @param {{ notice: (text: string) => void }} p
 */
export function installAccount({ notice }) {
  buildSignInDialog({ notice, withClient });
  buildAccountDialog({ notice, withClient, account: () => current });
  drawButton(null);
  document.getElementById('accountBtn')?.addEventListener('click', () => {
    if (current) openAccountDialog();
    else openSignIn();
  });
}

/**
 * Start of the desk: the stored account at once, then the service's word.
 * The sign-in dialog opens by itself only when the service is reachable and
 * this desk is not signed in.
 */
export async function startAccount() {
  const btn = document.getElementById('accountBtn');
  let client;
  try {
    client = await accountClient();
  } catch {
    if (btn) btn.dataset.state = 'unreachable';
    return;
  }
  const { answered } = await client.whoAmI();
  const state = answered ? (client.account ? 'auth' : 'anonymous') : client.account ? 'auth' : 'unreachable';
  if (btn) btn.dataset.state = state;
  if (state === 'anonymous') openSignIn();
}
