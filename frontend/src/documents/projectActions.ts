// The document actions of the project store: create, open, open an example, restore,
// save, save as, close, and the unsaved-changes guard.
import { invoke } from '../bridge';
import { waitForRenderIdle } from '../canvas/renderClient';
import { defaultRenderScale, isRenderScale, useRenderStateStore } from '../canvas/renderStateStore';
import { beginSourceTransition, pendingSourceWorkSettled, type SourceTransitionHandle } from '../canvas/sourceTransition';
import { useHistoryStore, withoutHistory } from '../history/historyStore';
import { isCommandUnavailable } from '../shell/commandAvailability';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify, reportWarning } from '../shell/notify';
import { confirmDialog, useConfirmStore } from '../stores/confirmStore';
import { sourceZoom, useImageStore, type CanvasResize, type RgbaBytes } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import {
  captureAnalyticsSnapshot,
  recordOperationFailed,
  recordProjectCreated,
  recordProjectOpened,
  recordProjectSaved,
  type SessionOptions,
} from '../analytics/analyticsClient';
import { installProjectActions, useProjectStore, type ProjectDocument, type SaveOptions } from '../stores/projectStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore, type PreviewMode } from '../stores/timelineStore';
import { withOmittedMembers } from '../timeline/projectRecord';
import type { AnimationProject } from '../timeline/types';
import { rederiveAutomaticRegions, type RegionProject } from './animationRegions';
import { documentParts } from './documentParts';
import { currentDocumentEpoch, documentHold, endDocumentEpoch, isDocumentReplacing, replacingDocument } from './documentReplacement';
import { saveFileDialog, openFileDialog } from './fileDialogs';
import { extensionOf, fileNameOf, projectFileNameFor, withProjectExtension } from './fileKinds';
import { installHistoryBinding } from './historyBinding';
import { mapItems, parametersOf, walkItems } from './mediaLayers';
import {
  assertProjectRecord,
  freshProjectRecord,
  mediaDimensions,
  normaliseProjectRecord,
  type MediaRecord,
  type QuorvaneProject,
} from './projectRecord';
import { useRelinkStore } from './relinkStore';
import { checkVideoLayer, savedVideoLayer } from './replacementRules';
import {
  backgroundText,
  clearImageState,
  createBlankSource,
  loadImageFrame,
  parseBackground,
  repeatResizes,
  sameColor,
  savedResizes,
  sendCanvasBackground,
  sleep,
} from './source';
import { noteEmbeddedSourceCopy } from './sourceName';
import { makeThumbnail } from './thumbnail';

const log = createLogger('quorvane::ui::project');

export const PROJECT_FILTER = { name: 'quorvane Project', extensions: ['qvane'] };
export const RENDER_IDLE_TIMEOUT_MS = 30_000;
export const CLOSE_REPEAT_MS = 450;

function logWarn(what: string) {
  return (err: unknown) => log.warn(`${what} failed`, { error: errorText(err) });
}

function locating(): boolean {
  return useRelinkStore.getState().isRelinking;
}

export const LOCATING_BEFORE_CREATE = 'Finish locating the media source before creating another project.';
export const LOCATING_BEFORE_SOURCE = 'Finish locating the media source before opening another source.';
export const LOCATING_BEFORE_PROJECT = 'Finish locating the media source before opening another project.';
export const LOCATING_BEFORE_CLOSE = 'Finish locating the media source before closing the project.';
export const LOCATING_BEFORE_UPDATE = 'Finish locating the media source before restarting to install the update.';

/**
 * Fails with `text` while a missing source is being located: no document may replace the open
 * one then. A replacement asks before it clears anything, so a refusal leaves the document whole.
 */
export function refuseWhileLocating(text: string): void {
  if (locating()) throw new Error(text);
}

/** Tells the person in the error banner why the action they asked for does nothing. */
const tellInBanner = (text: string) => notify('error', text, { key: text });

/**
 * Whether the open document may not be closed or replaced now (an export renders from it); the
 * person is then told why in the error banner.
 */
export function toldWhileHeld(): boolean {
  const held = documentHold();
  if (held) tellInBanner(held);
  return held !== null;
}

/**
 * Whether a missing source is being located now; the person is then told with `text` why the
 * action they asked for does nothing.
 */
function toldWhileLocating(text: string, tell: (text: string) => void = tellInBanner): boolean {
  if (!locating()) return false;
  tell(text);
  return true;
}

function setStore(patch: Partial<ReturnType<typeof useProjectStore.getState>>) {
  useProjectStore.setState(patch);
}

// The document operations (create, open, save) that run now: the store's loading flag is up
// while any of them runs, so one that ends (a save while another project opens) leaves it up
// for the others.
let loadingOperations = 0;

/** Raises the loading flag for one operation; the answer, called once at its end, lowers it. */
function startLoading(): () => void {
  loadingOperations += 1;
  setStore({ isLoading: true, error: null });
  return () => {
    loadingOperations -= 1;
    if (loadingOperations === 0) setStore({ isLoading: false });
  };
}

