import { describe, expect, it } from 'vitest';
import { installAnimation } from './install';
import { regionHooks, useAnimationStore } from './animationStore';
import type { Keyframe, PresetInstance } from './types';
import { animationSource } from '../components/effects/animationSource';
import { beginLiveObservations, endLiveObservations, observeLiveAudio } from '../audio/drivers/liveObservations';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { applyLiveDriverValues } from '../audio/live/liveLaneDrivers';
import { liveRun } from './playback/liveValues';
import type { SampledValues } from './applyValues';

const fx = (type: string, parameters: Record<string, unknown>): StackItem => ({ id: 'L', kind: 'effect', type, name: 'Layer', parameters });

describe('preset region ranges', () => {
  installAnimation();
  it.each([
    ['a percent control runs over the stored fraction', fx('matte', { effectType: 'luma_key', softness: 0.2 }), 'softness', { min: 0, max: 1 }],
    ['a scaled slider runs over its stored values', fx('resolution', { mode: 'percentage', percentage: 1 }), 'percentage', { min: 0.01, max: 3 }],
    ['a length runs in its current unit', fx('filter', { effectType: 'sharpen', blurRadius: 4, blurRadiusUnit: 'px' }), 'blurRadius', { min: 1, max: 256 }],
    ['an unscaled slider keeps its range', fx('image_correction', { brightnessContrast: { brightness: 10, contrast: 0 } }), 'brightnessContrast.brightness', { min: -100, max: 100 }],
    ['opacity is 0..1', fx('filter', {}), 'opacity', { min: 0, max: 1 }],
  ])('%s', (_n, item, path, expected) => {
    useLayerStackStore.setState({ items: [item] });
    expect(regionHooks.rangeOf('L', path)).toEqual(expected);
  });
});

describe('animated parameters in the panels', () => {
  installAnimation();
  const region = (id: string, extra: Partial<PresetInstance> = {}): PresetInstance => ({
    id,
    trackId: 'T',
    presetType: 'audio-rms',
    parameters: {},
    startTime: 0,
    endTime: 2,
    baselineValue: 0.5,
    overflow: 'clamp',
    loop: false,
    ...extra,
  });
  const key = (timestamp: number, value: number, presetInstanceId?: string): Keyframe => ({ id: `k${timestamp}`, timestamp, value, interpolation: 'linear', presetInstanceId });
  const setUp = (keyframes: Keyframe[], regions: PresetInstance[], animationMode = true) => {
    const store = useAnimationStore.getState();
    store.createProject('Test', 2, 30);
    const project = useAnimationStore.getState().project!;
    useAnimationStore.setState({
      isAnimationMode: animationMode,
      project: { ...project, tracks: [{ id: 'T', effectId: 'L', parameterPath: 'amount', keyframes, step: 0.5 }], presetInstances: regions },
      timeline: { ...useAnimationStore.getState().timeline, currentTime: 1 },
    });
  };

  it.each([
    ['keyframes are sampled at the playhead and rounded to the step', [key(0, 0), key(2, 4)], [], true, { animated: true, value: 2 }],
    ['a driver region without keyframes is animated without a value', [], [region('R')], true, { animated: true }],
    ['a disabled region with its keyframes is not animated', [key(0, 1, 'R')], [region('R', { disabled: true })], true, { animated: false }],
    ['outside animation mode nothing is animated', [], [region('R')], false, { animated: false }],
  ])('%s', (_n, keyframes, regions, mode, expected) => {
    setUp(keyframes, regions, mode);
    expect(animationSource.sample('L', 'amount')).toEqual(expected);
  });

  it('a running Live run shows the value it observes for the region, rounded to the step', () => {
    setUp([key(0, 0, 'R'), key(2, 4, 'R')], [region('R')]);
    beginLiveObservations(7, { bindings: [{ instanceId: 'R', targetId: 'L', parameterPath: 'amount' }] });
    expect(observeLiveAudio(7, 1, [{ instanceId: 'R', targetId: 'L', parameterPath: 'amount', value: 3.4 }])).toBeNull();
    expect(animationSource.sample('L', 'amount')).toEqual({ animated: true, value: 3.5 });
    endLiveObservations(7);
    expect(animationSource.sample('L', 'amount')).toEqual({ animated: true, value: 2 });
  });

  // One frame of the page's Live lane in which live audio gives region R `value` (none: no frame).
  const laneFrame = (value: number | null) => {
    const project = useAnimationStore.getState().project!;
    const values: SampledValues = new Map([['L', new Map([['amount', 2]])]]);
    applyLiveDriverValues(values, project, 1, 0, (bindings) => (value === null ? null : bindings.map((b) => ({ instanceId: b.region.id, targetId: b.targetId, parameterPath: b.parameterPath, value }))));
  };
  const play = (isPlaying: boolean) => useAnimationStore.setState({ timeline: { ...useAnimationStore.getState().timeline, isPlaying } });

  it.each([
    ['the next frame has no live value', () => laneFrame(null)],
    ['the playback stops', () => play(false)],
    ['a new Live run starts', () => (liveRun.current += 1)],
  ])('the page Live lane value is shown, rounded to the step, until %s', (_n, stop) => {
    setUp([key(0, 0, 'R'), key(2, 4, 'R')], [region('R')]);
    play(true);
    laneFrame(3.4);
    expect(animationSource.sample('L', 'amount')).toEqual({ animated: true, value: 3.5 });
    stop();
    expect(animationSource.sample('L', 'amount')).toEqual({ animated: true, value: 2 });
    play(false);
  });
});
