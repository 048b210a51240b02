// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { useDialogStore } = await import('../stores/dialogStore');
const { SaveProjectDialog } = await import('./SaveProjectDialog');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  fake.reset();
  useDialogStore.setState({ saveDialogOpen: false });
});

describe('the Save Project dialog, a held Enter', () => {
  // A save that fails at once hands the focus to a button of the dialog; the browser pressed that
  // button again on each repeat of the key (Close closed the dialog and lost the typed name).
  it.each(['Close', 'Cancel', 'Save'])('presses %s once: its repeats are refused to the browser', async (button) => {
    await act(async () => {
      render(<SaveProjectDialog />);
      useDialogStore.getState().openSaveDialog('saveAs');
    });
    const target = within(await screen.findByRole('dialog')).getByRole('button', { name: button });
    target.focus();
    expect(fireEvent.keyDown(target, { key: 'Enter' })).toBe(true);
    expect(fireEvent.keyDown(target, { key: 'Enter', repeat: true })).toBe(false);
  });
});