function clearTransientAdvanced(): void {
  useSettingsStore.getState().setTransientAdvancedByDefault(null);
}

/** Pauses playback, cancels renders and waits until none runs (30 s at most). */
async function quietRenders(): Promise<void> {
  documentParts().pausePlayback();
  await invoke('cancel_render').catch(logWarn('cancel_render'));
  await waitForRenderIdle({ timeoutMs: RENDER_IDLE_TIMEOUT_MS });
}

export { currentDocumentEpoch, isDocumentReplacing, replacingDocument };

/**
 * `answer` once it has come, as long as the document it is for is still the open one and stays:
 * when that document went (closed or replaced) meanwhile, fails with `gone()`; when it is being
 * closed or replaced as the answer comes, with `replacing()`.
 */
export async function forSameDocument<T>(answer: Promise<T>, gone: () => Error, replacing: () => Error = gone): Promise<T> {
  const epoch = currentDocumentEpoch();
  const value = await answer;
  if (currentDocumentEpoch() !== epoch) throw gone();
  if (isDocumentReplacing()) throw replacing();
  return value;
}

function clearEditorDocument(): void {
  endDocumentEpoch();
  withoutHistory(() => {
    useImageStore.getState().clearImage();
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    // The timeline goes with its project: the playhead, the view and the selection start afresh
    // (the clipboards stay, so keyframes copied in one document paste into the next).
    const timeline = useTimelineStore.getState();
    timeline.pause();
    useTimelineStore.setState({ project: null, timelineViewport: { zoom: 1, scrollSec: 0 } });
    timeline.setCurrentTime(0);
    timeline.clearSelection();
    timeline.setPreviewMode('still');
  });
}

/** Clears the page's side of a document that is closed: the editor and the parts other stores hold. */
function clearClosedDocument(): void {
  withoutHistory(() => {
    clearEditorDocument();
    const parts = documentParts();
    parts.clearControlBindings();
    parts.clearAiActivity();
    parts.setVideoSource(null);
    parts.clearAudio();
  });
}

// ---- The unsaved-changes guard ----

// Changes of a picture or video opened as a new document count as well: it has no project
// record until its first save.
function hasUnsavedChanges(): boolean {
  const s = useProjectStore.getState();
  return s.isDirty && (s.currentProject !== null || useImageStore.getState().originalImageData !== null);
}

export async function confirmDiscardOrSave(actionWord = 'switching'): Promise<boolean> {
  if (locating()) return false;
  const s = useProjectStore.getState();
  if (!hasUnsavedChanges()) return true;
  const name = s.currentProject?.name?.trim();
  const content = name
    ? `You have unsaved changes in "${name}". Save them before ${actionWord}?`
    : `You have unsaved changes. Save them before ${actionWord}?`;
  const answer = await confirmDialog({
    title: 'Unsaved changes',
    content,
    okText: 'Save',
    extraText: "Don't Save",
    extraDanger: true,
    cancelText: 'Cancel',
  });
  // A locate begun while the question was open holds the document as it is: nothing is saved
  // or discarded.
  if (locating()) return false;
  if (answer === 'extra') return true;
  if (answer !== 'ok') return false;
  try {
    const store = useProjectStore.getState();
    return store.projectPath ? await store.saveProject() : await store.saveProjectAs();
  } catch (err) {
    log.warn('save before replacing the document failed', { error: errorText(err) });
    notify('error', `Project save failed: ${errorText(err)}`);
    return false;
  }
}

/**
 * Whether the open document may go: `'go'`; `'kept'` when the person kept it at the
 * unsaved-changes question (Cancel, or a save that failed or was cancelled); `'locating'` when a
 * missing source is being located, also one that began while the question was open.
 */
export type DocumentGoing = 'go' | 'kept' | 'locating';

/**
 * The unsaved-changes question before the person closes or replaces the open document (the
 * app's close and an update's restart too). While a missing source is being located the
 * document may not go, and the person is told why with `refusal` (in the error banner, unless
 * `tell` shows it elsewhere).
 */
export async function askDocumentMayGo(refusal: string, actionWord?: string, tell?: (text: string) => void): Promise<DocumentGoing> {
  if (toldWhileLocating(refusal, tell)) return 'locating';
  // The question as the store holds it, as every other caller asks it.
  const proceed = await useProjectStore.getState().confirmDiscardOrSave(actionWord);
  if (toldWhileLocating(refusal, tell)) return 'locating';
  return proceed ? 'go' : 'kept';
}

/** Whether the open document may go (see `askDocumentMayGo`). */
export async function confirmDocumentMayGo(refusal: string, actionWord?: string): Promise<boolean> {
  return (await askDocumentMayGo(refusal, actionWord)) === 'go';
}

// ---- Create ----

