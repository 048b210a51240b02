// The registry of effect definitions: one per effect type, in a fixed order, plus the alias
// definitions (registered after their umbrella, so a type lookup never returns them) whose
// only use is the icon of a layer whose sub-effect they hold.
import { FLAT_LEAVES } from './catalogue';

export interface SubEffectOption {
  value: string;
  label: string;
}

export interface EffectDefinition {
  type: string;
  label: string;
  /** Key of the definition's line icon in the icon table. */
  iconKey: string;
  docKey?: string;
  aliasOfType?: boolean;
  subEffects?: SubEffectOption[];
}

const SUB_EFFECT_VALUES: Record<string, string> = {
  image: 'image video live',
  generative: 'perlin plasma worley voronoi gradient checker whiteNoise procedural',
  ai_edit: 'edit upscale',
  matte: 'luma_key color_key',
  select: 'magic_wand lasso polygonal magnetic',
  surface:
    'sparkle anamorphic_flare halation diffusion_glow glow lens_flare bloom wax holographic_foil liquid_chrome ' +
    'topographic_relief neon_tube_bloom film_grain vignette bokeh spot_light long_shadow light_elevation paper_rip ' +
    'broken_glass shatter_3d crystal_facets cracked_ice caustic_glass frosted_glass plastic_wrap scratched_glass motion_trails',
  filter:
    'blur gaussian_blur box_blur sharpen motion_blur zoom_blur spin_blur tilt_shift_blur sobel emboss edge_detection ' +
    'prewitt laplace invert threshold solarize posterize toon watercolor airbrush wireframe triangulation color_replace',
  texture:
    'halftone risograph cross_hatching dither ink_bleed ascii stipple pixel_art sixteen_bit_grid data_mask shape_grid mosaic',
  layer_style: 'drop_shadow stroke outer_glow',
  screens: 'crt ntsc vhs led_lcd scanlines',
  distortion:
    'wave directional_stretch ripple bulge swirl pinch fisheye twirl kaleidoscope starburst_warp spectral_tear ' +
    'spectral_smear prismatic_refraction chromatic_aberration mirror_tile bloom_mosh block_mosh shatter glass_tiles ' +
    'cells_displacement dimension_lens liquid_glass reeded_glass smear flow_field phoenix_flow heat_mirage tiny_planet ' +
    'droste texture_displacement liquify puppet_warp refraction',
  sonification: 'echo bass treble phaser flanger chorus vibrato tremolo distortion acrusher time_stretch compressor highpass lowpass',
  particle: 'scatter field cymatic_sand stipple_fields emitters',
  data_corruption:
    'bit_crush data_mosh recursive_feedback glitch_blocks channel_swap bit_plane chroma_crush posterize_glitch ' +
    'hsv_desync byte_stride broken_scan teletext spectral_barcode sample_hold dc_block_shift block_sort ' +
    'wavelet_smear rgb_shift noise compression pixelate',
};

// Option labels that differ from the catalogue endpoint of the same type and key, and the
// labels of options without an endpoint of their own.
const OPTION_LABELS: Record<string, string> = {
  'generative.procedural': 'Procedural',
  'surface.glow': 'Glow',
  'surface.motion_trails': 'Motion Trails',
  'texture.dither': 'Dither',
  'distortion.bloom_mosh': 'Bloom Mosh',
  'distortion.refraction': 'Refraction',
  'data_corruption.broken_scan': 'Broken Scan',
  'data_corruption.noise': 'Noise',
  'ai_edit.edit': 'AI Edit',
  'ai_edit.upscale': 'AI Upscale',
  'sonification.echo': 'Echo',
  'sonification.bass': 'Bass Boost',
  'sonification.treble': 'Treble Boost',
  'sonification.phaser': 'Phaser',
  'sonification.flanger': 'Flanger',
  'sonification.chorus': 'Chorus',
  'sonification.vibrato': 'Vibrato',
  'sonification.tremolo': 'Tremolo',
  'sonification.distortion': 'Distortion',
  'sonification.acrusher': 'Bit Crusher',
  'sonification.time_stretch': 'Time Stretch',
  'sonification.compressor': 'Compressor',
  'sonification.highpass': 'High-pass Filter',
  'sonification.lowpass': 'Low-pass Filter',
};

function endpointLabel(type: string, key: string): string | undefined {
  for (const leaf of FLAT_LEAVES) {
    const e = leaf.entry;
    if (e.kind === 'effect' && e.type === type && e.subEffectKey === key) return e.label;
  }
  return undefined;
}

function options(type: string, values?: string): SubEffectOption[] | undefined {
  const list = (values ?? SUB_EFFECT_VALUES[type])?.split(' ');
  return list?.map((value) => ({
    value,
    label: OPTION_LABELS[`${type}.${value}`] ?? endpointLabel(type, value) ?? value,
  }));
}

const TEMPORAL_SHARED_ICON = 'interface.temporal';

