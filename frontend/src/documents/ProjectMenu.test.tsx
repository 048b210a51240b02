// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers } = await import('./testBridge');
const { ProjectMenu } = await import('./ProjectMenu');
const { setExportRunning } = await import('../effects/availability');

afterEach(() => {
  cleanup();
  setExportRunning(false);
});

describe('the project menu', () => {
  it('is disabled while an export runs', async () => {
    handlers.set('get_recent_files', () => []);
    render(<ProjectMenu />);
    const button = screen.getByRole('button', { name: /^Project menu: / });
    expect((button as HTMLButtonElement).disabled).toBe(false);
    act(() => setExportRunning(true));
    expect((button as HTMLButtonElement).disabled).toBe(true);
    act(() => setExportRunning(false));
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it('lists the projects added to the recent list since the editor opened', async () => {
    const row = (name: string) => ({ path: `/p/${name}.qvane`, name: `${name}.qvane`, kind: 'project', last_opened: 1, width: 8, height: 4 });
    let stored = [row('older')];
    handlers.set('get_recent_files', () => stored);
    render(<ProjectMenu />);
    // A project saved meanwhile: the native side lists it first from now on.
    await act(async () => {});
    stored = [row('saved-since'), row('older')];
    fireEvent.click(screen.getByRole('button', { name: /^Project menu: / }));
    expect(await screen.findByText('saved-since')).toBeTruthy();
    expect(screen.getByText('older')).toBeTruthy();
  });
});
