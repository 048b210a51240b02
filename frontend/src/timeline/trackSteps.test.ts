// A track comes into the project in many ways; each gives a discrete parameter's track its
// step, so that a panel shows the blend between two keyframes on the step, as the stack and
// the renderer take it.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../automation/fakeBridge')).fakeBridge);

const { resetFakeBridge } = await import('../automation/fakeBridge');
const { dispatchMethod } = await import('../automation/methods');
const { setLogForwarder } = await import('../shell/logger');
const { animationSource } = await import('../components/effects/animationSource');
const { usePresetStore } = await import('../library/presets/presetStore');
const { useHistoryStore } = await import('../history/historyStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useAnimationStore } = await import('./animationStore');
const { installAnimation } = await import('./install');
const { stackAtTime } = await import('./applyValues');
import type { StackItem } from '../stores/layerStackStore';
import type { AnimationTrack } from './types';
import type { EffectPreset } from '../library/presets/model';

setLogForwarder(async () => null);
installAnimation();

// Kept bits of red: a whole number from 1 to 8, blended from 1 to 8 over the first second.
const PATH = 'redBits';
const layer = (): StackItem => ({ id: 'fx', kind: 'effect', type: 'data_corruption', name: 'Bits', enabled: true, order: 0, parameters: { effectType: 'bit_crush', redBits: 3 } });
const track = (): AnimationTrack => ({
  id: 't1',
  effectId: 'fx',
  parameterPath: PATH,
  keyframes: [
    { id: 'k0', timestamp: 0, value: 1, interpolation: 'linear' },
    { id: 'k1', timestamp: 1, value: 8, interpolation: 'linear' },
  ],
});
const animation = () => ({ id: 'anim', name: 'A', duration: 2, frameRate: 30, frameStep: 1, tracks: [track()], presetInstances: [], createdAt: '', updatedAt: '' });
const preset = (builtin: boolean): EffectPreset => ({
  id: 'p1',
  name: 'Crush',
  description: '',
  builtin,
  category: '',
  tags: [],
  items: [layer()],
  animation: { duration: 2, sourceDuration: 2, tracks: [track()], presetInstances: [] },
  createdAt: 0,
});

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown>) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);
const insert = async (builtin: boolean) => {
  usePresetStore.setState({ presets: [preset(builtin)], error: null, loading: false, initialized: true });
  expect(await usePresetStore.getState().applySmartPreset('p1')).toBe(true);
};

beforeEach(() => {
  resetFakeBridge();
  useProjectStore.setState({ currentProject: { name: 'Shot' } });
  useLayerStackStore.setState({ items: [layer()], selectedEffectIds: [], selectedEffectId: null });
  useAnimationStore.getState().resetProjectState();
  useAnimationStore.getState().createProject('A', 2, 30);
  useHistoryStore.getState().resetHistory();
});

describe('tracks of a discrete parameter', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['keyframes the agent sets', async () => (await call('set_keyframe', { effectId: 'fx', parameterPath: PATH, time: 0, value: 1 }), call('set_keyframe', { effectId: 'fx', parameterPath: PATH, time: 1, value: 8 }))],
    ['a composition document the agent writes', () => call('update_creative_document', { updates: { animation: animation() } })],
    ['a smart preset of the user', () => insert(false)],
    ['a built-in smart preset', () => insert(true)],
  ])('carry its step when made by %s, and the panel shows the blend on it', async (_name, make) => {
    await make();
    useAnimationStore.setState((s) => ({ isAnimationMode: true, timeline: { ...s.timeline, currentTime: 0.5 } }));
    const made = useAnimationStore.getState().project!.tracks.find((t) => t.parameterPath === PATH)!;
    expect(made.step).toBe(1);
    // Halfway from 1 to 8 is 4.5, which the stack and the renderer take as 5.
    expect(animationSource.sample(made.effectId, PATH)).toEqual({ animated: true, value: 5 });
  });
});

// A track may carry a step of its own (an agent's document, an older file): the stack writes
// a discrete parameter on the parameter's step all the same, and the panel shows what it writes.
describe('a track with another step than its parameter', () => {
  it.each([
    ['a finer one', 0.5],
    ['a coarser one', 2],
  ])('shows the blend as the stack takes it: %s', async (_name, step) => {
    await call('update_creative_document', { updates: { animation: { ...animation(), tracks: [{ ...track(), step }] } } });
    useAnimationStore.setState((s) => ({ isAnimationMode: true, timeline: { ...s.timeline, currentTime: 0.5 } }));
    const [written] = stackAtTime(useLayerStackStore.getState().items, useAnimationStore.getState().project!.tracks, 0.5);
    // Halfway from 1 to 8 is 4.5: on the parameter's step, 5.
    expect((written!.parameters as Record<string, unknown>)[PATH]).toBe(5);
    expect(animationSource.sample('fx', PATH)).toEqual({ animated: true, value: 5 });
  });
});
