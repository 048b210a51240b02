import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { controlFacts } from './controlCatalogue';

const layer = (type: string, parameters: Record<string, unknown>): StackItem => ({ id: 'L', kind: 'effect', type, name: 'L', enabled: true, parameters });

// The effects hold these values to fixed bounds: the glow stretches 1 to 4 times, the bokeh's
// blade aperture has 3 to 12 sides, the vortex street of the karman pixel sort shifts up to half
// the larger side either way, the spiral's pitch runs from inward to outward radial lines (-2 to
// 2, shown in percent), the pixel sort's curve smoothness and length variance are
// percentages and its noise has at most 8 octaves, the airbrush saturates up to 1.8 times, the
// dither takes at least 2 palette colours and the ink bleed's contrast runs from 0.1 to 8. The
// sliders span those bounds, so every position changes the picture and the negative karman
// offsets and the strongest ink contrasts can be reached. The bulge, pinch and fisheye
// strengths and the lens power are percentages from -100 (squeeze, reversed bend) to 100; the
// prism has 2 to 64 whole facets; the compression encodes at a whole quality of 1 to 100; the
// feedback runs at most 200 passes; the contour density is kept within 1 to 8. Offsets go
// both ways, as their canvas handles do: the mirror axis sits anywhere from -1 to 1 about the
// centre, the drop shadow falls up to half the shorter side in any direction and the pixelate
// grid shifts up to 64 pixels either way. The reaction diffusion spreads its background by 0.05 to
// 4 and its pattern by 0.025 to 2 and steps by 0.05 to 2 (sliders of 0 to 1 hid the faster
// spreads and steps).
describe('sliders span what the effect uses', () => {
  it.each([
    ['glow', {}, 'aspectRatio', 1, 4, 2.4],
    ['surface', { effectType: 'glow' }, 'aspectRatio', 1, 4, 2.4],
    ['surface', { effectType: 'bokeh' }, 'apertureBlades', 3, 12, 6],
    ['pixel_sort', { pathMode: 'karman' }, 'karmanOffset', -0.5, 0.5, 0],
    ['pixel_sort', { pathMode: 'spiral' }, 'fieldTightness', -200, 200, 0],
    ['pixel_sort', { pathMode: 'perlin' }, 'curveSmoothness', 0, 100, 100],
    ['pixel_sort', {}, 'intervalLengthVariance', 0, 100, 100],
    ['pixel_sort', { pathMode: 'perlin' }, 'fieldOctaves', 0, 8, 0],
    ['filter', { effectType: 'airbrush' }, 'airbrushSaturation', 0, 1.8, 1.08],
    ['texture', { effectType: 'dither' }, 'paletteCount', 2, 32, 4],
    ['texture', { effectType: 'ink_bleed' }, 'contrast', 0.1, 8, 1.5],
    ['distortion', { effectType: 'bulge' }, 'bulgeStrength', -100, 100, 30],
    ['distortion', { effectType: 'pinch' }, 'pinchStrength', -100, 100, 50],
    ['distortion', { effectType: 'fisheye' }, 'fisheyeStrength', -100, 100, 50],
    ['distortion', { effectType: 'dimension_lens' }, 'dimensionPower', -100, 100, 55],
    ['distortion', { effectType: 'liquid_glass' }, 'dimensionPower', -100, 100, 55],
    ['distortion', { effectType: 'prismatic_refraction' }, 'prismFacets', 2, 20, 9],
    ['data_corruption', { effectType: 'compression' }, 'quality', 1, 100, 70],
    ['data_corruption', { effectType: 'compression' }, 'chromaQuality', 1, 100, 50],
    ['data_corruption', { effectType: 'recursive_feedback' }, 'feedbackIterations', 0, 200, 20],
    ['morphogenesis', {}, 'contourDensity', 1, 8, 3],
    ['distortion', { effectType: 'mirror_tile' }, 'offsetX', -1, 1, 0],
    ['distortion', { effectType: 'mirror_tile' }, 'offsetY', -1, 1, 0],
    ['layer_style', { effectType: 'drop_shadow' }, 'offsetX', -0.5, 0.5, 0],
    ['layer_style', { effectType: 'drop_shadow' }, 'offsetY', -0.5, 0.5, 0],
    ['data_corruption', { effectType: 'pixelate' }, 'offsetX', -64, 64, 0],
    ['data_corruption', { effectType: 'pixelate' }, 'offsetY', -64, 64, 0],
    ['reaction_diffusion', {}, 'diffusionU', 0.05, 4, 1],
    ['reaction_diffusion', {}, 'diffusionV', 0.025, 2, 0.5],
    ['reaction_diffusion', {}, 'dt', 0.05, 2, 1],
  ] as const)('%s %o %s runs from %d to %d', (type, parameters, path, min, max, value) => {
    expect(controlFacts(layer(type, { ...parameters }), path)).toMatchObject({ min, max, defaultValue: value });
  });

  it('the blade count is a whole number', () => {
    expect(controlFacts(layer('surface', { effectType: 'bokeh' }), 'apertureBlades')).toMatchObject({ step: 1, discrete: true });
  });

  it.each([
    ['distortion', { effectType: 'prismatic_refraction' }, 'prismFacets'],
    ['data_corruption', { effectType: 'compression' }, 'quality'],
    ['data_corruption', { effectType: 'compression' }, 'chromaQuality'],
  ] as const)('%s %o %s steps in whole numbers', (type, parameters, path) => {
    expect(controlFacts(layer(type, { ...parameters }), path)).toMatchObject({ step: 1, discrete: true });
  });

  // The colour replace feathers its selection by a whole number of pixels; a percent control
  // stored fractions of one, so every position above 0 feathered by a single pixel.
  it('the colour replace feather is a pixel count', () => {
    const facts = controlFacts(layer('filter', { effectType: 'color_replace' }), 'feather');
    expect(facts).toMatchObject({ panel: 'ColorReplaceControls', control: 'SliderInput', min: 0, max: 100, step: 1, defaultValue: 0 });
    expect(facts?.displayScale ?? 1).toBe(1);
  });
});

