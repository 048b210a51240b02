// Document methods: opening and saving projects, clearing the stack, undo and redo, and
// replacing the whole composition document after the bridge and the page have checked it.
import { recordedImport, recordSourceOpened, recordSourceOpenFailed } from '../../analytics/analyticsClient';
import { invoke } from '../../bridge';
import { inputOf, inputProblem, regionKind, regionTarget, REGION_TEXTS } from '../../control-input/regions';
import { applyCanvasSize, currentSource, initialCanvasSize, SOURCE_REPLACED, type CanvasSizeState } from '../../canvas/dialogs/canvasSizeModel';
import { colorBytes } from '../../canvas/dialogs/sizeMath';
import { withSourceTransition } from '../../canvas/sourceTransition';
import { documentParts } from '../../documents/documentParts';
import { imageLayer, type AssetMeta, type VideoImport } from '../../documents/mediaLayers';
import { fileNameOf, mimeOfImage } from '../../documents/fileKinds';
import {
  forSameDocument,
  isDocumentReplacing,
  LOCATING_BEFORE_CREATE,
  LOCATING_BEFORE_SOURCE,
  refuseWhileLocating,
  replaceSourceDocument,
  replacingDocument,
} from '../../documents/projectActions';
import { showVideoDocument } from '../../documents/openMedia';
import { frameFromPlainAnswer, loadImageFrame } from '../../documents/source';
import { useRelinkStore } from '../../documents/relinkStore';
import { applyEdit, stackOrder } from '../../layers/actions';
import { insertAt } from '../../layers/model';
import { insertionPoint } from '../../layers/operations';
import { useImageStore } from '../../stores/imageStore';
import { useHistoryStore, recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useToastStore } from '../../stores/toastStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { withParameterSteps } from '../../timeline/animationStore';
import { INTERPOLATIONS, type AnimationTrack, type KeyframeInterpolation, type PresetInstance } from '../../timeline/types';
import type { Params, RequestContext } from '../requests';
import { currentRevision } from '../revision';
import { creativeDocument, projectSnapshot } from './inspection';
import { checkedStoreCall, exportPath, guardUnsavedWork, isPlainObject, keepAlive, requiredNumber, requiredObject, requiredText, type MethodGroup } from './shared';

const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);
export const MAX_NODES = 4096;
export const MAX_KEYFRAMES = 200000;

function nodesOf(items: unknown): Params[] {
  const out: Params[] = [];
  const walk = (list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const node of list) {
      if (!isPlainObject(node)) continue;
      out.push(node);
      walk(node.children);
      walk(node.maskChildren);
      if (isPlainObject(node.mask)) walk(node.mask.children);
      if (isPlainObject(node.parameters)) walk(node.parameters.nodes);
    }
  };
  walk(items);
  return out;
}

