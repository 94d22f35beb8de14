// @ts-check
// The update dialog: built once with the desk's modal kit, drawn from the
// updater's state. Escape and the backdrop ask the updater first, so the
// dialog stays open while an installer downloads.
import { el, setText, setHidden, setDisabled } from '../core/dom.js';
import { createModal } from '../core/modal.js';

/**
 * @param {{ onLater: () => void, onInstall: () => void, requestClose: () => boolean }} actions
 */
export function buildUpdateDialog(actions) {
  const guardedClose = () => {
    if (actions.requestClose()) modal.hide();
  };
  const modal = createModal({
    id: 'updateDialog', title: '检查更新', className: 'narrow update-dialog', blocksTimingKeys: true, onBackdrop: guardedClose,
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
  later.addEventListener('click', () => { actions.onLater(); modal.hide(); });
  install.addEventListener('click', () => actions.onInstall());
  modal.footer.append(footHint, later, install);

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
    setHidden(modal.close, !m.closeShown);
  }

  return { draw, open: () => modal.show(), close: () => modal.hide(), isOpen: modal.isOpen };
}
