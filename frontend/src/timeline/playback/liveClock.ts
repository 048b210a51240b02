// The page's side of the native live performance clock, which paces timeline playback: one
// clock generation at a time, started in order, its pulses waking the frame loop, its rate
// retuned and its generation stopped when playback ends.
import { invoke, listen, type Unlisten } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notifyWithActions } from '../../shell/notify';

const log = createLogger('quorvane::ui::timeline');

export const CLOCK_PULSE_EVENT = 'quorvane:live-performance-clock-pulse';
export const CLOCK_LISTENER_UNAVAILABLE = 'Live native clock listener is unavailable';
export const CLOCK_START_SUPERSEDED = 'Live native clock start was superseded';
/** Between two attempts to stop a generation whose stop failed. */
export const CLOCK_STOP_RETRY_MS = 250;

export interface ClockPulse {
  generation: number;
  targetFps: number;
  sequence?: number;
}

/** What a rate change came to: retuned, a generation no longer running, or an error. */
export type RateChange = { kind: 'ok' } | { kind: 'stopped' } | { kind: 'failed'; error: string };

export interface LiveClockTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
}

const realTimers: LiveClockTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

export class LiveClock {
  private chain: Promise<unknown> = Promise.resolve();
  /** Rate changes, one at a time: each retunes from the rate the one before left. */
  private rateChain: Promise<unknown> = Promise.resolve();
  private startSerial = 0;
  private active: { generation: number; fps: number } | null = null;
  private waiter: ((pulsed: boolean) => void) | null = null;
  private remembered = false;
  private unlisten: Unlisten | null = null;
  /** The newest generation any start has answered; a stop retry ends once a newer one runs. */
  private newestGeneration = 0;
  private readonly retries = new Map<number, unknown>();

  constructor(private readonly timers: LiveClockTimers = realTimers) {}

  /** The running generation, or null. */
  generation(): number | null {
    return this.active?.generation ?? null;
  }

  /**
   * Starts a generation at `fps`. Starts run one after another; a start overtaken by a newer
   * one stops the generation it got and fails with CLOCK_START_SUPERSEDED.
   */
  start(fps: number): Promise<number> {
    const serial = ++this.startSerial;
    const run = this.chain.then(() => this.startNow(serial, fps));
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async startNow(serial: number, fps: number): Promise<number> {
    this.cancelWake();
    this.remembered = false;
    if (!this.unlisten) {
      try {
        this.unlisten = await listen<ClockPulse>(CLOCK_PULSE_EVENT, (e) => this.onPulse(e.payload));
      } catch (error) {
        log.warn('live clock listener could not be registered', { error: errorText(error) });
        throw new Error(CLOCK_LISTENER_UNAVAILABLE);
      }
      if (typeof this.unlisten !== 'function') {
        this.unlisten = null;
        throw new Error(CLOCK_LISTENER_UNAVAILABLE);
      }
    }
    const answer = await invoke<number>('start_live_performance_clock', { targetFps: fps });
    const generation = Number(answer);
    if (!Number.isSafeInteger(generation) || generation <= 0) {
      throw new Error(`start_live_performance_clock answered an invalid generation: ${String(answer)}`);
    }
    this.newestGeneration = Math.max(this.newestGeneration, generation);
    if (serial !== this.startSerial) {
      this.stopGeneration(generation);
      throw new Error(CLOCK_START_SUPERSEDED);
    }
    this.active = { generation, fps };
    this.remembered = false;
    return generation;
  }

  private onPulse(pulse: ClockPulse | undefined): void {
    const a = this.active;
    if (!a || !pulse || pulse.generation !== a.generation || pulse.targetFps !== a.fps) return;
    const wake = this.waiter;
    if (wake) {
      this.waiter = null;
      wake(true);
    } else {
      this.remembered = true;
    }
  }

  /** The next pulse of the running generation (a pulse that came while nobody waited counts); false when cancelled. */
  nextPulse(): Promise<boolean> {
    if (!this.active) return Promise.resolve(false);
    if (this.remembered) {
      this.remembered = false;
      return Promise.resolve(true);
    }
    this.cancelWake();
    return new Promise((resolve) => {
      this.waiter = resolve;
    });
  }

  private cancelWake(): void {
    const wake = this.waiter;
    this.waiter = null;
    wake?.(false);
  }

  /** Retunes the running generation to `fps`, after any rate change of it still pending. */
  setRate(fps: number): Promise<RateChange> {
    const generation = this.active?.generation ?? null;
    const change = this.rateChain.then(() => this.setRateNow(generation, fps));
    this.rateChain = change;
    return change;
  }

  private async setRateNow(generation: number | null, fps: number): Promise<RateChange> {
    const a = this.active;
    if (!a || a.generation !== generation) return { kind: 'stopped' };
    if (a.fps === fps) return { kind: 'ok' };
    try {
      const ok = await invoke<boolean>('update_live_performance_clock', { generation: a.generation, targetFps: fps });
      if (ok !== true) return { kind: 'stopped' };
      if (this.active?.generation === a.generation) this.active = { generation: a.generation, fps };
      return { kind: 'ok' };
    } catch (error) {
      return { kind: 'failed', error: errorText(error) };
    }
  }

  /** Stops the running generation (and forgets any pending start's result). */
  stop(): void {
    this.startSerial += 1;
    const a = this.active;
    this.active = null;
    this.remembered = false;
    this.cancelWake();
    if (a) this.stopGeneration(a.generation);
  }

  /**
   * Stops one generation. A stop that fails is tried again every CLOCK_STOP_RETRY_MS until the
   * native side answers at all (true or false), or until a newer generation has been started,
   * which replaces the old one natively. The user hears of it once per generation.
   */
  stopGeneration(generation: number): void {
    if (this.retries.has(generation)) return;
    let noticed = false;
    const attempt = () => {
      this.retries.set(generation, null);
      invoke<boolean>('stop_live_performance_clock', { generation }).then(
        () => this.retries.delete(generation),
        (error) => {
          const text = errorText(error);
          if (!noticed) {
            noticed = true;
            notifyWithActions({
              title: 'LIVE CLOCK CLEANUP DELAYED',
              description: `The native clock did not stop on the first attempt; cleanup is being retried. ${text}`,
              severity: 'warning',
              key: `live-clock-cleanup-${generation}`,
              duration: 4,
              target: 'quorvane::ui::timeline',
            });
          }
          if (this.newestGeneration > generation) {
            log.info('live clock stop retry ended: a newer generation replaced it', { generation });
            this.retries.delete(generation);
            return;
          }
          this.retries.set(
            generation,
            this.timers.setTimeout(() => {
              if (this.newestGeneration > generation) this.retries.delete(generation);
              else attempt();
            }, CLOCK_STOP_RETRY_MS),
          );
        },
      );
    };
    attempt();
  }

  /** Whether a stop of `generation` is still being retried. */
  retrying(generation: number): boolean {
    return this.retries.has(generation);
  }

  dispose(): void {
    this.stop();
    for (const id of this.retries.values()) if (id !== null) this.timers.clearTimeout(id);
    this.retries.clear();
    this.unlisten?.();
    this.unlisten = null;
  }
}
