import type { CatalogueRecord } from './controlCatalogueTypes';

// Control facts of the 3D scene's camera, light and environment parameters: keyframeable
// sliders that the scene panel and external inputs share.
export const SCENE3D_SOURCE = 'src/config/scene3dControlSurface';

function slider(path: string, label: string, min: number, max: number): CatalogueRecord {
  return { sourceFile: SCENE3D_SOURCE, panel: 'scene3dControlSurface', line: 0, path, control: 'SliderInput', keyframe: true, contexts: [], label, min, max };
}

export const ORBIT_CAMERA_FACTS: Record<string, CatalogueRecord> = {
  yaw: slider('yaw', 'Orbit', -180, 180),
  pitch: slider('pitch', 'Tilt', -89, 89),
  roll: slider('roll', 'Roll', -180, 180),
  distance: slider('distance', 'Distance', 0.01, 20),
  fov: slider('fov', 'Field of View', 1, 160),
  targetX: slider('targetX', 'Target X', -10, 10),
  targetY: slider('targetY', 'Target Y', -10, 10),
  targetZ: slider('targetZ', 'Target Z', -10, 10),
};

export const LIGHT_FACTS: Record<string, CatalogueRecord> = {
  yaw: slider('yaw', 'Yaw', -180, 180),
  pitch: slider('pitch', 'Pitch', -90, 90),
  intensity: slider('intensity', 'Intensity', 0, 4),
};

export const SCENE_FACTS: Record<string, CatalogueRecord> = {
  'environment.ambientIntensity': slider('environment.ambientIntensity', 'Ambient Intensity', 0, 2),
};

export function scene3dSurfaceFacts(nodeKind: 'camera' | 'light' | 'scene', path: string): CatalogueRecord | undefined {
  const table = nodeKind === 'camera' ? ORBIT_CAMERA_FACTS : nodeKind === 'light' ? LIGHT_FACTS : SCENE_FACTS;
  return Object.prototype.hasOwnProperty.call(table, path) ? table[path] : undefined;
}
