// Pure geometry of the library pieces: where the details drawer goes beside its panel,
// and the frame step of the video player.
import { ceilFrameCount } from '../../timeline/sampling';

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The drawer's place beside the anchoring panel, inside the window with an 8-pixel rim. */
export function drawerPlacement(anchor: Rect, viewport: { width: number; height: number }): Rect {
  const width = Math.min(320, viewport.width - 16);
  const height = Math.min(640, Math.max(240, anchor.height), viewport.height - 16);
  const left = Math.max(8, Math.min(anchor.left - width - 8, viewport.width - width - 8));
  const top = Math.max(8, Math.min(anchor.top, viewport.height - height - 8));
  return { left, top, width, height };
}

/** The time one frame before or after `time`, within the first and the last frame. */
export function frameStep(time: number, duration: number, rate: number, direction: -1 | 1): number {
  const fps = rate > 0 && Number.isFinite(rate) ? rate : 60;
  const last = Math.max(0, (ceilFrameCount(duration * fps) - 1) / fps);
  return Math.min(last, Math.max(0, time + direction / fps));
}
