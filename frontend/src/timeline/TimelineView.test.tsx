// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Profiler } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getHistoryBinding, setHistoryBinding, useHistoryStore, type HistoryBinding } from '../history/historyStore';
import { installHistoryBinding } from '../documents/historyBinding';
import { clearLogRing, recentLogRecords, setLogForwarder } from '../shell/logger';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { snapTime, viewOf } from './geometry';
import { TimelineView, abbreviate } from './TimelineView';
import { NumberField } from '../components/inputs/NumberField';
import { createInputRegion } from '../control-input/regions';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
const store = () => useAnimationStore.getState();
let clock = 0;

beforeEach(() => {
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  useHistoryStore.getState().clearHistory();
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Threshold', parameters: { threshold: 64 } }] });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(80);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function keyed(times: number[], path = 'threshold') {
  const t = store().addTrack('fx', path);
  return times.map((time) => ({ trackId: t.id, keyframeId: store().addKeyframe(t.id, time, time * 10)!.id }));
}

function typeInto(label: string, editLabel: string, text: string) {
  fireEvent.click(screen.getByRole('button', { name: label }));
  const input = screen.getByRole('textbox', { name: editLabel });
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
}

/** A press on `el`, held past the drag start, moved by `dx` pixels and released. */
function drag(el: Element, dx: number, options: { altKey?: boolean } = {}) {
  const lanes = document.querySelector('.qv-tl-lanes')!;
  fireEvent.pointerDown(el, { button: 0, clientX: 100, clientY: 10, pointerId: 1, ...options });
  clock += 200;
  fireEvent.pointerMove(lanes, { clientX: 100 + dx, clientY: 10, buttons: 1, pointerId: 1 });
  fireEvent.pointerUp(lanes, { pointerId: 1 });
}

describe('rows of many animated layers', () => {
  it('an edit of the stack reads each layer a few times to name the rows of 400 animated layers', () => {
    // 100 folders of four animated layers: 500 items, whose reads of their ids count the work.
    const items: StackItem[] = Array.from({ length: 100 }, (_, g) => ({
      kind: 'group',
      id: `g${g}`,
      name: `Folder ${g}`,
      children: Array.from({ length: 4 }, (_, i) => ({ kind: 'effect', id: `e${g}.${i}`, type: 'filter', name: `Layer ${g}.${i}`, parameters: { threshold: 1 } })),
    }));
    act(() => useLayerStackStore.setState({ items }));
    for (const g of items) for (const layer of g.children!) store().addKeyframe(store().addTrack(layer.id, 'threshold').id, 1, 1);
    render(<TimelineView />);
    expect(screen.getAllByRole('group', { name: /^Animation track for Layer \d+\.\d+ threshold$/ })).toHaveLength(400);
    expect(screen.getByRole('button', { name: /Folder 57$/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Layer 57\.3 - Filter \(1\)$/ })).toBeTruthy();
    let reads = 0;
    for (const item of [...items, ...items.flatMap((g) => g.children!)]) {
      const id = item.id;
      Object.defineProperty(item, 'id', { get: () => ((reads += 1), id), enumerable: true, configurable: true });
    }
    act(() => useLayerStackStore.setState({ items: [...items] }));
    expect(reads).toBeLessThan(20 * 500);
  });
});

describe('gestures on a large keyframe selection', () => {
  // Each keyframe counts the reads of its id: a walk over a track reads one per keyframe it passes.
  const N = 1500;
  let reads = 0;
  const selectAll = () => {
    const track = store().addTrack('fx', 'threshold');
    store().addKeyframes(
      track.id,
      Array.from({ length: N }, (_, i) => {
        const key = { timestamp: i / 20, value: i, interpolation: 'linear' as const } as { id: string; timestamp: number; value: number; interpolation: 'linear' };
        Object.defineProperty(key, 'id', { get: () => ((reads += 1), `k${i}`), enumerable: true, configurable: true });
        return key;
      }),
    );
    store().selectKeyframes(Array.from({ length: N }, (_, i) => ({ trackId: track.id, keyframeId: `k${i}` })));
  };
  const times = () => store().project!.tracks[0].keyframes.map((k) => k.timestamp);
  it.each<[string, (mark: Element) => void, () => void]>([
    [
      'a drag',
      (mark) => drag(mark, 96),
      () => {
        const moved = times().map((t, i) => t - i / 20);
        expect(moved[0]).toBeGreaterThan(0);
        for (const by of moved) expect(by).toBeCloseTo(moved[0], 9);
      },
    ],
    ['an Alt-drag', (mark) => drag(mark, 96, { altKey: true }), () => expect(times()).toHaveLength(2 * N)],
    ['the keyframe menu', (mark) => fireEvent.contextMenu(mark), () => expect(screen.getByText(`Delete ${N} keyframes`)).toBeTruthy()],
  ])('%s reads each keyframe a few times, not once per pair', (_what, gesture, check) => {
    act(() => selectAll());
    render(<TimelineView />);
    const mark = screen.getAllByRole('button', { name: /^Keyframe threshold/ })[0];
    reads = 0;
    gesture(mark);
    expect(reads).toBeLessThan(40 * N);
    check();
  });
});

describe('timeline view', () => {
  it('seeks to a typed time, clamped, and rejects a malformed one', () => {
    store().setProjectDuration(60);
    render(<TimelineView />);
    typeInto('Playhead time', 'Edit playhead time', '1:05.5');
    expect(store().timeline.currentTime).toBe(60);
    store().setProjectDuration(80);
    typeInto('Playhead time', 'Edit playhead time', '1:05.5');
    expect(store().timeline.currentTime).toBe(65.5);
    typeInto('Playhead time', 'Edit playhead time', '1:75');
    expect(store().timeline.currentTime).toBe(65.5);
    expect(screen.getByRole('textbox', { name: 'Edit playhead time' }).getAttribute('aria-invalid')).toBe('true');
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Edit playhead time' }), { key: 'Escape' });
    typeInto('Playhead frame', 'Edit playhead frame', 'f30');
    expect(store().timeline.currentTime).toBeCloseTo(0.5);
  });

  it('takes a typed duration when Enter is pressed or the field is left, not at each keystroke', () => {
    store().setProjectDuration(3);
    store().setCurrentTime(2.5);
    render(<TimelineView />);
    const seconds = screen.getByRole('spinbutton', { name: 'Animation duration seconds' });
    // "10" typed over the selected 3: the "1" on the way is no duration of its own.
    fireEvent.change(seconds, { target: { value: '1' } });
    fireEvent.change(seconds, { target: { value: '10' } });
    expect(store().project!.duration).toBe(3);
    fireEvent.blur(seconds);
    expect(store().project!.duration).toBe(10);
    expect(store().timeline.currentTime).toBe(2.5);
    // Emptied to type anew: the field stays empty, and what is typed next is the whole value.
    fireEvent.change(seconds, { target: { value: '' } });
    expect((seconds as HTMLInputElement).value).toBe('');
    fireEvent.change(seconds, { target: { value: '2' } });
    fireEvent.keyDown(seconds, { key: 'Enter' });
    expect(store().project!.duration).toBe(2);
    // Escape, or a field left empty, keeps the duration.
    fireEvent.change(seconds, { target: { value: '7' } });
    fireEvent.keyDown(seconds, { key: 'Escape' });
    fireEvent.blur(seconds);
    fireEvent.change(seconds, { target: { value: '' } });
    fireEvent.blur(seconds);
    expect(store().project!.duration).toBe(2);
    expect((seconds as HTMLInputElement).value).toBe('2');
    const minutes = screen.getByRole('spinbutton', { name: 'Animation duration minutes' });
    fireEvent.change(minutes, { target: { value: '1' } });
    fireEvent.keyDown(minutes, { key: 'Enter' });
    expect(store().project!.duration).toBe(62);
  });

  it('steps, jumps and plays from the keyboard, ignoring Alt and text fields', () => {
    render(<TimelineView />);
    store().setCurrentTime(1);
    fireEvent.keyDown(window, { key: 'ArrowRight', ctrlKey: true });
    expect(store().timeline.currentTime).toBe(80);
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    expect(store().timeline.currentTime).toBeCloseTo(80 - 1 / 60);
    fireEvent.keyDown(window, { key: 'ArrowRight', altKey: true });
    fireEvent.keyDown(window, { key: 'ArrowLeft', altKey: true, ctrlKey: true });
    expect(store().timeline.currentTime).toBeCloseTo(80 - 1 / 60);
    fireEvent.keyDown(window, { key: 'ArrowLeft', ctrlKey: true });
    expect(store().timeline.currentTime).toBe(0);
    fireEvent.keyDown(window, { key: ' ', code: 'Space' });
    expect(store().timeline.isPlaying).toBe(true);
    fireEvent.keyDown(window, { key: ' ', code: 'Space' });
    expect(store().timeline.isPlaying).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Playhead time' }));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Edit playhead time' }), { key: 'ArrowRight', ctrlKey: true });
    expect(store().timeline.currentTime).toBe(0);
  });

  it('toggles playback once for a held Space, however often the key repeats, and still steps frames while an arrow is held', () => {
    render(<TimelineView />);
    store().setCurrentTime(1);
    fireEvent.keyDown(window, { key: ' ', code: 'Space' });
    for (let i = 0; i < 3; i += 1) fireEvent.keyDown(window, { key: ' ', code: 'Space', repeat: true });
    expect(store().timeline.isPlaying).toBe(true);
    fireEvent.keyDown(window, { key: ' ', code: 'Space' });
    fireEvent.keyDown(window, { key: ' ', code: 'Space', repeat: true });
    expect(store().timeline.isPlaying).toBe(false);
    store().setCurrentTime(1);
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(window, { key: 'ArrowRight', repeat: true });
    expect(store().timeline.currentTime).toBeCloseTo(1 + 2 / 60);
  });

  it.each(['Play / pause', 'Loop', 'Preview frame cache'])('lets a held Enter or Space click the %s toggle once, not at each repeat', (name) => {
    render(<TimelineView />);
    const button = screen.getByRole('button', { name });
    // fireEvent answers false when the key-down's default (the click it makes) was prevented.
    expect(fireEvent.keyDown(button, { key: 'Enter' })).toBe(true);
    expect(fireEvent.keyDown(button, { key: 'Enter', repeat: true })).toBe(false);
    expect(fireEvent.keyDown(button, { key: ' ', code: 'Space', repeat: true })).toBe(false);
    expect(fireEvent.keyDown(button, { key: 'a', repeat: true })).toBe(true);
  });

  it('drags a selection left without letting any keyframe go below 0, as one step', () => {
    const [a, b] = keyed([1, 2]);
    render(<TimelineView />);
    act(() => store().selectKeyframes([a, b]));
    const before = useHistoryStore.getState().undoStack.length;
    const marks = screen.getAllByRole('button', { name: /^Keyframe threshold/ });
    drag(marks[1], -700);
    const times = store().project!.tracks[0].keyframes.map((k) => k.timestamp);
    expect(times[0]).toBe(0);
    expect(times[1]).toBeCloseTo(1);
    expect(useHistoryStore.getState().current?.label).toBe('Moved 2 keyframes');
    expect(useHistoryStore.getState().undoStack.length - before).toBeLessThanOrEqual(1);
  });

  it.each([
    { what: 'later', times: [0, 1, 5], dx: 40, want: [0, 1, 5] },
    { what: 'earlier', times: [0.5, 1, 5], dx: -1000, want: [0, 0.5, 3] },
  ])('drags a selection holding a keyframe past a shortened end $what without piling keyframes onto one time', ({ times, dx, want }) => {
    const refs = keyed(times);
    act(() => store().setProjectDuration(3));
    render(<TimelineView />);
    act(() => store().selectKeyframes(refs));
    drag(screen.getAllByRole('button', { name: /^Keyframe threshold/ })[1], dx);
    expect(store().project!.tracks[0].keyframes.map((k) => k.timestamp)).toEqual(want);
  });

  it('drags keyframes past a shortened end back by one offset, never holding two of one track at the end together', () => {
    // 3 s over the 768 drawable pixels of the 800-pixel view: 256 px a second. The keyframes
    // past the end are selected and the latest threshold keyframe is grabbed and moved through
    // the given offsets (pixels from the press) before it is let go.
    const cases = [
      { what: 'two of a track, 0.5 s earlier', threshold: [1, 4, 5], opacity: [], moves: [-128], want: [[1, 4, 5], []] },
      { what: 'two of a track, 1.5 s earlier', threshold: [1, 4, 5], opacity: [], moves: [-384], want: [[1, 2.5, 3], []] },
      { what: 'two of a track, 1.5 s earlier and back to 0.5 s', threshold: [1, 4, 5], opacity: [], moves: [-384, -128], want: [[1, 2.5, 3], []] },
      { what: 'two of a track, 1.5 s earlier and back to the press', threshold: [1, 4, 5], opacity: [], moves: [-384, 0], want: [[1, 2.5, 3], []] },
      { what: 'one of each track, 0.5 s earlier', threshold: [1, 4], opacity: [5], moves: [-128], want: [[1, 3], [3]] },
      { what: 'one alone, 0.5 s earlier', threshold: [1, 5], opacity: [], moves: [-128], want: [[1, 3], []] },
    ];
    for (const c of cases) {
      store().resetProjectState();
      store().setPreviewMode('animation');
      store().setProjectDuration(6);
      const refs = [...keyed(c.threshold), ...(c.opacity.length ? keyed(c.opacity, 'opacity') : [])];
      store().setProjectDuration(3);
      const { unmount } = render(<TimelineView />);
      act(() => store().selectKeyframes(refs.filter((r) => store().project!.tracks.some((t) => t.keyframes.some((k) => k.id === r.keyframeId && k.timestamp > 3)))));
      const lanes = document.querySelector('.qv-tl-lanes')!;
      fireEvent.pointerDown(screen.getAllByRole('button', { name: /^Keyframe threshold/ }).at(-1)!, { button: 0, clientX: 700, clientY: 10, pointerId: 1 });
      clock += 200;
      for (const dx of c.moves) fireEvent.pointerMove(lanes, { clientX: 700 + dx, clientY: 10, buttons: 1, pointerId: 1 });
      fireEvent.pointerUp(lanes, { pointerId: 1 });
      const times = (path: string) => store().project!.tracks.find((t) => t.parameterPath === path)?.keyframes.map((k) => k.timestamp) ?? [];
      expect([times('threshold'), times('opacity')], c.what).toEqual(c.want);
      unmount();
    }
  });

  it('does not move before the drag start and Alt-drag moves a copy', () => {
    keyed([10]);
    render(<TimelineView />);
    const mark = screen.getByRole('button', { name: /^Keyframe threshold/ });
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(mark, { button: 0, clientX: 100, clientY: 10, pointerId: 1 });
    clock += 50;
    fireEvent.pointerMove(lanes, { clientX: 300, clientY: 10, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    expect(store().project!.tracks[0].keyframes.map((k) => k.timestamp)).toEqual([10]);
    drag(screen.getByRole('button', { name: /^Keyframe threshold/ }), 192, { altKey: true });
    const keys = store().project!.tracks[0].keyframes;
    expect(keys).toHaveLength(2);
    expect(keys[0].timestamp).toBe(10);
    expect(keys[1].timestamp).toBeGreaterThan(10);
    expect(store().selectedTimelineKeyframes[0].keyframeId).toBe(keys[1].id);
  });

  it('records no step for a press that moves only up or down, but one for the copies an Alt-press makes', () => {
    keyed([10]);
    render(<TimelineView />);
    const lanes = document.querySelector('.qv-tl-lanes')!;
    const press = (options: { altKey?: boolean } = {}) => {
      fireEvent.pointerDown(screen.getAllByRole('button', { name: /^Keyframe threshold/ })[0], { button: 0, clientX: 100, clientY: 10, pointerId: 1, ...options });
      clock += 200;
      fireEvent.pointerMove(lanes, { clientX: 100, clientY: 20, buttons: 1, pointerId: 1 });
      fireEvent.pointerUp(lanes, { pointerId: 1 });
    };
    const h = () => useHistoryStore.getState();
    const depth = h().undoStack.length;
    press();
    expect(h().current?.label).toBe('Added keyframe on threshold');
    expect(h().undoStack.length).toBe(depth);
    press({ altKey: true });
    expect(store().project!.tracks[0].keyframes.map((k) => k.timestamp)).toEqual([10, 10]);
    expect(h().current?.label).toBe('Duplicated keyframe');
    expect(h().undoStack.length).toBe(depth + 1);
  });

  it('leaves a preset region that a press moves only up or down as it is: no step, still automatic', () => {
    const r = store().applyPreset('fx', 'threshold', 'pulse', 64);
    const p = store().project!;
    useAnimationStore.setState({ project: { ...p, presetInstances: p.presetInstances.map((o) => (o.id === r.id ? { ...o, source: 'effect-auto' } : o)) } });
    render(<TimelineView />);
    const h = () => useHistoryStore.getState();
    const [label, depth] = [h().current?.label, h().undoStack.length];
    const bar = screen.getByRole('button', { name: 'Preset region Pulse' });
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(bar, { button: 0, clientX: 300, clientY: 10, pointerId: 1 });
    clock += 200;
    fireEvent.pointerMove(lanes, { clientX: 300, clientY: 24, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    expect([h().current?.label, h().undoStack.length]).toEqual([label, depth]);
    expect(store().project!.presetInstances[0].userModified).toBeFalsy();
  });

  it.each([
    { what: 'bar', pressed: (bar: Element) => bar },
    { what: 'start edge', pressed: (bar: Element) => bar.querySelector('.qv-start')! },
    { what: 'end edge', pressed: (bar: Element) => bar.querySelector('.qv-end')! },
  ])('leaves a preset region past a shortened end as it is when a press on its $what moves only up or down', ({ pressed }) => {
    store().applyPreset('fx', 'threshold', 'pulse', 64);
    store().setProjectDuration(30);
    render(<TimelineView />);
    const h = () => useHistoryStore.getState();
    const [label, depth] = [h().current?.label, h().undoStack.length];
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(pressed(screen.getByRole('button', { name: 'Preset region Pulse' })), { button: 0, clientX: 300, clientY: 10, pointerId: 1 });
    clock += 200;
    fireEvent.pointerMove(lanes, { clientX: 300, clientY: 24, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    expect([store().project!.presetInstances[0].startTime, store().project!.presetInstances[0].endTime]).toEqual([0, 80]);
    expect([h().current?.label, h().undoStack.length]).toEqual([label, depth]);
  });

  // A region of 10 s to 40 s (bar from 112 to 400 px): an edge dragged past the other one stops
  // the shortest span short of it, and the other edge stays where it was.
  it.each([
    { what: 'start edge far past the end', edge: '.qv-start', x: 113, dx: 500, span: [39.95, 40] },
    { what: 'start edge onto the end', edge: '.qv-start', x: 113, dx: 288, span: [39.95, 40] },
    { what: 'end edge far before the start', edge: '.qv-end', x: 399, dx: -500, span: [10, 10.05] },
  ])('a drag of the $what leaves the other edge in place', ({ edge, x, dx, span }) => {
    const r = store().applyPreset('fx', 'threshold', 'pulse', 64);
    store().updateRegion(r.id, { startTime: 10, endTime: 40 });
    render(<TimelineView />);
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(screen.getByRole('button', { name: 'Preset region Pulse' }).querySelector(edge)!, { button: 0, clientX: x, clientY: 10, pointerId: 1 });
    clock += 200;
    fireEvent.pointerMove(lanes, { clientX: x + dx, clientY: 10, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    const after = store().project!.presetInstances[0];
    expect([after.startTime, after.endTime].map((t) => +t.toFixed(3))).toEqual(span);
    expect(edge === '.qv-start' ? after.endTime : after.startTime).toBe(edge === '.qv-start' ? 40 : 10);
  });

  // The bar spans 16 to 784 px (80 s, 9.6 px a second); its keyframes at 0 s and 80 s lie over its
  // edge handles. `first` is the time of the track's first keyframe after the drag.
  it.each([
    { what: 'the start handle under the keyframe at 0 s', key: 0, x: 18, dx: 96, span: [10, 80], first: 10 },
    { what: 'the end handle under the keyframe at 80 s', key: 80, x: 782, dx: -96, span: [0, 70], first: 0 },
    { what: 'the keyframe at 0 s beside the start handle', key: 0, x: 13, dx: 96, span: [0, 80], first: 10 },
    { what: 'the centre of the keyframe at 0 s', key: 0, x: 16, dx: 96, span: [0, 80], first: 10 },
  ])('a press on $what moves what lies there', ({ key, x, dx, span, first }) => {
    store().applyPreset('fx', 'threshold', 'pulse', 64);
    render(<TimelineView />);
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(screen.getByRole('button', { name: `Keyframe threshold at ${key.toFixed(3)}s` }), { button: 0, clientX: x, clientY: 10, pointerId: 1 });
    clock += 200;
    fireEvent.pointerMove(lanes, { clientX: x + dx, clientY: 10, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    const r = store().project!.presetInstances[0];
    expect([r.startTime, r.endTime].map((t) => +t.toFixed(3))).toEqual(span);
    expect(store().project!.tracks[0].keyframes[0].timestamp).toBeCloseTo(first, 3);
  });

  it('keeps the keyframe under a double press on a region\u2019s edge handle, and deletes it beside the handle', () => {
    store().applyPreset('fx', 'threshold', 'pulse', 64);
    render(<TimelineView />);
    const count = () => store().project!.tracks[0].keyframes.length;
    const before = count();
    const first = () => screen.getByRole('button', { name: 'Keyframe threshold at 0.000s' });
    fireEvent.doubleClick(first(), { clientX: 18, clientY: 10 });
    expect(count()).toBe(before);
    fireEvent.doubleClick(first(), { clientX: 13, clientY: 10 });
    expect(count()).toBe(before - 1);
  });

  it('snaps to another track\u2019s manual keyframe within 6 px but not to preset keyframes', () => {
    keyed([1], 'threshold');
    const other = keyed([5], 'softness')[0];
    store().applyPreset('fx', 'gain', 'pulse', 10);
    const p = store().project!;
    const view = viewOf(p.duration, 1, 0, 832);
    const px = p.duration / 800;
    expect(snapTime(5 + 5 * px, p, view, { trackId: 'x' })).toBe(5);
    expect(snapTime(5 + 8 * px, p, view, { trackId: 'x' })).toBeCloseTo(5 + 8 * px);
    expect(snapTime(5 + 5 * px, p, view, { trackId: other.trackId })).toBeCloseTo(5 + 5 * px);
    const generated = p.tracks.find((t) => t.parameterPath === 'gain')!.keyframes[1].timestamp;
    expect(snapTime(generated + 2 * px, p, view, { trackId: 'x' })).toBeCloseTo(generated + 2 * px);
  });

  it('groups rows under folder and layer headers whose collapsed state is kept in the project', () => {
    useLayerStackStore.setState({ items: [{ id: 'g', kind: 'group', name: 'Group A', children: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Threshold', parameters: { threshold: 64 } }] }] });
    keyed([1]);
    render(<TimelineView />);
    expect(screen.getByRole('button', { name: /Group A/ }).getAttribute('aria-expanded')).toBe('true');
    expect(screen.getAllByRole('group', { name: /^Animation track for/ })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: /Group A/ }));
    expect(store().project!.timelineCollapsedGroups).toEqual(['folder:g']);
    expect(screen.queryAllByRole('group', { name: /^Animation track for/ })).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: /Group A/ }));
    fireEvent.click(screen.getByRole('button', { name: / - Filter \(1\)$/ }));
    expect(store().project!.timelineCollapsedGroups).toEqual(['effect:fx']);
  });
});

describe('folders inside a collapsed folder', () => {
  it('shows no inner folder header while the outer folder is collapsed, for any of its animated layers', () => {
    const layer = (id: string) => ({ id, kind: 'effect' as const, type: 'filter', name: id, parameters: { threshold: 64 } });
    useLayerStackStore.setState({
      items: [{ id: 'outer', kind: 'group', name: 'Outer', children: [{ id: 'inner', kind: 'group', name: 'Inner', children: [layer('a'), layer('b')] }] }],
    });
    for (const id of ['a', 'b']) {
      const t = store().addTrack(id, 'threshold');
      store().addKeyframe(t.id, 1, 10);
    }
    store().setTimelineGroupCollapsed('folder:outer', true);
    render(<TimelineView />);
    expect(screen.getAllByRole('button', { name: /Outer|Inner/ }).map((b) => b.textContent)).toEqual(['▸ Outer']);
  });
});

describe('3D scene nodes in a folder', () => {
  // A folder holding a 3D scene whose camera node alone is animated.
  beforeEach(() => {
    const camera = { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, parameters: { yaw: 0 } };
    const scene = { id: 'S', kind: 'scene3d', name: 'Stage', enabled: true, cameraId: 'cam', children: [camera] } as unknown as StackItem;
    useLayerStackStore.setState({ items: [{ id: 'g', kind: 'group', name: 'Group A', children: [scene] }] });
  });

  it("shows the folder header over the node's rows and hides them while it is collapsed", () => {
    const t = store().addTrack('cam', 'yaw');
    store().addKeyframe(t.id, 1, 40);
    render(<TimelineView />);
    expect(screen.getAllByRole('button', { name: /Group A|Camera/ }).map((b) => b.textContent)).toEqual(['▾ Group A', '▾ Camera - Animated parameters (1)']);
    fireEvent.click(screen.getByRole('button', { name: /Group A/ }));
    expect(screen.queryAllByRole('group', { name: /^Animation track for/ })).toHaveLength(0);
    expect(screen.getAllByRole('button', { name: /Group A|Camera/ }).map((b) => b.textContent)).toEqual(['▸ Group A']);
  });

  it("opens the collapsed folder when the node's track is shown", () => {
    const t = store().addTrack('cam', 'yaw');
    store().addKeyframe(t.id, 1, 40);
    store().setTimelineGroupCollapsed('folder:g', true);
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    render(<TimelineView />);
    act(() => store().revealTrack(t.id));
    expect(screen.getByRole('group', { name: 'Animation track for Camera yaw' })).toBeTruthy();
    expect(store().project!.timelineCollapsedGroups).toEqual([]);
  });
});

describe('timeline lanes that scroll', () => {
  const PATHS = ['threshold', 'softness', 'gain', 'opacity', 'angle', 'scale', 'offset', 'radius', 'amount', 'mix', 'hue', 'spread'];

  beforeEach(() => {
    const style = document.createElement('style');
    style.textContent = readFileSync(join(import.meta.dirname, 'timeline.css'), 'utf8');
    document.head.append(style);
    return () => style.remove();
  });

  it('draws the playhead line in the block that holds every row, so rows scrolled into view are crossed too', () => {
    for (const path of PATHS) keyed([1], path);
    render(<TimelineView />);
    const line = document.querySelector('.qv-tl-playhead')!;
    const lanes = document.querySelector('.qv-tl-lanes')!;
    // The line stretches over its containing block: the nearest positioned ancestor.
    let block = line.parentElement!;
    while (getComputedStyle(block).position === 'static') block = block.parentElement!;
    expect([getComputedStyle(line).position, getComputedStyle(line).top, getComputedStyle(line).bottom]).toEqual(['absolute', '0px', '0px']);
    expect(getComputedStyle(lanes).overflowY).toBe('auto');
    // Not the scrolling box itself (its height is only the visible part) but the content inside it.
    expect(block).not.toBe(lanes);
    expect(lanes.contains(block)).toBe(true);
    expect(['auto', 'scroll', 'hidden']).not.toContain(getComputedStyle(block).overflowY);
    const rows = document.querySelectorAll('.qv-tl-row');
    expect(rows).toHaveLength(PATHS.length);
    expect([...rows].every((row) => block.contains(row))).toBe(true);
  });

  it('keeps the ruler over the rows scrolled under it, and the playhead line over both', () => {
    keyed([1]);
    render(<TimelineView />);
    // The stack level an element sets, null when it sets none ("auto").
    const z = (el: Element) => {
      const v = getComputedStyle(el).zIndex;
      return v === '' || v === 'auto' ? null : Number(v);
    };
    const [ruler, row, key, line] = ['.qv-tl-ruler', '.qv-tl-row', '.qv-tl-key', '.qv-tl-playhead'].map((s) => document.querySelector(s)!);
    // A row with a z-index of its own keeps its keys, regions and label inside its layer:
    // however high they stack in the row, the whole row stays under the ruler.
    expect(getComputedStyle(row).position).not.toBe('static');
    expect(row.contains(key)).toBe(true);
    expect(z(row)).not.toBeNull();
    expect(z(row)!).toBeLessThan(z(ruler)!);
    expect(z(line)!).toBeGreaterThan(z(ruler)!);
    // The ruler, the rows and the line stack in one context: the content block.
    const content = document.querySelector('.qv-tl-content')!;
    expect([ruler, row, line].every((el) => content.contains(el))).toBe(true);
    expect(z(content)).toBeNull();
  });

  it('clears the selection on a press beside the rows', () => {
    const [ref] = keyed([1]);
    render(<TimelineView />);
    for (const spot of ['.qv-tl-lanes', '.qv-tl-content']) {
      act(() => store().selectKeyframes([ref]));
      fireEvent.pointerDown(document.querySelector(spot)!, { button: 0 });
      expect(store().selectedTimelineKeyframes).toEqual([]);
    }
  });
});

describe('external inputs in the timeline menus', () => {
  it('replaces a manual keyframe with a MIDI input region in Live mode, which then opens its own editor', () => {
    store().setPreviewMode('realtime');
    const [ref] = keyed([2], 'opacity');
    render(<TimelineView />);
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Keyframe opacity at 2.000s' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Replace with MIDI input' }));
    const [region] = store().project!.presetInstances;
    expect([region?.presetType, store().getTrack('fx', 'opacity')?.keyframes.some((k) => k.id === ref!.keyframeId)]).toEqual(['midi-input', false]);
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Preset region MIDI input' }));
    expect(screen.getByRole('menuitem', { name: 'Edit MIDI input…' })).toBeTruthy();
    expect(screen.queryByRole('menuitem', { name: 'Edit animation preset parameters…' })).toBeNull();
    // The copied region is offered on an empty spot of a track by its name, not its type id.
    act(() => store().copyRegions([region!.id]));
    fireEvent.contextMenu(screen.getByRole('group', { name: /^Animation track for .* opacity$/ }));
    expect(screen.getByRole('menuitem', { name: 'Paste preset region (MIDI input)' })).toBeTruthy();
  });
});

describe('fitting a selection of regions that holds an external input', () => {
  it('fits the preset region and leaves the input region as it was', () => {
    store().setPreviewMode('realtime');
    const t = store().addTrack('fx', 'threshold', undefined, 64);
    const pulse = store().addRegion({ trackId: t.id, presetType: 'pulse', parameters: {}, startTime: 10, endTime: 20, baselineValue: 64, overflow: 'clamp', loop: false });
    const input = createInputRegion('midi', 'fx', 'opacity');
    store().selectRegions([pulse.id, input.id]);
    render(<TimelineView />);
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Preset region Pulse' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Fit to Timeline' }));
    const span = (id: string) => store().project!.presetInstances.filter((r) => r.id === id).map((r) => [r.startTime, r.endTime])[0];
    expect([span(pulse.id), span(input.id)]).toEqual([[0, 80], [0, 80]]);
  });
});

describe('replacing several preset regions', () => {
  it.each([
    // Modulators and drivers run a linked base animation; shapes have none.
    ['Modulators', 'Sine LFO', 'lfo-sine', 'cycle'],
    ['Animation presets', 'Drift', 'drift', undefined],
  ])('through %s with %s', (submenu, label, type, linked) => {
    const regions = ['threshold', 'opacity'].map((path) => {
      const t = store().addTrack('fx', path, undefined, 10);
      return store().addRegion({ trackId: t.id, presetType: 'audio-rms', parameters: {}, startTime: 1, endTime: 3, baselineValue: 10, overflow: 'clamp', loop: false, linkedPresetType: 'cycle' });
    });
    store().selectRegions(regions.map((r) => r.id));
    render(<TimelineView />);
    fireEvent.contextMenu(screen.getAllByRole('button', { name: 'Preset region Audio Level' })[0]!);
    fireEvent.click(screen.getByRole('menuitem', { name: /^Replace with…/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: new RegExp(`^${submenu}`) }));
    fireEvent.click(screen.getByRole('menuitem', { name: label }));
    expect(store().project!.presetInstances.map((r) => [r.presetType, r.linkedPresetType])).toEqual([
      [type, linked],
      [type, linked],
    ]);
  });
});

describe('replacing a preset region with an audio driver', () => {
  const replaceWith = (label: string) => {
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Preset region Pulse' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Replace with…/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Audio/ }));
    return screen.getByRole('menuitem', { name: label });
  };

  it('is offered once the project has audio, and makes a new driver that needs a bake', () => {
    const pulse = store().applyPreset('fx', 'threshold', 'pulse', 64);
    render(<TimelineView />);
    expect(replaceWith('Audio Band')).toHaveProperty('disabled', true);
    cleanup();
    useAnimationStore.setState({ audioSource: { path: '/media/song.wav' } });
    render(<TimelineView />);
    fireEvent.click(replaceWith('Audio Band'));
    const region = store().project!.presetInstances[0]!;
    expect(region).toMatchObject({ id: pulse.id, presetType: 'audio-band', audioDriverMode: 'motion', baselineValue: 64 });
    expect(region.parameters).toMatchObject({ useCustomRange: true, lowHz: 60, highHz: 160 });
    // The Pulse's keyframes are none of the driver's: with no analysis at hand it waits for its bake.
    expect(store().project!.tracks[0]!.keyframes.filter((k) => k.presetInstanceId === pulse.id)).toEqual([]);
    expect(useHistoryStore.getState().current?.label).toBe('Edited preset region Pulse');
  });
});

describe('an Alt-dragged keyframe dropped inside a preset region', () => {
  let prior: HistoryBinding;
  beforeEach(() => {
    prior = getHistoryBinding();
    installHistoryBinding();
  });
  afterEach(() => setHistoryBinding(prior));

  it('ends the region where the copy lands, in the one step of the duplication', async () => {
    const [ref] = keyed([10]);
    const pulse = store().addRegion({ trackId: ref!.trackId, presetType: 'pulse', parameters: {}, startTime: 20, endTime: 60, baselineValue: 64, overflow: 'clamp', loop: false }, { history: 'Applied animation preset Pulse' });
    render(<TimelineView />);
    const depth = useHistoryStore.getState().undoStack.length;
    // 9.6 px a second: the copy lands at 30 s.
    drag(screen.getByRole('button', { name: 'Keyframe threshold at 10.000s' }), 192, { altKey: true });
    const region = () => store().project!.presetInstances.find((r) => r.id === pulse.id)!;
    const own = () => store().project!.tracks[0]!.keyframes.filter((k) => k.presetInstanceId === pulse.id);
    expect(region().endTime).toBe(30);
    expect(Math.max(...own().map((k) => k.timestamp))).toBeLessThanOrEqual(30);
    expect(store().project!.tracks[0]!.keyframes.filter((k) => !k.presetInstanceId).map((k) => k.timestamp)).toEqual([10, 30]);
    expect(useHistoryStore.getState().current?.label).toBe('Duplicated keyframe');
    expect(useHistoryStore.getState().undoStack.length).toBe(depth + 1);
    await act(() => useHistoryStore.getState().undo());
    expect(region().endTime).toBe(60);
    expect(store().project!.tracks[0]!.keyframes.filter((k) => !k.presetInstanceId).map((k) => k.timestamp)).toEqual([10]);
  });
});

describe('timeline view redraws', () => {
  const threshold = (value: number, name = 'Threshold') => ({ id: 'fx', kind: 'effect' as const, type: 'filter', name, parameters: { threshold: value } });
  it.each([
    { what: 'a parameter value', after: threshold(65), redraws: false },
    { what: 'the animated layer renamed', after: threshold(64, 'Cut'), redraws: true },
  ])('across $what redraws: $redraws', ({ after, redraws }) => {
    keyed([0, 10]);
    let commits = 0;
    render(
      <Profiler id="timeline" onRender={() => commits++}>
        <TimelineView />
      </Profiler>,
    );
    commits = 0;
    act(() => useLayerStackStore.setState({ items: [after] }));
    expect(commits > 0).toBe(redraws);
    expect(document.body.textContent?.includes('Cut - Filter (1)')).toBe(redraws);
  });
});

describe('keyframe selection and duplication in the rows', () => {
  const history = () => useHistoryStore.getState();
  const mark = (path: string, time: number) => screen.getByRole('button', { name: `Keyframe ${path} at ${time.toFixed(3)}s` });

  it.each([
    { what: 'one keyframe', times: [10], select: [0] },
    { what: 'a selection of two', times: [10, 20], select: [0, 1] },
  ])('Alt-drag of $what leaves the originals and records the copies as one step', ({ times, select }) => {
    const refs = keyed(times);
    render(<TimelineView />);
    act(() => store().selectKeyframes(select.map((i) => refs[i]!)));
    const before = history().undoStack.length;
    drag(mark('threshold', times[0]!), 192, { altKey: true });
    const keys = store().project!.tracks[0]!.keyframes;
    expect(keys).toHaveLength(times.length * 2);
    expect(keys.filter((k) => refs.some((r) => r.keyframeId === k.id)).map((k) => k.timestamp)).toEqual(times);
    expect([history().undoStack.length - before, history().current?.label]).toEqual([1, 'Duplicated keyframe']);
  });

  it('Shift-click selects the range in the order the rows show, not the order the tracks were made', () => {
    useLayerStackStore.setState({
      items: [
        { id: 'fx', kind: 'effect', type: 'filter', name: 'Threshold', parameters: { threshold: 64, softness: 1 } },
        { id: 'fx2', kind: 'effect', type: 'filter', name: 'Other', parameters: { gain: 1 } },
      ],
    });
    keyed([1], 'threshold');
    const t2 = store().addTrack('fx2', 'gain');
    store().addKeyframe(t2.id, 2, 1);
    keyed([3], 'softness');
    render(<TimelineView />);
    fireEvent.pointerDown(mark('threshold', 1), { button: 0, pointerId: 1 });
    fireEvent.pointerUp(document.querySelector('.qv-tl-lanes')!, { pointerId: 1 });
    fireEvent.pointerDown(mark('softness', 3), { button: 0, shiftKey: true, pointerId: 1 });
    fireEvent.pointerUp(document.querySelector('.qv-tl-lanes')!, { pointerId: 1 });
    const paths = store().selectedTimelineKeyframes.map((r) => store().project!.tracks.find((t) => t.id === r.trackId)!.parameterPath);
    expect(paths.sort()).toEqual(['softness', 'threshold']);
  });

  it('Shift-click ranges from the keyframe last added with Ctrl-click', () => {
    keyed([1, 2, 3, 4]);
    render(<TimelineView />);
    const lanes = document.querySelector('.qv-tl-lanes')!;
    const click = (time: number, mods: { shiftKey?: boolean; ctrlKey?: boolean } = {}) => {
      fireEvent.pointerDown(mark('threshold', time), { button: 0, pointerId: 1, ...mods });
      fireEvent.pointerUp(lanes, { pointerId: 1 });
    };
    click(1);
    click(3, { ctrlKey: true });
    click(4, { shiftKey: true });
    const times = store().selectedTimelineKeyframes.map((r) => store().project!.tracks[0]!.keyframes.find((k) => k.id === r.keyframeId)!.timestamp);
    expect(times.sort()).toEqual([3, 4]);
  });

  it('a Ctrl-click that deselects a keyframe and then drags moves nothing', () => {
    const refs = keyed([10, 20]);
    render(<TimelineView />);
    act(() => store().selectKeyframes(refs));
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(mark('threshold', 20), { button: 0, clientX: 100, clientY: 10, pointerId: 1, ctrlKey: true });
    clock += 200;
    fireEvent.pointerMove(lanes, { clientX: 300, clientY: 10, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    expect(store().project!.tracks[0]!.keyframes.map((k) => k.timestamp)).toEqual([10, 20]);
  });
});

describe('layer headers', () => {
  it.each([
    { item: { id: 'fx', kind: 'effect' as const, type: 'image_correction', name: 'Grade', parameters: { gain: 1 } }, header: 'Grade - Image Correction (1)' },
    { item: { id: 'fx', kind: 'group' as const, name: 'Set', children: [] }, header: 'Set - Animated parameters (1)' },
  ])('names the layer and its effect: $header', ({ item, header }) => {
    useLayerStackStore.setState({ items: [item] });
    keyed([1], 'opacity');
    render(<TimelineView />);
    expect(screen.getByRole('button', { name: `▾ ${header}` })).toBeTruthy();
  });
});

describe('showing a track', () => {
  it.each([
    ['layer', ['effect:fx'], false],
    ['folder', ['folder:g'], false],
    ['preset group', [], true],
  ])('opens the collapsed %s that holds the track and scrolls the track into view', (_what, collapsed, bundled) => {
    useLayerStackStore.setState({ items: [{ id: 'g', kind: 'group', name: 'Group A', children: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Threshold', parameters: { threshold: 64 } }] }] });
    const t = store().addTrack('fx', 'threshold');
    if (bundled) store().addRegion({ trackId: t.id, presetType: 'drift', parameters: { delta: 10 }, startTime: 0, endTime: 2, baselineValue: 64, overflow: 'clamp', loop: false, bundleId: 'b', bundleLabel: 'Auto', timelineGroupCollapsed: true });
    else store().addKeyframe(t.id, 1, 64);
    for (const group of collapsed) store().setTimelineGroupCollapsed(group, true);
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    render(<TimelineView />);
    const track = { name: /^Animation track for .* threshold$/ };
    expect(screen.queryByRole('group', track)).toBeNull();
    act(() => store().revealTrack(t.id));
    const row = screen.getByRole('group', track);
    expect(scrolled.mock.contexts).toContain(row);
    expect(store().project!.timelineCollapsedGroups ?? []).toEqual([]);
  });
});

describe('transport keys in controls that use them', () => {
  it.each([
    { what: 'a range slider', html: '<input type="range" min="0" max="10" />' },
    { what: 'a slider widget', html: '<div role="slider" tabindex="0"></div>' },
    { what: 'a select', html: '<select><option>a</option></select>' },
    { what: 'a drop-down select', html: '<div><button type="button" role="combobox" aria-expanded="false">Mode</button></div>' },
    { what: 'the list of an open drop-down select', html: '<div role="listbox"><div role="option" tabindex="0">a</div></div>' },
    { what: 'a number input', html: '<input type="number" />' },
    { what: 'a region with its own playback', html: '<div data-own-playback><button>x</button></div>' },
  ])('leaves the arrows and Space to $what', ({ html }) => {
    render(<TimelineView />);
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.append(host);
    const target = host.querySelector('button') ?? host.firstElementChild!;
    store().setCurrentTime(1);
    fireEvent.keyDown(target, { key: 'ArrowRight' });
    fireEvent.keyDown(target, { key: ' ', code: 'Space' });
    expect([store().timeline.currentTime, store().timeline.isPlaying]).toEqual([1, false]);
    host.remove();
  });

  // Tabbed to and not yet typed into, a parameter's number field is read-only; it is still the
  // number input the keys are meant for, and Enter there starts typing.
  it('leaves the arrows and Space to a parameter number field that is focused but not being typed into', () => {
    render(<TimelineView />);
    const field = render(<NumberField value={2} min={0} max={50} step={0.01} precision={2} ariaLabel="Sigma" onChange={() => {}} />);
    const input = field.getByRole('textbox', { name: 'Sigma' }) as HTMLInputElement;
    input.focus();
    expect(input.readOnly).toBe(true);
    store().setCurrentTime(1);
    for (const init of [{ key: 'ArrowRight' }, { key: 'ArrowLeft' }, { key: 'ArrowRight', ctrlKey: true }, { key: ' ', code: 'Space' }]) fireEvent.keyDown(input, init);
    expect([store().timeline.currentTime, store().timeline.isPlaying]).toEqual([1, false]);
    // The same keys away from the field still move the playhead.
    fireEvent.keyDown(document.body, { key: 'ArrowRight' });
    expect(store().timeline.currentTime).toBeGreaterThan(1);
  });
});

describe('scrubbing the ruler', () => {
  it('seeks at most once per 16 ms, and a held-back position never lands after a later one', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      render(<TimelineView />);
      const ruler = screen.getByRole('slider', { name: 'Timeline ruler' });
      // 800 px wide: 768 px between the gutters for 80 s, so x = 16 + t × 9.6.
      fireEvent.pointerDown(ruler, { button: 0, clientX: 16 + 9.6 * 10, pointerId: 1, buttons: 1 });
      expect(store().timeline.currentTime).toBeCloseTo(10);
      clock += 5;
      fireEvent.pointerMove(ruler, { clientX: 16 + 9.6 * 20, pointerId: 1, buttons: 1 });
      expect(store().timeline.currentTime).toBeCloseTo(10);
      clock += 12;
      fireEvent.pointerMove(ruler, { clientX: 16 + 9.6 * 30, pointerId: 1, buttons: 1 });
      expect(store().timeline.currentTime).toBeCloseTo(30);
      clock += 20;
      vi.runAllTimers();
      expect(store().timeline.currentTime).toBeCloseTo(30);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('pressing the ruler with another button', () => {
  it.each([
    { what: 'middle', button: 1, buttons: 4 },
    { what: 'right', button: 2, buttons: 2 },
  ])('leaves the playhead where it is for the $what button', ({ button, buttons }) => {
    render(<TimelineView />);
    store().setCurrentTime(5);
    const ruler = screen.getByRole('slider', { name: 'Timeline ruler' });
    fireEvent.pointerDown(ruler, { button, buttons, clientX: 16 + 9.6 * 40, pointerId: 1 });
    fireEvent.pointerMove(ruler, { buttons, clientX: 16 + 9.6 * 50, pointerId: 1 });
    expect(store().timeline.currentTime).toBe(5);
  });
});

describe('the end of a keyframe drag', () => {
  afterEach(() => useAnimationStore.setState({ onCacheInvalidate: null }));
  it.each([
    { what: 'drag', altKey: false },
    { what: 'Alt-drag that duplicates', altKey: true },
  ])('invalidates the frame cache once, when the $what ends', ({ altKey }) => {
    keyed([10]);
    const invalidate = vi.fn();
    useAnimationStore.setState({ onCacheInvalidate: invalidate });
    render(<TimelineView />);
    clearLogRing();
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(screen.getByRole('button', { name: /^Keyframe threshold/ }), { button: 0, clientX: 100, clientY: 10, pointerId: 1, altKey });
    clock += 200;
    for (const x of [150, 200, 250]) fireEvent.pointerMove(lanes, { clientX: x, clientY: 10, buttons: 1, pointerId: 1 });
    expect(invalidate).not.toHaveBeenCalled();
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    expect(invalidate).toHaveBeenCalledTimes(1);
    expect(recentLogRecords().map((r) => r.message)).toContain('keyframe drag ended, invalidating cache');
  });
});

describe('two drags one after the other', () => {
  // With the editor's own history binding: an undo puts back what the snapshot holds.
  let prior: HistoryBinding;
  beforeEach(() => {
    prior = getHistoryBinding();
    installHistoryBinding();
  });
  afterEach(() => setHistoryBinding(prior));

  const keyTimes = () => store().project!.tracks[0]!.keyframes.map((k) => +k.timestamp.toFixed(3));
  const span = () => [store().project!.presetInstances[0]!.startTime, store().project!.presetInstances[0]!.endTime].map((t) => +t.toFixed(3));
  it.each([
    { what: 'a keyframe', setUp: () => keyed([10]), grab: () => screen.getByRole('button', { name: /^Keyframe threshold/ }), read: keyTimes },
    {
      what: 'a preset region',
      setUp: () => {
        const r = store().applyPreset('fx', 'threshold', 'pulse', 64);
        store().updateRegion(r.id, { startTime: 10, endTime: 20 });
      },
      grab: () => screen.getByRole('button', { name: 'Preset region Pulse' }),
      read: span,
    },
  ])('of $what are two steps: Undo takes back the second only', async ({ setUp, grab, read }) => {
    setUp();
    render(<TimelineView />);
    const start = read();
    drag(grab(), 96);
    const afterFirst = read();
    drag(grab(), 96);
    const afterSecond = read();
    expect(new Set([String(start), String(afterFirst), String(afterSecond)]).size).toBe(3);
    await act(() => useHistoryStore.getState().undo());
    expect(read()).toEqual(afterFirst);
    await act(() => useHistoryStore.getState().undo());
    expect(read()).toEqual(start);
    await act(() => useHistoryStore.getState().redo());
    await act(() => useHistoryStore.getState().redo());
    expect(read()).toEqual(afterSecond);
  });
});

describe('ruler ticks', () => {
  it('highlights the tick of a keyframe whose frame shares its pixel with an earlier frame', () => {
    // 80 s at 60 fps on 768 px: about six frames to a pixel. Frame 7 is not the first at its pixel.
    expect(store().project!.frameRate).toBe(60);
    keyed([7 / 60]);
    render(<TimelineView />);
    expect(document.querySelectorAll('.qv-tl-tick.qv-keyed')).toHaveLength(1);
  });

  it('labels the frames zoomed in so far that only a frame or two is in view', () => {
    store().setProjectDuration(3);
    store().setProjectFrameRate(24);
    store().setViewport({ zoom: 128, scrollSec: 71.1 / 24 });
    render(<TimelineView />);
    expect([...document.querySelectorAll('.qv-tl-tick-label')].map((l) => l.textContent)).toContain('71');
  });
});

describe('ruler labels', () => {
  it('labels every major tick of a long project, where several frames share each pixel', () => {
    // 80 s at 60 fps on 768 px: a major tick every 375 frames, about six frames to a pixel.
    render(<TimelineView />);
    const labels = [...document.querySelectorAll('.qv-tl-tick-label')].map((l) => l.textContent);
    expect(labels).toEqual(['0', '375', '750', '1125', '1500', '1875', '2250', '2625', '3k', '3375', '3750', '4125', '4500']);
  });

  it.each([
    [999, '999'],
    [1000, '1k'],
    [1045, '1045'],
    [1500, '1500'],
    [12500, '12500'],
    [1500000, '1.5m'],
    [135000, '135k'],
    [1234567, '1234567'],
    [7000000000, '7b'],
  ])('writes frame %i as %s', (frame, label) => {
    expect(abbreviate(frame)).toBe(label);
  });
});

describe('the wheel over the timeline', () => {
  // The lanes measure 800 px here: 768 px of them between the gutters.
  const lanes = () => document.querySelector('.qv-tl-lanes')!;
  const viewport = () => store().timelineViewport;
  // The test DOM's wheel events carry no modifier keys of their own.
  const wheel = (init: WheelEventInit) => {
    const e = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
    for (const key of ['ctrlKey', 'shiftKey', 'metaKey', 'altKey'] as const) Object.defineProperty(e, key, { value: init[key] === true });
    Object.defineProperty(e, 'clientX', { value: init.clientX ?? 0 });
    fireEvent(lanes(), e);
  };

  it('counts line deltas as 16 pixels and page deltas as the panel width', () => {
    render(<TimelineView />);
    // Ctrl and three lines up: a zoom of e^(48 x 0.01).
    wheel({ ctrlKey: true, deltaY: -3, deltaMode: 1, clientX: 16 });
    expect(viewport().zoom).toBeCloseTo(Math.exp(0.48), 6);
    act(() => store().setViewport({ zoom: 4, scrollSec: 0 }));
    // 20 s visible: three lines (48 px) scroll by 48 / 768 of them.
    wheel({ deltaX: 3, deltaMode: 1 });
    expect(viewport().scrollSec).toBeCloseTo((48 / 768) * 20, 6);
    act(() => store().setViewport({ scrollSec: 0 }));
    wheel({ shiftKey: true, deltaY: 1, deltaMode: 2 });
    expect(viewport().scrollSec).toBeCloseTo((800 / 768) * 20, 6);
    // Pixel deltas are taken as they come.
    act(() => store().setViewport({ scrollSec: 0 }));
    wheel({ deltaX: 48, deltaMode: 0 });
    expect(viewport().scrollSec).toBeCloseTo((48 / 768) * 20, 6);
  });

  it('zooms with Ctrl held whatever the direction or Shift', () => {
    render(<TimelineView />);
    wheel({ ctrlKey: true, shiftKey: true, deltaY: -100, clientX: 16 });
    expect(viewport().zoom).toBeCloseTo(Math.E, 6);
    expect(viewport().scrollSec).toBe(0);
  });
});

describe('baked tracks in the timeline', () => {
  // A track baked one keyframe a frame at 625 fps over 80 s, with a manual keyframe among them,
  // drawn 800 px wide.
  function bakedTrack() {
    const [manual] = keyed([40.0008]);
    const trackId = manual.trackId;
    useAnimationStore.setState((s) => ({
      project: {
        ...s.project!,
        tracks: s.project!.tracks.map((t) =>
          t.id === trackId
            ? { ...t, keyframes: [...Array.from({ length: 50000 }, (_, i) => ({ id: `g${i}`, timestamp: i * 0.0016, value: i % 7, interpolation: 'linear' as const, presetInstanceId: 'preset-baked' })), ...t.keyframes] }
            : t,
        ),
      },
    }));
    return { trackId };
  }
  const marks = () => [...document.querySelectorAll<HTMLElement>('.qv-tl-key')];
  // Where each mark was drawn and which keyframe it is.
  const placed = () => new Map(marks().map((m) => [m.getAttribute('aria-label')!, m.style.left]));

  it('draws the two topmost of the generated keyframes sharing a pixel column, and every manual and selected one', () => {
    const { trackId } = bakedTrack();
    act(() => store().selectKeyframes([{ trackId, keyframeId: 'g100' }]));
    render(<TimelineView />);
    const track = store().project!.tracks.find((t) => t.id === trackId)!;
    // The two keyframes drawn last in each column, which every earlier one there lay under.
    const topmost = new Map<number, string[]>();
    for (const k of track.keyframes) {
      const column = Math.round(16 + (k.timestamp / 80) * 768);
      topmost.set(column, [...(topmost.get(column) ?? []), `Keyframe threshold at ${k.timestamp.toFixed(3)}s`].slice(-2));
    }
    const drawn = placed();
    expect(drawn.size).toBeLessThanOrEqual(2 * 800);
    for (const labels of topmost.values()) for (const label of labels) expect(drawn.has(label)).toBe(true);
    expect(drawn.get('Keyframe threshold at 40.001s')).toBeDefined();
    const selected = marks().filter((m) => m.getAttribute('aria-pressed') === 'true');
    expect(selected.map((m) => m.dataset.time)).toEqual([String(100 * 0.0016)]);
    expect(drawn.get(`Keyframe threshold at ${(100 * 0.0016).toFixed(3)}s`)).toBe(`${16 + ((100 * 0.0016) / 80) * 768}px`);
  });

  it('draws only the keyframes in view once zoomed in, each where it was', () => {
    bakedTrack();
    render(<TimelineView />);
    act(() => store().setViewport({ zoom: 128, scrollSec: 40 }));
    const drawn = placed();
    // 0.625 s in view (and the gutters): some 415 frames about 2 px apart, each its own mark.
    expect(drawn.size).toBeGreaterThan(350);
    expect(drawn.size).toBeLessThanOrEqual(430);
    const first = store().project!.tracks[0].keyframes[25000];
    expect(drawn.get(`Keyframe threshold at ${first.timestamp.toFixed(3)}s`)).toBe(`${16 + ((first.timestamp - 40) / 0.625) * 768}px`);
    expect(drawn.has('Keyframe threshold at 40.001s')).toBe(true);
  });
});
