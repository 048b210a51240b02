// The automatic renderer of the canvas: watches everything that changes the still preview,
// renders at most once per display frame, climbs the quality ladder when sequential quality
// is on, and drops every result whose snapshot no longer matches the editor.
import type { DeliveryGate } from '../components/inputs/frames';
import { maskOf } from '../layers/model';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { reportError, notify, renderFailureKey } from '../shell/notify';
import { useActivityStore } from '../stores/activityStore';
import { useImageStore } from '../stores/imageStore';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { useViewModeStore } from '../stores/viewModeStore';
import { resolveOutputCandidate } from './outputCandidates';
import { noteRenderSucceeded } from './rendererCrash';
import { getLastRender, peekDecision, renderStack, resetLastRender, type RenderOptions, type RenderResult } from './renderClient';
import { RENDER_SCALES, useRenderStateStore } from './renderStateStore';
import { getSourceEpoch, isSourceTransitionActive, onSourceTransition } from './sourceTransition';
import { prepareStack, subscribeFilesReread, type SerializeContext } from './stackSerialize';

const log = createLogger('quorvane::ui::render');

export const LADDER_PAUSE_MS = 50;

/** What the playback features report to the automatic renderer and the Canvas Output priming. */
export interface PlaybackFacts {
  /** Counts as playback while true; left false: a layer's capture re-renders through the revision below. */
  liveCaptureLive: boolean;
  /** Raised whenever a live capture session starts, stops or changes. */
  liveCaptureRevision: number;
  /** Raised by every frame a live capture session delivers. */
  liveCaptureFrameRevision: number;
  /** Live audio input is being monitored (set by the live-audio session). */
  liveAudioMonitoring: boolean;
  /** Cached frames are being replayed (set by the playback controller). */
  cachedPlayback: boolean;
  /** Raised by each batch of controller input that the mapping runtime takes. */
  midiEpoch: number;
}

const playback: PlaybackFacts = {
  liveCaptureLive: false,
  liveCaptureRevision: 0,
  liveCaptureFrameRevision: 0,
  liveAudioMonitoring: false,
  cachedPlayback: false,
  midiEpoch: 0,
};
const playbackListeners = new Set<() => void>();

export function setPlaybackFacts(patch: Partial<PlaybackFacts>): void {
  Object.assign(playback, patch);
  for (const l of [...playbackListeners]) l();
}

/** Calls the listener after every change of the playback facts; answers the unsubscribe. */
export function subscribePlaybackFacts(listener: () => void): () => void {
  playbackListeners.add(listener);
  return () => {
    playbackListeners.delete(listener);
  };
}

/** The playback facts as they stand now. */
export function getPlaybackFacts(): Readonly<PlaybackFacts> {
  return playback;
}

/** The timeline's renderer of the frame at the playhead, used in animation mode with a project. */
export type AnimationFrameRenderer = (options: RenderOptions & { time: number }) => Promise<RenderResult>;
let animationFrameRenderer: AnimationFrameRenderer | null = null;

export function setAnimationFrameRenderer(renderer: AnimationFrameRenderer | null): void {
  animationFrameRenderer = renderer;
}

function timelineTimeOf(): number {
  const t = useTimelineStore.getState().timeline as { currentTime?: unknown };
  return typeof t.currentTime === 'number' ? t.currentTime : 0;
}

/** The timeline time a render of the still preview is made for: none in still mode. */
function renderTimeOf(): number | undefined {
  const t = useTimelineStore.getState();
  return t.previewMode === 'still' && !t.isAnimationMode ? undefined : timelineTimeOf();
}

function projectFrameOf(): number {
  const t = useTimelineStore.getState().timeline as { currentFrame?: unknown };
  return typeof t.currentFrame === 'number' ? t.currentFrame : 0;
}

export function isPlaybackActive(): boolean {
  const t = useTimelineStore.getState();
  const playing = t.timeline.isPlaying;
  if (playback.liveCaptureLive || playback.cachedPlayback) return true;
  // In animation mode the playhead frame renders here until the animation plays.
  if (t.previewMode === 'animation' && t.project && playing) return true;
  return t.previewMode === 'realtime' && (playing || playback.liveAudioMonitoring);
}

// ---- The stack as shown ----------------------------------------------------------------------

