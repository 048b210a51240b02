import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useHistoryStore } from '../history/historyStore';
import { useProjectStore } from '../stores/projectStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { removeSelected } from '../layers/actions';
import { layerHooks } from '../layers/layerStatus';
import { keyLight, orbitCamera, testScene } from '../components/effects/scene3d/testScene';
import { applySampledValues, sampleAll, stackAtTime } from './applyValues';
import { BLEND_REFUSED, regionHooks, useAnimationStore } from './animationStore';
import { sampleTrack } from './sampling';
import { pasteCopiedKeyframe } from './layerAnimation';
import type { AnimationTrack } from './types';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const store = () => useAnimationStore.getState();
const labels = () => useHistoryStore.getState().undoStack.map((e) => e.label).concat(useHistoryStore.getState().current?.label ?? []);

beforeEach(() => {
  store().resetProjectState();
  useHistoryStore.getState().clearHistory();
  store().createProject('Test', 2, 30);
});

describe('animation store', () => {
  it('seeks within the project', () => {
    store().setCurrentTime(5);
    expect(store().timeline.currentTime).toBe(2);
    store().setCurrentTime(-1);
    expect(store().timeline.currentTime).toBe(0);
    const rev = store().timelineSeekRevision;
    store().setPlaybackClockTime(1);
    expect(store().timelineSeekRevision).toBe(rev);
  });

  it.each([24, 25, 30, 50, 60, 120])('steps frame by frame at %d fps onto the instants that typed frames give', (rate) => {
    store().setProjectDuration(4);
    store().setProjectFrameRate(rate);
    const last = 4 * rate;
    for (let k = 1; k <= last; k += 1) {
      store().nextFrame();
      expect(store().timeline.currentTime).toBe(k / rate);
    }
    for (let k = last - 1; k >= 0; k -= 1) {
      store().previousFrame();
      expect(store().timeline.currentTime).toBe(k / rate);
    }
    // A playhead between two frames moves by one frame interval and keeps its offset.
    store().setCurrentTime(1.01);
    store().nextFrame();
    expect(store().timeline.currentTime).toBeCloseTo(1.01 + 1 / rate, 12);
    store().previousFrame();
    store().previousFrame();
    expect(store().timeline.currentTime).toBeCloseTo(1.01 - 1 / rate, 12);
  });

  it('refuses bad timing and leaves the project as it was', () => {
    for (const fps of [0, -5, Number.NaN, Infinity]) store().setProjectFrameRate(fps);
    for (const step of [0, 1.5, -2, Number.NaN]) store().setProjectFrameStep(step);
    for (const d of [0, -1, Number.NaN]) store().setProjectDuration(d);
    expect(store().project).toMatchObject({ frameRate: 30, frameStep: 1, duration: 2 });
    store().setProjectFrameStep(2);
    store().setProjectFrameRate(24);
    expect(store().project).toMatchObject({ frameRate: 24, frameStep: 2 });
  });

  it.each([
    ['duration', () => store().setProjectDuration(2)],
    ['frame rate', () => store().setProjectFrameRate(30)],
    ['frame step', () => store().setProjectFrameStep(1)],
  ])('records no step and leaves the document clean when the %s is set to the one it has', (_what, setSame) => {
    useProjectStore.getState().markClean();
    const before = store().project;
    setSame();
    expect(labels()).toEqual([]);
    expect(store().project).toBe(before);
    expect(useProjectStore.getState().isDirty).toBe(false);
  });

  it('records no step for keyframe edits that leave the keyframes as they are', () => {
    const t = store().addTrack('fx', 'amount');
    const a = store().addKeyframe(t.id, 0.5, 3)!;
    const b = store().addKeyframe(t.id, 1, [1, 2])!;
    const steps = labels();
    const before = store().project;
    store().updateKeyframe(t.id, a.id, { value: 3 });
    store().updateKeyframe(t.id, b.id, { value: [1, 2], interpolation: 'linear' });
    store().updateKeyframes([
      { trackId: t.id, keyframeId: a.id, fields: { timestamp: 0.5 } },
      { trackId: t.id, keyframeId: b.id, fields: { timestamp: 1 } },
    ]);
    expect(labels()).toEqual(steps);
    expect(store().project).toBe(before);
    store().updateKeyframes([
      { trackId: t.id, keyframeId: a.id, fields: { timestamp: 0.5 } },
      { trackId: t.id, keyframeId: b.id, fields: { timestamp: 1.5 } },
    ]);
    store().updateKeyframe(t.id, b.id, { value: [1, 3] });
    expect(labels().slice(steps.length)).toEqual(['Edited 2 keyframes', 'Edited keyframe value']);
  });

  it('refuses blend-mode tracks and non-finite keyframe values from every caller', () => {
    expect(() => store().addTrack('fx', 'blendMode')).toThrow(BLEND_REFUSED);
    expect(() => store().addTrack('fx', 'mix.blend', undefined, 'screen')).toThrow(BLEND_REFUSED);
    const t = store().addTrack('fx', 'amount');
    expect(store().addKeyframe(t.id, 0, Number.NaN)).toBeNull();
    expect(store().addKeyframe(t.id, 0, [1, Infinity])).toBeNull();
    store().addKeyframes(t.id, [{ id: 'k', timestamp: 0, value: Number.NaN, interpolation: 'linear' }]);
    expect(store().getTrack('fx', 'amount')?.keyframes ?? []).toHaveLength(0);
  });

  it('removes a track with its last keyframe', () => {
    const t = store().addTrack('fx', 'amount');
    const k = store().addKeyframe(t.id, 0.5, 3)!;
    expect(labels()).toContain('Added keyframe on amount');
    store().removeKeyframe(t.id, k.id);
    expect(store().project!.tracks).toHaveLength(0);
  });

  it('records one coalesced step for a keyframe drag', () => {
    const t = store().addTrack('fx', 'amount');
    const k = store().addKeyframe(t.id, 0.5, 3)!;
    const before = useHistoryStore.getState().undoStack.length;
    for (const time of [0.6, 0.7, 0.8, 0.8000000001]) store().moveKeyframe(t.id, k.id, time);
    expect(useHistoryStore.getState().undoStack.length - before).toBeLessThanOrEqual(1);
    expect(useHistoryStore.getState().current?.label).toBe('Moved keyframe');
    expect(store().project!.tracks[0].keyframes[0].timestamp).toBe(0.8);
  });

  it('switching keyframes off and on again is two steps', () => {
    const t = store().addTrack('fx', 'amount');
    const refs = [0, 1].map((time) => ({ trackId: t.id, keyframeId: store().addKeyframe(t.id, time, time)!.id }));
    store().setKeyframesDisabled(refs, true);
    store().setKeyframesDisabled(refs, false);
    store().setManualKeyframesDisabled(t.id, true);
    store().setManualKeyframesDisabled(t.id, false);
    expect(labels().slice(-4)).toEqual(['Disabled 2 keyframes', 'Enabled 2 keyframes', 'Disabled manual keyframes', 'Enabled manual keyframes']);
  });

  it('an edit naming no existing keyframe changes nothing and records no step', () => {
    const t = store().addTrack('fx', 'amount');
    store().addKeyframe(t.id, 0, 1);
    useProjectStore.setState({ isDirty: false });
    const before = { project: store().project, steps: labels() };
    store().updateKeyframes([{ trackId: t.id, keyframeId: 'gone', fields: { value: 3 } }]);
    store().updateKeyframes([{ trackId: 'gone', keyframeId: 'gone', fields: { timestamp: 1 } }], { historyLabel: 'Moved keyframe' });
    expect({ project: store().project, steps: labels() }).toEqual(before);
    expect(store().project).toBe(before.project);
    expect(useProjectStore.getState().isDirty).toBe(false);
  });

  it.each<[string, (trackId: string, keyframeId: string, time: number) => void]>([
    ['moveKeyframe', (t, k, time) => store().moveKeyframe(t, k, time)],
    ['updateKeyframe', (t, k, time) => store().updateKeyframe(t, k, { timestamp: time })],
    ['updateKeyframes', (t, k, time) => store().updateKeyframes([{ trackId: t, keyframeId: k, fields: { timestamp: time } }])],
    ['duplicateKeyframe', (t, k, time) => store().duplicateKeyframe(t, k, time)],
  ])('%s keeps keyframe times finite and inside the project', (_name, edit) => {
    const t = store().addTrack('fx', 'amount');
    const k = store().addKeyframe(t.id, 1, 5)!;
    const times = () => store().project!.tracks[0].keyframes.map((x) => x.timestamp);
    for (const bad of [Number.NaN, Infinity, -Infinity]) edit(t.id, k.id, bad);
    expect(times()).toEqual([1]);
    edit(t.id, k.id, -3);
    expect(times()).toContain(0);
    edit(t.id, k.id, 9);
    expect(Math.max(...times())).toBe(2);
    expect(times().every((x) => x >= 0 && x <= 2)).toBe(true);
  });

  it('pastes only onto a track of the same value shape', () => {
    const color = store().addTrack('fx', 'tint');
    const k = store().addKeyframe(color.id, 0.25, [1, 2, 3, 4])!;
    const amount = store().addTrack('fx', 'amount');
    store().addKeyframe(amount.id, 0, 1);
    store().copyKeyframes([{ trackId: color.id, keyframeId: k.id }]);
    expect(store().canPasteKeyframeToTrack(amount.id)).toBe(false);
    expect(store().pasteKeyframeToTrack(amount.id)).toBeNull();
    const other = store().addTrack('fx2', 'tint');
    expect(store().canPasteKeyframeToTrack(other.id)).toBe(true);
    expect(store().pasteKeyframeToTrack(other.id)?.value).toEqual([1, 2, 3, 4]);
    expect(store().selectedTimelineKeyframes).toHaveLength(1);
  });

  it('plays on its own timer and wraps at the end', async () => {
    store().setProjectDuration(0.1);
    store().play();
    await new Promise((r) => setTimeout(r, 250));
    expect(store().timeline.isPlaying).toBe(true);
    expect(store().timeline.currentTime).toBeLessThan(0.1);
    store().stop();
    expect(store().timeline).toMatchObject({ isPlaying: false, currentTime: 0 });
  });

  it('fits a selection to the timeline', () => {
    const t = store().addTrack('fx', 'amount');
    const a = store().addKeyframe(t.id, 0.5, 1)!;
    const b = store().addKeyframe(t.id, 1, 2)!;
    store().fitToTimeline([{ trackId: t.id, keyframeId: a.id }, { trackId: t.id, keyframeId: b.id }], []);
    expect(store().project!.tracks[0].keyframes.map((k) => k.timestamp)).toEqual([0, 2]);
  });

  it('copies the animation of a duplicated collection element to the next index', () => {
    const t0 = store().addTrack('s', 'shapes.0.x');
    store().addKeyframe(t0.id, 0, 1);
    const t1 = store().addTrack('s', 'shapes.1.x');
    store().addKeyframe(t1.id, 0, 5);
    store().duplicateIndexedParameterAnimation('s', 'shapes', 0);
    const paths = store().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0].value]);
    expect(paths).toEqual(expect.arrayContaining([['shapes.0.x', 1], ['shapes.1.x', 1], ['shapes.2.x', 5]]));
    expect(store().project!.tracks.find((t) => t.parameterPath === 'shapes.1.x')!.id).toMatch(/^track-shape-duplicate-1-/);
  });

  it('keeps the animation with its element when an element is removed or two swap places', () => {
    const keyed = (path: string, value: number, effectId = 's') => store().addKeyframe(store().addTrack(effectId, path).id, 0, value);
    keyed('shapes.0.x', 0);
    keyed('shapes.1.x', 1);
    keyed('shapes.1.y', 11);
    keyed('shapes.2.x', 2);
    keyed('shapes.10.x', 10);
    keyed('shapesCount', 7);
    keyed('shapes.1.x', 99, 'other');
    const key1 = store().project!.tracks.find((t) => t.effectId === 's' && t.parameterPath === 'shapes.1.x')!;
    store().selectKeyframes([{ trackId: key1.id, keyframeId: key1.keyframes[0]!.id }]);
    const view = () =>
      store()
        .project!.tracks.map((t) => `${t.effectId}:${t.parameterPath}=${String(t.keyframes[0]!.value)}`)
        .sort();
    store().removeIndexedParameterAnimation('s', 'shapes', 1);
    expect(view()).toEqual(['other:shapes.1.x=99', 's:shapes.0.x=0', 's:shapes.1.x=2', 's:shapes.9.x=10', 's:shapesCount=7']);
    expect(store().selectedTimelineKeyframes).toEqual([]);
    store().swapIndexedParameterAnimation('s', 'shapes', 0, 1);
    expect(view()).toEqual(['other:shapes.1.x=99', 's:shapes.0.x=2', 's:shapes.1.x=0', 's:shapes.9.x=10', 's:shapesCount=7']);
  });
});

