import { describe, expect, it } from 'vitest';
import { sampleTrack } from './sampling';
import type { AnimationTrack } from './types';

type Keys = AnimationTrack['keyframes'];

const k = (timestamp: number, value: unknown, interpolation = 'linear', extra: Record<string, unknown> = {}) => ({ id: `k${timestamp}`, timestamp, value, interpolation, ...extra });

const FIXTURES: Record<string, unknown[]> = {
  'ascending, every easing': [k(0, 0), k(1, 10, 'ease-in'), k(2, 20, 'ease-out'), k(3, 5, 'ease-in-out'), k(4, 8, 'step'), k(5, 0, 'custom', { bezier: [0.4, 0, 0.2, 1] }), k(6, 3, 'custom', { bezier: [0.1, 0.2] })],
  'out of order': [k(2, 20), k(0, 0), k(3, 5, 'ease-in'), k(1, 10)],
  'equal timestamps, last listed stands': [k(0, 0), k(1, 5), k(1, 7), k(1 + 5e-10, 9), k(2, 2), k(1, 11)],
  'equal timestamps in order': [k(0, 0), k(1, 5), k(1, 7), k(2, 2)],
  'keys just over the coincidence apart': [k(0, 0), k(1, 1), k(1 + 1.5e-9, 2), k(3, 3)],
  'disabled keys skipped': [k(0, 0), k(1, 100, 'linear', { disabled: true }), k(2, 20), k(3, 50, 'linear', { disabled: true })],
  'every key disabled': [k(0, 1, 'linear', { disabled: true }), k(1, 2, 'linear', { disabled: true })],
  'no keys': [],
  'a timestamp that is no number': [k(0, 0), k(NaN, 50), k(2, 20), k(Infinity, 9)],
  'one key': [k(1.5, 7)],
  'values that are no numbers': [k(0, 'a'), k(1, [1, 2]), k(2, { x: 1 }), k(3, 4), k(4, true)],
  'disabled key out of order': [k(0, 0), k(5, 1, 'linear', { disabled: true }), k(1, 10), k(2, 0)],
  'a key the coincidence after a time': [k(-1, -1), k(1e-9, 5), k(1, 10), k(1 + 2e-9, 20)],
};

const TIMES = [-Infinity, -1, 0, 1e-10, 0.25, 0.5, 0.999999, 1 - 5e-10, 1, 1 + 5e-10, 1 + 7.5e-10, 1 + 1.5e-9, 1 + 2.6e-9, 1.5, 2, 2.5, 3, 3.7, 4, 4.5, 5, 5.5, 6, 7, Infinity, NaN];

// The values at TIMES, as sampled by the linear scan over a freshly ordered copy of the track.
const EXPECTED: Record<string, unknown[]> = {
  "ascending, every easing": [0, 0, 0, 0, 0.625, 2.5, 9.99998000001, 10, 10, 10, 10, 10.000000029999997, 10.000000051999999, 17.5, 20, 12.5, 5, 5, 8, 1.7955094958216495, 0, 1.5, 3, 3, 3, 0],
  "out of order": [0, 0, 0, 0, 2.5, 5, 9.99999, 10, 10, 10, 10, 10.000000015, 10.000000026, 15, 20, 16.25, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0],
  "equal timestamps, last listed stands": [0, 0, 0, 0, 2.75, 5.5, 10.999989, 11, 11, 11, 11, 10.9999999865, 10.9999999766, 6.5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0],
  "equal timestamps in order": [0, 0, 0, 0, 1.75, 3.5, 6.999993, 7, 7, 7, 7, 6.9999999925, 6.999999987, 4.5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0],
  "keys just over the coincidence apart": [0, 0, 0, 0, 0.25, 0.5, 0.999999, 1, 1, 2, 2, 2, 2.00000000055, 2.2499999994375, 2.499999999625, 2.7499999998125, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0],
  "disabled keys skipped": [0, 0, 0, 0, 2.5, 5, 9.99999, 9.999999995, 10, 10.000000005, 10.0000000075, 10.000000015, 10.000000026, 15, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0],
  "every key disabled": ["undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined"],
  "no keys": ["undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined"],
  "a timestamp that is no number": [0, 0, 0, 0, 2.5, 5, 9.99999, 9.999999995, 10, 10.000000005, 10.0000000075, 10.000000015, 10.000000026, 15, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0],
  "one key": [7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7],
  "values that are no numbers": ["a", "a", "a", "a", "a", "a", "a", [1, 2], [1, 2], [1, 2], [1, 2], [1, 2], [1, 2], [1, 2], {"x": 1}, {"x": 1}, 4, 4, true, true, true, true, true, true, true, "a"],
  "disabled key out of order": [0, 0, 0, 0, 2.5, 5, 9.99999, 10, 10, 10, 10, 9.999999985, 9.999999974, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  "a key the coincidence after a time": [-1,-1,5,5,6.24999999625,7.4999999975,9.999994999999995,10,10,10,10,20,20,20,20,20,20,20,20,20,20,20,20,20,20,-1],
};

const decode = (v: unknown) => (v === 'undefined' ? undefined : v === 'Infinity' ? Infinity : v === '-Infinity' ? -Infinity : v === 'NaN' ? NaN : v);

describe('sampleTrack values', () => {
  it.each(Object.keys(FIXTURES))('%s', (name) => {
    const keys = FIXTURES[name] as Keys;
    // Each time twice: a track sampled again gives what it gave the first time.
    for (const pass of [0, 1]) {
      const got = TIMES.map((t) => sampleTrack({ keyframes: keys }, t));
      expect(got, `pass ${pass}`).toEqual(EXPECTED[name].map(decode));
    }
  });
});

describe('sampleTrack cost', () => {
  // A long baked track in time order, its list and each keyframe's timestamp counting reads.
  let reads = 0;
  const counted = (n: number): Keys => {
    const keys = Array.from({ length: n }, (_, i) => {
      const key = { id: `k${i}`, value: Math.sin(i), interpolation: 'linear' as const, ...(i % 7 === 3 ? { disabled: true } : {}) };
      const t = i / 30;
      return Object.defineProperty(key, 'timestamp', { enumerable: true, get: () => ((reads += 1), t) });
    }) as unknown as Keys;
    return new Proxy(keys, {
      get(target, prop, receiver) {
        if (typeof prop === 'string' && /^\d+$/.test(prop)) reads += 1;
        return Reflect.get(target, prop, receiver);
      },
    });
  };
  const readsPerSample = (n: number) => {
    const track = { keyframes: counted(n) };
    const samples = 500;
    sampleTrack(track, 0.5);
    reads = 0;
    for (let i = 0; i < samples; i += 1) sampleTrack(track, ((i + 0.37) / samples) * (n / 30));
    return reads / samples;
  };

  it('a track twice as long does not take twice the reads per sample', () => {
    const short = readsPerSample(4000);
    const long = readsPerSample(8000);
    expect(long).toBeLessThan(short * 1.5);
  });
});
