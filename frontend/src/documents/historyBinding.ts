// How the undo history reads the document from the stores and puts a snapshot back.
import { invoke } from '../bridge';
import { decodedColorSpace, toImageData } from '../canvas/frameHeader';
import { setPendingSourceWork } from '../canvas/sourceTransition';
import { setHistoryBinding, notifyHistoryLifecycle, type HistorySnapshot } from '../history/historyStore';
import { isMaskKey, layersById, maskHostId, maskOf } from '../layers/model';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { reportFatal } from '../shell/notify';
import { useImageStore, type CanvasResize, type RgbaBytes } from '../stores/imageStore';
import { itemsById, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { emptyAnimationProject, timelineSelectionIn } from '../timeline/animationStore';
import type { AnimationProject } from '../timeline/types';
import { documentParts, type VideoSourceInfo } from './documentParts';
import {
  clearImageState,
  createBlankSource,
  filledFrame,
  frameFromPlainAnswer,
  loadImageFrame,
  repeatResizes,
  sameColor,
  sendCanvasBackground,
} from './source';

const log = createLogger('quorvane::ui::history');

export function takeSnapshot(): HistorySnapshot {
  const layers = useLayerStackStore.getState();
  const image = useImageStore.getState();
  const project = useProjectStore.getState().currentProject;
  const parts = documentParts();
  const bindings = parts.getControlBindings();
  return {
    items: structuredClone(layers.items),
    selectedEffectId: layers.selectedEffectId,
    selectedEffectIds: [...layers.selectedEffectIds],
    imagePath: image.originalImageData ? (image.imagePath ?? '') : null,
    imageDimensions: image.originalDimensions ? { ...image.originalDimensions } : null,
    sourceResizes: image.originalImageData ? image.sourceResizes.map((r) => ({ ...r })) : [],
    canvasBackground: image.canvasBackground ? ([...image.canvasBackground] as RgbaBytes) : null,
    projectName: project?.name ?? null,
    controlBindings: bindings === undefined ? null : structuredClone(bindings),
    audioDriverRegenerationPending: parts.isAudioDriverRegenerationPending(),
    audioInputEdits: structuredClone(parts.getAudioInputEdits()) as HistorySnapshot['audioInputEdits'],
    audioMixEdits: structuredClone(parts.getAudioMixEdits() ?? null),
    animation: { project: structuredClone(useTimelineStore.getState().project ?? null) },
  };
}

function durationOf(project: unknown): number {
  const d = (project as { duration?: unknown } | null)?.duration;
  return typeof d === 'number' && Number.isFinite(d) ? d : 0;
}

export const HISTORY_RESTORE_TITLE = 'History restore failed: image bytes lost';

function sourceDiffers(snapshot: HistorySnapshot): boolean {
  const image = useImageStore.getState();
  const livePath = image.originalImageData ? (image.imagePath ?? '') : null;
  const dims = image.originalDimensions;
  const saved = snapshot.imageDimensions;
  const sameDims = dims === null || saved === null ? dims === saved : dims.width === saved.width && dims.height === saved.height;
  return livePath !== snapshot.imagePath || !sameDims || !sameResizes(image.sourceResizes, snapshot.sourceResizes ?? []);
}

function sameResizes(a: readonly CanvasResize[], b: readonly CanvasResize[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (r, i) =>
        r.width === b[i].width &&
        r.height === b[i].height &&
        r.anchor === b[i].anchor &&
        r.fillMode === b[i].fillMode &&
        r.fillColor === b[i].fillColor,
    )
  );
}

/**
 * Reads the image file again and repeats the canvas resizes made since it was read, so that
 * the native source and the page's frame are the resized canvas of the snapshot. The page
 * follows every step the native side took, also when a later one fails.
 */
async function reloadResizedImage(path: string, resizes: readonly CanvasResize[]): Promise<void> {
  useImageStore.getState().setOriginalImage(await loadImageFrame(path), path);
  await repeatResizes(path, resizes);
}