const track = (effectId: string, parameterPath: string, value: unknown): AnimationTrack => ({
  id: `${effectId}:${parameterPath}`,
  effectId,
  parameterPath,
  keyframes: [{ id: 'k', timestamp: 0, value: value as never, interpolation: 'linear' }],
});

describe('sampled values on a copy of the stack', () => {
  const layer = (extra: Partial<StackItem> = {}): StackItem => ({ id: 'fx', kind: 'effect', type: 'blur', parameters: { amount: 1, tint: '#102030', stops: [0.5] }, ...extra });

  it.each([
    ['opacity above 1 is percent', 'opacity', 50, (i: StackItem) => i.opacity, 0.5],
    ['channel opacity is clamped and the others are 1', 'channelOpacity.red', 2, (i: StackItem) => i.channelOpacity, { red: 1, green: 1, blue: 1, alpha: 1 }],
    ['a hex colour keeps its form', 'tint.$green', 255, (i: StackItem) => (i.parameters as { tint: string }).tint, '#10ff30'],
    ['alpha is given 0..1', 'tint.$alpha', 0.5, (i: StackItem) => (i.parameters as { tint: string }).tint, '#10203080'],
    ['an array grows with filler 1', 'stops.3', 7, (i: StackItem) => (i.parameters as { stops: number[] }).stops, [0.5, 1, 1, 7]],
    ['objects are made along the path', 'deep.er.value', 3, (i: StackItem) => (i.parameters as { deep: unknown }).deep, { er: { value: 3 } }],
  ])('%s', (_n, path, value, read, expected) => {
    const items = [layer()];
    const out = stackAtTime(items, [track('fx', path, value)], 0);
    expect(read(out[0])).toEqual(expected);
    expect(items[0]).toEqual(layer());
  });

  it('applies channel paths after the colour itself and skips blend paths', () => {
    const out = stackAtTime([layer()], [track('fx', 'tint.$red', 255), track('fx', 'tint', '#000000'), track('fx', 'blendMode', 'screen')], 0);
    expect(out[0].parameters).toMatchObject({ tint: '#ff0000' });
    expect((out[0].parameters as Record<string, unknown>).blendMode).toBeUndefined();
  });

  it('a locked layer is only switched on', () => {
    expect(stackAtTime([layer({ locked: true, enabled: true })], [track('fx', 'enabled', false)], 0)[0].enabled).toBe(true);
    expect(stackAtTime([layer({ enabled: false })], [track('fx', 'enabled', true)], 0)[0].enabled).toBe(true);
  });

  it('writes nothing for prototype paths or runaway indexes and leaves the page working', () => {
    const items = [layer()];
    const hostile = ['__proto__.x', 'constructor.prototype.polluted', 'stops.99999999999', 'stops.65536', 'made.100000'];
    const out = stackAtTime(items, hostile.map((p) => track('fx', p, 1)), 0);
    expect(out[0].parameters).toEqual(layer().parameters);
    expect(({} as Record<string, unknown>).x).toBeUndefined();
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(applySampledValues(items, new Map())).toBe(items);
  });
});

