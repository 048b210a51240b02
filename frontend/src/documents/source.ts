// The source image of the document: what the page shows and what the native side decodes.
import { invoke } from '../bridge';
import { decodePlainFrame, toImageData, type FrameColorSpace } from '../canvas/frameHeader';
import { useImageStore, type CanvasResize, type RgbaBytes } from '../stores/imageStore';

export async function clearImageState(): Promise<void> {
  await invoke('clear_image_state');
}

/** Decodes an image file on the native side; answers the frame the page shows. */
export async function loadImageFrame(path: string): Promise<ImageData> {
  return frameFromPlainAnswer(await invoke<ArrayBuffer>('load_image', { path }));
}

/**
 * A frame answered with the 9-byte plain header (width, height, colour-space byte), as relink
 * image reads answer; `copy` false keeps the answer's own bytes.
 */
export function frameFromPlainAnswer(answer: ArrayBuffer, copy = true): ImageData {
  const frame = decodePlainFrame(answer);
  return toImageData(frame.pixels, frame.width, frame.height, frame.colorSpace, copy);
}

/**
 * The canvas resizes a record keeps for its source file, oldest first (none in documents
 * written before they were kept); a fill colour left out is none.
 */
export function savedResizes(canvas: Record<string, unknown> | undefined): CanvasResize[] {
  const list = canvas?.sourceResizes;
  if (!Array.isArray(list)) return [];
  return list.map((r: CanvasResize) => ({
    width: r.width,
    height: r.height,
    anchor: r.anchor,
    fillMode: r.fillMode,
    fillColor: r.fillColor ?? null,
  }));
}

/**
 * Repeats canvas resizes on the native source, oldest first; each resized frame becomes the
 * page's source with the resizes done so far, so the page follows every step the native side
 * took, also when a later one fails.
 */
export async function repeatResizes(path: string, resizes: readonly CanvasResize[]): Promise<void> {
  const done: CanvasResize[] = [];
  for (const resize of resizes) {
    const frame = frameFromPlainAnswer(await invoke<ArrayBuffer>('resize_canvas_extend', { ...resize }), false);
    done.push({ ...resize });
    useImageStore.getState().setOriginalImage(frame, path, [...done]);
  }
}

export function filledFrame(width: number, height: number, color: RgbaBytes | null, colorSpace: FrameColorSpace): ImageData {
  const pixels = new Uint8ClampedArray(width * height * 4);
  if (color && color[3] !== 0) {
    for (let i = 0; i < pixels.length; i += 4) pixels.set(color, i);
  }
  return toImageData(pixels, width, height, colorSpace, false);
}

/** A blank canvas of the size, filled with the background (transparent without one). */
export async function createBlankSource(
  width: number,
  height: number,
  background: RgbaBytes | null,
  colorSpace: FrameColorSpace = 'display-p3',
): Promise<void> {
  await invoke('create_blank_canvas', { width, height, colorSpace });
  useImageStore.getState().setOriginalImage(filledFrame(width, height, background, colorSpace), '');
}

export async function sendCanvasBackground(color: RgbaBytes | null): Promise<void> {
  await invoke('set_canvas_background', { color });
}

const HEX_COLOR = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/**
 * The canvas background of a document: a colour text "#rgb", "#rgba", "#rrggbb" or
 * "#rrggbbaa" (records of older page builds held four bytes). Anything else is no background.
 */
export function parseBackground(value: unknown): RgbaBytes | null {
  if (Array.isArray(value) && value.length === 4 && value.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)) {
    return value as RgbaBytes;
  }
  if (typeof value !== 'string') return null;
  const m = HEX_COLOR.exec(value.trim());
  if (!m) return null;
  const hex = m[1].length <= 4 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const byte = (i: number) => parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return [byte(0), byte(1), byte(2), hex.length === 8 ? byte(3) : 255];
}

/** The colour text a document stores for a background: "#rrggbb", with "aa" when not opaque. */
export function backgroundText(color: RgbaBytes): string {
  const bytes = color[3] === 255 ? color.slice(0, 3) : color;
  return `#${bytes.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

export function sameColor(a: RgbaBytes | null, b: RgbaBytes | null): boolean {
  if (a === null || b === null) return a === b;
  return a.every((v, i) => v === b[i]);
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
