// @vitest-environment happy-dom
// The history steps of the editor's drag gestures (a slider, a number field's scrub, a
// gradient stop, a keyframe or a preset region on the timeline), with the editor's own
// history binding: a drag that ended where it began leaves the history as it found it, one
// that changed something records its one step.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { updateEffect } from '../components/effects/layerEdits';
import { GradientStops } from '../components/effects/gradient/GradientStops';
import type { ColorStop } from '../components/effects/gradient/stops';
import { PercentInput, SliderInput } from '../components/inputs/SliderInput';
import { installHistoryBinding } from '../documents/historyBinding';
import { setLogForwarder } from '../shell/logger';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useAnimationStore } from '../timeline/animationStore';
import { syncClipVisibility } from '../timeline/automatic';
import { clipFacts } from '../timeline/linkedClip';
import { TimelineView } from '../timeline/TimelineView';
import { showOverlays } from '../canvas/overlays/overlayTestSupport';
import { beginEditGesture } from './gestureHistory';
import { getHistoryBinding, recordHistoryStep, setHistoryBinding, useHistoryStore, type HistoryBinding } from './historyStore';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);

const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const dirty = () => useProjectStore.getState().isDirty;
const anim = () => useAnimationStore.getState();

function AmountSlider() {
  const amount = useLayerStackStore((s) => (s.items[0]!.parameters as { amount: number }).amount);
  return <SliderInput label="Amount" min={0} max={100} step={1} value={amount} onChange={(v) => updateEffect('fx', { parameters: { ...params(), amount: v } })} />;
}

function MixSlider() {
  const mix = useLayerStackStore((s) => (s.items[0]!.parameters as { mix: number }).mix);
  return <PercentInput label="Mix" value={mix} onChange={(v) => updateEffect('fx', { parameters: { ...params(), mix: v } })} />;
}

function Stops() {
  const stops = useLayerStackStore((s) => (s.items[0]!.parameters as { stops: ColorStop[] }).stops);
  return <GradientStops stops={stops} namespace="ns" stopsPath="stops" onChange={(next, label, key) => updateEffect('fx', { parameters: { ...params(), stops: next } }, label, key ?? undefined)} />;
}

interface Gesture {
  what: string;
  // What the drag needs in the document besides the layer and its keyframe.
  setup?: () => void;
  show: () => void;
  // Presses at x, passes each of `path` and releases at its last point.
  drag: (path: number[]) => void;
  read: () => unknown;
  start: number;
  elsewhere: number;
  // Away from where the drag that ended elsewhere left it, and back.
  again: number[];
  label: string;
}

let clock = 0;

/** A drag of a preset region's bar or edge on the timeline (a press at x 100). */
const regionDrag = (target: () => Element) => (path: number[]) => {
  const lanes = document.querySelector('.qv-tl-lanes')!;
  fireEvent.pointerDown(target(), { button: 0, clientX: 100, clientY: 10, pointerId: 1 });
  clock += 200;
  for (const x of path) fireEvent.pointerMove(lanes, { clientX: x, clientY: 10, buttons: 1, pointerId: 1 });
  fireEvent.pointerUp(lanes, { pointerId: 1 });
};

