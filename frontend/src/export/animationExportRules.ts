// The rules of the animation export dialog as pure functions: stage labels and the stats line,
// output size and the resolution warning, size and rate estimates, the encoding-mode line, the
// format, codec and audio choices, the default file name and the export error record.
import { timelineSpan } from '../audio/audioSource';
import { lastSeparatorOf } from '../documents/fileKinds';

export type ExportFormat = 'mp4' | 'mov' | 'webm' | 'gif';
export type ExportStage = 'configure' | 'temporal' | 'rendering' | 'encoding' | 'cancelling' | 'error';

export const KNOWN_FORMATS: readonly ExportFormat[] = ['mp4', 'mov', 'webm', 'gif'];
export const DEFAULT_QUALITY = 85;

export const STAGE_LABELS: Record<ExportStage, string> = {
  configure: 'Ready',
  temporal: 'Preparing temporal frames',
  rendering: 'Rendering frames',
  encoding: 'Encoding video',
  cancelling: 'Cancelling…',
  error: 'Export failed',
};

export interface ExportProgress {
  currentFrame: number;
  totalFrames: number;
  percentage: number;
  estimatedTimeRemaining?: number | null;
  status: string;
  message?: string | null;
}

const STATUS_STAGE: Record<string, ExportStage> = {
  'temporal-preroll': 'temporal',
  rendering: 'rendering',
  encoding: 'encoding',
};

/** The state a progress event leads to: cancelling holds, unknown statuses change nothing. */
export function stageAfterProgress(current: ExportStage, status: string): ExportStage {
  if (current === 'cancelling' || current === 'configure' || current === 'error') return current;
  return STATUS_STAGE[status] ?? current;
}

export function isRunningStage(stage: ExportStage): boolean {
  return stage === 'temporal' || stage === 'rendering' || stage === 'encoding' || stage === 'cancelling';
}

