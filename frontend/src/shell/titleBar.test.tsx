// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The window questions of the title bar wait here until the test answers them.
const asked: { cmd: string; answer: (v: boolean) => void }[] = [];
vi.mock('../bridge', () => ({
  invoke: (cmd: string) =>
    cmd === 'plugin:window|is_maximized' || cmd === 'plugin:window|is_fullscreen'
      ? new Promise<boolean>((resolve) => asked.push({ cmd, answer: resolve }))
      : Promise.resolve(null),
  listen: async () => () => {},
  capabilities: {},
}));

import { setLogForwarder } from './logger';
import { TitleBar } from './Layout';

setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  asked.length = 0;
  delete document.documentElement.dataset.platform;
});

const questions = (cmd: string) => asked.filter((q) => q.cmd === `plugin:window|${cmd}`);
const answer = async (cmd: string, index: number, value: boolean) => {
  await act(async () => questions(cmd)[index].answer(value));
};

describe('title bar', () => {
  it('follows the answer to the latest maximised question, not a late one to an earlier', async () => {
    document.documentElement.dataset.platform = 'linux';
    render(<TitleBar />);
    // The window is maximised: two resizes follow, and their answers come back out of order.
    act(() => void window.dispatchEvent(new Event('resize')));
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(questions('is_maximized')).toHaveLength(3);
    await answer('is_maximized', 2, true);
    await answer('is_maximized', 1, false);
    await answer('is_maximized', 0, false);
    expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Maximize' })).toBeNull();
  });

  it('keeps room for the system window buttons on macOS, except in full screen', async () => {
    document.documentElement.dataset.platform = 'macos';
    const { container } = render(<TitleBar />);
    const room = () => container.querySelector('.qv-title-left > .qv-system-buttons-room');
    await answer('is_fullscreen', 0, false);
    expect(room()).not.toBeNull();
    expect(room()!.nextElementSibling?.textContent).toBe('quorvane');
    expect(screen.queryByRole('button', { name: 'Minimize' })).toBeNull();
    act(() => void window.dispatchEvent(new Event('resize')));
    await answer('is_fullscreen', 1, true);
    expect(room()).toBeNull();
  });
});
