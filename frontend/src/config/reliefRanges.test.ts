import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { controlFacts } from './controlCatalogue';
import { controllableTarget } from './controllableTargets';

const relief = (parameters: Record<string, unknown>): StackItem => ({ id: 'R', kind: 'effect', type: 'three_d_augment', name: '3D Augment', parameters });

// The 3D augment sliders span the editor ranges of the relief: the camera angles in degrees
// either way (as the orbit gizmo moves them), the pans both ways, the field of view from 10 to
// 120 degrees, and the depth, ambient, specular and roughness values the panel offers. The
// percent rows show the stored fraction times 100.
describe('3D augment controls span the editor ranges', () => {
  it.each([
    ['depth', 0, 45, 0.1],
    ['ambient', 0, 200, 0.38],
    ['specular', 0, 200, 0.38],
    ['roughness', 2, 100, 0.56],
    ['tiltX', -85, 85, 0],
    ['tiltY', -180, 180, 0],
    ['roll', -180, 180, 0],
    ['panX', -3, 3, 0],
    ['panY', -3, 3, 0],
    ['panZ', -3, 3, 0],
    ['fov', 10, 120, 45],
  ] as const)('%s runs from %d to %d', (path, min, max, value) => {
    expect(controlFacts(relief({ mode: 'relief' }), path)).toMatchObject({ min, max, defaultValue: value });
  });

  // The relief reads eight-digit colours with their alpha: the solid background may be see-through.
  it('the solid background colour keeps an alpha component', () => {
    expect(controlFacts(relief({ mode: 'relief', background: 'solid' }), 'backgroundColor')).toMatchObject({ control: 'ColorInput', allowAlpha: true, defaultValue: '#000000' });
  });

  it('an angle the gizmo sets can be keyframed over the whole tilt', () => {
    const target = controllableTarget([relief({ mode: 'relief', tiltX: -40 })], 'R', 'tiltX', null);
    expect(target).toMatchObject({ min: -85, max: 85 });
  });
});
