// Opening files as new documents: images, videos, projects and examples, and the pickers.
import { recordSourceOpened, recordSourceOpenFailed, type SessionOptions, type SourceOpenOptions } from '../analytics/analyticsClient';
import { invoke } from '../bridge';
import { beginSourceTransition, pendingSourceWorkSettled } from '../canvas/sourceTransition';
import { useHistoryStore, withoutHistory } from '../history/historyStore';
import { detailWithUnavailable } from '../shell/commandAvailability';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify, reportError } from '../shell/notify';
import { useActivityStore } from '../stores/activityStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { readAnimationProject } from '../timeline/projectRecord';
import { documentParts } from './documentParts';
import { openFileDialog, type DialogFilter } from './fileDialogs';
import { extensionOf, fileKindOf, fileNameOf, IMAGE_EXTENSIONS, mimeOfImage, VIDEO_EXTENSIONS } from './fileKinds';
import { imageLayer, videoLayer, type AssetMeta, type VideoImport } from './mediaLayers';
import {
  askDocumentMayGo,
  confirmDocumentMayGo,
  LOCATING_BEFORE_PROJECT,
  LOCATING_BEFORE_SOURCE,
  refuseWhileLocating,
  replaceSourceDocument,
  replacingDocument,
  toldWhileHeld,
  type DocumentGoing,
} from './projectActions';
import { clearImageState, loadImageFrame } from './source';

const log = createLogger('quorvane::ui::documents');

export const OPEN_FILTERS: DialogFilter[] = [
  { name: 'quorvane & Media', extensions: [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS, 'qvane'] },
  { name: 'quorvane Project', extensions: ['qvane'] },
  { name: 'Images', extensions: IMAGE_EXTENSIONS },
  { name: 'Video', extensions: VIDEO_EXTENSIONS },
];
export const MEDIA_FILTERS: DialogFilter[] = [{ name: 'Images & video', extensions: [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS] }];

async function withActivity<T>(text: string, work: () => Promise<T>): Promise<T> {
  useActivityStore.getState().setActivity(text);
  try {
    return await work();
  } finally {
    useActivityStore.getState().clearActivity();
  }
}

/** Whether an image or video open goes ahead after the question; one that stops says why in the log. */
function documentMayGo(kind: 'image' | 'video', path: string, answer: DocumentGoing): boolean {
  if (answer === 'locating') log.info(`${kind} open refused while a missing source is being located`, { path });
  else if (answer === 'kept') log.info(`${kind} open cancelled at the unsaved-changes question`, { path });
  return answer === 'go';
}

export async function openImageAsDocument(
  path: string,
  options: { skipGuard?: boolean; analytics?: SourceOpenOptions } = {},
): Promise<boolean> {
  if (!options.skipGuard && !documentMayGo('image', path, await askDocumentMayGo(LOCATING_BEFORE_SOURCE))) return false;
  return replacingDocument(() => openImageDocument(path, options.analytics));
}

async function openImageDocument(path: string, analytics: SourceOpenOptions | undefined): Promise<boolean> {
  const lock = beginSourceTransition();
  const hadProject = useProjectStore.getState().currentProject !== null;
  try {
    await withActivity('Loading image...', async () => {
      await withoutHistory(async () => {
        await pendingSourceWorkSettled();
        refuseWhileLocating(LOCATING_BEFORE_SOURCE);
        await clearImageState();
        await invoke('clear_effect_cache').catch(() => {});
        documentParts().clearAudio();
        await replaceSourceDocument();
        await invoke('load_and_store_image', { path });
        const frame = await loadImageFrame(path);
        try {
          const asset = await invoke<AssetMeta>('import_asset_path', { path });
          const layer = imageLayer({ ...asset, mime: asset.mime ?? mimeOfImage(path) }, { locked: true });
          useLayerStackStore.setState({ items: [layer], selectedEffectId: null, selectedEffectIds: [] });
        } catch (err) {
          log.warn('Layer 0 not created (asset import failed)', { error: errorText(err) });
        }
        // The picture shows once its base layer is in place: the effects can be added from
        // then on, and one added at once is not replaced by the base layer arriving after it.
        useImageStore.getState().setOriginalImage(frame, path);
      });
    });
    useHistoryStore.getState().resetHistory(`Loaded image ${fileNameOf(path)}`, 'image_opened');
    recordSourceOpened('image', hadProject, analytics);
    notify('success', 'Image loaded');
    return true;
  } catch (err) {
    recordSourceOpenFailed(analytics);
    reportError('Failed to load image', detailWithUnavailable(`Couldn't open ${path}.`, err), err, {
      remediation: 'Check the file isn\'t corrupt, has a supported format (PNG / JPEG / WebP / TIFF / BMP / GIF), and is readable.',
      dedupKey: `image-load:${path}`,
    });
    throw err;
  } finally {
    lock.end();
  }
}

/** Replaces the document by a video project of an imported video whose first frame is decoded. */
export function showVideoDocument(path: string, video: VideoImport, first: ImageData): void {
  useImageStore.getState().setOriginalImage(first, path);
  const meta = video.meta ?? {};
  const fps = meta.avgFrameRate && meta.avgFrameRate > 0 ? meta.avgFrameRate : 30;
  const frames = Math.max(1, meta.nbFrames ?? 1);
  const name = fileNameOf(path);
  useTimelineStore.setState({ project: readAnimationProject({ name, frameRate: fps, duration: Math.max(1 / fps, frames / fps), tracks: [] }) });
  documentParts().setVideoSource({
    videoId: video.videoId,
    path,
    filename: name,
    width: meta.displayWidth ?? first.width,
    height: meta.displayHeight ?? first.height,
    frameRate: fps,
    frameCount: frames,
    duration: frames / fps,
    hasAudio: meta.hasAudio ?? false,
    trimIn: 0,
    trimOut: frames,
    meta,
  });
  useTimelineStore.getState().setPreviewMode('animation');
  const layer = videoLayer(video, path, name, { locked: true, mime: `video/${extensionOf(path) || 'mp4'}` });
  useLayerStackStore.setState({ items: [layer], selectedEffectId: null, selectedEffectIds: [] });
}

