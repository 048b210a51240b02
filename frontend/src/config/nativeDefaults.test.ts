import { describe, expect, it } from 'vitest';
import { CATALOGUE } from './controlCatalogue';
import { PANEL_ROWS } from './controlCatalogueData';
import { defaultOfPath, newEffectParameters } from '../components/effects/layerEdits';
import type { StackItem } from '../stores/layerStackStore';
import { nativeDefaultOf, nativeRecord, nativeTargets, nativeValueAt, rowBelongsToSubEffect, sameNativeValue } from './nativeDefaults';

const told = new Set(PANEL_ROWS.flatMap((p) => p.rows.filter((r) => r.told).map((r) => `${p.name}:${r.line}`)));

// Defaults the panels' own text gives, which win over the native records' values.
const GIVEN_OVER_NATIVE: [string, string, unknown, unknown][] = [
  ['AnisotropicKuwaharaPanel', 'kernelRadius', 0.55, 0.6],
  ['AnisotropicKuwaharaPanel', 'sharpness', 7, 8],
  // A new reaction diffusion layer is the Gray-Scott "labyrinth" recipe.
  ['ReactionDiffusionPanel', 'preset', 'labyrinth', 'spots'],
  ['ReactionDiffusionPanel', 'feedRate', 0.029, 0.055],
  ['ReactionDiffusionPanel', 'killRate', 0.057, 0.062],
  ['SurfacePanel', 'size', 2.5, 24],
  ['SurfacePanel', 'lensProfile', 'anamorphic_blue', 'auto'],
  ['SurfacePanel', 'sourceMode', 'anchor', 'auto'],
];

