// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({
  invoke: async () => null,
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { SettingsDialog } = await import('./SettingsDialog');
const { useDialogStore } = await import('../stores/dialogStore');
const { useSettingsStore } = await import('../stores/settingsStore');
const { registerShellCommands } = await import('../shell/commandsShell');
const { runCommand } = await import('../shell/commands');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  useDialogStore.getState().closeSettingsDialog();
});
afterEach(() => cleanup());

function activeTab(): string | null {
  return document.querySelector('.ant-tabs-tab-active')?.textContent ?? null;
}

describe('settings dialog', () => {
  it('"About quorvane" opens the About tab and "Settings" afterwards opens General', async () => {
    const remove = registerShellCommands();
    render(<SettingsDialog />);
    await act(async () => {
      await runCommand('app.about');
    });
    expect(activeTab()).toBe('About');
    act(() => useDialogStore.getState().closeSettingsDialog());
    await act(async () => {
      await runCommand('app.settings');
    });
    expect(activeTab()).toBe('General');
    expect([...document.querySelectorAll('.ant-tabs-tab')].map((t) => t.textContent)).toEqual([
      'General',
      'Effects',
      'Integrations',
      'Account',
      'Generative AI',
      'About',
    ]);
    remove();
  });

  it('a request to open a tab while the dialog is open selects it again', () => {
    render(<SettingsDialog />);
    act(() => useDialogStore.getState().openSettingsDialog('account'));
    expect(activeTab()).toBe('Account');
    act(() => {
      fireEvent.click(screen.getByRole('tab', { name: 'Effects' }));
    });
    expect(activeTab()).toBe('Effects');
    act(() => useDialogStore.getState().openSettingsDialog('account'));
    expect(activeTab()).toBe('Account');
  });

  it.each([
    ['200', 128],
    ['2.6', 3],
  ])('typing %s in "Frame cache memory" stores %s', async (typed, stored) => {
    render(<SettingsDialog />);
    act(() => useDialogStore.getState().openSettingsDialog('effects'));
    const field = screen.getByLabelText('Frame cache memory') as HTMLInputElement;
    act(() => {
      fireEvent.focus(field);
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.blur(field);
    });
    expect(useSettingsStore.getState().frameCacheMaxGb).toBe(stored);
  });

  it('offers only the in-page canvas without a native presenter', () => {
    render(<SettingsDialog />);
    act(() => useDialogStore.getState().openSettingsDialog('effects'));
    const select = screen.getByLabelText('Canvas framework').closest('.ant-select');
    expect(select?.textContent).toContain('In-page canvas');
  });
});
