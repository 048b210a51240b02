import { afterEach, describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../animationStore';
import { addLiveValueSource, liveSampledStack } from './liveValues';

const item: StackItem = { id: 'thr', kind: 'effect', type: 'threshold', name: 'Threshold', enabled: true, parameters: { level: 10 } };
let remove: (() => void) | null = null;

afterEach(() => remove?.());

describe('live values in the Live lane', () => {
  it('lets each source overwrite parameters per frame and leaves the stack alone without sources', () => {
    useAnimationStore.setState({ project: { tracks: [], presetInstances: [] } as never });
    const calls: [number, number, number][] = [];
    remove = addLiveValueSource((values, _project, time, now, run) => {
      calls.push([time, now, run]);
      values.set('thr', new Map([['level', 42]]));
    });
    expect(liveSampledStack([item], 0.5, 1234, 3)[0].parameters).toEqual({ level: 42 });
    expect(calls).toEqual([[0.5, 1234, 3]]);
    remove();
    expect(liveSampledStack([item], 0.5, 1234, 3)[0].parameters).toEqual({ level: 10 });
  });
});