export async function createProject(name = 'Untitled Project', analytics: SessionOptions = {}): Promise<void> {
  refuseWhileLocating(LOCATING_BEFORE_CREATE);
  useRelinkStore.getState().reset();
  endDocumentEpoch();
  const endLoading = startLoading();
  clearTransientAdvanced();
  try {
    const record = await invoke<ProjectDocument>('create_new_project', { name });
    const parts = documentParts();
    parts.clearControlBindings();
    useRenderStateStore.getState().setRenderScale(defaultRenderScale());
    parts.clearAudio();
    parts.setVideoSource(null);
    setStore({ currentProject: record, projectPath: null, isDirty: false, isExample: false, missingMediaFallback: null });
    useHistoryStore.getState().resetHistory('New project', 'project_created');
    recordProjectCreated(analytics);
  } catch (err) {
    setStore({ error: errorText(err) });
    throw err;
  } finally {
    endLoading();
  }
}

// ---- Open ----

interface OpenRequest {
  command: 'load_project' | 'load_example_project';
  args: Record<string, unknown>;
  invalidPrefix: string;
  path: string | null;
  example: boolean;
  historyLabel: (name: string) => string;
  analytics?: SessionOptions;
}

async function closeHalfOpened(firstError: unknown): Promise<Error> {
  const first = errorText(firstError);
  try {
    // What the half-restored record set up goes with it, as when a document is closed.
    clearClosedDocument();
    await clearImageState().catch(logWarn('clear_image_state'));
    setStore({ currentProject: null, projectPath: null, isDirty: false, isExample: false, missingMediaFallback: null });
    clearTransientAdvanced();
    useRelinkStore.getState().reset();
    useHistoryStore.getState().clearHistory('project_open_failed');
    await invoke('cancel_render').catch(logWarn('cancel_render'));
    await invoke('close_current_project');
    return new Error(first);
  } catch (cleanup) {
    return new Error(`${first}; project cleanup failed: ${errorText(cleanup)}`);
  }
}

async function openRecord(request: OpenRequest): Promise<boolean> {
  refuseWhileLocating(LOCATING_BEFORE_PROJECT);
  return replacingDocument(() => openLocked(request));
}

async function openLocked(request: OpenRequest): Promise<boolean> {
  const lock = beginSourceTransition();
  const endLoading = startLoading();
  try {
    await pendingSourceWorkSettled();
    await quietRenders();
    try {
      const record = await invoke<unknown>(request.command, request.args);
      clearTransientAdvanced();
      const parts = documentParts();
      const r = record as Record<string, unknown>;
      assertProjectRecord(record, request.invalidPrefix, parts.validateControls(r?.controlBindings, r?.controlInput));
      if (request.example) useSettingsStore.getState().setTransientAdvancedByDefault(true);
      await restoreProjectState(record, request.path, lock);
      const restored = useProjectStore.getState().currentProject ?? record;
      setStore({ currentProject: restored, projectPath: request.path, isDirty: false, isExample: request.example });
      useHistoryStore.getState().resetHistory(request.historyLabel(record.name), request.example ? 'example_opened' : 'project_opened');
      recordProjectOpened(request.example ? 'example' : 'saved', request.analytics);
      await useRelinkStore.getState().refreshAfterOpen();
      if (!request.example && request.path) {
        await invoke('add_recent_project', { path: request.path, thumbnail: null }).catch(logWarn('add_recent_project'));
      }
      return true;
    } catch (err) {
      // Once the archive was asked for, a failure closes the document on both sides.
      const reported = await closeHalfOpened(err);
      setStore({ error: reported.message });
      if (!request.example) recordOperationFailed('project_open', 'io');
      else if (request.analytics?.initiatedBy !== 'automatic') recordOperationFailed('project_open', 'decode');
      throw reported;
    }
  } finally {
    endLoading();
    lock.end();
  }
}

export async function loadProject(path?: string): Promise<boolean> {
  refuseWhileLocating(LOCATING_BEFORE_PROJECT);
  let chosen = path;
  if (!chosen) {
    const picked = await openFileDialog({ title: 'Open Project', filters: [PROJECT_FILTER] });
    if (picked.length === 0) return false;
    chosen = picked[0];
  }
  return openRecord({
    command: 'load_project',
    args: { path: chosen },
    invalidPrefix: 'Invalid project: ',
    path: chosen,
    example: false,
    historyLabel: (name) => `Opened project ${name}`,
  });
}

/** `analytics`: who opened it (an example the editor opens on its own is "automatic"). */
export async function loadExampleProject(id: string, analytics: SessionOptions = {}): Promise<boolean> {
  return openRecord({
    analytics,
    command: 'load_example_project',
    args: { id },
    invalidPrefix: 'Invalid example project: ',
    path: null,
    example: true,
    historyLabel: (name) => `Opened example ${name}`,
  });
}

// ---- Restore ----

function primaryUsesBaseVideo(record: QuorvaneProject): boolean {
  const primary = record.media.primary;
  if (primary.type !== 'video') return false;
  for (const item of walkItems(record.items as StackItem[])) {
    const p = parametersOf(item);
    if (p.sourceKind === 'video' && (p.videoPath === primary.path || item.locked === true)) return true;
  }
  return false;
}

