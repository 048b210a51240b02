// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { OutputWindow } = await import('./OutputWindow');
const { MODE_EVENT } = await import('./diagnostics');

const flush = () => act(async () => {});

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rowsText = () =>
  Array.from(screen.queryByRole('status', { name: 'Output diagnostics' })?.children ?? []).map((r) => r.textContent);

describe('Canvas Output window', () => {
  it('shows the five detailed rows within one poll after the mode changes', async () => {
    fake.on('get_output_diagnostics_mode', () => 'fps');
    let fps = 59.94;
    fake.on('get_output_diagnostics', () => ({
      fps,
      frameIntervalMs: 16.683,
      size: [1920, 1080],
      skippedFrames: 2,
      presentationErrors: 0,
    }));
    render(<OutputWindow painting />);
    await flush();
    expect(rowsText()).toEqual(['Output FPS 59.9']);
    act(() => fake.emit(MODE_EVENT, 'detailed'));
    fps = 30;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(rowsText()).toEqual([
      'Output FPS 30.0',
      'Frame interval 16.7 ms',
      'Output size 1920 × 1080',
      'Skipped 2',
      'Present errors 0',
    ]);
    fake.on('get_output_diagnostics', () => {
      throw new Error('poisoned');
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(rowsText()[0]).toBe('Output FPS —');
    act(() => fake.emit(MODE_EVENT, 'off'));
    expect(screen.queryByRole('status', { name: 'Output diagnostics' })).toBeNull();
  });

  it('switches fullscreen by F11, Alt+Enter, Escape and the button, ignoring key repeats', async () => {
    let state = false;
    fake.on('set_realtime_output_fullscreen', (args) => (state = args.fullscreen as boolean));
    render(<OutputWindow painting />);
    await flush();
    const button = () => screen.getByRole('button');
    expect([button().textContent, button().getAttribute('aria-label'), button().title]).toEqual([
      'FULL',
      'Enter fullscreen',
      'Fullscreen (F11 or Alt+Enter)',
    ]);
    fireEvent.keyDown(window, { key: 'F11' });
    await flush();
    expect([button().textContent, button().getAttribute('aria-label'), button().title]).toEqual([
      'EXIT',
      'Exit fullscreen',
      'Exit fullscreen (Esc)',
    ]);
    fireEvent.keyDown(window, { key: 'Enter', altKey: true, repeat: true });
    await flush();
    expect(state).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(button().textContent).toBe('FULL');
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Enter', altKey: true });
    await flush();
    fireEvent.click(button());
    await flush();
    expect(fake.named('set_realtime_output_fullscreen').map((c) => c.args.fullscreen)).toEqual([true, false, true, false]);
    expect(fireEvent.contextMenu(window)).toBe(false);
  });

  it('toggles what was asked for last when a key comes before the window answered', async () => {
    const answers: (() => void)[] = [];
    let state = false;
    fake.on(
      'set_realtime_output_fullscreen',
      (args) =>
        new Promise<boolean>((resolve) => answers.push(() => resolve((state = args.fullscreen as boolean)))),
    );
    render(<OutputWindow painting />);
    await flush();
    fireEvent.keyDown(window, { key: 'F11' });
    fireEvent.keyDown(window, { key: 'F11' });
    fireEvent.keyDown(window, { key: 'Enter', altKey: true });
    await act(async () => answers.splice(0).forEach((answer) => answer()));
    expect(fake.named('set_realtime_output_fullscreen').map((c) => c.args.fullscreen)).toEqual([true, false, true]);
    expect([state, screen.getByRole('button').textContent]).toEqual([true, 'EXIT']);
    // Escape right after a key that asked for fullscreen leaves it again.
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'F11' });
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => answers.splice(0).forEach((answer) => answer()));
    expect(fake.named('set_realtime_output_fullscreen').map((c) => c.args.fullscreen).slice(3)).toEqual([false, true, false]);
    expect([state, screen.getByRole('button').textContent]).toEqual([false, 'FULL']);
  });

  it.each([
    { change: 'takes the window out of fullscreen', event: 'resize', from: true, to: false, next: ['F11', true] },
    { change: 'takes the window out of fullscreen', event: 'focus', from: true, to: false, next: ['F11', true] },
    { change: 'puts the window into fullscreen', event: 'resize', from: false, to: true, next: ['Escape', false] },
    { change: 'puts the window into fullscreen', event: 'focus', from: false, to: true, next: ['Escape', false] },
  ] as const)('follows the window when the window manager $change, read again on $event', async ({ event, from, to, next }) => {
    let state = false;
    fake.on('set_realtime_output_fullscreen', (args) => (state = args.fullscreen as boolean));
    fake.on('plugin:window|is_fullscreen', () => state);
    render(<OutputWindow painting />);
    await flush();
    if (from) fireEvent.keyDown(window, { key: 'F11' });
    await flush();
    const button = () => screen.getByRole('button');
    expect(button().textContent).toBe(from ? 'EXIT' : 'FULL');
    // The window manager switches the window by itself; the page hears only the event.
    state = to;
    fireEvent(window, new Event(event));
    await flush();
    expect([button().textContent, button().getAttribute('aria-label')]).toEqual(
      to ? ['EXIT', 'Exit fullscreen'] : ['FULL', 'Enter fullscreen'],
    );
    // The next key switches from the state the window is in.
    fireEvent.keyDown(window, { key: next[0] });
    await flush();
    expect(fake.named('set_realtime_output_fullscreen').map((c) => c.args.fullscreen).at(-1)).toBe(next[1]);
    expect([state, button().textContent]).toEqual([next[1], next[1] ? 'EXIT' : 'FULL']);
  });

  it('keeps the answer of a switch over a read the window answered before it', async () => {
    const reads: ((state: boolean) => void)[] = [];
    fake.on('set_realtime_output_fullscreen', (args) => args.fullscreen as boolean);
    fake.on('plugin:window|is_fullscreen', () => new Promise<boolean>((resolve) => reads.push(resolve)));
    render(<OutputWindow painting />);
    await flush();
    fireEvent(window, new Event('resize'));
    fireEvent.keyDown(window, { key: 'F11' });
    await flush();
    expect(screen.getByRole('button').textContent).toBe('EXIT');
    // The reads asked before the switch answer the state before it.
    await act(async () => reads.splice(0).forEach((answer) => answer(false)));
    expect(screen.getByRole('button').textContent).toBe('EXIT');
    // A read asked after it counts.
    fireEvent(window, new Event('resize'));
    await act(async () => reads.splice(0).forEach((answer) => answer(false)));
    expect(screen.getByRole('button').textContent).toBe('FULL');
  });

  it('shows the button for 1500 ms after the pointer moves', async () => {
    const { container } = render(<OutputWindow painting />);
    await flush();
    fireEvent.pointerMove(container.firstElementChild!);
    expect(screen.getByRole('button').className).toContain('qv-visible');
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.getByRole('button').className).toContain('qv-visible');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button').className).not.toContain('qv-visible');
  });
});
