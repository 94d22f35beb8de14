// Drives the data dialog of a running desk the way an operator does: clicks
// on its buttons, typing into its fields, answers to its confirm dialog.
import { Key } from './lib/webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class DataDialog {
  /** @param {import('./lib/desk.mjs').Desk} desk */
  constructor(desk) {
    this.desk = desk;
  }

  /** Number of the last finished render of the dialog (0 before the first). */
  done() {
    return this.desk.eval(() => {
      const m = document.getElementById('dataMain');
      return m ? { seq: Number(m.dataset.seq || 0), done: Number(m.dataset.done || 0) } : { seq: 0, done: 0 };
    });
  }

  /** Runs `action`, then waits until a render started after it has finished. */
  async rendered(action, timeoutMs = 8000) {
    const before = (await this.done()).seq;
    await action();
    const end = Date.now() + timeoutMs;
    for (;;) {
      const r = await this.done();
      if (r.seq > before && r.done === r.seq) return;
      if (Date.now() > end) throw new Error(`no render after action (seq ${r.seq}, done ${r.done})`);
      await sleep(40);
    }
  }

  /** Opens the dialog at a page through its item of the menu bar. */
  async open(page, menuAction) {
    const action = menuAction ?? `data-${page}`;
    const menu = action.startsWith('data-results') || action === 'data-maintain' ? 'results' : 'event';
    await this.rendered(async () => {
      await this.desk.click(`.menu[data-menu="${menu}"] .menu-title`);
      await this.desk.click(`.menu[data-menu="${menu}"] [data-action="${action}"]`);
    });
  }

  isOpen() {
    return this.desk.eval(() => !!document.getElementById('dataDialog')?.open);
  }

  nav(tab) {
    return this.rendered(() => this.desk.click(`#dataNav [data-tab="${tab}"]`));
  }

  sub(key) {
    return this.rendered(() => this.desk.click(`#dataMain [data-sub="${key}"]`));
  }

  /** The toolbar's primary button (new row / close form). */
  primary() {
    return this.rendered(() => this.desk.click('#dataMain .dd-toolbar [data-role="new"]'));
  }

  /** Clicks a toolbar button by its text. */
  async toolbarButton(text) {
    await this.rendered(() => this.desk.evalAsync((t) => {
      const b = [...document.querySelectorAll('#dataMain .dd-toolbar button')].find((x) => x.textContent === t);
      if (!b) throw new Error(`no toolbar button ${t}`);
      b.click();
    }, text));
  }

  /** Types into a text or number field with real key presses (clears it first). */
  async type(key, text) {
    const id = await this.desk.session.find(`#df-${key}`);
    await this.desk.eval((k) => { const el = document.getElementById(`df-${k}`); el.value = ''; el.focus(); }, key);
    if (text !== '') await this.desk.session.sendKeys(id, text);
  }

  /** Sets a select or date field as a person picking a value would. */
  set(key, value) {
    return this.desk.eval((k, v) => {
      const el = document.getElementById(`df-${k}`);
      if (!el) throw new Error(`no field ${k}`);
      el.value = v;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return el.value;
    }, key, value);
  }

  /** Chooses the select option whose label is `label`. */
  choose(key, label) {
    return this.desk.eval((k, l) => {
      const el = document.getElementById(`df-${k}`);
      const o = [...el.options].find((x) => x.textContent === l);
      if (!o) throw new Error(`no option ${l} in ${k}: ${[...el.options].map((x) => x.textContent)}`);
      el.value = o.value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return o.value;
    }, key, label);
  }

  /** Values of the open form, by key. */
  formValues() {
    return this.desk.eval(() => Object.fromEntries(
      [...document.querySelectorAll('#dataMain .df-form [name]')].map((el) => [el.name, el.value])));
  }

  /** Labels of a select's options. */
  options(key) {
    return this.desk.eval((k) => [...document.getElementById(`df-${k}`).options].map((o) => o.textContent), key);
  }

  /** Clicks "保存" and waits for the page to render again (a successful save). */
  save() {
    return this.rendered(() => this.desk.click('#dataMain .df-form button[type="submit"]'));
  }

  /**
   * Clicks "保存" when the save is expected to be refused with `reason`, and
   * waits (bounded) until the refusal is shown, in the hint line or under a
   * field: a refusal from the database arrives only after its round trip.
   * The page must not have rendered again meanwhile (nothing was stored).
   */
  async saveRefused(reason, timeoutMs = 8000) {
    const before = (await this.done()).seq;
    await this.desk.click('#dataMain .df-form button[type="submit"]');
    const shown = () => this.desk.eval((r) => document.getElementById('dataHint')?.textContent === r
      || [...document.querySelectorAll('#dataMain .df-error:not([hidden])')].some((e) => e.textContent === r), reason);
    const end = Date.now() + timeoutMs;
    while (!(await shown())) {
      if (Date.now() > end) throw new Error(`save not refused with「${reason}」(hint: ${await this.hint()})`);
      await sleep(40);
    }
    const after = (await this.done()).seq;
    if (after !== before) throw new Error(`a refused save rendered the page again (seq ${before} → ${after})`);
  }

  /** Presses Enter in a field: the form saves and the page renders again. */
  enterIn(key) {
    return this.rendered(async () => {
      const id = await this.desk.session.find(`#df-${key}`);
      await this.desk.session.sendKeys(id, Key.Enter);
    });
  }

  /** Rows of the page's table as arrays of cell texts (the empty row as one cell). */
  rows(css = '#dataMain table.dt') {
    return this.desk.eval((s) => [...document.querySelectorAll(`${s} tbody tr`)]
      .map((tr) => [...tr.cells].map((td) => td.innerText.trim())), css);
  }

  /** Buttons of the row whose first or second cell starts with `rowText`. */
  rowButtons(rowText) {
    return this.desk.eval((t) => {
      const tr = [...document.querySelectorAll('#dataMain table.dt tbody tr')]
        .find((r) => [...r.cells].slice(0, 2).some((c) => c.innerText.trim().startsWith(t)));
      return tr ? [...tr.querySelectorAll('button')].map((b) => ({ text: b.textContent, disabled: b.disabled, danger: b.classList.contains('danger') })) : null;
    }, rowText);
  }

  /** Clicks a row button by the row's text and the button's text; no wait. */
  async clickRow(rowText, buttonText) {
    const ok = await this.desk.eval((t, b) => {
      const tr = [...document.querySelectorAll('#dataMain table.dt tbody tr')]
        .find((r) => [...r.cells].slice(0, 2).some((c) => c.innerText.trim().startsWith(t)));
      const btn = tr && [...tr.querySelectorAll('button')].find((x) => x.textContent === b);
      if (!btn) return false;
      document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
      btn.setAttribute('data-e2e-target', '1');
      return true;
    }, rowText, buttonText);
    if (!ok) throw new Error(`no button ${buttonText} in row ${rowText}`);
    await this.desk.click('[data-e2e-target="1"]');
  }

  /** Clicks a row button and waits for the render that follows. */
  row(rowText, buttonText) {
    return this.rendered(() => this.clickRow(rowText, buttonText));
  }

  /** The open confirm dialog's texts, or null. */
  confirmShown() {
    return this.desk.eval(() => {
      const d = document.getElementById('confirmDialog');
      if (!d?.open) return null;
      const ok = d.querySelector('[data-role="confirm"]');
      return {
        title: d.querySelector('h3').textContent,
        message: d.querySelector('.dd-confirm-message').textContent,
        confirm: ok.textContent,
        danger: ok.classList.contains('danger'),
        focused: document.activeElement === ok,
      };
    });
  }

  async waitConfirm() {
    return this.desk.waitFor(() => {
      const d = document.getElementById('confirmDialog');
      return d?.open ? true : false;
    }, 4000);
  }

  /** Answers the confirm dialog with its confirm button and waits for the render. */
  confirmYes() {
    return this.rendered(() => this.desk.click('#confirmDialog [data-role="confirm"]'));
  }

  /** Row button that asks first, answered yes. */
  async rowConfirmed(rowText, buttonText) {
    await this.clickRow(rowText, buttonText);
    await this.waitConfirm();
    const shown = await this.confirmShown();
    await this.confirmYes();
    return shown;
  }

  hint() {
    return this.desk.text('#dataHint');
  }

  context() {
    return this.desk.text('#dataContext');
  }

  main() {
    return this.desk.eval(() => document.getElementById('dataMain').innerText);
  }

  /** Chips of the roster candidates. */
  chips() {
    return this.desk.eval(() => [...document.querySelectorAll('#dataMain .dd-chips .chip')].map((c) => c.textContent));
  }

  /** Clicks a roster candidate chip. */
  async chip(text, expectRender = true) {
    const act = async () => {
      await this.desk.eval((t) => {
        const c = [...document.querySelectorAll('#dataMain .dd-chips .chip')].find((x) => x.textContent === t);
        if (!c) throw new Error(`no chip ${t}`);
        document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
        c.setAttribute('data-e2e-target', '1');
      }, text);
      await this.desk.click('[data-e2e-target="1"]');
    };
    if (expectRender) await this.rendered(act);
    else { await act(); await sleep(400); }
  }
}

/** Screenshot after the page has painted its latest state. */
export async function shot(desk, name) {
  await desk.evalAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
  return desk.screenshot(name);
}
