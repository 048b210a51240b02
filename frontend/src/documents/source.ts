// The source image of the document: what the page shows and what the native side decodes.
import { invoke } from '../bridge';
import { decodePlainFrame, toImageData, type FrameColorSpace } from '../canvas/frameHeader';
import { useImageStore, type RgbaBytes } from '../stores/imageStore';

export async function clearImageState(): Promise<void> {
  await invoke('clear_image_state');
}

/** Decodes an image file on the native side; answers the frame the page shows. */
export async function loadImageFrame(path: string): Promise<ImageData> {
  return frameFromPlainAnswer(await invoke<ArrayBuffer>('load_image', { path }));
}

/** A frame answered with the 9-byte plain header (width, height, colour-space byte), as relink image reads answer. */
export function frameFromPlainAnswer(answer: ArrayBuffer): ImageData {
  const frame = decodePlainFrame(answer);
  return toImageData(frame.pixels, frame.width, frame.height, frame.colorSpace);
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

export function parseBackground(value: unknown): RgbaBytes | null {
  if (Array.isArray(value) && value.length === 4 && value.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)) {
    return value as RgbaBytes;
  }
  return null;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
