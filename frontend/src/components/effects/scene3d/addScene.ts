// New 3D scene layers with their default nodes, placed as the layers panel places new layers.
import * as layerActions from '../../../layers/actions';
import { insertAt, isMaskKey, locate, maskHostId, newId, nextOrder, ROOT } from '../../../layers/model';
import { insertionPoint } from '../../../layers/operations';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import type { Params } from '../paths';
import { CAMERA_DEFAULTS, ENVIRONMENT_DEFAULTS, FIELD_DEFAULTS, IMAGE_PLANE, LIGHT_DEFAULTS, materialNodeDefaults, meshDefaults, PLACEMENT_KEYS, RELIEF_DEFAULTS, RENDER_DEFAULTS, type ObjectKind } from './sceneDefaults';
import type { SceneNode } from './sceneEdits';

export { CAMERA_DEFAULTS, ENVIRONMENT_DEFAULTS, FIELD_DEFAULTS, LIGHT_DEFAULTS, meshDefaults, PLACEMENT_KEYS, RENDER_DEFAULTS, sceneDefaultOf, type ObjectKind } from './sceneDefaults';

function node(kind: string, nodeType: string, name: string, parameters: Params, order: number): SceneNode {
  return { id: newId(nodeType), kind, nodeType, name, enabled: true, order, parameters };
}

/** Where a new scene goes: after the selection (never inside a mask), or at the end of the top level. */
export type ScenePlacement = 'selection' | 'root';

function sceneInsertionPoint(items: StackItem[], selectedId: string | null): { container: string; index: number } {
  let at = insertionPoint(items, selectedId, layerActions.stackOrder());
  // A scene does not go into a mask: it goes after the mask's host instead.
  for (let guard = 0; isMaskKey(at.container) && guard < 64; guard++) {
    const host = locate(items, maskHostId(at.container));
    at = host ? { container: host.container, index: host.index + 1 } : { container: ROOT, index: items.length };
  }
  return at;
}

function place(scene: StackItem, label: string, placement: ScenePlacement = 'selection'): StackItem {
  const s = useLayerStackStore.getState();
  const { container, index } = placement === 'root' ? { container: ROOT, index: s.items.length } : sceneInsertionPoint(s.items, s.selectedEffectId);
  layerActions.applyEdit({ items: insertAt(s.items, container, index, [scene]), selection: [scene.id], label });
  return scene;
}

function sceneItem(name: string, nodes: SceneNode[], environment: Params, render: Params = RENDER_DEFAULTS): StackItem {
  const items = useLayerStackStore.getState().items;
  return {
    kind: 'scene3d',
    id: `scene3d-${Date.now()}-${Math.random().toString(36).slice(2, 9)}`,
    name,
    enabled: true,
    order: nextOrder(items),
    blendMode: 'normal',
    opacity: 1,
    collapsed: false,
    cameraId: nodes[0]!.id,
    render: { ...render },
    environment: { ...ENVIRONMENT_DEFAULTS, ...environment },
    children: nodes as unknown as StackItem[],
  };
}

/** A 3D scene of an image plane: camera, unlit key light, the plane. */
export function addImagePlaneScene(): StackItem {
  const nodes = [node('camera', 'orbitCamera', 'Camera', { ...CAMERA_DEFAULTS }, 0), node('light', 'directionalLight', 'Key Light', { ...LIGHT_DEFAULTS, intensity: 0 }, 1), node('object', 'imagePlane', 'Image Plane', { ...IMAGE_PLANE }, 2)];
  return place(sceneItem('3D Scene', nodes, { ambientIntensity: 1 }, { ...RENDER_DEFAULTS, tonemap: 'none' }), 'Added 3D Scene');
}

const OBJECT_NAME: Record<ObjectKind, string> = { primitiveMesh: '3D Model', importedMesh: '3D Model', textMesh: '3D Text', svgMesh: '3D SVG' };
const LABEL: Record<ObjectKind, string> = { primitiveMesh: 'Added 3D Model', importedMesh: 'Added 3D Model', textMesh: 'Added 3D Text', svgMesh: 'Added 3D SVG' };

