// @vitest-environment happy-dom
// A Clip region of a video layer moves and trims the clip itself; the region follows the clip.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHistoryBinding } from '../documents/historyBinding';
import { useHistoryStore, withoutHistory } from '../history/historyStore';
import { setLogForwarder } from '../shell/logger';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { syncClipVisibility } from './automatic';
import { installAnimation } from './install';
import { updateEffect } from '../components/effects/layerEdits';
import { mediaHooks } from '../components/effects/media/mediaHooks';
import { clipFacts, draggedClip, followClip, installLinkedClips, type ClipFacts } from './linkedClip';
import { TimelineView } from './TimelineView';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
installAnimation();
installHistoryBinding();
installLinkedClips();
const store = () => useAnimationStore.getState();

describe('dragging a Clip region edits its clip', () => {
  // A 10 fps clip of 50 frames trimmed to frames 0–20 (2 s), starting at 1 s, on a 10 s project at 30 fps.
  const clip: ClipFacts = { fps: 10, count: 50, trimIn: 0, trimOut: 20, start: 1, loops: false };
  it.each([
    { name: 'move right', c: clip, edge: 'move', dt: 2.5, fields: { timelineStartSec: 3.5 } },
    { name: 'move before 0', c: clip, edge: 'move', dt: -5, fields: { timelineStartSec: 0 } },
    { name: 'move past the end', c: clip, edge: 'move', dt: 20, fields: { timelineStartSec: 10 - 1 / 30 } },
    { name: 'start edge trims frames and shifts', c: clip, edge: 'start', dt: 0.5, fields: { trimInFrame: 5, timelineStartSec: 1.5 } },
    { name: 'start edge before the first frame', c: clip, edge: 'start', dt: -2, fields: { trimInFrame: 0, timelineStartSec: 1 } },
    { name: 'start edge stops at 0 s', c: { ...clip, trimIn: 15 }, edge: 'start', dt: -2, fields: { trimInFrame: 5, timelineStartSec: 0 } },
    { name: 'start edge keeps one frame', c: clip, edge: 'start', dt: 5, fields: { trimInFrame: 19, timelineStartSec: 2.9 } },
    { name: 'end edge trims the last frame', c: clip, edge: 'end', dt: 1, fields: { trimOutFrame: 30 } },
    { name: 'end edge up to the frame count', c: clip, edge: 'end', dt: 10, fields: { trimOutFrame: 50 } },
    { name: 'end edge keeps one frame', c: clip, edge: 'end', dt: -5, fields: { trimOutFrame: 1 } },
    { name: 'looping clip end time', c: { ...clip, loops: true, endTime: 5 }, edge: 'end', dt: 1, fields: { clipEndTime: 6 } },
    { name: 'looping clip from the project end', c: { ...clip, loops: true }, edge: 'end', dt: -2, fields: { clipEndTime: 8 } },
    { name: 'unknown frame rate cannot trim', c: { ...clip, fps: 0 }, edge: 'start', dt: 1, fields: {} },
    // The project was shortened under the clip: a press that has not moved sideways leaves it.
    { name: 'unmoved clip that starts past the end', c: { ...clip, start: 12 }, edge: 'move', dt: 0, fields: { timelineStartSec: 12 } },
    { name: 'unmoved looping clip end past the end', c: { ...clip, loops: true, endTime: 14 }, edge: 'end', dt: 0, fields: { clipEndTime: 14 } },
  ] as const)('$name', ({ c, edge, dt, fields }) => {
    const got = draggedClip(c, edge, dt, 10, 30);
    expect(Object.keys(got).sort()).toEqual(Object.keys(fields).sort());
    for (const [k, v] of Object.entries(fields)) expect(got[k]).toBeCloseTo(v, 9);
  });
});

