// The size rules shared by the new-project and canvas-size dialogs: limits, presets, the
// ratio in force, the read-outs and the colour texts.
import type { RgbaBytes } from '../../stores/imageStore';

export const MIN_SIDE = 1;
export const MAX_SIDE = 16384;
export const HEAVY_PIXELS = 4096 * 4096;
export const HEAVY_WARNING = 'Heavy canvas — preview render time will be visibly slower past ~16 MP.';

export type Orientation = 'landscape' | 'portrait';

export const SIZE_PRESETS = [
  { value: '720p', label: 'HD 720p', width: 1280, height: 720 },
  { value: '1080p', label: 'Full HD 1080p', width: 1920, height: 1080 },
  { value: '1440p', label: 'QHD 1440p', width: 2560, height: 1440 },
  { value: '4k', label: '4K UHD', width: 3840, height: 2160 },
  { value: 'dci4k', label: '4K DCI', width: 4096, height: 2160 },
  { value: 'square', label: 'Square', width: 1080, height: 1080 },
  { value: 'portrait', label: 'Portrait 4:5', width: 1080, height: 1350 },
  { value: 'vertical', label: 'Vertical 9:16', width: 1080, height: 1920 },
] as const;

export interface AspectPreset {
  value: string;
  label: string;
  /** Width / height for landscape; null for none, 'original' for the source's. */
  ratio: number | null | 'original';
}

/** The named aspect ratios every aspect-ratio control offers, width ÷ height in landscape. */
export const NAMED_ASPECT_RATIOS: readonly { value: string; ratio: number }[] = [
  { value: '16:9', ratio: 16 / 9 },
  { value: '10:8', ratio: 10 / 8 },
  { value: '7:5', ratio: 7 / 5 },
  { value: '4:3', ratio: 4 / 3 },
  { value: '5:3', ratio: 5 / 3 },
  { value: '3:2', ratio: 3 / 2 },
];

export const ASPECT_PRESETS: AspectPreset[] = [
  { value: 'freeform', label: 'Freeform', ratio: null },
  { value: 'square', label: 'Square (1:1)', ratio: 1 },
  ...NAMED_ASPECT_RATIOS.map(({ value, ratio }) => ({ value, label: value, ratio })),
];

export const ORIGINAL_ASPECT: AspectPreset = { value: 'original', label: 'Original', ratio: 'original' };

/** Rounds and clamps a typed side to 1..16384 (NaN stays NaN, so validation can say so). */
export function clampSide(value: number): number {
  if (!Number.isFinite(value)) return NaN;
  return Math.min(MAX_SIDE, Math.max(MIN_SIDE, Math.round(value)));
}

const derived = (v: number) => Math.min(MAX_SIDE, Math.max(1, Math.round(v)));

export interface RatioContext {
  preset: string;
  orientation: Orientation;
  locked?: boolean;
  lockedRatio?: number | null;
  source?: { width: number; height: number } | null;
}

/** The ratio in force (width / height), or null. */
export function ratioInForce(ctx: RatioContext): number | null {
  if (ctx.preset === 'original') {
    const s = ctx.source;
    return s && s.height > 0 ? s.width / s.height : null;
  }
  if (ctx.preset === 'freeform') return ctx.locked ? ctx.lockedRatio ?? null : null;
  const preset = ASPECT_PRESETS.find((p) => p.value === ctx.preset);
  if (!preset || typeof preset.ratio !== 'number') return null;
  return ctx.orientation === 'portrait' ? 1 / preset.ratio : preset.ratio;
}

export interface Size {
  width: number;
  height: number;
}

export function typeWidth(size: Size, typed: number, ratio: number | null): Size {
  const width = clampSide(typed);
  if (ratio === null || !Number.isFinite(width)) return { ...size, width };
  return { width, height: derived(width / ratio) };
}

export function typeHeight(size: Size, typed: number, ratio: number | null): Size {
  const height = clampSide(typed);
  if (ratio === null || !Number.isFinite(height)) return { ...size, height };
  return { height, width: derived(height * ratio) };
}

/** New project: a chosen preset keeps the longer side and derives the other. */
export function applyPresetKeepingLonger(size: Size, ratio: number | null): Size {
  if (ratio === null) return size;
  const longer = Math.max(size.width, size.height);
  if (ratio >= 1) return { width: derived(longer), height: derived(longer / ratio) };
  return { width: derived(longer * ratio), height: derived(longer) };
}

/** Canvas size: a chosen preset keeps the width and derives the height. */
export function applyPresetKeepingWidth(size: Size, ratio: number | null): Size {
  if (ratio === null) return size;
  return { width: derived(size.width), height: derived(size.width / ratio) };
}

export const orientationOf = (size: Size): Orientation => (size.width >= size.height ? 'landscape' : 'portrait');

export function ratioText(size: Size): string {
  if (!(size.width > 0) || !(size.height > 0)) return '—';
  return `${(size.width / size.height).toFixed(3)}:1`;
}

export function outputText(size: Size): string {
  if (!Number.isFinite(size.width) || !Number.isFinite(size.height)) return '—';
  return `${size.width} × ${size.height} px (${((size.width * size.height) / 1e6).toFixed(2)} MP)`;
}

export const isHeavy = (size: Size) => size.width * size.height > HEAVY_PIXELS;

export function sideError(size: Size): string | null {
  const ok = (v: number) => Number.isInteger(v) && v >= MIN_SIDE && v <= MAX_SIDE;
  if (!ok(size.width)) return `Width must be between 1 and ${MAX_SIDE}`;
  if (!ok(size.height)) return `Height must be between 1 and ${MAX_SIDE}`;
  return null;
}

export function presetForSize(size: Size): string | null {
  return SIZE_PRESETS.find((p) => p.width === size.width && p.height === size.height)?.value ?? null;
}

/** "#rrggbb" or "#rrggbbaa" ("#" optional); anything else is opaque black. */
export function colorBytes(text: string): RgbaBytes {
  const hex = text.trim().replace(/^#/, '');
  if (!/^[0-9a-fA-F]+$/.test(hex) || (hex.length !== 6 && hex.length !== 8)) return [0, 0, 0, 255];
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return [n(0), n(2), n(4), hex.length === 8 ? n(6) : 255];
}

export function bytesToHex(color: RgbaBytes): string {
  return `#${color
    .slice(0, 3)
    .map((v) => v.toString(16).padStart(2, '0'))
    .join('')}`;
}

/** How a failed clipboard read is shown; a later size choice drops it. */
export const CLIPBOARD_FAILURE = "Couldn't read clipboard size: ";

/** Reads the natural size of the first image on the system clipboard. */
export async function clipboardImageSize(): Promise<Size> {
  const items = await navigator.clipboard.read();
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (!type) continue;
    const bitmap = await createImageBitmap(await item.getType(type));
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    if (sideError(size)) throw new Error('Clipboard image dimensions must be between 1 and 16384 px.');
    return size;
  }
  throw new Error('Clipboard has no image to size from.');
}