async function resolvePrimaryPath(primary: MediaRecord, projectPath: string | null): Promise<string> {
  const mode = primary.referenceType ?? 'filepath';
  if (mode === 'embedded') {
    if (primary.type === 'video') {
      if (!primary.path) throw new Error('Embedded video file is unavailable');
      return primary.path;
    }
    return invoke<string>('extract_embedded_media', { media: primary });
  }
  if (mode === 'filepath') {
    if (!primary.path) throw new Error('Media file path is missing');
    return primary.path;
  }
  if (mode === 'relative') return invoke<string>('resolve_media_path', { media: primary, projectPath });
  throw new Error('Unknown media reference type');
}

interface VideoOpen {
  videoId: string;
  meta?: { avgFrameRate?: number; nbFrames?: number; hasAudio?: boolean; displayWidth?: number; displayHeight?: number; durationSecs?: number };
}

function videoFacts(video: VideoOpen) {
  const meta = video.meta ?? {};
  return {
    videoId: video.videoId,
    mediaFps: meta.avgFrameRate ?? 0,
    frameCount: meta.nbFrames ?? 0,
    videoHasAudio: meta.hasAudio ?? false,
    videoMetadata: meta,
  };
}

/** The first layer naming `videoPath` whose saved facts the opened clip contradicts, as the relink checks them. */
function savedLayerMismatch(items: StackItem[], videoPath: string, video: VideoOpen): string | null {
  const meta = video.meta ?? {};
  const facts = { width: meta.displayWidth, height: meta.displayHeight, video: meta };
  for (const item of walkItems(items)) {
    const p = parametersOf(item);
    if (p.sourceKind !== 'video' || p.videoPath !== videoPath) continue;
    const failed = checkVideoLayer(facts, savedVideoLayer(p));
    // Only a clip that differs from the saved facts counts: one whose facts cannot be read or
    // checked here opens as before.
    if (failed?.startsWith('The selected file has a different')) return failed;
  }
  return null;
}

async function decodeFrame(videoId: string, frame: number): Promise<ImageData> {
  const { decodePlainFrame, toImageData } = await import('../canvas/frameHeader');
  const answer = await invoke<ArrayBuffer>('decode_video_frame', { videoId, frame });
  const f = decodePlainFrame(answer);
  return toImageData(f.pixels, f.width, f.height, f.colorSpace);
}

/**
 * The animation of a restored record, read once its layers are in the stack (the generators
 * take their parameter ranges from them): untouched automatic regions regenerated, plain
 * tracks that match an automatic animation adopted into bundles, tracks of discrete
 * parameters given their step.
 */
function loadedAnimation(project: unknown, items: StackItem[]): unknown {
  // The document leaves out empty lists and default members; the reader fills them in.
  const read = withOmittedMembers(project);
  if (!read) return null;
  return documentParts().adoptAutomaticTracks(rederiveAutomaticRegions(read as unknown as RegionProject), items);
}