function checkAnimation(animation: Params, nodeIds: Set<string>, items: StackItem[]): void {
  const { duration, frameRate, frameStep } = animation;
  const timing =
    typeof duration === 'number' && duration >= 0.1 && duration <= 86400 &&
    typeof frameRate === 'number' && frameRate >= 1 && frameRate <= 240 &&
    (frameStep === undefined || (typeof frameStep === 'number' && Number.isInteger(frameStep) && frameStep >= 1 && frameStep <= 120));
  if (!timing) throw new Error('Invalid animation timing');
  const seen = new Set<string>();
  const claim = (id: unknown) => {
    if (typeof id !== 'string' || id.length === 0 || seen.has(id)) throw new Error(`Duplicate or empty animation id: ${String(id ?? '')}`);
    seen.add(id);
  };
  const tracks = Array.isArray(animation.tracks) ? animation.tracks.filter(isPlainObject) : [];
  const regions = Array.isArray(animation.presetInstances) ? animation.presetInstances.filter(isPlainObject) : [];
  const targets = new Set<string>();
  const trackIds = new Set<string>();
  let keyframes = 0;
  const regionTrack = new Map<string, unknown>();
  for (const r of regions) regionTrack.set(String(r.id), r.trackId);
  for (const track of tracks) {
    claim(track.id);
    trackIds.add(String(track.id));
    if (typeof track.effectId !== 'string' || !nodeIds.has(track.effectId)) throw new Error(`Animation target is unavailable: ${String(track.effectId ?? '')}`);
    const path = track.parameterPath;
    if (typeof path !== 'string' || path.length === 0 || path.split('.').some((part) => FORBIDDEN.has(part)))
      throw new Error('Invalid animation parameter path');
    const target = `${track.effectId}\u0000${path}`;
    if (targets.has(target)) throw new Error('Duplicate animation track target');
    targets.add(target);
    let last = -Infinity;
    for (const kf of Array.isArray(track.keyframes) ? track.keyframes.filter(isPlainObject) : []) {
      claim(kf.id);
      const t = kf.timestamp;
      if (typeof t !== 'number' || !Number.isFinite(t) || t < 0 || t > 86400 || t < last) throw new Error('Keyframe times must be bounded and ordered');
      last = t;
      // The renderer knows six easings and refuses a timeline with any other name.
      if (!INTERPOLATIONS.includes(kf.interpolation as KeyframeInterpolation)) throw new Error('Unknown keyframe interpolation');
      keyframes += 1;
      if (keyframes > MAX_KEYFRAMES) throw new Error('Composition exceeds 200000 keyframes');
      if (typeof kf.presetInstanceId === 'string' && regionTrack.get(kf.presetInstanceId) !== track.id)
        throw new Error('Keyframe region owner is unavailable or belongs to a different track');
    }
  }
  for (const r of regions) {
    claim(r.id);
    if (typeof r.trackId !== 'string' || !trackIds.has(r.trackId)) throw new Error('Animation region track is unavailable');
    const { startTime: s, endTime: e } = r;
    if (typeof s !== 'number' || typeof e !== 'number' || !(s >= 0 && s < e && e <= 86400)) throw new Error('Invalid animation region');
    // A range that is there must be one: a list or a number is no range either.
    const range = r.parameterRange;
    if (range !== undefined && range !== null && !(isPlainObject(range) && typeof range.min === 'number' && typeof range.max === 'number' && range.min < range.max))
      throw new Error('Invalid animation parameter range');
    const problem = inputRegionProblem(r as unknown as PresetInstance, tracks as unknown as AnimationTrack[], items);
    if (problem) throw new Error(problem);
  }
}

/** Why a MIDI or OSC region cannot drive its parameter in the document (null for other regions and valid ones). */
function inputRegionProblem(region: PresetInstance, tracks: AnimationTrack[], items: StackItem[]): string | null {
  const kind = regionKind(region);
  if (!kind) return null;
  const track = tracks.find((t) => t.id === region.trackId)!;
  const target = regionTarget(items, track, region);
  return target ? inputProblem(kind, inputOf(region), target) : REGION_TEXTS.parameter;
}

/** The page's own check of a whole composition document; throws with the first fault. */
export function checkCreativeDocument(doc: Params): void {
  const name = doc.name;
  const length = typeof name === 'string' ? [...name].length : 0;
  if (typeof name !== 'string' || length < 1 || length > 256 || name.trim().length === 0)
    throw new Error('Choose a composition name (1–256 characters)');
  const nodes = nodesOf(doc.items);
  const ids = new Set<string>();
  for (const node of nodes) {
    const id = node.id;
    if (typeof id !== 'string' || id.length === 0 || ids.has(id)) throw new Error(`Duplicate or empty creative node id: ${typeof id === 'string' ? id : ''}`);
    ids.add(id);
  }
  if (nodes.length > MAX_NODES) throw new Error('Composition exceeds 4096 nodes');
  const bindings = doc.controlBindings;
  const errors = documentParts().validateControls(bindings, documentParts().getControlInput());
  if (errors.length) throw new Error(errors.join(' '));
  for (const b of Array.isArray(bindings) ? bindings.filter(isPlainObject) : []) {
    const target = isPlainObject(b.target) ? b.target : b;
    const effectId = target.effectId ?? target.nodeId;
    if (typeof effectId === 'string' && !ids.has(effectId)) throw new Error('Control mapping target is unavailable');
  }
  if (isPlainObject(doc.animation)) checkAnimation(doc.animation, ids, (Array.isArray(doc.items) ? doc.items : []) as StackItem[]);
}

