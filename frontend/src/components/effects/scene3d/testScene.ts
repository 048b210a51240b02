// Test fixtures of a 3D scene layer: the scene record around the nodes a test needs, and the
// orbit camera and key light most scenes carry.
import type { StackItem } from '../../../stores/layerStackStore';

export const orbitCamera = () => ({ id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, parameters: { yaw: 0, pitch: 6, distance: 2.25, fov: 45 } });
export const keyLight = () => ({ id: 'key', kind: 'light', nodeType: 'directionalLight', name: 'Key Light', enabled: true, parameters: { yaw: -25, pitch: 45, intensity: 0.18 } });

/** A scene "S" named "Stage", looking through "cam", with `children` as its nodes; `fields` replace the scene's own. */
export function testScene(children: object[], fields: Record<string, unknown> = {}): StackItem {
  return {
    id: 'S',
    kind: 'scene3d',
    name: 'Stage',
    enabled: true,
    cameraId: 'cam',
    environment: { ambientIntensity: 0.85 },
    render: { exposure: 0 },
    children,
    ...fields,
  } as unknown as StackItem;
}
