// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { clearLogRing, recentLogRecords, setLogForwarder } from '../../../shell/logger';
import { builtinGradientStops, DISCRETE_CATEGORIES, discreteStops, gradientLabel, GRADIENT_CATEGORIES, gradientNames } from './builtinPalettes';
import { curveValue, loopT, mixColors, sampleGradient, srgbToOklab } from './evaluator';
import { paletteGroups, pickerText, searchPalettes, shownStops } from './paletteOptions';
import { paletteId, uniqueName, usePalettePresetsStore } from './palettePresetsStore';
import { paletteChangeValues } from './GradientRow';
import { inputItemsOf } from './extractPalette';
import type { StackItem } from '../../../stores/layerStackStore';
import { addStopAt, colorsToStops, extractionCount, parseHex, removeStop, scaleStops, spaceEvenly, spreadAnchor, toHex, type ColorStop } from './stops';

const at = (...ps: number[]): ColorStop[] => ps.map((p, i) => ({ position: p, color: i % 2 ? '#ffffff' : '#000000' }));
const positions = (s: ColorStop[]) => s.map((x) => Math.round(x.position * 1e6) / 1e6);

describe('built-in palettes', () => {
  it('holds 99 gradients of 2 to 9 stops, 418 in all, in 11 categories', () => {
    const names = gradientNames();
    expect(GRADIENT_CATEGORIES).toHaveLength(11);
    expect(new Set(names).size).toBe(99);
    const counts = names.map((n) => builtinGradientStops(n)!.length);
    expect(counts.reduce((a, b) => a + b, 0)).toBe(418);
    expect(Math.min(...counts)).toBeGreaterThanOrEqual(2);
    expect(Math.max(...counts)).toBeLessThanOrEqual(9);
  });
  it('keeps the telling rows', () => {
    const v = builtinGradientStops('viridis')!;
    expect(positions(v)).toEqual([0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1]);
    expect([v[0]!.color, v[8]!.color]).toEqual(['#440154', '#fde725']);
    expect(builtinGradientStops('quorvane')).toEqual([
      { position: 0, color: '#FF00F6' },
      { position: 0.2, color: '#000000' },
      { position: 0.5, color: '#222222' },
      { position: 0.8, color: '#000000' },
      { position: 1, color: '#00C6FF' },
    ]);
    expect(builtinGradientStops('risoInkBlackPink')).toEqual([
      { position: 0, color: '#1A1A1A' },
      { position: 1, color: '#FF48B0' },
    ]);
    expect(discreteStops('gameboy')).toEqual(['0f380f', '306230', '8bac0f', '9bbc0f'].map((c, i) => ({ position: i / 4, color: `#${c}`, interp: 'step' })));
    // Every palette of the four categories (five, five, four and three).
    expect(DISCRETE_CATEGORIES.flatMap((c) => c.palettes)).toHaveLength(17);
  });
  // The picker shows and copies the stops a gradient or palette name renders with, so that picking
  // "Duotone" and then moving one of its stops keeps the colours on the canvas.
  it.each([
    ['duotone', '0:#000000 1:#FFFFFF'],
    ['cyanotype', '0:#01184A 1:#C8DBE7'],
    ['ember', '0:#0A0301 0.4:#6E0F08 0.72:#ED5519 0.9:#FFB24C 1:#FFF3D0'],
    ['cosmicLatte', '0:#2A2418 0.4:#6E6450 0.7:#B2A88A 1:#FFF8E7'],
    ['forest', '0:#121B14 0.5:#4D6E3D 1:#E3E0C2'],
    ['gameboyPocket', '0:#2B2B26 0.25:#706B66 0.5:#A89F94 0.75:#E0DBCD'],
    ['risoPinkBlack', '0:#FFFFFF 0.333333:#FF48B0 0.666667:#000000'],
  ])('gives %s the stops it renders with', (name, stops) => {
    expect((builtinGradientStops(name) ?? discreteStops(name))!.map((s) => `${Math.round(s.position * 1e6) / 1e6}:${s.color.toUpperCase()}`).join(' ')).toBe(stops);
  });
  it.each([
    ['vintageFilm', 'Vintage Film'],
    ['rosegold', 'Rose Gold'],
    ['tealOrange', 'Teal & Orange'],
    ['skyDawn', 'Dawn Sky'],
    ['coolwarm', 'Cool · Warm'],
    ['risoInkBlackPink', 'Black + Fluorescent Pink'],
    ['frequencyEmber', 'Furnace'],
    ['quorvane', 'trossenik'],
    ['cosmicLatte', 'Latte'],
  ])('labels %s as %s', (name, label) => expect(gradientLabel(name)).toBe(label));
});

