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
// offsets and the strongest ink contrasts can be reached.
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
  ] as const)('%s %o %s runs from %d to %d', (type, parameters, path, min, max, value) => {
    expect(controlFacts(layer(type, { ...parameters }), path)).toMatchObject({ min, max, defaultValue: value });
  });

  it('the blade count is a whole number', () => {
    expect(controlFacts(layer('surface', { effectType: 'bokeh' }), 'apertureBlades')).toMatchObject({ step: 1, discrete: true });
  });
});