// The sonification filters hold their settings to what the audio filters accept: the bit
// crusher keeps 1 to 16 bits (8 when none is stored), the time stretch plays 0.5 to 2 times as
// fast (0.5 when none is stored) and the compressor's ratio runs from 1 to 20 (2 when none is
// stored). The compressor's threshold (-20 when none is stored, at most 0) and the bass and
// treble gains (5 when none is stored) are in decibels, cuts below 0 included. Sliders of 0 to 1
// sat wholly below the crusher's and compressor's floors or above the threshold's ceiling, so
// every position drew the same picture, could never speed the stretch up, and could neither
// reach the stored defaults nor cut the bass or treble.
describe('sonification sliders span what the audio filters use', () => {
  it.each([
    ['acrusher', 'bits', 1, 16, 8],
    ['time_stretch', 'tempo', 0.5, 2, 0.5],
    ['compressor', 'ratio', 1, 20, 2],
    ['compressor', 'threshold', -60, 0, -20],
    ['bass', 'gain', -20, 20, 5],
    ['treble', 'gain', -20, 20, 5],
  ] as const)('%s %s runs from %d to %d', (effectType, path, min, max, value) => {
    expect(controlFacts(layer('sonification', { effectType }), path)).toMatchObject({ min, max, defaultValue: value });
  });
});

// The CPU reaction-diffusion simulation holds the FitzHugh-Nagumo recovery rate to 0.001..0.5
// and the applied current to -1..1: a 0 to 1 rate slider was dead over its upper half, and a 0
// to 1 current slider could not reach the inhibiting, negative currents.
describe('reaction-diffusion sliders span what the simulation uses', () => {
  it.each([
    ['fnEpsilon', 0.001, 0.5, 0.08],
    ['fnCurrent', -1, 1, 0],
  ] as const)('%s runs from %d to %d', (path, min, max, value) => {
    expect(controlFacts(layer('reaction_diffusion', { model: 'fitzhugh_nagumo', preset: 'custom' }), path)).toMatchObject({ min, max, defaultValue: value });
  });
});

