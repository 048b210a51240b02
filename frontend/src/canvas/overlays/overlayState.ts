// What the overlays read of the editor's stores: the canvas size and view mapping, the
// selection and its locks, and gesture bookkeeping shared by the drag overlays.
import { useHistoryStore } from '../../history/historyStore';
import { fullScaleCanvasSize } from '../../stores/canvasSize';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { useExportRunningStore } from '../../effects/availability';
import { animationSource } from '../../components/effects/animationSource';
import { isEditLocked, locate } from '../../components/effects/layerEdits';
import { getPath, sameValue, setPath, type Params } from '../../components/effects/paths';
import { useCanvasUiStore } from '../canvasUiStore';
import { computeOutputSize } from '../renderClient';
import type { AlignEnvironment } from './alignment';
import { useShapeSelectionStore } from './shapeSelectionStore';
import type { Size, Vec, ViewMap } from './geometry';
import { paramsOf, TRANSFORM_PATH } from './gizmoDefinitions';

/**
 * The canvas in full-scale pixels, the pixels that lengths in "px" are given in (the preview
 * frame divided by its scale, else the source): handles of px lengths then match the frame at
 * any preview scale.
 */
export function canvasSizeNow(): Size | null {
  return usable(fullScaleCanvasSize(useImageStore.getState()));
}

export function useCanvasSize(): Size | null {
  const w = useImageStore((s) => fullScaleCanvasSize(s)?.width ?? 0);
  const h = useImageStore((s) => fullScaleCanvasSize(s)?.height ?? 0);
  return usable({ width: w, height: h });
}

function usable(d: Size | null): Size | null {
  return d && d.width > 0 && d.height > 0 ? { width: d.width, height: d.height } : null;
}

/** Canvas pixels to overlay pixels, following the canvas view's zoom and pan. */
export function useViewMap(canvas: Size | null): ViewMap | null {
  const zoom = useImageStore((s) => s.zoom);
  const panX = useImageStore((s) => s.panX);
  const panY = useImageStore((s) => s.panY);
  const displayed = useCanvasUiStore((s) => s.displayedSize);
  if (!canvas || !displayed || !(displayed.width > 0)) return null;
  return { originX: panX, originY: panY, scale: (zoom * displayed.width) / canvas.width };
}

const MAX_SIDE = 16384;

/** The enabled items of a list in the order the renderer walks them (by `order`, else place). */
function walkOrder(list: StackItem[]): StackItem[] {
  return list
    .map((item, i) => ({ item, order: Number(item.order ?? i) }))
    .sort((a, b) => a.order - b.order)
    .map((x) => x.item);
}

const enabled = (item: StackItem) => item.enabled !== false;

function maskChildrenOf(item: StackItem): StackItem[] {
  if (Array.isArray(item.maskChildren)) return item.maskChildren;
  const mask = item.mask as { children?: unknown } | undefined;
  return Array.isArray(mask?.children) ? (mask.children as StackItem[]) : [];
}

/** The asset size of a group's first enabled media layer (image, AI image or AI video), at any depth. */
function groupMediaSize(children: StackItem[]): Size | null {
  for (const c of walkOrder(children).filter(enabled)) {
    if (c.kind === 'group') {
      const inner = groupMediaSize(c.children ?? []);
      if (inner) return inner;
    } else if (c.kind === 'effect' && (c.type === 'image' || c.type === 'ai_image' || c.type === 'ai_video')) {
      const p = (c.parameters ?? {}) as Record<string, unknown>;
      const w = Number(p.assetWidth);
      const h = Number(p.assetHeight);
      if (w >= 1 && h >= 1) {
        const larger = Math.max(w, h);
        if (larger <= MAX_SIDE) return { width: Math.floor(w), height: Math.floor(h) };
        const f = MAX_SIDE / larger;
        const side = (v: number) => Math.min(MAX_SIDE, Math.max(1, Math.round(v * f)));
        return { width: side(w), height: side(h) };
      }
    }
  }
  return null;
}

/**
 * The size a self-contained group renders its children at: the source for "canvas", else its
 * first media layer's size, else the source ("media") or the frame entering it ("auto").
 */