describe('a linked Clip region in the timeline', () => {
  let clock = 0;
  const video: StackItem = {
    id: 'v',
    kind: 'effect',
    type: 'image',
    name: 'Clip',
    enabled: true,
    parameters: { sourceKind: 'video', mediaFps: 10, frameCount: 50, trimInFrame: 0, trimOutFrame: 20, timelineStartSec: 1, videoLoop: false, clipVisibilityLinked: true },
  };
  const layer = () => findItem(useLayerStackStore.getState().items, 'v')!;
  const region = () => store().project!.presetInstances[0];

  beforeEach(() => {
    clock = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    useLayerStackStore.setState({ items: [structuredClone(video)] });
    store().resetProjectState();
    store().setPreviewMode('animation');
    store().setProjectDuration(10);
    syncClipVisibility(video, { start: 1, length: 2, loops: false });
    useHistoryStore.getState().resetHistory('Opened');
  });

  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  function dragBar(target: Element, dx: number) {
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(target, { button: 0, clientX: 100, clientY: 10, pointerId: 1 });
    clock += 200;
    for (const step of [dx / 2, dx]) fireEvent.pointerMove(lanes, { clientX: 100 + step, clientY: 10, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
  }

  it('moving the bar moves the clip, the region follows as the clip’s, in one undoable step', async () => {
    render(<TimelineView />);
    expect(region()).toMatchObject({ startTime: 1, endTime: 3, source: 'clip-visibility' });
    const bar = screen.getByRole('button', { name: 'Preset region Clip' });
    dragBar(bar, 60);
    const moved = clipFacts(layer())!.start;
    expect(moved).toBeGreaterThan(1);
    expect(region()).toMatchObject({ startTime: moved, endTime: moved + 2, source: 'clip-visibility' });
    expect(region().userModified).toBeUndefined();
    expect([...useHistoryStore.getState().undoStack, useHistoryStore.getState().current].map((e) => e?.label)).toEqual(['Opened', 'Edited linked video clip']);
    await useHistoryStore.getState().undo();
    expect(clipFacts(layer())!.start).toBe(1);
    expect(region()).toMatchObject({ startTime: 1, endTime: 3 });
  });

  it('dragging the end edge trims the clip’s last frames', () => {
    render(<TimelineView />);
    const edge = document.querySelector('.qv-tl-region .qv-tl-region-edge.qv-end')!;
    dragBar(edge, -40);
    const c = clipFacts(layer())!;
    expect(c.trimOut).toBeLessThan(20);
    expect(c.start).toBe(1);
    expect(region().endTime).toBeCloseTo(1 + c.trimOut / 10, 9);
  });

  it('follows an edit of the clip’s timing fields in the same step', () => {
    updateEffect('v', { parameters: { ...(video.parameters as object), timelineStartSec: 2, trimOutFrame: 15 } }, 'Changed clip');
    expect(region()).toMatchObject({ startTime: 2, endTime: 3.5, source: 'clip-visibility' });
    expect(useHistoryStore.getState().current?.label).toBe('Changed clip');
    expect(useHistoryStore.getState().undoStack.map((e) => e.label)).toEqual(['Opened']);
  });

  it('the media panel\u2019s link switch: off keeps the region as the user\u2019s, on takes it back, an image drops it', () => {
    const p = layer().parameters as Record<string, unknown>;
    expect(mediaHooks.isClipVisibilityLinked('v', p)).toBe(true);
    mediaHooks.setClipVisibility('v', false);
    expect(region()).toMatchObject({ startTime: 1, endTime: 3, userModified: true });
    expect(mediaHooks.isClipVisibilityLinked('v', { ...p, clipVisibilityLinked: true })).toBe(false);
    store().updateRegion(region().id, { startTime: 0.5 });
    mediaHooks.setClipVisibility('v', true);
    expect(store().project!.presetInstances).toHaveLength(1);
    expect(region()).toMatchObject({ startTime: 1, endTime: 3, source: 'clip-visibility' });
    expect(region().userModified).toBeFalsy();
    expect(mediaHooks.isClipVisibilityLinked('v', p)).toBe(true);
    // The layer shows an image now: the link and its region go.
    useLayerStackStore.setState({ items: [{ ...layer(), parameters: { ...p, sourceKind: 'image' } }] });
    mediaHooks.setClipVisibility('v', false);
    expect(store().project!.presetInstances).toHaveLength(0);
  });

  // The clip of the layer (frames 0–20 at 10 fps from 1 s, or looping), the project's length
  // when the Clip region was made and the new one, and where the region lies then.
  it.each([
    { name: 'a looping clip reaches the new end', fields: { videoLoop: true }, from: 10, to: 20, span: [1, 20] },
    { name: 'a clip cut short by the old end reaches its own end', fields: {}, from: 2, to: 10, span: [1, 3] },
    { name: 'a clip with an end time keeps it', fields: { videoLoop: true, clipEndTime: 6 }, from: 10, to: 20, span: [1, 6] },
    { name: 'a shorter project leaves the region', fields: { videoLoop: true }, from: 10, to: 4, span: [1, 10] },
    { name: 'a region the user took over stays', fields: { videoLoop: true }, from: 10, to: 20, span: [0.5, 10], taken: true },
  ])('a new project length: $name, in the step of the length', async ({ fields, from, to, span, taken }) => {
    updateEffect('v', { parameters: { ...(video.parameters as object), ...fields } }, 'Changed clip');
    withoutHistory(() => {
      store().setProjectDuration(from);
      followClip(layer());
      if (taken) store().updateRegion(region().id, { startTime: 0.5 });
    });
    useHistoryStore.getState().resetHistory('Set up');
    const before = { startTime: region().startTime, endTime: region().endTime };
    store().setProjectDuration(to);
    expect(region()).toMatchObject({ startTime: span[0], endTime: span[1] });
    // The layer shows from the region's start until its end.
    const enabled = store().project!.tracks.find((t) => t.effectId === 'v' && t.parameterPath === 'enabled')!;
    expect(enabled.keyframes.map((k) => [k.timestamp, k.value])).toEqual([[0, false], [span[0], true], [span[1], false]]);
    expect(useHistoryStore.getState().current?.label).toBe(`Set animation duration to ${to}s`);
    await useHistoryStore.getState().undo();
    expect(region()).toMatchObject(before);
  });

  it('a region the user edited is a plain region again: dragging it leaves the clip alone', () => {
    store().updateRegion(region().id, { startTime: 0.5 });
    render(<TimelineView />);
    dragBar(screen.getByRole('button', { name: 'Preset region Clip' }), 60);
    expect(clipFacts(layer())!.start).toBe(1);
    expect(region().startTime).toBeGreaterThan(0.5);
  });
});
