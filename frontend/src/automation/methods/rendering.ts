// Rendering and export methods: preview renders, still images and animation frames written
// through the client's permitted paths, and the animation file export as a background job.
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { renderFull, renderStack, type RenderResult } from '../../canvas/renderClient';
import { waitForAutoRenderSettled } from '../../canvas/autoRender';
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { audioFor, exportItems, exportOutputSize } from '../../export/animationExport';
import { exportableProjectAudio } from '../../audio/audioRuntime';
import { documentParts } from '../../documents/documentParts';
import { audioOptions, codecToSend, evenSize, pickAudio, pickCodec, type AudioChoice, type AudioExportConfig, type ExportFormat, toExportError } from '../../export/animationExportRules';
import { renderStillFrame, stillExtension, stillFormatOf, stillQualityOf, writeExportImage } from '../../export/stillExport';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { sampledStack, shownFrameTime } from '../../timeline/frameRenderer';
import { effectiveDuration, frameAt, projectForRenderer } from '../../timeline/sampling';
import { waitForNativeLiveStopBarrier } from '../../timeline/playback/liveRenderPump';
import { CONTROL_STOPPED, jobStopped, sendJobExport, type Params, type RequestContext } from '../requests';
import { exportPath, keepAlive, outputBasename, renderScaleOf, type MethodGroup } from './shared';

