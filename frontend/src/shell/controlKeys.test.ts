// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const { handleNudgeKeyDown, registerShellCommands } = await import('./commandsShell');
const { handleShortcutKeyDown, registerCommand, useCommandRegistry } = await import('./commands');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useHistoryStore, setHistoryBinding, emptySnapshot } = await import('../history/historyStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useImageStore } = await import('../stores/imageStore');
const { setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

const layer = {
  id: 'a',
  kind: 'effect' as const,
  type: 'text',
  name: 'Title',
  parameters: { assetWidth: 100, assetHeight: 50, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0 } },
};

const translate = () =>
  (useLayerStackStore.getState().items[0]!.parameters as { transform: { translate: { x: number; y: number } } }).transform.translate;

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  setHistoryBinding({ takeSnapshot: () => ({ ...emptySnapshot(), items: useLayerStackStore.getState().items }), applySnapshot: async () => {} });
  useTimelineStore.getState().setPreviewMode('still');
  // A 100 x 50 canvas: one pixel is 0.01 of its width and 0.02 of its height.
  useImageStore.setState({ originalDimensions: { width: 100, height: 50 }, previewOutputDimensions: null });
  useLayerStackStore.setState({ items: [layer], selectedEffectId: 'a', selectedEffectIds: ['a'] });
  useHistoryStore.getState().resetHistory();
  window.addEventListener('keydown', handleNudgeKeyDown);
  window.addEventListener('keydown', handleShortcutKeyDown);
});

afterEach(() => {
  window.removeEventListener('keydown', handleNudgeKeyDown);
  window.removeEventListener('keydown', handleShortcutKeyDown);
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
  document.body.innerHTML = '';
});

// Presses a key on a focused element the way the browser delivers it: to the element first,
// then bubbling up to the window listener.
function press(html: string | null, key: string, consume = false): void {
  let target: HTMLElement = document.body;
  if (html !== null) {
    document.body.innerHTML = html;
    target = document.body.querySelector<HTMLElement>('[data-focus]')!;
    target.focus();
  }
  if (consume) target.addEventListener('keydown', (e) => e.preventDefault());
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

describe('arrow keys and focused controls', () => {
  it('nudges the selected layer when no control has the key', () => {
    press('<button data-focus>Zoom in</button>', 'ArrowRight');
    expect(translate()).toEqual({ x: 0.51, y: 0.5 });
    press(null, 'ArrowDown');
    expect(translate()).toEqual({ x: 0.51, y: 0.52 });
  });

  it.each([
    ['a dropdown button', '<button data-focus role="combobox" aria-expanded="false">Left</button>', false],
    ['a switch', '<button data-focus role="switch" aria-checked="false"></button>', false],
    ['a slider', '<div data-focus tabindex="0" role="slider" aria-valuenow="3"></div>', false],
    ['a range input', '<input data-focus type="range" min="0" max="10" value="3">', false],
    ['a select', '<select data-focus><option>a</option><option>b</option></select>', false],
    ['a checkbox', '<input data-focus type="checkbox">', false],
    ['a tab', '<div role="tablist"><button data-focus role="tab">General</button></div>', false],
    ['a menu item', '<ul role="menu"><li data-focus tabindex="0" role="menuitem">Copy</li></ul>', false],
    ['a radio of a segmented control', '<div role="radiogroup"><label><span data-focus tabindex="0">Still</span></label></div>', false],
    ['a control that used the key', '<div data-focus tabindex="0">list</div>', true],
  ])('leaves the layer alone when %s has the key', (_what, html, consume) => {
    for (const key of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']) press(html, key, consume);
    expect(translate()).toEqual({ x: 0.5, y: 0.5 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
  });
});

describe('shortcuts and focused controls', () => {
  it('runs a shortcut unless the focused control used the key itself', async () => {
    // An open dropdown closes on Escape and marks the key used: the view mode stays.
    const cleared: string[] = [];
    registerCommand({ id: 'view.clearViewMode', label: 'Clear View Mode', shortcut: 'Escape', handler: () => void cleared.push('cleared') });
    press('<button data-focus role="combobox" aria-expanded="true">Left</button>', 'Escape', true);
    await Promise.resolve();
    await Promise.resolve();
    expect(cleared).toEqual([]);
    press('<button data-focus>Zoom in</button>', 'Escape');
    await Promise.resolve();
    await Promise.resolve();
    expect(cleared).toEqual(['cleared']);
  });
});

describe('Undo and Redo with nothing to undo or redo', () => {
  // The browser's own text undo would otherwise put back text in a field the user has left.
  it.each([
    ['Undo', { key: 'z', ctrlKey: true }],
    ['Redo', { key: 'Z', ctrlKey: true, shiftKey: true }],
  ])('%s keeps its key from the page outside text fields and leaves it to a focused field', (_what, init) => {
    const remove = registerShellCommands();
    try {
      expect(useHistoryStore.getState().canUndo || useHistoryStore.getState().canRedo).toBe(false);
      const outside = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      document.body.dispatchEvent(outside);
      expect(outside.defaultPrevented).toBe(true);
      document.body.innerHTML = '<input data-focus type="text">';
      const field = document.body.querySelector<HTMLElement>('[data-focus]')!;
      field.focus();
      const inField = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      field.dispatchEvent(inField);
      expect(inField.defaultPrevented).toBe(false);
    } finally {
      remove();
    }
  });
});
