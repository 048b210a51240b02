// The animation frame: the stack sampled at a time and rendered through the render request
// client. The canvas view calls it for the playhead in animation mode; playback reuses it.
import { renderStack, type RenderOptions, type RenderResult } from '../canvas/renderClient';
import { checkRenderToken, getSourceEpoch } from '../canvas/sourceTransition';
import type { StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { stackAtTime } from './applyValues';
import { quantizeTime } from './sampling';

/** The stack as it stands at `time` on the current project's timeline. */
export function sampledStack(items: StackItem[], time: number): StackItem[] {
  const p = useAnimationStore.getState().project;
  if (!p || !Array.isArray(p.tracks) || !p.tracks.length) return items;
  return stackAtTime(items, p.tracks, time, p.presetInstances);
}

/** The time of the frame shown at `time`: on twos and more, the first frame of its step, as
 *  the frame cache and the export render it. */
export function shownFrameTime(time: number): number {
  const p = useAnimationStore.getState().project;
  return p ? quantizeTime(time, p.frameRate, p.frameStep ?? 1) : time;
}

export async function renderAnimationFrame(options: RenderOptions & { time: number }): Promise<RenderResult> {
  const { time: asked, ...rest } = options;
  const time = shownFrameTime(asked);
  // No frame starts while the source image is being replaced.
  checkRenderToken(getSourceEpoch());
  return renderStack({ ...rest, items: sampledStack(options.items, time), timelineTime: time });
}
