// Snapping of dragged audio clip edges: to the playhead, the timeline's ends, the edges of the
// other audio clips and of the preset regions, within 6 px of the view.
import { GUTTER, SNAP_PX, type View } from '../timeline/geometry';
import { isFileInput, timelineSpan, type AudioMixerInput } from './audioSource';

/** The times a dragged edge of clip `exceptId` may snap to. */
export function audioSnapTargets(inputs: readonly AudioMixerInput[], exceptId: string, playhead: number, duration: number, regionEdges: readonly number[]): number[] {
  const out = [0, duration, playhead, ...regionEdges];
  for (const i of inputs) {
    if (i.id === exceptId || !isFileInput(i)) continue;
    const span = timelineSpan(i, i.durationSecs);
    if (span) out.push(span.start, ...(Number.isFinite(span.end) ? [span.end] : []));
  }
  return out;
}

/**
 * The shift that snaps the closest of the moving `edges` onto a target within 6 px, and the
 * target as the cue to draw; no snap gives a shift of 0 and no cue.
 */
export function snapEdges(edges: readonly number[], targets: readonly number[], v: View): { shift: number; cue: number | null } {
  const radius = (SNAP_PX / Math.max(1, v.width - 2 * GUTTER)) * v.visible;
  let best: { shift: number; cue: number } | null = null;
  for (const e of edges) {
    for (const t of targets) {
      const d = t - e;
      if (Math.abs(d) <= radius && (best === null || Math.abs(d) < Math.abs(best.shift))) best = { shift: d, cue: t };
    }
  }
  return best ?? { shift: 0, cue: null };
}
