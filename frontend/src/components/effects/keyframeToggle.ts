// The footer's keyframe switch in animation mode: the manual keyframes and preset regions of
// the selected layers, disabled or enabled together in one history step.
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useTimelineStore } from '../../stores/timelineStore';
import type { AnimationProject } from '../../timeline/types';

export interface KeyframeToggle {
  label: 'Disable keyframes' | 'Enable keyframes';
  onToggle: () => void;
}

function animationOf(project: AnimationProject, itemIds: readonly string[]) {
  const ids = new Set(itemIds);
  const tracks = project.tracks.filter((t) => ids.has(t.effectId));
  const trackIds = new Set(tracks.map((t) => t.id));
  const keyframes = tracks.flatMap((t) =>
    t.keyframes.filter((k) => !k.presetInstanceId).map((k) => ({ trackId: t.id, keyframeId: k.id, disabled: k.disabled === true })),
  );
  const regions = project.presetInstances.filter((r) => trackIds.has(r.trackId));
  return { keyframes, regions };
}

/** The switch for `itemIds`, or null when those layers have no keyframes and no regions. */
export function keyframeToggleFor(project: AnimationProject | null, itemIds: readonly string[]): KeyframeToggle | null {
  if (!project) return null;
  const { keyframes, regions } = animationOf(project, itemIds);
  if (keyframes.length === 0 && regions.length === 0) return null;
  const allDisabled = keyframes.every((k) => k.disabled) && regions.every((r) => r.disabled === true);
  return {
    label: allDisabled ? 'Enable keyframes' : 'Disable keyframes',
    onToggle: () => setLayerKeyframesDisabled(itemIds, !allDisabled),
  };
}

/** Sets the disabled flag of every manual keyframe and preset region of the layers. */
export function setLayerKeyframesDisabled(itemIds: readonly string[], disabled: boolean): void {
  const store = useTimelineStore.getState();
  if (!store.project) return;
  const { keyframes, regions } = animationOf(store.project, itemIds);
  if (keyframes.length === 0 && regions.length === 0) return;
  withoutHistory(() => {
    if (keyframes.length > 0) store.setKeyframesDisabled(keyframes.map(({ trackId, keyframeId }) => ({ trackId, keyframeId })), disabled);
    if (regions.length > 0) useTimelineStore.getState().setRegionsDisabled(regions.map((r) => r.id), disabled);
  });
  recordHistoryStep(disabled ? 'Disabled keyframes' : 'Enabled keyframes');
}