const gestures: Gesture[] = [
  {
    what: 'a slider drag',
    show: () => render(<AmountSlider />),
    drag: (path) => {
      const slider = screen.getByLabelText('Amount slider');
      fireEvent.pointerDown(slider, { pointerId: 1, button: 0 });
      for (const v of path) {
        fireEvent.change(slider, { target: { value: String(v) } });
        // A display frame between the moves: each value reaches the document.
        act(() => void vi.advanceTimersByTime(20));
      }
      fireEvent.pointerUp(slider, { pointerId: 1 });
    },
    read: () => params().amount,
    start: 10,
    elsewhere: 70,
    again: [40, 70],
    label: 'Changed Blur: amount to 70',
  },
  {
    // 0.07 shows as 7.000000000000001 %; the thumb gives 7.
    what: 'a drag of a percent slider',
    show: () => render(<MixSlider />),
    drag: (path) => {
      const slider = screen.getByLabelText('Mix slider');
      fireEvent.pointerDown(slider, { pointerId: 1, button: 0 });
      for (const v of path) {
        fireEvent.change(slider, { target: { value: String(v) } });
        act(() => void vi.advanceTimersByTime(20));
      }
      fireEvent.pointerUp(slider, { pointerId: 1 });
    },
    read: () => params().mix,
    start: 7,
    elsewhere: 40,
    again: [20, 40],
    label: 'Changed Blur: mix to 0.40',
  },
  {
    what: 'a scrub of a number field',
    show: () => render(<AmountSlider />),
    drag: (path) => {
      const field = screen.getByLabelText('Amount');
      fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 100, clientY: 10, pointerType: 'mouse' });
      for (const x of path) {
        fireEvent.pointerMove(field, { pointerId: 1, clientX: x, clientY: 10, pointerType: 'mouse' });
        act(() => void vi.advanceTimersByTime(20));
      }
      fireEvent.pointerUp(field, { pointerId: 1, clientX: path.at(-1), clientY: 10, pointerType: 'mouse' });
    },
    read: () => params().amount,
    start: 100,
    elsewhere: 160,
    again: [130, 100],
    label: 'Changed Blur: amount to 10.06',
  },
  {
    what: 'a gradient stop drag',
    show: () => render(<Stops />),
    drag: (path) => {
      const marker = screen.getByRole('button', { name: 'Gradient stop 2' });
      fireEvent.pointerDown(marker, { button: 0, pointerId: 1, clientX: 50 });
      for (const x of path) fireEvent.pointerMove(marker, { pointerId: 1, clientX: x });
      fireEvent.pointerUp(marker, { pointerId: 1 });
    },
    read: () => (params().stops as ColorStop[]).map((s) => s.position),
    start: 50,
    elsewhere: 80,
    again: [60, 80],
    label: 'Moved gradient stop 2',
  },
  {
    what: 'a keyframe drag',
    show: () => render(<TimelineView />),
    drag: (path) => {
      const lanes = document.querySelector('.qv-tl-lanes')!;
      fireEvent.pointerDown(screen.getByRole('button', { name: /^Keyframe amount/ }), { button: 0, clientX: 100, clientY: 10, pointerId: 1 });
      clock += 200;
      for (const x of path) fireEvent.pointerMove(lanes, { clientX: x, clientY: 10, buttons: 1, pointerId: 1 });
      fireEvent.pointerUp(lanes, { pointerId: 1 });
    },
    read: () => anim().project!.tracks.map((t) => ({ times: t.keyframes.map((k) => k.timestamp), values: t.keyframes.map((k) => k.value) })),
    start: 100,
    elsewhere: 196,
    again: [150, 100],
    label: 'Moved keyframe',
  },
  ...(
    [
      // A region the editor made itself: a move marks it as the user's.
      { edge: 'move', target: () => screen.getByRole('button', { name: 'Preset region Pulse' }), source: 'effect-auto' },
      { edge: 'start', target: () => document.querySelector('.qv-tl-region-edge.qv-start')! },
      { edge: 'end', target: () => document.querySelector('.qv-tl-region-edge.qv-end')! },
    ] as const
  ).map(
    (r): Gesture => ({
      what: r.edge === 'move' ? 'a move of a preset region' : `a drag of a preset region's ${r.edge} edge`,
      setup: () => {
        const region = anim().applyPreset('fx', 'level', 'pulse', 0);
        anim().updateRegion(region.id, { startTime: 10, endTime: 40 });
        if ('source' in r) {
          const p = anim().project!;
          useAnimationStore.setState({ project: { ...p, presetInstances: p.presetInstances.map((o) => (o.id === region.id ? { ...o, source: r.source } : o)) } });
        }
      },
      show: () => render(<TimelineView />),
      drag: regionDrag(r.target),
      read: () => {
        const p = anim().project!;
        return {
          regions: p.presetInstances.map((o) => ({ start: o.startTime, end: o.endTime, edited: !!o.userModified })),
          keyframes: p.tracks.map((t) => t.keyframes.map((k) => [k.timestamp, k.value])),
        };
      },
      start: 100,
      elsewhere: 196,
      again: [150, 100],
      label: 'Edited preset region Pulse',
    }),
  ),
  {
    // The centre of a zoom blur on the 400 x 200 canvas: the press is where the centre shows.
    what: "a drag of a zoom blur's centre on the canvas",
    setup: () => {
      const zoom: StackItem = { id: 'z', kind: 'effect', type: 'filter', name: 'Zoom Blur', enabled: true, parameters: { effectType: 'zoom_blur', centerX: 0.5, centerY: 0.5 } };
      useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, zoom] });
    },
    show: () => showOverlays(useLayerStackStore.getState().items, ['z']),
    drag: (path) => {
      const ring = screen.getByLabelText('Zoom Center');
      const from = (findItem(useLayerStackStore.getState().items, 'z')!.parameters as { centerX: number }).centerX * 400;
      fireEvent.pointerDown(ring, { clientX: from, clientY: 100, button: 0, pointerId: 1 });
      for (const x of path) fireEvent.pointerMove(ring, { clientX: x, clientY: 100, pointerId: 1 });
      fireEvent.pointerUp(ring, { pointerId: 1 });
    },
    read: () => findItem(useLayerStackStore.getState().items, 'z')!.parameters,
    start: 200,
    elsewhere: 300,
    again: [250, 300],
    label: 'Moved Zoom Blur',
  },
  // The Clip region of a video layer moves or trims the clip, and follows it.
  ...(
    [
      { edge: 'move', target: () => screen.getByRole('button', { name: 'Preset region Clip' }) },
      { edge: 'end', target: () => document.querySelector('.qv-tl-region-edge.qv-end')! },
    ] as const
  ).map(
    (r): Gesture => ({
      what: r.edge === 'move' ? 'a move of a Clip region' : "a drag of a Clip region's end edge",
      setup: () => {
        const video: StackItem = {
          id: 'v',
          kind: 'effect',
          type: 'image',
          name: 'Video',
          enabled: true,
          parameters: { sourceKind: 'video', mediaFps: 10, frameCount: 50, trimInFrame: 0, trimOutFrame: 20, timelineStartSec: 1, videoLoop: false, clipVisibilityLinked: true },
        };
        useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, video] });
        syncClipVisibility(video, { start: 1, length: 2, loops: false });
      },
      show: () => render(<TimelineView />),
      drag: regionDrag(r.target),
      read: () => {
        const p = anim().project!;
        const clip = clipFacts(findItem(useLayerStackStore.getState().items, 'v')!);
        return { clip, regions: p.presetInstances.map((o) => ({ start: o.startTime, end: o.endTime, edited: !!o.userModified })) };
      },
      start: 100,
      elsewhere: 196,
      again: [150, 100],
      label: 'Edited linked video clip',
    }),
  ),
];