export async function openVideoAsDocument(
  path: string,
  options: { skipGuard?: boolean; analytics?: SourceOpenOptions } = {},
): Promise<boolean> {
  if (!options.skipGuard && !documentMayGo('video', path, await askDocumentMayGo(LOCATING_BEFORE_SOURCE))) return false;
  return replacingDocument(() => openVideoDocument(path, options.analytics));
}

async function openVideoDocument(path: string, analytics: SourceOpenOptions | undefined): Promise<boolean> {
  const lock = beginSourceTransition();
  const hadProject = useProjectStore.getState().currentProject !== null;
  try {
    await withActivity('Loading video...', async () => {
      await withoutHistory(async () => {
        await pendingSourceWorkSettled();
        refuseWhileLocating(LOCATING_BEFORE_SOURCE);
        await clearImageState();
        await invoke('clear_effect_cache').catch(() => {});
        documentParts().clearAudio();
        await replaceSourceDocument();
        const video = await invoke<VideoImport>('import_video_source', { path });
        const { decodePlainFrame, toImageData } = await import('../canvas/frameHeader');
        const f = decodePlainFrame(await invoke<ArrayBuffer>('decode_video_frame', { videoId: video.videoId, frame: 0 }));
        showVideoDocument(path, video, toImageData(f.pixels, f.width, f.height, f.colorSpace));
      });
    });
    useHistoryStore.getState().resetHistory(`Loaded video ${fileNameOf(path)}`, 'video_opened');
    recordSourceOpened('video', hadProject, analytics);
    notify('success', 'Video loaded');
    return true;
  } catch (err) {
    recordSourceOpenFailed(analytics);
    reportError('Failed to load video', detailWithUnavailable(`Couldn't open ${path}.`, err), err, {
      remediation: 'Check the file is a supported video (MP4 / MOV / WebM / MKV) and is readable.',
      dedupKey: `video-load:${path}`,
    });
    throw err;
  } finally {
    lock.end();
  }
}

export async function openProjectByPath(path: string, options: { skipGuard?: boolean } = {}): Promise<boolean> {
  if (!options.skipGuard && !(await confirmDocumentMayGo(LOCATING_BEFORE_PROJECT))) return false;
  try {
    const opened = await withActivity('Loading project...', () => useProjectStore.getState().loadProject(path));
    if (opened) notify('success', 'Project loaded');
    return opened;
  } catch (err) {
    reportError('Failed to load project', detailWithUnavailable(`Couldn't open ${path}.`, err), err, {
      remediation: "Check the .qvane file isn't corrupt and was saved by a compatible quorvane build. Copy these details if you'd like to report the issue.",
      dedupKey: `project-load:${path}`,
    });
    throw err;
  }
}

export async function openExampleById(id: string, analytics: SessionOptions = {}): Promise<boolean> {
  if (!(await confirmDocumentMayGo(LOCATING_BEFORE_PROJECT))) return false;
  try {
    const opened = await withActivity('Loading example...', () => useProjectStore.getState().loadExampleProject(id, analytics));
    if (opened) notify('success', 'Example loaded');
    return opened;
  } catch (err) {
    reportError('Failed to load example', detailWithUnavailable(`Couldn't open the "${id}" example.`, err), err, {
      remediation:
        "This is a bundled example — if it consistently fails to open, the app install may be corrupt. Copy these details if you'd like to report the issue.",
      dedupKey: `example-load:${id}`,
    });
    throw err;
  }
}

/** Opens a path as a project, a video or an image, by its extension. */
export async function openByPath(path: string, options: { skipGuard?: boolean } = {}): Promise<boolean> {
  // A file dropped or opened by the system while an export renders from the open document.
  if (toldWhileHeld()) return false;
  const kind = fileKindOf(path);
  if (kind === 'project') return openProjectByPath(path, options);
  if (kind === 'video') return openVideoAsDocument(path, options);
  return openImageAsDocument(path, options);
}

function quietly(work: Promise<boolean>): Promise<boolean> {
  return work.catch((err: unknown) => {
    log.warn('open failed', { error: errorText(err) });
    return false;
  });
}

async function pick(title: string, filters: DialogFilter[]): Promise<string | null> {
  try {
    const picked = await openFileDialog({ title, filters });
    return picked[0] ?? null;
  } catch (err) {
    notify('error', `Couldn't open file picker: ${errorText(err)}`);
    return null;
  }
}

export async function pickAndOpen(): Promise<boolean> {
  const path = await pick('Open', OPEN_FILTERS);
  return path ? quietly(openByPath(path)) : false;
}

export async function pickMediaAsNewDocument(): Promise<boolean> {
  const path = await pick('New from media', MEDIA_FILTERS);
  return path ? quietly(openByPath(path)) : false;
}

export async function pickProject(): Promise<boolean> {
  const path = await pick('Open Project', [OPEN_FILTERS[1]]);
  return path ? quietly(openProjectByPath(path)) : false;
}