/** Remaining time: whole seconds rounded up below a minute, else "{m}m {s}s". */
export function remainingText(seconds: number): string {
  const whole = Math.max(0, Math.ceil(seconds));
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

/** The stats line under the progress bar. */
export function statsLine(stage: ExportStage, progress: ExportProgress | null): string {
  if (stage === 'cancelling') return 'Stopping…';
  if (!progress) return 'Starting…';
  let text: string;
  if (stage === 'temporal') text = `Step ${progress.currentFrame} / ${progress.totalFrames}`;
  else if (progress.message && progress.currentFrame === 0) text = progress.message;
  else text = `Frame ${progress.currentFrame} / ${progress.totalFrames}`;
  const eta = progress.estimatedTimeRemaining;
  if (typeof eta === 'number' && Number.isFinite(eta) && eta > 0) text += ` · ETA ${remainingText(eta)}`;
  return text;
}

// ---- Output size --------------------------------------------------------------------------

export interface Size {
  width: number;
  height: number;
}

/** Each side rounded to an even number (an odd side gains 1). */
export function evenSize(size: Size): Size {
  const even = (v: number) => {
    const n = Math.max(1, Math.round(v));
    return n % 2 === 0 ? n : n + 1;
  };
  return { width: even(size.width), height: even(size.height) };
}

/** A source's canvas at a render scale as the native renderer sizes it: each side times the
 * single-precision scale, rounded down, at least 1. */
export function canvasAtScale(source: Size, scale: number): Size {
  const s = Math.fround(scale);
  return { width: Math.max(1, Math.floor(source.width * s)), height: Math.max(1, Math.floor(source.height * s)) };
}

/** The preview's output size at full scale: each side divided by the preview scale, at least 1. */
export function previewOutputAtFullScale(preview: Size, scale: number): Size | null {
  if (!(scale > 0) || !Number.isFinite(scale)) return null;
  return { width: Math.max(1, Math.round(preview.width / scale)), height: Math.max(1, Math.round(preview.height / scale)) };
}

export const LARGE_PIXELS = 24_000_000;
export const VERY_LARGE_PIXELS = 32_000_000;
export const FALLBACK_SCALE = 75;

export interface ResolutionWarning {
  level: 'large' | 'very-large';
  /** The percentage a Resolution layer should scale to. */
  scale: number;
}

/** floor(100 × √(24 MP ÷ pixels) ÷ 5) × 5, at least 10; none when it would be 100 or more. */
export function suggestedScale(pixels: number): number | null {
  if (!(pixels > 0) || !Number.isFinite(pixels)) return null;
  const pct = Math.max(10, Math.floor((100 * Math.sqrt(LARGE_PIXELS / pixels)) / 5) * 5);
  return pct >= 100 ? null : pct;
}

export function resolutionWarning(size: Size): ResolutionWarning | null {
  const pixels = size.width * size.height;
  if (!(pixels > LARGE_PIXELS)) return null;
  return { level: pixels >= VERY_LARGE_PIXELS ? 'very-large' : 'large', scale: suggestedScale(pixels) ?? FALLBACK_SCALE };
}

// ---- Estimates ----------------------------------------------------------------------------

/** Bits per pixel per frame of a format and codec, or null when there is no estimate. */
export function bitsPerPixel(format: string, codec: string | null, quality: number): number | null {
  const q = quality / 100;
  if (format === 'gif') return 8 * (0.08 + 0.24 * q);
  if (codec === 'prores') return quality >= 80 ? 3.55 : quality >= 60 ? 2.36 : 1.64;
  if (codec === 'h265') return 0.018 + 0.115 * q ** 1.8;
  if (codec === 'vp9' || format === 'webm') return 0.02 + 0.13 * q ** 1.8;
  if (codec === 'h264') return 0.025 + 0.17 * q ** 1.8;
  return null;
}

export interface Estimate {
  /** Mbit/s, or null. */
  mbps: number | null;
  /** Megabytes, or null. */
  megabytes: number | null;
}

export function estimateOutput(
  format: string,
  codec: string | null,
  quality: number,
  size: Size,
  fps: number,
  durationSecs: number,
): Estimate {
  const factor = bitsPerPixel(format, codec, quality);
  if (factor === null || !(fps > 0) || !(size.width > 0) || !(size.height > 0)) return { mbps: null, megabytes: null };
  const mbps = (size.width * size.height * fps * factor) / 1_000_000;
  let megabytes = durationSecs > 0 && Number.isFinite(durationSecs) ? (mbps * durationSecs) / 8 : null;
  if (megabytes !== null && format === 'gif' && quality < 80) megabytes *= quality / 100;
  return { mbps: Number.isFinite(mbps) ? mbps : null, megabytes: megabytes !== null && Number.isFinite(megabytes) ? megabytes : null };
}

export function rateText(mbps: number | null): string {
  if (mbps === null) return 'Variable';
  const shown = mbps < 1 ? mbps.toFixed(2) : mbps < 10 ? mbps.toFixed(1) : Math.round(mbps).toString();
  return `~${shown} Mbps est.`;
}

export function sizeText(megabytes: number | null): string {
  if (megabytes === null) return '—';
  if (megabytes < 1) return '<1 MB';
  if (megabytes < 10) return `~${megabytes.toFixed(1)} MB`;
  if (megabytes < 1000) return `~${Math.round(megabytes)} MB`;
  if (megabytes < 10_000) return `~${(megabytes / 1000).toFixed(1)} GB`;
  return `~${Math.round(megabytes / 1000)} GB`;
}

// ---- Encoding mode ------------------------------------------------------------------------

export interface EncodingMode {
  label: string;
  value: string;
  note?: string;
}

/** The constant-quality parameter of the H.264 and H.265 encoders: 51 at quality 1, 1 at 100. */
export function cqp(quality: number): number {
  return Math.min(51, Math.max(1, Math.round(51 - ((quality - 1) * 50) / 99)));
}

export function vp9Crf(quality: number): number {
  return 42 - Math.trunc((quality / 100) * 20);
}

export function encodingMode(format: string, codec: string | null, quality: number): EncodingMode {
  if (format === 'gif') {
    return {
      label: 'Palette GIF',
      value: quality < 80 ? `${quality}% scale` : 'full scale',
      note: 'GIF uses palette generation; below 80 it also scales the output.',
    };
  }
  if (codec === 'prores') {
    return {
      label: 'ProRes profile',
      value: quality >= 80 ? 'ProRes 422 HQ' : quality >= 60 ? 'ProRes 422' : 'ProRes 422 LT',
      note: 'ProRes is lightly compressed and intentionally much larger.',
    };
  }
  if (format === 'webm' || codec === 'vp9') return { label: 'VP9 constant quality', value: `CRF ${vp9Crf(quality)}` };
  if (codec === 'h264' || codec === 'h265') {
    return { label: 'Hardware constant quality', value: `CQP ${cqp(quality)}`, note: 'Lower CQP is cleaner; the final bitrate remains variable.' };
  }
  return { label: 'Encoder quality', value: `${quality}%` };
}

// ---- Choices -------------------------------------------------------------------------------

/** The saved format when supported, else the first supported known format, else "gif". */
export function pickFormat(supported: readonly string[], saved: string | undefined): ExportFormat {
  if (saved && supported.includes(saved) && (KNOWN_FORMATS as readonly string[]).includes(saved)) return saved as ExportFormat;
  const first = supported.find((f) => (KNOWN_FORMATS as readonly string[]).includes(f));
  return (first as ExportFormat | undefined) ?? 'gif';
}

/** The saved codec while still offered, else the first; null when the format has none. */
export function pickCodec(codecs: readonly string[], saved: string | null): string | null {
  if (saved && codecs.includes(saved)) return saved;
  return codecs[0] ?? null;
}

export function clampQuality(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : DEFAULT_QUALITY;
  return Math.min(100, Math.max(1, n));
}

/** The codec sent to the native side: GIF always says "h264". */
export function codecToSend(format: string, codec: string | null): string {
  return format === 'gif' ? 'h264' : (codec ?? 'h264');
}

export type AudioChoice = 'none' | 'video' | 'project';

export interface AudioOption {
  value: AudioChoice;
  label: string;
}

/** The audio choices of a video format: "None", then what the project has. */
export function audioOptions(sources: { videoHasAudio: boolean; projectAudioName: string | null }): AudioOption[] {
  const out: AudioOption[] = [{ value: 'none', label: 'None' }];
  if (sources.videoHasAudio) out.push({ value: 'video', label: 'Video audio' });
  if (sources.projectAudioName !== null) out.push({ value: 'project', label: sources.projectAudioName || 'Project audio' });
  return out;
}

/** The user's choice while it stays offered, else project audio, else video audio, else none. */
export function pickAudio(options: readonly AudioOption[], chosen: AudioChoice | null): AudioChoice {
  if (chosen && options.some((o) => o.value === chosen)) return chosen;
  for (const preferred of ['project', 'video'] as const) if (options.some((o) => o.value === preferred)) return preferred;
  return 'none';
}

export interface AudioExportConfig {
  sourcePath: string;
  trimInSecs: number;
  trimOutSecs: number;
  outputDurationSecs: number;
  enabled: true;
  volume?: number;
  startOffsetSecs?: number;
}

/** The base video's own audio over its trim range. */
export function videoAudioConfig(
  video: { path: string; frameRate: number; trimIn: number; trimOut: number },
  outputDurationSecs: number,
): AudioExportConfig {
  const fps = Math.max(1, video.frameRate || 0);
  return { sourcePath: video.path, trimInSecs: video.trimIn / fps, trimOutSecs: video.trimOut / fps, outputDurationSecs, enabled: true };
}

/**
 * The part of the project audio file that plays inside the project: its timeline span
 * max(0, −o, clipStart) … min(duration − o, clipEnd) read at source times (span plus o),
 * starting at the span's start; nothing when the span is empty.
 */
export function projectAudioConfig(
  audio: { path?: string; durationSecs?: number; offsetSec: number; clipStartSec?: number; clipEndSec?: number; volume?: number },
  outputDurationSecs: number,
): AudioExportConfig | undefined {
  if (!audio.path || !(typeof audio.durationSecs === 'number' && audio.durationSecs > 0)) return undefined;
  const span = timelineSpan(audio, audio.durationSecs);
  if (!span) return undefined;
  const o = audio.offsetSec;
  const config: AudioExportConfig = { sourcePath: audio.path, trimInSecs: span.start + o, trimOutSecs: span.end + o, outputDurationSecs, enabled: true };
  if (typeof audio.volume === 'number' && audio.volume !== 1) config.volume = audio.volume;
  if (span.start > 0) config.startOffsetSecs = span.start;
  return config;
}

// ---- File name ----------------------------------------------------------------------------

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
const MEDIA_EXTENSION = /\.(png|jpe?g|gif|webp|tiff?|bmp|hdr|svg|mp4|mov|m4v|webm|mkv|avi|qvane)$/i;

/** A file name with control characters and <>:"/\|?* removed, no trailing dots or spaces, and
 * an underscore before a Windows reserved name. Empty when nothing is left. */
export function sanitizeFileStem(name: string): string {
  // eslint-disable-next-line no-control-regex
  let out = name.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, '');
  out = out.replace(/[. ]+$/, '').trim();
  if (RESERVED.test(out)) out = `_${out}`;
  return out;
}

