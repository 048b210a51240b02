// The animation export flow: the dialog's run state, the export and the re-encode of kept
// frames through the native commands, cancel, discard, the renderer-crash rule and the busy
// flag the rest of the editor reads.
import { captureAnalyticsSnapshot, recordExportCompleted, recordOperationFailed } from '../analytics/analyticsClient';
import { create } from 'zustand';
import { invoke } from '../bridge';
import { prepareStack } from '../canvas/stackSerialize';
import { documentParts } from '../documents/documentParts';
import { parametersOf, walkItems } from '../documents/mediaLayers';
import { EXPORT_HOLDS_DOCUMENT, holdDocumentWhile } from '../documents/documentReplacement';
import { saveFileDialog } from '../documents/fileDialogs';
import { setExportRunning, useExportRunningStore } from '../effects/availability';
import { errorText } from '../shell/commandErrors';
import { setExportRunningCheck } from '../shell/commandsShell';
import { createLogger } from '../shell/logger';
import { notify, notifyWithActions, reportError, reportWarning } from '../shell/notify';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useAnimationStore } from '../timeline/animationStore';
import { effectiveDuration, projectForRenderer } from '../timeline/sampling';
import { hasLiveVideo } from '../timeline/playback/videoPrefetch';
import { computeOutputSize } from '../canvas/renderClient';
import { exportProjectAudio } from '../audio/audioRuntime';
import { cancelNativeExport, nativeExportProgressed, nativeExportRequested } from './nativeExportCancel';
import {
  canvasAtScale,
  codecToSend,
  defaultFileName,
  evenSize,
  folderOf,
  isRunningStage,
  joinPath,
  previewOutputAtFullScale,
  stageAfterProgress,
  toExportError,
  type AudioChoice,
  type AudioExportConfig,
  type ExportError,
  type ExportFormat,
  type ExportProgress,
  type ExportStage,
  type Size,
  projectAudioConfig,
  videoAudioConfig,
  withContainerExtension,
} from './animationExportRules';

const log = createLogger('quorvane::ui::export');

export const LIVE_VIDEO_REFUSED = 'Disable Live Video or replace it with recorded footage before exporting an animation.';
export const NO_ENCODER = 'No encoder available for the selected format';
export const EXPORT_REMEDIATION =
  'Check the output path is writable and the codec is installed. A partial file may remain on disk — delete it before retrying.';
export const RETRY_REMEDIATION =
  'The rendered frames are still cached; you can try a different output path or codec without re-rendering.';
export const RENDERER_CRASHED = 'Renderer crashed during export';
export const OUTPUT_IS_SOURCE = 'The chosen file is a source of this project and would be replaced by the export; choose another name or folder';

export interface AnimationExportConfig {
  outputPath: string;
  format: ExportFormat;
  codec: string;
  quality: number;
  resolution: [number, number];
  frameRate: number;
  keepFrames: boolean;
  audio?: AudioExportConfig;
}

/** What the user chose in the dialog. */
export interface ExportChoices {
  format: ExportFormat;
  codec: string | null;
  quality: number;
  audio: AudioChoice;
  keepFrames: boolean;
  /** False when the format needs a video encoder that FFmpeg does not offer. */
  encoderUsable: boolean;
}

interface RunState {
  stage: ExportStage;
  progress: ExportProgress | null;
  error: ExportError | null;
  /**
   * The configuration of the last export or retry (the retry starts from it). It keeps the
   * export's audio through a GIF retry, which sends none, for a later retry to a video format.
   */
  lastConfig: AnimationExportConfig | null;
}

const IDLE: RunState = { stage: 'configure', progress: null, error: null, lastConfig: null };

export const useAnimationExportStore = create<RunState>(() => ({ ...IDLE }));

// The editor's commands and edits ask this while an export runs.
setExportRunningCheck(() => useExportRunningStore.getState().running);
holdDocumentWhile(() => (useExportRunningStore.getState().running ? EXPORT_HOLDS_DOCUMENT : null));

