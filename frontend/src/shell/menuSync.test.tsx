// @vitest-environment happy-dom
import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn(async (..._args: unknown[]) => null);
const listen = vi.fn(async (..._args: unknown[]): Promise<() => void> => () => {});
vi.mock('../bridge', () => ({ invoke, listen, capabilities: {} }));

const commandsModule = await import('./commands');
const { registerCommand, useCommandRegistry } = commandsModule;
const { useNativeMenuBridge } = await import('./nativeMenu');
const { recentLogRecords, setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  invoke.mockClear();
  delete document.documentElement.dataset.platform;
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
});

describe('host platform', () => {
  it('a macOS host keeps the native menu in step even before the editor view marked the document', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    registerCommand({ id: 'a', label: 'A', handler: () => {} });
    renderHook(() => useNativeMenuBridge());
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledWith('sync_menu_availability', { commands: [{ id: 'a', enabled: true }] });
  });
});

describe('native menu availability on macOS', () => {
  it('follows a change of the audio source', async () => {
    const { useTimelineStore } = await import('../stores/timelineStore');
    document.documentElement.dataset.platform = 'macos';
    useTimelineStore.setState({ audioSource: null });
    registerCommand({ id: 'audio.remove', label: 'Remove Audio', enabled: () => useTimelineStore.getState().audioSource !== null, handler: () => {} });
    renderHook(() => useNativeMenuBridge());
    await Promise.resolve();
    useTimelineStore.setState({ audioSource: { inputs: [] } });
    await Promise.resolve();
    expect(invoke.mock.calls.filter((c) => c[0] === 'sync_menu_availability').map((c) => c[1])).toEqual([
      { commands: [{ id: 'audio.remove', enabled: false }] },
      { commands: [{ id: 'audio.remove', enabled: true }] },
    ]);
    useTimelineStore.setState({ audioSource: null });
  });
});

describe('native menu availability of the output window', () => {
  it('follows the Canvas Output window opening', async () => {
    const { canvasOutput } = await import('../output/canvasOutput');
    document.documentElement.dataset.platform = 'macos';
    registerCommand({ id: 'canvas.closeOutput', label: 'Close Output Window', enabled: () => canvasOutput.getStatus() === 'open', handler: () => {} });
    renderHook(() => useNativeMenuBridge());
    await Promise.resolve();
    canvasOutput.onStateEvent(true);
    await Promise.resolve();
    const sent = invoke.mock.calls.filter((c) => c[0] === 'sync_menu_availability').map((c) => c[1]);
    expect(sent).toEqual([{ commands: [{ id: 'canvas.closeOutput', enabled: false }] }, { commands: [{ id: 'canvas.closeOutput', enabled: true }] }]);
    canvasOutput.onStateEvent(false);
  });
});

describe('commands registered by a view', () => {
  it('a rule that follows the view state raises the registry version when its answer changes', () => {
    const { useCommand } = commandsModule;
    const view = renderHook(({ on }: { on: boolean }) => useCommand({ id: 'v', label: 'V', enabled: () => on, handler: () => {} }), {
      initialProps: { on: false },
    });
    const registered = useCommandRegistry.getState().version;
    view.rerender({ on: false });
    expect(useCommandRegistry.getState().version).toBe(registered);
    view.rerender({ on: true });
    expect(useCommandRegistry.getState().version).toBe(registered + 1);
    expect(useCommandRegistry.getState().commands.get('v')?.enabled?.()).toBe(true);
  });
});

describe('native menu commands', () => {
  it('a failed subscription to menu:command is logged as an error with the event name', async () => {
    const { render } = await import('@testing-library/react');
    const { ShellCommands } = await import('./commandsShell');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    listen.mockImplementation(async (name: unknown) => {
      if (name === 'menu:command') throw new Error('no event bus');
      return () => {};
    });
    render(<ShellCommands />);
    await new Promise((r) => setTimeout(r, 0));
    expect(recentLogRecords().find((r) => r.message === 'failed to subscribe to menu:command event')).toMatchObject({
      level: 'error',
    });
    listen.mockReset();
    listen.mockImplementation(async () => () => {});
  });
});
