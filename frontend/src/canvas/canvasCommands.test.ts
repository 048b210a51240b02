// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const { registerCanvasCommands } = await import('./canvasCommands');
const { handleShortcutKeyDown, useCommandRegistry } = await import('../shell/commands');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useViewModeStore } = await import('../stores/viewModeStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

let unregister: () => void = () => {};

beforeEach(() => {
  unregister = registerCanvasCommands();
  useImageStore.setState({ originalImageData: { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData, quickMaskActive: false });
  const masked = { id: 'a', kind: 'effect' as const, type: 'filter', name: 'Blur', mask: { id: 'm', children: [] } };
  useLayerStackStore.setState({ items: [masked], selectedEffectId: 'a', selectedEffectIds: ['a'] });
  useViewModeStore.getState().clear();
});

afterEach(() => {
  unregister();
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
});

// A key held down: its press, then the repeats the browser sends while it stays down.
async function hold(key: string, repeats: number): Promise<void> {
  for (let i = 0; i <= repeats; i++) {
    handleShortcutKeyDown(new KeyboardEvent('keydown', { key, repeat: i > 0, bubbles: true, cancelable: true }));
    await Promise.resolve();
    await Promise.resolve();
  }
}

describe('view toggles held down', () => {
  it.each([
    { key: 'q', on: () => useImageStore.getState().quickMaskActive === true },
    { key: 'i', on: () => useViewModeStore.getState().mode === 'solo' },
    { key: '\\', on: () => useViewModeStore.getState().mode === 'upTo' },
  ])('"$key" held down switches once, a second press switches back', async ({ key, on }) => {
    await hold(key, 3);
    expect(on()).toBe(true);
    await hold(key, 0);
    expect(on()).toBe(false);
  });
});
