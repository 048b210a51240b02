// Rebuilding the prepared mix: after 250 ms without further edits (at once for structural
// edits), one `prepare_audio_mix` request at a time; an edit made while a request runs
// supersedes it, so its answer is dropped and the newest inputs are prepared next.

export const MIX_QUIET_MS = 250;

export interface MixRebuildDeps {
  /** The file inputs to prepare now (as `prepare_audio_mix` takes them). */
  inputs: () => Record<string, unknown>[];
  prepare: (inputs: Record<string, unknown>[]) => Promise<{ path: string }>;
  /** The answer of the newest request. */
  prepared: (path: string) => void;
  failed: (error: unknown) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class MixRebuilder {
  private generation = 0;
  private timer: unknown = null;
  private running = false;
  private again = false;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly deps: MixRebuildDeps) {
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  /** The inputs changed; `structural` edits (add, remove, split, duplicate) prepare at once. */
  request(structural: boolean): void {
    this.generation += 1;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    if (structural) this.start();
    else
      this.timer = this.setTimer(() => {
        this.timer = null;
        this.start();
      }, MIX_QUIET_MS);
  }

  /** Drops every pending and running request (the source went away). */
  cancel(): void {
    this.generation += 1;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    this.again = false;
  }

  get busy(): boolean {
    return this.running || this.timer !== null;
  }

  private start(): void {
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = true;
    const generation = this.generation;
    const inputs = this.deps.inputs();
    void this.deps
      .prepare(inputs)
      .then(
        (answer) => {
          if (generation === this.generation) this.deps.prepared(answer.path);
        },
        (error: unknown) => {
          if (generation === this.generation) this.deps.failed(error);
        },
      )
      .finally(() => {
        this.running = false;
        if (this.again) {
          this.again = false;
          this.start();
        }
      });
  }
}
