// What the overlays read of the editor's stores: the canvas size and view mapping, the
// selection and its locks, and gesture bookkeeping shared by the drag overlays.
import { useHistoryStore } from '../../history/historyStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { useExportRunningStore } from '../../effects/availability';
import { animationSource } from '../../components/effects/animationSource';
import { isEditLocked, locate } from '../../components/effects/layerEdits';
import { useCanvasUiStore } from '../canvasUiStore';
import { computeOutputSize } from '../renderClient';
import type { AlignEnvironment } from './alignment';
import { useShapeSelectionStore } from './shapeSelectionStore';
import type { Size, Vec, ViewMap } from './geometry';

export function canvasSizeNow(): Size | null {
  const s = useImageStore.getState();
  const d = s.previewOutputDimensions ?? s.originalDimensions;
  return d && d.width > 0 && d.height > 0 ? { width: d.width, height: d.height } : null;
}

export function useCanvasSize(): Size | null {
  const w = useImageStore((s) => (s.previewOutputDimensions ?? s.originalDimensions)?.width ?? 0);
  const h = useImageStore((s) => (s.previewOutputDimensions ?? s.originalDimensions)?.height ?? 0);
  return w > 0 && h > 0 ? { width: w, height: h } : null;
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

/**
 * How much of the canvas the composition before a Free Transform fills, per axis, when it is
 * smaller than the canvas (else null): `before` are the layers ahead of it in its list, made
 * from a source of `source` size.
 */
export function precedingCompositionRatio(before: StackItem[], source: Size, canvas: Size): Vec | null {
  if (!(canvas.width > 0) || !(canvas.height > 0) || !(source.width > 0) || !(source.height > 0)) return null;
  const { width, height } = computeOutputSize(before, source, 1).capped;
  const ratio = { x: width / canvas.width, y: height / canvas.height };
  const smaller = ratio.x <= 1 && ratio.y <= 1 && (ratio.x < 1 || ratio.y < 1);
  return smaller ? ratio : null;
}

/** The same for a layer of the stack now: null unless it is a Free Transform, or while a view mode is on. */
export function compositionRatioNow(id: string, canvas: Size): Vec | null {
  const items = useLayerStackStore.getState().items;
  const at = locate(items, id);
  const source = useImageStore.getState().originalDimensions;
  if (!at || at.item.kind !== 'effect' || at.item.type !== 'translate' || !source || useViewModeStore.getState().mode !== 'off') return null;
  const list = at.ancestors.length ? at.ancestors[at.ancestors.length - 1]!.children ?? [] : items;
  const order = Number(at.item.order ?? list.indexOf(at.item));
  const before = list.filter((x, i) => x !== at.item && Number(x.order ?? i) < order);
  return precedingCompositionRatio(before, source, canvas);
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
  };
}

let gestureCounter = 0;
/** A new gesture number for coalescing keys. */
export const nextGesture = () => ++gestureCounter;

/**
 * The history as it was when a drag began, to take back the drag's step when it is
 * cancelled (the cancelled drag then records nothing).
 */
export function historyMark(): () => void {
  const { current, undoStack, redoStack } = useHistoryStore.getState();
  return () => useHistoryStore.setState({ current, undoStack, redoStack });
}