describe('edits of keyframes that an automatic region wrote', () => {
  // Such a region is written afresh when the project loads unless the user has edited it.
  it.each<[string, (trackId: string, keyframeId: string) => void]>([
    ['moving one', (t, k) => store().moveKeyframe(t, k, 0.5)],
    ['removing one', (t, k) => store().removeKeyframe(t, k)],
    ['removing a selection', (t, k) => store().removeKeyframes([{ trackId: t, keyframeId: k }])],
    ['fitting one to the timeline', (t, k) => store().fitToTimeline([{ trackId: t, keyframeId: k }], [])],
  ])('%s marks the region as the user\u2019s', (_what, edit) => {
    const t = store().addTrack('fx', 'threshold', undefined, 10);
    const r = store().addRegion({ trackId: t.id, presetType: 'pulse', parameters: {}, startTime: 0, endTime: 2, baselineValue: 10, overflow: 'clamp', loop: false, source: 'effect-auto' });
    const key = store().project!.tracks[0]!.keyframes[1]!;
    edit(t.id, key.id);
    expect(store().project!.presetInstances.find((o) => o.id === r.id)?.userModified).toBe(true);
  });
});

describe('manual keyframes and preset regions on one track', () => {
  const pulse = (trackId: string) => store().addRegion({ trackId, presetType: 'pulse', parameters: { amplitude: 50 }, startTime: 0, endTime: 2, baselineValue: 10, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false });
  const valueAt = (t: number) => sampleAll(store().project!.tracks, t, store().project!.presetInstances).get('fx')?.get('amount');

  it('a keyframe added inside a region ends the region there and holds its own value from there on', () => {
    const t = store().addTrack('fx', 'amount', undefined, 10);
    const r = pulse(t.id);
    store().addKeyframe(t.id, 0.9, 75);
    expect(store().project!.presetInstances.find((o) => o.id === r.id)).toMatchObject({ startTime: 0, endTime: 0.9 });
    // The region writes its own last keyframe at 0.9 too; the one just added is the one that counts.
    for (const time of [0.9, 1, 2]) expect(valueAt(time)).toBe(75);
    expect(store().project!.tracks[0].keyframes.filter((k) => k.presetInstanceId === r.id).map((k) => [k.timestamp, k.value])).toEqual([[0, 10], [14 / 30, 60], [0.9, 10]]);
  });

  it.each<[string, (id: string) => void]>([
    ['its peak is raised', (id) => store().updateRegion(id, { parameters: { amplitude: 20 } })],
    ['it is dragged back onto its own span', (id) => store().moveRegion(id, 0, 0.9)],
    ['its start value is typed', (id) => store().updateRegions([id], { fields: { baselineValue: 20 }, field: 'baselineValue' })],
  ])('the keyframe that ended a region still holds after the region is written afresh because %s', (_what, edit) => {
    const t = store().addTrack('fx', 'amount', undefined, 10);
    const r = pulse(t.id);
    store().addKeyframe(t.id, 0.9, 75);
    edit(r.id);
    expect(store().project!.presetInstances.find((o) => o.id === r.id)?.endTime).toBe(0.9);
    for (const time of [0.9, 1, 2]) expect(valueAt(time)).toBe(75);
  });

  it('Fit to Timeline of a region with the keyframe that ended it keeps that keyframe holding at the end', () => {
    const t = store().addTrack('fx', 'amount', undefined, 10);
    const r = pulse(t.id);
    const k = store().addKeyframe(t.id, 1, 75)!;
    store().fitToTimeline([{ trackId: t.id, keyframeId: k.id }], [r.id]);
    expect(store().project!.presetInstances.find((o) => o.id === r.id)).toMatchObject({ startTime: 0, endTime: 2 });
    // The Pulse runs over the whole timeline now, its peak at 1 s, into the keyframe at its end.
    expect([1, 2].map(valueAt)).toEqual([60, 75]);
  });

  it('a keyframe on a region\u2019s first instant still counts there after the region is written afresh', () => {
    const t = store().addTrack('fx', 'amount', undefined, 10);
    const r = store().addRegion({ trackId: t.id, presetType: 'pulse', parameters: { amplitude: 50 }, startTime: 0.5, endTime: 2, baselineValue: 10, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false });
    store().addKeyframe(t.id, 0.5, 40);
    store().updateRegion(r.id, { parameters: { amplitude: 20 } });
    expect(valueAt(0.5)).toBe(40);
  });

  it.each([
    ['converting a region', (id: string) => store().convertRegionsToManual([id])],
    ['detaching its group', () => store().detachBundle('bundle-1')],
  ])('%s that is switched off keeps its keyframes off', (_what, convert) => {
    const t = store().addTrack('fx', 'amount', undefined, 10);
    const k = store().addKeyframe(t.id, 0, 10)!;
    const r = store().addRegion({ trackId: t.id, presetType: 'pulse', parameters: { amplitude: 50 }, startTime: 0.5, endTime: 1.5, baselineValue: 10, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false, bundleId: 'bundle-1' });
    store().setRegionsDisabled([r.id], true);
    const before = [0.5, 1, 1.25].map(valueAt);
    convert(r.id);
    const p = store().project!;
    expect(p.presetInstances).toEqual([]);
    expect(p.tracks[0].keyframes.filter((x) => x.id !== k.id).map((x) => [x.presetInstanceId, x.disabled])).toEqual([
      [undefined, true],
      [undefined, true],
      [undefined, true],
    ]);
    expect(p.tracks[0].keyframes.find((x) => x.id === k.id)?.disabled).toBeUndefined();
    expect([0.5, 1, 1.25].map((time) => sampleTrack(p.tracks[0], time))).toEqual(before);
    expect(before).toEqual([10, 10, 10]);
  });
});