export async function restoreProjectState(
  input: ProjectDocument,
  projectPath: string | null,
  heldLock?: SourceTransitionHandle | unknown,
): Promise<void> {
  await withoutHistory(async () => {
    const parts = documentParts();
    const raw = input as unknown as QuorvaneProject;
    parts.setControlBindings(raw.controlBindings, raw.controlInput);
    const relink = useRelinkStore.getState();
    relink.reset();
    setStore({ missingMediaFallback: null });
    clearEditorDocument();
    if (!heldLock) await quietRenders();
    await clearImageState();
    await invoke('clear_effect_cache').catch(logWarn('clear_effect_cache'));

    let record = normaliseProjectRecord(raw);
    setStore({ currentProject: record as unknown as ProjectDocument });
    await sleep(100);
    useRelinkStore.getState().registerArchiveSources(record);

    const canvas = record.canvas ?? {};
    const background = parseBackground(canvas.backgroundColor);
    const primary = record.media.primary;
    let items = record.items as StackItem[];
    // The primary's file as the layers name it: the load gives them resolved paths while a
    // relative primary keeps its stored text.
    let primaryFile: string | null = null;
    // The source read from its file, whose saved canvas resizes are repeated once it is in.
    let readSource: string | null = null;
    const blank =
      (!primary.path && !primary.data) || (primary.type === 'video' && !primaryUsesBaseVideo(record));
    const colorSpace = canvas.blankColorSpace === 'srgb' ? 'srgb' : 'display-p3';
    if (blank) {
      const saved = mediaDimensions(primary);
      if (!saved.width || !saved.height) {
        throw new Error(primary.type === 'video' ? 'Stale base video media missing dimensions' : 'Blank canvas project missing dimensions');
      }
      await createBlankSource(saved.width, saved.height, background, colorSpace);
    } else {
      let path: string | null = null;
      try {
        path = await resolvePrimaryPath(primary, projectPath);
        primaryFile = path;
        if (primary.type === 'video') {
          const video = await invoke<VideoOpen>('import_video_source', { path });
          const frame = await decodeFrame(video.videoId, 0);
          useImageStore.getState().setOriginalImage(frame, path);
          readSource = path;
          const facts = videoFacts(video);
          const count = Math.max(1, facts.frameCount);
          const trimIn = Math.min(Math.max(0, Number(primary.trimIn ?? 0) || 0), count - 1);
          const trimOut = Math.min(count, Math.max(trimIn + 1, Number(primary.trimOut ?? count) || count));
          parts.setVideoSource({
            videoId: video.videoId,
            path,
            // An embedded clip plays from a working copy the load wrote under a name of its
            // own: the record names the file.
            filename: (primary.referenceType === 'embedded' && primary.filename) || fileNameOf(path),
            width: video.meta?.displayWidth ?? frame.width,
            height: video.meta?.displayHeight ?? frame.height,
            frameRate: facts.mediaFps || 30,
            frameCount: count,
            duration: video.meta?.durationSecs ?? count / (facts.mediaFps || 30),
            hasAudio: facts.videoHasAudio,
            trimIn,
            trimOut,
            meta: video.meta,
          });
          const videoPath = primary.path;
          items = mapItems(items, (item) => {
            const p = parametersOf(item);
            if (p.sourceKind !== 'video' || (p.videoPath !== videoPath && p.videoPath !== path && item.locked !== true)) return item;
            return { ...item, parameters: { ...p, ...facts } };
          });
        } else {
          const frame = await loadImageFrame(path);
          if (primary.referenceType === 'embedded') noteEmbeddedSourceCopy(path, primary.checksum);
          useImageStore.getState().setOriginalImage(frame, path);
          readSource = path;
        }
      } catch (err) {
        if (primary.referenceType === 'embedded') {
          throw new Error(`Embedded project media is corrupt or unavailable: ${errorText(err)}`);
        }
        const saved = mediaDimensions(primary);
        if (!saved.width || !saved.height) throw err;
        await createBlankSource(saved.width, saved.height, null, colorSpace);
        const fallback: MediaRecord = path ? { ...primary, referenceType: 'filepath', path } : { ...primary };
        setStore({ missingMediaFallback: fallback });
        const where = path ?? primary.path ?? primary.filename ?? '';
        useRelinkStore.getState().noteFailure(path ?? primary.path ?? '', errorText(err));
        reportWarning(
          'Missing media file',
          `Couldn't open ${where}. The project loaded without it. Restore the file to this location and reopen the project to recover it.`,
        );
      }
    }

    // The canvas as it was saved: the file with the resizes made to it. A resize that fails
    // fails the opening; the placeholder of a missing file keeps the file's size.
    if (readSource) await repeatResizes(readSource, savedResizes(canvas));

    // Canvas background, view and render quality.
    if (background) {
      useImageStore.getState().setCanvasBackground(background);
      await sendCanvasBackground(background).catch(logWarn('set_canvas_background'));
    }
    const view = canvas.viewState as { zoom?: number; panX?: number; panY?: number } | undefined;
    if (view) useImageStore.getState().restoreView(view);
    const quality = canvas.previewQuality;
    useRenderStateStore.getState().setRenderScale(isRenderScale(quality) ? quality : defaultRenderScale());

    // Other video layers.
    const primaryVideo = primary.type === 'video' ? [primary.path, primaryFile] : [];
    const videoPaths = new Set<string>();
    for (const item of walkItems(items)) {
      const p = parametersOf(item);
      if (p.sourceKind === 'video' && typeof p.videoPath === 'string' && p.videoPath && !primaryVideo.includes(p.videoPath)) {
        videoPaths.add(p.videoPath);
      }
    }
    for (const videoPath of videoPaths) {
      try {
        const video = await invoke<VideoOpen>('import_video_layer', { path: videoPath });
        const facts = videoFacts(video);
        // A referenced clip that is no longer the one the layers were saved with (another file
        // now sits at the path) stays unlinked: its facts would replace the saved ones, and the
        // original could not be located again after the next save.
        const mismatch = useRelinkStore.getState().isArchiveOwned(videoPath) ? null : savedLayerMismatch(items, videoPath, video);
        if (mismatch) throw new Error(mismatch);
        items = mapItems(items, (item) => {
          const p = parametersOf(item);
          return p.videoPath === videoPath ? { ...item, parameters: { ...p, ...facts } } : item;
        });
      } catch (err) {
        if (useRelinkStore.getState().isArchiveOwned(videoPath)) {
          throw new Error(`Embedded project video is corrupt or unavailable: ${errorText(err)}`);
        }
        useRelinkStore.getState().noteFailure(videoPath, errorText(err));
        reportWarning('Missing video layer', `Couldn't reopen ${videoPath}. That layer loaded without its clip.`);
      }
    }

    await parts.restoreAudio(record.audio, projectPath);
    useLayerStackStore.setState({ items, selectedEffectId: null, selectedEffectIds: [] });
    const animation = loadedAnimation(record.animation.project, items);
    if (animation !== record.animation.project) {
      record = { ...record, animation: { ...record.animation, project: animation } };
      setStore({ currentProject: record as unknown as ProjectDocument });
    }
    useTimelineStore.setState({ project: animation as AnimationProject | null });
    const mode = (record.animation.previewMode as PreviewMode | undefined) ?? (record.animation.enabled ? 'animation' : 'still');
    useTimelineStore.getState().setPreviewMode(mode);
  });
}