// The reaction fusion pattern holds its shaping values to fixed bounds: edge hardness 0.2 to 4,
// detail 1 to 8 octaves, layer spread 1.5 to 3, fine fade 0.2 to 0.8 (shown in percent), vein
// tightness 0.5 to 6, curl reach 0 to 4 with 1 to 4 passes, and contrast 0 to 4. Wider sliders
// left long stretches that changed nothing (the curl passes slider was dead from 4 to 32), and
// the tightest veins could not be reached.
describe('reaction fusion sliders span what the pattern uses', () => {
  it.each([
    ['sharpness', 0.2, 4, 1.75],
    ['detail', 1, 8, 5],
    ['roughness', 1.5, 3, 2.03],
    ['falloff', 20, 80, 0.52],
    ['ridgeSharpness', 0.5, 6, 2],
    ['warpScale', 0, 4, 1.55],
    ['warpIterations', 1, 4, 1],
    ['outputContrast', 0, 4, 1.08],
  ] as const)('%s runs from %d to %d', (path, min, max, value) => {
    expect(controlFacts(layer('reaction_fusion', {}), path)).toMatchObject({ min, max, defaultValue: value });
  });
});

// The screens hold the CRT overscan to -0.9..0.5 (negative values pull the picture in) and the
// bloom radius to at most 64 pixels: an overscan slider of 0 to 1 could not pull in and was
// dead over its upper half, and a pixel bloom radius slider of 1 to 500 was dead past 64.
describe('screens sliders span what the effect uses', () => {
  it('overscan runs from -0.9 to 0.5', () => {
    expect(controlFacts(layer('screens', { effectType: 'crt' }), 'overscan')).toMatchObject({ min: -0.9, max: 0.5, defaultValue: 0 });
  });

  it.each(['crt', 'led_lcd'])('the %s bloom radius in pixels stops at 64', (device) => {
    const px = controlFacts(layer('screens', { effectType: device, bloomRadiusUnit: 'px' }), 'bloomRadius')?.units?.find((u) => u.value === 'px');
    expect(px).toMatchObject({ min: 0, max: 64 });
    expect(px?.inputMax ?? px?.max).toBe(64);
  });
});

// Surface, texture and frame-to-frame effects hold these values to fixed bounds: the bloom has 1
// to 6 whole scales, the holographic foil shines up to 2, the liquid chrome reflects up to 1.5
// with a contrast of 0.2 to 3, the neon tube glows up to 3, the risograph saturates up to 3, the
// mosaic's grout covers at most 0.9 of a tile and the feedback warp zooms 0.05 to 4 times. The 0
// to 5 and 0 to 10 sliders were dead over long stretches past those bounds.
describe('surface, texture and temporal sliders span what the effects use', () => {
  it.each([
    ['surface', { effectType: 'bloom' }, 'scales', 1, 6, 4],
    ['surface', { effectType: 'holographic_foil' }, 'hologramIntensity', 0, 2, 1.12],
    ['surface', { effectType: 'liquid_chrome' }, 'chromeReflectivity', 0, 1.5, 1.05],
    ['surface', { effectType: 'liquid_chrome' }, 'chromeContrast', 0.2, 3, 1.65],
    ['surface', { effectType: 'neon_tube_bloom' }, 'neonIntensity', 0, 3, 1.15],
    ['texture', { effectType: 'risograph' }, 'saturation', 0, 3, 1.1],
    ['texture', { effectType: 'mosaic' }, 'grout', 0, 0.9, 0.1],
    ['temporal_feedback_warp', {}, 'zoom', 0.05, 4, 1.015],
  ] as const)('%s %o %s runs from %d to %d', (type, parameters, path, min, max, value) => {
    expect(controlFacts(layer(type, { ...parameters }), path)).toMatchObject({ min, max, defaultValue: value });
  });

  it('the bloom scale count is a whole number', () => {
    expect(controlFacts(layer('surface', { effectType: 'bloom' }), 'scales')).toMatchObject({ step: 1, discrete: true });
  });
});

