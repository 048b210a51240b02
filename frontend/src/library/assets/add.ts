// Adding library assets to the project: user assets as image, video or 3D layers, built-in
// shapes and 3D logos as 3D scene objects, flat logos as image layers; with a replace target
// the chosen 3D asset takes the place of a scene object instead.
import { invoke } from '../../bridge';
import { recordHistoryStep } from '../../history/historyStore';
import { findLayer, mapItem, newId } from '../../layers/model';
import { imageLayer, videoLayer, type AssetMeta, type VideoImport } from '../../documents/mediaLayers';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { createLogger } from '../../shell/logger';
import { appendWithHistory } from '../shared/append';
import { BUNDLED_ASSETS, logoDepth, type BundledAsset } from './catalogue';
import type { UserAsset } from './model';

const log = createLogger('quorvane::ui::bundled');

export const TEXTS = {
  noSource: 'Open a project to add an asset.',
  changed: 'The project changed. Add the asset again.',
  unknown: 'Unknown bundled asset.',
  modelGone: 'The model was removed. Choose a model again.',
  flatCannotReplace: 'Choose a 3D asset to replace a model.',
  noModel: 'Missing model data.',
  noImage: 'Missing image data.',
};

export interface ReplaceTarget {
  sceneId: string;
  nodeId: string;
}

/** Hooks of other areas: the clip visibility region and the analytics events. */
export const assetHooks: {
  linkClipVisibility: (layerId: string) => void;
  track: (event: string, fields: Record<string, unknown>) => void;
} = {
  linkClipVisibility: () => {},
  track: (event, fields) => log.info('usage event', { event, ...fields }),
};

function sourceGuard(): () => void {
  const source = useImageStore.getState().originalImageData;
  if (!source) throw new Error(TEXTS.noSource);
  return () => {
    if (useImageStore.getState().originalImageData !== source) throw new Error(TEXTS.changed);
  };
}

const identity = () => ({ position: { x: 0, y: 0, z: 0 }, rotation: { x: 0, y: 0, z: 0 }, scale: { x: 1, y: 1, z: 1 } });

/** A 3D scene holding one object with a camera and a light. */
export function sceneWith(name: string, object: Record<string, unknown>): StackItem {
  const cameraId = newId('camera');
  return {
    kind: 'scene3d',
    id: newId('scene3d'),
    name,
    enabled: true,
    order: 0,
    blendMode: 'normal',
    opacity: 1,
    cameraId,
    children: [
      { id: cameraId, kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, order: 0, parameters: { yaw: -28, pitch: 24, distance: 2.7 } } as unknown as StackItem,
      { id: newId('light'), kind: 'light', nodeType: 'directionalLight', name: 'Key Light', enabled: true, order: 1, parameters: { intensity: 1 } } as unknown as StackItem,
      { id: newId('object'), kind: 'object', enabled: true, order: 2, name, ...object } as unknown as StackItem,
    ],
  };
}

export async function addUserAsset(asset: UserAsset): Promise<void> {
  const check = sourceGuard();
  try {
    const prepared = await invoke<{ kind: string; path?: string; meta?: AssetMeta | null }>('prepare_user_asset', { id: asset.id });
    check();
    if (prepared.kind === 'model') {
      if (!prepared.meta) throw new Error(TEXTS.noModel);
      const meta = prepared.meta;
      const layer = sceneWith(asset.title, { nodeType: 'importedMesh', parameters: { assetId: meta.assetId ?? meta.id, filename: meta.filename ?? asset.filename, transform: identity() } });
      appendWithHistory([layer], `Added ${asset.title}`);
      return;
    }
    if (prepared.kind === 'video') {
      const path = prepared.path ?? '';
      const video = await invoke<VideoImport>('import_video_layer', { path });
      check();
      const layer = videoLayer(video, path, asset.filename);
      appendWithHistory([layer], `Added ${asset.filename}`);
      assetHooks.linkClipVisibility(layer.id);
    } else {
      if (!prepared.meta) throw new Error(TEXTS.noImage);
      const layer = imageLayer(prepared.meta, { name: asset.title });
      appendWithHistory([layer], `Added ${asset.title}`);
    }
    assetHooks.track('media_import_completed', { media_kind: prepared.kind === 'video' ? 'video' : 'image' });
  } catch (err) {
    assetHooks.track('operation_failed', { operation: 'media_import', error_code: 'decode' });
    throw err;
  }
}