function existingSelection(items: StackItem[]): string[] {
  const ids = new Set(nodesOf(items).map((n) => n.id as string));
  return useLayerStackStore.getState().selectedEffectIds.filter((id) => ids.has(id));
}

const NO_PROJECT = 'Open a project first.';

async function updateCreativeDocument(p: Params, ctx: RequestContext) {
  const updates = requiredObject(p, 'updates');
  const doc: Params = { ...creativeDocument() };
  for (const key of ['items', 'animation', 'controlBindings', 'name'] as const) if (key in updates) doc[key] = structuredClone(updates[key]);
  const before = currentRevision();
  await invoke('validate_mcp_creative_document', { document: doc });
  checkCreativeDocument(doc);
  // The name lives in the open project; without one a new name would be dropped unseen.
  if (!useProjectStore.getState().currentProject && doc.name !== creativeDocument().name) throw new Error(NO_PROJECT);
  await keepAlive(ctx);
  if (currentRevision() !== before) throw new Error('REVISION_CONFLICT: The composition changed during validation');
  // A document being closed or replaced has not changed yet, and the edit would go with it.
  if (isDocumentReplacing()) throw new Error(DOCUMENT_REPLACING);
  const items = (Array.isArray(doc.items) ? doc.items : []) as StackItem[];
  const selection = existingSelection(items);
  useLayerStackStore.setState({ items, selectedEffectIds: selection, selectedEffectId: selection[0] ?? null });
  // A track the document gives a discrete parameter without its step takes the step of the
  // parameter in the new stack.
  useTimelineStore.setState({ project: (doc.animation ? withParameterSteps(doc.animation) : null) as never });
  documentParts().setControlBindings(doc.controlBindings, documentParts().getControlInput());
  const project = useProjectStore.getState().currentProject;
  if (project) useProjectStore.setState({ currentProject: { ...project, name: doc.name as string } });
  useProjectStore.getState().markDirty();
  recordHistoryStep('AI edited composition document');
  return creativeDocument();
}

const MEDIA_MODES = new Set(['embedded', 'relative', 'filepath']);

/**
 * The file a save writes for the path given: a file name that is only ".qvane" has no
 * extension, so the save appends one. The new-file check and the answer name that file.
 */
function savedProjectPath(path: unknown): unknown {
  return typeof path === 'string' && /(^|\/)\.qvane$/.test(path) ? `${path}.qvane` : path;
}

async function saveProject(p: Params, ctx: RequestContext) {
  const project = useProjectStore.getState().currentProject as { media?: { primary?: { referenceType?: unknown } } } | null;
  const mode = p.mediaReferenceType ?? project?.media?.primary?.referenceType ?? 'embedded';
  if (typeof mode !== 'string' || !MEDIA_MODES.has(mode)) throw new Error('Unknown project media storage mode');
  await keepAlive(ctx);
  const path = await exportPath(ctx, savedProjectPath(p.path), 'project', 'qvane');
  const store = useProjectStore;
  store.setState({ error: null });
  await checkedStoreCall(() => store.getState().saveProject({ path, mediaReferenceType: mode }), () => store.getState().error, 'Project save failed', (ok) => !ok);
  return { path };
}