// The frame-to-frame effects count whole frames: the frame echo's delay, the time shear's depth
// and the long exposure's and phosphor persistence's frame counts are read as whole numbers (a
// fraction is rounded), and at most 16 past frames are kept. The delay and depth sliders stepped
// in hundredths of a frame, showing values the effect does not use, and the frame and depth
// sliders were dead past 16.
describe('frame counts of the frame-to-frame effects', () => {
  it.each([
    ['temporal_frame_echo', 'delay', 0, 10, 3],
    ['temporal_time_shear', 'depth', 1, 16, 8],
    ['temporal_long_exposure', 'frames', 1, 16, 8],
    ['temporal_phosphor_persistence', 'frames', 1, 16, 8],
  ] as const)('%s %s is a whole number from %d to %d', (type, path, min, max, value) => {
    expect(controlFacts(layer(type, {}), path)).toMatchObject({ min, max, step: 1, discrete: true, defaultValue: value });
  });
});

// The selection reads its colour tolerance and its feather radius as whole numbers (a fraction
// is rounded); their sliders stepped in hundredths, showing tolerances and radii the selection
// does not use.
describe('selection tolerance and feather are whole numbers', () => {
  it.each([
    [{ effectType: 'magic_wand' }, 'tolerance'],
    [{}, 'feather'],
    [{ regions: [{ tolerance: 32 }] }, 'regions.0.tolerance'],
  ] as const)('%o %s', (parameters, path) => {
    expect(controlFacts(layer('select', { ...parameters }), path)).toMatchObject({ step: 1, discrete: true });
  });
});

// The frequency modulation carrier crosses the short side 0.05 to 24 (times 18) times, with a
// line profile exponent of 1 to 220, 1 to 512 stamp slots a line and a chromatic split of up to
// 64 pixels; the oil painter stretches its windows by an eccentricity of up to 4 and draws
// bristles 1 to 48 pixels wide; the slit scan's soft edge is at most half the frame; the spot
// light shines up to 8 times; the colour replace matches colours up to 255 apart, a whole
// number. The line count slider was dead past 24, the sharpness, slot and bristle sliders below
// 1 and the slit softness slider over its upper half, while the split stopped at a single pixel,
// the eccentricity and spot light sliders ended at their defaults and the colour replace
// tolerance at 100, in hundredths.
describe('modulation, oil paint, slit scan, spot light and colour replace sliders span what the effects use', () => {
  it.each([
    ['modulation', {}, 'lineCount', 0.05, 24, 2.4],
    ['modulation', {}, 'lineSharpness', 1, 220, 6],
    ['modulation', {}, 'pixelsPerLine', 1, 512, 112],
    ['modulation', {}, 'rgbChromaOffset', 0, 64, 0],
    ['anisotropic_kuwahara', {}, 'eccentricity', 0, 4, 1],
    ['anisotropic_kuwahara', {}, 'strokeScale', 1, 48, 6],
    ['temporal_slit_scan', {}, 'softness', 0, 50, 0.08],
    ['surface', { effectType: 'spot_light' }, 'intensity', 0, 800, 1],
    ['filter', { effectType: 'color_replace' }, 'tolerance', 0, 255, 32],
  ] as const)('%s %o %s runs from %d to %d', (type, parameters, path, min, max, value) => {
    expect(controlFacts(layer(type, { ...parameters }), path)).toMatchObject({ min, max, defaultValue: value });
  });

  it('the colour replace tolerance is a whole number', () => {
    expect(controlFacts(layer('filter', { effectType: 'color_replace' }), 'tolerance')).toMatchObject({ step: 1, discrete: true });
  });
});
