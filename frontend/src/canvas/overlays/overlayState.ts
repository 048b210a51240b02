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
import type { AlignEnvironment } from './alignment';
import { useShapeSelectionStore } from './shapeSelectionStore';
import type { Size, ViewMap } from './geometry';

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