const EXTENSIONS: Record<ExportFormat, string> = { mp4: 'mp4', mov: 'mov', webm: 'webm', gif: 'gif' };

// A run whose outcome the dialog no longer waits for (the renderer crashed during it, or the
// dialog was closed) ends without touching the dialog.
let runSeq = 0;

function set(patch: Partial<RunState>): void {
  useAnimationExportStore.setState(patch);
}

export function closeAnimationExportDialog(): void {
  const stage = useAnimationExportStore.getState().stage;
  if (isRunningStage(stage)) return;
  runSeq += 1;
  useAnimationExportStore.setState({ ...IDLE });
  useDialogStore.getState().closeExportDialog();
}

/** The dialog went out of sight without its own close (another dialog took its place): like a
 * close, a finished or failed run no longer shows when it opens again. */
export function resetHiddenAnimationExport(): void {
  const stage = useAnimationExportStore.getState().stage;
  if (isRunningStage(stage) || stage === 'configure') return;
  runSeq += 1;
  useAnimationExportStore.setState({ ...IDLE });
}

/** A progress event of the native export. The frame workers report finished frames
 * concurrently, so their events may arrive out of order: within one phase the count shown
 * never steps back. */
export function onExportProgress(progress: ExportProgress): void {
  const s = useAnimationExportStore.getState();
  if (!isRunningStage(s.stage)) return;
  nativeExportProgressed();
  const stage = stageAfterProgress(s.stage, progress.status);
  if (stage === 'cancelling') return;
  const shown = s.progress;
  if (shown && shown.status === progress.status && shown.totalFrames === progress.totalFrames && progress.currentFrame < shown.currentFrame) return;
  set({ stage, progress });
}

/** The size the export renders: the preview's output at full scale, else the stack's output on the source. */
export function exportOutputSize(): Size | null {
  const image = useImageStore.getState();
  if (image.previewOutputDimensions) {
    const preview = image.previewOutputDimensions;
    const source = image.originalDimensions;
    // A preview of the source's canvas size at its scale comes from a stack that keeps the
    // canvas size: the export renders the source's own size. Dividing the preview by its scale
    // would lose up to 1 ÷ scale pixels a side to the preview's rounding down.
    if (source && image.previewScale > 0) {
      const canvas = canvasAtScale(source, image.previewScale);
      if (canvas.width === preview.width && canvas.height === preview.height) return { width: source.width, height: source.height };
    }
    const full = previewOutputAtFullScale(preview, image.previewScale);
    if (full) return full;
  }
  if (image.originalDimensions) return computeOutputSize(useLayerStackStore.getState().items, image.originalDimensions, 1).capped;
  return null;
}

function exportProject() {
  const project = useAnimationStore.getState().project;
  if (!project) throw new Error('No animation project is open');
  return { ...projectForRenderer(project), duration: effectiveDuration(project) };
}

/** The whole layer stack as the native renderer takes it (no solo or view-up-to). */
export function exportItems(items: StackItem[]): unknown[] {
  return prepareStack(items, { view: { mode: 'off', anchorEffectId: null }, selectedId: null }).serialized as unknown[];
}

/**
 * The audio of the export for a choice. Project audio is the mix of the inputs as they are now
 * (prepared for the export when the mix on record is not theirs yet); a mix that cannot be
 * prepared rejects.
 */
export async function audioFor(choice: AudioChoice, format: ExportFormat, outputDurationSecs: number): Promise<AudioExportConfig | undefined> {
  if (format === 'gif' || choice === 'none') return undefined;
  if (choice === 'video') {
    const video = documentParts().getVideoSource();
    return video?.hasAudio ? videoAudioConfig(video, outputDurationSecs) : undefined;
  }
  const project = await exportProjectAudio();
  return project ? projectAudioConfig(project, outputDurationSecs) : undefined;
}

/** The document's name, as Save proposes it: a media document has none, and its timeline's
 * own name ("Untitled Animation", or the video's file name with its extension) is not one. */