// ---- Save ----

function primaryMode(): string | null {
  const p = useProjectStore.getState().currentProject as unknown as QuorvaneProject | null;
  return (p?.media?.primary?.referenceType as string | undefined) ?? null;
}

/**
 * An embedded source is shown from a working copy that opening the archive wrote under a
 * name of its own; embedding the same bytes again keeps the name and place the record gave
 * the source.
 */
function keepEmbeddedName(embedded: MediaRecord, earlier: MediaRecord | undefined): MediaRecord {
  if (earlier?.referenceType !== 'embedded' || !earlier.checksum || earlier.checksum !== embedded.checksum) return embedded;
  return { ...embedded, filename: earlier.filename ?? embedded.filename, path: earlier.path ?? embedded.path };
}

export async function collectCurrentState(mode: string, path: string | null): Promise<ProjectDocument | null> {
  const image = useImageStore.getState();
  if (!image.originalImageData || !image.originalDimensions) return null;
  const store = useProjectStore.getState();
  const base = store.currentProject
    ? (structuredClone(store.currentProject) as unknown as QuorvaneProject)
    : freshProjectRecord();
  const record: QuorvaneProject = { ...base, updatedAt: new Date().toISOString() };
  const dims = image.originalDimensions;
  const parts = documentParts();
  const video = parts.getVideoSource();
  const layers = useLayerStackStore.getState().items;
  const itemsCopy = structuredClone(layers);
  const usesVideo = video !== null && [...walkItems(layers)].some((i) => parametersOf(i).sourceKind === 'video' && (parametersOf(i).videoPath === video.path || i.locked === true));
  const fallback = store.missingMediaFallback as MediaRecord | null;
  const useRelative = mode === 'relative';
  // Everything the record holds is read before the first wait, so that it is one state of the
  // document even when an edit arrives while the media reference is made.
  const renderScale = useRenderStateStore.getState().renderScale;
  const resizes = image.sourceResizes.map((r) => ({ ...r }));
  const bindings = parts.getControlBindings();
  const input = parts.getControlInput();
  const timeline = useTimelineStore.getState();
  const animationProject = structuredClone(timeline.project ?? null);
  const audio = parts.collectAudio(mode);
  let primary: MediaRecord;
  // The canvas resizes kept with the source: those made to its file or base video; a blank
  // canvas is its size and needs none; the placeholder of a missing file keeps the record's.
  let resizesKept: CanvasResize[] | null = [];
  if (video && usesVideo) {
    resizesKept = resizes;
    const ref =
      mode === 'embedded'
        ? { path: video.path, filename: video.filename }
        : await invoke<{ referenceType: string; path: string; filename: string }>('create_media_path_reference', {
            path: video.path,
            projectPath: path,
            useRelative,
          });
    primary = {
      type: 'video',
      referenceType: mode === 'embedded' ? 'embedded' : ((ref as { referenceType?: string }).referenceType ?? mode),
      path: ref.path,
      filename: ref.filename,
      mimeType: `video/${extensionOf(video.path) || 'mp4'}`,
      dimensions: { width: video.width, height: video.height },
      duration: video.duration,
      frameRate: video.frameRate,
      trimIn: video.trimIn,
      trimOut: video.trimOut,
    };
  } else if (fallback) {
    resizesKept = null;
    if (mode === 'embedded') {
      if (fallback.referenceType !== 'embedded') {
        throw new Error('Cannot embed missing source media. Restore the source file before saving with Embedded media storage.');
      }
      primary = fallback;
    } else {
      if (!fallback.path || fallback.referenceType === 'relative') {
        throw new Error('Missing source media has no resolved file path. Reopen the original project before saving.');
      }
      if (mode === 'relative') {
        const ref = await invoke<MediaRecord>('create_media_path_reference', { path: fallback.path, projectPath: path, useRelative: true });
        primary = { ...fallback, ...ref };
      } else {
        primary = { ...fallback, referenceType: 'filepath' };
      }
    }
  } else if (image.imagePath && image.imagePath !== video?.path) {
    // A base video no layer uses any more is no image: its frame is not saved as the source.
    resizesKept = resizes;
    try {
      primary =
        mode === 'embedded'
          ? keepEmbeddedName(await invoke<MediaRecord>('embed_media', { path: image.imagePath }), base.media?.primary)
          : await invoke<MediaRecord>('create_filepath_media_asset', { path: image.imagePath, projectPath: path, useRelative });
    } catch (err) {
      log.warn('media asset failed', { error: errorText(err) });
      throw new Error('Failed to create media asset', { cause: err });
    }
  } else {
    primary = { type: 'image', referenceType: mode, filename: 'blank-canvas', mimeType: 'image/png', dimensions: { width: dims.width, height: dims.height } };
  }
  record.media = { ...record.media, primary };
  const canvas: Record<string, unknown> = {
    ...(record.canvas ?? {}),
    viewState: { zoom: sourceZoom(image), panX: image.panX, panY: image.panY },
    previewQuality: renderScale,
  };
  // The document keeps its colour text as written while the colour is the same.
  if (!image.canvasBackground) delete canvas.backgroundColor;
  else if (!sameColor(parseBackground(canvas.backgroundColor), image.canvasBackground)) canvas.backgroundColor = backgroundText(image.canvasBackground);
  if (resizesKept && resizesKept.length > 0) canvas.sourceResizes = resizesKept;
  else if (resizesKept) delete canvas.sourceResizes;
  record.canvas = canvas;
  record.items = itemsCopy;
  if (Array.isArray(bindings) ? bindings.length > 0 : bindings !== undefined && bindings !== null) record.controlBindings = bindings;
  else delete record.controlBindings;
  if (input !== undefined && input !== null) record.controlInput = input;
  else delete record.controlInput;
  // The timeline is on in the animation and the Live mode alike; previewMode tells them apart.
  record.animation = {
    ...record.animation,
    enabled: timeline.previewMode !== 'still',
    previewMode: timeline.previewMode,
    project: animationProject,
  };
  if (audio !== undefined && audio !== null) record.audio = audio;
  else delete record.audio;
  delete record.masks;
  return record as unknown as ProjectDocument;
}

