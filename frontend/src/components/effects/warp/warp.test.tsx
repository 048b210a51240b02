// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setHistoryBinding, useHistoryStore } from '../../../history/historyStore';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import type { AnimationProject } from '../../../timeline/types';
import { setAnimationSource } from '../animationSource';
import { EffectPanelHost } from '../EffectPanelHost';
import { historyLabels, resetPanelTestState, rowAt } from '../panelTesting';
import { cornerPins, MAX_POINTS, newAnchor, readAnchors, readIndexedList, readPins, resetPose, useWarpHoverStore } from './pointLists';

function show(parameters: Record<string, unknown>) {
  const item = { id: 'W', kind: 'effect', type: 'distortion', name: 'Warp', enabled: true, opacity: 1, blendMode: 'normal', parameters } as const;
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['W'], selectedEffectId: 'W' });
  return render(<EffectPanelHost />);
}
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const label = () => useHistoryStore.getState().current?.label;

beforeEach(() => {
  resetPanelTestState();
  setAnimationSource({ convertTrackValues: () => {} });
});
afterEach(cleanup);

describe('stored point lists', () => {
  it.each([
    [{ '10': 'c', '2': 'b', '0': 'a' }, ['a', 'b', 'c']],
    [{ '1': 'second', '0': 'first', name: 'x' }, ['first', 'second']],
    [['a', 'b'], ['a', 'b']],
    [null, []],
  ])('reads %j in index order', (stored, want) => expect(readIndexedList(stored)).toEqual(want));

  it('reads anchors leniently and pins with ids and depths by place', () => {
    expect(readAnchors({ '1': { kind: 'twirl', x: 0.2 }, '0': { kind: 'melt', radius: 'big', strength: 2 } })).toEqual([
      { ...newAnchor(), strength: 2 },
      { ...newAnchor(), kind: 'twirl', x: 0.2 },
    ]);
    const pins = readPins([{ x: 0.1, y: 0.2 }, { id: 'mine', x: 0.3, y: 0.4, depth: 7 }, { x: 0.5, y: 0.5 }]);
    expect(pins.map((p) => [p.id, p.depth, p.restX])).toEqual([
      ['pin-1', 0, 0.1],
      ['mine', 7, 0.3],
      ['pin-3', 2, 0.5],
    ]);
    expect(resetPose([{ ...pins[0]!, x: 0.9, rotationDeg: 30 }])[0]).toMatchObject({ x: 0.1, rotationDeg: 0 });
    expect(cornerPins().map((p) => [p.id, p.x, p.y, p.rotationMode])).toEqual([
      ['corner-1', 0, 0, 'auto'],
      ['corner-2', 1, 0, 'auto'],
      ['corner-3', 1, 1, 'auto'],
      ['corner-4', 0, 1, 'auto'],
    ]);
  });
});

describe('liquify panel', () => {
  it('adds anchors up to 32 and then reads "Max 32 anchors"', () => {
    show({ effectType: 'liquify', anchors: Array.from({ length: MAX_POINTS - 1 }, newAnchor) });
    fireEvent.click(screen.getByRole('button', { name: 'Add anchor' }));
    expect(label()).toBe('Added anchor');
    expect((params().anchors as unknown[]).length).toBe(32);
    const max = screen.getByRole('button', { name: 'Max 32 anchors' }) as HTMLButtonElement;
    expect(max.disabled).toBe(true);
  }, 30_000);

  it('converts every radius and its keyframes when the radius unit goes back to percent, by a switch or by the row reset', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: null });
    const converted: [string, number][] = [];
    setAnimationSource({ convertTrackValues: (_id, path, convert) => converted.push([path, convert(100)]) });
    const stored = { effectType: 'liquify', radiusUnit: 'px', anchors: [{ ...newAnchor(), radius: 100 }, { ...newAnchor(), radius: 50 }] };
    const { container } = show(stored);
    fireEvent.doubleClick(rowAt(container, 'anchors.1.radius')!.querySelector('.qv-param-label')!);
    expect(params()).toMatchObject({ radiusUnit: '%', anchors: [{ radius: 20 }, { radius: 10 }] });
    expect(label()).toBe('Reset Warp: radiusUnit');
    cleanup();
    show(stored);
    fireEvent.change(screen.getAllByRole('combobox', { name: 'Radius unit' })[0]!, { target: { value: '%' } });
    expect(params()).toMatchObject({ radiusUnit: '%', anchors: [{ radius: 20 }, { radius: 10 }] });
    expect(converted).toEqual([
      ['anchors.0.radius', 20],
      ['anchors.1.radius', 20],
      ['anchors.0.radius', 20],
      ['anchors.1.radius', 20],
    ]);
  });

  it('converts the radius against the full-scale canvas while the preview is rendered at half scale', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: { width: 500, height: 250 }, previewScale: 0.5 });
    show({ effectType: 'liquify', radiusUnit: 'px', anchors: [{ ...newAnchor(), radius: 100 }] });
    fireEvent.change(screen.getAllByRole('combobox', { name: 'Radius unit' })[0]!, { target: { value: '%' } });
    expect(params()).toMatchObject({ radiusUnit: '%', anchors: [{ radius: 20 }] });
  });

  it('shows the fraction of a radius switched to pixels', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 333 }, previewOutputDimensions: null });
    const { container } = show({ effectType: 'liquify', radiusUnit: '%', anchors: [newAnchor()] });
    fireEvent.change(screen.getByRole('combobox', { name: 'Radius unit' }), { target: { value: 'px' } });
    expect(params()).toMatchObject({ radiusUnit: 'px', anchors: [{ radius: 26.64 }] });
    expect(rowAt(container, 'anchors.0.radius')!.querySelector('input')!.value).toBe('26.6');
  });

  it('lists anchors stored as an object in index order and shares the hovered row', () => {
    const { container } = show({ effectType: 'liquify', anchors: { '1': { ...newAnchor(), kind: 'bloat' }, '0': { ...newAnchor(), kind: 'pucker' } } });
    const rows = container.querySelectorAll('[data-anchor-index]');
    expect([...rows].map((r) => r.querySelector('.qv-warp-row-title')!.textContent!.replace('×', ''))).toEqual(['Pucker', 'Bloat']);
    fireEvent.mouseEnter(rows[1]!);
    expect(useWarpHoverStore.getState().hover).toEqual({ itemId: 'W', list: 'anchors', index: 1 });
  });
});