async function openWith(action: 'Project load' | 'Example load', ctx: RequestContext, open: () => Promise<boolean>) {
  await guardUnsavedWork(action === 'Project load' ? 'project' : 'example');
  await keepAlive(ctx);
  const store = useProjectStore;
  store.setState({ error: null });
  await checkedStoreCall(open, () => store.getState().error, `${action} failed`, (ok) => !ok);
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/;

/**
 * A blank canvas as the new document. The canvas is made, and the client checked, before the
 * open document is touched, so a failure or a client that went away leaves it as it was.
 */
async function newProject(p: Params, ctx: RequestContext) {
  const width = requiredNumber(p, 'width');
  const height = requiredNumber(p, 'height');
  await guardUnsavedWork('blank');
  await keepAlive(ctx);
  const background = typeof p.background === 'string' && HEX_COLOUR.test(p.background) ? colorBytes(p.background) : null;
  const colorSpace = p.colorSpace === 'display-p3' ? 'display-p3' : 'srgb';
  const name = typeof p.name === 'string' && p.name.trim() ? p.name.trim() : 'Untitled';
  const store = useProjectStore;
  store.setState({ error: null });
  await checkedStoreCall(
    () =>
      // From here no locate begins until the blank canvas has replaced the document.
      replacingDocument(() => withSourceTransition(async () => {
        // A locate the person began while the client was checked holds the document as it is.
        refuseWhileLocating(LOCATING_BEFORE_CREATE);
        const answer = await invoke<ArrayBuffer>('create_blank_project', { width, height, colorSpace, fillColor: background });
        await keepAlive(ctx);
        await invoke('clear_effect_cache').catch(() => {});
        await withoutHistory(async () => {
          useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
          useTimelineStore.getState().pause();
          useTimelineStore.getState().resetProjectState();
          useImageStore.getState().setOriginalImage(frameFromPlainAnswer(answer, false), null);
          useImageStore.getState().setCanvasBackground(background);
          await store.getState().createProject(name);
        });
      })),
    () => store.getState().error,
  );
  return { created: true };
}

async function setCanvas(p: Params) {
  const image = useImageStore.getState();
  if (!image.originalImageData) throw new Error('Create or open a canvas before changing it');
  const state: CanvasSizeState = { ...initialCanvasSize(currentSource()) };
  if (p.width !== undefined) {
    state.width = requiredNumber(p, 'width');
    state.height = requiredNumber(p, 'height');
    state.anchor = (typeof p.anchor === 'string' ? p.anchor : 'cc') as CanvasSizeState['anchor'];
  }
  if ('background' in p) {
    const color = typeof p.background === 'string' && HEX_COLOUR.test(p.background) ? p.background : null;
    state.background = color ? 'solid' : 'transparent';
    state.backgroundColor = color ?? '#000000';
  }
  const outcome = await withoutHistory(() => applyCanvasSize(state));
  // The person closed or opened a document, or undid a step, while the canvas was resized: nothing was applied.
  if (!outcome.closed && outcome.error === SOURCE_REPLACED) throw new Error(CANVAS_CHANGED);
  // Each change of the canvas gives the source a new frame; a call that changed nothing records
  // no step. A resize that went through before the background failed stays, as a step that undo reverts.
  if (useImageStore.getState().originalImageData !== image.originalImageData) recordHistoryStep('AI changed canvas');
  if (!outcome.closed) throw new Error(outcome.error);
  return { dimensions: useImageStore.getState().originalDimensions };
}

/** Reads the media a document opens; a failure is recorded as a failed open. */
async function readingMedia<T>(read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    recordSourceOpenFailed();
    throw error;
  }
}

/**
 * Opens an image as the new document. The file is decoded and imported, and the client
 * checked, before the open document is touched; closing that document keeps the new asset.
 */
