import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));
const duplicateAudioClip = vi.fn();
vi.mock('../audio/audioRuntime', () => ({ duplicateAudioClip }));

const { nudgeSelection, selectNeighbour } = await import('./commandsShell');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useHistoryStore, setHistoryBinding, emptySnapshot } = await import('../history/historyStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useSettingsStore } = await import('../stores/settingsStore');
const { useImageStore } = await import('../stores/imageStore');
import type { StackItem } from '../stores/layerStackStore';
const { setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

const layer = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: 'effect' as const,
  type: 'image',
  name: id.toUpperCase(),
  parameters: { assetWidth: 100, assetHeight: 50, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0 } },
  ...extra,
});

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  // A 400 x 200 canvas; the layers' own asset is 100 x 50.
  useImageStore.setState({ originalDimensions: { width: 400, height: 200 }, previewOutputDimensions: null });
  setHistoryBinding({ takeSnapshot: () => ({ ...emptySnapshot(), items: useLayerStackStore.getState().items }), applySnapshot: async () => {} });
  useTimelineStore.getState().setPreviewMode('still');
  useLayerStackStore.setState({ items: [layer('a'), layer('b'), layer('c', { locked: true })], selectedEffectId: 'a', selectedEffectIds: ['a'] });
  useHistoryStore.getState().resetHistory();
});

const translate = (id: string) =>
  (useLayerStackStore.getState().items.find((i) => i.id === id)!.parameters as { transform: { translate: { x: number; y: number } } }).transform.translate;