describe('copying and pasting several keyframes', () => {
  // Three keyframes copied from "amount" and one from "gain", pasted onto another layer's tracks.
  const setUp = () => {
    const amount = store().addTrack('fx', 'amount');
    const gain = store().addTrack('fx', 'gain');
    const refs = [
      ...[[0.2, 1], [0.5, 2], [1.25, 3]].map(([t, v]) => ({ trackId: amount.id, keyframeId: store().addKeyframe(amount.id, t, v)!.id })),
      { trackId: gain.id, keyframeId: store().addKeyframe(gain.id, 1.5, 9)!.id },
    ];
    store().copyKeyframes(refs);
    return { amount, gain };
  };
  const pasted = (trackId: string) => store().project!.tracks.find((t) => t.id === trackId)!.keyframes.map((k) => [k.timestamp, k.value]);

  it.each([
    { onto: 'amount', expected: [[0.2, 1], [0.5, 2], [1.25, 3]] },
    { onto: 'gain', expected: [[1.5, 9]] },
    // A parameter none was copied from (that has a keyframe of its own) takes those copied first.
    { onto: 'threshold', own: [1.9, 0], expected: [[0.2, 1], [0.5, 2], [1.25, 3], [1.9, 0]] },
  ])('pastes onto $onto the keyframes copied from one parameter, each at its copied time, as one step', async ({ onto, own, expected }) => {
    setUp();
    const target = store().addTrack('fx2', onto);
    if (own) store().addKeyframe(target.id, own[0]!, own[1]);
    const depth = useHistoryStore.getState().undoStack.length;
    await pasteCopiedKeyframe(() => target.id);
    expect(pasted(target.id)).toEqual(expected);
    const n = expected.length - (own ? 1 : 0);
    expect(store().selectedTimelineKeyframes).toHaveLength(n);
    expect(useHistoryStore.getState().current?.label).toBe(n === 1 ? `Pasted keyframe on ${onto}` : `Pasted ${n} keyframes on ${onto}`);
    expect(useHistoryStore.getState().undoStack.length).toBe(depth + 1);
  });

  it('pastes onto a source track its own copied keyframes', async () => {
    const { gain } = setUp();
    await pasteCopiedKeyframe(() => gain.id);
    expect(pasted(gain.id)).toEqual([[1.5, 9], [1.5, 9]]);
  });
});