function textBytes(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}

function replaceNode(target: ReplaceTarget, title: string, change: Record<string, unknown>): void {
  const items = useLayerStackStore.getState().items;
  const scene = findLayer(items, target.sceneId);
  const nodes = (scene?.children ?? []) as unknown as Record<string, unknown>[];
  const node = nodes.find((n) => n.id === target.nodeId);
  const replaceable = ['primitiveMesh', 'importedMesh', 'svgMesh'];
  if (!scene || scene.kind !== 'scene3d' || !node || !replaceable.includes(String(node.nodeType))) throw new Error(TEXTS.modelGone);
  const params = (node.parameters ?? {}) as Record<string, unknown>;
  const keep = Object.fromEntries(['transform', 'position', 'rotation', 'scale'].filter((k) => k in params).map((k) => [k, params[k]]));
  const next = mapItem(items, scene.id, (s) => ({
    ...s,
    children: (s.children ?? []).map((n) =>
      n.id === target.nodeId ? ({ ...n, name: title, ...change, parameters: { ...((change.parameters as object) ?? {}), ...keep } } as StackItem) : n,
    ),
  }));
  useLayerStackStore.setState({ items: next });
  useProjectStore.getState().markDirty();
  recordHistoryStep(`Changed model to ${title}`);
}

export function bundledAsset(id: string): BundledAsset | null {
  return BUNDLED_ASSETS.find((a) => a.id === id) ?? null;
}

/** Whether "Replace model" is offered for an entry while a replace target is set. */
export function canReplaceWith(entry: { source: 'user' } | { source: 'bundled'; asset: BundledAsset }): boolean {
  return entry.source === 'bundled' && entry.asset.format !== 'svg';
}

export async function addBundledAsset(id: string, target: ReplaceTarget | null = null): Promise<void> {
  const entry = bundledAsset(id);
  if (!entry) throw new Error(TEXTS.unknown);
  const check = sourceGuard();
  if (entry.format === 'shape') {
    const mesh = { nodeType: 'primitiveMesh', parameters: { primitive: entry.id, materialMode: 'override_all', transform: identity() } };
    if (target) return replaceNode(target, entry.title, mesh);
    appendWithHistory([sceneWith(entry.title, mesh)], `Added ${entry.title}`);
    return;
  }
  if (entry.format === 'svg' && target) throw new Error(TEXTS.flatCannotReplace);
  const filename = `${entry.logoId}.svg`;
  const command = entry.format === 'svg' ? 'import_asset_bytes' : 'import_svg_asset_bytes';
  const meta = await invoke<AssetMeta & { byteLen?: number }>(command, { bytes: textBytes(entry.svg ?? ''), filename });
  check();
  if (entry.format === 'svg') {
    const layer = imageLayer({ ...meta, mime: meta.mime ?? 'image/svg+xml' }, { name: entry.title });
    (layer.parameters as Record<string, unknown>).assetByteLen = meta.byteLen ?? 0;
    appendWithHistory([layer], `Added ${entry.title}`);
    return;
  }
  const svg = {
    nodeType: 'svgMesh',
    parameters: { assetId: meta.assetId ?? meta.id, filename, depth: logoDepth(entry.logoId), normalStrength: 0, grainStrength: 0, transform: identity() },
  };
  if (target) return replaceNode(target, entry.title, svg);
  appendWithHistory([sceneWith(entry.title, svg)], `Added ${entry.title}`);
}
