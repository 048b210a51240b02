// How the particle panel lays out its rows: the section each row sits in, the tooltips that
// depend on the sub-effect and preset, and the gradient sources each one offers.
import type { CatalogueRecord } from '../../../config/controlCatalogueTypes';
import { revised } from '../CataloguePanel';
import type { Params } from '../paths';
import { fieldPresetOf, particleSubEffect } from './particlePresets';

export const PRESET_TOOLTIPS: Record<string, string> = {
  fieldPreset: 'Selects sand, quantum, flow, embers, dust, magnetic filings, or liquid. Untouched visual controls adopt the material profile; your edits stay intact.',
  cymaticPattern: 'Switches the cymatic field preset. Only field-shape values change; particle, palette, and motion edits stay intact.',
  stipplePattern: 'Switches the force-map pattern. Untouched visual controls adopt its defaults; edited visuals and Quality stay intact.',
  emitterPattern:
    'Switches the emitter pattern: weather, atmosphere, comet, ribbon, spark, or orbit lanes. Untouched particle and palette controls adopt the new pattern profile; edited controls stay intact.',
};

const SHAPE_TIP = 'Particle silhouette used by Field presets. Preset follows the selected branch; overrides force grains, discs, or streaks.';
const CYMATIC_PHASE_TIP =
  'Morphs through three sand shapes at 0%, 33⅓%, and 66⅔%; 100% returns to the first. Transitions ease into each shape. Motion hit deltas advance this cycle in proportion to hit strength.';
const LIQUID_TIPS: Record<string, string> = {
  density: 'Liquid film coverage. Lower values expose more of the source.',
  particleSize: 'Scale of fine capillary surface detail.',
};

const SECTION_ROWS: [string, string[]][] = [
  ['Field', ['centerX', 'centerY', 'fieldPreset', 'particleShape', 'emitterPattern', 'cymaticPattern', 'stipplePattern', 'emission', 'life', 'gravity', 'glow', 'depth', 'frequency', 'drive', 'fieldSource', 'waveMix', 'nodeSharpness', 'settling']],
  ['Particles', ['density', 'particleSize', 'velocitySize', 'opacity', 'sourceInfluence', 'colorMode']],
  ['Palette', ['palette', 'stops', 'gradientSource', 'colorSpace', 'gradientOffset', 'gradientCycles', 'gradientLoopMode']],
  ['Motion', ['phase', 'speed', 'trailLength', 'turbulence', 'looseGrains', 'coherence', 'reassembly', 'angle', 'seed']],
];
const SECTION_OF = new Map(SECTION_ROWS.flatMap(([title, paths]) => paths.map((p) => [p, title] as const)));
const RANK = new Map(SECTION_ROWS.map(([title], i) => [title, i]));

// The rows each section keeps in its advanced part.
const ADVANCED_ROWS = new Set([
  // Field
  'centerX', 'centerY', 'life', 'gravity', 'glow', 'depth', 'waveMix', 'nodeSharpness', 'settling', 'fieldSource',
  // Particles and Palette
  'velocitySize', 'opacity', 'sourceInfluence', 'gradientSource', 'colorSpace', 'gradientOffset', 'gradientCycles', 'gradientLoopMode', 'blendStyle',
  // Motion
  'trailLength', 'turbulence', 'looseGrains', 'coherence', 'reassembly', 'angle', 'seed',
]);
const SCATTER_ADVANCED_ROWS = new Set(['reassembly', 'spread', 'centerX', 'centerY', 'angle', 'noiseScale', 'gapMode', 'seed']);

// Scatter rows that only some modes read: Center for explode and gravity, Angle for
// directional, Noise Scale for noise.
const SCATTER_MODE_ROWS: Record<string, string[]> = {
  centerX: ['explode', 'gravity'],
  centerY: ['explode', 'gravity'],
  angle: ['directional'],
  noiseScale: ['noise'],
};
const SCATTER_ROW = 'subType === "scatter"';

