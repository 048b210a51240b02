// Edits of 3D scene layers and their nodes, each one history step; the preview write of
// gizmo drags goes without one.
import { recordHistoryStep } from '../../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useProjectStore } from '../../../stores/projectStore';
import { sceneName } from '../../../layers/sceneName';
import { historyValueText, isEditLocked, locate, replaceItems } from '../layerEdits';
import { sameValue, type Params } from '../paths';
import { ENVIRONMENT_DEFAULTS, LIGHT_DEFAULTS, resetSceneParameters } from './sceneDefaults';
import { LIGHTING_PRESETS, type LightingPreset } from './scenePresets';

export { sceneName };

const SUPPORTED: Record<string, string[]> = {
  camera: ['orbitCamera'],
  light: ['directionalLight'],
  object: ['imagePlane', 'primitiveMesh', 'textMesh', 'importedMesh', 'svgMesh'],
  material: ['pbrMaterial'],
  field: ['imageField'],
  operator: ['flowWarp'],
};

export interface SceneNode {
  id: string;
  kind: string;
  nodeType?: string;
  name?: string;
  enabled?: boolean;
  order?: number;
  parameters?: Params;
}

export function nodesOf(scene: StackItem): SceneNode[] {
  return (scene.children ?? []) as unknown as SceneNode[];
}