function selfContainedSize(group: StackItem, entering: Size, source: Size): Size {
  if (group.resolutionSource === 'canvas') return source;
  const media = groupMediaSize(group.children ?? []);
  if (media) return media;
  return group.resolutionSource === 'media' ? source : entering;
}

/** The frame size after one enabled item that a frame of `size` enters. */
function sizeAfter(item: StackItem, size: Size, source: Size): Size {
  if (item.kind === 'group') {
    const children = walkOrder(item.children ?? []).filter(enabled);
    if (item.selfContained !== true) return children.reduce((s, c) => sizeAfter(c, s, source), size);
    // Placed back into the frame it entered, unless it keeps its own output.
    if (item.renderLocalOutput !== true) return size;
    return children.reduce((s, c) => sizeAfter(c, s, source), selfContainedSize(item, size, source));
  }
  if (item.kind !== 'effect') return size;
  const p = (item.parameters ?? {}) as Record<string, unknown>;
  // A resolution of mode "original" sizes from the source whatever entered it.
  const from = item.type === 'resolution' && p.mode === 'original' ? source : size;
  return computeOutputSize([{ ...item, order: 0 }], from, 1).capped;
}

/**
 * The size (pixels, at render scale 1) of the frame that enters the item `id` as the renderer
 * walks `items` from a source of `source` size: the items before it in its list and before
 * each containing group count; a self-contained group starts at its own resolution; a mask
 * starts at its host's size. Null when `id` is not in the stack.
 */
export function sizeEntering(items: StackItem[], id: string, source: Size): Size | null {
  const walk = (list: StackItem[], start: Size): Size | null => {
    let size = start;
    for (const item of walkOrder(list)) {
      if (item.id === id) return size;
      const after = enabled(item) ? sizeAfter(item, size, source) : size;
      if (item.kind === 'group') {
        const inner = walk(item.children ?? [], item.selfContained === true ? selfContainedSize(item, size, source) : size);
        if (inner) return inner;
      }
      const inMask = walk(maskChildrenOf(item), after);
      if (inMask) return inMask;
      size = after;
    }
    return null;
  };
  return walk(items, source);
}

/**
 * How much of the canvas the composition a Free Transform moves fills, per axis, when it is
 * smaller than the canvas (else null).
 */
export function compositionRatio(items: StackItem[], id: string, source: Size, canvas: Size): Vec | null {
  if (!(canvas.width > 0) || !(canvas.height > 0) || !(source.width > 0) || !(source.height > 0)) return null;
  const size = sizeEntering(items, id, source);
  if (!size) return null;
  const ratio = { x: size.width / canvas.width, y: size.height / canvas.height };
  const smaller = ratio.x <= 1 && ratio.y <= 1 && (ratio.x < 1 || ratio.y < 1);
  return smaller ? ratio : null;
}

/** The same for a layer of the stack now: null unless it is a Free Transform, or while a view mode is on. */
export function compositionRatioNow(id: string, canvas: Size): Vec | null {
  const items = useLayerStackStore.getState().items;
  const at = locate(items, id);
  const source = useImageStore.getState().originalDimensions;
  if (!at || at.item.kind !== 'effect' || at.item.type !== 'translate' || !source || useViewModeStore.getState().mode !== 'off') return null;
  return compositionRatio(items, id, source, canvas);
}

export function selectedItem(): StackItem | null {
  const s = useLayerStackStore.getState();
  if (s.selectedEffectIds.length !== 1) return null;
  const at = locate(s.items, s.selectedEffectIds[0]!);
  return at ? at.item : null;
}

export function isLockedNow(id: string): boolean {
  const at = locate(useLayerStackStore.getState().items, id);
  return !at || isEditLocked(at);
}

