// The Canvas Output page's presentation metrics on the browser path: samples queue up (at
// most 64, the oldest dropped and counted when full) and go to the native side in reports of
// at most 16, at once when 16 wait, otherwise 250 ms after the first one queued.
import { errorText } from '../shell/commandErrors';

export const MAX_QUEUED_SAMPLES = 64;
export const SAMPLES_PER_REPORT = 16;
export const REPORT_DELAY_MS = 250;
export const REPORT_FAILED_LOG = 'Failed to report realtime output presentation metrics';

export type ErrorIdentity =
  | 'framePull'
  | 'frameParse'
  | 'presenterSetup'
  | 'sharedConsume'
  | 'webglPaint'
  | 'canvas2dPaint';

export interface PresentedSample {
  sequence: number;
  presentedAtMs: number;
  transport: 'inline' | 'windowsShared';
  presenter: 'webgl' | 'canvas2d';
}

export type MetricsSample = ({ kind: 'appPresented' } & PresentedSample) | { kind: 'error'; identity: ErrorIdentity };

export interface PresentationBatch {
  session: number;
  appPresented: PresentedSample[];
  errors: { identity: ErrorIdentity }[];
  droppedSamples: number;
}

export interface MetricsReporterOptions {
  session: number;
  /** Sends a report; answers the session the native side now uses. */
  send(batch: PresentationBatch): Promise<unknown>;
  console?: Pick<Console, 'warn'>;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/** The time of a presentation: the time origin plus the monotonic clock, never below 0. */
export function presentationTime(): number {
  return Math.max(0, performance.timeOrigin + performance.now());
}

export class MetricsReporter {
  session: number;
  dropped = 0;
  private queue: MetricsSample[] = [];
  private timer: unknown = null;
  private draining: Promise<unknown> | null = null;
  private disposed = false;
  private readonly options: MetricsReporterOptions;

  constructor(options: MetricsReporterOptions) {
    this.options = options;
    this.session = options.session;
  }

  get queued(): number {
    return this.queue.length;
  }

  record(sample: MetricsSample): void {
    if (this.disposed) return;
    if (this.queue.length >= MAX_QUEUED_SAMPLES) {
      this.queue.shift();
      this.dropped += 1;
    }
    this.queue.push(sample);
    this.drain(false);
  }

  /** A new session: the queued samples belong to the old one and are forgotten. */
  setSession(session: number): void {
    if (session === this.session) return;
    this.session = session;
    this.queue = [];
    this.dropped = 0;
  }

  /** Sends everything queued; rejects when a report of it failed. */
  async flush(): Promise<void> {
    this.cancelTimer();
    let failure: unknown = null;
    while (!this.disposed && (this.draining || this.queue.length > 0)) {
      const running = this.draining ?? this.drain(true);
      const error = await running;
      if (error !== null && error !== undefined) failure = error;
    }
    if (failure !== null) throw failure instanceof Error ? failure : new Error(errorText(failure));
  }

  dispose(): void {
    this.disposed = true;
    this.cancelTimer();
    this.queue = [];
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    (this.options.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = null;
  }

  // Sends full reports while 16 samples wait, one report at a time (everything when
  // `partial`); what is left goes 250 ms later. Answers the last failure, or null.
  private drain(partial: boolean): Promise<unknown> {
    if (this.draining) return this.draining;
    if (this.disposed || (!partial && this.queue.length < SAMPLES_PER_REPORT)) {
      this.arm();
      return Promise.resolve(null);
    }
    const run = (async () => {
      let failure: unknown = null;
      while (!this.disposed && this.queue.length > 0 && (partial || this.queue.length >= SAMPLES_PER_REPORT)) {
        this.cancelTimer();
        const error = await this.report();
        if (error !== null) failure = error;
      }
      return failure;
    })();
    this.draining = run;
    void run.finally(() => {
      this.draining = null;
      this.arm();
    });
    return run;
  }

  private arm(): void {
    if (this.disposed || this.queue.length === 0 || this.timer !== null || this.draining) return;
    const set = this.options.setTimer ?? ((cb: () => void, ms: number) => setTimeout(cb, ms));
    this.timer = set(() => {
      this.timer = null;
      void this.drain(true);
    }, REPORT_DELAY_MS);
  }

  // One report of the oldest samples; answers the failure, or null.
  private async report(): Promise<unknown> {
    const samples = this.queue.splice(0, SAMPLES_PER_REPORT);
    const session = this.session;
    const batch: PresentationBatch = { session, appPresented: [], errors: [], droppedSamples: this.dropped };
    for (const s of samples) {
      if (s.kind === 'appPresented') {
        batch.appPresented.push({ sequence: s.sequence, presentedAtMs: s.presentedAtMs, transport: s.transport, presenter: s.presenter });
      } else batch.errors.push({ identity: s.identity });
    }
    this.dropped = 0;
    try {
      const answer = await this.options.send(batch);
      if (Number.isSafeInteger(answer) && (answer as number) > this.session) {
        this.session = answer as number;
        this.queue = [];
        this.dropped = 0;
      }
      return null;
    } catch (error) {
      if (this.session === session) this.dropped += samples.length + batch.droppedSamples;
      (this.options.console ?? console).warn(REPORT_FAILED_LOG, errorText(error));
      return error;
    }
  }
}
