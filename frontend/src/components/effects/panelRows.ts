// Panel readings of catalogue rows that depend on the layer: which rows a mode shows, the
// ranges, labels and tooltips that follow a preset or a source, and the section headers.
import type { CatalogueRecord } from '../../config/controlCatalogueTypes';
import { revised } from './CataloguePanel';
import type { Params } from './paths';
import { MONOCHROME_ONLY } from './proceduralRecipes';
import { GRAY_SCOTT_PRESETS, bandCountOf, reactionRateTooltip } from './recipes';

export interface RowReading {
  adjust?: (r: CatalogueRecord) => CatalogueRecord | null;
  sectionOf?: (r: CatalogueRecord) => string | null;
  rowLocked?: (r: CatalogueRecord) => boolean;
  advancedOf?: (r: CatalogueRecord) => boolean;
  advancedTitle?: string;
}

// ---- compression: the mode rows and their ranges ---------------------------------------

const COMPRESSION_MODE_ROWS: Record<string, { mode: string; changes: Partial<CatalogueRecord> }> = {
  chromaQuality: { mode: 'jpeg_chroma_shift', changes: { min: 1, max: 100, step: 1 } },
  iterations: { mode: 'repeat', changes: { min: 1, max: 20, step: 1, discrete: true } },
  blockJitter: { mode: 'block_jitter', changes: { control: 'SliderInput', min: 0, max: 7, step: 1, discrete: true, displayScale: undefined, suffix: undefined } },
  blockSize: { mode: 'block_size_override', changes: { min: 4, max: 64, step: 1, discrete: true, suffix: 'px' } },
};

export function compressionReading(p: Params): RowReading {
  if (p.effectType !== 'compression') return {};
  return {
    adjust: (r) => {
      if (r.path === 'quality') return revised(r, { min: 1, max: 100, step: 1 });
      const row = COMPRESSION_MODE_ROWS[r.path];
      if (!row) return r;
      return p.mode === row.mode ? revised(r, row.changes) : null;
    },
    sectionOf: (r) => (COMPRESSION_MODE_ROWS[r.path] ? 'Mode' : null),
  };
}

// ---- FFT EQ: the phase fields of the advanced part --------------------------------------

const PHASE_FIELDS = new Set(['phaseLowBand', 'phaseHighBand', 'phaseSeed']);

export function fftEqReading(p: Params): RowReading {
  const scrambled = (typeof p.phaseScramble === 'number' && p.phaseScramble > 0) || p.preset === 'phase_mosh';
  const n = bandCountOf(p);
  return {
    adjust: (r) => {
      if (!PHASE_FIELDS.has(r.path)) return r;
      if (!scrambled) return null;
      return r.path === 'phaseSeed' ? r : revised(r, { control: 'SliderInput', max: n });
    },
    advancedOf: (r) => PHASE_FIELDS.has(r.path),
    advancedTitle: 'Phase',
  };
}

// ---- generated patterns and procedural recipes ---------------------------------------------

const KNOBS = new Set(['scale', 'phase', 'amount', 'seed']);
const EXPRESSIONS = new Set(['exprR', 'exprG', 'exprB', 'exprA']);
// The rows the Generate panel draws in either mode that only one pattern reads: the procedural
// record's output, knobs and formulas, and a gradient's two points (start and end for linear
// and reflected ramps, centre and edge for the radial, conic and diamond ones).
const PROCEDURAL_ROWS = new Set(['proceduralColorMode', 'scale', 'amount', 'seed', ...EXPRESSIONS]);
const LINE_POINTS = new Set(['startX', 'startY', 'endX', 'endY']);
const CENTRE_POINTS = new Set(['centerX', 'centerY', 'edgeX', 'edgeY']);
const CENTRE_GRADIENTS = new Set(['radial', 'conic', 'diamond']);

/** Whether a row the panel shows in every mode is read by the layer's pattern. */
function generativeRowRead(p: Params, r: CatalogueRecord): boolean {
  if (r.contexts.length > 0) return true;
  const procedural = p.mode === 'procedural';
  if (PROCEDURAL_ROWS.has(r.path)) return procedural;
  const points = CENTRE_GRADIENTS.has(String(p.gradientMode)) ? CENTRE_POINTS : LINE_POINTS;
  if (LINE_POINTS.has(r.path) || CENTRE_POINTS.has(r.path)) return !procedural && p.patternType === 'gradient' && points.has(r.path);
  return true;
}

export function generativeReading(p: Params): RowReading {
  if (p.mode !== 'procedural') return { adjust: (r) => (generativeRowRead(p, r) ? r : null) };
  const preset = typeof p.preset === 'string' ? p.preset : 'custom';
  return {
    adjust: (r) => (!generativeRowRead(p, r) || (r.path === 'proceduralColorMode' && MONOCHROME_ONLY.has(preset)) ? null : r),
    sectionOf: (r) => (KNOBS.has(r.path) ? 'Knobs' : EXPRESSIONS.has(r.path) ? 'Expressions' : null),
    rowLocked: (r) => EXPRESSIONS.has(r.path) && preset !== 'custom',
    advancedOf: (r) => r.path === 'seed',
  };
}

