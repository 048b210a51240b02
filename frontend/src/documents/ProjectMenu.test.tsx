// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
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
});
