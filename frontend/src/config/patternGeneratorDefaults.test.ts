import { describe, expect, it } from 'vitest';
import { defaultOfPath } from '../components/effects/layerEdits';
import { newEffectParameters } from '../effects/addEndpoint';
import { resolveEndpoint } from '../effects/catalogue';
import type { StackItem } from '../stores/layerStackStore';
import { controlFacts } from './controlCatalogue';

const generative = (parameters: Record<string, unknown>): StackItem => ({ id: 'G', kind: 'effect', type: 'generative', name: 'Generate', enabled: true, parameters });

// The pattern generators fill in their own value for every setting a layer leaves out. A new
// layer stores those values, so its panel shows the picture the generator draws (an absent
// value showed the slider's minimum: a plasma at 0 % saturation and 0 lightness that drew at
// 85 % and 0.55) and a double-click resets to it (a checker turned to 90° and a Perlin flow
// kept their values on a double-click, having no default to go back to).
describe('a new pattern generator shows the values it draws with', () => {
  it.each([
    ['perlin', { octaves: 4, lacunarity: 2, persistence: 0.5, flow: 0, flowDepth: 0 }],
    ['plasma', { octaves: 3, lacunarity: 2, persistence: 0.5, colorPhase: 200, colorSpread: 180, saturation: 0.85, lightness: 0.55 }],
    ['worley', { cellSize: 6, cellSizeUnit: '%', worleyMode: 'f1', jitter: 1 }],
    ['voronoi', { cellSize: 8, cellSizeUnit: '%', jitter: 1, saturation: 1, lightnessFloor: 0.15 }],
    ['checker', { tileSize: 3.2, tileSizeUnit: '%', colorB: '#FFFFFF', angle: 0 }],
    ['whiteNoise', { brightnessMin: 0, brightnessMax: 1 }],
  ] as const)('%s', (pattern, values) => {
    const parameters = newEffectParameters(resolveEndpoint(`generative.${pattern}`)!);
    expect(parameters).toMatchObject(values);
    const layer = generative({ patternType: pattern });
    for (const [path, value] of Object.entries(values)) expect(defaultOfPath(layer, path), path).toEqual(value);
  });
});

// The generators sum 1 to 8 octaves, each at 1.1 to 4 times the frequency and 0.05 to 0.95
// times the weight of the one before; a lacunarity slider of 0 to 1 drew every position as 1.1.
describe('the fractal sliders span what the generators draw', () => {
  it.each([
    ['octaves', 1, 8],
    ['lacunarity', 1.1, 4],
    ['persistence', 0.05, 0.95],
  ] as const)('%s runs from %d to %d', (path, min, max) => {
    for (const pattern of ['perlin', 'plasma']) {
      expect(controlFacts(generative({ mode: 'generative', patternType: pattern }), path)).toMatchObject({ control: 'SliderInput', min, max });
    }
  });
});
