// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { useDialogStore } = await import('../stores/dialogStore');
const { handleShortcutKeyDown, registerCommand } = await import('./commands');
const { SaveProjectDialog } = await import('../documents/SaveProjectDialog');
const { setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  fake.reset();
  useDialogStore.setState({ saveDialogOpen: false });
});

describe('a text field of a closed dialog', () => {
  // The field keeps the focus until the browser moves it: Ctrl+, pressed right after Escape
  // closed the save dialog from its name field reopened nothing.
  it.each([
    { shortcut: 'CmdOrCtrl+,', key: { key: ',', ctrlKey: true } },
    { shortcut: 'CmdOrCtrl+Z', key: { key: 'z', ctrlKey: true } },
    { shortcut: 'Delete', key: { key: 'Delete' } },
  ])('lets the editor have $shortcut', async ({ shortcut, key }) => {
    const handler = vi.fn();
    const remove = registerCommand({ id: 'test.closedDialogField', label: 'Test', shortcut, handler });
    window.addEventListener('keydown', handleShortcutKeyDown);
    try {
      await act(async () => {
        render(<SaveProjectDialog />);
        useDialogStore.getState().openSaveDialog('save');
      });
      const dialog = await screen.findByRole('dialog');
      const name = within(dialog).getByRole('textbox', { name: 'Name' });
      name.focus();
      await act(async () => void fireEvent.keyDown(name, { key: 'Escape' }));
      // Closed: in its closing motion, or hidden once that has ended.
      await vi.waitFor(() => expect(`${dialog.className} ${dialog.closest<HTMLElement>('.ant-modal-wrap')?.style.display}`).toMatch(/-leave\b|none$/));
      expect(document.activeElement).toBe(name);
      await act(async () => void fireEvent.keyDown(name, key));
      expect(handler).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', handleShortcutKeyDown);
      remove();
    }
  });
});
