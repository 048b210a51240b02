// The editor's side of the Canvas Output window: the window's status kept in step with what
// the user asked for (wishes, the native side's state reports and one reconciliation at a
// time), and the refresh and priming that give a newly opened window its first frame. Stale
// work is discarded by counters rather than cancelled.
import { invoke, listen } from '../bridge';
import { getPlaybackFacts } from '../canvas/autoRender';
import { resolveOutputCandidate, setOutputCandidatesAccepted } from '../canvas/outputCandidates';
import type { RenderResult } from '../canvas/renderClient';
import { useRenderStateStore } from '../canvas/renderStateStore';
import { errorText, parseCodedError } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';
import { renderAnimationFrame } from '../timeline/frameRenderer';
import { playbackController } from '../timeline/playback/installPlayback';

export type CanvasOutputStatus = 'closed' | 'opening' | 'open' | 'closing';
export const STATE_EVENT = 'quorvane:realtime-output-state';

const log = createLogger('quorvane::ui::canvas-output');

/** What priming reads of the rest of the editor (replaced in tests). */
export interface PrimingEnvironment {
  previewMode(): string;
  hasProject(): boolean;
  hasSource(): boolean;
  liveAudioMonitored(): boolean;
  cachedPlayback(): boolean;
  midiEpoch(): number;
  paintSequence(): number;
  render(): Promise<RenderResult>;
  /** The live render lane renders its next frame in full. */
  markLiveLaneFull(): void;
  show(result: RenderResult, paintSequence: number): void;
}

function timelineTime(): number {
  const t = useTimelineStore.getState().timeline as { currentTime?: unknown };
  return typeof t.currentTime === 'number' ? t.currentTime : 0;
}

export const editorPrimingEnvironment: PrimingEnvironment = {
  previewMode: () => useTimelineStore.getState().previewMode,
  hasProject: () => useTimelineStore.getState().project !== null,
  hasSource: () => useImageStore.getState().originalImageData !== null,
  liveAudioMonitored: () => getPlaybackFacts().liveAudioMonitoring,
  cachedPlayback: () => getPlaybackFacts().cachedPlayback || useTimelineStore.getState().isCachedPlaybackActive,
  midiEpoch: () => getPlaybackFacts().midiEpoch,
  paintSequence: () => useImageStore.getState().previewPaintSeq,
  render: () =>
    renderAnimationFrame({
      items: useLayerStackStore.getState().items,
      scale: useRenderStateStore.getState().renderScale,
      // No frame of ours goes in: a render that fails answers none, rather than handing back
      // the source image as if it were the picture.
      imageData: null,
      time: timelineTime(),
      forAnimation: true,
      publishRealtimeOutput: true,
    }),
  markLiveLaneFull: () => playbackController()?.markLiveLaneForFullRender(),
  show: (result, paintSequence) => {
    useImageStore.getState().setPreview(result.imageData, result.scale, result.outputDimensions, paintSequence);
  },
};

export class CanvasOutputController {
  status: CanvasOutputStatus = 'closed';
  wanted = false;
  reported = false;
  wishes = 0;
  events = 0;
  primed = false;
  refreshes = 0;
  primings = 0;
  private reconciling: Promise<void> | null = null;
  private refreshChain: Promise<unknown> = Promise.resolve();
  private invalidatedSinceOpen = false;
  private listeners = new Set<() => void>();
  private unlisten: (() => void) | null = null;
  env: PrimingEnvironment;

  constructor(env: PrimingEnvironment = editorPrimingEnvironment) {
    this.env = env;
  }