function def(type: string, label: string, extra: Partial<EffectDefinition> = {}): EffectDefinition {
  return { type, label, iconKey: `definition.${type}`, subEffects: options(type), ...extra };
}

function temporalDef(type: string, label: string, icon = TEMPORAL_SHARED_ICON): EffectDefinition {
  return def(type, label, { docKey: type, iconKey: icon });
}

function aliasDef(type: string, label: string, values: string, docKey?: string): EffectDefinition {
  return { type, label, iconKey: `definition.${type}.${label.toLowerCase()}`, docKey, aliasOfType: true, subEffects: options(type, values) };
}

export const EFFECT_DEFINITIONS: EffectDefinition[] = [
  def('image', 'Media'),
  def('text', 'Text'),
  def('brush', 'Brush'),
  def('shape', 'Shape'),
  def('generative', 'Generate'),
  def('ai_image', 'AI Image'),
  def('ai_video', 'AI Video'),
  def('ai_edit', 'AI Edit'),
  def('ai_outpaint', 'AI Outpaint'),
  def('image_correction', 'Image Correction'),
  def('matte', 'Matte'),
  def('translate', 'Transform'),
  def('select', 'Select'),
  def('smart_mask', 'Smart Select'),
  def('crop', 'Crop / Rotate'),
  def('resolution', 'Resolution'),
  def('surface', 'Optics', { docKey: 'optics' }),
  aliasDef('surface', 'Film', 'film_grain vignette', 'film'),
  aliasDef(
    'surface',
    'Damage',
    'paper_rip broken_glass shatter_3d crystal_facets cracked_ice caustic_glass frosted_glass plastic_wrap scratched_glass holographic_foil liquid_chrome topographic_relief',
    'damage',
  ),
  temporalDef('temporal_motion_trails', 'Temporal Motion Trails'),
  temporalDef('temporal_data_mosh', 'Temporal Data Mosh', 'definition.temporal_data_mosh'),
  temporalDef('temporal_difference', 'Temporal Difference'),
  temporalDef('temporal_feedback_warp', 'Temporal Feedback Warp'),
  temporalDef('temporal_rgb_delay', 'Temporal RGB Delay'),
  temporalDef('temporal_pixel_smear', 'Temporal Pixel Smear'),
  temporalDef('temporal_pixel_sort', 'Temporal Pixel Sort'),
  temporalDef('temporal_freeze_holdout', 'Temporal Freeze/Holdout'),
  temporalDef('temporal_slit_scan', 'Temporal Slit Scan'),
  temporalDef('temporal_long_exposure', 'Temporal Long Exposure'),
  temporalDef('temporal_frame_echo', 'Temporal Frame Echo'),
  temporalDef('temporal_time_shear', 'Temporal Time Shear'),
  temporalDef('temporal_phosphor_persistence', 'Temporal Phosphor Persistence'),
  def('glow', 'Glow'),
  def('filter', 'Filter'),
  def('anisotropic_kuwahara', 'Oil Painter'),
  def('lut', 'LUT'),
  def('gradient_map', 'Gradient Map'),
  def('texture', 'Texture'),
  def('layer_style', 'Layer Style'),
  def('three_d_augment', '3D Augment'),
  def('screens', 'Screens'),
  def('distortion', 'Warp'),
  aliasDef(
    'distortion',
    'Refract',
    'chromatic_aberration dimension_lens liquid_glass prismatic_refraction reeded_glass glass_tiles refraction',
  ),
  aliasDef(
    'distortion',
    'Displace',
    'texture_displacement bloom_mosh block_mosh smear flow_field phoenix_flow heat_mirage shatter cells_displacement',
  ),
  def('slit_scan', 'Slit-Scan'),
  def('pixel_sort', 'Pixel Sorting'),
  def('pixel_stretch', 'Pixel Stretch'),
  def('sonification', 'Sonification'),
  def('fft_eq', 'FFT EQ'),
  def('modulation', 'Frequency Modulation'),
  def('particle', 'Particle'),
  def('data_corruption', 'Corruption'),
  def('reaction_diffusion', 'Reaction Diffusion'),
  def('morphogenesis', 'Morphogenesis'),
  def('reaction_fusion', 'Fusion'),
];

const byType = new Map<string, EffectDefinition>();
for (const d of EFFECT_DEFINITIONS) if (!byType.has(d.type)) byType.set(d.type, d);

/** The first definition registered for the type (never an alias definition). */
export function getEffectDefinition(type: string | undefined): EffectDefinition | undefined {
  return type ? byType.get(type) : undefined;
}

/** The alias definition whose options hold this sub-effect key, if any. */
export function aliasDefinitionFor(type: string | undefined, key: string | undefined): EffectDefinition | undefined {
  if (!type || !key) return undefined;
  return EFFECT_DEFINITIONS.find((d) => d.aliasOfType && d.type === type && d.subEffects?.some((o) => o.value === key));
}