/**
 * The canvas of a base video as opening the clip made it (a transparent canvas of the clip's
 * size, its first frame shown), with the canvas resizes made since repeated. The clip is no
 * image file to read again.
 */
async function reloadResizedVideoCanvas(video: VideoSourceInfo, resizes: readonly CanvasResize[]): Promise<void> {
  await invoke('create_blank_canvas', { width: video.width, height: video.height, colorSpace: 'display-p3' });
  const first = frameFromPlainAnswer(await invoke<ArrayBuffer>('decode_video_frame', { videoId: video.videoId, frame: 0 }), false);
  useImageStore.getState().setOriginalImage(first, video.path);
  await repeatResizes(video.path, resizes);
}

/** The colour space of a source frame's pixels (Display P3 without a frame or a tag). */
function spaceOf(frame: ImageData | null): 'srgb' | 'display-p3' {
  if (!frame) return 'display-p3';
  return decodedColorSpace(frame) ?? (frame as { colorSpace?: 'srgb' | 'display-p3' }).colorSpace ?? 'display-p3';
}

async function restoreSource(snapshot: HistorySnapshot): Promise<void> {
  const saved = snapshot.imageDimensions;
  if (snapshot.imagePath === null) {
    useImageStore.getState().clearImage();
    await clearImageState();
  } else if (snapshot.imagePath === '') {
    // The blank canvas keeps its colour space: only a new document chooses another.
    if (saved) await createBlankSource(saved.width, saved.height, snapshot.canvasBackground, spaceOf(useImageStore.getState().originalImageData));
  } else {
    const path = snapshot.imagePath;
    const video = documentParts().getVideoSource();
    try {
      if (video && video.path === path) await reloadResizedVideoCanvas(video, snapshot.sourceResizes ?? []);
      else await reloadResizedImage(path, snapshot.sourceResizes ?? []);
    } catch (err) {
      reportFatal(HISTORY_RESTORE_TITLE, `Couldn't re-load "${path}" during undo/redo. The stack reverted but the canvas image did not.`, err, {
        remediation: 'Re-open the source image to resync the canvas.',
        dedupKey: 'history-image-reload',
        target: 'quorvane::ui::history',
      });
    }
  }
}

/** The test of whether a selection id names something in the stack: a layer, or the mask folder
 * of a host that has a mask ("mask:{host id}"). */
function selectableIn(items: StackItem[]): (id: string) => boolean {
  const all = itemsById(items);
  const layers = layersById(items);
  return (id) => (isMaskKey(id) ? maskOf(layers.get(maskHostId(id))) !== null : all.has(id));
}