export function alignEnvironmentNow(): AlignEnvironment {
  const layers = useLayerStackStore.getState();
  const history = useHistoryStore.getState();
  const timeline = useTimelineStore.getState();
  const animationMode = timeline.isAnimationMode === true;
  return {
    items: layers.items,
    selectedIds: layers.selectedEffectIds,
    selectedShapes: useShapeSelectionStore.getState().selectedByLayer,
    canvas: canvasSizeNow(),
    historyBusy: history.isApplying || history.modalEditDepth > 0,
    exporting: useExportRunningStore.getState().running,
    projectLoading: useProjectStore.getState().isLoading === true,
    viewModeActive: useViewModeStore.getState().mode !== 'off',
    playing: animationMode && (timeline.timeline?.isPlaying === true || timeline.isCachedPlaybackActive === true),
    animationMode,
    hasProject: timeline.project != null,
    isAnimated: (id, path) => animationSource.sample(id, path).animated,
    compositionRatio: (id) => {
      const canvas = canvasSizeNow();
      return canvas ? compositionRatioNow(id, canvas) : null;
    },
    shown: sampledLayer,
  };
}

// Paths a track animates on the layer itself rather than in its parameters.
const LAYER_PATH = /^(enabled|opacity|mask\.invert|channelOpacity\..*)$/;

/** The parameter paths of a layer that a track animates in animation mode. */
export function animatedPaths(id: string): string[] {
  const s = useTimelineStore.getState();
  if (!s.isAnimationMode) return [];
  const paths = new Set((s.project?.tracks ?? []).filter((t) => t.effectId === id && !LAYER_PATH.test(t.parameterPath)).map((t) => t.parameterPath));
  return [...paths].filter((path) => animationSource.sample(id, path).animated);
}

/**
 * The layer as the frame at the playhead draws it: every animated parameter takes its sampled
 * value (a missing one, or one of another type than the stored value, aside).
 */
export function sampledLayer(item: StackItem): StackItem {
  let params = paramsOf(item);
  let changed = false;
  for (const path of animatedPaths(item.id)) {
    const { value } = animationSource.sample(item.id, path);
    const stored = getPath(params, path);
    if (value === undefined || (typeof value === 'number' && !Number.isFinite(value)) || (stored !== undefined && typeof stored !== typeof value)) continue;
    params = setPath(params, path, value);
    changed = true;
  }
  return changed ? { ...item, parameters: params } : item;
}

export type TransformMember = 'translate' | 'rotate' | 'scale' | 'anchor';

/** The members of a layer's transform that a track animates (the whole record, a member or an axis of it). */
export function animatedTransformMembers(id: string): Set<TransformMember> {
  const out = new Set<TransformMember>();
  for (const path of animatedPaths(id)) {
    const [top, m] = path.split('.');
    if (top !== TRANSFORM_PATH) continue;
    if (m === undefined) return new Set(['translate', 'rotate', 'scale', 'anchor']);
    if (m === 'translate' || m === 'rotate' || m === 'scale' || m === 'anchor') out.add(m);
  }
  return out;
}

/** What the timeline decides of a layer's parameters now, as text (to redraw on a change). */
export function sampledKey(id: string): string {
  return JSON.stringify(animatedPaths(id).map((path) => [path, animationSource.sample(id, path).value]));
}

/**
 * Whether writing `patch` over the stored parameters would change a value that a track
 * animates: the frame at the playhead draws the track's value whatever is stored.
 */
export function changesAnimated(id: string, stored: Params, patch: Params): boolean {
  const next = { ...stored, ...patch };
  return animatedPaths(id).some((path) => path.split('.')[0]! in patch && !sameValue(getPath(stored, path), getPath(next, path)));
}

let gestureCounter = 0;
/** A new gesture number for coalescing keys. */
export const nextGesture = () => ++gestureCounter;

// The drag overlays' marks of the history as a drag found it.
export { historyMark, unchangedDragMark } from '../../history/gestureHistory';

/**
 * Redraws the calling overlay on changes of the layer stack and selection only while `shows()`
 * holds (it reads the stores itself): an overlay that shows nothing for the current selection is
 * left alone while a parameter of a layer changes, and redraws when it starts or stops showing.
 */
export function useStackWhile(shows: () => boolean): void {
  useLayerStackStore((s) => (shows() ? s.items : null));
  useLayerStackStore((s) => s.selectedEffectIds);
}