/** A scene made for one object: its camera, lit key light, material, image field and relief. */
export function addObjectScene(kind: ObjectKind, patch: Params = {}, name?: string, placement: ScenePlacement = 'selection'): StackItem {
  const objectParams = { ...meshDefaults(kind), ...patch };
  const material = node('material', 'pbrMaterial', 'Material', materialNodeDefaults(objectParams), 2);
  const object = node('object', kind, name ?? OBJECT_NAME[kind], { ...objectParams, materialId: material.id }, 3);
  const field = node('field', 'imageField', 'Image Field', { ...FIELD_DEFAULTS }, 4);
  const relief = node('operator', 'flowWarp', 'Field Relief', { target: object.id, fieldId: field.id, ...RELIEF_DEFAULTS }, 5);
  const nodes = [node('camera', 'orbitCamera', 'Camera', { ...CAMERA_DEFAULTS, distance: 2.25, pitch: 6 }, 0), node('light', 'directionalLight', 'Key Light', { ...LIGHT_DEFAULTS }, 1), material, object, field, relief];
  return place(sceneItem(name ?? OBJECT_NAME[kind], nodes, { groundShadowEnabled: true }), LABEL[kind], placement);
}

export function addPrimitiveScene(primitive = 'cube', placement: ScenePlacement = 'selection', patch: Params = {}): StackItem {
  return addObjectScene('primitiveMesh', { ...patch, primitive }, undefined, placement);
}

export function addTextScene(placement: ScenePlacement = 'selection'): StackItem {
  return addObjectScene('textMesh', {}, undefined, placement);
}

export interface SvgAsset {
  assetId: string;
  assetFilename: string;
}

export function addSvgScene(asset: SvgAsset, name?: string, placement: ScenePlacement = 'selection', patch: Params = {}): StackItem {
  return addObjectScene('svgMesh', { ...patch, assetId: asset.assetId, assetFilename: asset.assetFilename }, name, placement);
}

/** What the native side answers for an imported 3D model. */
export interface ModelImport {
  assetId: string;
  filename?: string;
  mime?: string;
  byteLen?: number;
  relatedAssetIds?: unknown;
  modelMaterials?: unknown;
  modelAnimations?: unknown;
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The imported-mesh members of a model: its asset, slots and clips, the first clip at time 0. */
export function modelParameters(meta: ModelImport): Params {
  const animations = list(meta.modelAnimations);
  const first = animations[0] as { index?: unknown } | undefined;
  return {
    assetId: meta.assetId,
    assetFilename: meta.filename ?? '',
    relatedAssetIds: list(meta.relatedAssetIds),
    modelMaterials: list(meta.modelMaterials),
    modelAnimations: animations,
    animationClip: typeof first?.index === 'number' ? first.index : 0,
    animationTime: 0,
  };
}

export function addImportedModelScene(meta: ModelImport, name?: string, placement: ScenePlacement = 'selection', patch: Params = {}): StackItem {
  return addObjectScene('importedMesh', { ...patch, ...modelParameters(meta) }, name ?? (meta.filename || undefined), placement);
}

const MATERIAL_KEYS = ['materialPreset', 'materialId', 'baseColor', 'roughness', 'metallic', 'specular', 'normalStrength', 'textureScale', 'textureRotation', 'grainStrength', 'anisotropy', 'opacity', 'transmission', 'ior', 'thickness', 'attenuationColor', 'attenuationDistance', 'dispersion', 'environmentStrength', 'castShadow', 'receiveShadow'];

/**
 * The parameters of an object turned into another kind: the new kind's defaults, the object's
 * placement (and, unless told otherwise, its material) kept, then the patch.
 */
export function retypedParameters(own: Params, kind: ObjectKind, patch: Params, keepMaterial = true): Params {
  const keys: readonly string[] = keepMaterial ? [...PLACEMENT_KEYS, ...MATERIAL_KEYS] : [...PLACEMENT_KEYS, 'materialId'];
  const kept = Object.fromEntries(keys.filter((k) => k in own).map((k) => [k, own[k]]));
  return { ...meshDefaults(kind), ...kept, ...patch };
}
