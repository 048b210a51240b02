import { describe, expect, it } from 'vitest';
import {
  WheelStepper,
  autoStep,
  ladderPlacement,
  ladderRows,
  parseTyped,
  scrubDelivered,
  scrubIncrement,
  shownPrecision,
  sliderStep,
  stepValue,
} from './numeric';
import { pixelAt, pixelHex } from './colorSampling';
import { padAxisValue } from './PositionPad';
import { nextEnabled } from './SelectInput';

describe('automatic step and precision', () => {
  it.each([
    // min, max, step, discrete, slider step, shown decimals
    [0, 1, undefined, false, 0.0001, 4],
    [0, 100, undefined, false, 0.01, 2],
    [0, 100, 0.5, false, 0.01, 2],
    [0, 10000, undefined, false, 1, 0],
    [1, 9, 2, true, 2, 0],
    [5, 1, undefined, false, 0.0001, 4],
    [3, 3, undefined, false, 0.0001, 4],
    [0, Infinity, undefined, false, 0.0001, 4],
    [Number.NaN, 1, undefined, false, 0.0001, 4],
  ])('%s..%s step %s discrete %s', (min, max, step, discrete, expected, decimals) => {
    const s = sliderStep({ min, max, step, discrete });
    expect(s).toBe(expected);
    expect(Number.isFinite(s)).toBe(true);
    expect(shownPrecision({ min, max, step, discrete })).toBe(decimals);
  });

  it('never answers a non-finite step', () => {
    for (const [a, b] of [[1, 0], [0, 0], [Number.NaN, Number.NaN], [-Infinity, Infinity]] as const)
      expect(autoStep(a, b)).toBe(0.0001);
  });
});

describe('scrubbing', () => {
  it.each([
    [{}, 1],
    [{ shiftKey: true }, 10],
    [{ ctrlKey: true }, 0.1],
    [{ metaKey: true }, 0.1],
  ])('10 px with %o and step 1 adds %s', (mods, expected) => {
    expect(scrubIncrement(10, 1, mods)).toBeCloseTo(expected, 12);
  });

  it('a discrete control of step 2 from min 1 delivers only odd values', () => {
    const seen = new Set<number>();
    let raw = 1;
    for (let i = 0; i < 200; i++) {
      raw += scrubIncrement(3, 2, {});
      seen.add(scrubDelivered(raw, { min: 1, max: 99, step: 2, discrete: true }));
    }
    expect([...seen].every((v) => v % 2 === 1)).toBe(true);
    expect(seen.size).toBeGreaterThan(10);
  });

  it('clamps the raw value to the range', () => {
    expect(scrubDelivered(12, { min: 0, max: 10, step: 1 })).toBe(10);
    expect(scrubDelivered(-3, { min: 0, max: 10, step: 1 })).toBe(0);
  });
});

describe('wheel stepping', () => {
  const run = (events: [number, number, number][]) => {
    const w = new WheelStepper();
    return events.map(([deltaX, deltaY, deltaMode]) => w.feed({ deltaX, deltaY, deltaMode }));
  };
  it.each([
    ['vertical wheel', [[0, 100, 0]], [0]],
    ['23 px change nothing', [[23, 0, 0]], [0]],
    ['24 px make one step down', [[24, 0, 0]], [-1]],
    ['accumulated 12 + 12 px', [[12, 0, 0], [12, 0, 0]], [0, -1]],
    ['negative delta steps up', [[-30, 5, 0]], [1]],
    ['line mode steps each event', [[1, 0, 1], [1, 0, 1]], [-1, -1]],
    ['page mode', [[-1, 0, 2]], [1]],
    ['mostly vertical does not count', [[30, 40, 0]], [0]],
  ] as const)('%s', (_name, events, expected) => {
    expect(run(events.map((e) => [...e]) as [number, number, number][])).toEqual(expected);
  });

  it.each([
    [0.5, 1, 0.1, 0.6],
    [0.53, -1, 0.1, 0.4],
    [1, 1, 0.1, 1],
    [0, -1, 0.1, 0],
  ] as const)('stepping %s by %s snaps to the grid', (value, dir, step, expected) => {
    expect(stepValue(value, dir, { min: 0, max: 1, step }, 2)).toBe(expected);
  });
});