let prior: HistoryBinding;
beforeEach(() => {
  prior = getHistoryBinding();
  installHistoryBinding();
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  // The gradient bar is 100 pixels wide from the left edge: x 50 is the position 0.5.
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, right: 100, bottom: 28, width: 100, height: 28, x: 0, y: 0, toJSON: () => ({}) });
  useSettingsStore.setState({ showParameterSliders: true });
  useHistoryStore.getState().clearHistory();
  useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false });
  const stops: ColorStop[] = [
    { position: 0, color: '#000000' },
    { position: 0.5, color: '#808080' },
    { position: 1, color: '#ffffff' },
  ];
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', opacity: 1, parameters: { amount: 10, mix: 0.07, stops } }] });
  anim().resetProjectState();
  anim().setPreviewMode('animation');
  anim().setProjectDuration(80);
  const track = anim().addTrack('fx', 'amount');
  anim().addKeyframe(track.id, 10, 30);
  useHistoryStore.getState().resetHistory();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setHistoryBinding(prior);
});

describe('the history step of a drag', () => {
  it.each(gestures)('$what that moved away and came back leaves the history and the unsaved mark as they were; one that ended elsewhere records its step', async (g) => {
    g.setup?.();
    useHistoryStore.getState().resetHistory();
    // An edit undone just before: the drag must keep what Redo offers.
    updateEffect('fx', { opacity: 0.5 });
    await act(() => useHistoryStore.getState().undo());
    // The project as just saved: a drag that changed nothing leaves nothing to save.
    useProjectStore.getState().markClean();
    g.show();
    const began = g.read();
    const before = useHistoryStore.getState();

    g.drag([g.elsewhere, g.start]);
    const after = useHistoryStore.getState();
    expect(g.read()).toEqual(began);
    expect(after.current).toBe(before.current);
    expect(after.undoStack).toEqual(before.undoStack);
    expect(after.redoStack).toEqual(before.redoStack);
    expect(after.canRedo).toBe(true);
    expect(dirty()).toBe(false);

    // Past several values and back to the start: still nothing to undo, nor to save.
    g.drag([g.elsewhere, (g.start + g.elsewhere) / 2, g.start]);
    expect(g.read()).toEqual(began);
    expect(useHistoryStore.getState().current).toBe(before.current);
    expect(useHistoryStore.getState().redoStack).toEqual(before.redoStack);
    expect(dirty()).toBe(false);

    g.drag([g.elsewhere]);
    const moved = g.read();
    expect(moved).not.toEqual(began);
    const s = useHistoryStore.getState();
    expect(s.undoStack).toEqual([...before.undoStack, before.current]);
    expect(s.current!.label).toBe(g.label);
    expect(dirty()).toBe(true);

    // A second drag of the same control, away and back: the step of the first stays as it was,
    // and so does the change it left to save.
    g.drag(g.again);
    expect(g.read()).toEqual(moved);
    expect(useHistoryStore.getState().current).toBe(s.current);
    expect(useHistoryStore.getState().undoStack).toEqual(s.undoStack);
    expect(dirty()).toBe(true);

    // Saved after the first drag: a second one away and back leaves the project as saved.
    useProjectStore.getState().markClean();
    g.drag(g.again);
    expect(useHistoryStore.getState().current).toBe(s.current);
    expect(dirty()).toBe(false);
    await act(() => useHistoryStore.getState().undo());
    expect(g.read()).toEqual(began);
  });
});

