// The canvas-size dialog's state and its apply sequence.
import { invoke } from '../../bridge';
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notify } from '../../shell/notify';
import type { AssetMeta } from '../../documents/mediaLayers';
import { useImageStore, type CanvasResize, type RgbaBytes } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { decodePlainFrame, toImageData } from '../frameHeader';
import { frameColorSpace } from '../framePresenter';
import { encodePng } from '../pngEncode';
import { withSourceTransition } from '../sourceTransition';
import {
  applyPresetKeepingWidth,
  bytesToHex,
  colorBytes,
  orientationOf,
  ratioInForce,
  sideError,
  typeHeight,
  typeWidth,
  type Orientation,
  type Size,
} from './sizeMath';

const log = createLogger('quorvane::ui::canvas-size');

export const ANCHORS = ['tl', 'tc', 'tr', 'cl', 'cc', 'cr', 'bl', 'bc', 'br'] as const;
export type Anchor = (typeof ANCHORS)[number];
export type FillMode = 'transparent' | 'solid' | 'clamp' | 'mirror';

export interface CanvasSizeState {
  width: number;
  height: number;
  aspect: string;
  orientation: Orientation;
  locked: boolean;
  lockedRatio: number;
  anchor: Anchor;
  fillMode: FillMode;
  fillColor: string;
  background: 'transparent' | 'solid';
  backgroundColor: string;
}

export interface SourceFacts {
  size: Size | null;
  background: RgbaBytes | null;
}

export function currentSource(): SourceFacts {
  const s = useImageStore.getState();
  return { size: s.originalDimensions, background: s.canvasBackground };
}

/** The colour text of a background, with its alpha when it is not opaque. */
function backgroundText(color: RgbaBytes): string {
  const alpha = color[3] ?? 255;
  return alpha === 255 ? bytesToHex(color) : `${bytesToHex(color)}${alpha.toString(16).padStart(2, '0')}`;
}

export function initialCanvasSize(source: SourceFacts): CanvasSizeState {
  const { width, height } = source.size ?? { width: 1920, height: 1080 };
  return {
    width,
    height,
    aspect: 'freeform',
    orientation: width >= height ? 'landscape' : 'portrait',
    locked: false,
    lockedRatio: width / height,
    anchor: 'cc',
    fillMode: 'transparent',
    fillColor: '#000000',
    background: source.background ? 'solid' : 'transparent',
    backgroundColor: source.background ? backgroundText(source.background) : '#000000',
  };
}

/** The ratio in force; a ratio locked while a side was empty is none. */
const ratioOf = (s: CanvasSizeState, source: SourceFacts) => {
  const ratio = ratioInForce({ preset: s.aspect, orientation: s.orientation, locked: s.locked, lockedRatio: s.lockedRatio, source: source.size });
  return ratio !== null && Number.isFinite(ratio) && ratio > 0 ? ratio : null;
};

export const canvasSize = {
  typeWidth: (s: CanvasSizeState, w: number, src: SourceFacts) => ({ ...s, ...typeWidth(s, w, ratioOf(s, src)) }),
  typeHeight: (s: CanvasSizeState, h: number, src: SourceFacts) => ({ ...s, ...typeHeight(s, h, ratioOf(s, src)) }),
  chooseAspect: (s: CanvasSizeState, aspect: string, src: SourceFacts) => {
    const next = { ...s, aspect };
    return { ...next, ...applyPresetKeepingWidth(s, ratioOf(next, src)) };
  },
  setOrientation: (s: CanvasSizeState, orientation: Orientation): CanvasSizeState =>
    orientation === s.orientation ? s : { ...s, orientation, width: s.height, height: s.width },
  setPresetSize: (s: CanvasSizeState, size: Size): CanvasSizeState => ({
    ...s,
    ...size,
    aspect: 'freeform',
    orientation: orientationOf(size),
    locked: false,
  }),
  setLocked: (s: CanvasSizeState, locked: boolean): CanvasSizeState => ({ ...s, locked, lockedRatio: s.width / s.height }),
};

export function deltaText(s: Size, source: Size): string {
  if (!Number.isFinite(s.width) || !Number.isFinite(s.height)) return '—';
  const d = (v: number) => (v === 0 ? '0' : v > 0 ? `+${v}` : `${v}`);
  return `${d(s.width - source.width)} × ${d(s.height - source.height)} px`;
}

const sameColor = (a: RgbaBytes | null, b: RgbaBytes | null) =>
  a === b || (a !== null && b !== null && a.every((v, i) => v === b[i]));

export type ApplyOutcome = { closed: true } | { closed: false; error: string };

function filledImage(size: Size, color: RgbaBytes | null, colorSpace: 'srgb' | 'display-p3'): ImageData {
  const pixels = new Uint8ClampedArray(size.width * size.height * 4);
  if (color && color.some((v) => v !== 0)) {
    for (let i = 0; i < pixels.length; i += 4) pixels.set(color, i);
  }
  return toImageData(pixels, size.width, size.height, colorSpace, false);
}

/**
 * The locked base layer that draws the canvas picture from an image asset, when the stack
 * starts with one. The renderer draws that asset, not the source, so a resized canvas reaches
 * the view only through it.
 */
function baseImageLayer(): StackItem | null {
  const first = useLayerStackStore.getState().items[0];
  const params = first?.parameters as Record<string, unknown> | undefined;
  if (!first || first.kind !== 'effect' || first.type !== 'image' || first.locked !== true || !params) return null;
  if ((params.sourceKind ?? 'image') !== 'image' || !params.assetId) return null;
  return first;
}

