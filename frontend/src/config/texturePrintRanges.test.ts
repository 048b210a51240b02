import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { recordsAt } from './controlCatalogue';
import { controllableTarget } from './controllableTargets';

const textureLayer = (parameters: Record<string, unknown>): StackItem => ({ id: 'T', kind: 'effect', type: 'texture', name: 'Texture', parameters });

// The risograph prints 1 to 4 inks, cross hatching draws 1 to 4 layers and the ASCII characters
// are drawn at weights 100 to 900: the effects hold any other value to those bounds, so the
// sliders (and the keyframes and automatic animations, which take the sliders' ranges) span
// exactly what the effects draw instead of running on over positions that change nothing.
describe('texture controls span what the effect draws', () => {
  it.each([
    ['colorCount', 'risograph', 1, 4, 2],
    ['layerCount', 'cross_hatching', 1, 4, 3],
    ['fontWeight', 'ascii', 100, 900, 400],
  ] as const)('%s of %s runs from %i to %i', (path, sub, min, max, value) => {
    const rows = recordsAt('TexturePanel', path).filter((r) => r.contexts.join(' ').includes(`"${sub}"`));
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ control: 'SliderInput', min, max, discrete: true, defaultValue: value });
    expect(controllableTarget([textureLayer({ effectType: sub, [path]: value })], 'T', path, null)).toMatchObject({ min, max });
  });
});
