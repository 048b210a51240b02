// The playhead of Live playback: the time of the newest presented frame, extrapolated between
// frames for at most 125 ms so that it moves smoothly.
export const PLAYHEAD_EXTRAPOLATION_MS = 125;

export class LivePlayhead {
  private last: { time: number; at: number } | null = null;
  private advancing = false;

  /** A frame of timeline time `time` was presented at `at` (ms). */
  present(time: number, at: number): void {
    this.advancing = this.last !== null && time > this.last.time;
    this.last = { time, at };
  }

  /** The last presented frame's time and when (ms) it was presented, or null. */
  presented(): { time: number; at: number } | null {
    return this.last ? { ...this.last } : null;
  }

  /** The time of the last presented frame, or null. */
  presentedTime(): number | null {
    return this.last?.time ?? null;
  }

  /** The time to show at `now`, bounded by `duration`. */
  displayed(now: number, duration: number): number | null {
    if (!this.last) return null;
    if (!this.advancing) return this.last.time;
    const ahead = Math.min(Math.max(0, now - this.last.at), PLAYHEAD_EXTRAPOLATION_MS) / 1000;
    return Math.min(this.last.time + ahead, duration);
  }

  release(): void {
    this.last = null;
    this.advancing = false;
  }
}