// ---- reaction diffusion -----------------------------------------------------------------

const GRAY_SCOTT_RATES = new Set(['feedRate', 'killRate']);
const FITZHUGH_NAGUMO_RATES = new Set(['fnA', 'fnB', 'fnEpsilon', 'fnCurrent']);
const BLEND_PATTERNS = new Set(['patternMapPresetA', 'patternMapPresetB']);
const GRAY_SCOTT_OPTIONS = Object.entries(GRAY_SCOTT_PRESETS).map(([value, row]) => ({ value, label: row.label }));

export function reactionDiffusionReading(p: Params): RowReading {
  const model = p.model === 'fitzhugh_nagumo' ? 'fitzhugh_nagumo' : 'gray_scott';
  const rates = model === 'fitzhugh_nagumo' ? FITZHUGH_NAGUMO_RATES : GRAY_SCOTT_RATES;
  return {
    adjust: (r) => {
      if (BLEND_PATTERNS.has(r.path)) return p.modulateMode === 'preset_blend' && model === 'gray_scott' ? revised(r, { options: GRAY_SCOTT_OPTIONS }) : null;
      if (!rates.has(r.path)) return r;
      const tip = reactionRateTooltip(r.tooltip ?? '', model, p.preset).trim();
      return tip ? revised(r, { tooltip: tip }) : r;
    },
  };
}

// ---- displacement maps ------------------------------------------------------------------

const MAP_TIP = 'Choose the displacement field. Fracture Cells and Water Drops generate built-in refractive height fields.';

export function displacementReading(p: Params): RowReading {
  const drops = p.mapSource === 'drops';
  return {
    adjust: (r) => {
      if (r.path === 'mapSource') return revised(r, { tooltip: MAP_TIP });
      if (r.path === 'glassSpecular') return revised(r, { label: drops ? 'Highlight' : 'Specular' });
      if (r.path === 'glassFresnel') return revised(r, { label: drops ? 'Meniscus' : 'Fresnel' });
      return r;
    },
  };
}

// ---- crop ---------------------------------------------------------------------------------

const CROP_TIPS = {
  linked: {
    x: "Crop rect width as a fraction of the input image's width. Height auto-adjusts to keep the active preset's aspect ratio.",
    y: "Crop rect height as a fraction of the input image's height. Width auto-adjusts to keep the active preset's aspect ratio.",
  },
  free: {
    x: "Crop rect width as a fraction of the input image's width. 1.0 covers the full width; 0.5 selects half.",
    y: "Crop rect height as a fraction of the input image's height.",
  },
};

const CROP_SECTIONS: Record<string, string> = {
  gridOverlay: 'Composition',
  canvasRotate: 'Canvas',
  flipHorizontal: 'Canvas',
  flipVertical: 'Canvas',
  'transform.translate.x': 'Translate',
  'transform.translate.y': 'Translate',
  'transform.rotate': 'Rotate',
  'transform.scale.x': 'Size',
  'transform.scale.y': 'Size',
  'transform.anchor.x': 'Anchor',
  'transform.anchor.y': 'Anchor',
};

/** The crop rows; `linked` when a ratio ties the width to the height. */
export function cropReading(linked: boolean): RowReading {
  const tips = linked ? CROP_TIPS.linked : CROP_TIPS.free;
  return {
    adjust: (r) => {
      if (r.path === 'transform.scale.x') return revised(r, { control: 'SliderInput', label: 'Width', tooltip: tips.x });
      if (r.path === 'transform.scale.y') return revised(r, { control: 'SliderInput', label: 'Height', tooltip: tips.y });
      return r;
    },
    sectionOf: (r) => CROP_SECTIONS[r.path] ?? null,
  };
}

// ---- resolution ---------------------------------------------------------------------------

const RESOLUTION_SECTIONS: Record<string, string> = { fitToSize: 'Canvas', fillColor: 'Canvas', filter: 'Resampling' };

/** "Canvas" over fitting and filling, "Resampling" over the filter. */
export const resolutionReading: RowReading = { sectionOf: (r) => RESOLUTION_SECTIONS[r.path] ?? null };

// ---- Dimension Lens -------------------------------------------------------------------------

const LENS_MODE_TIP = 'Chooses the visible Dimension Lens profile: balanced dimension bend, convex observer magnifier, or concave spoon warp.';

/** The profile select under "Lens". */
export const dimensionLensReading: RowReading = {
  adjust: (r) => (r.path === 'dimensionLensMode' ? revised(r, { tooltip: LENS_MODE_TIP }) : r),
  sectionOf: (r) => (r.path === 'dimensionLensMode' ? 'Lens' : null),
};

// ---- sonification -----------------------------------------------------------------------

const DETAILED = new Set(['echo', 'flanger', 'chorus', 'compressor']);

/** "Effect Type" over the switcher select; the sub-effect rows of a few under "Details". */
export function sonificationReading(p: Params): RowReading {
  const detailed = typeof p.effectType === 'string' && DETAILED.has(p.effectType);
  return {
    sectionOf: (r) => (r.path === 'effectType' ? 'Effect Type' : detailed && r.contexts.length > 0 ? 'Details' : null),
  };
}
