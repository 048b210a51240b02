// The defaults of each particle sub-effect: the shared base, then the first preset's values and look.
import type { Params } from '../paths';
import { CYMATIC_PATTERNS, EMITTER_PATTERNS, FIELD_PRESETS, STIPPLE_PATTERNS } from './particleData';
import { stippleLook } from './particleLooks';

const SHARED_BASE: Params = {
  phase: 0, density: 0.55, particleSize: 0.6, particleSizeUnit: '%', opacity: 0.85, sourceInfluence: 0.75, colorMode: 'source', gradientSource: 'source_luma', palette: 'duotone', stops: [],
  colorSpace: 'oklab', gradientOffset: 0, gradientCycles: 1, gradientLoopMode: 'none', quality: 'medium', blendStyle: 'over', centerX: 0.5, centerY: 0.5, angle: 90, gravity: 0.6,
  turbulence: 0.35, coherence: 0.55, glow: 0.25, speed: 0.45, spread: 0.5, depth: 0.35, reassembly: 0, frequency: 4, waveMix: 0.5, nodeSharpness: 0.7, settling: 0.7, drive: 0.45, seed: 0,
};

/** The defaults of each sub-effect (new layers and sub-effect switches start from them). */
export function particleSubEffectDefaults(): Record<string, Params> {
  const base = () => structuredClone(SHARED_BASE);
  const sand = FIELD_PRESETS.sand!;
  const chladni = CYMATIC_PATTERNS.chladni_plate!;
  const water = STIPPLE_PATTERNS.water_map!;
  const rain = EMITTER_PATTERNS.rain!;
  return {
    scatter: { scatterAmount: 8, scatterAmountUnit: '%', scatterMode: 'explode', centerX: 0.5, centerY: 0.5, angle: 0, reassembly: 0, spread: 0.5, noiseScale: 6, gapMode: 'transparent', seed: 0 },
    field: { ...base(), ...sand.values, ...structuredClone(sand.look) },
    cymatic_sand: { ...base(), ...chladni.values, ...chladni.look, looseGrains: 0.32 },
    stipple_fields: { ...base(), ...stippleLook('water_map'), ...water.values },
    emitters: { ...base(), ...rain.look, ...rain.values },
  };
}
