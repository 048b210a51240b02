import { afterEach, describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../animationStore';
import type { SampledValues } from '../applyValues';
import { addLiveValueSource, liveAudioValues, liveSampledStack } from './liveValues';

const item: StackItem = { id: 'thr', kind: 'effect', type: 'threshold', name: 'Threshold', enabled: true, parameters: { level: 10 } };
const removers: (() => void)[] = [];

afterEach(() => {
  for (const remove of removers.splice(0)) remove();
});

/** Tracks 'thr'.level (0 → 100 over 1 s) and 'thr'.mix (a constant 0.5). */
function keyframed() {
  const key = (id: string, timestamp: number, value: number) => ({ id, timestamp, value, interpolation: 'linear' as const });
  useAnimationStore.setState({
    project: {
      presetInstances: [],
      tracks: [
        { id: 't1', effectId: 'thr', parameterPath: 'level', keyframes: [key('a', 0, 0), key('b', 1, 100)] },
        { id: 't2', effectId: 'thr', parameterPath: 'mix', keyframes: [key('c', 0, 0.5)] },
      ],
    } as never,
  });
}

describe('live values in the Live lane', () => {
  it('lets each source overwrite parameters per frame and leaves the stack alone without sources', () => {
    useAnimationStore.setState({ project: { tracks: [], presetInstances: [] } as never });
    const calls: [number, number, number][] = [];
    const remove = addLiveValueSource((values, _project, time, now, run) => {
      calls.push([time, now, run]);
      values.set('thr', new Map([['level', 42]]));
    });
    removers.push(remove);
    expect(liveSampledStack([item], 0.5, 1234, 3)[0].parameters).toEqual({ level: 42 });
    expect(calls).toEqual([[0.5, 1234, 3]]);
    remove();
    expect(liveSampledStack([item], 0.5, 1234, 3)[0].parameters).toEqual({ level: 10 });
  });
});

describe('live audio values of a pump run', () => {
  it('answers only what the audio sources write, each starting from the animation sampled at that time', () => {
    keyframed();
    const seen: unknown[] = [];
    removers.push(
      addLiveValueSource(
        (values: SampledValues) => {
          const level = values.get('thr')!.get('level') as number;
          seen.push(level);
          values.get('thr')!.set('level', level + 1);
          values.set('glow', new Map<string, number | string>([['radius', 3], ['label', 'x']]));
        },
        { audio: true },
      ),
      // A source that is not audio (an external control input) is not part of the audio values.
      addLiveValueSource((values: SampledValues) => values.get('thr')!.set('mix', 0.9)),
    );
    const values = liveAudioValues(0.25, 0, 1);
    expect(seen).toEqual([25]);
    expect([...values].map(([t, m]) => [t, [...m]])).toEqual([
      ['thr', [['level', 26]]],
      ['glow', [['radius', 3]]],
    ]);
  });

  it('is empty without an audio source or a project', () => {
    keyframed();
    removers.push(addLiveValueSource((values: SampledValues) => values.set('thr', new Map([['level', 1]]))));
    expect(liveAudioValues(0.5, 0, 1).size).toBe(0);
    useAnimationStore.setState({ project: null });
    removers.push(addLiveValueSource((values: SampledValues) => values.set('thr', new Map([['level', 1]])), { audio: true }));
    expect(liveAudioValues(0.5, 0, 1).size).toBe(0);
  });
});