function truncateBefore(items: StackItem[], id: string): StackItem[] | null {
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i];
    if (item.id === id) return items.slice(0, i);
    if (Array.isArray(item.children)) {
      const inner = truncateBefore(item.children, id);
      if (inner) return [...items.slice(0, i), { ...item, children: inner }];
    }
    const mask = maskOf(item);
    if (mask) {
      const inner = truncateBefore(mask.children, id);
      if (inner) return [...items.slice(0, i), { ...item, mask: { ...mask, children: inner } }];
    }
  }
  return null;
}

const shownCache = new WeakMap<StackItem[], Map<string, StackItem[]>>();

/** The stack, or while a crop is selected the stack up to (not including) that crop. */
export function stackAsShown(items: StackItem[], selected: StackItem | null): StackItem[] {
  if (!selected || selected.type !== 'crop') return items;
  let perArray = shownCache.get(items);
  const hit = perArray?.get(selected.id);
  if (hit) return hit;
  const shown = truncateBefore(items, selected.id) ?? items;
  if (!perArray) shownCache.set(items, (perArray = new Map()));
  perArray.set(selected.id, shown);
  return shown;
}

// ---- Snapshot ------------------------------------------------------------------------------------

interface Snapshot {
  epoch: number;
  source: ImageData | null;
  itemsHash: string;
  shapeHash: string;
  viewMode: string;
  selectionId: string | null;
  project: unknown;
  sourceFrame: number;
  timelineTime: number | undefined;
  animationMode: boolean;
  previewMode: string;
  animProject: unknown;
  animTime: number | null;
  renderScale: number;
  sequential: boolean;
  automatic: boolean;
  midiEpoch: number;
}

interface ShownState {
  items: StackItem[];
  ctx: SerializeContext;
  itemsHash: string;
  shapeHash: string;
  selectionId: string | null;
}

function shownState(): ShownState {
  const layers = useLayerStackStore.getState();
  const mode = useViewModeStore.getState().mode;
  const selected = findItem(layers.items, layers.selectedEffectId);
  const items = stackAsShown(layers.items, selected);
  const ctx: SerializeContext = {
    view: { mode, anchorEffectId: layers.selectedEffectId },
    selectedId: layers.selectedEffectId,
    liveCaptureRevision: playback.liveCaptureRevision,
  };
  const selectionId = mode !== 'off' || selected?.type === 'crop' ? layers.selectedEffectId : null;
  const prepared = prepareStack(items, ctx);
  return { items, ctx, itemsHash: prepared.itemsHash, shapeHash: prepared.shapeHash, selectionId };
}

function takeSnapshot(automatic: boolean, shown: ShownState): Snapshot {
  const t = useTimelineStore.getState();
  const r = useRenderStateStore.getState();
  return {
    epoch: getSourceEpoch(),
    source: useImageStore.getState().originalImageData,
    itemsHash: shown.itemsHash,
    shapeHash: shown.shapeHash,
    viewMode: shown.ctx.view.mode,
    selectionId: shown.selectionId,
    project: useProjectStore.getState().currentProject,
    sourceFrame: projectFrameOf(),
    // The time the frame is rendered for; a still frame stands for every time.
    timelineTime: renderTimeOf(),
    animationMode: t.isAnimationMode,
    previewMode: t.previewMode,
    animProject: t.project,
    animTime: t.isAnimationMode ? timelineTimeOf() : null,
    renderScale: r.renderScale,
    sequential: r.sequentialQualityEnabled,
    automatic,
    midiEpoch: playback.midiEpoch,
  };
}

/**
 * Whether a finished render whose snapshot no longer matches differs from the stack as shown
 * only in parameter values: same source, view, shape and timing. Its frame is then still the
 * newest there is, and it is shown while the rerun renders the current values, so that a
 * continuous drag keeps painting instead of discarding every frame that finishes after the
 * next change.
 */
function onlyParametersMoved(s: Snapshot, mounted: boolean): boolean {
  if (snapshotMatches(s, mounted)) return false;
  const now = takeSnapshot(s.automatic, shownState());
  return snapshotMatches({ ...s, itemsHash: now.itemsHash }, mounted) && s.shapeHash === now.shapeHash;
}