/** Whether a scatter layer shows a row: its own rows, Center, Angle and Noise Scale by mode. */
export function scatterRowShown(p: Params, r: CatalogueRecord): boolean {
  const modes = SCATTER_MODE_ROWS[r.path];
  const own = r.contexts.includes(SCATTER_ROW) || ((r.path === 'centerX' || r.path === 'centerY') && r.contexts.length === 0);
  if (!own) return false;
  const mode = typeof p.scatterMode === 'string' ? p.scatterMode : 'explode';
  return !modes || modes.includes(mode);
}

/** Whether a particle row sits in the advanced part of its section. */
export function particleRowAdvanced(p: Params, path: string): boolean {
  return (particleSubEffect(p) === 'scatter' ? SCATTER_ADVANCED_ROWS : ADVANCED_ROWS).has(path);
}

/**
 * The section of a row: every scatter row sits under "Scatter"; Blend and Quality carry on
 * the section before them (null).
 */
export function particleSectionOf(p: Params, path: string): string | null {
  if (particleSubEffect(p) === 'scatter') return 'Scatter';
  return SECTION_OF.get(path) ?? null;
}

/**
 * The rows ordered by section (the cymatic field rows come last in the catalogue), each
 * section's advanced rows after its other rows and its preset select first.
 */
export function arrangeParticleRows(p: Params, rows: CatalogueRecord[]): CatalogueRecord[] {
  const advanced = (r: CatalogueRecord) => (particleRowAdvanced(p, r.path) ? 1 : 0);
  if (particleSubEffect(p) === 'scatter') return rows.map((r, i) => ({ r, i })).sort((a, b) => advanced(a.r) - advanced(b.r) || a.i - b.i).map((x) => x.r);
  const rank = (r: CatalogueRecord, i: number): number => {
    const s = SECTION_OF.get(r.path);
    if (s) return RANK.get(s)!;
    // Rows without a section of their own stay with the row before them.
    for (let j = i - 1; j >= 0; j--) {
      const before = SECTION_OF.get(rows[j]!.path);
      if (before) return RANK.get(before)!;
    }
    return 0;
  };
  // The preset select leads its section: the rows under it follow the preset it picks.
  const select = (r: CatalogueRecord) => (PRESET_TOOLTIPS[r.path] ? 0 : 1);
  return rows
    .map((r, i) => ({ r, i, k: rank(r, i) }))
    .sort((a, b) => a.k - b.k || advanced(a.r) - advanced(b.r) || select(a.r) - select(b.r) || a.i - b.i)
    .map((x) => x.r);
}

/** The gradient sources a layer offers: node for cymatic and stipple, velocity for stipple. */
export function gradientSourceValues(p: Params): string[] {
  const sub = particleSubEffect(p);
  if (sub === 'field' && fieldPresetOf(p) === 'faraday_liquid') return ['source_luma', 'field'];
  const base = ['source_luma', 'particle_id', 'field'];
  if (sub === 'cymatic_sand') return [...base, 'node'];
  if (sub === 'stipple_fields') return [...base, 'node', 'velocity'];
  return base;
}

/** A particle row with the tooltip and options of the layer's sub-effect and preset. */
export function adjustParticleRow(p: Params, r: CatalogueRecord): CatalogueRecord {
  const sub = particleSubEffect(p);
  const liquid = sub === 'field' && fieldPresetOf(p) === 'faraday_liquid';
  if (PRESET_TOOLTIPS[r.path]) return revised(r, { tooltip: PRESET_TOOLTIPS[r.path] });
  if (r.path === 'particleShape') return revised(r, { tooltip: SHAPE_TIP });
  if (r.path === 'phase' && sub === 'cymatic_sand') return revised(r, { tooltip: CYMATIC_PHASE_TIP });
  if (liquid && LIQUID_TIPS[r.path]) return revised(r, { tooltip: LIQUID_TIPS[r.path] });
  if (r.path === 'gradientSource' && r.options) {
    const allowed = gradientSourceValues(p);
    return revised(r, { options: r.options.filter((o) => allowed.includes(String(o.value))) });
  }
  return r;
}
