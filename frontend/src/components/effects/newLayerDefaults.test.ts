import { describe, expect, it } from 'vitest';
import { controlFacts } from '../../config/controlCatalogue';
import type { StackItem } from '../../stores/layerStackStore';
import { gizmoDefinition } from '../../canvas/overlays/gizmoDefinitions';
import { completeLoadedParameters, newEffectParameters } from './layerEdits';

function layer(type: string, parameters: Record<string, unknown>): StackItem {
  return { id: 'fx', kind: 'effect', type, name: 'fx', enabled: true, opacity: 1, blendMode: 'normal', parameters };
}

// The renderer sorts an interval only when quantity (a percentage of the intervals) reaches it,
// and closes every interval after one pixel at a maximum length of 0; the unsharp mask leaves
// every pixel whose difference to its blur is below the threshold unchanged.
describe('a new layer does something at its defaults', () => {
  it('pixel sort sorts every interval and lets intervals grow', () => {
    const p = newEffectParameters('pixel_sort');
    expect(p.quantity).toBe(100);
    expect(p.maxLength).toBeGreaterThan(0);
    expect(p.maxLengthUnit).toBe('%');
  });

  it('the pixel sort quantity control spans every percentage', () => {
    const facts = controlFacts(layer('pixel_sort', newEffectParameters('pixel_sort')), 'quantity');
    expect(facts).toMatchObject({ min: 0, max: 100 });
  });

  it.each([
    ['sharpen', 0],
    ['threshold', 128],
  ])('filter %s starts at threshold %d', (sub, threshold) => {
    expect(newEffectParameters('filter', sub).threshold).toBe(threshold);
    expect(controlFacts(layer('filter', newEffectParameters('filter', sub)), 'threshold')?.defaultValue).toBe(threshold);
  });

  // The spin blur copies the frame unchanged at an arc of 0 degrees; without an angle it turns
  // through 10 degrees (as its preview in the effect picker does), and a new layer and its
  // Angle reset start there.
  it.each([['spin_blur', 'angle', 10]])('filter %s starts at %s %d', (sub, key, value) => {
    expect(newEffectParameters('filter', sub)[key]).toBe(value);
    expect(controlFacts(layer('filter', newEffectParameters('filter', sub)), key)?.defaultValue).toBe(value);
  });
});

describe('a new 3D augment layer', () => {
  it('holds the record defaults and the generic auto profile, resolved', () => {
    expect(newEffectParameters('three_d_augment')).toMatchObject({
      mode: 'auto',
      heightSource: 'auto',
      distance: 1.2071068,
      autoProfile: 'generic',
      resolvedMode: 'relief',
      resolvedHeightSource: 'luminance',
    });
  });
});

describe('stored layers read as they were saved', () => {
  it.each([
    ['pixel sort without quantity or max length', 'pixel_sort', { sortBy: 'hue', maxLength: 400 }, { quantity: 0, maxLength: 400 }],
    ['pixel sort without any of them', 'pixel_sort', {}, { quantity: 0, maxLength: 0 }],
    ['pixel sort with both', 'pixel_sort', { quantity: 40, maxLength: 3 }, { quantity: 40, maxLength: 3 }],
    ['sharpen without threshold', 'filter', { effectType: 'sharpen', amount: 80 }, { threshold: 0, amount: 80 }],
    ['sharpen with threshold', 'filter', { effectType: 'sharpen', threshold: 12 }, { threshold: 12 }],
    ['spin blur without angle', 'filter', { effectType: 'spin_blur' }, { angle: 10 }],
  ])('%s', (_name, type, stored, expected) => {
    expect(completeLoadedParameters(type, stored)).toMatchObject(expected);
  });
});

// A live layer shows nothing of its own until its first frame: it stands for a 1280 x 720
// camera capture, and its canvas box is that frame fitted to the canvas, not the whole canvas.
describe('a new Live Video layer', () => {
  it('starts as a 1280 x 720 capture of the default camera at 30 fps', () => {
    const p = newEffectParameters('image', 'live', { sourceKind: 'live' });
    expect(p).toMatchObject({ sourceKind: 'live', assetId: null, assetWidth: 1280, assetHeight: 720, videoId: null, captureKind: 'camera', captureDeviceId: '', captureResolution: '1280x720', captureFps: 30 });
    const box = gizmoDefinition(layer('image', p), { width: 1000, height: 1000 })?.box;
    expect(box).toEqual({ minX: 0, minY: 0.21875, maxX: 1, maxY: 0.78125 });
  });
});
