import { describe, expect, it } from 'vitest';
import { FLAT_LEAVES, resolveEndpoint, type ResolvedEndpoint } from '../../effects/catalogue';
import { newEffectParameters } from '../../effects/addEndpoint';
import type { StackItem } from '../../stores/layerStackStore';
import { completeLoadedParameters } from './layerEdits';
import { lensProfileValues } from './recipes';
import { panelResetParameters } from './resets';
import { optionParameters, switcherLevels } from './switcher/modeSwitcher';
import type { Params } from './paths';

const layerOf = (type: string, parameters: Params): StackItem =>
  ({ id: 'fx', kind: 'effect', type, name: 'fx', enabled: true, opacity: 1, blendMode: 'normal', parameters }) as StackItem;

// Every entry of the add menu, made as the page makes it.
const entries = FLAT_LEAVES.flatMap((l) => (l.entry.kind === 'effect' ? [{ id: l.entry.id, hidden: Boolean(l.entry.visibility) }] : []));
const created = (id: string): { r: ResolvedEndpoint; p: Params } => {
  const r = resolveEndpoint(id)!;
  return { r, p: newEffectParameters(r) };
};

// The values a layer holds for the given keys, side by side with the expected ones.
const held = (p: Params, expected: Params) => Object.fromEntries(Object.keys(expected).map((k) => [k, p[k]]));

// Generate's Reset goes back to Perlin Noise, whatever pattern the layer was made with.
const resetLeavesEntry = (r: ResolvedEndpoint) => r.type === 'generative' && r.subEffectKey !== 'perlin';
// Select's Reset empties its region list; a new selection holds none yet.
const RESET_ONLY_KEYS: Record<string, string[]> = { select: ['regions'] };

describe('a new layer of every catalogue entry', () => {
  it.each(entries)('$id reads the same when its project is opened again', ({ id }) => {
    const { r, p } = created(id);
    expect(completeLoadedParameters(r.type, structuredClone(p))).toEqual(p);
  });

  it.each(entries)('$id already holds what its Reset writes', ({ id }) => {
    const { r, p } = created(id);
    if (resetLeavesEntry(r)) return;
    const reset = panelResetParameters(r.type, p);
    for (const k of RESET_ONLY_KEYS[r.type] ?? []) delete reset[k];
    expect(held(p, reset)).toEqual(reset);
  });

  // Hidden entries are not offered by the switcher, which then shows its first option.
  it.each(entries.filter((e) => !e.hidden))('$id is what its mode switcher shows', ({ id }) => {
    const { r, p } = created(id);
    for (const level of switcherLevels(layerOf(r.type, p))) {
      const shown = level.options.find((o) => o.value === level.value)!;
      expect(optionParameters(shown)).toEqual(p);
    }
  });
});

// What a new FORM Displacement writes beside the record's defaults.
const FORM_START = { mapSource: 'form', displaceMode: 'curl', strength: 5, strengthUnit: '%', procScale: 120, formType: 'contours', formRotation: 0, liquidity: 4, flowDepth: 1, glassLightAngle: 0 };

describe('FORM Displacement', () => {
  it('starts on the built-in FORM field with its contours', () => {
    const { p } = created('distortion.texture_displacement');
    expect(held(p, FORM_START)).toEqual(FORM_START);
  });

  // A stored layer renders what the renderer reads for the keys it lacks.
  it.each([
    [{}, { mapSource: 'self', displaceMode: 'gradient', formType: 'curl', liquidity: 3 }],
    [{ mapSource: 'form', formType: 'soap' }, { mapSource: 'form', displaceMode: 'gradient', formType: 'soap', liquidity: 3 }],
  ])('a stored layer holding %j keeps %j', (stored, kept) => {
    const p = completeLoadedParameters('distortion', { effectType: 'texture_displacement', ...stored });
    expect(held(p, kept)).toEqual(kept);
  });
});

describe('Dimension Lens', () => {
  it('starts in the Dimension profile with its values', () => {
    const { p } = created('distortion.dimension_lens');
    expect(p).toMatchObject({ effectType: 'dimension_lens', dimensionLensMode: 'dimension', ...lensProfileValues('dimension_lens', 'dimension') });
  });

  // The lens renders its own values for those it is not given.
  it('a stored layer without lens values keeps the values it rendered with', () => {
    expect(completeLoadedParameters('distortion', { effectType: 'dimension_lens', dimensionLensMode: 'spoon' })).toMatchObject({
      dimensionLensMode: 'spoon',
      dimensionRadius: 0.42,
      dimensionSmoothness: 0.22,
      dimensionPower: 55,
      dimensionScale: 1.08,
      dimensionDispersion: 0.16,
      dimensionSpecular: 0.24,
      dimensionRim: 0.18,
    });
  });
});