// The save that writes now, or the last of those waiting for it: saves run one after another.
let saveQueue: Promise<unknown> = Promise.resolve();

export async function saveProject(options: SaveOptions = {}): Promise<boolean> {
  if (locating()) throw new Error('Finish locating the media source before saving the project.');
  const store = useProjectStore.getState();
  if ((store.isExample && !options.path) || (!options.path && !store.projectPath)) {
    return saveProjectAs({ name: options.name, mediaReferenceType: options.mediaReferenceType ?? primaryMode() ?? 'relative' });
  }
  // A save asked for while another writes (Save pressed again, Save As to the same file, a save
  // of the automation) waits for it and then reads the document as it is by then: two writes at
  // once could end with the older one, leaving the file older than a save already answered.
  const epoch = currentDocumentEpoch();
  const run = saveQueue.then(() => {
    if (epoch !== currentDocumentEpoch()) throw new Error('The project was closed or replaced before it could be saved.');
    return writeProject(options, epoch);
  });
  saveQueue = run.catch(() => {});
  return run;
}

async function writeProject(options: SaveOptions, epoch: number): Promise<boolean> {
  const store = useProjectStore.getState();
  const mode = options.mediaReferenceType ?? primaryMode() ?? 'relative';
  const target = withProjectExtension((options.path ?? store.projectPath) as string);
  const firstSave = !store.projectPath || store.isExample;
  const snapshot = captureAnalyticsSnapshot();
  const endLoading = startLoading();
  try {
    // An undo or redo still reading its picture back has put the step's layers in place but
    // not yet its picture: the record is read once the canvas is the step's too.
    await pendingSourceWorkSettled();
    const changeAtCollect = useProjectStore.getState().changeCount;
    const record = (await collectCurrentState(mode, target)) as unknown as QuorvaneProject | null;
    if (!record) throw new Error('Nothing to save: no canvas is open');
    if (options.name) record.name = options.name;
    const image = useImageStore.getState();
    const thumbnail = makeThumbnail(image.previewImageData ?? image.originalImageData);
    // The archive keeps its picture: reopening it names no thumbnail, and the recent row takes the document's.
    // Without a new picture the record carries none: the one of an earlier save shows an older state.
    if (thumbnail) record.thumbnail = thumbnail;
    else delete record.thumbnail;
    const written = await invoke<string>('save_project', { path: target, project: record });
    const savedPath = typeof written === 'string' && written ? written : target;
    if (epoch !== currentDocumentEpoch()) {
      // The document was closed or replaced while its file was written: the file holds what
      // was saved, and the document open now keeps its own record, path and changes.
      log.info('project saved after its document was replaced', { path: savedPath });
      await invoke('add_recent_project', { path: savedPath, thumbnail }).catch(logWarn('add_recent_project'));
      return true;
    }
    const primary = record.media.primary;
    const s = useProjectStore.getState();
    const unchanged = s.changeCount === changeAtCollect;
    setStore({
      projectPath: savedPath,
      currentProject: record as unknown as ProjectDocument,
      isExample: false,
      isDirty: !unchanged,
      missingMediaFallback: primary.path || primary.data ? s.missingMediaFallback : null,
    });
    if (!unchanged) {
      // An edit arrived while the file was written: it is not in the file, so the document stays changed.
      invoke('mark_project_dirty').catch(logWarn('mark_project_dirty'));
    }
    const savedName = record.name;
    if (store.currentProject && store.currentProject.name !== savedName) {
      // The name given at saving is the document's name from now on: the steps recorded before
      // the save carry the earlier one, and undoing or redoing them must not bring it back.
      useHistoryStore.getState().rewriteSnapshots((snap) => (snap.projectName === null ? snap : { ...snap, projectName: savedName }));
    }
    await invoke('add_recent_project', { path: savedPath, thumbnail }).catch(logWarn('add_recent_project'));
    recordProjectSaved(firstSave, snapshot);
    return true;
  } catch (err) {
    setStore({ error: errorText(err) });
    recordOperationFailed('project_save', 'io');
    throw err;
  } finally {
    endLoading();
  }
}