function projectName(): string | null {
  return useProjectStore.getState().currentProject?.name || null;
}

/** The files an export reads: the document's media, its video layers and the audio it plays. */
function sourcePaths(audio: AudioExportConfig | undefined): Set<string> {
  const paths = new Set<string>();
  const add = (path: unknown) => {
    if (typeof path === 'string' && path !== '') paths.add(path);
  };
  add(useImageStore.getState().imagePath);
  add(documentParts().getVideoSource()?.path);
  for (const item of walkItems(useLayerStackStore.getState().items)) add(parametersOf(item).videoPath);
  for (const input of documentParts().getAudioInputs()) if (input.kind === 'file') add(input.path);
  add(audio?.sourcePath);
  return paths;
}

/** The export's file takes the place of the one chosen: chosen over one of its own sources, it
 * would replace the user's media with its re-encode. */
function refuseSourceAsOutput(outputPath: string, audio: AudioExportConfig | undefined): void {
  if (sourcePaths(audio).has(outputPath)) throw new Error(`${OUTPUT_IS_SOURCE}: ${outputPath}`);
}

async function askPath(format: ExportFormat, folder: string | null | undefined): Promise<string | null> {
  const ext = EXTENSIONS[format];
  const name = defaultFileName(projectName(), useImageStore.getState().imagePath, ext);
  const chosen = await saveFileDialog({
    title: 'Export Animation',
    defaultPath: joinPath(folder, name),
    filters: [{ name: format.toUpperCase(), extensions: [ext] }],
  });
  return chosen === null ? null : withContainerExtension(chosen, ext);
}

function revealAction(path: string) {
  return {
    label: 'Reveal file',
    onClick: async () => {
      try {
        await invoke('reveal_recent_file', { path });
      } catch (err) {
        reportWarning("Couldn't reveal exported file", `${path}: ${errorText(err)}`, { target: 'quorvane::ui::export' });
      }
    },
  };
}

/** Runs one native export or retry and leads the dialog to its outcome. */
async function runCommand(
  command: 'export_animation' | 'retry_encode_animation',
  args: Record<string, unknown>,
  config: AnimationExportConfig,
  keptFailure: ExportError | null = null,
): Promise<void> {
  const seq = ++runSeq;
  nativeExportRequested();
  const snapshot = captureAnalyticsSnapshot();
  const startedAt = performance.now();
  setExportRunning(true);
  let failure: unknown = null;
  let failed = false;
  try {
    await invoke(command, args);
  } catch (err) {
    failed = true;
    failure = err;
  }
  if (seq !== runSeq) {
    log.info('export ended after the dialog stopped waiting for it', { command, failed });
    // The dialog shows another outcome (a renderer crash) and offers no retry of this run's
    // frames: they are removed before the next export can start.
    if (failed) await discardUnusableFrames();
    setExportRunning(false);
    return;
  }
  setExportRunning(false);
  if (!failed) {
    useSettingsStore.getState().recordSuccessfulAnimationExport(config.format, config.quality, config.outputPath);
    recordExportCompleted('video', config.format, (performance.now() - startedAt) / 1000, snapshot);
    useAnimationExportStore.setState({ ...IDLE });
    useDialogStore.getState().closeExportDialog();
    notifyWithActions({
      severity: 'success',
      title: 'Export complete',
      description: config.outputPath,
      actions: [revealAction(config.outputPath)],
      target: 'quorvane::ui::export',
      duration: 8,
    });
    return;
  }
  const error = toExportError(failure);
  if (error.kind === 'cancelled' && keptFailure && error.frames_dir) {
    // A cancelled re-encode keeps the frames and their session: the dialog offers them again
    // (another retry, or Discard) with the failure that kept them.
    log.info('encode retry cancelled; the rendered frames are still kept', { framesDir: error.frames_dir });
    set({ stage: 'error', progress: null, error: { ...keptFailure, frames_dir: error.frames_dir } });
    notify('info', 'Export cancelled', { target: 'quorvane::ui::export' });
    return;
  }
  if (error.kind === 'cancelled') {
    // The native side keeps the frames a cancelled run rendered; once the dialog closes
    // nothing can retry or discard them any more, so they are removed while it still shows
    // "Cancelling…" (no other export can start meanwhile).
    if (error.frames_dir) {
      await invoke('discard_animation_export_artifacts').catch((err) => log.warn('could not remove the frames of the cancelled export', { error: errorText(err) }));
    }
    useAnimationExportStore.setState({ ...IDLE });
    useDialogStore.getState().closeExportDialog();
    notify('info', 'Export cancelled', { target: 'quorvane::ui::export' });
    return;
  }
  // A failure that names no frames folder offers no retry, yet a frames-folder render that
  // stopped part way, or kept frames that cannot be encoded, leave their frames on the native
  // side: they are removed while the dialog still shows the run (no other export starts).
  if (!error.frames_dir) await discardUnusableFrames();
  log.warn('animation export failed', { kind: error.kind, message: error.message });
  recordOperationFailed('video_export', error.kind === 'encode' || error.kind === 'render' || error.kind === 'io' ? error.kind : 'unknown');
  set({ stage: 'error', error, progress: null });
}

