import { describe, expect, it } from 'vitest';
import { installAnimation } from './install';
import { regionHooks } from './animationStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';

const fx = (type: string, parameters: Record<string, unknown>): StackItem => ({ id: 'L', kind: 'effect', type, name: 'Layer', parameters });

describe('preset region ranges', () => {
  installAnimation();
  it.each([
    ['a percent control runs over the stored fraction', fx('matte', { effectType: 'luma_key', softness: 0.2 }), 'softness', { min: 0, max: 1 }],
    ['a scaled slider runs over its stored values', fx('resolution', { mode: 'percentage', percentage: 1 }), 'percentage', { min: 0.01, max: 3 }],
    ['a length runs in its current unit', fx('filter', { effectType: 'sharpen', blurRadius: 4, blurRadiusUnit: 'px' }), 'blurRadius', { min: 1, max: 256 }],
    ['an unscaled slider keeps its range', fx('image_correction', { brightnessContrast: { brightness: 10, contrast: 0 } }), 'brightnessContrast.brightness', { min: -100, max: 100 }],
    ['opacity is 0..1', fx('filter', {}), 'opacity', { min: 0, max: 1 }],
  ])('%s', (_n, item, path, expected) => {
    useLayerStackStore.setState({ items: [item] });
    expect(regionHooks.rangeOf('L', path)).toEqual(expected);
  });
});
