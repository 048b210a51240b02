// Adding stock media and stock models to the project, with the checks that the project did
// not change while the file downloaded.
import { Channel, invoke } from '../../bridge';
import { imageLayer, videoLayer, type AssetMeta, type VideoImport } from '../../documents/mediaLayers';
import { openImageAsDocument, openVideoAsDocument } from '../../documents/openMedia';
import { createLogger } from '../../shell/logger';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { currentProjectIdentity, isSameProject, useProjectStore } from '../../stores/projectStore';
import { assetHooks } from '../assets/add';
import { addImportedModelScene } from '../../components/effects/scene3d/addScene';
import { appendWithHistory } from '../shared/append';
import { setClipVisibilityLink } from '../../timeline/linkedClip';
import { resolveDrop, type DropTarget } from '../shared/dropPosition';
import { modelCredit, stockCredit, type StockItem, type StockModel } from './model';
import { defaultResolution, useStockModelStore } from './stores';

const log = createLogger('quorvane::ui::stock');

export const STOCK_TEXTS = {
  changed: 'The project changed during download. Choose Add to project again.',
  noSource: 'Could not open the stock media source.',
  modelChanged: 'The project changed during download. Add the model again.',
  modelNoSource: 'Open a project before adding a 3D model.',
  noPackage: 'No supported model package is available.',
};

/** The openers of documents; tests and automation pass their own. */
export interface Openers {
  openImageByPath: (path: string) => Promise<boolean>;
  openVideoByPath: (path: string) => Promise<boolean>;
}

export const defaultOpeners: Openers = { openImageByPath: (p) => openImageAsDocument(p), openVideoByPath: (p) => openVideoAsDocument(p) };

// The source image and the open project a download started over (saving or renaming the
// project keeps it the same project).
function snapshot() {
  return { source: useImageStore.getState().originalImageData, project: currentProjectIdentity() };
}

function changedSince(was: ReturnType<typeof snapshot>): boolean {
  const now = snapshot();
  return now.source !== was.source || !isSameProject(was.project, now.project);
}

const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export async function addStockMedia(item: StockItem, openers: Openers = defaultOpeners, drop: DropTarget | null = null): Promise<void> {
  const was = snapshot();
  const at = drop ? resolveDrop(useLayerStackStore.getState().items, drop) : null;
  if (typeof at === 'string') throw new Error(at);
  let path: string;
  try {
    path = await invoke<string>('download_stock_media', { id: item.id, kind: item.kind, url: item.downloadUrl });
  } catch (err) {
    assetHooks.track('operation_failed', { operation: 'media_import', error_code: 'io' });
    throw err;
  }
  if (changedSince(was)) throw new Error(STOCK_TEXTS.changed);
  const credit = stockCredit(item);
  // Opened as the document's source, the opener records the import (and its failure) itself.
  const openerRecords = !was.source;
  try {
    if (openerRecords) {
      const projects = useProjectStore.getState();
      const created = !projects.currentProject;
      if (created) await projects.createProject('Untitled Project', { origin: 'media' });
      const closeCreated = async () => {
        if (created) await useProjectStore.getState().closeProject({ forceDiscardIfPromptArmed: true });
      };
      let opened: boolean;
      try {
        opened = await (item.kind === 'video' ? openers.openVideoByPath(path) : openers.openImageByPath(path));
      } catch (err) {
        // An opener that fails (rather than declines) leaves no project of ours behind either.
        await closeCreated();
        throw err;
      }
      if (!opened) {
        await closeCreated();
        return;
      }
      const items = useLayerStackStore.getState().items;
      const first = items[0];
      if (!first || first.type !== 'image' || useImageStore.getState().imagePath !== path) {
        await closeCreated();
        throw new Error(STOCK_TEXTS.noSource);
      }
      const params = { ...((first.parameters as Record<string, unknown>) ?? {}), sourceCredit: credit };
      useLayerStackStore.setState({ items: [{ ...first, parameters: params }, ...items.slice(1)] });
    } else {
      let layer: StackItem;
      if (item.kind === 'video') {
        const video = await invoke<VideoImport>('import_video_layer', { path });
        if (changedSince(was)) throw new Error(STOCK_TEXTS.changed);
        layer = videoLayer(video, path, fileNameOf(path) || `stock-${item.id}.mp4`);
      } else {
        const asset = await invoke<AssetMeta>('import_asset_path', { path });
        if (changedSince(was)) throw new Error(STOCK_TEXTS.changed);
        layer = imageLayer(asset, { name: item.title || 'Image' });
      }
      (layer.parameters as Record<string, unknown>).sourceCredit = credit;
      const place = drop ? resolveDrop(useLayerStackStore.getState().items, drop) : null;
      if (typeof place === 'string') throw new Error(place);
      // A video's clip region first, so that the step of the add holds it.
      if (item.kind === 'video') setClipVisibilityLink(layer.id, true, layer.parameters as Record<string, unknown>);
      appendWithHistory([layer], `Added ${layer.name}`, place ? { at: place } : {});
      assetHooks.track('media_import_completed', { media_kind: item.kind === 'video' ? 'video' : 'image' });
    }
  } catch (err) {
    if (!openerRecords) assetHooks.track('operation_failed', { operation: 'media_import', error_code: 'decode' });
    throw err;
  }
}

let startingModel = false;

/** Adds a stock model to a 3D scene; answers false when the download was cancelled (or another runs). */
export async function addStockModel(model: StockModel, placement: 'selection' | 'root' = 'selection', chosen?: string | null): Promise<boolean> {
  const store = useStockModelStore;
  if (store.getState().download || startingModel) return false;
  const was = snapshot();
  // While the variants are looked up the add already counts as running: a second add is ignored.
  startingModel = true;
  let resolution: string | null;
  try {
    resolution = chosen ?? (await defaultResolution(model.id));
  } finally {
    startingModel = false;
  }
  if (!resolution) throw new Error(STOCK_TEXTS.noPackage);
  if (!was.source) throw new Error(STOCK_TEXTS.modelNoSource);
  const requestId = crypto.randomUUID();
  store.setState({ download: { requestId, modelId: model.id, downloaded: 0, total: 0 } });
  const progress = new Channel<{ downloaded: number; total: number }>((m) => {
    const d = store.getState().download;
    if (d?.requestId === requestId) store.setState({ download: { ...d, downloaded: m.downloaded, total: m.total } });
  });
  let cancelled = false;
  try {
    const meta = await invoke<AssetMeta>('import_stock_model', { id: model.id, resolution, requestId, progress });
    cancelled = cancelledIds.has(requestId);
    if (cancelled) return false;
    if (changedSince(was)) throw new Error(STOCK_TEXTS.modelChanged);
    addImportedModelScene({ ...meta, assetId: String(meta.assetId ?? meta.id ?? '') }, model.title, placement, { sourceCredit: modelCredit(model) });
    return true;
  } catch (err) {
    if (cancelledIds.has(requestId)) return false;
    throw err;
  } finally {
    cancelledIds.delete(requestId);
    progress.close();
    if (store.getState().download?.requestId === requestId) store.setState({ download: null });
  }
}

const cancelledIds = new Set<string>();

export async function cancelModelDownload(): Promise<void> {
  const d = useStockModelStore.getState().download;
  if (!d) return;
  cancelledIds.add(d.requestId);
  try {
    await invoke('cancel_stock_model', { requestId: d.requestId });
  } catch (err) {
    log.warn('cancel_stock_model failed', { error: String(err) });
  }
}
