import { describe, expect, it } from 'vitest';
import { clearLaneValues, laneValue, publishLaneValues, subscribeLaneValues } from './liveLaneValues';

const v = (instanceId: string, value: number) => ({ instanceId, targetId: 'fx', parameterPath: 'level', value });

describe('the live values of the Live lane', () => {
  it('tells its listeners of a frame only when the frame changes a value', () => {
    clearLaneValues();
    let heard = 0;
    const off = subscribeLaneValues(() => (heard += 1));
    const steps: [string, () => void, number, number | null][] = [
      ['a first value', () => publishLaneValues([v('a', 1)]), 1, 1],
      ['the same value again', () => publishLaneValues([v('a', 1)]), 1, 1],
      ['a new value', () => publishLaneValues([v('a', 2)]), 2, 2],
      ['a value that is not finite', () => publishLaneValues([v('a', Number.NaN)]), 3, null],
      ['a frame without values', () => publishLaneValues([]), 3, null],
      ['a value, then a clear', () => (publishLaneValues([v('a', 4)]), clearLaneValues()), 5, null],
    ];
    for (const [name, step, count, value] of steps) {
      step();
      expect([name, heard, laneValue('a')]).toEqual([name, count, value]);
    }
    off();
  });
});
