// New 3D scene layers with their default nodes, placed as the layers panel places new layers.
import * as layerActions from '../../../layers/actions';
import { insertAt, isMaskKey, locate, maskHostId, newId, nextOrder, ROOT } from '../../../layers/model';
import { insertionPoint } from '../../../layers/operations';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import type { Params } from '../paths';
import { materialPreset } from './scenePresets';
import type { SceneNode } from './sceneEdits';

export const RENDER_DEFAULTS: Params = { performanceTier: 'strict60', pipelineVersion: 2, tonemap: 'aces', exposure: 0, msaaSamples: 1, outputPass: 'beauty' };

export const ENVIRONMENT_DEFAULTS: Params = {
  background: 'input',
  backgroundColor: '#000000',
  gradientColorA: '#10131a',
  gradientColorB: '#4b5870',
  gradientAngle: 90,
  gradientOffset: 0,
  ambientIntensity: 0.85,
  ambientColor: '#ffffff',
  lightingSource: 'environment',
  environmentPreset: 'product_softbox',
  environmentIntensity: 0.82,
  environmentRotation: 0,
  groundShadowEnabled: false,
  groundHeightMode: 'auto',
  groundHeight: 0,
  groundShadowOpacity: 0.35,
  groundShadowColor: '#000000',
};

export const CAMERA_DEFAULTS: Params = { yaw: 0, pitch: 0, roll: 0, distance: 1.20710678, fov: 45, targetX: 0, targetY: 0, targetZ: 0, near: 0.01, far: 100 };
export const LIGHT_DEFAULTS: Params = { yaw: -25, pitch: 45, intensity: 0.18, color: '#ffffff', castShadows: true, shadowSoftness: 0.7, shadowBias: 0.0025, shadowNormalBias: 0.0025 };
const IMAGE_PLANE: Params = { source: { kind: 'input' }, scale: 1, translateX: 0, translateY: 0, translateZ: 0, rotationY: 0, displacement: 0, normalStrength: 0.35, roughness: 0.65, specular: 0.35, opacity: 1 };

export const FIELD_DEFAULTS: Params = { source: 'input', channel: 'luminance', invert: false };
const RELIEF_DEFAULTS: Params = { mode: 'normal', strength: 0, normalStrength: 1 };

/** A material node taking its colour and surface values from its object. */
function materialNodeDefaults(object: Params): Params {
  return {
    ...materialPreset('custom'),
    baseColor: object.baseColor,
    roughness: object.roughness,
    specular: object.specular,
    baseColorMapAssetId: '',
    normalMapAssetId: '',
    ormMapAssetId: '',
    emissiveMapAssetId: '',
    mapScale: 1,
    mapRotation: 0,
    normalMapStrength: 1,
    emissiveColor: '#ffffff',
    emissiveStrength: 0,
  };
}

export type ObjectKind = 'primitiveMesh' | 'textMesh' | 'importedMesh' | 'svgMesh';

/** The members that place an object in its scene; kept when the object changes type. */
export const PLACEMENT_KEYS = ['scale', 'scaleX', 'scaleY', 'scaleZ', 'lockAspect', 'translateX', 'translateY', 'translateZ', 'rotationX', 'rotationY', 'rotationZ'] as const;
const SURFACE: Record<ObjectKind, [number, number]> = { primitiveMesh: [0.58, 0.4], textMesh: [0.48, 0.5], svgMesh: [0.48, 0.5], importedMesh: [0.6, 0.35] };

export function meshDefaults(kind: ObjectKind): Params {
  const [roughness, specular] = SURFACE[kind];
  const common: Params = {
    scale: 1,
    scaleX: 1,
    scaleY: 1,
    scaleZ: 1,
    lockAspect: false,
    translateX: 0,
    translateY: 0,
    translateZ: 0,
    rotationX: 0,
    rotationY: 0,
    rotationZ: 0,
    ...materialPreset('custom'),
    baseColor: '#ffffff',
    metallic: 0,
    materialPreset: 'custom',
    castShadow: true,
    receiveShadow: true,
    roughness,
    specular,
  };
  if (kind === 'primitiveMesh') return { ...common, primitive: 'cube', segments: 64, edgeRadius: 0, edgeSegments: 4 };
  if (kind === 'textMesh')
    return { ...common, text: 'quorvane', fontFamily: 'Arial', fontSizePx: 64, weight: 400, italic: false, tracking: 0, lineHeight: 1.2, letterCase: 'none', textAlign: 'center', depth: 0.18, bevelSize: 0, bevelSegments: 6 };
  if (kind === 'svgMesh') return { ...common, assetId: '', assetFilename: '', depth: 0.18, bevelSize: 0, bevelSegments: 6 };
  return { ...common, assetId: '', assetFilename: '', relatedAssetIds: [], modelMaterials: [], materialMode: 'source', materialSlot: 0, modelAnimations: [], animationClip: 0, animationTime: 0, animationLoop: true };
}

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

/** Whether a scene was made for an object (not an image plane): its camera, light and ground differ. */
function madeForObject(scene: StackItem): boolean {
  return ((scene.children ?? []) as unknown as SceneNode[]).some((n) => n.kind === 'object' && n.nodeType !== 'imagePlane');
}

/** The defaults a reset restores: of a node's parameter, or of a scene's render or environment member. */
export function sceneDefaultOf(scene: StackItem, path: string): { found: boolean; value?: unknown } {
  const forObject = madeForObject(scene);
  const dot = path.indexOf('.');
  if (dot < 0) return { found: false };
  const head = path.slice(0, dot);
  const key = path.slice(dot + 1);
  const pick = (table: Params) => (key in table ? { found: true, value: structuredClone(table[key]) } : { found: false });
  if (head === 'render') return pick(forObject ? RENDER_DEFAULTS : { ...RENDER_DEFAULTS, tonemap: 'none' });
  if (head === 'environment') return pick({ ...ENVIRONMENT_DEFAULTS, ...(forObject ? { groundShadowEnabled: true } : { ambientIntensity: 1 }) });
  const node = ((scene.children ?? []) as unknown as SceneNode[]).find((n) => n.id === head);
  if (!node) return { found: false };
  const type = String(node.nodeType);
  if (type === 'orbitCamera') return pick(forObject ? { ...CAMERA_DEFAULTS, distance: 2.25, pitch: 6 } : CAMERA_DEFAULTS);
  if (type === 'directionalLight') return pick(forObject ? LIGHT_DEFAULTS : { ...LIGHT_DEFAULTS, intensity: 0 });
  if (type === 'imagePlane') return pick(IMAGE_PLANE);
  if (type === 'imageField') return pick(FIELD_DEFAULTS);
  if (type === 'flowWarp') return pick(RELIEF_DEFAULTS);
  if (type === 'pbrMaterial') {
    const object = ((scene.children ?? []) as unknown as SceneNode[]).find((n) => n.kind === 'object' && (n.parameters as Params | undefined)?.materialId === node.id);
    const kind = (object?.nodeType ?? 'primitiveMesh') as ObjectKind;
    return pick(materialNodeDefaults(meshDefaults(SURFACE[kind] ? kind : 'primitiveMesh')));
  }
  if (type in SURFACE) return pick(meshDefaults(type as ObjectKind));
  return { found: false };
}