describe('manual keyframes that land inside a preset region', () => {
  const setUp = () => {
    const t = store().addTrack('fx', 'amount', undefined, 10);
    const k = store().addKeyframe(t.id, 1.6, 75)!;
    const r = store().addRegion({ trackId: t.id, presetType: 'pulse', parameters: { amplitude: 50 }, startTime: 0, endTime: 1.8, baselineValue: 10, parameterRange: { min: 0, max: 100 }, overflow: 'clamp', loop: false });
    return { t, k, r, region: () => store().project!.presetInstances.find((o) => o.id === r.id)! };
  };

  it.each<[string, (trackId: string, keyframeId: string) => void]>([
    ['a pasted keyframe', (trackId, keyframeId) => {
      store().updateKeyframe(trackId, keyframeId, { timestamp: 0.9 });
      store().copyKeyframes([{ trackId, keyframeId }]);
      store().pasteKeyframeToTrack(trackId);
    }],
    ['a duplicated keyframe', (trackId, keyframeId) => void store().duplicateKeyframe(trackId, keyframeId, 0.9)],
  ])('%s ends the region there', (_what, add) => {
    const { t, k, r, region } = setUp();
    add(t.id, k.id);
    expect(region()).toMatchObject({ startTime: 0, endTime: 0.9 });
    expect(Math.max(...store().project!.tracks[0]!.keyframes.filter((x) => x.presetInstanceId === r.id).map((x) => x.timestamp))).toBe(0.9);
  });

  it('several pasted into one region end it at the earliest of them', async () => {
    const { t, region } = setUp();
    const other = store().addTrack('fx', 'gain');
    store().copyKeyframes([1.2, 0.6].map((time) => ({ trackId: other.id, keyframeId: store().addKeyframe(other.id, time, 5)!.id })));
    await pasteCopiedKeyframe(() => t.id);
    expect(region().endTime).toBe(0.6);
  });
});