async function discardUnusableFrames(): Promise<void> {
  try {
    if ((await invoke<unknown>('get_animation_export_session')) === null) return;
    await invoke('discard_animation_export_artifacts');
  } catch (err) {
    log.warn('could not remove the frames of the failed export', { error: errorText(err) });
  }
}

/** The dialog was closed while its export or retry was being prepared (the path asked, the
 * audio mix made): the user left it, so nothing starts behind the closed dialog. */
function closedMeanwhile(opened: number): boolean {
  const dialogs = useDialogStore.getState();
  if (opened === runSeq && dialogs.exportDialogOpen && dialogs.exportDialogKind === 'animation') return false;
  log.info('export not started: the dialog was closed while it was prepared');
  return true;
}

// Set from a click on Export or Retry encode until its run begins, and from a click on Discard
// frames until the frames are removed: a second click while the path dialog is up, or while the
// frames go, starts nothing.
let preparing = false;

async function whilePreparing<T>(work: () => Promise<T>): Promise<T | undefined> {
  if (preparing || isRunningStage(useAnimationExportStore.getState().stage)) return undefined;
  preparing = true;
  try {
    return await work();
  } finally {
    preparing = false;
  }
}

/** Export with the dialog's choices: refusals, the path dialog, then the native export. */
export async function startAnimationExport(choices: ExportChoices): Promise<void> {
  const opened = runSeq;
  const prepared = await whilePreparing(() => prepareExport(choices));
  if (!prepared || closedMeanwhile(opened)) return;
  set({ stage: 'rendering', progress: null, error: null, lastConfig: prepared.config });
  await runCommand('export_animation', prepared.args, prepared.config);
}

async function prepareExport(choices: ExportChoices): Promise<{ config: AnimationExportConfig; args: Record<string, unknown> } | null> {
  let config: AnimationExportConfig;
  let args: Record<string, unknown>;
  try {
    if (hasLiveVideo(useLayerStackStore.getState().items)) {
      notify('warn', LIVE_VIDEO_REFUSED, { target: 'quorvane::ui::export' });
      return null;
    }
    if (!choices.encoderUsable) {
      notify('warn', NO_ENCODER, { target: 'quorvane::ui::export' });
      return null;
    }
    const prefs = useSettingsStore.getState().exportPreferences;
    const outputPath = await askPath(choices.format, prefs.animationFolder);
    if (!outputPath) return null;
    const project = exportProject();
    const size = exportOutputSize();
    const even = size ? evenSize(size) : null;
    config = {
      outputPath,
      format: choices.format,
      codec: codecToSend(choices.format, choices.codec),
      quality: choices.quality,
      resolution: even ? [even.width, even.height] : [0, 0],
      frameRate: project.frameRate,
      keepFrames: choices.format === 'gif' ? false : choices.keepFrames,
    };
    const audio = await audioFor(choices.audio, choices.format, project.duration);
    if (audio) config.audio = audio;
    refuseSourceAsOutput(outputPath, audio);
    args = { project, items: exportItems(useLayerStackStore.getState().items), config };
  } catch (err) {
    reportError('Animation export failed', errorText(err), err, { remediation: EXPORT_REMEDIATION, target: 'quorvane::ui::export' });
    return null;
  }
  return { config, args };
}

