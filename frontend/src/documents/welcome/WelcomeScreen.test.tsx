// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const invoked = vi.hoisted(() => [] as string[]);
const examples = vi.hoisted(() => [] as unknown[]);

vi.mock('../../bridge', () => ({
  invoke: async (name: string) => {
    invoked.push(name);
    if (name === 'get_recent_files') {
      return [{ path: '/p/Shot.QVANE', name: 'Shot.QVANE', kind: 'project', last_opened: Date.now() / 1000 - 5400, width: 64, height: 48 }];
    }
    if (name === 'get_example_projects') return examples;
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

  it('Enter or Space on the remove button of a recent row does not open the project; on the row it does', async () => {
    render(<WelcomeScreen />);
    const row = await screen.findByRole('button', { name: 'Open Shot' });
    const remove = screen.getByRole('button', { name: 'Remove from recents (file is not deleted)' });
    // Opening shows the "Loading media" spinner at once, in the same turn as the key.
    for (const key of ['Enter', ' ']) {
      fireEvent.keyDown(remove, { key });
      expect(screen.queryByText('Loading media')).toBeNull();
    }
    fireEvent.keyDown(row, { key: 'Enter' });
    expect(screen.queryByText('Loading media')).not.toBeNull();
    await vi.waitFor(() => expect(invoked).toContain('load_project'));
  });
});

describe('examples', () => {
  it('a second click on an example while it opens opens nothing more', async () => {
    const { useProjectStore } = await import('../../stores/projectStore');
    const { useErrorBannerStore } = await import('../../stores/errorBannerStore');
    useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
    examples.push({ id: 'neon', name: 'Neon', description: 'Glow', tags: [], kind: 'still', thumbnail: null });
    const opened: string[] = [];
    let finish: (ok: boolean) => void = () => {};
    const loadExampleProject = useProjectStore.getState().loadExampleProject;
    useProjectStore.setState({
      loadExampleProject: (id: string) => {
        opened.push(id);
        return new Promise<boolean>((resolve) => (finish = resolve));
      },
    });
    try {
      render(<WelcomeScreen />);
      const row = await screen.findByText('Neon');
      act(() => fireEvent.click(row));
      act(() => fireEvent.click(row));
      await vi.waitFor(() => expect(opened.length).toBeGreaterThan(0));
      await act(async () => {});
      expect(opened).toEqual(['neon']);
      await act(async () => finish(true));
      expect(useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail])).toEqual([]);
    } finally {
      useProjectStore.setState({ loadExampleProject });
      examples.length = 0;
    }
  });
});
