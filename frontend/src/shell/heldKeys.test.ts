// @vitest-environment happy-dom
import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn(async (..._args: unknown[]) => null);
vi.mock('../bridge', () => ({ invoke, listen: async () => () => {}, capabilities: {} }));

const { registerShellCommands } = await import('./commandsShell');
const { registerCanvasCommands } = await import('../canvas/canvasCommands');
const { setManualRender } = await import('../canvas/canvasControls');
const { handleShortcutKeyDown, useCommand, useCommandRegistry } = await import('./commands');
const { useDialogStore } = await import('../stores/dialogStore');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

let renders = 0;
let unregister: Array<() => void> = [];

beforeEach(() => {
  invoke.mockClear();
  renders = 0;
  setManualRender(async () => {
    renders += 1;
  });
  unregister = [registerShellCommands(), registerCanvasCommands()];
  useImageStore.setState({ originalImageData: { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData });
  useTimelineStore.getState().setPreviewMode('still');
  useDialogStore.getState().closeLibrary('presetsDialogOpen');
});

afterEach(() => {
  cleanup();
  for (const remove of unregister) remove();
  setManualRender(null);
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
});

type Keys = { key: string; ctrlKey?: boolean; shiftKey?: boolean };

// A key held down: its press, then the repeats the browser sends while it stays down, each
// given the time for the command it ran to finish.
async function hold(keys: Keys, repeats: number): Promise<void> {
  for (let i = 0; i <= repeats; i++) {
    handleShortcutKeyDown(new KeyboardEvent('keydown', { ...keys, repeat: i > 0, bubbles: true, cancelable: true }));
    for (let j = 0; j < 5; j++) await Promise.resolve();
  }
}

const guideOpenings = () => invoke.mock.calls.filter(([command]) => command === 'plugin:opener|open_url').length;

describe('one-shot shortcuts held down', () => {
  it.each([
    // A toggle: open after the held key, closed again by the next press.
    { name: 'Effect Presets (Ctrl+Shift+P)', keys: { key: 'P', ctrlKey: true, shiftKey: true }, runs: () => Number(useDialogStore.getState().presetsDialogOpen), afterNext: 0 },
    { name: 'User Guide (Shift+?)', keys: { key: '?', shiftKey: true }, runs: guideOpenings, afterNext: 2 },
    { name: 'Render at Full Quality (Ctrl+R)', keys: { key: 'r', ctrlKey: true }, runs: () => renders, afterNext: 2 },
  ])('$name runs once for a held key, again for the next press', async ({ keys, runs, afterNext }) => {
    await hold(keys, 3);
    expect(runs()).toBe(1);
    await hold(keys, 0);
    expect(runs()).toBe(afterNext);
  });
});

describe('a command a view registers', () => {
  it('keeps its held-key rule', async () => {
    let runs = 0;
    renderHook(() => useCommand({ id: 'view.once', label: 'Once', shortcut: 'CmdOrCtrl+J', repeatable: false, handler: () => void (runs += 1) }));
    await hold({ key: 'j', ctrlKey: true }, 3);
    expect(runs).toBe(1);
  });

  it('keeps its key from the page while unavailable when it says so', () => {
    renderHook(() => useCommand({ id: 'view.kept', label: 'Kept', shortcut: 'CmdOrCtrl+J', enabled: () => false, keepsKeyWhenDisabled: true, handler: () => {} }));
    const event = new KeyboardEvent('keydown', { key: 'j', ctrlKey: true, bubbles: true, cancelable: true });
    handleShortcutKeyDown(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
