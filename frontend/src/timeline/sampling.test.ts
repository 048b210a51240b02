import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { easeProgress, effectiveDuration, formatTime, frameAt, frameCount, parseFrameText, parseTimeText, quantizeTime, roundToStep, sampleTrack, solveBezier } from './sampling';
import type { AnimationTrack } from './types';

interface Fixture {
  tracks: { name: string; track: AnimationTrack; samples: { time: number; value: unknown; tolerance?: number }[] }[];
  frameCounts: { duration: number; frameRate: number; dropLastFrame: boolean; frames: number }[];
}

const fixture = JSON.parse(readFileSync(resolve(__dirname, '../../../tests/fixtures/animation/sampling_cases.json'), 'utf8')) as Fixture;

describe('the shared sampling table', () => {
  for (const c of fixture.tracks) {
    it(c.name, () => {
      for (const s of c.samples) {
        const sampled = sampleTrack(c.track, s.time);
        // A discrete parameter's values are written rounded to its step (the track carries it).
        const v = typeof sampled === 'number' && c.track.step ? roundToStep(sampled, c.track.step) : sampled;
        if (s.value === null) expect(v).toBeUndefined();
        else if (typeof s.value === 'number') expect(v as number).toBeCloseTo(s.value, s.tolerance ? Math.round(-Math.log10(s.tolerance)) : 9);
        else expect(v).toEqual(s.value);
      }
    });
  }
  it('frame counts', () => {
    for (const c of fixture.frameCounts) expect(frameCount(c)).toBe(c.frames);
  });
});

describe('frame arithmetic and time text', () => {
  it('drop last frame shortens the rendered duration', () => {
    expect(effectiveDuration({ duration: 1, frameRate: 30, dropLastFrame: true })).toBeCloseTo(0.9667, 4);
    expect(effectiveDuration({ duration: 1, frameRate: 30 })).toBe(1);
  });
  it('quantises to the frame step', () => {
    expect(quantizeTime(0.65, 10, 2)).toBeCloseTo(0.6);
    expect(quantizeTime(0.55, 10, 1)).toBe(0.55);
  });
  it.each([
    // [time, frame rate, frame step]: the step that holds the frame the playhead shows
    [0.78, 10, 2],
    [0.75, 10, 2],
    [1.19, 10, 3],
    [7 / 24 + 0.9 / 24, 24, 4],
  ])('at %s s (%s fps, step %s) shows the first frame of the step of its own frame', (t, rate, step) => {
    const frame = frameAt(t, rate);
    expect(quantizeTime(t, rate, step)).toBeCloseTo((frame - (frame % step)) / rate, 12);
  });
  it.each([
    ['1:05.5', 65.5],
    ['0:01.000', 1],
    ['2.25', 2.25],
    ['1:75', null],
    ['1:5', null],
    ['1:05.5555', null],
    ['abc', null],
  ])('reads %s', (text, seconds) => {
    expect(parseTimeText(text)).toBe(seconds);
  });
  it.each([24, 25, 30, 60, 120])('names the frame of every frame time and of every step from one at %i fps', (rate) => {
    // Steps of 1 / rate from k / rate land just below the next frame's start for some k
    // (at 30 fps: 11 / 30 + 1 / 30 is 0.39999999999999997, which reads as frame 11 by a plain floor).
    for (let k = 0; k < 10 * rate; k++) {
      expect(frameAt(k / rate, rate)).toBe(k);
      expect(frameAt(k / rate + 1 / rate, rate)).toBe(k + 1);
      if (k > 0) expect(frameAt(k / rate - 1 / rate, rate)).toBe(k - 1);
    }
    // A time inside a frame still falls on that frame.
    expect(frameAt(11.5 / 30, 30)).toBe(11);
    expect(frameAt(12 / 30 - 1e-4, 30)).toBe(11);
  });
  it('reads frames with or without f and writes m:ss.mmm', () => {
    expect(parseFrameText('f12')).toBe(12);
    expect(parseFrameText('7')).toBe(7);
    expect(parseFrameText('x7')).toBeNull();
    expect(formatTime(65.5)).toBe('01:05.500');
  });
});

describe('custom easing', () => {
  // Reference: dense evaluation of the curve, then linear interpolation in x.
  function reference(p: number, x1: number, y1: number, x2: number, y2: number): number {
    const n = 200000;
    let prev = { x: 0, y: 0 };
    for (let i = 1; i <= n; i += 1) {
      const s = i / n;
      const u = 1 - s;
      const x = 3 * u * u * s * x1 + 3 * u * s * s * x2 + s * s * s;
      const y = 3 * u * u * s * y1 + 3 * u * s * s * y2 + s * s * s;
      if (x >= p) return prev.y + ((y - prev.y) * (p - prev.x)) / (x - prev.x || 1);
      prev = { x, y };
    }
    return 1;
  }
  it.each([
    [0.3, [0.42, 0, 0.58, 1]],
    [0.7, [0.25, 0.1, 0.25, 1]],
    [0.5, [0.9, 0, 0.1, 1]],
    [0.2, [0, 0.9, 1, 0.1]],
    [0.6, [1, 0, 0, 1]],
  ])('matches a dense reference solve at %f for %j', (p, b) => {
    expect(solveBezier(p, b[0], b[1], b[2], b[3])).toBeCloseTo(reference(p, b[0], b[1], b[2], b[3]), 4);
  });
  it('clamps outside 0..1 and falls back to linear without a curve', () => {
    expect(solveBezier(-0.5, 0.4, 0, 0.6, 1)).toBe(0);
    expect(solveBezier(1.5, 0.4, 0, 0.6, 1)).toBe(1);
    expect(easeProgress(0.3, 'custom')).toBe(0.3);
  });
});
