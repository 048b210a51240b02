// The defaults of 3D scene layers and their nodes: what a new scene is made with and what a
// reset restores.
import type { StackItem } from '../../../stores/layerStackStore';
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
export const IMAGE_PLANE: Params = { source: { kind: 'input' }, scale: 1, translateX: 0, translateY: 0, translateZ: 0, rotationY: 0, displacement: 0, normalStrength: 0.35, roughness: 0.65, specular: 0.35, opacity: 1 };

export const FIELD_DEFAULTS: Params = { source: 'input', channel: 'luminance', invert: false };
export const RELIEF_DEFAULTS: Params = { mode: 'normal', strength: 0, normalStrength: 1 };

/** A material node taking its colour and surface values from its object. */
export function materialNodeDefaults(object: Params): Params {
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

const nodesIn = (scene: StackItem) => (scene.children ?? []) as unknown as SceneNode[];

/** Whether a scene was made for an object (not an image plane): its camera, light and ground differ. */
function madeForObject(scene: StackItem): boolean {
  return nodesIn(scene).some((n) => n.kind === 'object' && n.nodeType !== 'imagePlane');
}

const renderDefaults = (forObject: boolean): Params => (forObject ? RENDER_DEFAULTS : { ...RENDER_DEFAULTS, tonemap: 'none' });
const environmentDefaults = (forObject: boolean): Params => ({ ...ENVIRONMENT_DEFAULTS, ...(forObject ? { groundShadowEnabled: true } : { ambientIntensity: 1 }) });

/** The parameters a node of this scene is made with; null for a node type the scene does not make. */
function nodeDefaults(scene: StackItem, node: SceneNode, forObject: boolean): Params | null {
  const type = String(node.nodeType);
  if (type === 'orbitCamera') return forObject ? { ...CAMERA_DEFAULTS, distance: 2.25, pitch: 6 } : CAMERA_DEFAULTS;
  if (type === 'directionalLight') return forObject ? LIGHT_DEFAULTS : { ...LIGHT_DEFAULTS, intensity: 0 };
  if (type === 'imagePlane') return IMAGE_PLANE;
  if (type === 'imageField') return FIELD_DEFAULTS;
  if (type === 'flowWarp') return RELIEF_DEFAULTS;
  if (type === 'pbrMaterial') {
    const object = nodesIn(scene).find((n) => n.kind === 'object' && (n.parameters as Params | undefined)?.materialId === node.id);
    const kind = String(object?.nodeType);
    return materialNodeDefaults(meshDefaults(Object.hasOwn(SURFACE, kind) ? (kind as ObjectKind) : 'primitiveMesh'));
  }
  if (Object.hasOwn(SURFACE, type)) return meshDefaults(type as ObjectKind);
  return null;
}

/** The defaults a reset restores: of a node's parameter, or of a scene's render or environment member. */
export function sceneDefaultOf(scene: StackItem, path: string): { found: boolean; value?: unknown } {
  const forObject = madeForObject(scene);
  const dot = path.indexOf('.');
  if (dot < 0) return { found: false };
  const head = path.slice(0, dot);
  const key = path.slice(dot + 1);
  const pick = (table: Params | null) => (table && key in table ? { found: true, value: structuredClone(table[key]) } : { found: false });
  if (head === 'render') return pick(renderDefaults(forObject));
  if (head === 'environment') return pick(environmentDefaults(forObject));
  const node = nodesIn(scene).find((n) => n.id === head);
  return node ? pick(nodeDefaults(scene, node, forObject)) : { found: false };
}

/**
 * What a scene reset keeps of a node: what the user put in the scene (the model, the SVG
 * artwork, the material maps, the image source, the shape and the text an object shows) and
 * the links between the nodes.
 */
const KEPT_ON_RESET: Record<string, readonly string[]> = {
  imagePlane: ['source'],
  primitiveMesh: ['primitive', 'materialId'],
  textMesh: ['text', 'materialId'],
  svgMesh: ['assetId', 'assetFilename', 'materialId'],
  importedMesh: ['assetId', 'assetFilename', 'relatedAssetIds', 'modelMaterials', 'modelAnimations', 'materialId'],
  pbrMaterial: ['baseColorMapAssetId', 'normalMapAssetId', 'ormMapAssetId', 'emissiveMapAssetId'],
  flowWarp: ['target', 'fieldId'],
};

/**
 * The scene with its render and environment settings and the parameters of its nodes back to
 * the defaults it was made with (an image-plane scene's or an object scene's). The nodes stay,
 * with their names, order and switches; a node of a type the scene does not make stays as it is.
 */
export function resetSceneParameters(scene: StackItem): StackItem {
  const forObject = madeForObject(scene);
  const children = nodesIn(scene).map((node) => {
    const defaults = nodeDefaults(scene, node, forObject);
    if (!defaults) return node;
    const own = (node.parameters ?? {}) as Params;
    const parameters: Params = structuredClone(defaults);
    for (const k of KEPT_ON_RESET[String(node.nodeType)] ?? []) if (k in own) parameters[k] = structuredClone(own[k]);
    // A model's animation starts again at its first clip, as when it was imported.
    const first = Array.isArray(parameters.modelAnimations) ? (parameters.modelAnimations[0] as { index?: unknown } | undefined) : undefined;
    if (typeof first?.index === 'number') parameters.animationClip = first.index;
    return { ...node, parameters };
  });
  return { ...scene, render: structuredClone(renderDefaults(forObject)), environment: structuredClone(environmentDefaults(forObject)), children: children as unknown as StackItem[] };
}