async function loadImage(p: Params, ctx: RequestContext) {
  const path = requiredText(p, 'path');
  await guardUnsavedWork('image');
  const hadProject = useProjectStore.getState().currentProject !== null;
  // From here no locate begins until the image has replaced the document.
  await replacingDocument(() => withSourceTransition(async () => {
    // A locate begun at the unsaved-changes question holds the document as it is.
    refuseWhileLocating(LOCATING_BEFORE_SOURCE);
    const [frame, asset] = await readingMedia(async () => {
      const decoded = await loadImageFrame(path);
      return [decoded, await invoke<AssetMeta>('import_asset_path', { path })] as const;
    });
    await keepAlive(ctx);
    await withoutHistory(async () => {
      await invoke('load_and_store_image', { path });
      await invoke('clear_effect_cache').catch(() => {});
      documentParts().clearAudio();
      await replaceSourceDocument(asset.assetId ?? asset.id);
      useImageStore.getState().setOriginalImage(frame, path);
      useImageStore.getState().setCanvasBackground(null);
      const layer = imageLayer({ ...asset, mime: asset.mime ?? mimeOfImage(path) }, { locked: true });
      useLayerStackStore.setState({ items: [layer], selectedEffectId: null, selectedEffectIds: [] });
    });
  }));
  useHistoryStore.getState().resetHistory('Opened image', 'image_opened');
  recordSourceOpened('image', hadProject);
  return projectSnapshot();
}

/** Opens a video as the new document; as an image opens, nothing changes before the client is checked again. */
async function openVideo(path: string, ctx: RequestContext): Promise<string> {
  await guardUnsavedWork('video');
  await keepAlive(ctx);
  const hadProject = useProjectStore.getState().currentProject !== null;
  // The import makes the video the native source at once: from here no locate begins until the
  // video has replaced the document, and one begun while the client was checked refuses the open.
  const video = await replacingDocument(() => withSourceTransition(async () => {
    refuseWhileLocating(LOCATING_BEFORE_SOURCE);
    const [imported, first] = await readingMedia(async () => {
      const video = await invoke<VideoImport>('import_video_source', { path });
      return [video, frameFromPlainAnswer(await invoke<ArrayBuffer>('decode_video_frame', { videoId: video.videoId, frame: 0 }))] as const;
    });
    await keepAlive(ctx);
    // The import made the video's blank canvas the native source; it stays.
    await withoutHistory(async () => {
      await invoke('clear_effect_cache').catch(() => {});
      documentParts().clearAudio();
      await replaceSourceDocument();
      showVideoDocument(path, imported, first);
    });
    return imported;
  }));
  useHistoryStore.getState().resetHistory('Opened video', 'video_opened');
  recordSourceOpened('video', hadProject);
  return video.videoId;
}

/** Adds a made layer above the selection as one history step, and selects it. */
function addItemLayer(layer: StackItem, label: string): void {
  const s = useLayerStackStore.getState();
  const { container, index } = insertionPoint(s.items, s.selectedEffectId, stackOrder());
  applyEdit({ items: insertAt(s.items, container, index, [layer]), selection: [layer.id], label });
}

export const CANVAS_CHANGED = 'REVISION_CONFLICT: The canvas changed while it was resized; read the project again';
export const DOCUMENT_CHANGED = 'REVISION_CONFLICT: The document changed during the import; read the project again';
export const DOCUMENT_REPLACING = 'REVISION_CONFLICT: The document is being closed or replaced; read the project again';

/**
 * Runs the waits of an import into the open document; fails when that document was closed or
 * replaced meanwhile (the user opened another one), so that nothing is added to the next one,
 * or when it is being closed or replaced now, so that nothing is added to the one that goes.
 */
export function inSameDocument<T>(wait: () => Promise<T>): Promise<T> {
  return forSameDocument(wait(), () => new Error(DOCUMENT_CHANGED), () => new Error(DOCUMENT_REPLACING));
}

async function importMedia(p: Params, ctx: RequestContext) {
  const path = requiredText(p, 'path');
  if (p.kind === 'video') return { videoId: await openVideo(path, ctx) };
  if (!useImageStore.getState().originalImageData) throw new Error('Create or open a canvas before adding a media layer');
  const asset = await inSameDocument(async () => {
    const imported = await recordedImport('image', () => invoke<AssetMeta>('import_asset_path', { path }));
    await keepAlive(ctx);
    return imported;
  });
  addItemLayer(imageLayer({ ...asset, mime: asset.mime ?? mimeOfImage(path) }, { name: fileNameOf(path) }), `Added ${fileNameOf(path)}`);
  return { selectedEffectIds: [...useLayerStackStore.getState().selectedEffectIds] };
}

