// A pointer drag of an audio clip's handle: where it began and the clip as it was then.
import type { PointerEvent as ReactPointerEvent } from 'react';
import type { AudioMixerInput } from './audioSource';

export interface ClipDrag<H> {
  handle: H;
  x: number;
  before: AudioMixerInput;
  moved: boolean;
}

/** Begins a drag of `handle`: the pointer is captured and the clip kept for Escape. */
export function beginClipDrag<H>(e: ReactPointerEvent, handle: H, input: AudioMixerInput): ClipDrag<H> {
  e.stopPropagation();
  (e.target as Element).setPointerCapture?.(e.pointerId);
  return { handle, x: e.clientX, before: structuredClone(input), moved: false };
}

/** The pointer's travel in pixels, or null while no drag runs or it has moved less than 3 px. */
export function dragTravel<H>(d: ClipDrag<H> | null, clientX: number): number | null {
  if (!d) return null;
  const dx = clientX - d.x;
  if (!d.moved && Math.abs(dx) < 3) return null;
  d.moved = true;
  return dx;
}
