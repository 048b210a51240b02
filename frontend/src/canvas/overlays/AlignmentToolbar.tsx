// The floating "Canvas layer controls" toolbar: six alignments and "Fit to canvas" for the
// selected placeable layers, with the reason in the tooltip of a disabled button.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { updateEffectsWithTransforms } from '../../components/effects/layerEdits';
import { useExportRunningStore } from '../../effects/availability';
import { useHistoryStore } from '../../history/historyStore';
import { reportError } from '../../shell/notify';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import { ALIGN_ACTIONS, ALIGN_LABELS, availability, axisOf, PLACEABLE_TYPES, selectedTargets, type AlignAction, type AlignEnvironment } from './alignment';
import { runPlacement } from './alignmentRun';
import type { Size } from './geometry';
import { alignEnvironmentNow, useCanvasSize, useStackWhile } from './overlayState';
import { useShapeSelectionStore } from './shapeSelectionStore';

const ICONS: Record<AlignAction, string> = {
  left: '⇤',
  'center-x': '↔',
  right: '⇥',
  top: '⤒',
  'center-y': '↕',
  bottom: '⤓',
  fit: '⤢',
};

async function measureText(item: StackItem, canvas: Size): Promise<{ width: number; height: number } | null> {
  const answer = (await invoke('measure_text_alignment_bounds', { width: canvas.width, height: canvas.height, parameters: item.parameters ?? {} })) as
    | { width?: unknown; height?: unknown }
    | null;
  if (!answer || typeof answer.width !== 'number' || typeof answer.height !== 'number') return null;
  return { width: answer.width, height: answer.height };
}

function watched(): unknown[] {
  const layers = useLayerStackStore.getState();
  const image = useImageStore.getState();
  const timeline = useTimelineStore.getState();
  return [
    layers.items,
    layers.selectedEffectIds,
    image.imagePath,
    image.originalDimensions,
    image.previewOutputDimensions,
    image.previewScale,
    timeline.project,
    timeline.timeline?.currentTime,
  ];
}

const placeableSelected = (env: AlignEnvironment) => selectedTargets(env).some((l) => l.item.kind === 'effect' && PLACEABLE_TYPES.has(l.item.type ?? ''));

export function AlignmentToolbar() {
  const show = useSettingsStore((s) => s.showPositionHandles);
  // Any of these changes the availability; the rules themselves read the stores. The stack
  // counts only while a placeable layer is selected (the toolbar shows nothing otherwise).
  const selection = useLayerStackStore((s) => s.selectedEffectIds);
  const shows = () => show && placeableSelected(alignEnvironmentNow());
  useStackWhile(shows);
  useHistoryStore((s) => s.modalEditDepth + (s.isApplying ? 1000 : 0));
  useViewModeStore((s) => s.mode);
  useProjectStore((s) => s.isLoading);
  useExportRunningStore((s) => s.running);
  useTimelineStore((s) => s.timeline?.isPlaying);
  useTimelineStore((s) => s.isCachedPlaybackActive);
  useTimelineStore((s) => s.isAnimationMode);
  // Keyframes added or removed in the timeline decide the reasons of animated positions and sizes.
  useTimelineStore((s) => (shows() ? s.project : null));
  useShapeSelectionStore((s) => (shows() ? s.selectedByLayer : null));
  useCanvasSize();
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    // The canvas zooms on wheel events; over the toolbar they stay here.
    const stop = (e: Event) => e.stopPropagation();
    el.addEventListener('wheel', stop);
    return () => el.removeEventListener('wheel', stop);
  });

  const env = alignEnvironmentNow();
  if (!show || selection.length === 0 || !placeableSelected(env)) return null;
  const reasons = availability(env);

  const run = async (action: AlignAction) => {
    setBusy(true);
    try {
      const outcome = await runPlacement(action, {
        environment: alignEnvironmentNow,
        watched,
        measureText,
        commit: (list, label) =>
          updateEffectsWithTransforms(
            list.map((p) => ({ id: p.id, transform: () => ({ parameters: p.parameters }) })),
            label,
          ),
        reportError: (title, detail) => reportError(title, detail),
      });
      setStatus(outcome.status);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      ref={ref}
      className="qv-overlay-align"
      role="toolbar"
      aria-label="Canvas layer controls"
      aria-busy={busy || undefined}
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {ALIGN_ACTIONS.map((action) => {
        const axis = axisOf(action);
        const reason = axis === 'fit' ? reasons.fit : reasons[axis];
        const label = ALIGN_LABELS[action];
        return (
          <button
            key={action}
            type="button"
            className={`qv-overlay-align-button${action === 'fit' ? ' qv-overlay-align-fit' : ''}`}
            aria-label={label}
            title={reason ? `${label}: ${reason}` : label}
            disabled={busy || reason !== null}
            onClick={() => void run(action)}
          >
            <span aria-hidden="true">{ICONS[action]}</span>
          </button>
        );
      })}
      <span className="qv-visually-hidden" role="status" aria-live="polite">
        {status}
      </span>
    </div>
  );
}