  /** Listens to status changes; the first listener also follows the native side's reports. */
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    if (this.listeners.size === 1 && !this.unlisten) this.follow();
    return () => {
      this.listeners.delete(listener);
    };
  };

  getStatus = (): CanvasOutputStatus => this.status;

  private follow(): void {
    let live = true;
    this.unlisten = () => (live = false);
    void listen<unknown>(STATE_EVENT, (e) => {
      if (typeof e.payload === 'boolean') this.onStateEvent(e.payload);
    }).then(
      (u) => {
        if (live) this.unlisten = u;
        else u();
      },
      // Without state reports the status still follows the switches and the first read.
      (err: unknown) => log.error('failed to subscribe to realtime-output-state event', { error: errorText(err) }),
    );
    const events = this.events;
    const wishes = this.wishes;
    invoke<boolean>('get_realtime_output_enabled')
      .then((open) => {
        if (this.events === events && this.wishes === wishes && typeof open === 'boolean') this.onStateEvent(open, false);
      })
      .catch(() => {});
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  private setStatus(status: CanvasOutputStatus): void {
    if (this.status === status) return;
    this.status = status;
    this.notify();
  }

  private updateCandidates(): void {
    setOutputCandidatesAccepted(this.reported && this.wanted && this.primed);
  }

  private unprime(): void {
    this.primed = false;
    setOutputCandidatesAccepted(false);
  }

  /** A state report of the native side (an event, or the first read). */
  onStateEvent(open: boolean, counted = true): void {
    if (counted) this.events += 1;
    this.reported = open;
    if (!open) {
      this.primed = false;
      this.primings += 1;
      this.invalidatedSinceOpen = false;
    }
    if (!this.reconciling || !open) this.wanted = open;
    this.updateCandidates();
    this.setStatus(open ? 'open' : 'closed');
  }

  /** Asks for the window open or closed; answers whether it is open (or opening). */
  async setEnabled(wanted: boolean): Promise<boolean> {
    this.wishes += 1;
    if ((wanted && this.status === 'closed') || !wanted) this.unprime();
    this.wanted = wanted;
    // A switch still being answered (its state report came first) runs this wish next; until
    // then the status shows it, so that the window's controls can take it back.
    if (this.reconciling && this.reported !== wanted && (this.status === 'open' || this.status === 'closed')) {
      this.setStatus(wanted ? 'opening' : 'closing');
    }
    while (this.reconciling) {
      try {
        await this.reconciling;
      } catch (error) {
        // The failed switch was an earlier wish's, which reports it; it left the window closed,
        // which is what a wish to close asked for. A wish to open failed with it.
        if (wanted) throw error;
      }
    }
    if (this.reported !== this.wanted) {
      const run = this.reconcile();
      this.reconciling = run;
      try {
        await run;
      } finally {
        if (this.reconciling === run) this.reconciling = null;
      }
      if (this.reported !== this.wanted) return this.setEnabled(this.wanted);
    }
    // Nothing left to switch (a wish shown while waiting may have been taken back): the status
    // is the report.
    if (!this.reconciling) this.setStatus(this.reported ? 'open' : 'closed');
    return this.status === 'open' || this.status === 'opening';
  }

  private async reconcile(): Promise<void> {
    try {
      while (this.reported !== this.wanted) {
        const target = this.wanted;
        this.setStatus(target ? 'opening' : 'closing');
        const events = this.events;
        const answer = await invoke<boolean>('set_realtime_output_enabled', { enabled: target });
        if (this.events === events) {
          this.reported = answer === true;
          if (!this.reported) this.invalidatedSinceOpen = false;
          this.updateCandidates();
          this.setStatus(this.reported ? 'open' : 'closed');
          // The native side kept another state than asked for: the wish follows it. (A state
          // event that came meanwhile may be the late report of an earlier switch, not an
          // answer to this one, so it leaves the wish as it is.)
          if (this.reported !== target && this.wanted === target) this.wanted = this.reported;
        }
      }
    } catch (error) {
      this.wanted = false;
      this.reported = false;
      this.primed = false;
      this.invalidatedSinceOpen = false;
      setOutputCandidatesAccepted(false);
      this.setStatus('closed');
      throw error;
    }
  }

  private shown(): boolean {
    return this.wanted && (this.status === 'open' || this.status === 'opening') && this.env.previewMode() === 'realtime';
  }

  /** Drops the window's frames and primes it again; refreshes run one after another. */
  refresh(playing: boolean): Promise<void> {
    const id = ++this.refreshes;
    const run = this.refreshChain.then(() => this.runRefresh(id, playing));
    this.refreshChain = run.catch(() => {});
    return run;
  }

  private async runRefresh(id: number, playing: boolean): Promise<void> {
    this.unprime();
    this.primings += 1;
    const current = () => id === this.refreshes && this.shown();
    if (!current()) return;
    let answer: { enabled?: unknown } | null;
    try {
      answer = await invoke<{ enabled?: unknown } | null>('invalidate_realtime_output_frames');
      this.invalidatedSinceOpen = true;
    } catch (error) {
      if (!this.invalidatedSinceOpen) await this.setEnabled(false).catch(() => {});
      throw error;
    }
    if (answer?.enabled === true && current()) {
      // The native side says the window takes frames, even while its open report is still
      // on the way.
      this.primed = true;
      setOutputCandidatesAccepted(true);
      await this.prime(playing);
    }
  }

  /** Renders the current frame for the window when nothing else supplies frames. */
  async prime(playing: boolean): Promise<void> {
    if (!this.shown()) return;
    const priming = ++this.primings;
    const env = this.env;
    env.markLiveLaneFull();
    if (playing || env.liveAudioMonitored() || !env.hasProject() || !env.hasSource()) return;
    const midi = env.midiEpoch();
    const paintSequence = env.paintSequence();
    let result: RenderResult;
    try {
      result = await env.render();
    } catch (error) {
      // A render cancelled before it began (the source is being replaced) leaves the window
      // as it is; it is no failure of the refresh or of a camera start.
      if (parseCodedError(error)?.code === 'RENDER_CANCELLED') return;
      throw error;
    }
    const still =
      !result.cancelled &&
      result.imageData !== null &&
      env.midiEpoch() === midi &&
      priming === this.primings &&
      this.wanted &&
      this.status === 'open' &&
      env.previewMode() === 'realtime' &&
      !env.cachedPlayback() &&
      !env.liveAudioMonitored() &&
      env.paintSequence() === paintSequence;
    if (still) env.show(result, paintSequence);
    resolveOutputCandidate(result.realtimeOutputCandidate, still);
  }
}

/** The editor's one Canvas Output. */
export const canvasOutput = new CanvasOutputController();