export function baseName(path: string): string {
  return path.slice(lastSeparatorOf(path) + 1);
}

/** "{project name}.{ext}", else the source file's name without its media extension, else "animation". */
export function defaultFileName(projectName: string | null | undefined, sourcePath: string | null | undefined, ext: string): string {
  const candidates = [projectName ?? '', sourcePath ? baseName(sourcePath).replace(MEDIA_EXTENSION, '') : ''];
  for (const candidate of candidates) {
    const stem = sanitizeFileStem(candidate);
    if (stem) return `${stem}.${ext}`;
  }
  return `animation.${ext}`;
}

/** The folder of a path (without its last separator), or null. */
export function folderOf(path: string): string | null {
  const at = lastSeparatorOf(path);
  return at > 0 ? path.slice(0, at) : at === 0 ? path.slice(0, 1) : null;
}

/** A file name in a folder, with the folder's own separator ("\\" only when it has no "/"). A
 * Linux folder's "\\" at the end is a character of its name ("AC\\"). */
export function joinPath(folder: string | null | undefined, name: string): string {
  if (!folder) return name;
  if (folder.endsWith('/') || (!folder.startsWith('/') && folder.endsWith('\\'))) return folder + name;
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return `${folder}${sep}${name}`;
}

/** The chosen path with the format's extension when it has none. */
export function withExtension(path: string, ext: string): string {
  const name = baseName(path);
  return /\.[^.]+$/.test(name) ? path : `${path}.${ext}`;
}

