// Adding library assets to the project: user assets as image, video or 3D layers, built-in
// shapes and 3D logos as 3D scene objects, flat logos as image layers; with a replace target
// the chosen 3D asset takes the place of a scene object instead.
import { recordMediaImported, recordOperationFailed } from '../../analytics/analyticsClient';
import { invoke } from '../../bridge';
import { addImportedModelScene, addPrimitiveScene, addSvgScene, retypedParameters, type ModelImport, type ScenePlacement } from '../../components/effects/scene3d/addScene';
import { nodesOf, updateSceneNode } from '../../components/effects/scene3d/sceneEdits';
import { findLayer } from '../../layers/model';
import { imageLayer, videoLayer, type AssetMeta, type VideoImport } from '../../documents/mediaLayers';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { createLogger } from '../../shell/logger';
import { appendWithHistory } from '../shared/append';
import { setClipVisibilityLink } from '../../timeline/linkedClip';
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

/** Hooks of other areas: the analytics events. */
export const assetHooks: {
  track: (event: string, fields: Record<string, unknown>) => void;
} = {
  track: (event, fields) => {
    log.info('usage event', { event, ...fields });
    if (event === 'media_import_completed') recordMediaImported(fields.media_kind === 'video' ? 'video' : 'image');
    if (event === 'operation_failed') recordOperationFailed('media_import', fields.error_code === 'io' ? 'io' : 'decode');
  },
};

function sourceGuard(): () => void {
  const source = useImageStore.getState().originalImageData;
  if (!source) throw new Error(TEXTS.noSource);
  return () => {
    if (useImageStore.getState().originalImageData !== source) throw new Error(TEXTS.changed);
  };
}

export async function addUserAsset(asset: UserAsset): Promise<void> {
  try {
    const check = sourceGuard();
    const prepared = await invoke<{ kind: string; path?: string; meta?: AssetMeta | null }>('prepare_user_asset', { id: asset.id });
    check();
    if (prepared.kind === 'model') {
      if (!prepared.meta) throw new Error(TEXTS.noModel);
      const meta = prepared.meta as AssetMeta & ModelImport;
      addImportedModelScene({ ...meta, assetId: String(meta.assetId ?? meta.id ?? ''), filename: meta.filename ?? asset.filename }, undefined, 'root');
      return;
    }
    if (prepared.kind === 'video') {
      const path = prepared.path ?? '';
      const video = await invoke<VideoImport>('import_video_layer', { path });
      check();
      const layer = videoLayer(video, path, asset.filename);
      // The clip's region first, so that the step of the add holds it.
      setClipVisibilityLink(layer.id, true, layer.parameters as Record<string, unknown>);
      appendWithHistory([layer], `Added ${asset.filename}`);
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

function replaceNode(target: ReplaceTarget, title: string, kind: 'primitiveMesh' | 'svgMesh', patch: Record<string, unknown>): void {
  const scene = findLayer(useLayerStackStore.getState().items, target.sceneId);
  const node = scene?.kind === 'scene3d' ? nodesOf(scene).find((n) => n.id === target.nodeId) : undefined;
  const replaceable = ['primitiveMesh', 'importedMesh', 'svgMesh'];
  if (!node || !replaceable.includes(String(node.nodeType))) throw new Error(TEXTS.modelGone);
  const parameters = retypedParameters((node.parameters ?? {}) as Record<string, unknown>, kind, patch, false);
  if (!updateSceneNode(target.sceneId, target.nodeId, { nodeType: kind, name: title, parameters }, `Changed model to ${title}`)) throw new Error(TEXTS.modelGone);
}

export function bundledAsset(id: string): BundledAsset | null {
  return BUNDLED_ASSETS.find((a) => a.id === id) ?? null;
}

/** Whether "Replace model" is offered for an entry while a replace target is set. */
export function canReplaceWith(entry: { source: 'user' } | { source: 'bundled'; asset: BundledAsset }): boolean {
  return entry.source === 'bundled' && entry.asset.format !== 'svg';
}

export async function addBundledAsset(id: string, target: ReplaceTarget | null = null, placement: ScenePlacement = 'root'): Promise<void> {
  const entry = bundledAsset(id);
  if (!entry) throw new Error(TEXTS.unknown);
  const check = sourceGuard();
  if (entry.format === 'shape') {
    if (target) return replaceNode(target, entry.title, 'primitiveMesh', { primitive: entry.id, materialMode: 'override_all' });
    addPrimitiveScene(entry.id, placement);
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
  const asset = { assetId: String(meta.assetId ?? meta.id ?? ''), assetFilename: filename };
  const relief = { depth: logoDepth(entry.logoId), normalStrength: 0, grainStrength: 0 };
  if (target) return replaceNode(target, entry.title, 'svgMesh', { ...asset, ...relief });
  addSvgScene(asset, entry.title, placement, relief);
}
