// Folds 5-second samples of what the user is doing into "workflow_activity" events.
import { activityDurationBucket, trackAnalyticsEvent, type AnalyticsEvent } from './analyticsClient';

export type ActivityMode = 'still' | 'video' | 'live';
export type ActivityKind = 'editing' | 'playback';

export interface ActivitySample {
  now: number;
  visible: boolean;
  sourceOpen: boolean;
  mode: ActivityMode;
  playing: boolean;
  canvasOutputActive: boolean;
  lastEditAt: number;
  automatic: boolean;
}

const MAX_GAP_MS = 15_000;
const FLUSH_AT_MS = 30_000;
const MIN_EMIT_MS = 1_000;
const EDIT_RECENT_MS = 30_000;

export function sampleKind(s: ActivitySample): ActivityKind | null {
  if (!s.visible || !s.sourceOpen || s.automatic) return null;
  if (s.playing) return s.mode === 'live' && s.canvasOutputActive ? null : 'playback';
  return s.now - s.lastEditAt <= EDIT_RECENT_MS ? 'editing' : null;
}

export class ActivitySampler {
  private previous: number | null = null;
  private accumulated = 0;
  private key: { mode: ActivityMode; kind: ActivityKind } | null = null;

  constructor(private readonly emit: (event: AnalyticsEvent) => void = (e) => void trackAnalyticsEvent(e)) {}

  sample(s: ActivitySample): void {
    const gap = this.previous === null ? 0 : s.now - this.previous;
    this.previous = s.now;
    if (gap <= 0 || gap > MAX_GAP_MS) {
      this.accumulated = 0;
      this.key = null;
      return;
    }
    const kind = sampleKind(s);
    if (kind === null || !this.key || this.key.kind !== kind || this.key.mode !== s.mode) this.flush();
    if (kind === null) return;
    this.key = { mode: s.mode, kind };
    this.accumulated += gap;
    if (this.accumulated >= FLUSH_AT_MS) this.flush();
  }

  flush(): void {
    if (this.key && this.accumulated >= MIN_EMIT_MS) {
      this.emit({
        event_type: 'workflow_activity',
        properties: {
          mode: this.key.mode,
          activity_kind: this.key.kind,
          duration_bucket: activityDurationBucket(this.accumulated),
        },
      });
    }
    this.accumulated = 0;
    this.key = null;
  }

  reset(): void {
    this.previous = null;
    this.accumulated = 0;
    this.key = null;
  }
}