describe('pasting a preset region onto another parameter', () => {
  it.each([
    { what: 'a Clip window onto a number', type: 'visibility-window', from: 'enabled', to: 'threshold', refused: 'The Clip preset only animates layer visibility.' },
    { what: 'a Pulse onto visibility', type: 'pulse', from: 'threshold', to: 'enabled', refused: 'Pulse animates numeric parameters only.' },
    { what: 'a Pulse onto another number', type: 'pulse', from: 'threshold', to: 'gain', refused: null },
  ])('$what', ({ type, from, to, refused }) => {
    const source = store().addTrack('fx', from, undefined, 1);
    const region = store().addRegion({ trackId: source.id, presetType: type, parameters: {}, startTime: 0, endTime: 1, baselineValue: 1, overflow: 'clamp', loop: false });
    store().copyRegions([region.id]);
    const target = store().addTrack('fx', to, undefined, to === 'enabled' ? true : 1);
    const before = store().project;
    if (refused) {
      expect(() => store().pasteRegion(target.id)).toThrow(refused);
      expect(store().project).toBe(before);
    } else {
      store().pasteRegion(target.id);
      expect(store().project!.presetInstances.filter((r) => r.trackId === target.id).map((r) => r.presetType)).toEqual([type]);
    }
  });

  it.each([
    // Another layer's same parameter: its own value, the copied range kept.
    { to: ['fx2', 'threshold'], baseline: 200, range: { min: 0, max: 255 }, startValue: 40 },
    // Another parameter: its own value, the source's range and fade ends left behind.
    { to: ['fx', 'gain'], baseline: 3, range: undefined, startValue: undefined },
    // The same parameter: the region as it was copied.
    { to: ['fx', 'threshold'], baseline: 64, range: { min: 0, max: 255 }, startValue: 40 },
  ])('a region pasted onto $to starts from the value of the parameter it lands on', ({ to, baseline, range, startValue }) => {
    const values: Record<string, number> = { 'fx:threshold': 64, 'fx2:threshold': 200, 'fx:gain': 3 };
    const prior = regionHooks.valueOf;
    regionHooks.valueOf = (effectId, path) => values[`${effectId}:${path}`];
    try {
      const source = store().addTrack('fx', 'threshold', undefined, 64);
      const region = store().addRegion({ trackId: source.id, presetType: 'fade-in', parameters: { startValue: 40 }, startTime: 0, endTime: 1, baselineValue: 64, parameterRange: { min: 0, max: 255 }, overflow: 'clamp', loop: false });
      store().copyRegions([region.id]);
      const target = store().addTrack(to[0]!, to[1]!, undefined, values[to.join(':')]);
      store().pasteRegion(target.id);
      const pastedRegion = store().project!.presetInstances.find((r) => r.trackId === target.id && r.id !== region.id)!;
      expect(pastedRegion.baselineValue).toBe(baseline);
      expect(pastedRegion.parameterRange).toEqual(range);
      expect(pastedRegion.parameters.startValue).toBe(startValue);
      // The fade ends at the start value it was given.
      const keys = store().project!.tracks.find((t) => t.id === target.id)!.keyframes.filter((k) => k.presetInstanceId === pastedRegion.id);
      expect(keys.at(-1)?.value).toBe(baseline);
    } finally {
      regionHooks.valueOf = prior;
    }
  });
});