export async function saveProjectAs(options: Omit<SaveOptions, 'path'> = {}): Promise<boolean> {
  const current = useProjectStore.getState().currentProject;
  const name = options.name ?? current?.name ?? 'project';
  let chosen: string | null;
  try {
    chosen = await saveFileDialog({ defaultPath: projectFileNameFor(name), filters: [PROJECT_FILTER] });
  } catch (err) {
    recordOperationFailed('project_save', 'io');
    throw err;
  }
  if (!chosen) return false;
  return saveProject({ ...options, path: chosen });
}

// ---- Close ----

let closeQuestionOpenedAt: number | null = null;

export async function closeProject(options: { forceDiscardIfPromptArmed?: boolean } = {}): Promise<boolean> {
  if (toldWhileLocating(LOCATING_BEFORE_CLOSE) || toldWhileHeld()) return false;
  if (closeQuestionOpenedAt !== null) {
    if (options.forceDiscardIfPromptArmed && Date.now() - closeQuestionOpenedAt >= CLOSE_REPEAT_MS) {
      closeQuestionOpenedAt = null;
      useConfirmStore.getState().answer('cancel');
      return finishClose();
    }
    return false;
  }
  if (hasUnsavedChanges()) {
    closeQuestionOpenedAt = Date.now();
    const opened = closeQuestionOpenedAt;
    let proceed = false;
    try {
      proceed = await confirmDiscardOrSave('closing');
    } finally {
      if (closeQuestionOpenedAt === opened) closeQuestionOpenedAt = null;
    }
    // The repeated shortcut closed the document already.
    if (closeQuestionOpenedAt === null && useProjectStore.getState().currentProject === null && !proceed) return false;
    // A locate begun while the question was open holds the document as it is.
    if (toldWhileLocating(LOCATING_BEFORE_CLOSE)) return false;
    if (!proceed) return false;
    // An export begun while the question was open holds the document as it is.
    if (toldWhileHeld()) return false;
  }
  return finishClose();
}

function finishClose(): Promise<boolean> {
  return replacingDocument(closeDocument);
}

async function closeDocument(): Promise<boolean> {
  try {
    await pendingSourceWorkSettled();
    await invoke('cancel_render').catch(() => {});
    await invoke('close_current_project').catch((err: unknown) => {
      // A build without native projects has nothing open to close.
      if (!isCommandUnavailable(err)) throw err;
      log.warn('close_current_project failed', { error: errorText(err) });
    });
    clearClosedDocument();
    await clearImageState().catch(logWarn('clear_image_state'));
    setStore({ currentProject: null, projectPath: null, isDirty: false, isExample: false, missingMediaFallback: null, error: null });
    clearTransientAdvanced();
    useRelinkStore.getState().reset();
    useHistoryStore.getState().clearHistory('project_closed');
    return true;
  } catch (err) {
    setStore({ error: errorText(err) });
    return false;
  }
}

// ---- Replacing the document by opened media ----

/** Clears the document before media opens as a new one (the caller holds the lock). */
export async function replaceSourceDocument(stagedAssetId?: string): Promise<void> {
  refuseWhileLocating(LOCATING_BEFORE_SOURCE);
  await pendingSourceWorkSettled();
  useRelinkStore.getState().reset();
  const s = useProjectStore.getState();
  const parts = documentParts();
  const neverSaved = s.currentProject !== null && !s.projectPath && !s.isExample;
  if (!neverSaved) {
    if (s.currentProject) {
      await invoke('close_current_project', stagedAssetId ? { stagedAssetId } : {}).catch(logWarn('close_current_project'));
    }
    parts.clearControlBindings();
    setStore({ currentProject: null });
  }
  setStore({ isDirty: false, projectPath: null, isExample: false, error: null, missingMediaFallback: null });
  clearEditorDocument();
  parts.setVideoSource(null);
  // The steps of the replaced document would put it back; the new one starts its own history.
  useHistoryStore.getState().clearHistory('source_replaced');
  await sleep(50);
}

export function backgroundOf(value: unknown): RgbaBytes | null {
  return parseBackground(value);
}

installHistoryBinding();
installProjectActions({
  createProject,
  loadProject,
  loadExampleProject,
  saveProject,
  saveProjectAs,
  closeProject,
  collectCurrentState,
  restoreProjectState: (record, path, lock) => restoreProjectState(record, path, lock),
  confirmDiscardOrSave,
});