const RELINK_FAILED = 'Media relink failed; refresh the missing-source inventory and try again';

async function relinkMedia(p: Params, ctx: RequestContext) {
  const sourceId = typeof p.sourceId === 'string' ? p.sourceId : '';
  const path = typeof p.path === 'string' ? p.path : '';
  if (!sourceId) throw new Error('sourceId must name a missing media source');
  if (!path) throw new Error('path must name the approved replacement file');
  const relink = useRelinkStore;
  // The source is located for the document open when the call came: not for one opened
  // meanwhile, nor for one being closed or replaced.
  await inSameDocument(async () => {
    await keepAlive(ctx);
    await relink.getState().refresh();
    await keepAlive(ctx);
  });
  const ok = await relink.getState().relink(sourceId, path, () => keepAlive(ctx));
  if (!ok) throw new Error(relink.getState().error ?? RELINK_FAILED);
  return { relinked: true, sourceId, path };
}

/**
 * One step back or forward in the history. The history passes over a step it cannot take (none
 * held, an edit of the user's still open, a document being replaced) without a word; the client
 * is told instead, as the answer would otherwise say the step was taken.
 */
async function historyStep(direction: 'undo' | 'redo') {
  const history = useHistoryStore.getState();
  const verb = direction === 'undo' ? 'undoing' : 'redoing';
  if (history.modalEditDepth > 0) throw new Error(`Finish the current edit in the editor before ${verb}`);
  if (!(direction === 'undo' ? history.canUndo : history.canRedo)) throw new Error(direction === 'undo' ? 'Nothing to undo' : 'Nothing to redo');
  const before = history.current;
  await history[direction]();
  if (useHistoryStore.getState().current === before) throw new Error(`Wait until the project or media has opened before ${verb}`);
  return projectSnapshot();
}

export const documentMethods: MethodGroup = {
  relink_media: relinkMedia,
  new_project: newProject,
  set_canvas: setCanvas,
  load_image: loadImage,
  import_media: importMedia,
  load_project: async (p, ctx) => {
    const path = requiredText(p, 'path');
    const warnings: { title: string; detail: string }[] = [];
    const stop = useToastStore.subscribe((s, prev) => {
      const seen = new Set(prev.toasts.map((t) => t.key));
      // A warning's toast holds its title and, after a blank line, its detail.
      for (const t of s.toasts) {
        if (seen.has(t.key) || t.kind !== 'warning') continue;
        const cut = t.message.indexOf('\n\n');
        warnings.push(cut < 0 ? { title: t.message, detail: '' } : { title: t.message.slice(0, cut), detail: t.message.slice(cut + 2) });
      }
    });
    try {
      await openWith('Project load', ctx, () => useProjectStore.getState().loadProject(path));
    } finally {
      stop();
    }
    return { ...projectSnapshot(), warnings };
  },
  load_example_project: async (p, ctx) => {
    const id = requiredText(p, 'id');
    await openWith('Example load', ctx, () => useProjectStore.getState().loadExampleProject(id));
    return projectSnapshot();
  },
  save_project: saveProject,
  clear_stack: () => {
    const items = useLayerStackStore.getState().items;
    if (items.length > 0) {
      // As when layers are removed one by one, their animation goes with them, in the same step.
      useTimelineStore.getState().removeAnimationForEffects(nodesOf(items).map((n) => String(n.id)));
      useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
      recordHistoryStep('Cleared all layers');
    }
    return projectSnapshot();
  },
  undo: () => historyStep('undo'),
  redo: () => historyStep('redo'),
  update_creative_document: updateCreativeDocument,
};
