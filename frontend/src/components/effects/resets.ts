// What the footer's "Reset" leaves in each panel.
import { getPanelDefinition } from './panelDefinitions';
import { newEffectParameters, subEffectKeyOf } from './layerEdits';
import { lensMode, lensProfileValues } from './recipes';
import { particleResetParameters } from './particle/particlePresets';
import type { Params } from './paths';
import { aiResetParameters } from '../../ai/aiLayers';
import { subEffectParameters } from '../../effects/catalogue';

const KEPT_SONIFICATION = ['phase', 'processingMode'] as const;

/** Sonification parameters for a sub-effect: its key, the kept shared settings, its defaults. */
export function sonificationParameters(current: Params, key: string): Params {
  const out: Params = { effectType: key };
  if (current.scanDirection !== undefined) out.scanDirection = current.scanDirection;
  out.ignoreAlpha = current.ignoreAlpha ?? true;
  for (const k of KEPT_SONIFICATION) if (current[k] !== undefined) out[k] = current[k];
  return { ...out, ...structuredClone(getPanelDefinition('sonification')?.subEffectDefaults?.[key] ?? {}) };
}

export const SONIFICATION_DETAIL_KEYS = new Set(['echo', 'flanger', 'chorus', 'compressor']);

// Only the sub-effect key and its defaults.
const KEY_AND_DEFAULTS = new Set(['data_corruption', 'matte', 'filter', 'surface', 'screens', 'distortion']);

function keyAndDefaults(type: string, key: string | undefined): Params {
  const sub = key ? getPanelDefinition(type)?.subEffectDefaults?.[key] : undefined;
  return { ...(key ? { effectType: key } : {}), ...structuredClone(sub ?? {}) };
}

export function panelResetParameters(type: string, params: Params): Params {
  const key = subEffectKeyOf(type, params);
  if (type === 'sonification') return sonificationParameters(params, key ?? 'echo');
  if (type === 'distortion' && key === 'dimension_lens') {
    const mode = lensMode(params);
    return { effectType: 'dimension_lens', dimensionLensMode: mode, centerX: 0.5, centerY: 0.5, ...lensProfileValues(key, mode), edgeMode: 'clamp' };
  }
  if (KEY_AND_DEFAULTS.has(type)) return keyAndDefaults(type, key);
  if (type === 'particle') return particleResetParameters(params, (sub) => newEffectParameters('particle', sub));
  if (type === 'texture') {
    const out = newEffectParameters(type, key);
    if (key === 'dither') out.method = typeof params.method === 'string' ? params.method : 'error_diffusion';
    return out;
  }
  if (type === 'select') {
    const out: Params = { ...params, ...keyAndDefaults(type, key), regions: [] };
    delete out.selectedRegionId;
    return out;
  }
  if (type === 'layer_style') return { ...params, ...keyAndDefaults(type, key) };
  if (type.startsWith('ai_')) return aiResetParameters(newEffectParameters(type, key), params);
  // Generate goes back to Perlin Noise as a new layer of it starts: its defaults carry no
  // pattern of their own, and a layer without one does not render.
  if (type === 'generative') return newEffectParameters(type, 'perlin', subEffectParameters(type, 'perlin'));
  return newEffectParameters(type);
}