describe('a drag of a keyframe that a preset region made', () => {
  it('that came back where it began leaves the region as the region made it, and no step', () => {
    const region = anim().applyPreset('fx', 'level', 'pulse', 0);
    anim().updateRegion(region.id, { startTime: 10, endTime: 40 });
    useHistoryStore.getState().resetHistory();
    const before = useHistoryStore.getState().current;
    const project = anim().project;
    render(<TimelineView />);
    const lanes = document.querySelector('.qv-tl-lanes')!;
    fireEvent.pointerDown(screen.getAllByRole('button', { name: /^Keyframe level/ })[1]!, { button: 0, clientX: 100, clientY: 10, pointerId: 1 });
    clock += 200;
    for (const x of [150, 100]) fireEvent.pointerMove(lanes, { clientX: x, clientY: 10, buttons: 1, pointerId: 1 });
    fireEvent.pointerUp(lanes, { pointerId: 1 });
    expect(anim().project!.presetInstances.find((r) => r.id === region.id)!.userModified).toBeFalsy();
    expect(anim().project).toBe(project);
    expect(useHistoryStore.getState().current).toBe(before);
    expect(useHistoryStore.getState().undoStack).toEqual([]);
  });
});

describe('a cancelled drag', () => {
  it.each([
    { what: 'puts back the layer, the history and the unsaved mark as the press found them', meanwhile: () => {}, dirty: false },
    { what: 'leaves a change to save when something else recorded a step meanwhile', meanwhile: () => recordHistoryStep('Other edit'), dirty: true },
  ])('$what', ({ meanwhile, dirty: left }) => {
    const photo: StackItem = {
      id: 'a',
      kind: 'effect',
      type: 'image',
      name: 'Photo',
      enabled: true,
      parameters: { assetWidth: 200, assetHeight: 100, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.5, y: 0.5 } } },
    };
    showOverlays([...useLayerStackStore.getState().items, photo], ['a']);
    useHistoryStore.getState().resetHistory();
    useProjectStore.getState().markClean();
    const before = structuredClone(findItem(useLayerStackStore.getState().items, 'a')!.parameters);
    const { current } = useHistoryStore.getState();
    const handle = screen.getByTestId('transform-gizmo').querySelector('[data-role="scale-se"]')!;
    fireEvent.pointerDown(handle, { clientX: 300, clientY: 150, button: 0, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 330, clientY: 170, pointerId: 1 });
    expect(dirty()).toBe(true);
    meanwhile();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(findItem(useLayerStackStore.getState().items, 'a')!.parameters).toEqual(before);
    expect(useHistoryStore.getState().current).toBe(current);
    expect(dirty()).toBe(left);
  });
});

describe('a gesture whose value came back', () => {
  const amount = (v: number) => updateEffect('fx', { parameters: { ...params(), amount: v } });
  it.each([
    {
      what: 'something else the gesture changed stays',
      edits: [() => amount(40), () => (useLayerStackStore.setState({ items: [{ ...useLayerStackStore.getState().items[0]!, name: 'Renamed' }] }), amount(10))],
    },
    { what: 'a step recorded meanwhile by something else stays', edits: [() => amount(40), () => recordHistoryStep('Other edit'), () => amount(10)] },
  ])('keeps its steps when $what, and the change to save', ({ edits }) => {
    useProjectStore.getState().markClean();
    const gesture = beginEditGesture();
    for (const edit of edits) gesture.edit(edit);
    const { current, undoStack } = useHistoryStore.getState();
    gesture.end(true);
    expect(useHistoryStore.getState().current).toBe(current);
    expect(useHistoryStore.getState().undoStack).toBe(undoStack);
    expect(dirty()).toBe(true);
  });

  it('saved while it ran leaves no step but a change to save: the file holds the value of the save', () => {
    useProjectStore.setState({ currentProject: { name: 'Project' }, projectPath: '/projects/a.qvp', isDirty: false });
    const { current } = useHistoryStore.getState();
    const gesture = beginEditGesture();
    gesture.edit(() => amount(40));
    // The save writes amount 40 and takes the record it wrote as the document's.
    useProjectStore.setState({ currentProject: { name: 'Project', saved: true }, isDirty: false });
    gesture.edit(() => amount(10));
    gesture.end(true);
    expect(useHistoryStore.getState().current).toBe(current);
    expect(dirty()).toBe(true);
  });
});