/** Encodes the kept frames again with other settings to a new path. */
export async function retryAnimationEncode(choices: Pick<ExportChoices, 'format' | 'codec' | 'quality'>): Promise<void> {
  const { stage, error: kept } = useAnimationExportStore.getState();
  if (stage !== 'error') return;
  const opened = runSeq;
  const prepared = await whilePreparing(() => prepareRetry(choices));
  if (!prepared || closedMeanwhile(opened)) return;
  const { config, carried } = prepared;
  set({ stage: 'encoding', progress: null, error: null, lastConfig: carried });
  await runCommand('retry_encode_animation', { config }, config, kept);
}

/** The retry's configuration, and the one a later retry starts from (with the export's audio). */
async function prepareRetry(
  choices: Pick<ExportChoices, 'format' | 'codec' | 'quality'>,
): Promise<{ config: AnimationExportConfig; carried: AnimationExportConfig } | null> {
  let config: AnimationExportConfig;
  let carried: AnimationExportConfig;
  try {
    const previous = useAnimationExportStore.getState().lastConfig;
    if (!previous) throw new Error('No previous export to retry');
    const outputPath = await askPath(choices.format, folderOf(previous.outputPath));
    if (!outputPath) return null;
    carried = {
      ...previous,
      outputPath,
      format: choices.format,
      codec: codecToSend(choices.format, choices.codec),
      quality: choices.quality,
    };
    config = { ...carried };
    if (choices.format === 'gif') delete config.audio;
    refuseSourceAsOutput(outputPath, config.audio);
  } catch (err) {
    reportError('Animation retry failed', errorText(err), err, { remediation: RETRY_REMEDIATION, target: 'quorvane::ui::export' });
    return null;
  }
  return { config, carried };
}

/** Cancel: closes in configure or error state, else stops the running export. */
export async function cancelAnimationExport(): Promise<void> {
  const stage = useAnimationExportStore.getState().stage;
  if (stage === 'cancelling') return;
  if (!isRunningStage(stage)) {
    closeAnimationExportDialog();
    return;
  }
  set({ stage: 'cancelling' });
  await cancelNativeExport();
}

export async function discardExportFrames(): Promise<void> {
  await whilePreparing(async () => {
    try {
      await invoke('discard_animation_export_artifacts');
    } catch (err) {
      notify('warn', `Discard failed: ${errorText(err)}`, { target: 'quorvane::ui::export' });
      return;
    }
    notify('success', 'Discarded rendered frames', { target: 'quorvane::ui::export' });
    closeAnimationExportDialog();
  });
}

/** A renderer crash during an export cancels it and shows the crash as the export's error. */
export function onRendererCrashDuringExport(payload: { error?: string } | null | undefined): void {
  const stage = useAnimationExportStore.getState().stage;
  if (!isRunningStage(stage)) return;
  // The running command's outcome no longer leads the dialog.
  runSeq += 1;
  invoke('cancel_animation_export').catch((err: unknown) => log.warn('cancel_animation_export failed', { error: errorText(err) }));
  const message = typeof payload?.error === 'string' && payload.error !== '' ? payload.error : RENDERER_CRASHED;
  recordOperationFailed('video_export', 'render');
  set({
    stage: 'error',
    progress: null,
    error: { kind: 'render', message, exit_code: null, frames_dir: null, command: null, last_stderr_lines: null, full_stderr: null },
  });
}