describe('puppet warp panel', () => {
  it('stores a pin without id as "pin-{n}" and replaces the pins by the corners', () => {
    show({ effectType: 'puppet_warp', pins: [{ x: 0.2, y: 0.2 }, { x: 0.6, y: 0.6 }] });
    expect(screen.getByText('Pins · 2/32')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Pin 2' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reset pin' }));
    expect((params().pins as { id: string; depth: number }[]).map((p) => [p.id, p.depth])).toEqual([
      ['pin-1', 0],
      ['pin-2', 1],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Corner pins' }));
    expect(label()).toBe('Added corner pins');
    expect((params().pins as { id: string }[]).map((p) => p.id)).toEqual(['corner-1', 'corner-2', 'corner-3', 'corner-4']);
  });

  it('keeps what the panel does not edit of every pin, so a fixed pin stays fixed after an edit of another', () => {
    const held = { id: 'pin-1', restX: 0.2, restY: 0.2, x: 0.4, y: 0.4, rotationMode: 'manual', rotationDeg: 0, depth: 0, fixed: true };
    show({ effectType: 'puppet_warp', pins: [held, { id: 'pin-2', restX: 0.6, restY: 0.6, x: 0.7, y: 0.7, rotationMode: 'manual', rotationDeg: 0, depth: 1 }] });
    fireEvent.click(screen.getByRole('button', { name: 'Pin 2' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reset pin' }));
    expect((params().pins as unknown[])[0]).toEqual(held);
    fireEvent.click(screen.getByRole('button', { name: 'Reset pose' }));
    expect((params().pins as unknown[])[0]).toEqual({ ...held, x: 0.2, y: 0.2 });
  });
});

describe('removing an anchor or a pin', () => {
  it.each([
    ['anchors', { effectType: 'liquify', anchors: [newAnchor(), newAnchor(), newAnchor()] }, 'Remove anchor 1', 'Removed anchor'],
    ['pins', { effectType: 'puppet_warp', pins: [{ x: 0.1, y: 0.1 }, { x: 0.5, y: 0.5 }, { x: 0.9, y: 0.9 }] }, 'Remove pin 1', 'Removed puppet pin'],
  ])('moves the keyframe tracks of later %s down with them', (list, stored, button, removedLabel) => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const [i, v] of [[0, 0.1], [1, 0.5], [2, 0.9]] as const) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('W', `${list}.${i}.x`).id, 0, v);
    show(stored);
    if (list === 'pins') fireEvent.click(screen.getByRole('button', { name: 'Pin 1' }));
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(label()).toBe(removedLabel);
    expect(Object.fromEntries(useAnimationStore.getState().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0]!.value]))).toEqual({ [`${list}.0.x`]: 0.5, [`${list}.1.x`]: 0.9 });
  });

  // The pins a button replaces or removes take their keyframe tracks with them: a track left
  // behind would drive the pin placed next at its index.
  it.each([
    ['Remove all', 'Removed all puppet pins'],
    ['Corner pins', 'Added corner pins'],
  ])('"%s" drops the tracks of every pin it removes, in the same undo step', async (button, stepLabel) => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const i of [0, 1, 2]) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('W', `pins.${i}.x`).id, 0, 0.1 * (i + 1));
    useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('W', 'meshExpansion').id, 0, 4);
    const paths = () => useAnimationStore.getState().project!.tracks.map((t) => t.parameterPath).sort();
    show({ effectType: 'puppet_warp', pins: [{ x: 0.1, y: 0.1 }, { x: 0.5, y: 0.5 }, { x: 0.9, y: 0.9 }] });
    // Snapshots of the layers and the timeline, as the document's history takes them.
    setHistoryBinding({
      takeSnapshot: () => structuredClone({ items: useLayerStackStore.getState().items, project: useAnimationStore.getState().project }) as never,
      applySnapshot: async (snap) => {
        const { items, project } = structuredClone(snap as never as { items: StackItem[]; project: AnimationProject });
        useLayerStackStore.getState().setItems(items);
        useAnimationStore.setState({ project });
      },
    });
    useHistoryStore.getState().resetHistory();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(historyLabels()).toEqual([stepLabel]);
    expect(paths()).toEqual(['meshExpansion']);
    await act(() => useHistoryStore.getState().undo());
    expect(paths()).toEqual(['meshExpansion', 'pins.0.x', 'pins.1.x', 'pins.2.x']);
    expect((params().pins as unknown[]).length).toBe(3);
  });
});