describe('arrow-key nudge', () => {
  it('moves by canvas pixels, one coalesced step per selection', () => {
    expect(nudgeSelection(10, 0)).toBe(true);
    expect(nudgeSelection(0, 1)).toBe(true);
    expect(translate('a')).toEqual({ x: 0.525, y: 0.505 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
    expect(useHistoryStore.getState().current?.label).toBe('Nudged A');
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('gizmo::nudge::a');
    useLayerStackStore.getState().select(['a', 'b']);
    nudgeSelection(1, 0);
    expect(useHistoryStore.getState().current?.label).toBe('Nudged 2 layers');
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('gizmo::nudge::a|b');
  });

  it('stops at the ends of the position range, and moves back from there at once', () => {
    useLayerStackStore.setState({ items: [layer('a', { parameters: { transform: { translate: { x: 2.99, y: -1.99 } } } })] });
    nudgeSelection(10, -10);
    expect(translate('a')).toEqual({ x: 3, y: -2 });
    nudgeSelection(10, -10);
    expect(translate('a')).toEqual({ x: 3, y: -2 });
    nudgeSelection(-1, 1);
    expect(translate('a').x).toBeCloseTo(3 - 1 / 400, 12);
    expect(translate('a').y).toBeCloseTo(-2 + 1 / 200, 12);
  });

  it('moves a layer of a mask group, and not one of a locked layer\'s mask', () => {
    const maskLayer = layer('m');
    const lockedMaskLayer = layer('n');
    useLayerStackStore.setState({
      items: [
        { ...layer('a'), mask: { children: [maskLayer] } },
        { ...layer('b', { locked: true }), mask: { children: [lockedMaskLayer] } },
      ] as never,
      selectedEffectIds: ['m'],
      selectedEffectId: 'm',
    });
    const maskTranslate = (owner: number) =>
      ((useLayerStackStore.getState().items[owner].mask as { children: { parameters: { transform: { translate: unknown } } }[] }).children[0]
        .parameters.transform.translate);
    expect(nudgeSelection(10, 0)).toBe(true);
    expect(maskTranslate(0)).toEqual({ x: 0.525, y: 0.5 });
    useLayerStackStore.getState().select(['n']);
    expect(nudgeSelection(10, 0)).toBe(false);
    expect(maskTranslate(1)).toEqual({ x: 0.5, y: 0.5 });
  });

  // The picture moves by the pixels pressed, as a drag of its box by as many pixels moves it: a
  // translation is measured in the canvas (in the smaller composition a Free Transform moves).
  it.each<[string, StackItem[], string, number]>([
    ['an image smaller than the canvas', [layer('a')], 'a', 10 / 400],
    ['an image larger than the canvas', [layer('a', { parameters: { assetWidth: 4000, assetHeight: 2000, transform: { translate: { x: 0.5, y: 0.5 } } } })], 'a', 10 / 400],
    [
      'a Free Transform of a composition at half the canvas size',
      [
        { id: 'r', kind: 'effect', type: 'resolution', name: 'Half', order: 0, parameters: { mode: 'percentage', percentage: 0.5 } },
        { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', order: 1, parameters: { transform: { translate: { x: 0.5, y: 0.5 } } } },
      ],
      'ft',
      10 / 200,
    ],
  ])('Shift+Right moves %s by 10 pixels', (_what, list, id, dx) => {
    useLayerStackStore.setState({ items: list as never, selectedEffectIds: [id], selectedEffectId: id });
    expect(nudgeSelection(10, 0)).toBe(true);
    expect(translate(id).x).toBeCloseTo(0.5 + dx, 12);
  });

  it('does nothing for a locked layer or in animation mode', () => {
    useLayerStackStore.getState().select(['c']);
    expect(nudgeSelection(1, 0)).toBe(false);
    useLayerStackStore.getState().select(['a']);
    useTimelineStore.getState().setPreviewMode('animation');
    expect(nudgeSelection(1, 0)).toBe(false);
    expect(translate('a')).toEqual({ x: 0.5, y: 0.5 });
  });
});

describe('layer selection keys', () => {
  // The Layers panel shows "bottom-to-top" with the last layer on top (c, b, a) and
  // "top-to-bottom" in list order (a, b, c); "above" is the row above in the panel.
  it.each([
    ['bottom-to-top', ['c', 'b', 'a']],
    ['top-to-bottom', ['a', 'b', 'c']],
  ] as const)('moves through the rows of %s as shown and stops at the ends', (order, rows) => {
    useSettingsStore.setState({ layerStackOrder: order });
    useLayerStackStore.setState({ selectedEffectId: null, selectedEffectIds: [] });
    selectNeighbour(1);
    expect(useLayerStackStore.getState().selectedEffectId).toBe(rows[0]);
    selectNeighbour(1);
    selectNeighbour(1);
    selectNeighbour(1);
    expect(useLayerStackStore.getState().selectedEffectId).toBe(rows[2]);
    selectNeighbour(-1);
    expect(useLayerStackStore.getState().selectedEffectId).toBe(rows[1]);
    useSettingsStore.setState({ layerStackOrder: 'bottom-to-top' });
  });
});

describe('edit commands', () => {
  it('copy and cut take the timeline selection before the selected layers', async () => {
    const { copyCommand } = await import('./commandsShell');
    const { canCopyOrCut } = await import('./editTargets');
    const refs = [{ trackId: 't', keyframeId: 'k' }];
    const copyKeyframes = vi.fn();
    const removeKeyframes = vi.fn();
    const saved = useTimelineStore.getState();
    useTimelineStore.setState({ selectedTimelineKeyframes: refs, copyKeyframes, removeKeyframes });
    useLayerStackStore.setState({ selectedEffectIds: [], selectedEffectId: null, layerClipboard: [] });
    try {
      expect(canCopyOrCut()).toBe(true);
      copyCommand(true);
      expect(copyKeyframes).toHaveBeenCalledWith(refs);
      expect(removeKeyframes).toHaveBeenCalledWith(refs);
      expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['a', 'b', 'c']);
    } finally {
      useTimelineStore.setState({
        selectedTimelineKeyframes: [],
        copyKeyframes: saved.copyKeyframes,
        removeKeyframes: saved.removeKeyframes,
      });
    }
  });

  it('duplicate takes the selected audio input while the mix has room, else the selected layers', async () => {
    const { registerShellCommands } = await import('./commandsShell');
    const { runCommand } = await import('./commands');
    const remove = registerShellCommands();
    useTimelineStore.setState({ selectedTimelineAudioInputId: 'in1', audioSource: { inputs: [{ id: 'in1' }] } });
    try {
      expect(await runCommand('edit.duplicate')).toBe(true);
      expect(duplicateAudioClip).toHaveBeenCalledWith('in1');
      expect(useLayerStackStore.getState().items).toHaveLength(3);
      useTimelineStore.setState({ audioSource: { inputs: Array.from({ length: 8 }, (_, i) => ({ id: `in${i}` })) } });
      expect(await runCommand('edit.duplicate')).toBe(true);
      expect(duplicateAudioClip).toHaveBeenCalledTimes(1);
      expect(useLayerStackStore.getState().items).toHaveLength(4);
    } finally {
      useTimelineStore.setState({ selectedTimelineAudioInputId: null, audioSource: null });
      remove();
    }
  });
});