const CONTAINER_EXTENSION = /\.(mp4|m4v|mov|webm|mkv|gif)$/i;

/**
 * The chosen path of a video or GIF, with the format's extension unless its file name already
 * ends in the extension of a container. FFmpeg picks the container by the extension, so a dot
 * inside a name ("take 1.5", "v2.final") must not count as one.
 */
export function withContainerExtension(path: string, ext: string): string {
  return CONTAINER_EXTENSION.test(baseName(path)) ? path : `${path}.${ext}`;
}

// ---- Errors -------------------------------------------------------------------------------

export interface ExportError {
  kind: string;
  message: string;
  exit_code: number | null;
  frames_dir: string | null;
  command: string | null;
  last_stderr_lines: string[] | null;
  full_stderr: string | null;
}

const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

/** The rejection of an export command as an error record: a plain message is kind "config". */
export function toExportError(err: unknown): ExportError {
  let raw: unknown = err;
  if (typeof err === 'string') {
    try {
      raw = JSON.parse(err);
    } catch {
      raw = err;
    }
  } else if (err instanceof Error) {
    raw = err.message;
    try {
      raw = JSON.parse(err.message);
    } catch {
      raw = err.message;
    }
  }
  if (raw && typeof raw === 'object' && typeof (raw as { kind?: unknown }).kind === 'string') {
    const r = raw as Record<string, unknown>;
    return {
      kind: r.kind as string,
      message: typeof r.message === 'string' ? r.message : '',
      exit_code: typeof r.exit_code === 'number' ? r.exit_code : null,
      frames_dir: textOrNull(r.frames_dir),
      command: textOrNull(r.command),
      last_stderr_lines: Array.isArray(r.last_stderr_lines) ? r.last_stderr_lines.filter((l): l is string => typeof l === 'string') : null,
      full_stderr: textOrNull(r.full_stderr),
    };
  }
  const message = typeof raw === 'string' ? raw : raw && typeof raw === 'object' && 'message' in raw ? String((raw as { message: unknown }).message) : String(raw);
  return { kind: 'config', message, exit_code: null, frames_dir: null, command: null, last_stderr_lines: null, full_stderr: null };
}

/** The line the error state leads with: the last stderr line, else the message. */
export function errorHeadline(e: ExportError): string {
  const last = e.last_stderr_lines?.filter((l) => l.trim() !== '').at(-1);
  return last ?? e.message;
}

/** What "Copy log" copies: the full stderr, else the recent lines, else the message. */
export function copiedLog(e: ExportError): string {
  if (e.full_stderr) return e.full_stderr;
  if (e.last_stderr_lines?.length) return e.last_stderr_lines.join('\n');
  return e.message;
}