export async function sha256Hex(bytes: Uint8Array | Uint8ClampedArray): Promise<string> {
  const copy = new Uint8Array(bytes.byteLength);
  copy.set(bytes);
  const digest = await crypto.subtle.digest('SHA-256', copy);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function source(): ImageData | null {
  return useImageStore.getState().originalImageData;
}

function timelineTimeNow(): number | undefined {
  const t = useTimelineStore.getState();
  return t.previewMode === 'still' && !t.isAnimationMode ? undefined : t.timeline.currentTime;
}

async function writePng(ctx: RequestContext, path: unknown, basename: string, frame: ImageData, colorSpace: string): Promise<string> {
  const out = await exportPath(ctx, path, basename, 'png');
  await writeExportImage({ pixels: frame.data, width: frame.width, height: frame.height, colorSpace, format: 'png', quality: 100, path: out });
  return out;
}

// How long a preview render waits for the canvas's own run to end before it renders anyway.
const CANVAS_SETTLE_MS = 10_000;

/** Renders the stack as the canvas shows it at `scale`, shows it as the preview and records when it was shown. */
async function renderPreviewFrame(scale: number): Promise<RenderResult & { imageData: ImageData }> {
  // A render of the canvas still scheduled or running after an edit would supersede this one
  // (or be superseded by it): the preview is rendered once the canvas has settled.
  await waitForAutoRenderSettled(CANVAS_SETTLE_MS);
  const image = source();
  const t = useTimelineStore.getState();
  const animated = t.isAnimationMode && t.project !== null;
  // As the canvas shows it: on twos and more, the first frame of the playhead's step.
  const now = timelineTimeNow();
  const time = animated && now !== undefined ? shownFrameTime(now) : now;
  const items = useLayerStackStore.getState().items;
  const result = await renderStack({
    items: animated && time !== undefined ? sampledStack(items, time) : items,
    scale,
    imageData: image,
    timelineTime: time,
    forAnimation: animated,
    // As the canvas renders the playhead frame: the frame is the editor's preview and takes a
    // generation of its own (an animation render that leaves the stack mirror alone has none).
    seedParamMirror: animated,
    errorReporting: 'caller',
  });
  // A failed render hands back the source frame: that is no preview of the stack.
  if (result.failure !== undefined) throw new Error(result.failure);
  if (result.cancelled || !result.imageData) throw new Error('The render returned no image');
  useImageStore.getState().setPreview(result.imageData, scale, result.outputDimensions);
  // As for the canvas's own renders: the moment the frame was shown (the render's duration is
  // the answer's `renderTimeMs`).
  useRenderStateStore.getState().setLastRenderTime(Date.now());
  return result as RenderResult & { imageData: ImageData };
}

async function renderPreview(p: Params) {
  if (!source()) throw new Error('No image is loaded; render_preview needs an active canvas');
  const scale = renderScaleOf(p.scale);
  const r = await renderPreviewFrame(scale);
  return { width: r.imageData.width, height: r.imageData.height, scale, renderTimeMs: r.renderTime, generation: r.generation };
}

async function runPerfProbe(p: Params) {
  if (!source()) throw new Error('No image is loaded; render_preview needs an active canvas');
  const scale = renderScaleOf(p.scale);
  const n = typeof p.iterations === 'number' && Number.isFinite(p.iterations) ? Math.min(20, Math.max(1, Math.floor(p.iterations))) : 3;
  const timingsMs: number[] = [];
  for (let i = 0; i < n; i++) timingsMs.push((await renderPreviewFrame(scale)).renderTime);
  return {
    scale,
    iterations: n,
    timingsMs,
    meanMs: timingsMs.reduce((a, b) => a + b, 0) / n,
    minMs: Math.min(...timingsMs),
    maxMs: Math.max(...timingsMs),
  };
}

async function capturePreviewImage(p: Params, ctx: RequestContext) {
  if (!source()) throw new Error('capture_preview_image needs an active canvas');
  const asked = capturePath(p.path);
  const scale = renderScaleOf(p.scale);
  const r = await renderPreviewFrame(scale);
  const path = await writePng(ctx, asked, outputBasename(p, 'preview'), r.imageData, r.colorSpace);
  return { path, format: 'png', width: r.imageData.width, height: r.imageData.height, scale, renderTimeMs: r.renderTime, generation: r.generation };
}

async function exportStill(p: Params, ctx: RequestContext) {
  const format = stillFormatOf(p.format);
  const quality = stillQualityOf(p.quality);
  if (!source()) throw new Error('export_still_image needs an active canvas');
  const frame = await renderStillFrame();
  await keepAlive(ctx);
  const path = await exportPath(ctx, p.path, outputBasename(p, 'still'), stillExtension(format));
  await writeExportImage({ pixels: frame.pixels, width: frame.width, height: frame.height, colorSpace: frame.colorSpace, format, quality, path });
  return {
    path,
    pixelSha256: await sha256Hex(frame.pixels),
    format,
    width: frame.width,
    height: frame.height,
    scale: 1,
    renderTimeMs: frame.renderTimeMs,
    generation: frame.generation,
  };
}

/** The instant a capture asks for: a frame number, else a time, else the playhead; within the timeline. */
export function captureTime(p: Params, project: { duration: number; frameRate: number }, now: number): number {
  let time = now;
  if (typeof p.frameNumber === 'number' && Number.isFinite(p.frameNumber)) time = Math.floor(p.frameNumber) / Math.max(1, project.frameRate);
  else if (typeof p.timeSeconds === 'number' && Number.isFinite(p.timeSeconds)) time = p.timeSeconds;
  return Math.min(project.duration, Math.max(0, time));
}

async function captureAnimationFrame(p: Params, ctx: RequestContext) {
  const t = useTimelineStore.getState();
  const project = t.project;
  if (!project) throw new Error('capture_animation_frame needs an active animation project');
  const image = source();
  if (!image) throw new Error('capture_animation_frame needs an active canvas');
  const asked = capturePath(p.path);
  const scale = renderScaleOf(p.scale);
  const time = captureTime(p, project, t.timeline.currentTime);
  // The frame as the canvas and the export show it: on twos and more, the first frame of its step.
  const shown = shownFrameTime(time);
  const result = await renderFull({
    items: sampledStack(useLayerStackStore.getState().items, shown),
    scale,
    imageData: image,
    timelineTime: shown,
    forAnimation: true,
    requireFreshFrame: true,
    errorReporting: 'caller',
  });
  if (result.cancelled || !result.imageData) throw new Error('capture_animation_frame render returned no inline image');
  if (p.updatePreview !== false) useImageStore.getState().setPreview(result.imageData, scale, result.outputDimensions);
  await keepAlive(ctx);
  const path = await writePng(ctx, asked, outputBasename(p, 'animation-frame'), result.imageData, result.colorSpace);
  return {
    path,
    pixelSha256: await sha256Hex(result.imageData.data),
    format: 'png',
    width: result.imageData.width,
    height: result.imageData.height,
    scale,
    timeSeconds: time,
    frameNumber: frameAt(time, project.frameRate),
    generation: result.generation,
  };
}

const ANIMATION_FORMATS = new Set(['mp4', 'mov', 'webm', 'gif']);
const ANIMATION_CODECS = new Set(['h264', 'h265', 'prores', 'vp9']);
const AUDIO_UNAVAILABLE = 'Requested export audio is unavailable';

/** The export's audio (the asked choice while offered, else the usual one). */
async function exportAudio(asked: unknown, format: ExportFormat, outputDurationSecs: number): Promise<AudioExportConfig | undefined> {
  const video = documentParts().getVideoSource();
  const project = exportableProjectAudio();
  // A GIF carries no audio: "none" is its only choice.
  const options = format === 'gif' ? [{ value: 'none' as const, label: 'None' }] : audioOptions({ videoHasAudio: video?.hasAudio === true, projectAudioName: project ? (project.filename ?? '') : null });
  if (asked !== undefined && !options.some((o) => o.value === asked)) throw new Error(AUDIO_UNAVAILABLE);
  return audioFor(pickAudio(options, (asked as AudioChoice | undefined) ?? null), format, outputDurationSecs);
}

/**
 * The codec an export uses, as the export dialog chooses it: the asked one while the format
 * offers it, else the format's first; GIF always sends "h264". With no encoder offered the asked
 * codec stays, and the export fails with the encoder's own text.
 */
async function exportCodec(format: ExportFormat, asked: string): Promise<string> {
  if (format === 'gif') return codecToSend(format, null);
  const offered = await invoke<unknown>('get_supported_codecs', { format }).catch(() => null);
  const codecs = Array.isArray(offered) ? offered.filter((c): c is string => typeof c === 'string') : [];
  return codecToSend(format, pickCodec(codecs, asked) ?? asked);
}

/**
 * The file a client names for output of one format. Its readers take the format from the file's
 * extension (FFmpeg picks the container by it, the capture's preview for the agent is decoded by
 * it), so a name without one (a leading dot only starts a hidden name; trailing separators name
 * the file before them) gets the format's, as the export dialogs add it, and a name with another
 * is refused: the file would hold another format than the answer states.
 */
function outputPathFor(path: unknown, extension: string, refusal: string): unknown {
  if (typeof path !== 'string' || path.length === 0) return path;
  const bare = path.replace(/([\\/]+\.?)+$/, '');
  const name = bare.slice(Math.max(bare.lastIndexOf('/'), bare.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${bare}.${extension}`;
  if (name.slice(dot + 1).toLowerCase() !== extension) throw new Error(refusal);
  return path;
}

function animationOutputPath(path: unknown, format: ExportFormat): unknown {
  return outputPathFor(path, format, `Choose an export path ending in .${format} for the ${format} format`);
}

/** The PNG file a capture writes when the client names one. */
function capturePath(path: unknown): unknown {
  return outputPathFor(path, 'png', 'Choose a capture path ending in .png');
}

/** Stops playback (and with it the live render pump's run) and waits until a native run has stopped. */
async function stopLiveOutput(): Promise<void> {
  if (useTimelineStore.getState().timeline.isPlaying) useTimelineStore.getState().pause();
  await waitForNativeLiveStopBarrier();
}

/** A job stopped while its export was being prepared goes no further. */
function stopIfJobStopped(ctx: RequestContext): void {
  if (jobStopped(ctx)) throw new Error(CONTROL_STOPPED);
}

async function exportAnimationFile(p: Params, ctx: RequestContext) {
  const project = useTimelineStore.getState().project;
  if (!project) throw new Error('export_animation_file needs an active animation project');
  if (!source()) throw new Error('export_animation_file needs an active canvas');
  const full = exportOutputSize();
  if (!full) throw new Error('export_animation_file needs canvas dimensions');
  const format = (typeof p.format === 'string' && ANIMATION_FORMATS.has(p.format) ? p.format : 'mp4') as ExportFormat;
  const asked = animationOutputPath(p.path, format);
  const codecAsked = typeof p.codec === 'string' && ANIMATION_CODECS.has(p.codec) ? p.codec : 'h264';
  const codec = await exportCodec(format, codecAsked);
  stopIfJobStopped(ctx);
  const quality = typeof p.quality === 'number' && Number.isFinite(p.quality) ? Math.min(100, Math.max(1, Math.round(p.quality))) : 85;
  const percent = typeof p.resolutionScale === 'number' && Number.isFinite(p.resolutionScale) ? Math.min(100, Math.max(1, p.resolutionScale)) : 100;
  if (p.frameRate !== undefined && !(typeof p.frameRate === 'number' && p.frameRate > 0)) throw new Error('frameRate must be a positive number');
  const frameRate = typeof p.frameRate === 'number' ? p.frameRate : project.frameRate;
  const size = evenSize({ width: Math.max(2, Math.round((full.width * percent) / 100)), height: Math.max(2, Math.round((full.height * percent) / 100)) });
  // As the export dialog sends it: a dropped last frame shortens the timeline by that frame. The
  // export renders duration × the project's frame rate frames, so the asked frame rate goes into
  // the project as well: a video at another rate then lasts as long as the timeline does.
  const exported = { ...projectForRenderer(project), duration: effectiveDuration(project), frameRate };
  const audio = await exportAudio(p.audioChoice, format, exported.duration);
  const outputPath = await exportPath(ctx, asked, outputBasename(p, 'animation'), format);
  stopIfJobStopped(ctx);
  const config = { outputPath, format, codec, quality, resolution: [size.width, size.height], frameRate, keepFrames: false, ...(audio ? { audio } : {}) };
  await stopLiveOutput();
  try {
    await sendJobExport(ctx, () => invoke('export_animation', { project: exported, items: exportItems(useLayerStackStore.getState().items), config }));
  } catch (err) {
    // The export command rejects with its error record as JSON text; the client gets its message.
    throw new Error(toExportError(err).message || errorText(err));
  }
  return {
    path: outputPath,
    format,
    codec,
    quality,
    resolution: { width: size.width, height: size.height },
    frameRate,
    durationSeconds: exported.duration,
  };
}

export const renderingMethods: MethodGroup = {
  render_preview: renderPreview,
  run_perf_probe: runPerfProbe,
  capture_preview_image: capturePreviewImage,
  export_still_image: exportStill,
  capture_animation_frame: captureAnimationFrame,
  export_animation_file: exportAnimationFile,
};
