// @ts-check
// The update dialog: built once with the desk's modal kit, drawn from the
// updater's state. Escape and the backdrop ask the updater first, so the
// dialog stays open while an installer downloads. It may pop up (or sit
// through a slow download) in the middle of a heat, so it leaves the timing
// keys to the lanes and opens with no button focused: Enter still starts
// the lanes and no key press answers the offer by accident.
import { el, setText, setHidden, setDisabled } from '../core/dom.js';
import { createModal } from '../core/modal.js';

/**
 * @param {{ onLater: () => void, onInstall: () => void, onCancel: () => void, requestClose: () => boolean }} actions
 */
export function buildUpdateDialog(actions) {
  const guardedClose = () => {
    if (actions.requestClose()) modal.hide();
  };
  const modal = createModal({
    id: 'updateDialog', title: '检查更新', className: 'narrow update-dialog', onBackdrop: guardedClose,
  });
  modal.title.id = 'updateTitle';
  // The browser's own Escape handling closes a <dialog>; the updater decides.
  modal.dialog.addEventListener('cancel', (ev) => {
    ev.preventDefault();
    guardedClose();
  });

  const hint = el('p', { id: 'updateHint', className: 'update-hint' });
  const current = el('span', { id: 'updateCurrent', className: 'update-version' });
  const latest = el('span', { id: 'updateLatest', className: 'update-version latest' });
  const versionRow = el('div', { id: 'updateVersionRow', className: 'update-versions' }, [
    el('div', { className: 'update-version-cell' }, [el('span', { className: 'update-version-label', text: '当前版本' }), current]),
    el('span', { className: 'update-arrow', text: '→', 'aria-hidden': 'true' }),
    el('div', { className: 'update-version-cell' }, [el('span', { className: 'update-version-label', text: '最新版本' }), latest]),
  ]);
  const notes = el('div', { id: 'updateNotes', className: 'update-notes' });
  const fill = el('div', { id: 'updateProgressFill', className: 'update-progress-fill' });
  const progressText = el('span', { id: 'updateProgressText', className: 'update-progress-text' });
  const progress = el('div', { id: 'updateProgress', className: 'update-progress' }, [
    el('div', { className: 'update-progress-bar' }, [fill]), progressText,
  ]);
  modal.body.append(hint, versionRow, notes, progress);

  const footHint = el('span', { id: 'updateFootHint', className: 'update-foot-hint grow' });
  const later = el('button', { id: 'updateLater', type: 'button', className: 'btn', text: '稍后' });
  const install = el('button', { id: 'updateInstall', type: 'button', className: 'btn primary', text: '立即更新' });
  const cancel = el('button', { id: 'updateCancel', type: 'button', className: 'btn update-cancel', text: '取消下载' });
  later.addEventListener('click', () => { actions.onLater(); modal.hide(); });
  install.addEventListener('click', () => actions.onInstall());
  cancel.addEventListener('click', () => actions.onCancel());
  modal.footer.append(footHint, cancel, later, install);

  /** @param {import('./update-model.js').UpdateModel} m */
  function draw(m) {
    setText(modal.title, m.title);
    setText(hint, m.hint);
    setHidden(versionRow, !m.versionsShown);
    setText(current, m.current);
    setText(latest, m.latest);
    setHidden(notes, !m.notesShown);
    setText(notes, m.notes);
    setHidden(progress, !m.progressShown);
    fill.style.width = `${m.progress}%`;
    setText(progressText, `${m.progress}%`);
    setText(footHint, m.foot);
    setHidden(later, !m.laterShown);
    setDisabled(later, !m.laterEnabled);
    setHidden(install, !m.installShown);
    setDisabled(install, !m.installEnabled);
    setHidden(cancel, !m.cancelShown);
    setDisabled(cancel, !m.cancelEnabled);
    setHidden(modal.close, !m.closeShown);
  }

  function open() {
    const wasOpen = modal.isOpen();
    modal.show();
    // The browser focuses the first button of a newly shown modal.
    const focused = /** @type {HTMLElement | null} */ (document.activeElement);
    if (!wasOpen && focused && modal.dialog.contains(focused)) focused.blur();
  }

  return { draw, open, close: () => modal.hide(), isOpen: modal.isOpen };
}
