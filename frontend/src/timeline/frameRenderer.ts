// The animation frame: the stack sampled at a time and rendered through the render request
// client. The canvas view calls it for the playhead in animation mode; playback reuses it.
import { renderStack, type RenderOptions, type RenderResult } from '../canvas/renderClient';
import { checkRenderToken, getSourceEpoch } from '../canvas/sourceTransition';
import type { StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { stackAtTime } from './applyValues';

/** The stack as it stands at `time` on the current project's timeline. */
export function sampledStack(items: StackItem[], time: number): StackItem[] {
  const p = useAnimationStore.getState().project;
  if (!p || !Array.isArray(p.tracks) || !p.tracks.length) return items;
  return stackAtTime(items, p.tracks, time, p.presetInstances);
}

export async function renderAnimationFrame(options: RenderOptions & { time: number }): Promise<RenderResult> {
  const { time, ...rest } = options;
  // No frame starts while the source image is being replaced.
  checkRenderToken(getSourceEpoch());
  return renderStack({ ...rest, items: sampledStack(options.items, time), timelineTime: time });
}
