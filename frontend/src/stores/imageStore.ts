import { create } from 'zustand';

export type RgbaBytes = [number, number, number, number];

/** One canvas resize, with the arguments `resize_canvas_extend` took. */
export interface CanvasResize {
  width: number;
  height: number;
  anchor: string;
  fillMode: string;
  fillColor: string | null;
}

export interface ImageState {
  originalImageData: ImageData | null;
  imageData: ImageData | null;
  originalDimensions: { width: number; height: number } | null;
  imagePath: string | null;
  // The canvas view's preview of the rendered stack.
  previewImageData: ImageData | null;
  previewOutputDimensions: { width: number; height: number } | null;
  previewScale: number;
  // Raised by every write that changes what the canvas paints.
  previewPaintSeq: number;
  editorPreviewHidden: boolean;
  quickMaskActive: boolean;
  zoom: number;
  panX: number;
  panY: number;
  // A view read from a project (its zoom the scale of the source), kept until the person
  // changes the view or the window: the canvas's own fits while the project opens leave it.
  heldView: { zoom: number; panX: number; panY: number } | null;
  previewPlaybackPerf: Record<string, number> | null;
  canvasBackground: RgbaBytes | null;
  // The canvas resizes made since the source was read from its file, oldest first: reading the
  // file again and repeating them gives the source back.
  sourceResizes: CanvasResize[];
  /** A new source; `resizes` are the canvas resizes it carries (none unless given). */
  setOriginalImage: (image: ImageData | null, path?: string | null, resizes?: CanvasResize[]) => void;
  /** Shows a rendered frame; with `expectedSeq` only while the paint sequence still equals it. */
  setPreview: (
    image: ImageData | null,
    scale: number,
    outputDimensions?: { width: number; height: number } | null,
    expectedSeq?: number,
  ) => boolean;
  setCanvasBackground: (color: RgbaBytes | null) => void;
  setView: (view: { zoom?: number; panX?: number; panY?: number }) => void;
  /** Shows and holds a saved view, whose zoom is the scale of the source. */
  restoreView: (view: { zoom?: number; panX?: number; panY?: number }) => void;
  releaseView: () => void;
  setEditorPreviewHidden: (hidden: boolean) => void;
  setQuickMaskActive: (active: boolean) => void;
  clearImage: () => void;
}

export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 64;

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/**
 * The view's zoom as a document keeps it: the scale of the source itself. The canvas zooms the
 * frame it shows, which is the rendered preview once one arrives, smaller than the source at
 * preview qualities below full.
 */
export function sourceZoom(image: Pick<ImageState, 'zoom' | 'imageData' | 'originalImageData'>): number {
  const shown = image.imageData?.width;
  const source = image.originalImageData?.width;
  return shown && source ? (image.zoom * shown) / source : image.zoom;
}

/** The canvas zoom of a frame `shownWidth` wide for a zoom given as the scale of the source. */
export function shownZoom(zoomOfSource: number, sourceWidth: number | undefined, shownWidth: number | undefined): number {
  return clampZoom(sourceWidth && shownWidth ? (zoomOfSource * sourceWidth) / shownWidth : zoomOfSource);
}

const EMPTY = {
  originalImageData: null,
  imageData: null,
  originalDimensions: null,
  imagePath: null,
  previewImageData: null,
  previewOutputDimensions: null,
  previewScale: 0.5,
  editorPreviewHidden: false,
  quickMaskActive: false,
  zoom: 1,
  panX: 0,
  panY: 0,
  heldView: null,
  previewPlaybackPerf: null,
  canvasBackground: null,
  sourceResizes: [] as CanvasResize[],
};

export const useImageStore = create<ImageState>((set, get) => ({
  ...EMPTY,
  previewPaintSeq: 0,
  setOriginalImage: (image, path, resizes) =>
    set({
      sourceResizes: image && resizes ? resizes : [],
      originalImageData: image,
      imageData: image,
      previewImageData: image,
      previewOutputDimensions: image ? { width: image.width, height: image.height } : null,
      // Until a render answers, the preview is the source itself, at full scale.
      ...(image ? { previewScale: 1 } : {}),
      originalDimensions: image ? { width: image.width, height: image.height } : null,
      imagePath: path === undefined ? get().imagePath : path,
      previewPaintSeq: get().previewPaintSeq + 1,
    }),
  setPreview: (image, scale, outputDimensions, expectedSeq) => {
    const s = get();
    if (expectedSeq !== undefined && expectedSeq !== s.previewPaintSeq) return false;
    set({
      imageData: image,
      previewImageData: image,
      previewScale: scale,
      previewOutputDimensions:
        outputDimensions ?? (image ? { width: image.width, height: image.height } : null),
      previewPaintSeq: s.previewPaintSeq + 1,
    });
    return true;
  },
  setCanvasBackground: (color) => set({ canvasBackground: color }),
  setView: (view) =>
    set({
      zoom: view.zoom === undefined ? get().zoom : clampZoom(view.zoom),
      panX: view.panX ?? get().panX,
      panY: view.panY ?? get().panY,
    }),
  restoreView: (view) => {
    const s = get();
    const held = { zoom: view.zoom ?? sourceZoom(s), panX: view.panX ?? s.panX, panY: view.panY ?? s.panY };
    set({ heldView: held, zoom: shownZoom(held.zoom, s.originalImageData?.width, s.imageData?.width), panX: held.panX, panY: held.panY });
  },
  releaseView: () => {
    if (get().heldView) set({ heldView: null });
  },
  setEditorPreviewHidden: (hidden) => set({ editorPreviewHidden: hidden }),
  setQuickMaskActive: (active) => set({ quickMaskActive: active }),
  clearImage: () => set({ ...EMPTY, previewPaintSeq: get().previewPaintSeq + 1 }),
}));
