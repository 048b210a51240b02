// The source editor's seek position and its preview of the selection, in source seconds. The
// position is where the next preview starts when it lies inside the selection; a running
// preview plays the selection only: at its end it stops, or with "Loop selection" starts over.

export interface SourceSelection {
  from: number;
  to: number;
}

/** A step of the "Seek in source" slider: arrows 0.1 s, with Shift 1 s; Home and End the selection's edges. */
export const SEEK_STEP_SEC = 0.1;
export const SEEK_SHIFT_STEP_SEC = 1;

/** `sec` held inside the source, 0 to `length`. */
export function clampSourceTime(sec: number, length: number): number {
  if (!Number.isFinite(sec)) return 0;
  return Math.min(Math.max(sec, 0), Math.max(0, length));
}

/** The source time under a pointer at `clientX` over a waveform box of `left` and `width`. */
export function seekTimeAt(clientX: number, left: number, width: number, length: number): number {
  return clampSourceTime(((clientX - left) / Math.max(1, width)) * length, length);
}

/** The seek position after key `key` (null: the key does not seek). */
export function seekByKey(key: string, shift: boolean, at: number, selection: SourceSelection, length: number): number | null {
  const step = shift ? SEEK_SHIFT_STEP_SEC : SEEK_STEP_SEC;
  if (key === 'ArrowLeft' || key === 'ArrowDown') return clampSourceTime(at - step, length);
  if (key === 'ArrowRight' || key === 'ArrowUp') return clampSourceTime(at + step, length);
  if (key === 'Home') return selection.from;
  if (key === 'End') return selection.to;
  return null;
}

/** Where a preview starts: the seek position inside the selection, else the selection's start. */
export function previewStart(at: number | null, selection: SourceSelection): number {
  return at !== null && at >= selection.from && at < selection.to ? at : selection.from;
}

/** What a running preview does at source time `t`: go on, start over at the selection's start, or stop. */
export function previewStep(t: number, selection: SourceSelection, loop: boolean): 'play' | 'loop' | 'stop' {
  if (t < selection.to) return 'play';
  return loop ? 'loop' : 'stop';
}
