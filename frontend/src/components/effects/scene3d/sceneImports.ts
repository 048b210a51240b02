// Files imported into 3D scenes: a model or an SVG for an object, an HDR for the environment.
// A failure leaves the scene unchanged and shows its notice.
import { invoke } from '../../../bridge';
import { openFileDialog, type DialogFilter } from '../../../documents/fileDialogs';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { notify } from '../../../shell/notify';
import { findLayer } from '../../../layers/model';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import type { Params } from '../paths';
import { addImportedModelScene, addSvgScene, modelParameters, retypedParameters, type ModelImport } from './addScene';
import { nodesOf, updateSceneAndNode, updateSceneNode } from './sceneEdits';

const log = createLogger('quorvane::ui::scene3d');

export const IMPORT_FILTERS: Record<'model' | 'svg' | 'hdr', DialogFilter> = {
  model: { name: '3D Models', extensions: ['glb', 'gltf', 'obj'] },
  svg: { name: 'SVG', extensions: ['svg'] },
  hdr: { name: 'Radiance HDR', extensions: ['hdr'] },
};

interface AssetMeta {
  assetId?: string;
  id?: string;
  filename?: string;
}

async function pick(filter: DialogFilter): Promise<string | null> {
  const picked = await openFileDialog({ multiple: false, filters: [filter] });
  return picked[0] ?? null;
}

/**
 * Runs one import; answers whether it changed the scene. With `pickerFailure`, a picker that
 * cannot open gives that notice instead of the import's.
 */
async function importFile<T>(filter: DialogFilter, command: string, failure: string, apply: (answer: T) => boolean, pickerFailure?: string): Promise<boolean> {
  let path: string | null = null;
  try {
    try {
      path = await pick(filter);
    } catch (err) {
      if (!pickerFailure) throw err;
      notify('error', `${pickerFailure}: ${errorText(err)}`, { target: 'quorvane::ui::scene3d' });
      return false;
    }
    if (!path) return false;
    const answer = await invoke<T>(command, { path });
    if (!answer || typeof answer !== 'object') throw new Error('empty answer');
    return apply(answer);
  } catch (err) {
    const text = errorText(err);
    log.error('import failed', { command, path, error: text });
    notify('error', `${failure}: ${text}`, { target: 'quorvane::ui::scene3d' });
    return false;
  }
}

function objectParameters(sceneId: string, nodeId: string): Params | null {
  const scene = findLayer(useLayerStackStore.getState().items, sceneId);
  const node = scene && nodesOf(scene).find((n) => n.id === nodeId);
  return node ? ((node.parameters ?? {}) as Params) : null;
}

const assetIdOf = (meta: AssetMeta) => String(meta.assetId ?? meta.id ?? '');

/**
 * A new 3D scene around a picked model or SVG file (the Layer menu's "Import 3D Model…" and
 * "3D SVG"); answers whether one was added. A cancelled picker adds nothing.
 */
export function addSceneFromFile(kind: 'model' | 'svg'): Promise<boolean> {
  const command = kind === 'model' ? 'import_model_asset_path' : 'import_svg_asset_path';
  const failure = kind === 'model' ? "Couldn't import 3D model" : "Couldn't import SVG";
  return importFile<ModelImport & AssetMeta>(
    IMPORT_FILTERS[kind],
    command,
    failure,
    (meta) => {
      if (kind === 'model') addImportedModelScene({ ...meta, assetId: assetIdOf(meta) });
      else addSvgScene({ assetId: assetIdOf(meta), assetFilename: meta.filename ?? '' });
      return true;
    },
    "Couldn't open file picker",
  );
}

/** A model file for an object: it becomes an imported mesh keeping its placement and material. */
export function importModelInto(sceneId: string, nodeId: string): Promise<boolean> {
  return importFile<ModelImport & AssetMeta>(IMPORT_FILTERS.model, 'import_model_asset_path', "Couldn't import 3D model", (meta) => {
    const own = objectParameters(sceneId, nodeId);
    if (!own) return false;
    const parameters = retypedParameters(own, 'importedMesh', modelParameters({ ...meta, assetId: assetIdOf(meta) }));
    return updateSceneNode(sceneId, nodeId, { nodeType: 'importedMesh', parameters }, meta.filename ? `Imported ${meta.filename}` : 'Imported 3D Model');
  });
}

/** An SVG file for an object: it becomes an extruded SVG mesh keeping its placement and material. */
export function importSvgInto(sceneId: string, nodeId: string): Promise<boolean> {
  return importFile<AssetMeta>(IMPORT_FILTERS.svg, 'import_svg_asset_path', "Couldn't import SVG", (meta) => {
    const own = objectParameters(sceneId, nodeId);
    if (!own) return false;
    const parameters = retypedParameters(own, 'svgMesh', { assetId: assetIdOf(meta), assetFilename: meta.filename ?? '' });
    return updateSceneNode(sceneId, nodeId, { nodeType: 'svgMesh', parameters }, meta.filename ? `Imported ${meta.filename}` : 'Imported SVG');
  });
}

/** A custom HDR for the scene's lighting and reflections. */
export function importEnvironment(sceneId: string): Promise<boolean> {
  return importFile<AssetMeta>(IMPORT_FILTERS.hdr, 'import_environment_asset_path', "Couldn't import HDR environment", (meta) =>
    updateSceneAndNode(
      sceneId,
      { environment: { lightingSource: 'environment', environmentPreset: 'custom', environmentAssetId: assetIdOf(meta), environmentAssetFilename: meta.filename ?? '' } },
      '',
      {},
    ),
  );
}