/** Nodes as the renderer takes them: by `order`, then by id. */
const byOrder = (a: SceneNode, b: SceneNode) => Number(a.order ?? 0) - Number(b.order ?? 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** The camera the renderer looks through: the chosen one when enabled, else the first enabled one by order. */
export function sceneCameraOf(scene: StackItem): SceneNode | undefined {
  const cameras = nodesOf(scene).filter((n) => n.kind === 'camera' && n.nodeType === 'orbitCamera' && n.enabled !== false);
  return cameras.find((n) => n.id === scene.cameraId) ?? cameras.sort(byOrder)[0];
}

/**
 * The key light the renderer lights the scene with: the first enabled directional light by
 * order (then id); without an enabled one, the first directional light, so that it can be edited.
 */
export function keyLightOf(scene: StackItem): SceneNode | undefined {
  const lights = nodesOf(scene).filter((n) => n.kind === 'light' && n.nodeType === 'directionalLight');
  return lights.filter((n) => n.enabled !== false).sort(byOrder)[0] ?? lights[0];
}

export function sceneWarnings(scene: StackItem): string[] {
  const nodes = nodesOf(scene);
  const cameras = nodes.filter((n) => n.kind === 'camera' && n.nodeType === 'orbitCamera' && n.enabled !== false);
  const out: string[] = [];
  if (cameras.length === 0) out.push('Add or enable a Camera to render this 3D scene.');
  else if (!cameras.some((c) => c.id === scene.cameraId)) out.push('The selected camera is unavailable. quorvane is using the first enabled Camera.');
  if (!nodes.some((n) => n.kind === 'object' && n.enabled !== false)) out.push('Add or enable an Object to render this 3D scene.');
  for (const n of nodes) {
    const p = (n.parameters ?? {}) as Params;
    if (!SUPPORTED[n.kind]?.includes(String(n.nodeType))) {
      const kind = String(n.kind ?? 'node');
      out.push(`This scene contains an unsupported ${kind.charAt(0).toUpperCase()}${kind.slice(1)}. It stays stored in the layer, but does not appear in the render.`);
    } else if (n.nodeType === 'imagePlane' && (p.source as { kind?: unknown } | undefined)?.kind !== 'input') out.push('This image source is unavailable here, so the object uses the current layer input.');
    else if (n.nodeType === 'importedMesh' && !p.assetId) out.push('Pick a GLB, GLTF, or OBJ file before this imported mesh renders.');
  }
  return [...new Set(out)];
}

function commit(items: StackItem[], label: string, key: string | null): void {
  useLayerStackStore.getState().setItems(items);
  useProjectStore.getState().markDirty();
  recordHistoryStep(label, key);
}

/**
 * Writes the scenes of `edits` (scene id to the scene as edited) in one step. The scenes an
 * edit leaves as they were are not written, and an edit that changes none records nothing
 * and leaves the project as it was (a lighting preset applied again, a Reset View of a camera
 * at its defaults).
 */
function commitScenes(edits: Map<string, { before: StackItem; after: StackItem }>, label: string, key: string | null): void {
  const changed = new Map([...edits].filter(([, e]) => !sameValue(e.before, e.after)).map(([id, e]) => [id, e.after]));
  if (changed.size === 0) return;
  commit(replaceItems(useLayerStackStore.getState().items, (it) => changed.get(it.id) ?? null), label, key);
}

const oneScene = (before: StackItem, after: StackItem) => new Map([[before.id, { before, after }]]);

function editableScene(id: string): StackItem | null {
  const at = locate(useLayerStackStore.getState().items, id);
  return at && at.item.kind === 'scene3d' && !isEditLocked(at) ? at.item : null;
}

function mergeNode(node: SceneNode, fields: Params): SceneNode {
  const { parameters, ...rest } = fields;
  const replaces = rest.nodeType !== undefined && rest.nodeType !== node.nodeType;
  const own = (node.parameters ?? {}) as Params;
  return { ...node, ...rest, ...(parameters ? { parameters: replaces ? (parameters as Params) : { ...own, ...(parameters as Params) } } : {}) };
}

function withNode(scene: StackItem, nodeId: string, fields: Params): StackItem {
  return { ...scene, children: nodesOf(scene).map((n) => (n.id === nodeId ? mergeNode(n, fields) : n)) as unknown as StackItem[] };
}

/** The label and coalescing key of an edit of a node's fields when the caller names none. */
function nodeEditLabel(node: SceneNode, fields: Params): { label: string; key: string | null } {
  const nodeName = node.name || 'node';
  let auto = { label: `Updated ${nodeName}`, key: null as string | null };
  const params = fields.parameters as Params | undefined;
  // Only the values that change count: the camera rows also restate `cameraPreset: 'custom'`.
  const own = (node.parameters ?? {}) as Params;
  const entries = params ? Object.entries(params) : [];
  const changed = entries.length === 1 ? entries : entries.filter(([k, v]) => JSON.stringify(own[k]) !== JSON.stringify(v));
  if (params && Object.keys(fields).length === 1 && changed.length === 1) {
    const [k, v] = changed[0]!;
    // A patch of several values (a "Reset View") merges into no earlier step of that one value.
    auto = { label: `Changed ${nodeName}: ${k} to ${historyValueText(v)}`, key: entries.length === 1 ? `param::${node.id}::${k}` : null };
  }
  return auto;
}

export function updateSceneNode(sceneId: string, nodeId: string, fields: Params, label?: string, key?: string): boolean {
  const scene = editableScene(sceneId);
  const node = scene && nodesOf(scene).find((n) => n.id === nodeId);
  if (!scene || !node) return false;
  const auto = nodeEditLabel(node, fields);
  commitScenes(oneScene(scene, withNode(scene, nodeId, fields)), label ?? auto.label, key ?? (label ? null : auto.key));
  return true;
}

/** The material node an object is drawn with: the enabled PBR material its `materialId` names. */
export function linkedMaterialOf(scene: StackItem, object: SceneNode): SceneNode | undefined {
  const id = (object.parameters as Params | undefined)?.materialId;
  if (typeof id !== 'string' || !id) return undefined;
  return nodesOf(scene).find((n) => n.id === id && n.kind === 'material' && n.nodeType === 'pbrMaterial' && n.enabled !== false);
}

/**
 * Material values of an object (its preset, colour and surface). The renderer reads them from
 * the material node the object is linked to before the object's own, so they are written to
 * both in one step, labelled as an edit of the object.
 */
export function updateObjectMaterial(sceneId: string, objectId: string, values: Params, label?: string): boolean {
  const scene = editableScene(sceneId);
  const object = scene && nodesOf(scene).find((n) => n.id === objectId);
  if (!scene || !object) return false;
  const material = linkedMaterialOf(scene, object);
  if (!material) return updateSceneNode(sceneId, objectId, { parameters: values }, label);
  const auto = nodeEditLabel(object, { parameters: values });
  const next = withNode(withNode(scene, objectId, { parameters: values }), material.id, { parameters: values });
  commitScenes(oneScene(scene, next), label ?? auto.label, label ? null : auto.key);
  return true;
}

export function updateSceneAndNode(sceneId: string, sceneFields: Params, nodeId: string, nodeFields: Params, label?: string, key?: string): boolean {
  const scene = editableScene(sceneId);
  if (!scene) return false;
  const merged = (s: StackItem): StackItem => {
    const next: StackItem = { ...s, ...sceneFields };
    for (const k of ['render', 'environment'])
      if (sceneFields[k] && typeof sceneFields[k] === 'object') (next as Params)[k] = { ...((s as Params)[k] as Params), ...(sceneFields[k] as Params) };
    return withNode(next, nodeId, nodeFields);
  };
  commitScenes(oneScene(scene, merged(scene)), label ?? `Updated ${sceneName(scene)}`, key ?? null);
  return true;
}

export function updateScene(sceneId: string, fields: Params): boolean {
  const scene = editableScene(sceneId);
  if (!scene) return false;
  let label = `Updated ${sceneName(scene)}`;
  let key: string | null = null;
  if (typeof fields.name === 'string' && fields.name !== scene.name) [label, key] = [`Renamed scene to "${fields.name}"`, `rename::${sceneId}`];
  else if (typeof fields.enabled === 'boolean' && Object.keys(fields).length === 1) label = `${fields.enabled ? 'Enabled' : 'Disabled'} ${sceneName(scene)}`;
  commitScenes(oneScene(scene, { ...scene, ...fields }), label, key);
  return true;
}

/** Several unlocked scenes changed in one step. */
export function updateScenes(changes: { sceneId: string; fields: Params }[], label?: string, key?: string): boolean {
  const edits = new Map<string, { before: StackItem; after: StackItem }>();
  for (const c of changes) {
    const scene = editableScene(c.sceneId);
    if (scene) edits.set(scene.id, { before: scene, after: { ...scene, ...c.fields } });
  }
  if (edits.size === 0) return false;
  commitScenes(edits, label ?? `Updated ${edits.size} 3D layers`, key ?? null);
  return true;
}

type DefaultOf = (scene: StackItem, path: string) => { found: boolean; value?: unknown };

/** The node of another scene matching one of the anchor scene: same type, same place among that type. */
function correspondingNode(anchor: StackItem, nodeId: string, other: StackItem): SceneNode | undefined {
  const nodes = nodesOf(anchor);
  const node = nodes.find((n) => n.id === nodeId);
  if (!node) return undefined;
  const rank = nodes.filter((n) => n.nodeType === node.nodeType).indexOf(node);
  return nodesOf(other).filter((n) => n.nodeType === node.nodeType)[rank];
}

/** The scene with the given paths of the anchor scene reset; null when none had a default. */
function resetIn(anchor: StackItem, scene: StackItem, paths: string[], defaultOf: DefaultOf): { next: StackItem; count: number } | null {
  let next = scene;
  let count = 0;
  for (const path of paths) {
    const head = path.slice(0, path.indexOf('.'));
    const key = path.slice(path.indexOf('.') + 1);
    const scoped = head === 'render' || head === 'environment';
    const node = scoped ? undefined : scene === anchor ? nodesOf(scene).find((n) => n.id === head) : correspondingNode(anchor, head, scene);
    if (!scoped && !node) continue;
    const d = defaultOf(scene, scoped ? path : `${node!.id}.${key}`);
    if (!d.found) continue;
    count += 1;
    next = scoped ? { ...next, [head]: { ...((next as Params)[head] as Params), [key]: d.value } } : withNode(next, node!.id, { parameters: { [key]: d.value } });
  }
  return count > 0 ? { next, count } : null;
}

/**
 * Resets paths of the anchor scene ("render.{key}", "environment.{key}" or "{node id}.{key}")
 * to the scene defaults in one step; with other selected scenes, their corresponding nodes
 * too. Paths without a default are left alone.
 */
export function resetScenePaths(sceneId: string, paths: string[], defaultOf: DefaultOf, otherSceneIds: string[] = []): boolean {
  const anchor = editableScene(sceneId);
  if (!anchor) return false;
  const scenes = [anchor, ...otherSceneIds.filter((id) => id !== sceneId).map(editableScene).filter((s): s is StackItem => s !== null)];
  const results = new Map<string, StackItem>();
  let anchorCount = 0;
  for (const scene of scenes) {
    const r = resetIn(anchor, scene, paths, defaultOf);
    // A scene already at those defaults is left out: nothing of it changes.
    if (!r || sameValue(r.next, scene)) continue;
    results.set(scene.id, r.next);
    if (scene === anchor) anchorCount = r.count;
  }
  if (results.size === 0) return false;
  const first = paths[0]!;
  const node = nodesOf(anchor).find((n) => n.id === first.slice(0, first.indexOf('.')));
  const label =
    results.size > 1
      ? `Reset parameters on ${results.size} layers`
      : anchorCount > 1
        ? `Reset ${sceneName(anchor)} (${anchorCount} parameters)`
        : node
          ? `Reset ${node.name ?? 'node'}: ${first.slice(first.indexOf('.') + 1)}`
          : `Reset ${sceneName(anchor)}: ${first}`;
  commit(replaceItems(useLayerStackStore.getState().items, (it) => results.get(it.id) ?? null), label, null);
  return true;
}

/** The panel's "Reset": the scene's settings and its nodes' parameters back to the scene defaults, one step. */
export function resetScene(sceneId: string): boolean {
  const scene = editableScene(sceneId);
  if (!scene) return false;
  const next = resetSceneParameters(scene);
  if (sameValue(next, scene)) return false;
  commitScenes(oneScene(scene, next), `Reset ${sceneName(scene)}`, null);
  return true;
}

/** The live preview of a gizmo drag: no history entry, the project not marked changed. */
export function previewSceneNodeParameters(sceneId: string, nodeId: string, parameters: Params): void {
  const items = useLayerStackStore.getState().items;
  useLayerStackStore.getState().setItems(replaceItems(items, (it) => (it.id === sceneId ? withNode(it, nodeId, { parameters }) : null)));
}

export function applyLightingPreset(scene: StackItem, preset: LightingPreset): boolean {
  const key = keyLightOf(scene);
  if (!key) return false;
  return updateSceneAndNode(
    scene.id,
    { environment: { ambientIntensity: preset.ambient.intensity, ambientColor: preset.ambient.color } },
    key.id,
    { parameters: { ...preset.key } },
    `Applied ${preset.label} lighting preset`,
  );
}

const sameNumber = (a: unknown, b: number) => typeof a === 'number' && Math.abs(a - b) < 1e-6;
const sameColor = (a: unknown, b: string) => typeof a === 'string' && a.trim().toLowerCase() === b.toLowerCase();

/**
 * The lighting preset the scene's key light and ambient light match (absent values read as
 * their defaults), else "custom".
 */
export function lightingPresetOf(scene: StackItem): string {
  const key = keyLightOf(scene);
  if (!key) return 'custom';
  const p: Params = { ...LIGHT_DEFAULTS, ...((key.parameters ?? {}) as Params) };
  const env: Params = { ...ENVIRONMENT_DEFAULTS, ...((scene.environment ?? {}) as Params) };
  const match = LIGHTING_PRESETS.find(
    (l) =>
      sameNumber(p.yaw, l.key.yaw) &&
      sameNumber(p.pitch, l.key.pitch) &&
      sameNumber(p.intensity, l.key.intensity) &&
      sameColor(p.color, l.key.color) &&
      sameNumber(env.ambientIntensity, l.ambient.intensity) &&
      sameColor(env.ambientColor, l.ambient.color),
  );
  return match?.id ?? 'custom';
}