describe('catalogue defaults and the native records', () => {
  it('every catalogue default equals what the native record fills in for the absent key', () => {
    const disagreeing: [string, string, unknown, unknown][] = [];
    for (const r of CATALOGUE) {
      const { value } = nativeDefaultOf(r);
      if (value === undefined || r.defaultValue === undefined || sameNativeValue(r.defaultValue, value)) continue;
      disagreeing.push([r.panel, r.path, r.defaultValue, value]);
      expect(told.has(`${r.panel}:${r.line}`), `${r.panel} ${r.path} is given with its panel`).toBe(true);
    }
    expect(disagreeing).toEqual(GIVEN_OVER_NATIVE);
  });

  it('an open default is taken from the native record wherever the record gives one', () => {
    const open = CATALOGUE.filter((r) => r.defaultValue === undefined && nativeDefaultOf(r).value !== undefined).map((r) => `${r.panel} ${r.path}`);
    // The pixel-sort record leaves these texts empty, which none of the panel's options is (its
    // empty order, target, trigger and interval mode render as ascending, all, brightness and
    // threshold runs, which a new layer stores); its
    // wavelength starts at the 2 % that the panel's path-mode rule lifts (the record: 0 px); its
    // threshold range starts at 25..75 (the record: the empty range 0..0); its quantity at 100
    // and its maximum length at 20 % (the record: 0 and 0, which leave the image unsorted).
    expect(open).toEqual([
      'PixelSortPanel pathMode',
      'PixelSortPanel wavelength',
      'PixelSortPanel dipoleSign',
      'PixelSortPanel sortBy',
      'PixelSortPanel order',
      'PixelSortPanel target',
      'PixelSortPanel thresholdLower',
      'PixelSortPanel thresholdUpper',
      'PixelSortPanel trigger',
      'PixelSortPanel quantity',
      'PixelSortPanel intervalMode',
      'PixelSortPanel maxLength',
      // Smart Select stores auto-regeneration only when it is on (the record reads its absence
      // as off), so a new layer has none.
      'SmartMaskPanel autoRegenerate',
    ]);
  });

  it('a row whose records disagree gives each sub-effect and type the value of its own record', () => {
    const conflicting = CATALOGUE.filter((r) => nativeDefaultOf(r).conflict);
    expect(conflicting.map((r) => `${r.panel} ${r.path}`)).toEqual([
      'DistortionPanel bevelStrength',
      'DistortionPanel dispersion',
      'SonificationPanel effectType',
      'SurfacePanel intensity',
      'SurfacePanel threshold',
      'SurfacePanel ambient',
    ]);
    const wrong: string[] = [];
    let checked = 0;
    for (const r of conflicting) {
      for (const t of nativeTargets(r)) {
        const value = nativeValueAt(t.record, r.path);
        if (value === undefined || value === null) continue;
        const parameters = newEffectParameters(t.type, t.sub || undefined);
        const item = { id: 'l', kind: 'effect', type: t.type, name: 'l', enabled: true, order: 0, parameters } as unknown as StackItem;
        // The sub-effect selector is the record's own key: its reset goes to the type's default.
        const expected = r.path === 'effectType' ? t.sub : value;
        const got = r.path === 'effectType' ? parameters.effectType : defaultOfPath(item, r.path);
        checked += 1;
        if (!sameNativeValue(got, expected) || !sameNativeValue(parameters[r.path], value)) wrong.push(`${r.panel} ${r.path} ${t.type}/${t.sub}: ${String(got)} != ${String(value)}`);
      }
    }
    expect(checked).toBe(36);
    expect(wrong).toEqual([]);
  });

  it('a boolean record member is a switch and a text member never a number control', () => {
    const numeric = new Set(['SliderInput', 'PercentInput', 'SliderInputWithUnit', 'CompositeControl', 'AngleInput']);
    const wrong: string[] = [];
    for (const r of CATALOGUE) {
      const { value } = nativeDefaultOf(r);
      if (typeof value === 'boolean' && r.control !== 'SwitchInput') wrong.push(`${r.panel} ${r.path}`);
      if (typeof value === 'string' && numeric.has(r.control)) wrong.push(`${r.panel} ${r.path}`);
    }
    expect(wrong).toEqual([]);
  });

  it("a length's unit default is the unit its record fills in", () => {
    const differing: string[] = [];
    for (const r of CATALOGUE) {
      if (!r.units?.length || told.has(`${r.panel}:${r.line}`) || r.defaultValue === undefined) continue;
      const unitPath = r.unitParameterPath ?? `${r.path}Unit`;
      const units = new Set(nativeTargets(r).map((t) => nativeValueAt(t.record, unitPath)).filter((u) => typeof u === 'string'));
      const unit = r.unitDefault ?? '%';
      if ([...units].some((u) => u !== unit && !(u === 'percent' && unit === '%'))) differing.push(`${r.panel} ${r.path}`);
    }
    expect(differing).toEqual([]);
  });

  it('a member its record gives a unit is a length control with a unit selector', () => {
    const plain: string[] = [];
    for (const r of CATALOGUE) {
      if (r.units?.length) continue;
      const unitPath = `${r.path}Unit`;
      if (nativeTargets(r).some((t) => typeof nativeValueAt(t.record, unitPath) === 'string')) plain.push(`${r.panel} ${r.path} ${r.line}`);
    }
    // Sonification's one record carries a unit member for every delay, depth, rate and cutoff;
    // the echo speed and the tremolo depth never read theirs (the others are lengths in % or px).
    expect(plain).toEqual(['SonificationPanel speed 9', 'SonificationPanel depth 31']);
  });

  it('a discrete control never holds a fractional default', () => {
    const fractional = CATALOGUE.filter((r) => r.discrete && typeof r.defaultValue === 'number' && !Number.isInteger(r.defaultValue));
    expect(fractional.map((r) => `${r.panel} ${r.path}`)).toEqual([]);
  });

  it('finds the record of each row by type and sub-effect', () => {
    const rows = (panel: string, path: string) => CATALOGUE.filter((r) => r.panel === panel && r.path === path);
    const sharpen = rows('FilterPanel', 'threshold').find((r) => r.contexts.join().includes('"sharpen"'))!;
    expect(nativeTargets(sharpen).map((t) => `${t.type}/${t.sub}`)).toEqual(['filter/sharpen']);
    const dither = rows('DitherControls', 'serpentine')[0]!;
    expect(nativeTargets(dither).map((t) => `${t.type}/${t.sub}`)).toEqual(['texture/dither']);
    expect(nativeRecord('filter', 'triangulation')).toMatchObject({ lightAngle: 135, depth: 0.65 });
  });

  it('a row of every filter mode belongs only to the modes whose record reads it', () => {
    const light = CATALOGUE.find((r) => r.panel === 'FilterPanel' && r.path === 'lightAngle')!;
    expect(rowBelongsToSubEffect(light, 'filter', 'threshold')).toBe(false);
    expect(rowBelongsToSubEffect(light, 'filter', 'triangulation')).toBe(true);
    const centre = CATALOGUE.find((r) => r.panel === 'FilterPanel' && r.path === 'centerX')!;
    expect(rowBelongsToSubEffect(centre, 'filter', 'zoom_blur')).toBe(true);
    // A type with one record, or a sub-effect without a record, keeps every row.
    expect(rowBelongsToSubEffect(light, 'glow', undefined)).toBe(true);
    expect(rowBelongsToSubEffect(light, 'filter', 'unknown_mode')).toBe(true);
  });
});