describe('a unit change of an animated parameter', () => {
  it('converts the values its preset regions start from with its keyframes, so an edited region stays in the new unit', () => {
    const t = store().addTrack('fx', 'radius', undefined, 10);
    const drift = store().addRegion({ trackId: t.id, presetType: 'drift', parameters: { delta: 10 }, startTime: 0, endTime: 2, baselineValue: 10, parameterRange: { min: 0, max: 50 }, overflow: 'clamp', loop: false });
    const fade = store().addRegion({ trackId: t.id, presetType: 'fade-in', parameters: { startValue: 2, endValue: 4 }, startTime: 0, endTime: 1, baselineValue: 10, overflow: 'clamp', loop: false });
    // "%" to "px" on a basis of 1000 px.
    store().convertTrackValues('fx', 'radius', (v) => v * 10);
    const region = (id: string) => store().project!.presetInstances.find((r) => r.id === id)!;
    expect([region(drift.id).baselineValue, region(drift.id).parameterRange, region(fade.id).parameters]).toEqual([100, { min: 0, max: 500 }, { startValue: 20, endValue: 40 }]);
    store().updateRegion(drift.id, { parameters: { delta: 20 } });
    const values = store().project!.tracks[0]!.keyframes.filter((k) => k.presetInstanceId === drift.id).map((k) => k.value);
    expect(values).toEqual([100, 200]);
  });
});

