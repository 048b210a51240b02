import { describe, expect, it } from 'vitest';
import {
  FLAT_LEAVES,
  buildEffectsMenuTree,
  cleanEndpointIds,
  familiesForContext,
  flattenCatalogue,
  menuLeaves,
  resolveEndpoint,
  reverseLookup,
} from './catalogue';
import { FAMILIES } from './catalogueData';
import { EFFECT_DEFINITIONS, getEffectDefinition } from './definitions';
import { hasIcon, iconOfFamily, iconOfLayer, iconOfLeaf } from './icons';

describe('effect catalogue', () => {
  it('holds 204 leaves with unique ids: 200 endpoints and 4 command entries', () => {
    expect(FLAT_LEAVES).toHaveLength(204);
    expect(new Set(FLAT_LEAVES.map((l) => l.entry.id)).size).toBe(204);
    expect(FLAT_LEAVES.filter((l) => l.entry.kind === 'command').map((l) => l.entry.id)).toEqual([
      '3d-text',
      '3d-model',
      '3d-svg',
      '3d-canvas',
    ]);
    const hidden = FLAT_LEAVES.filter((l) => l.entry.kind === 'effect' && l.entry.visibility === 'hidden');
    expect(hidden).toHaveLength(6);
    // Every listed endpoint is described; hidden ones are not.
    for (const l of FLAT_LEAVES) {
      const listed = !(l.entry.kind === 'effect' && l.entry.visibility === 'hidden');
      expect(Boolean(l.entry.description), l.entry.id).toBe(listed);
    }
  });

  it('stops on a duplicate endpoint id', () => {
    const twice = [FAMILIES[0], { ...FAMILIES[0], id: 'copy' }];
    expect(() => flattenCatalogue(twice)).toThrow("Duplicate effect endpoint id 'media.image'");
  });

  it.each([
    ['texture.dither.ordered', 'texture', 'dither', { method: 'ordered' }],
    ['filter.blur', 'filter', 'blur', {}],
    ['crop', 'crop', undefined, {}],
    ['media.video', 'image', 'video', {}],
    ['data_corruption.noise.salt_pepper', 'data_corruption', 'noise', { noiseType: 'salt_pepper' }],
    ['temporal.frame_echo', 'temporal_frame_echo', undefined, {}],
    ['oil_painter', 'anisotropic_kuwahara', undefined, {}],
  ])('resolves %s', (id, type, sub, patch) => {
    const r = resolveEndpoint(id)!;
    expect(r).toMatchObject({ endpointId: id, type, subEffectKey: sub });
    expect(r.parameterPatch).toEqual(patch);
  });

  it('resolves nothing for unknown ids and command entries', () => {
    expect(resolveEndpoint('filter.nope')).toBeNull();
    expect(resolveEndpoint('3d-canvas')).toBeNull();
  });

  it('procedural presets patch their preset and match on mode and preset', () => {
    const moire = resolveEndpoint('generative.procedural.moire')!;
    expect(moire.parameterPatch).toEqual({ mode: 'procedural', preset: 'moire', proceduralColorMode: 'monochrome', scale: 1, phase: 0, amount: 0.9 });
    expect(moire.parameterMatch).toEqual({ mode: 'procedural', preset: 'moire' });
    expect(resolveEndpoint('generative.procedural.custom')!.parameterPatch).toEqual({ mode: 'procedural', preset: 'custom', proceduralColorMode: 'monochrome' });
  });

  it.each([
    [{ type: 'surface', parameters: { effectType: 'motion_trails', usesTemporalFrames: true } }, 'temporal.motion_trails'],
    [{ type: 'surface', parameters: { effectType: 'motion_trails' } }, 'surface.motion_trails'],
    [{ type: 'generative', parameters: { mode: 'procedural', preset: 'moire' } }, 'generative.procedural.moire'],
    [{ type: 'generative', parameters: { mode: 'procedural', preset: 'unknown' } }, 'generative.procedural.interference'],
    [{ type: 'generative', parameters: { patternType: 'worley' } }, 'generative.worley'],
    [{ type: 'image', parameters: {} }, 'media.image'],
    [{ type: 'texture', parameters: { effectType: 'dither', method: 'random' } }, 'texture.dither.random'],
    [{ type: 'filter', parameters: { effectType: 'not_listed' } }, 'filter.blur'],
    [{ type: 'distortion', parameters: { effectType: 'block_mosh' } }, 'distortion.block_mosh'],
  ])('reverse lookup of %j is %s', (layer, id) => {
    expect(reverseLookup(layer)?.id).toBe(id);
  });

  it('cleans stored lists: unknown, hidden, command and duplicate ids go, order stays', () => {
    expect(
      cleanEndpointIds(['filter.invert', 'gone.effect', 'distortion.block_mosh', '3d-canvas', 'filter.invert', 42, 'temporal.difference']),
    ).toEqual(['filter.invert', 'temporal.difference']);
    expect(cleanEndpointIds(['filter.blur', 'filter.invert', 'crop'], 2)).toEqual(['filter.blur', 'filter.invert']);
    expect(cleanEndpointIds('not a list')).toEqual([]);
  });

  it('offers the Temporal family only in animation mode, in the browser and the menu tree', () => {
    expect(familiesForContext({ animationMode: false }).map((f) => f.id)).not.toContain('temporal');
    expect(familiesForContext({ animationMode: true }).map((f) => f.id)).toContain('temporal');
    const still = buildEffectsMenuTree(false);
    const animated = buildEffectsMenuTree(true);
    expect(still.map((n) => n.id)).toHaveLength(12);
    expect(animated.at(-1)!.id).toBe('fx.taxonomy.temporal');
    const temporalLeaves = menuLeaves([animated.at(-1)!]);
    expect(temporalLeaves[0]).toMatchObject({
      id: 'fx.taxonomy.temporal.frame_to_frame.temporal.motion_trails',
      endpointId: 'temporal.motion_trails',
      effectType: 'temporal_motion_trails',
      menuPath: ['Effects', 'Temporal', 'Frame-to-frame', 'Temporal Motion Trails'],
    });
  });

  it('builds menu nodes with folder ids, deduplicated paths and command nodes; hidden entries stay out', () => {
    const leaves = menuLeaves(buildEffectsMenuTree(false));
    const byId = new Map(leaves.map((l) => [l.id, l]));
    expect(byId.get('fx.taxonomy.layer.filter.blur.filter.gaussian_blur')).toMatchObject({
      menuPath: ['Effects', 'Layer', 'Filter', 'Blur', 'Gaussian Blur'],
      subEffectKey: 'gaussian_blur',
    });
    // "Text" inside the folder "Text": the repeated label is dropped.
    expect(byId.get('fx.taxonomy.primitive.text.text')!.menuPath).toEqual(['Effects', 'Primitive', 'Text']);
    expect(byId.get('layer.add3dScene')).toMatchObject({ commandId: 'layer.add3dScene', menuPath: ['Effects', 'Transform', '3D Canvas'] });
    expect([...byId.keys()].some((id) => id.endsWith('block_mosh'))).toBe(false);
    expect(leaves).toHaveLength(204 - 6 - 13);
  });
});

