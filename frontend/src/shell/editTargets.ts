// What the Edit commands act on: the timeline's selection and clipboard first, else the
// selected or copied layers.
import { useLayerStackStore } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';

export function hasTimelineSelection(): boolean {
  const a = useTimelineStore.getState();
  return a.selectedTimelineKeyframes.length > 0 || a.selectedTimelinePresetInstances.length > 0;
}

/** The track a copied keyframe can be pasted to (that of the selected keyframe), or null. */
export function timelinePasteTrack(): string | null {
  const a = useTimelineStore.getState();
  const trackId = a.selectedTimelineKeyframe?.trackId;
  return a.keyframeClipboard && trackId && a.canPasteKeyframeToTrack(trackId) ? trackId : null;
}

export function canCopyOrCut(): boolean {
  return hasTimelineSelection() || useLayerStackStore.getState().selectedEffectIds.length > 0;
}

export function canPaste(): boolean {
  return timelinePasteTrack() !== null || useLayerStackStore.getState().layerClipboard.length > 0;
}