function snapshotMatches(s: Snapshot, mounted: boolean): boolean {
  if (!mounted || isSourceTransitionActive() || s.epoch !== getSourceEpoch()) return false;
  const now = takeSnapshot(s.automatic, shownState());
  if (s.previewMode !== 'still' && s.midiEpoch !== now.midiEpoch) return false;
  if (
    s.source !== now.source ||
    s.viewMode !== now.viewMode ||
    s.selectionId !== now.selectionId ||
    s.itemsHash !== now.itemsHash ||
    s.sourceFrame !== now.sourceFrame ||
    s.timelineTime !== now.timelineTime ||
    s.animationMode !== now.animationMode ||
    s.previewMode !== now.previewMode
  ) {
    return false;
  }
  if (s.animationMode && (s.animProject !== now.animProject || s.animTime !== now.animTime)) return false;
  if (s.automatic) {
    if (!useRenderStateStore.getState().autoRenderEnabled || isPlaybackActive()) return false;
    if (s.renderScale !== now.renderScale || s.sequential !== now.sequential) return false;
  }
  return !s.project || s.project === now.project;
}

// ---- Settling ---------------------------------------------------------------------------------------

// The mounted renderers and the callers waiting until none of them has a run scheduled or in
// flight: a render made beside the canvas (an agent's preview) would otherwise be superseded
// by the canvas's own run, or supersede it.
const mountedRenderers = new Set<AutoRenderer>();
const settleWaiters = new Set<() => void>();

function noteSettleChange(): void {
  // Checked once the current task's synchronous work is done: a run that ends and starts its
  // queued rerun in the same step is not settled.
  if (settleWaiters.size > 0) queueMicrotask(() => settleWaiters.forEach((check) => check()));
}

/**
 * Resolves once no automatic run is scheduled or in flight, or when `timeoutMs` has passed;
 * answers whether it settled.
 */
export function waitForAutoRenderSettled(timeoutMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    const done = (settled: boolean) => {
      clearTimeout(timer);
      settleWaiters.delete(check);
      resolve(settled);
    };
    const check = () => {
      if ([...mountedRenderers].every((r) => r.settled())) done(true);
    };
    const timer = setTimeout(() => done(false), timeoutMs);
    settleWaiters.add(check);
    check();
  });
}

// ---- The renderer --------------------------------------------------------------------------------

export interface FrameScheduler {
  request: (callback: () => void) => number;
  cancel: (id: number) => void;
  sleep: (ms: number) => Promise<void>;
}