describe('precision ladder', () => {
  it.each([
    [2, true, ['2', '20', '200']],
    [0.01, false, ['1', '0.1', '0.01', '0.001', '0.0001']],
    [0.05, false, ['1', '0.1', '0.01', '0.001', '0.0001']],
    [1, false, ['100', '10', '1', '0.1', '0.01']],
  ] as const)('rows for step %s discrete %s', (step, discrete, labels) => {
    expect(ladderRows(step, discrete).map((r) => r.label)).toEqual(labels);
  });

  it('centres the starting row on the pointer and keeps 4 px inside the window', () => {
    const rows = ladderRows(0.01, false);
    const field = { left: 100, top: 100, right: 160, bottom: 120 };
    const mid = ladderPlacement(rows, false, field, 300, { width: 800, height: 600 });
    expect(mid.top + 2.5 * 20).toBe(300);
    expect(mid.left).toBe(166);
    expect(mid.width).toBe(54); // "0.0001": 6 characters * 7 + 12
    const discrete = ladderPlacement(ladderRows(1, true), true, field, 300, { width: 800, height: 600 });
    expect(discrete.top + 10).toBe(300);
    expect(ladderPlacement(rows, false, field, 2, { width: 800, height: 600 }).top).toBe(4);
    expect(ladderPlacement(rows, false, field, 599, { width: 800, height: 600 }).top).toBe(600 - 4 - 100);
    expect(ladderPlacement(rows, false, { ...field, left: 740, right: 790 }, 300, { width: 800, height: 600 }).left).toBe(740 - 6 - 54);
  });
});

describe('typed text, sampling and pads', () => {
  it.each([
    ['abc', null],
    ['', null],
    ['1e400', null],
    ['NaN', null],
    ['12.5', 12.5],
    ['-3', -3],
    ['40%', 40],
    ['0,25', 0.25],
  ])('typed %j gives %s', (text, expected) => {
    expect(parseTyped(text)).toBe(expected);
  });

  it.each([
    ['8px', '%', null],
    ['8 %', '%', 8],
    ['8', '%', 8],
    ['50%', 'px', null],
    ['12 PX', 'px', 12],
    ['90°', '°', 90],
    ['45%', '°', null],
    ['1.5 EV', ' EV', 1.5],
    ['-6 dB', ' dB', -6],
  ])('typed %j in a field of unit %j gives %s', (text, unit, expected) => {
    expect(parseTyped(text, unit)).toBe(expected);
  });

  it('maps a canvas point to an image pixel', () => {
    expect(pixelAt(0, 0, { width: 200, height: 100 }, { width: 4, height: 2 })).toEqual({ column: 0, row: 0 });
    expect(pixelAt(200, 100, { width: 200, height: 100 }, { width: 4, height: 2 })).toEqual({ column: 3, row: 1 });
    expect(pixelAt(99, 51, { width: 200, height: 100 }, { width: 4, height: 2 })).toEqual({ column: 1, row: 1 });
    expect(pixelAt(-1, 5, { width: 200, height: 100 }, { width: 4, height: 2 })).toBeNull();
    expect(pixelAt(201, 5, { width: 200, height: 100 }, { width: 4, height: 2 })).toBeNull();
  });

  it('writes a half-transparent pixel with and without alpha', () => {
    expect(pixelHex({ r: 255, g: 10, b: 0, a: 128 }, true)).toBe('#ff0a0080');
    expect(pixelHex({ r: 255, g: 10, b: 0, a: 128 }, false)).toBe('#ff0a00');
  });

  it.each([
    [0, false, 0],
    [1, false, 1],
    [0.333, false, 0.33],
    [1.5, false, 1],
    [0.25, true, 0.75],
  ])('pad fraction %s reversed %s', (f, reversed, expected) => {
    expect(padAxisValue(f, { label: 'X', value: 0, min: 0, max: 1, onChange: () => {} }, reversed)).toBe(expected);
  });

  it('select stepping skips disabled options and wraps only when asked', () => {
    const o = [{ value: 'a', label: 'A' }, { value: 'b', label: 'B', disabled: true }, { value: 'c', label: 'C' }];
    expect(nextEnabled(o, 0, 1, false)).toBe(2);
    expect(nextEnabled(o, 2, 1, false)).toBe(-1);
    expect(nextEnabled(o, 2, 1, true)).toBe(0);
    expect(nextEnabled(o.map((x) => ({ ...x, disabled: true })), 0, 1, true)).toBe(-1);
  });
});
