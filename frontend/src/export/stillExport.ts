// The still export: the formats `export_image` writes, the dialog's small rules (extension,
// quality, default path, remembered choices), a fresh full-size render of the stack at the
// current time and the writing of its pixels. The export dialog and the automation method
// both go through `exportStillImage`.
import { invoke } from '../bridge';
import { renderFull } from '../canvas/renderClient';
import type { FrameColorSpace } from '../canvas/frameHeader';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import type { ExportPreferences } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { sampledStack, shownFrameTime } from '../timeline/frameRenderer';
import { baseName, joinPath } from './animationExportRules';

export const STILL_FORMATS = [
  { value: 'png', label: 'PNG' },
  { value: 'jpeg', label: 'JPEG' },
  { value: 'tiff', label: 'TIFF' },
  { value: 'webp', label: 'WebP' },
  { value: 'bmp', label: 'BMP' },
  { value: 'tga', label: 'TGA' },
  { value: 'exr', label: 'OpenEXR' },
] as const;

export type StillFormat = (typeof STILL_FORMATS)[number]['value'];

export const DEFAULT_STILL_QUALITY = 95;
export const STILL_BASENAME = 'still';

/** A known format name as it is; anything else is "png". */
export function stillFormatOf(value: unknown): StillFormat {
  return STILL_FORMATS.find((f) => f.value === value)?.value ?? 'png';
}

export function stillFormatLabel(format: StillFormat): string {
  return STILL_FORMATS.find((f) => f.value === format)?.label ?? format.toUpperCase();
}

/** The file extension of a format: "jpg" for JPEG, else the format's name. */
export function stillExtension(format: StillFormat): string {
  return format === 'jpeg' ? 'jpg' : format;
}

/**
 * Whether the format has a quality: only JPEG is lossy. WebP is written lossless, so a
 * quality would change nothing in its file.
 */
export function usesQuality(format: StillFormat): boolean {
  return format === 'jpeg';
}

/** A quality rounded and held to 1..100; anything that is no finite number gives the default. */
export function stillQualityOf(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_STILL_QUALITY;
  return Math.min(100, Math.max(1, Math.round(value)));
}

/** The format and quality the dialog starts with: the last successful export's. */
export function initialStillChoice(prefs: ExportPreferences): { format: StillFormat; quality: number } {
  return { format: stillFormatOf(prefs.stillFormat), quality: stillQualityOf(prefs.stillQuality) };
}

/** The save dialog's proposed path: "still" with the format's extension, in the last folder. */
export function stillDefaultPath(folder: string | undefined, format: StillFormat): string {
  return joinPath(folder, `${STILL_BASENAME}.${stillExtension(format)}`);
}

const IMAGE_EXTENSION = /\.(png|jpe?g|tiff?|webp|bmp|tga|exr)$/i;

/**
 * The chosen path, with the format's extension unless its file name already ends in the
 * extension of an image file. A dot inside a name ("scene 1.5", "v2.final") is no extension:
 * such a name still gets the format's.
 */
export function stillPathWithExtension(path: string, format: StillFormat): string {
  return IMAGE_EXTENSION.test(baseName(path)) ? path : `${path}.${stillExtension(format)}`;
}

export interface StillFrame {
  pixels: Uint8ClampedArray;
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  generation: number;
  renderTimeMs: number;
}

/**
 * A fresh render of the whole stack at full size (no view mode, nothing taken from a cache
 * of the canvas), at the current time. In animation mode with a project the stack is sampled
 * at the playhead. Fails with the render's error text.
 */
export async function renderStillFrame(): Promise<StillFrame> {
  const source = useImageStore.getState().originalImageData;
  if (!source) throw new Error('No image is loaded');
  const t = useTimelineStore.getState();
  const animated = t.isAnimationMode && t.project !== null;
  // The frame the canvas shows at the playhead: on twos and more, the first frame of its step.
  const time = animated ? shownFrameTime(t.timeline.currentTime) : t.timeline.currentTime;
  const frame = (t.timeline as { currentFrame?: unknown }).currentFrame;
  const items = useLayerStackStore.getState().items;
  const result = await renderFull({
    items: animated ? sampledStack(items, time) : items,
    scale: 1,
    imageData: source,
    sourceFrame: typeof frame === 'number' ? frame : 0,
    timelineTime: t.previewMode === 'still' && !t.isAnimationMode ? undefined : time,
    forAnimation: animated,
    requireFreshFrame: true,
    errorReporting: 'caller',
    viewSnapshot: { mode: 'off', anchorEffectId: null },
    selectionPreview: false,
  });
  if (result.cancelled || !result.imageData) throw new Error('The render returned no image');
  return {
    pixels: result.imageData.data,
    width: result.imageData.width,
    height: result.imageData.height,
    colorSpace: result.colorSpace,
    generation: result.generation,
    renderTimeMs: result.renderTime,
  };
}

export interface StillExportRequest {
  format: StillFormat;
  quality: number;
  path: string;
  /** Told when the render is done and the file is being written. */
  onWriting?: () => void;
}

export interface StillExportResult {
  path: string;
  format: StillFormat;
  width: number;
  height: number;
  scale: 1;
  renderTimeMs: number;
  generation: number;
}

/**
 * The bytes as the plain list of numbers that the command's JSON arguments carry. A push loop:
 * for the tens of millions of bytes of a large frame it takes a fraction of `Array.from`'s time.
 */
export function byteList(bytes: Uint8ClampedArray): number[] {
  const out: number[] = [];
  for (let i = 0; i < bytes.length; i++) out.push(bytes[i]);
  return out;
}

export interface ExportImageArgs {
  pixels: Uint8ClampedArray;
  width: number;
  height: number;
  colorSpace: string;
  format: StillFormat;
  quality: number;
  path: string;
}

/**
 * Writes RGBA pixels with `export_image`. The pixels travel as a list of numbers in the
 * command's JSON text; a frame too large for the page to build that list or text (a
 * RangeError from the script engine) fails with a clear message and nothing is written.
 */
export async function writeExportImage(a: ExportImageArgs): Promise<void> {
  try {
    await invoke('export_image', {
      imageData: byteList(a.pixels),
      width: a.width,
      height: a.height,
      colorSpace: a.colorSpace,
      format: a.format,
      quality: a.quality,
      path: a.path,
    });
  } catch (e) {
    if (e instanceof RangeError) throw new Error(`Export image is too large to write: ${a.width} × ${a.height} px`);
    throw e;
  }
}

/** Renders the still and writes it with `export_image`; fails with the command's error text. */
export async function exportStillImage(request: StillExportRequest): Promise<StillExportResult> {
  const frame = await renderStillFrame();
  request.onWriting?.();
  await writeExportImage({
    pixels: frame.pixels,
    width: frame.width,
    height: frame.height,
    colorSpace: frame.colorSpace,
    format: request.format,
    quality: stillQualityOf(request.quality),
    path: request.path,
  });
  return {
    path: request.path,
    format: request.format,
    width: frame.width,
    height: frame.height,
    scale: 1,
    renderTimeMs: frame.renderTimeMs,
    generation: frame.generation,
  };
}