export const browserScheduler: FrameScheduler = {
  request: (cb) => requestAnimationFrame(() => cb()),
  cancel: (id) => cancelAnimationFrame(id),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

export type AutoRenderPhase =
  | { phase: 'idle'; token: number }
  | { phase: 'scheduled'; token: number }
  | { phase: 'rendering'; token: number; mode: 'single' | 'sequential'; scale: number };

type RerunRequest = 'current' | 'ladder';

/** The place of the live-capture frame revision in the trigger key. */
const FRAME_REVISION_KEY = 4;

interface StepOutcome {
  goOn: boolean;
  show: (() => void) | null;
}
const ENDED: StepOutcome = { goOn: false, show: null };

export class AutoRenderer {
  private mounted = true;
  private pendingFrame: number | null = null;
  /** What the run waiting for its frame renders. */
  private pendingRequest: RerunRequest = 'ladder';
  private running = false;
  private rerun: RerunRequest | null = null;
  /** The owner of the rendering flag of the run in flight (null between runs). */
  private runOwner: string | null = null;
  private readonly idleListeners = new Set<() => void>();
  /** The shape of the stack the run in the making renders. */
  private runningShape: string | null = null;

  /** Whether the run in the making renders one scale only (a ladder run is abandoned on a change). */
  private runningOneScale = false;

  /**
   * The gate drag deliveries wait on: busy while a run of one scale is in the making, so a drag
   * sends one change at a time, the newest, as soon as the run before it has ended.
   */
  readonly deliveryGate: DeliveryGate = {
    busy: () => this.running && this.runningOneScale,
    whenIdle: (listener) => {
      this.idleListeners.add(listener);
      return () => this.idleListeners.delete(listener);
    },
  };
  private tokenCounter = 0;
  private triggerKey: unknown[] = [];
  private lastSource: ImageData | null = null;
  private readonly unsubscribe: (() => void)[] = [];
  phase: AutoRenderPhase = { phase: 'idle', token: 0 };

  constructor(private readonly scheduler: FrameScheduler = browserScheduler) {
    const onChange = () => this.maybeReevaluate();
    this.unsubscribe.push(
      useLayerStackStore.subscribe(onChange),
      useImageStore.subscribe(onChange),
      useRenderStateStore.subscribe(onChange),
      useTimelineStore.subscribe(onChange),
      useProjectStore.subscribe(onChange),
      useViewModeStore.subscribe(onChange),
      subscribeFilesReread(onChange),
      onSourceTransition((phase) => {
        if (phase === 'start') {
          resetLastRender();
          this.cancelPending();
          this.rerun = null;
        }
        onChange();
      }),
    );
    playbackListeners.add(onChange);
    this.unsubscribe.push(() => playbackListeners.delete(onChange));
    mountedRenderers.add(this);
    this.maybeReevaluate();
  }

  /** Whether no run is in flight and none waits for its frame (a hidden page draws no frames). */
  settled(): boolean {
    if (!this.mounted) return true;
    const framesStopped = typeof document !== 'undefined' && document.visibilityState === 'hidden';
    return !this.running && (this.pendingFrame === null || framesStopped);
  }

  private setPhase(phase: AutoRenderPhase['phase'], extra: { mode?: 'single' | 'sequential'; scale?: number } = {}) {
    this.tokenCounter += 1;
    this.phase =
      phase === 'rendering'
        ? { phase, token: this.tokenCounter, mode: extra.mode ?? 'single', scale: extra.scale ?? 0 }
        : { phase, token: this.tokenCounter };
    noteSettleChange();
    return this.tokenCounter;
  }

  isIdle(): boolean {
    const image = useImageStore.getState();
    return (
      isSourceTransitionActive() ||
      !useRenderStateStore.getState().autoRenderEnabled ||
      !image.originalImageData ||
      isPlaybackActive()
    );
  }

  private computeTriggerKey(): unknown[] {
    const t = useTimelineStore.getState();
    const r = useRenderStateStore.getState();
    const active = isPlaybackActive();
    const shown = active ? null : shownState();
    return [
      getSourceEpoch(),
      isSourceTransitionActive(),
      shown?.itemsHash ?? '',
      t.previewMode === 'realtime' && !t.timeline.isPlaying ? playback.liveCaptureRevision : 0,
      // A new capture frame is shown in Live mode while the timeline does not play.
      t.previewMode === 'realtime' && !t.timeline.isPlaying ? playback.liveCaptureFrameRevision : 0,
      r.autoRenderEnabled,
      this.sourceId(),
      r.renderScale,
      r.sequentialQualityEnabled,
      t.isAnimationMode,
      useProjectStore.getState().currentProject !== null,
      t.previewMode,
      t.timeline.isPlaying,
      t.previewMode === 'realtime' ? timelineTimeOf() : 0,
      t.isAnimationMode ? timelineTimeOf() : 0,
      // An animation edit changes the frame at the playhead without touching the stack.
      t.isAnimationMode ? this.animationProjectId() : 0,
      playback.liveAudioMonitoring,
      playback.liveCaptureLive,
      playback.cachedPlayback,
      useViewModeStore.getState().mode,
      shown?.selectionId ?? null,
    ];
  }

  private animationCounter = 0;
  private lastAnimationProject: unknown = null;
  private animationProjectId(): number {
    const project = useTimelineStore.getState().project;
    if (project !== this.lastAnimationProject) {
      this.lastAnimationProject = project;
      this.animationCounter += 1;
    }
    return this.animationCounter;
  }

  private sourceCounter = 0;
  private sourceId(): number {
    const source = useImageStore.getState().originalImageData;
    if (source !== this.lastSource) {
      this.lastSource = source;
      this.sourceCounter += 1;
      // A new source frame makes every earlier render's record meaningless.
      resetLastRender();
    }
    return this.sourceCounter;
  }

  private maybeReevaluate(): void {
    if (!this.mounted) return;
    // Compared member by member: the items hash is the whole serialised stack, which a
    // joined key would copy on every store change.
    const key = this.computeTriggerKey();
    const previous = this.triggerKey;
    const sameBut = (skip: number) => previous.length === key.length && key.every((v, i) => i === skip || Object.is(v, previous[i]));
    if (sameBut(-1)) return;
    this.triggerKey = key;
    // A new capture frame alone re-renders the current scale: climbing the ladder again for
    // every frame would show the low-quality steps at the capture's rate.
    this.reevaluate(sameBut(FRAME_REVISION_KEY) ? 'current' : 'ladder');
  }

  private cancelPending(): void {
    if (this.pendingFrame !== null) {
      this.scheduler.cancel(this.pendingFrame);
      this.pendingFrame = null;
      if (this.phase.phase === 'scheduled') this.setPhase('idle');
      else noteSettleChange();
    }
  }

  reevaluate(request: RerunRequest = 'ladder'): void {
    // A ladder already waiting for its frame is not cut down by a capture frame.
    const wanted = request === 'current' && this.pendingFrame !== null && this.pendingRequest === 'ladder' ? 'ladder' : request;
    this.cancelPending();
    if (this.isIdle()) return;
    const r = useRenderStateStore.getState();
    const shown = shownState();
    const last = getLastRender();
    const t = useTimelineStore.getState();
    const animated = t.isAnimationMode && t.project;
    if (
      !animated &&
      last &&
      last.scale === r.renderScale &&
      last.sourceFrame === projectFrameOf() &&
      last.timelineTime === this.timelineTimeArg()
    ) {
      const decision = peekDecision(this.renderOptions(shown, r.renderScale));
      if (decision.kind === 'update') {
        void this.runSingle(r.renderScale, true);
        return;
      }
      // Back to the last shown stack while a run makes another: the current values follow that
      // run as the parameter change they are against it, not as a whole render.
      if (decision.reason === 'no-change' && this.running && this.runningShape === shown.shapeHash) {
        this.rerun = this.rerun ?? 'current';
        return;
      }
    }
    this.setPhase('scheduled');
    this.pendingRequest = wanted;
    this.pendingFrame = this.scheduler.request(() => {
      this.pendingFrame = null;
      void this.runSequential(wanted);
    });
  }

  private timelineTimeArg(): number | undefined {
    return renderTimeOf();
  }

  private renderOptions(shown: ShownState, scale: number): RenderOptions {
    const t = useTimelineStore.getState();
    const image = useImageStore.getState();
    return {
      items: shown.items,
      scale,
      imageData: image.previewImageData ?? image.originalImageData,
      sourceFrame: projectFrameOf(),
      timelineTime: this.timelineTimeArg(),
      publishRealtimeOutput: t.previewMode === 'realtime' && !isPlaybackActive(),
      previewBuffers: true,
      viewSnapshot: shown.ctx.view,
    };
  }

  /**
   * One step: answers whether the run goes on, and the showing of its frame (if any) for the
   * caller to call. The last step of a run shows its frame after the run has ended, so that a
   * queued rerun sends its request before this frame is painted and the native side renders
   * the next frame while the page paints this one.
   */
  private async step(scale: number, snapshot: Snapshot, owner: string, source: string): Promise<StepOutcome> {
    if (!snapshotMatches(snapshot, this.mounted)) return ENDED;
    useRenderStateStore.getState().startRendering(scale, owner);
    useActivityStore.getState().clearRenderProgress();
    const shown = shownState();
    // A failure is reported here, only while it still concerns what the editor shows.
    const options: RenderOptions = { ...this.renderOptions(shown, scale), errorReporting: 'caller' };
    const t = useTimelineStore.getState();
    const reportFailure = (message: string, error: unknown) => {
      if (snapshotMatches(snapshot, this.mounted) && !message.startsWith('RENDERER_CRASH:')) {
        reportError('Render failed', message, error, {
          target: 'quorvane::ui::render',
          dedupKey: renderFailureKey(message),
          fields: { scale, source },
        });
      }
    };
    let result: RenderResult;
    try {
      if (t.isAnimationMode && t.project) {
        const animated = { ...options, forAnimation: true, seedParamMirror: true, notifyResolutionCap: true };
        result = animationFrameRenderer
          ? await animationFrameRenderer({ ...animated, time: timelineTimeOf() })
          : await renderStack({ ...animated, timelineTime: timelineTimeOf() });
      } else {
        result = await renderStack(options);
      }
    } catch (error) {
      reportFailure(errorText(error), error);
      return ENDED;
    }
    if (result.failure !== undefined) {
      reportFailure(result.failure, new Error(result.failure));
      return ENDED;
    }
    if (result.cancelled || result.generation === 0) {
      resolveOutputCandidate(result.realtimeOutputCandidate, false);
      return ENDED;
    }
    const show = () => {
      useImageStore.getState().setPreview(result.imageData, scale, result.outputDimensions);
      useRenderStateStore.getState().setLastRenderTime(Date.now());
      noteRenderSucceeded();
    };
    if (!snapshotMatches(snapshot, this.mounted)) {
      resolveOutputCandidate(result.realtimeOutputCandidate, false);
      // A parameter moved meanwhile: show this frame, then end the run for the rerun.
      return { goOn: false, show: this.rerun && onlyParametersMoved(snapshot, this.mounted) ? show : null };
    }
    resolveOutputCandidate(result.realtimeOutputCandidate, true);
    return { goOn: true, show };
  }

  private finish(owner: string): void {
    this.running = false;
    this.runOwner = null;
    useRenderStateStore.getState().stopRendering(owner);
    useActivityStore.getState().clearRenderProgress();
    this.setPhase('idle');
    const rerun = this.rerun;
    this.rerun = null;
    if (rerun && this.mounted && !this.isIdle()) void this.runSequential(rerun);
    this.releaseDeliveries();
  }

  private releaseDeliveries(always = false): void {
    if ((this.running && !always) || this.idleListeners.size === 0) return;
    const waiting = [...this.idleListeners];
    this.idleListeners.clear();
    for (const listener of waiting) listener();
  }

  async runSequential(request: RerunRequest): Promise<void> {
    if (this.running) {
      // A capture frame's rerun of the current scale does not replace a queued ladder.
      this.rerun = request === 'current' && this.rerun === 'ladder' ? 'ladder' : request;
      return;
    }
    if (this.isIdle()) {
      this.setPhase('idle');
      return;
    }
    this.running = true;
    const r = useRenderStateStore.getState();
    const t = useTimelineStore.getState();
    const scales =
      r.sequentialQualityEnabled && !t.isAnimationMode && request === 'ladder'
        ? RENDER_SCALES.filter((s) => s <= r.renderScale)
        : [r.renderScale];
    const snapshot = takeSnapshot(true, shownState());
    this.runningShape = snapshot.shapeHash;
    this.runningOneScale = scales.length === 1;
    let owner = '';
    let last: StepOutcome = ENDED;
    for (let i = 0; i < scales.length; i += 1) {
      owner = `auto-${this.setPhase('rendering', { mode: 'sequential', scale: scales[i] })}`;
      this.runOwner = owner;
      last = await this.step(scales[i], snapshot, owner, 'useAutoRender.sequential');
      if (!last.goOn || i + 1 === scales.length) break;
      last.show?.();
      last = ENDED;
      await this.scheduler.sleep(LADDER_PAUSE_MS);
    }
    this.finish(owner);
    last.show?.();
  }

  /** One render at a scale (manual renders and the immediate parameter path). */
  async runSingle(scale?: number, automatic = false): Promise<void> {
    const target = scale ?? useRenderStateStore.getState().renderScale;
    if (!useImageStore.getState().originalImageData) {
      if (!automatic) notify('warn', 'No image loaded — open one to render');
      return;
    }
    if (this.running) {
      // The run in flight ends on the changed snapshot; the change must still be shown.
      if (automatic) this.rerun = this.rerun ?? 'current';
      return;
    }
    this.running = true;
    const owner = `single-${this.setPhase('rendering', { mode: 'single', scale: target })}`;
    this.runOwner = owner;
    const snapshot = takeSnapshot(automatic, shownState());
    this.runningShape = snapshot.shapeHash;
    this.runningOneScale = true;
    const outcome = await this.step(target, snapshot, owner, 'useAutoRender.performRender');
    this.finish(owner);
    outcome.show?.();
  }

  dispose(): void {
    this.mounted = false;
    this.cancelPending();
    this.rerun = null;
    this.releaseDeliveries(true);
    // A change during the run may have scheduled a frame meanwhile, so the phase no longer
    // says whether a run is in flight; the run's own owner clears its flag.
    if (this.running) useRenderStateStore.getState().stopRendering(this.runOwner);
    for (const off of this.unsubscribe) off();
    mountedRenderers.delete(this);
    noteSettleChange();
    log.debug('automatic renderer unmounted');
  }
}
