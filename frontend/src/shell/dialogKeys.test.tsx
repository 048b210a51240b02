// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { useDialogStore } = await import('../stores/dialogStore');
const { useConfirmStore } = await import('../stores/confirmStore');
const { usePasteAnimationStore } = await import('../timeline/layerAnimation');
const { handleShortcutKeyDown, registerCommand } = await import('./commands');
const { ConfirmDialogHost } = await import('./ConfirmDialogHost');
const { SaveProjectDialog } = await import('../documents/SaveProjectDialog');
const { MissingMediaDialog } = await import('../documents/MissingMediaDialog');
const { SettingsDialog } = await import('../settings/SettingsDialog');
const { StillExportDialog } = await import('../export/StillExportDialog');
const { PasteAnimationDialog } = await import('../timeline/PasteAnimationDialog');
const { setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  fake.reset();
  useDialogStore.setState({ saveDialogOpen: false, missingMediaDialogOpen: false, settingsDialogOpen: false, exportDialogOpen: false });
  useConfirmStore.getState().props && useConfirmStore.getState().answer('cancel');
  usePasteAnimationStore.setState({ question: null });
});

// The editor's shortcuts, the arrow-key nudge and the transport listen on the window: Delete
// removed the selected layers behind a dialog, the arrows nudged them, Ctrl+Z undid an edit of
// the project and Space started playback.
const EDITOR_KEYS = [
  { key: 'Delete' },
  { key: 'Backspace' },
  { key: 'ArrowLeft' },
  { key: 'ArrowDown', shiftKey: true },
  { key: 'z', ctrlKey: true },
  { key: ' ' },
];

// `removedClosed`: the dialog leaves the page when it closes, and the focus with it.
const DIALOGS: { name: string; view: () => ReactElement; open: () => void; button: string; removedClosed?: true }[] = [
  { name: 'Save Project', view: () => <SaveProjectDialog />, open: () => useDialogStore.getState().openSaveDialog('save'), button: 'Cancel' },
  { name: 'Missing media', view: () => <MissingMediaDialog />, open: () => useDialogStore.getState().setMissingMediaDialogOpen(true), button: 'Close' },
  { name: 'Settings', view: () => <SettingsDialog />, open: () => useDialogStore.getState().openSettingsDialog(), button: 'Close' },
  { name: 'Export Still Image', view: () => <StillExportDialog />, open: () => useDialogStore.getState().openExportDialog('still'), button: 'Cancel' },
  { name: 'Delete?', view: () => <ConfirmDialogHost />, open: () => void useConfirmStore.getState().ask({ title: 'Delete?', content: 'Sure?' }), button: 'Cancel', removedClosed: true },
  {
    name: 'Paste animation',
    view: () => <PasteAnimationDialog />,
    open: () => usePasteAnimationStore.setState({ question: { copiedDuration: 2, projectDuration: 4, baseVideo: false, resolve: () => {} } }),
    button: 'Keep Timing',
    removedClosed: true,
  },
];

/** Shows the dialog of `entry` and answers it with its `button`. */
async function openDialog(entry: Pick<(typeof DIALOGS)[number], 'name' | 'view' | 'open' | 'button'>): Promise<{ dialog: HTMLElement; target: HTMLElement }> {
  await act(async () => {
    render(entry.view());
    entry.open();
  });
  const dialog = await screen.findByRole('dialog');
  expect(within(dialog).getAllByText(entry.name).length).toBeGreaterThan(0);
  return { dialog, target: within(dialog).getAllByRole('button', { name: entry.button })[0]! };
}

