// Whether a number parameter of an effect that has no control row may still be driven from
// outside (keyframes, MIDI, OSC, automation). It must have parameter metadata and belong to the
// layer's current sub-effect: for the data corruption and particle umbrellas the parameters the
// renderer reads for that sub-effect, for other umbrellas the numbers among the sub-effect's
// defaults. List members never qualify, nor parameters of effects without sub-effects.
import type { StackItem } from '../../stores/layerStackStore';
import { subEffectOf } from '../../config/controlCatalogue';
import { parameterMetadataOf } from '../../config/controllableTargets';
import { getPanelDefinition } from './panelDefinitions';
import { getPath } from './paths';

const RGB_SHIFT_OFFSETS = ['red', 'green', 'blue'].flatMap((c) => [`${c}OffsetX`, `${c}OffsetY`]);

const PARTICLE_SCATTER = ['scatterAmount', 'centerX', 'centerY', 'angle', 'reassembly', 'spread', 'noiseScale', 'seed'];
const PARTICLE_SYSTEM = [
  'phase',
  'density',
  'particleSize',
  'opacity',
  'sourceInfluence',
  'gradientOffset',
  'gradientCycles',
  'centerX',
  'centerY',
  'angle',
  'gravity',
  'turbulence',
  'coherence',
  'glow',
  'speed',
  'spread',
  'depth',
  'reassembly',
  'frequency',
  'waveMix',
  'nodeSharpness',
  'settling',
  'drive',
  'looseGrains',
  'velocitySize',
  'trailLength',
  'emission',
  'life',
  'seed',
];

const SUB_EFFECT_PARAMETERS: Record<string, Record<string, ReadonlySet<string>>> = {
  data_corruption: { rgb_shift: new Set(RGB_SHIFT_OFFSETS) },
  particle: {
    scatter: new Set(PARTICLE_SCATTER),
    field: new Set(PARTICLE_SYSTEM),
    cymatic_sand: new Set(PARTICLE_SYSTEM),
    stipple_fields: new Set(PARTICLE_SYSTEM),
    emitters: new Set(PARTICLE_SYSTEM),
  },
};

export function animatableWithoutFacts(item: StackItem, path: string): boolean {
  if (item.kind !== 'effect' || /(^|\.)\d+(\.|$)/.test(path)) return false;
  if (typeof getPath(item.parameters ?? {}, path) !== 'number') return false;
  const def = getPanelDefinition(item.type);
  if (!def) return false;
  const sub = subEffectOf(item);
  if (parameterMetadataOf(item, path) === undefined) return false;
  const fixed = SUB_EFFECT_PARAMETERS[item.type ?? ''];
  if (fixed) return sub !== undefined && Object.hasOwn(fixed, sub) && fixed[sub]!.has(path);
  // Without sub-effects every parameter with metadata has a row, which the catalogue answers.
  if (!def.subEffectDefaults) return false;
  const defaults = sub !== undefined && Object.hasOwn(def.subEffectDefaults, sub) ? def.subEffectDefaults[sub] : undefined;
  return defaults !== undefined && typeof getPath(defaults, path) === 'number';
}
