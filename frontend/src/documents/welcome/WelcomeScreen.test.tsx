// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => ({
  invoke: async (name: string) => {
    if (name === 'get_recent_files') {
      return [{ path: '/p/Shot.QVANE', name: 'Shot.QVANE', kind: 'project', last_opened: Date.now() / 1000 - 5400, width: 64, height: 48 }];
    }
    if (name === 'get_example_projects') return [];
    return null;
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { WelcomeScreen } = await import('./WelcomeScreen');
const { useSettingsStore } = await import('../../stores/settingsStore');
const { setLogForwarder } = await import('../../shell/logger');
setLogForwarder(async () => null);

afterEach(() => cleanup());

describe('welcome screen', () => {
  it('shows recent projects with their pill, name and age', async () => {
    render(<WelcomeScreen />);
    const row = await screen.findByRole('button', { name: 'Open Shot' });
    expect(row.textContent).toContain('PRJ');
    expect(row.textContent).toContain('1 hour ago · 64 × 48');
    expect(screen.getByText('Showing 1 of 1')).toBeTruthy();
  });

  it('hiding both modules and dismissing the banner removes the learning column', async () => {
    render(<WelcomeScreen />);
    await screen.findByRole('button', { name: 'Open Shot' });
    expect(screen.queryByTestId('learning-column')).not.toBeNull();
    act(() => screen.getByRole('button', { name: 'Hide Tip of the day' }).click());
    act(() => screen.getByRole('button', { name: "Hide What's new" }).click());
    expect(screen.queryByTestId('learning-column')).not.toBeNull();
    act(() => screen.getByRole('button', { name: 'Do not show this welcome banner again' }).click());
    expect(screen.queryByTestId('learning-column')).toBeNull();
    expect(useSettingsStore.getState().welcomeBannerDismissed).toBe(true);
  });
});