export async function applySnapshot(snapshot: HistorySnapshot, options: { keepLiveSelection: boolean }): Promise<void> {
  notifyHistoryLifecycle('history-apply');
  const parts = documentParts();
  const live = useLayerStackStore.getState();
  const items = structuredClone(snapshot.items);
  const isSelectable = selectableIn(items);
  const keepLive =
    options.keepLiveSelection &&
    live.selectedEffectIds.every(isSelectable) &&
    (live.selectedEffectId === null || isSelectable(live.selectedEffectId));
  useLayerStackStore.setState({
    items,
    selectedEffectId: keepLive ? live.selectedEffectId : snapshot.selectedEffectId,
    selectedEffectIds: keepLive ? [...live.selectedEffectIds] : [...snapshot.selectedEffectIds],
  });
  parts.setControlBindings(
    snapshot.controlBindings === null ? undefined : structuredClone(snapshot.controlBindings),
    parts.getControlInput(),
  );
  const shown = useTimelineStore.getState();
  // Video and Live mode always show a project: entering them makes an empty one, recording no
  // step, so the steps recorded before hold none. Those put the empty project back, not a
  // timeline without a project (no transport, no rows) while the mode stays on.
  const restored = structuredClone(snapshot.animation.project ?? null) as AnimationProject | null;
  const animation = restored ?? (shown.isAnimationMode ? { ...emptyAnimationProject(), ...(shown.project ? { id: shown.project.id, createdAt: shown.project.createdAt } : {}) } : null);
  const timeline = shown.timeline;
  useTimelineStore.setState({
    project: animation,
    timeline: { ...timeline, currentTime: Math.min(timeline.currentTime, durationOf(animation)) },
    ...timelineSelectionIn(animation, useTimelineStore.getState()),
  });
  parts.applyAudioInputEdits(structuredClone(snapshot.audioInputEdits), snapshot.audioDriverRegenerationPending);
  if (snapshot.audioMixEdits) parts.applyAudioMixEdits(structuredClone(snapshot.audioMixEdits));
  parts.invalidateFrameCache();

  // Without a source or background change nothing is awaited: the apply ends in this turn.
  const canvasWork = canvasInTurn(snapshot);
  if (canvasWork) await canvasWork;

  const project = useProjectStore.getState();
  const renamed =
    project.currentProject && snapshot.projectName !== null && project.currentProject.name !== snapshot.projectName
      ? { currentProject: { ...project.currentProject, name: snapshot.projectName } }
      : {};
  useProjectStore.setState({ ...renamed, isDirty: true, changeCount: project.changeCount + 1 });
  invoke('mark_project_dirty').catch((err: unknown) => log.warn('mark_project_dirty failed', { error: errorText(err) }));
}

// The source and background of applies that overlap (Undo pressed again while an image is
// read) are put back one after another, each compared with what the one before it left: the
// canvas ends as the last step says, whatever order the reads would answer in.
let canvasQueue: Promise<void> = Promise.resolve();
let canvasQueued = 0;

function canvasInTurn(snapshot: HistorySnapshot): Promise<void> | null {
  const image = useImageStore.getState();
  if (canvasQueued === 0 && !sourceDiffers(snapshot) && sameColor(image.canvasBackground, snapshot.canvasBackground)) return null;
  canvasQueued += 1;
  const run = canvasQueue.then(() => restoreCanvas(snapshot)).finally(() => {
    canvasQueued -= 1;
  });
  canvasQueue = run.catch(() => {});
  return run;
}

async function restoreCanvas(snapshot: HistorySnapshot): Promise<void> {
  const sourceChanged = sourceDiffers(snapshot);
  if (sourceChanged) await restoreSource(snapshot);
  const image = useImageStore.getState();
  if (sourceChanged || !sameColor(image.canvasBackground, snapshot.canvasBackground)) {
    const backgroundOnly = !sourceChanged;
    useImageStore.getState().setCanvasBackground(snapshot.canvasBackground);
    try {
      await sendCanvasBackground(snapshot.canvasBackground);
    } catch (err) {
      log.warn('set_canvas_background failed', { error: errorText(err) });
    }
    if (backgroundOnly) {
      const current = useImageStore.getState();
      const frame = current.originalImageData;
      if (frame && (current.imagePath ?? '') === '') {
        const space = spaceOf(frame);
        current.setOriginalImage(filledFrame(frame.width, frame.height, snapshot.canvasBackground, space), '', current.sourceResizes);
      } else if (frame) {
        const space = spaceOf(frame);
        current.setOriginalImage(
          toImageData(frame.data, frame.width, frame.height, space, true),
          current.imagePath,
          current.sourceResizes,
        );
      }
    }
  }
}

export function installHistoryBinding(): void {
  // A document that takes the source's place waits for the canvas restores applied so far.
  setPendingSourceWork(() => canvasQueue);
  setHistoryBinding({
    takeSnapshot,
    applySnapshot,
    applyAudioClipStructure: (side) => documentParts().applyAudioClipStructure(side),
    onUndoRedo: () => {},
    // Every edit records one step, so a recorded step marks the document changed.
    onRecorded: () => useProjectStore.getState().markDirty(),
  });
}