describe('stop edits', () => {
  it('adds by interpolating the neighbours, never past the maximum', () => {
    const added = addStopAt(at(0, 1), 0.5, 8, true)!;
    expect(added[1]).toEqual({ position: 0.5, color: '#808080', alpha: 1 });
    expect(addStopAt(at(0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1), 0.7, 8, false)).toBeNull();
  });
  it.each([
    // stops (black, white, black ... by index), where, the colour the gradient shows there
    [[0.5, 0.5], 0.8, '#ffffff'],
    [[0.3, 0.3], 0.1, '#000000'],
    [[0, 0.5, 0.5, 1], 0.5, '#000000'],
    [[0, 0.5, 0.5, 1], 0.75, '#808080'],
  ])('adds to %j at %d a stop of the colour shown beside it, stops at one position included', (ps, p, color) => {
    const stops = at(...ps);
    const added = addStopAt(stops, p, 8, false)!;
    // The new stop follows those at its position; the gradient to its right stays as it was.
    const i = added.length - 1 - [...added].reverse().findIndex((s) => s.position === p);
    expect(added[i]).toEqual({ position: p, color });
    expect(toHex(sampleGradient(added, Math.min(1, p + 0.01)))).toBe(toHex(sampleGradient(stops, Math.min(1, p + 0.01))));
  });
  it('removes only while more than 2 remain', () => {
    expect(removeStop(at(0, 1), 0)).toBeNull();
    expect(positions(removeStop(at(0, 0.5, 1), 1)!)).toEqual([0, 1]);
  });
  it.each([
    // stops, dragged, to, result
    [[0, 0.5, 1], 1, 0.75, [0, 0.75, 1]],
    [[0, 0.5, 1], 1, 0.25, [0, 0.25, 1]],
    [[0.2, 0.5, 1], 1, 0.8, [0.2, 0.8, 1]],
    [[0.2, 0.4, 0.6], 2, 0.4, [0, 0.2, 0.4]],
    // the dragged stop is the anchor: all shift
    [[0.2, 0.5, 0.8], 0, 0.3, [0.3, 0.6, 0.9]],
  ] as [number[], number, number, number[]][])('Alt-drag of %j stop %i to %f gives %j', (ps, i, x, want) => {
    const start = at(...ps);
    const anchor = spreadAnchor(start, i, x - ps[i]!);
    expect(positions(scaleStops(start, i, anchor, x))).toEqual(want);
  });
  it('spaces stops evenly and reads extracted colours', () => {
    expect(positions(spaceEvenly(at(0.3, 0.1, 0.2, 0.9)))).toEqual([0, 1 / 3, 2 / 3, 1].map((v) => Math.round(v * 1e6) / 1e6));
    expect(colorsToStops(['ABCDEF'])).toEqual([
      { position: 0, color: '#abcdef', alpha: 1 },
      { position: 1, color: '#abcdef', alpha: 1 },
    ]);
    expect(colorsToStops([]).map((s) => s.color)).toEqual(['#000000', '#ffffff']);
    expect(positions(colorsToStops(['#111111', '222222', '#333333']))).toEqual([0, 0.5, 1]);
    expect([40, 1, 6.4, Number.NaN].map(extractionCount)).toEqual([32, 2, 6, 6]);
  });
});

describe('preview evaluator', () => {
  it('runs a mirror loop forward then back once per two cycles, as the renderer does', () => {
    const ts = [0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1];
    expect(ts.map((t) => loopT(t, 'mirror', 2, 0))).toEqual([0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25, 0]);
    expect(ts.map((t) => loopT(t, 'mirror', 4, 0))).toEqual([0, 0.5, 1, 0.5, 0, 0.5, 1, 0.5, 0]);
    expect(ts.map((t) => loopT(t, 'repeat', 2, 0))).toEqual([0, 0.25, 0.5, 0.75, 0, 0.25, 0.5, 0.75, 0]);
  });
  it.each([
    ['linear', 0.25, 1, 0.25],
    ['smooth', 0.25, 1, 0.15625],
    ['step', 0.99, 1, 0],
    ['step', 1, 1, 1],
    ['ease_in', 0.5, 1, 0.25],
    ['ease_out', 0.5, 1, 0.75],
    ['auto', 0.2, 0.5, 0],
    ['auto', 0.5, 0.5, 0.5],
    ['auto', 0.8, 0.5, 1],
    [undefined, 0.3, 1, 0.3],
  ])('curve %s at %f with smoothing %f is %f', (c, f, g, want) => expect(curveValue(c, f, g)).toBeCloseTo(want, 9));
  it('mixes black and white in OKLab at the perceptual midpoint', () => {
    const mid = mixColors(parseHex('#000000'), parseHex('#ffffff'), 0.5, 'oklab');
    // OKLab L 0.5 is linear 0.125, sRGB 0.3887 (#636363).
    expect(toHex(mid)).toBe('#636363');
    expect(srgbToOklab(mid)[0]).toBeCloseTo(0.5, 3);
    expect(toHex(mixColors(parseHex('#ff0000'), parseHex('#0000ff'), 0.5, 'hsl'))).toBe('#ff00ff');
    expect(toHex(mixColors(parseHex('#ff0000'), parseHex('#0000ff'), 0.5, 'rgb'))).toBe('#800080');
  });
  it('holds the end colours outside the stops and honours a stop curve', () => {
    const s: ColorStop[] = [
      { position: 0.2, color: '#000000', interp: 'step' },
      { position: 0.8, color: '#ffffff' },
    ];
    expect(toHex(sampleGradient(s, 0.1))).toBe('#000000');
    expect(toHex(sampleGradient(s, 0.5))).toBe('#000000');
    expect(toHex(sampleGradient(s, 0.9))).toBe('#ffffff');
  });
});

