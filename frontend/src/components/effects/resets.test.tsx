// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setHistoryBinding, useHistoryStore } from '../../history/historyStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useAnimationStore } from '../../timeline/animationStore';
import type { AnimationProject } from '../../timeline/types';
import { EffectPanelHost } from './EffectPanelHost';
import { newEffectParameters } from './layerEdits';
import { historyLabels, resetPanelTestState } from './panelTesting';
import { inRemovedElement, removedListElements } from './listTracks';
import { newShape } from './shape/shapeModel';
import { newAnchor } from './warp/pointLists';

const dims = { width: 1000, height: 500 };
const three = <T,>(make: (i: number) => T) => [0, 1, 2].map(make);
const layerOf = (id: string, type: string, name: string, parameters: Record<string, unknown>): StackItem =>
  ({ id, kind: 'effect', type, name, enabled: true, opacity: 1, blendMode: 'normal', parameters }) as StackItem;
const stored = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const tracks = () => useAnimationStore.getState().project!.tracks.map((t) => `${t.effectId}:${t.parameterPath}`).sort();
const animate = (id: string, path: string, value: number) => {
  const s = useAnimationStore.getState();
  s.addKeyframe(s.addTrack(id, path).id, 0, value);
};

beforeEach(() => {
  resetPanelTestState();
  useImageStore.setState({ originalDimensions: dims });
  // A document with edits already: marking it dirty again asks the editor for nothing.
  useProjectStore.setState({ isDirty: true });
  const anim = useAnimationStore.getState();
  anim.resetProjectState();
  anim.setPreviewMode('animation');
  anim.setProjectDuration(2);
  // Snapshots of the layers and the timeline, as the document's history takes them.
  setHistoryBinding({
    takeSnapshot: () => structuredClone({ items: useLayerStackStore.getState().items, project: useAnimationStore.getState().project }) as never,
    applySnapshot: async (snap) => {
      const { items, project } = structuredClone(snap as never as { items: StackItem[]; project: AnimationProject });
      useLayerStackStore.getState().setItems(items);
      useAnimationStore.setState({ project });
    },
  });
});
afterEach(cleanup);

describe('the elements a reset removes', () => {
  it.each([
    ['a list emptied', { pins: [1, 2, 3] }, { pins: [] }, [{ list: 'pins', from: 0, to: 3 }]],
    ['a list the reset leaves out', { anchors: [1, 2] }, {}, [{ list: 'anchors', from: 0, to: 2 }]],
    ['a list cut short', { shapes: [1, 2, 3] }, { shapes: [1] }, [{ list: 'shapes', from: 1, to: 3 }]],
    ['a list kept whole', { regions: [1, 2] }, { regions: [3, 4] }, []],
    ['a list that grows', { regions: [] }, { regions: [1] }, []],
    ['a value list that is no element list', { bevelColor: [1, 1, 1, 1] }, {}, []],
  ])('%s', (_n, before, after, want) => expect(removedListElements(before, after)).toEqual(want));

  it.each([
    ['pins.1.x', true],
    ['pins.2.depth', true],
    ['pins.2', true],
    ['pins.0.x', false],
    ['pins.3.x', false],
    ['pins.10.x', false],
    ['pinsOpacity', false],
    ['pinsOpacity.1', false],
    ['shapes.1.x', false],
  ])('%s is a path of a removed pin: %s', (path, want) => {
    expect(inRemovedElement([{ list: 'pins', from: 1, to: 3 }], path)).toBe(want);
  });
});

// A reset that empties a list of elements takes their keyframe tracks with it, in its one history
// step: left behind, a removed element's animation drove the element added next at its index.
describe('footer "Reset" and the tracks of list elements', () => {
  it.each([
    ['liquify anchors', 'distortion', 'Warp', 'anchors', { effectType: 'liquify', anchors: three(() => newAnchor()) }, 'strength'],
    ['puppet pins', 'distortion', 'Warp', 'pins', { effectType: 'puppet_warp', pins: three((i) => ({ id: `p${i}`, x: 0.1 + 0.4 * i, y: 0.5 })) }, 'meshExpansion'],
    ['select regions', 'select', 'Select', 'regions', { effectType: 'lasso', tolerance: 3, regions: three((i) => ({ id: `r${i}` })) }, 'tolerance'],
    ['shapes', 'shape', 'Shapes', 'shapes', { ...newEffectParameters('shape'), shapes: three((i) => newShape({}, `s${i}`, dims)) }, 'defaultStrokeWidth'],
  ])('%s: reset drops the removed elements\' tracks, undo brings both back', async (_n, type, name, list, parameters, member) => {
    const other = layerOf('B', type, 'Other', structuredClone(parameters));
    useLayerStackStore.setState({ items: [layerOf('A', type, name, parameters), other], selectedEffectIds: ['A'], selectedEffectId: 'A' });
    for (const i of [0, 1, 2]) animate('A', `${list}.${i}.x`, 0.1 * (i + 1));
    animate('A', `${list}.1.y`, 0.3);
    animate('A', member, 2);
    animate('B', `${list}.0.x`, 0.7);
    const before = tracks();
    useHistoryStore.getState().resetHistory();
    render(<EffectPanelHost />);
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));

    expect(historyLabels()).toEqual([`Reset ${name}`]);
    expect((stored()[list] as unknown[] | undefined) ?? []).toEqual([]);
    // The kept member's track and the other layer's element track stay.
    expect(tracks()).toEqual([`A:${member}`, `B:${list}.0.x`]);

    await act(() => useHistoryStore.getState().undo());
    expect(tracks()).toEqual(before);
    expect((stored()[list] as unknown[]).length).toBe(3);

    await act(() => useHistoryStore.getState().redo());
    expect(tracks()).toEqual([`A:${member}`, `B:${list}.0.x`]);
  });
});