interface BaseAsset {
  layerId: string;
  assetId: string;
}

/** Stores the resized canvas as the image asset the base layer draws. */
async function resizedBaseAsset(layer: StackItem, frame: ImageData): Promise<BaseAsset> {
  const png = await encodePng(frame.data, frame.width, frame.height, frameColorSpace(frame));
  const meta = await invoke<AssetMeta>('import_asset_bytes', { bytes: Array.from(png), filename: 'canvas.png' });
  const assetId = meta.assetId ?? meta.id;
  if (!assetId) throw new Error('The resized canvas was stored without an asset id');
  return { layerId: layer.id, assetId };
}

/** Points the base layer at the resized canvas; its name and file name stay. */
function showOnBaseLayer(base: BaseAsset, frame: ImageData): void {
  const items = useLayerStackStore.getState().items;
  const first = items[0];
  if (!first || first.id !== base.layerId) return;
  const parameters = {
    ...(first.parameters as Record<string, unknown>),
    assetId: base.assetId,
    assetWidth: frame.width,
    assetHeight: frame.height,
    assetMime: 'image/png',
  };
  useLayerStackStore.getState().setItems([{ ...first, parameters }, ...items.slice(1)]);
}

/** The failure of a resize whose source was replaced by another picture meanwhile. */
export const SOURCE_REPLACED = 'The canvas changed while it was resized';

/**
 * Applies the dialog: resize, background, the new source, one "Canvas Size" step. When the
 * resize succeeded and the background failed, the resized frame still becomes the source and
 * the step records what was applied, so the page and the native side agree.
 */
export async function applyCanvasSize(s: CanvasSizeState): Promise<ApplyOutcome> {
  const invalid = sideError(s);
  if (invalid) return { closed: false, error: invalid };
  const image = useImageStore.getState();
  const source = image.originalDimensions;
  const background = s.background === 'solid' ? colorBytes(s.backgroundColor) : null;
  const backgroundChanged = !sameColor(background, image.canvasBackground);
  const sizeChanged = !source || source.width !== Math.round(s.width) || source.height !== Math.round(s.height);
  if (!sizeChanged && !backgroundChanged) return { closed: true };

  let applied = false;
  let backgroundApplied = false;
  let failure: unknown = null;
  await withSourceTransition(() =>
    withoutHistory(async () => {
      let frame: ImageData | null = null;
      let baseAsset: BaseAsset | null = null;
      let resizes: CanvasResize[] = [];
      try {
        if (sizeChanged) {
          const resize: CanvasResize = {
            width: s.width,
            height: s.height,
            anchor: s.anchor,
            fillMode: s.fillMode,
            fillColor: s.fillMode === 'solid' ? bytesToHex(colorBytes(s.fillColor)) : null,
          };
          const answer = await invoke<ArrayBuffer>('resize_canvas_extend', { ...resize });
          const decoded = decodePlainFrame(answer);
          frame = toImageData(decoded.pixels, decoded.width, decoded.height, decoded.colorSpace, false);
          // A blank canvas is its size and background; an image file's canvas is the file and
          // the resizes made since it was read, which undo and redo repeat.
          const current = useImageStore.getState();
          resizes = current.imagePath ? [...current.sourceResizes, resize] : [];
          const base = baseImageLayer();
          if (base) baseAsset = await resizedBaseAsset(base, frame);
        }
        if (backgroundChanged) {
          try {
            await invoke('set_canvas_background', { color: background });
            useImageStore.getState().setCanvasBackground(background);
            backgroundApplied = true;
          } catch (error) {
            if (!frame) throw error;
            failure = error;
          }
        }
      } finally {
        const now = useImageStore.getState();
        // Another picture took the source's place meanwhile (a document closed or opened, an undo):
        // the resized frame is of the one that went and is not put in its place.
        if (now.originalImageData !== image.originalImageData) {
          if (frame || backgroundApplied) failure = new Error(SOURCE_REPLACED);
          frame = null;
          backgroundApplied = false;
        }
        if (frame) {
          now.setOriginalImage(frame, now.imagePath, resizes);
          if (baseAsset) showOnBaseLayer(baseAsset, frame);
          applied = true;
        } else if (backgroundApplied && now.originalImageData) {
          const current = now.originalImageData;
          const space = frameColorSpace(current);
          if (!now.imagePath && now.originalDimensions) {
            now.setOriginalImage(filledImage(now.originalDimensions, background, space), now.imagePath, now.sourceResizes);
          } else {
            now.setOriginalImage(
              toImageData(current.data, current.width, current.height, space, true),
              now.imagePath,
              now.sourceResizes,
            );
          }
          applied = true;
        }
      }
    }),
  ).catch((error: unknown) => {
    failure = error;
  });
  if (applied) {
    recordHistoryStep('Canvas Size');
    const project = useProjectStore.getState() as unknown as { currentProject: unknown; markDirty?: () => void };
    if (project.currentProject) project.markDirty?.();
  }
  if (failure !== null) {
    const message = errorText(failure);
    log.error('canvas size failed', { error: message });
    notify('error', `Couldn't resize canvas: ${message}`, { target: 'quorvane::ui::canvas-size' });
    return { closed: false, error: message };
  }
  return { closed: true };
}