describe('the animation of removed layers', () => {
  it('"Delete" of a 3D scene drops the animation of its nodes with its own', () => {
    useLayerStackStore.setState({ items: [testScene([orbitCamera(), keyLight()]), { id: 'a', kind: 'effect', type: 'threshold', name: 'Threshold', enabled: true, parameters: {} } as unknown as StackItem] });
    const prior = layerHooks.layersRemoved;
    layerHooks.layersRemoved = (ids) => store().removeAnimationForEffects([...ids]);
    try {
      for (const [owner, path] of [['S', 'opacity'], ['cam', 'yaw'], ['key', 'intensity'], ['a', 'threshold']]) {
        store().addKeyframe(store().addTrack(owner, path).id, 0, 1);
      }
      store().applyPreset('cam', 'fov', 'shimmy', 45);
      removeSelected(['S']);
      expect(store().project!.tracks.map((t) => t.effectId)).toEqual(['a']);
      expect(store().project!.presetInstances).toEqual([]);
    } finally {
      layerHooks.layersRemoved = prior;
      useLayerStackStore.setState({ items: [] });
    }
  });
});

describe('keyframe edits over a large selection', () => {
  // Each keyframe counts the reads of its id: a walk over a track reads one per keyframe it passes.
  let reads = 0;
  const N = 3000;
  const selectAll = () => {
    const track = store().addTrack('e1', 'parameters.amount');
    const keys = Array.from({ length: N }, (_, i) => {
      const key = { timestamp: i / 2000, value: i, interpolation: 'linear' as const } as { id: string; timestamp: number; value: number; interpolation: 'linear' };
      Object.defineProperty(key, 'id', { get: () => ((reads += 1), `k${i}`), enumerable: true, configurable: true });
      return key;
    });
    store().addKeyframes(track.id, keys);
    const refs = keys.map((_, i) => ({ trackId: track.id, keyframeId: `k${i}` }));
    store().selectKeyframes(refs);
    return refs;
  };
  const keys = () => store().project!.tracks[0]?.keyframes ?? [];
  it.each<[string, (refs: { trackId: string; keyframeId: string }[]) => void, () => void]>([
    [
      'moving them',
      (refs) => store().updateKeyframes(refs.map((r, i) => ({ ...r, fields: { timestamp: i / 2000 + 0.25 } }))),
      () => expect(keys().map((k) => k.timestamp)).toEqual(Array.from({ length: N }, (_, i) => i / 2000 + 0.25)),
    ],
    ['disabling them', (refs) => store().setKeyframesDisabled(refs, true), () => expect(keys().every((k) => k.disabled)).toBe(true)],
    ['copying them', (refs) => store().copyKeyframes(refs), () => expect(store().keyframeClipboardEntries).toHaveLength(N)],
    [
      'removing every other one',
      (refs) => store().removeKeyframes(refs.filter((_, i) => i % 2 === 0)),
      () => {
        expect(keys().map((k) => k.id)).toEqual(Array.from({ length: N / 2 }, (_, i) => `k${2 * i + 1}`));
        expect(store().selectedTimelineKeyframes.map((r) => r.keyframeId)).toEqual(keys().map((k) => k.id));
      },
    ],
    [
      'fitting them to the timeline',
      (refs) => store().fitToTimeline(refs, []),
      () => expect([keys()[0].timestamp, keys().at(-1)!.timestamp]).toEqual([0, 2]),
    ],
  ])('%s reads each keyframe a few times, not once per pair', (_what, edit, check) => {
    const refs = selectAll();
    reads = 0;
    edit(refs);
    expect(reads).toBeLessThan(20 * N);
    check();
  });
});
