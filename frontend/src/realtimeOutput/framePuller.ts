// The Canvas Output page's frame puller on the browser path: one pull in flight at a time;
// requests that come meanwhile leave only the highest sequence waiting, which is pulled once
// the current pull ends. A pull takes the newest frame past the last presented one and
// presents it when it is newer still.
import { errorText } from '../shell/commandErrors';
import { parseFrameAnswer, type FrameAnswer } from './frameAnswer';

export const PULL_FAILED_LOG = 'Failed to update realtime output window';

/** Where a pull failed; the metrics reporter records it as an error sample. */
export type PullStage = 'framePull' | 'frameParse' | 'presenterSetup' | 'sharedConsume';

export type InlineFrame = Extract<FrameAnswer, { transport: 'inline' }>;

export interface FramePullerOptions {
  /** Asks the native side for the newest frame past `afterSequence`. */
  take(afterSequence: number, sharedFrameTransport: boolean): Promise<unknown>;
  /** Paints a frame; a throw counts as a failed presenter set-up. */
  present(frame: InlineFrame): void;
  /** Whether both shared buffers are held (never on a host without shared buffers). */
  sharedHeld?(): boolean;
  /** The frame of a shared-slot answer, or null when the slot cannot be used. */
  consumeShared?(frame: Extract<FrameAnswer, { transport: 'shared' }>): InlineFrame | null;
  recordError(stage: PullStage): void;
  console?: Pick<Console, 'error'>;
}

export class FramePuller {
  /** The sequence of the frame last presented (0 before the first). */
  lastPresented = 0;
  private waiting: number | null = null;
  private running = false;
  private clears = 0;
  private disposed = false;
  private idleWaiters: (() => void)[] = [];
  private readonly options: FramePullerOptions;

  constructor(options: FramePullerOptions) {
    this.options = options;
  }

  /** Asks for `sequence`: pulled now, or after the pull in flight when it is the highest. */
  request(sequence: number): void {
    if (this.disposed || !Number.isSafeInteger(sequence) || sequence <= this.lastPresented) return;
    if (this.running) {
      if (this.waiting === null || sequence > this.waiting) this.waiting = sequence;
      return;
    }
    void this.pull();
  }

  /** Whether no pull runs. */
  get idle(): boolean {
    return !this.running;
  }

  /** Resolves once no pull runs. */
  whenIdle(): Promise<void> {
    if (!this.running) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  /** Forgets the pull in flight's result and the waiting request. */
  clear(): void {
    this.clears += 1;
    this.waiting = null;
  }

  dispose(): void {
    this.disposed = true;
    this.clear();
  }

  private current(clears: number): boolean {
    return !this.disposed && clears === this.clears;
  }

  private async takeFrame(shared: boolean, stage: { at: PullStage }): Promise<FrameAnswer | null> {
    stage.at = 'framePull';
    const answer = await this.options.take(this.lastPresented, shared);
    stage.at = 'frameParse';
    return parseFrameAnswer(answer);
  }

  private async pull(): Promise<void> {
    this.running = true;
    const clears = this.clears;
    const stage: { at: PullStage } = { at: 'framePull' };
    try {
      const shared = this.options.sharedHeld?.() === true;
      let frame = await this.takeFrame(shared, stage);
      if (!this.current(clears)) return;
      if (frame && frame.transport === 'shared') {
        const consumed = this.options.consumeShared?.(frame) ?? null;
        if (consumed) frame = consumed;
        else {
          this.options.recordError('sharedConsume');
          frame = await this.takeFrame(false, stage);
          if (!this.current(clears)) return;
          if (frame && frame.transport !== 'inline') throw new Error('realtime output frame came back through the shared transport');
        }
      }
      if (frame && frame.transport === 'inline' && frame.sequence > this.lastPresented) {
        stage.at = 'presenterSetup';
        this.options.present(frame);
        this.lastPresented = frame.sequence;
      }
    } catch (error) {
      if (this.disposed) return;
      this.options.recordError(stage.at);
      (this.options.console ?? console).error(PULL_FAILED_LOG, errorText(error));
    } finally {
      this.running = false;
      this.next();
    }
  }

  private next(): void {
    const waiting = this.waiting;
    this.waiting = null;
    if (!this.disposed && waiting !== null && waiting > this.lastPresented) {
      void this.pull();
      return;
    }
    for (const resolve of this.idleWaiters.splice(0)) resolve();
  }
}