describe('effect definitions', () => {
  it('registers 55 definitions; type lookups never answer an alias', () => {
    expect(EFFECT_DEFINITIONS).toHaveLength(55);
    expect(new Set(EFFECT_DEFINITIONS.filter((d) => !d.aliasOfType).map((d) => d.type)).size).toBe(51);
    expect(getEffectDefinition('surface')).toMatchObject({ label: 'Optics', docKey: 'optics' });
    expect(getEffectDefinition('distortion')!.label).toBe('Warp');
    expect(EFFECT_DEFINITIONS.filter((d) => d.aliasOfType).map((d) => d.label)).toEqual(['Film', 'Damage', 'Refract', 'Displace']);
  });

  it('labels sub-effect options from the catalogue with the stated exceptions', () => {
    const label = (type: string, value: string) => getEffectDefinition(type)!.subEffects!.find((o) => o.value === value)!.label;
    expect(label('filter', 'gaussian_blur')).toBe('Gaussian Blur');
    expect(label('filter', 'sharpen')).toBe('Sharpen');
    expect(label('surface', 'glow')).toBe('Glow');
    expect(label('texture', 'dither')).toBe('Dither');
    expect(label('data_corruption', 'noise')).toBe('Noise');
    expect(label('sonification', 'acrusher')).toBe('Bit Crusher');
    expect(label('image', 'live')).toBe('Live Video');
  });
});

describe('icons', () => {
  it('every family, leaf and definition has a drawn icon', () => {
    for (const f of familiesForContext({ animationMode: true })) expect(hasIcon(iconOfFamily(f)!), f.id).toBe(true);
    for (const l of FLAT_LEAVES) expect(hasIcon(iconOfLeaf(l.entry.id) ?? ''), l.entry.id).toBe(true);
    for (const d of EFFECT_DEFINITIONS) expect(hasIcon(d.iconKey), d.label).toBe(true);
  });

  it('a layer takes its endpoint icon, else its alias definition icon, else its type icon', () => {
    expect(iconOfLayer({ type: 'filter', parameters: { effectType: 'invert' } })).toBe('layer.invert');
    expect(iconOfLayer({ type: 'glow', parameters: {} })).toBe('definition.glow');
  });
});
