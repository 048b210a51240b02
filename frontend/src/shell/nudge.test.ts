import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const { nudgeSelection, selectNeighbour } = await import('./commandsShell');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useHistoryStore, setHistoryBinding, emptySnapshot } = await import('../history/historyStore');
const { useTimelineStore } = await import('../stores/timelineStore');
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
  setHistoryBinding({ takeSnapshot: () => ({ ...emptySnapshot(), items: useLayerStackStore.getState().items }), applySnapshot: async () => {} });
  useTimelineStore.getState().setPreviewMode('still');
  useLayerStackStore.setState({ items: [layer('a'), layer('b'), layer('c', { locked: true })], selectedEffectId: 'a', selectedEffectIds: ['a'] });
  useHistoryStore.getState().resetHistory();
});

const translate = (id: string) =>
  (useLayerStackStore.getState().items.find((i) => i.id === id)!.parameters as { transform: { translate: { x: number; y: number } } }).transform.translate;

describe('arrow-key nudge', () => {
  it('moves by pixels of the layer size, one coalesced step per selection', () => {
    expect(nudgeSelection(10, 0)).toBe(true);
    expect(nudgeSelection(0, 1)).toBe(true);
    expect(translate('a')).toEqual({ x: 0.6, y: 0.52 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
    expect(useHistoryStore.getState().current?.label).toBe('Nudged A');
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('gizmo::nudge::a');
    useLayerStackStore.getState().select(['a', 'b']);
    nudgeSelection(1, 0);
    expect(useHistoryStore.getState().current?.label).toBe('Nudged 2 layers');
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('gizmo::nudge::a|b');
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
  it('moves through the visible order and stops at the ends', () => {
    useLayerStackStore.setState({ selectedEffectId: null, selectedEffectIds: [] });
    selectNeighbour(1);
    expect(useLayerStackStore.getState().selectedEffectId).toBe('a');
    selectNeighbour(1);
    selectNeighbour(1);
    selectNeighbour(1);
    expect(useLayerStackStore.getState().selectedEffectId).toBe('c');
    selectNeighbour(-1);
    expect(useLayerStackStore.getState().selectedEffectId).toBe('b');
  });
});