describe('palette options', () => {
  it('shows black to white for a single stored stop and a built-in its own stops', () => {
    expect(shownStops('custom', [{ position: 0.3, color: '#ff0000' }]).map((s) => s.color)).toEqual(['#000000', '#ffffff']);
    expect(shownStops('viridis', [])).toHaveLength(9);
    expect(shownStops('custom', at(1, 0)).map((s) => s.position)).toEqual([0, 1]);
  });
  it('searches at most 80 results and names deleted palettes Custom', () => {
    const groups = paletteGroups({ allowDiscrete: true, allowSaved: true, allowCustom: true, saved: [], extracted: [] });
    expect(searchPalettes(groups, ' VIRIDIS ').map((o) => o.value)).toEqual(['viridis']);
    expect(searchPalettes(groups, 'gradient')).toHaveLength(80);
    expect(pickerText('user:gone', () => undefined)).toBe('Custom');
    expect(pickerText('gameboy', () => undefined)).toBe('Game Boy');
  });
  it('sets the risograph ink count from a spot-ink gradient', () => {
    const env = { type: 'texture', params: {}, defaults: {}, names: { subType: 'risograph' } };
    const stops = builtinGradientStops('risoInkCmy')!;
    const values = paletteChangeValues({ value: 'risoInkCmy', stops, label: '', key: null }, 'palette', 'stops', env, false);
    expect(values.colorCount).toBe(3);
    expect(paletteChangeValues({ value: 'viridis', stops, label: '', key: null }, 'palette', 'stops', env, false).colorCount).toBeUndefined();
  });
});

describe('palette presets store', () => {
  beforeEach(() => {
    usePalettePresetsStore.setState({ palettes: [], extractedPalettes: [] });
    clearLogRing();
    setLogForwarder(async () => {});
  });
  it('names two palettes saved as Palette "Palette" and "Palette 2", and logs each operation', () => {
    const s = usePalettePresetsStore.getState();
    const a = s.savePalette('  ', at(0, 1));
    const b = s.savePalette('Palette', at(0, 1));
    expect([a.name, b.name]).toEqual(['Palette', 'Palette 2']);
    expect(a.id).toMatch(/^pal_[0-9a-z]+_[0-9a-z]{6}$/);
    const e = s.saveExtractedPalette('Extracted', at(0, 1));
    expect(e.id.startsWith('ext_')).toBe(true);
    expect(s.getPalette(e.id)?.name).toBe('Extracted');
    s.deletePalette(a.id);
    s.deleteExtractedPalette(e.id);
    const messages = recentLogRecords().filter((r) => r.target === 'quorvane::ui::palette-presets').map((r) => r.message);
    expect(messages).toEqual(['palette saved', 'palette saved', 'extracted palette saved', 'palette deleted', 'extracted palette deleted']);
    expect(JSON.parse(localStorage.getItem('quorvane-palette-presets')!).state.palettes).toHaveLength(1);
  });
  it('reads stored lists leniently: entries without an id go, missing names and stops are filled', async () => {
    localStorage.setItem(
      'quorvane-palette-presets',
      JSON.stringify({
        state: { palettes: [{ id: 'pal_old', name: 'Old' }, null, { name: 'No id', stops: at(0, 1) }, { id: 'pal_b', stops: [...at(0, 1), 'x'] }], extractedPalettes: null },
        version: 0,
      }),
    );
    await usePalettePresetsStore.persist.rehydrate();
    const s = usePalettePresetsStore.getState();
    expect(s.palettes.map((p) => [p.id, p.name, p.stops.length])).toEqual([
      ['pal_old', 'Old', 0],
      ['pal_b', 'Palette', 2],
    ]);
    expect(s.extractedPalettes).toEqual([]);
    const groups = paletteGroups({ allowDiscrete: false, allowSaved: true, allowCustom: true, saved: s.palettes, extracted: s.extractedPalettes });
    expect(groups.find((g) => g.label === 'Saved palettes')!.options.map((o) => o.label)).toEqual(['Old', 'Palette']);
  });
  it('falls back to the time after " 999"', () => {
    const taken = ['P', ...Array.from({ length: 998 }, (_, i) => `P ${i + 2}`)];
    expect(uniqueName('P', taken, 1234)).toBe('P 1234');
    expect(paletteId('ext', 36 ** 3)).toMatch(/^ext_1000_[0-9a-z]{6}$/);
  });
});

describe('the input of a palette extraction', () => {
  const fx = (id: string, more: Partial<StackItem> = {}): StackItem => ({ id, kind: 'effect', type: 'gradient_map', name: id, enabled: true, opacity: 1, blendMode: 'normal', parameters: {}, ...more });
  it("is the items before the layer in a layer's mask", () => {
    const mask = { id: 'm', children: [fx('d'), fx('map')] } as unknown as StackItem['mask'];
    expect(inputItemsOf([fx('a'), fx('host', { mask })], 'map')?.map((i) => i.id)).toEqual(['d']);
  });
});
