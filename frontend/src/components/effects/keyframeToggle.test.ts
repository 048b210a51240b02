import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useHistoryStore } from '../../history/historyStore';
import { useAnimationStore } from '../../timeline/animationStore';
import type { AnimationProject, Keyframe } from '../../timeline/types';
import { keyframeToggleFor } from './keyframeToggle';

vi.mock('../../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const key = (id: string, timestamp: number, extra: Partial<Keyframe> = {}): Keyframe => ({ id, timestamp, value: timestamp, interpolation: 'linear', ...extra });
const project = () => useAnimationStore.getState().project!;
const labels = () => useHistoryStore.getState().undoStack.map((e) => e.label).concat(useHistoryStore.getState().current?.label ?? []);

beforeEach(() => {
  useAnimationStore.getState().resetProjectState();
  useHistoryStore.getState().clearHistory();
  const base = useAnimationStore.getState().createProject('Shot', 2, 30);
  const p: AnimationProject = {
    ...base,
    tracks: [
      { id: 'ta', effectId: 'A', parameterPath: 'amount', keyframes: [key('k1', 0), key('k2', 1, { disabled: true }), key('k3', 1.5, { presetInstanceId: 'r1' })] },
      { id: 'tb', effectId: 'B', parameterPath: 'amount', keyframes: [key('k4', 0)] },
    ],
    presetInstances: [{ id: 'r1', trackId: 'ta', presetType: 'pulse', parameters: {}, startTime: 1.2, endTime: 1.8, baselineValue: 0, overflow: 'clamp', loop: false } as AnimationProject['presetInstances'][number]],
  };
  useAnimationStore.setState({ project: p });
});

describe('footer keyframe switch', () => {
  it('disables the manual keyframes and regions of the selected layers in one step, then offers to enable them', () => {
    expect(keyframeToggleFor(project(), ['C'])).toBeNull();
    const before = labels().length;
    const toggle = keyframeToggleFor(project(), ['A'])!;
    expect(toggle.label).toBe('Disable keyframes');
    toggle.onToggle();
    const [a, b] = project().tracks;
    expect(a!.keyframes.filter((k) => !k.presetInstanceId).map((k) => k.disabled)).toEqual([true, true]);
    expect(project().presetInstances[0]!.disabled).toBe(true);
    expect(b!.keyframes[0]!.disabled).toBeUndefined();
    expect(labels().slice(before)).toEqual(['Disabled keyframes']);

    const again = keyframeToggleFor(project(), ['A'])!;
    expect(again.label).toBe('Enable keyframes');
    again.onToggle();
    expect(project().tracks[0]!.keyframes.filter((k) => !k.presetInstanceId).some((k) => k.disabled)).toBe(false);
    expect(labels().slice(before)).toEqual(['Disabled keyframes', 'Enabled keyframes']);
  });
});