function recordWindowKeys(): { keys: string[]; stop: () => void } {
  const keys: string[] = [];
  const onKey = (e: KeyboardEvent) => keys.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.key}`);
  window.addEventListener('keydown', onKey);
  return { keys, stop: () => window.removeEventListener('keydown', onKey) };
}

describe('keys pressed in a modal dialog', () => {
  it.each(DIALOGS)('stay in the $name dialog; Escape and Tab go on', async ({ name, view, open, button }) => {
    const { target } = await openDialog({ name, view, open, button });
    const window_ = recordWindowKeys();
    try {
      for (const key of EDITOR_KEYS) fireEvent.keyDown(target, key);
      expect(window_.keys).toEqual([]);
      fireEvent.keyDown(target, { key: 'Tab' });
      fireEvent.keyDown(target, { key: 'Escape' });
      expect(window_.keys).toEqual(['Tab', 'Escape']);
    } finally {
      window_.stop();
    }
  });

  // The browser undoes the text typed last anywhere in the page: Ctrl+Z on a switch of the
  // settings took a letter off the text of a Text layer behind the dialog.
  it.each(DIALOGS)("keep the browser's own undo and redo from a control of the $name dialog", async ({ name, view, open, button }) => {
    const { target } = await openDialog({ name, view, open, button });
    for (const key of [{ key: 'z', ctrlKey: true }, { key: 'Z', ctrlKey: true, shiftKey: true }, { key: 'y', ctrlKey: true }, { key: 'z', metaKey: true }]) {
      // `fireEvent` answers false for an event whose default was prevented.
      expect(fireEvent.keyDown(target, key), JSON.stringify(key)).toBe(false);
    }
  });

  it('leave Ctrl+Z to a text field of a dialog, as its own undo', async () => {
    await act(async () => {
      render(<SaveProjectDialog />);
      useDialogStore.getState().openSaveDialog('save');
    });
    const name = within(await screen.findByRole('dialog')).getByLabelText('Name');
    expect(fireEvent.keyDown(name, { key: 'z', ctrlKey: true })).toBe(true);
  });

  // A click on a dialog's text gives the focus to the dialog itself, which holds its content.
  it.each(DIALOGS)('stay in the $name dialog while the dialog itself has the focus', async ({ name, view, open, button }) => {
    const { dialog } = await openDialog({ name, view, open, button });
    const window_ = recordWindowKeys();
    try {
      for (const key of EDITOR_KEYS) fireEvent.keyDown(dialog, key);
      expect(window_.keys).toEqual([]);
      fireEvent.keyDown(dialog, { key: 'Escape' });
      expect(window_.keys).toEqual(['Escape']);
    } finally {
      window_.stop();
    }
  });

  // The focus stays on the control of a closed dialog until the browser moves it: Ctrl+, pressed
  // right after Escape closed the settings went to the closed dialog and reopened nothing.
  it.each(DIALOGS.filter((d) => !d.removedClosed))('let the editor have the keys pressed on a control of the closed $name dialog', async ({ name, view, open, button }) => {
    const { dialog, target } = await openDialog({ name, view, open, button });
    target.focus();
    await act(async () => {
      fireEvent.keyDown(target, { key: 'Escape' });
    });
    // Closed: in its closing motion, or hidden once that has ended.
    await vi.waitFor(() => expect(`${dialog.className} ${dialog.closest<HTMLElement>('.ant-modal-wrap')?.style.display}`).toMatch(/-leave\b|none$/));
    expect(target.isConnected).toBe(true);
    const window_ = recordWindowKeys();
    try {
      for (const key of EDITOR_KEYS) fireEvent.keyDown(target, key);
      fireEvent.keyDown(dialog, { key: ',', ctrlKey: true });
      expect(window_.keys).toEqual([...EDITOR_KEYS.map((k) => `${k.ctrlKey ? 'Ctrl+' : ''}${k.key}`), 'Ctrl+,']);
    } finally {
      window_.stop();
    }
  });

  it('closes the dialog on Escape without clearing the view mode behind it', async () => {
    const clearViewMode = vi.fn();
    const removeClear = registerCommand({ id: 'view.clearViewMode', label: 'Clear View Mode', shortcut: 'Escape', handler: clearViewMode });
    window.addEventListener('keydown', handleShortcutKeyDown);
    try {
      await act(async () => {
        render(<SettingsDialog />);
        useDialogStore.getState().openSettingsDialog();
      });
      const target = within(await screen.findByRole('dialog')).getAllByRole('button', { name: 'Close' })[0];
      await act(async () => {
        fireEvent.keyDown(target, { key: 'Escape' });
      });
      expect(useDialogStore.getState().settingsDialogOpen).toBe(false);
      expect(clearViewMode).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', handleShortcutKeyDown);
      removeClear();
    }
  });

  it('lets the Close Project shortcut reach the editor from the unsaved-changes question', async () => {
    const removeClose = registerCommand({ id: 'project.close', label: 'Close Project', shortcut: 'CmdOrCtrl+W', handler: () => {} });
    await act(async () => {
      render(<ConfirmDialogHost />);
      void useConfirmStore.getState().ask({ title: 'Unsaved changes', content: 'Save?' });
    });
    const target = within(await screen.findByRole('dialog')).getByRole('button', { name: 'Cancel' });
    const window_ = recordWindowKeys();
    try {
      fireEvent.keyDown(target, { key: 'Delete' });
      fireEvent.keyDown(target, { key: 'w', ctrlKey: true });
      expect(window_.keys).toEqual(['Ctrl+w']);
    } finally {
      window_.stop();
      removeClose();
    }
  });
});
