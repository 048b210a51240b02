import { create } from 'zustand';
import { useCanvasUiStore } from '../../canvas/canvasUiStore';

// The one colour control that is sampling from the canvas, and what to do with the pixel.
// The canvas view reads `activeInputId` (no panning while set) and calls `sample` on a click.
export interface SampledPixel {
  r: number;
  g: number;
  b: number;
  a: number;
}

interface ColorSamplingState {
  activeInputId: string | null;
  onSample: ((pixel: SampledPixel) => void) | null;
  activate: (inputId: string, onSample: (pixel: SampledPixel) => void) => void;
  sample: (pixel: SampledPixel) => void;
  cancel: (inputId?: string) => void;
}

export const useColorSamplingStore = create<ColorSamplingState>((set, get) => ({
  activeInputId: null,
  onSample: null,
  activate: (activeInputId, onSample) => set({ activeInputId, onSample }),
  sample: (pixel) => {
    const handler = get().onSample;
    set({ activeInputId: null, onSample: null });
    handler?.(pixel);
  },
  // Without an id any sampling ends; with one only that control's.
  cancel: (inputId) => {
    if (inputId === undefined || get().activeInputId === inputId) set({ activeInputId: null, onSample: null });
  },
}));

// The image pixel under a point of the displayed image: column floor(x / shown width *
// image width), row likewise, clamped to the last pixel; a point outside gives nothing.
export function pixelAt(
  x: number,
  y: number,
  shown: { width: number; height: number },
  image: { width: number; height: number },
): { column: number; row: number } | null {
  if (!(shown.width > 0 && shown.height > 0 && image.width > 0 && image.height > 0)) return null;
  if (!(x >= 0 && y >= 0 && x <= shown.width && y <= shown.height)) return null;
  const column = Math.min(image.width - 1, Math.floor((x / shown.width) * image.width));
  const row = Math.min(image.height - 1, Math.floor((y / shown.height) * image.height));
  return { column, row };
}

const hex2 = (n: number) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, '0');

export function pixelHex(p: SampledPixel, allowAlpha: boolean): string {
  return `#${hex2(p.r)}${hex2(p.g)}${hex2(p.b)}${allowAlpha ? hex2(p.a) : ''}`;
}

// The canvas view samples while its sampler is set: it follows this store, and clearing it
// there (Escape on the canvas) ends the sampling here.
const canvasSampler = (rgba: [number, number, number, number]) =>
  useColorSamplingStore.getState().sample({ r: rgba[0], g: rgba[1], b: rgba[2], a: rgba[3] });

useColorSamplingStore.subscribe((s, prev) => {
  if (s.activeInputId === prev.activeInputId) return;
  const ui = useCanvasUiStore.getState();
  if (s.activeInputId && ui.colorSampler !== canvasSampler) ui.set({ colorSampler: canvasSampler });
  else if (!s.activeInputId && ui.colorSampler === canvasSampler) ui.set({ colorSampler: null });
});
useCanvasUiStore.subscribe((ui, prev) => {
  if (prev.colorSampler === canvasSampler && ui.colorSampler !== canvasSampler && useColorSamplingStore.getState().activeInputId)
    useColorSamplingStore.getState().cancel();
});

// Escape anywhere cancels sampling, and only that: marked as used on the document, the key is
// left alone by the editor's shortcuts on the window (whose Escape clears the canvas view mode).
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !useColorSamplingStore.getState().activeInputId) return;
    e.preventDefault();
    useColorSamplingStore.getState().cancel();
  });
}
