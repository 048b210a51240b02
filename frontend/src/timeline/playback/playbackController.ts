// The playback controller: plays the timeline in the editor canvas. Each time playback starts
// it picks a route: the native live render pump (Live mode, when the host offers one of its
// transports), replay of frames cached in memory, or the frame-by-frame loop that renders each
// due frame through the render request client, paced by the native live performance clock.
// It also owns the frame cache, the video prefetch, the live playhead and the notices of
// playback failures.
import { capabilities, invoke } from '../../bridge';
import { liveAudioSession } from '../../audio/live/install';
import { getPlaybackFacts, setPlaybackFacts, stackAsShown } from '../../canvas/autoRender';
import { CLEAR_TIMEOUT_MS, clearPendingNativeFrame } from '../../canvas/nativePresentCommands';
import { getNativeOwner, ownerMatches, ownersEqual, type NativeOwner } from '../../canvas/nativeOwnership';
import { resolveOutputCandidate } from '../../canvas/outputCandidates';
import { currentSerializeContext, renderStack, type RenderResult } from '../../canvas/renderClient';
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { getSourceEpoch, isSourceTransitionActive } from '../../canvas/sourceTransition';
import { prepareStack } from '../../canvas/stackSerialize';
import { errorText, parseCodedError } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notifyWithActions } from '../../shell/notify';
import { useActivityStore } from '../../stores/activityStore';
import { useImageStore } from '../../stores/imageStore';
import { findItem, useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../animationStore';
import { renderAnimationFrame, sampledStack } from '../frameRenderer';
import { effectiveDuration, frameAt } from '../sampling';
import type { AnimationProject, AnimationTrack } from '../types';
import { stackAtTime } from '../applyValues';
import type { NativeLiveAudioProgram } from '../../audio/drivers/nativeProgram';
import { buildFrameCache, FrameCache, notifyCacheAlmostFull, notifyCacheFull, notifyCacheOutOfMemory, type BatchFrame, type CacheBuildOutcome, type SharedSlotCopy } from './frameCache';
import { decideLiveRender, hasTemporalEffects, pumpTakesParameterEdit } from './liveLane';
import { LiveClock, CLOCK_START_SUPERSEDED, type LiveClockTimers } from './liveClock';
import { LivePlayhead } from './livePlayhead';
import { hasDriverRegions, liveStartProgram } from './liveAudioProgram';
import { liveAudioValues, liveRun, liveSampledStack } from './liveValues';
import { isLiveRenderPumpAvailable, liveSharedFrameReader, startLiveRenderPump, type LiveRenderPumpSession, type LiveRenderPumpStartResult } from './liveRenderPump';
import { SHARED_PLAYBACK_FALLBACK, startSharedPlaybackPump, type SharedPlaybackRun } from './sharedPlaybackPump';
import { BYTES_PER_GIB, dropFramesEnabled, frameCacheEnabled, frameCacheLimitBytes, playbackFps, playbackFrameCount } from './playbackSettings';
import { hasLiveVideo, planVideoPrefetch, VideoPrefetcher, videoFrameForTime, videoLayers } from './videoPrefetch';

const log = createLogger('quorvane::ui::timeline');

export const TEMPORAL_WARMUP_FRAMES = 16;
export const CACHE_ACTIVITY = 'Rendering frames...';
export const LIVE_CACHING_REFUSED = 'Live preview active — batched caching disabled';

export type PlaybackRoute = 'pump' | 'shared-pump' | 'replay' | 'frame-loop';
export const QUEUE_RESET_FAILED = 'The native frame queue could not be reset.';

export interface PlaybackEnvironment {
  now: () => number;
  /** One display frame (animation-frame callbacks in the page). */
  requestFrame: (callback: () => void) => unknown;
  cancelFrame: (id: unknown) => void;
  timers: LiveClockTimers;
  /** Bytes in one GiB of the cache budget. */
  gib: number;
  allocateCacheFrame?: (frame: BatchFrame) => ImageData;
  /** Whether a live capture input runs (no temporal warm-up, no caching). */
  liveInputActive: () => boolean;
  /** The session token of the running live-audio capture, which a native pump run arms with. */
  liveAudioCaptureToken?: () => string | null;
}

export function browserEnvironment(): PlaybackEnvironment {
  const raf = typeof requestAnimationFrame === 'function';
  return {
    now: () => performance.now(),
    requestFrame: (cb) => (raf ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16)),
    cancelFrame: (id) => (raf ? cancelAnimationFrame(id as number) : clearTimeout(id as ReturnType<typeof setTimeout>)),
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) },
    gib: BYTES_PER_GIB,
    liveInputActive: () => getPlaybackFacts().liveAudioMonitoring,
    liveAudioCaptureToken: () => liveAudioSession()?.sessionToken ?? null,
  };
}

/** The route a start takes, by mode, host capabilities and cache state. */
export function chooseRoute(facts: {
  live: boolean;
  pumpAvailable: boolean;
  pumpDeclined: boolean;
  cacheEnabled: boolean;
  cacheComplete: boolean;
  /** The shared-buffer playback pump can run (transport offered, no live input, not failed before). */
  sharedPlayback?: boolean;
}): PlaybackRoute {
  if (facts.live && facts.pumpAvailable && !facts.pumpDeclined) return 'pump';
  if (!facts.live && facts.sharedPlayback && !(facts.cacheEnabled && facts.cacheComplete)) return 'shared-pump';
  if (!facts.live && facts.cacheEnabled && facts.cacheComplete) return 'replay';
  return 'frame-loop';
}

interface Run {
  serial: number;
  live: boolean;
  fps: number;
  frameTotal: number;
  /** The project's frame step when the run started. */
  frameStep: number;
  loop: boolean;
  scale: number;
  temporal: boolean;
  temporalGeneration: number | undefined;
  /** The canvas size the frame of `temporalGeneration` was rendered from (see `canvasSize`). */
  temporalCanvas?: string;
  /** The sampled stack last sent by the Live lane, with its video frames and time. */
  lane: { items: StackItem[]; videoKey: string; time: number } | null;
  /** Raised each time the Live lane is told to send a full render next. */
  laneResets: number;
  lastShownTime: number;
  displayFrame: unknown;
  /** The video layers' timing the prefetch was planned for. */
  videoKey: string;
  /** Set by a rate change: the frame at the new rate that the loop goes on with. */
  resumeFrame?: number;
  /** Set once the frame-by-frame loop has shown a frame. */
  loopShown?: boolean;
  /** Renders in flight whose frame is also staged for the native presenter. */
  nativeRenders: Set<Promise<unknown>>;
  /**
   * The stack the running pump run renders (as shown), with the edits streamed into it; for a
   * shared-buffer playback run, the stack it was started with.
   */
  pumpItems?: StackItem[];
  /** The animation project the running pump run was started with. */
  pumpProject?: AnimationProject;
  /** The serialized stack the running pump run holds: the one it was prepared with, with the updates sent since. */
  pumpSerialized?: unknown;
  /** The native live-audio program of a Live start once built (null without driver regions). */
  liveProgram?: NativeLiveAudioProgram | null;
}

/**
 * A rendered playback frame. `candidate` is the Canvas Output's identity of a Live frame: the
 * window shows the frame once it is resolved as accepted (when the editor shows it too).
 */
type Rendered = { frame: number; image: ImageData | null; dims: { width: number; height: number } | null; failed?: string; cancelled?: boolean; candidate?: string };

/** A rendered frame that will not be shown: the Canvas Output drops it too. */
function dropRendered(r: Rendered | null | undefined): void {
  resolveOutputCandidate(r?.candidate, false);
}

/** How many frames `frame` lies before `due` in play order (wrapping at the end of a loop). */
function framesBehind(frame: number, due: number, frameTotal: number): number {
  return (((due - frame) % frameTotal) + frameTotal) % frameTotal;
}

/** A playback frame's render: `answered` settles when its answer arrived (or it ended), `done` when it is read. */
type PendingRender = { frame: number; done: Promise<Rendered>; answered: Promise<void> };

/** A pump run the controller asked to stop did not stop cleanly. */
function cleanupDelayed(runId: number, error: string): void {
  notifyWithActions({
    title: 'LIVE CLEANUP DELAYED',
    description: `The resident render pump did not stop on the first attempt; cleanup of run ${runId} is being retried. ${error}`,
    severity: 'warning',
    key: `live-cleanup-${runId}`,
    target: 'quorvane::ui::timeline',
  });
}

function failNotice(title: string, description: string, key = title): void {
  notifyWithActions({ title, description, severity: 'error', key: `playback-${key}`, target: 'quorvane::ui::timeline' });
}

const store = () => useAnimationStore.getState();

function shownItems(): StackItem[] {
  const layers = useLayerStackStore.getState();
  const selected = layers.selectedEffectId ? findItem(layers.items, layers.selectedEffectId) : null;
  return stackAsShown(layers.items, selected);
}

/** The size of the canvas source ("" without one), as "WxH". */
function canvasSize(): string {
  const source = useImageStore.getState().originalImageData;
  return source ? `${source.width}x${source.height}` : '';
}

/** The items hash of the stack as shown, with the view mode and the selection applied. */
function shownStackHash(): string {
  return prepareStack(shownItems(), currentSerializeContext()).itemsHash;
}

/** "videoId:frame" of every video layer of a sampled stack at time t. */
function videoKeyOf(items: StackItem[], t: number): string {
  return videoLayers(items)
    .map((l) => `${l.id}:${videoFrameForTime(l.parameters as Record<string, unknown>, t)}`)
    .join('|');
}

/**
 * A video layer's parameters at timeline time t with its own keyframe tracks sampled, as the
 * renderer reads them to pick the source frame; undefined when the project has no tracks.
 */
function videoParamsAt(): ((layer: StackItem, t: number) => Record<string, unknown>) | undefined {
  const p = store().project;
  if (!p || !Array.isArray(p.tracks) || !p.tracks.length) return undefined;
  const byLayer = new Map<string, AnimationTrack[]>();
  for (const track of p.tracks) byLayer.set(track.effectId, [...(byLayer.get(track.effectId) ?? []), track]);
  return (layer, t) => {
    const own = byLayer.get(layer.id);
    const sampled = own ? stackAtTime([layer], own, t, p.presetInstances)[0] : layer;
    return (sampled?.parameters ?? {}) as Record<string, unknown>;
  };
}

/** The members of the video layers that decide which source frames playback needs. */
function videoTimingKey(items: StackItem[]): string {
  const members = ['videoId', 'mediaFps', 'frameCount', 'trimInFrame', 'trimOutFrame', 'videoLoop', 'timelineStartSec', 'videoTimeMode', 'videoPositionSec'];
  return JSON.stringify(videoLayers(items).map((l) => [l.id, ...members.map((m) => (l.parameters as Record<string, unknown>)[m] ?? null)]));
}

/** The serialised item `id` (an effect or a scene object, with its parameters) anywhere in a serialised stack. */
function serializedItem(value: unknown, id: string): Record<string, unknown> | null {
  if (Array.isArray(value)) {
    for (const v of value) {
      const found = serializedItem(v, id);
      if (found) return found;
    }
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const o = value as Record<string, unknown>;
  if (o.id === id && typeof o.parameters === 'object' && o.parameters !== null) return o;
  for (const [key, v] of Object.entries(o)) {
    if (key === 'parameters') continue;
    const found = serializedItem(v, id);
    if (found) return found;
  }
  return null;
}

// The project as a pump runs it: at the run's frame rate, over the duration rendered (with
// "Drop last frame", one frame less), as an export is given it.
function atRunRate(project: AnimationProject, fps: number): AnimationProject {
  const atRate = { ...project, frameRate: fps };
  return { ...atRate, duration: effectiveDuration(atRate) };
}

export class PlaybackController {
  readonly clock: LiveClock;
  readonly prefetch = new VideoPrefetcher();
  readonly cache = new FrameCache();
  readonly playhead = new LivePlayhead();
  private run: Run | null = null;
  private serial = 0;
  private pump: LiveRenderPumpSession | null = null;
  private pumpDeclined = false;
  /** Pump runs this controller asked to stop whose stop has not finished. */
  private readonly pumpStops = new Set<number>();
  private sharedRun: SharedPlaybackRun | null = null;
  /** Set when a shared-buffer playback run failed: later plays take the frame-by-frame loop. */
  private sharedPumpFailed = false;
  /** The last reset of the native frame queue: null, or its error text. */
  private queueReset: Promise<string | null> = Promise.resolve(null);
  private cachingSerial = 0;
  private caching = false;
  /** The items hash of the stack as shown that the cached frames were rendered from. */
  private cacheStack: string | null = null;
  private replayFrame: unknown = null;

  constructor(private readonly env: PlaybackEnvironment = browserEnvironment()) {
    this.clock = new LiveClock(env.timers);
  }

  isRunning(): boolean {
    return this.run !== null || this.pump !== null || this.sharedRun !== null;
  }

  /** The timeline's loop switch changed: the running play wraps or ends at the end as it now says. */
  followLoop(): void {
    if (this.run) this.run.loop = store().timeline.loop;
  }

  /**
   * The render quality changed: a run rendering at another scale starts again from where the
   * playhead has got to, at the new one (its frames, prefetch and temporal history are of the
   * scale it started with).
   */
  followRenderScale(): void {
    const run = this.run;
    if (!run || !this.current(run) || run.scale === useRenderStateStore.getState().renderScale) return;
    log.info('render quality changed while playing; starting the run again', { scale: useRenderStateStore.getState().renderScale });
    const presented = run.live ? this.playhead.presented() : null;
    void this.play(presented ? { continueFrom: presented } : {});
  }

  /**
   * The preview mode changed between Video and Live while playing: the route was chosen for the
   * mode the play started in, so the run starts again from where the playhead has got to, by the
   * route of the new mode (a Live run's Canvas Output frames, live values and pump belong to
   * Live mode alone). A Live run hands over at its last presented frame, as a pause leaves it.
   */
  followPreviewMode(): void {
    const run = this.run;
    if (!run || !this.current(run) || run.live === (store().previewMode === 'realtime')) return;
    log.info('preview mode changed while playing; starting the run again', { previewMode: store().previewMode });
    const presented = run.live ? this.playhead.presentedTime() : null;
    if (presented !== null) store().setPlaybackClockTime(presented);
    void this.play();
  }

  /** The running Live lane sends its next frame as a full render. */
  markLiveLaneForFullRender(): void {
    if (!this.run) return;
    this.run.lane = null;
    this.run.laneResets += 1;
  }

  /**
   * Starts playback from the playhead; the store has already marked the timeline playing.
   * `continueFrom` is given when a Live pump run is started again while playback goes on: the
   * last presented frame's time and when it was presented, so that the new run continues where
   * the playhead has got to by the time it is armed.
   */
  async play(options: { continueFrom?: { time: number; at: number } } = {}): Promise<PlaybackRoute | null> {
    const s = store();
    const project = s.project;
    if (!project || !s.timeline.isPlaying) return null;
    this.halt({ keepPrefetch: true });
    const serial = ++this.serial;
    liveRun.current = serial;
    const live = s.previewMode === 'realtime';
    if (live) this.invalidateCache();
    const fps = playbackFps(project);
    const frameTotal = playbackFrameCount(project, fps);
    // A play that ended without loop parks on the last frame: playing from there (or from the
    // end) starts from the beginning, else Play would show that one frame and stop again.
    const wraps = (frame: number) => frame >= frameTotal || (!s.timeline.loop && frameTotal > 1 && frame === frameTotal - 1);
    // A play starts on the frame the playhead readout shows (the one whose span holds the
    // playhead), so pressing Play between two frames does not jump to the next one.
    let startFrame = frameAt(s.timeline.currentTime, fps);
    const wrapped = wraps(startFrame);
    if (wrapped) startFrame = 0;
    const scale = useRenderStateStore.getState().renderScale;
    const items = shownItems();
    const run: Run = {
      serial,
      live,
      fps,
      frameTotal,
      frameStep: project.frameStep,
      loop: s.timeline.loop,
      scale,
      temporal: hasTemporalEffects(items),
      temporalGeneration: undefined,
      lane: null,
      laneResets: 0,
      lastShownTime: startFrame / fps,
      displayFrame: null,
      videoKey: videoTimingKey(items),
      nativeRenders: new Set(),
    };
    this.run = run;
    const reset = this.queueReset;
    const resetError = await reset;
    if (!this.current(run)) return null;
    if (resetError !== null) {
      // Reported once: without a presenter no later stop resets the queue again, and its old
      // failure must not keep every later start from playing.
      if (this.queueReset === reset) this.queueReset = Promise.resolve(null);
      this.fail(run, "Playback couldn't start", `${QUEUE_RESET_FAILED} ${resetError}`);
      return null;
    }

    const route = chooseRoute({
      live,
      pumpAvailable: isLiveRenderPumpAvailable(),
      pumpDeclined: this.pumpDeclined,
      cacheEnabled: frameCacheEnabled(),
      cacheComplete: this.cacheCompleteFor(project, fps, scale),
      sharedPlayback: capabilities.sharedBuffers && liveSharedFrameReader() !== null && !this.sharedPumpFailed && !this.env.liveInputActive() && !hasLiveVideo(items),
    });
    if (route === 'pump') {
      // The pump starts at the playhead itself, not at its nearest frame; a playhead at the end
      // starts it from the beginning, as the other routes do.
      const startTime = wrapped ? 0 : s.timeline.currentTime;
      run.lastShownTime = startTime;
      const outcome = await this.startPump(run, project, items, startTime, options.continueFrom);
      if (outcome !== 'fallback') return outcome === 'started' ? 'pump' : null;
    }
    if (route === 'shared-pump') {
      // The shared-buffer pump is started at the playhead's nearest frame.
      const nearest = Math.round(s.timeline.currentTime * fps);
      const outcome = await this.startSharedPump(run, project, items, wraps(nearest) ? 0 : nearest);
      if (outcome !== 'fallback') return outcome === 'started' ? 'shared-pump' : null;
    }
    if (!this.current(run)) return null;
    if (route === 'replay') {
      this.startReplay(run, startFrame);
      return 'replay';
    }
    if (!live && frameCacheEnabled() && !isSourceTransitionActive()) {
      // Cached playback was asked for: fill the cache first, then replay it.
      const outcome = await this.buildCache();
      if (!this.current(run)) return null;
      if (outcome === 'complete' && this.cacheCompleteFor(project, fps, scale)) {
        this.startReplay(run, startFrame);
        return 'replay';
      }
    }
    // No pump run takes a program here: it is still built and checked, and a refusal stops the start.
    if (live && this.liveProgram(run, project, items) === 'refused') return null;
    await this.startLoop(run, startFrame);
    return this.current(run) ? 'frame-loop' : null;
  }

  private current(run: Run): boolean {
    return this.run === run && run.serial === this.serial;
  }

  // ---- Route 1: the live render pump ---------------------------------------------------------

  /**
   * The native live-audio program of a Live start, built and checked once per run; a refusal
   * ends the start with "LIVE COULDN'T START" and the builder's text.
   */
  private liveProgram(run: Run, project: AnimationProject, items: StackItem[]): NativeLiveAudioProgram | null | 'refused' {
    if (run.liveProgram !== undefined) return run.liveProgram;
    const built = liveStartProgram(project, items);
    if (built && 'error' in built) {
      this.fail(run, "LIVE COULDN'T START", built.error);
      return 'refused';
    }
    run.liveProgram = built ? built.program : null;
    return run.liveProgram;
  }

  /**
   * Where a run started again while playing continues when armed: the presented time moved on by
   * the time since it was presented, wrapped when looping, else held at the last frame.
   */
  private continuationTime(run: Run, from: { time: number; at: number }): number {
    const t = from.time + Math.max(0, this.env.now() - from.at) / 1000;
    // The frames' times stay below the project's duration: the last one is (frames - 1) / fps.
    return Math.min(run.loop ? t % (run.frameTotal / run.fps) : t, (run.frameTotal - 1) / run.fps);
  }

  private async startPump(run: Run, project: AnimationProject, items: StackItem[], startTime: number, continueFrom?: { time: number; at: number }): Promise<'started' | 'failed' | 'fallback'> {
    const prepared = prepareStack(items, currentSerializeContext());
    // Over the shared-buffer transport the pump renders the baked animation; the live values of
    // the audio drivers go along as overrides, resolved for each next frame's time.
    const drivers = hasDriverRegions(project);
    const native = (owner: NativeOwner | null) => owner !== null && capabilities.nativePresenter;
    const audioOverrideSource = (owner: NativeOwner | null) =>
      drivers && !native(owner) ? { resolve: (time: number) => liveAudioValues(time, this.env.now(), run.serial) } : null;
    // With the native presenter on the canvas the driver regions become the native program; the
    // run takes it only while live input is captured and the capture session can be named.
    const programFor = (owner: NativeOwner | null) => (native(owner) ? this.liveProgram(run, project, items) : null);
    const captureToken = () => (this.env.liveInputActive() ? (this.env.liveAudioCaptureToken?.() ?? null) : null);
    // The pump loops over the timeline by itself. Without loop the play ends on the last frame,
    // or, when the pump skipped that one, on the frame it showed before it wrapped round.
    let presentedBefore: number | null = null;
    const attempt = (nativePresentOwner: NativeOwner | null, program: NativeLiveAudioProgram | null) => startLiveRenderPump({
      // The pump loops over the duration it is given: with "Drop last frame", the rendered one.
      project: atRunRate(project, run.fps),
      effects: prepared.serialized,
      scale: run.scale,
      startTimeSeconds: startTime,
      targetFps: run.fps,
      nativePresentOwner,
      audioOverrideSource: audioOverrideSource(nativePresentOwner),
      liveAudioProgram: program && program.bindings.length > 0 && captureToken() !== null ? program : null,
      resolveNativeAudioCaptureSessionToken: captureToken,
      ...(continueFrom ? { resolveContinuationTimeSeconds: () => this.continuationTime(run, continueFrom) } : {}),
      onBeforeArm: () => this.current(run),
      onPresented: (frame) => {
        if (!this.current(run)) return;
        if (!run.loop && presentedBefore !== null && frame.timelineTimeSeconds < presentedBefore) {
          this.end(run);
          return;
        }
        presentedBefore = frame.timelineTimeSeconds;
        run.lastShownTime = frame.timelineTimeSeconds;
        this.playhead.present(frame.timelineTimeSeconds, this.env.now());
        if (!run.loop && frame.authoredOrdinal >= frame.totalFrameCount - 1) this.end(run);
      },
      onParkFinalFrame: ({ imageData }) => {
        if (imageData) useImageStore.getState().setPreview(imageData, run.scale);
      },
      onStopped: (stopped) => {
        const asked = this.pumpStops.delete(stopped.runId);
        // A run that ended by itself (it completed, or the native side superseded it) ends
        // playback at its last presented frame.
        if (!asked && this.pump?.runId === stopped.runId && this.current(run)) this.end(run);
      },
      onFailure: (failure) => {
        // A failure of the stop we asked for is a cleanup failure, not the end of playback.
        if (this.pumpStops.has(failure.runId)) {
          if (failure.kind === 'backend') cleanupDelayed(failure.runId, failure.detail);
          else log.warn('Live render pump cleanup failed', { runId: failure.runId, detail: failure.detail });
          return;
        }
        if (!this.current(run)) return;
        this.fail(run, 'LIVE PLAYBACK STOPPED', failure.detail);
      },
    });
    const ownerAtStart = capabilities.nativePresenter ? getNativeOwner() : null;
    const program = programFor(ownerAtStart);
    if (program === 'refused') return 'failed';
    let result: LiveRenderPumpStartResult = await attempt(ownerAtStart, program);
    const ownerNow = capabilities.nativePresenter ? getNativeOwner() : null;
    if (!result.started && result.stage === 'prepare' && result.reason === 'unavailable' && !ownersEqual(ownerAtStart, ownerNow) && this.current(run)) {
      // The native presenter changed while the pump prepared for the old one: the resident
      // pump is restarted and the start tried once more for the new presenter.
      log.info('native presenter changed during the Live render pump prepare; restarting the resident pump', { detail: result.detail });
      try {
        await invoke('stop_live_render_pump', {});
      } catch (error) {
        log.warn('resident Live render pump did not stop for the restart', { error: errorText(error) });
      }
      if (!this.current(run)) return 'failed';
      const next = programFor(ownerNow);
      if (next === 'refused') return 'failed';
      result = await attempt(ownerNow, next);
    }
    if (!this.current(run)) {
      if (result.started) void result.session.stop({ parkFinalFrame: false });
      return 'failed';
    }
    if (result.started) {
      this.pump = result.session;
      run.pumpItems = items;
      run.pumpProject = project;
      run.pumpSerialized = prepared.serialized;
      log.info('portable Live render pump active', { runId: result.session.runId, transport: result.session.transport });
      this.followPlayhead(run);
      // The run renders the stack as it was when the start began: an edit made while it was
      // starting goes into it now, as any later edit would.
      this.streamPumpEdits();
      this.followAnimationEdit();
      return 'started';
    }
    if (result.stage === 'arm') {
      this.fail(run, "LIVE COULDN'T START", result.detail || 'The resident render pump could not acquire playback ownership.');
      return 'failed';
    }
    log.info('Live render pump unavailable; frame-by-frame playback takes over', { stage: result.stage, detail: result.detail });
    return 'fallback';
  }

  /**
   * An edit of the stack while a pump run plays: when only effect parameters changed, the new
   * parameters of each changed effect go into the run; any other edit (a layer added, removed or
   * moved, a blend or mask change, a container's parameters) starts the run again from the
   * playhead, since a running run cannot take it. A shared-buffer playback run takes no edit at
   * all: any edit starts it again.
   */
  streamPumpEdits(): void {
    const run = this.run;
    if (run && this.sharedRun && run.pumpItems && this.current(run)) {
      // The shared-buffer playback pump renders the stack it was started with and cannot take
      // an edit: the run starts again from the playhead with the edited stack. An edit too
      // small to see (or of nothing rendered) leaves the run as it is.
      const edited = shownItems();
      if (edited === run.pumpItems || decideLiveRender({ items: run.pumpItems, videoKey: '' }, { items: edited, videoKey: '' }, { temporalForcesFull: false }).kind === 'none') return;
      log.info('stack changed while the shared-buffer playback pump plays; starting the run again');
      void this.play();
      return;
    }
    const pump = this.pump;
    if (!run || !pump || !run.pumpItems || !this.current(run)) return;
    const items = shownItems();
    if (items === run.pumpItems) return;
    const decision = decideLiveRender({ items: run.pumpItems, videoKey: '' }, { items, videoKey: '' }, { temporalForcesFull: false });
    run.pumpItems = items;
    if (decision.kind === 'none') return;
    const restart = (reason: string) => {
      log.info('stack changed while the Live render pump plays; starting the run again', { reason });
      // Playback goes on: the new run continues from where the playhead has got to.
      const presented = this.playhead.presented();
      void this.play(presented ? { continueFrom: presented } : {});
    };
    if (decision.kind === 'full') {
      restart(decision.reason);
      return;
    }
    const serialized = prepareStack(items, currentSerializeContext()).serialized;
    const changes: { id: string; parameters: Record<string, unknown> }[] = [];
    for (const id of decision.changedIds) {
      const after = serializedItem(serialized, id);
      if (!after) continue;
      // The run refuses an edit it cannot take (text, switches, a new member, a temporal
      // effect...) and would stop with it: such an edit starts a new run instead.
      const before = serializedItem(run.pumpSerialized, id);
      if (!before || !pumpTakesParameterEdit(before, after)) {
        restart('rebuild');
        return;
      }
      changes.push({ id, parameters: after.parameters as Record<string, unknown> });
    }
    run.pumpSerialized = serialized;
    if (changes.length) pump.updateParameters(changes);
  }

  // ---- Route 2: the shared-buffer playback pump -------------------------------------------------

  private async startSharedPump(run: Run, project: AnimationProject, items: StackItem[], startFrame: number): Promise<'started' | 'failed' | 'fallback'> {
    const reader = liveSharedFrameReader();
    if (!reader) return 'fallback';
    const caching = frameCacheEnabled();
    const prepared = prepareStack(items, currentSerializeContext());
    if (caching) this.adoptCache(project, run.fps, run.scale, prepared.itemsHash);
    const limit = frameCacheLimitBytes(this.env.gib);
    const budget = { warned: this.cache.bytesUsed >= 0.8 * limit, full: this.cache.paused !== null };
    let sharedRun: SharedPlaybackRun | null;
    let lastFrame: number | null = null;
    try {
      sharedRun = await startSharedPlaybackPump({
        // The pump counts the frames of the duration it is given, as an export does: with
        // "Drop last frame" that is the rendered duration, so it loops over run.frameTotal.
        project: atRunRate(project, run.fps),
        items: prepared.serialized,
        previewScale: run.scale,
        startFrame,
        dropFrames: dropFramesEnabled(),
        reader,
        requestFrame: this.env.requestFrame,
        cancelFrame: this.env.cancelFrame,
        // Copies are made only while they can still go into the cache.
        ownedFrames: () => caching && !budget.full,
        onCopyFailed: (error) => {
          log.warn('frame cache allocation failed', { error: errorText(error) });
          budget.full = true;
          notifyCacheOutOfMemory(this.cache, limit, this.env.gib);
        },
        onFrame: (frame, image, owned) => {
          if (!this.current(run)) return;
          // The pump loops by itself: without loop the run ends when it wraps.
          if (!run.loop && lastFrame !== null && frame.frameNumber < lastFrame) {
            this.end(run);
            return;
          }
          lastFrame = frame.frameNumber;
          useImageStore.getState().setPreview(image, run.scale);
          run.lastShownTime = frame.timestamp;
          store().setPlaybackClockTime(frame.timestamp);
          if (!caching || !owned) return;
          const bytes = frame.width * frame.height * 4;
          const key = frame.frameNumber - (frame.frameNumber % (this.cache.identity?.frameStep ?? 1));
          if (key === frame.frameNumber && !this.cache.has(key) && !budget.full) {
            if (this.cache.bytesUsed + bytes > limit) {
              budget.full = true;
              notifyCacheFull(this.cache, limit, this.env.gib);
            } else {
              this.cache.store({ frameNumber: frame.frameNumber, timestamp: frame.timestamp, image, bytes });
              if (!budget.warned && this.cache.bytesUsed >= 0.8 * limit) {
                budget.warned = true;
                notifyCacheAlmostFull(this.cache, limit, this.env.gib);
              }
            }
          }
          if (this.cacheCompleteFor(project, run.fps, run.scale)) {
            // Every frame is cached: replay takes over from the next frame.
            log.info('frame cache complete; shared-buffer playback hands over to cache replay');
            void this.sharedRun?.stop();
            this.sharedRun = null;
            const next = frame.frameNumber + 1;
            this.startReplay(run, next < run.frameTotal ? next : run.loop ? 0 : run.frameTotal - 1);
          }
        },
        onEnded: (end) => {
          if (this.sharedRun === sharedRun) this.sharedRun = null;
          if (!this.current(run)) return;
          if (end.reason === 'error') {
            this.sharedPumpFailed = true;
            this.fail(run, SHARED_PLAYBACK_FALLBACK, end.error ?? '');
          } else {
            this.end(run);
          }
        },
      });
    } catch (error) {
      if (!this.current(run)) return 'failed';
      log.warn('shared-buffer playback pump did not start; frame-by-frame playback takes over', { error: errorText(error) });
      return 'fallback';
    }
    if (!sharedRun) {
      log.info('shared-buffer playback pump declined; frame-by-frame playback takes over');
      return this.current(run) ? 'fallback' : 'failed';
    }
    if (!this.current(run)) {
      void sharedRun.stop();
      return 'failed';
    }
    this.sharedRun = sharedRun;
    run.pumpItems = items;
    run.pumpProject = project;
    // An edit made while the run was starting starts it again with the edited stack.
    this.streamPumpEdits();
    this.followAnimationEdit();
    return 'started';
  }

  // ---- Route 3: cache replay -------------------------------------------------------------------

  private startReplay(run: Run, startFrame: number): void {
    const project = store().project;
    if (!project || !frameCacheEnabled() || !this.cache.complete({ scale: run.scale })) {
      log.info('cached playback refused: no project, cache disabled, empty or incomplete');
      return;
    }
    useAnimationStore.setState({ isCachedPlaybackActive: true });
    setPlaybackFacts({ cachedPlayback: true });
    const interval = 1000 / run.fps;
    const identity = this.cache.identity;
    let base = startFrame;
    let startedAt = this.env.now();
    let shown = -1;
    const show = (n: number) => {
      if (n === shown) return;
      shown = n;
      const cached = this.cache.lookup(n);
      if (cached) useImageStore.getState().setPreview(cached.image, run.scale);
      run.lastShownTime = n / run.fps;
      store().setPlaybackClockTime(run.lastShownTime);
    };
    show(startFrame);
    const tick = () => {
      if (!this.current(run)) return;
      if (this.cache.identity !== identity) {
        // The cached frames were dropped (an edit): playback starts again from the shown frame.
        log.info('frame cache dropped during cached playback; playback starts again');
        void this.play();
        return;
      }
      let n = base + Math.floor((this.env.now() - startedAt) / interval);
      if (n >= run.frameTotal) {
        if (!run.loop) {
          show(run.frameTotal - 1);
          this.end(run);
          return;
        }
        startedAt += (run.frameTotal - base) * interval;
        base = 0;
        n = Math.floor((this.env.now() - startedAt) / interval) % run.frameTotal;
      }
      show(n);
      this.replayFrame = this.env.requestFrame(tick);
    };
    this.replayFrame = this.env.requestFrame(tick);
  }

  // ---- Route 4: the frame-by-frame loop ----------------------------------------------------------

  private async startLoop(run: Run, from: number): Promise<void> {
    let startFrame = from;
    const items = shownItems();
    const plans = planVideoPrefetch(items, {
      startFrame,
      frameTotal: run.frameTotal,
      fps: run.fps,
      loop: run.loop,
      adaptive: dropFramesEnabled(),
      scale: run.scale,
      paramsAt: videoParamsAt(),
    });
    try {
      await this.prefetch.prepare(plans);
    } catch (error) {
      if (this.current(run)) this.fail(run, "Playback couldn't start", errorText(error));
      return;
    }
    if (!this.current(run)) return;
    try {
      await this.clock.start(run.fps);
    } catch (error) {
      const text = errorText(error);
      if (!this.current(run) && text === CLOCK_START_SUPERSEDED) return;
      if (this.current(run)) this.fail(run, "LIVE COULDN'T START", `The native playback clock could not be armed. ${text}`);
      return;
    }
    if (!this.current(run)) return;
    // A rate change that came while the play was starting had no clock generation to retune:
    // it applies now, and the play starts from the same time at the new rate.
    const rate = await this.followRate(run);
    if (rate === 'ended') return;
    if (rate === 'changed') {
      startFrame = Math.round(run.lastShownTime * run.fps);
      if (startFrame >= run.frameTotal) startFrame = 0;
      run.lastShownTime = startFrame / run.fps;
    }
    if (run.live) this.followPlayhead(run);
    if (run.temporal && !this.env.liveInputActive()) await this.warmTemporal(run, startFrame);
    if (!this.current(run)) return;

    // The deadlines follow the clock's pulses: the first one sets them.
    let deadline: number | null = null;
    let frame = startFrame;
    let ahead: PendingRender | null = null;
    while (this.current(run)) {
      const pulsed = await this.clock.nextPulse();
      if (!pulsed || !this.current(run)) break;
      const interval = 1000 / run.fps;
      if (run.resumeFrame !== undefined) {
        frame = run.resumeFrame;
        run.resumeFrame = undefined;
        // The render sent ahead at the old rate settles first: sent beside the new frame's render,
        // the native side would cancel whichever of the two claims its generation first.
        const stale = ahead as PendingRender | null;
        ahead = null;
        if (stale) dropRendered(await stale.done);
        if (!this.current(run)) break;
      }
      const now = this.env.now();
      deadline ??= now;
      // A pulse delivered a little before its deadline still paces that frame: only one more
      // than half an interval early is a pulse of its own.
      if (now < deadline - interval / 2) continue;
      const late = Math.max(0, Math.floor((now - deadline) / interval));
      deadline += (late + 1) * interval;
      // Live input runs in real time (its takes pair it with the timeline time), so the
      // timeline keeps that time then whatever the playback behaviour says.
      const skipLate = dropFramesEnabled() || this.env.liveInputActive();
      if (late > 0 && skipLate) frame += late;
      if (frame >= run.frameTotal) {
        if (!run.loop) {
          this.end(run);
          break;
        }
        frame %= run.frameTotal;
      }
      // (`ahead` is set by the previous frame's answer, which the compiler cannot see.)
      const queued = ahead as PendingRender | null;
      // When late frames are skipped, a render sent ahead for a frame the clock has passed since
      // is still the newest frame on its way: it is shown when it answers. Waiting for it only
      // to throw it away and render the due frame after it would take two renders for every
      // frame shown, and the playhead would fall behind the clock by both.
      const useQueued = queued !== null && (queued.frame === frame || (skipLate && framesBehind(queued.frame, frame, run.frameTotal) <= late));
      // A render of a skipped frame still running would race the new one: the native side
      // cancels whichever of the two claims its generation first, so it settles first.
      if (queued && !useQueued) dropRendered(await queued.done);
      if (!this.current(run)) break;
      const pending = queued && useQueued ? queued : this.startRender(run, frame);
      ahead = null;
      // The next frame renders while this one is on screen. Where the renders are independent
      // of each other it starts as soon as this frame's answer has arrived: its native render
      // then runs while this frame's pixels are read and drawn. When late frames are skipped it
      // is the frame due when the render is sent, so a render slower than a frame does not
      // start out behind.
      const due = frame;
      const nextDeadline = deadline;
      const following = (): number => {
        const next = due + 1 + (skipLate ? Math.max(0, Math.floor((this.env.now() - nextDeadline) / interval)) : 0);
        return next < run.frameTotal ? next : run.loop ? next % run.frameTotal : -1;
      };
      let nextStarted = false;
      const startNext = () => {
        if (nextStarted || !this.current(run)) return;
        const next = following();
        if (next < 0) return;
        nextStarted = true;
        ahead = this.startRender(run, next);
      };
      if (this.rendersOverlap(run)) void pending.answered.then(startNext);
      const rendered = await pending.done;
      if (!this.current(run)) {
        dropRendered(rendered);
        break;
      }
      if (rendered.cancelled) {
        // Cancelled on its way (the canvas source changed under it): no failure, and no reason
        // to stop. The frame is skipped and the loop goes on with the next one.
        frame += 1;
        startNext();
        continue;
      }
      if (rendered.failed !== undefined) {
        this.fail(run, "Couldn't render animation frame", rendered.failed);
        break;
      }
      this.showRendered(run, rendered);
      frame += 1;
      startNext();
    }
    // A render sent ahead when the loop ended is never shown.
    const left = ahead as PendingRender | null;
    if (left) void left.done.then(dropRendered);
  }

  /**
   * Whether the loop may send the next frame's render before this frame's answer is read:
   * not when a render chains from the one before (temporal history), when the Live lane sends
   * parameter-only updates against the last render, or when frames are staged natively.
   */
  private rendersOverlap(run: Run): boolean {
    return !run.live && !run.temporal && !(capabilities.nativePresenter && getNativeOwner() !== null);
  }

  /** Starts the render of a playback frame; `answered` settles once its answer has arrived. */
  private startRender(run: Run, frame: number): PendingRender {
    let signal: () => void = () => undefined;
    const answered = new Promise<void>((resolve) => (signal = resolve));
    const done = this.renderFrame(run, frame, () => signal());
    void done.then(signal, signal);
    return { frame, done, answered };
  }

  private showRendered(run: Run, r: Rendered): void {
    const time = r.frame / run.fps;
    if (r.image) useImageStore.getState().setPreview(r.image, run.scale, r.dims);
    resolveOutputCandidate(r.candidate, r.image !== null);
    run.lastShownTime = time;
    run.loopShown = true;
    if (run.live) this.playhead.present(time, this.env.now());
    else store().setPlaybackClockTime(time);
  }

  /** Renders (or takes from the cache) playback frame `frame`. */
  private async renderFrame(run: Run, frame: number, onAnswered?: () => void): Promise<Rendered> {
    const time = frame / run.fps;
    if (!run.live) {
      // Only frames cached for this project, rate and scale stand for playback frames.
      const project = store().project;
      const cached = frameCacheEnabled() && project && this.cacheMatches(project, run.fps, run.scale) ? this.cache.lookup(frame) : null;
      if (cached) return { frame, image: cached.image, dims: null };
    }
    const items = shownItems();
    const canvas = canvasSize();
    const sampled = run.live ? liveSampledStack(items, time, this.env.now(), run.serial) : sampledStack(items, time);
    // A temporal effect added while playing, or shown (by the user or by its visibility
    // keyframes), chains its frames from here on: each render stores its temporal frame and
    // the next one reads it (the run started without).
    if (!run.temporal && hasTemporalEffects(sampled)) run.temporal = true;
    // No frame of ours goes in: a render that failed answers none (an animation frame that
    // stores nothing natively carries generation 0). The answers are read into the preview's
    // reused buffers: a new 8 MB buffer for each 1080p frame keeps the collector busy.
    const base = { scale: run.scale, imageData: null, forAnimation: true, errorReporting: 'caller' as const, previewBuffers: true, ...(onAnswered ? { onAnswered } : {}) };
    // Without a pump nothing else feeds the Canvas Output while Live plays: its frames are these.
    const live = { ...base, publishRealtimeOutput: true };
    let result: RenderResult;
    try {
      if (run.live) {
        const videoKey = videoKeyOf(sampled, time);
        const decision = decideLiveRender(run.lane, { items: sampled, videoKey });
        if (decision.kind === 'none') return { frame, image: null, dims: null };
        // A full render asked for while this one runs stays asked for: the lane is kept only
        // when nothing reset it meanwhile.
        const resets = run.laneResets;
        if (decision.kind === 'update' && run.lane) {
          // Same timeline time as the last full render: only the parameters move.
          const laneTime = run.lane.time;
          result = await renderStack({ ...live, items: sampled, timelineTime: laneTime });
          if (run.laneResets === resets) run.lane = { items: sampled, videoKey, time: laneTime };
        } else {
          result = await renderStack({ ...live, items: sampled, timelineTime: time, seedParamMirror: true, ...this.temporalArgs(run, canvas) });
          if (run.laneResets === resets) run.lane = { items: sampled, videoKey, time };
        }
        // A cancelled render left the native side without this stack (or with another canvas):
        // the next frame is rendered in full.
        if (result.cancelled) run.lane = null;
      } else {
        // With a native presenter on the canvas the frame is staged natively as well, so the
        // canvas shows it with `present_pending_frame` instead of sending its pixels back.
        const presentNative = capabilities.nativePresenter && getNativeOwner() !== null;
        const render = renderAnimationFrame({ ...base, items, time, ...(presentNative ? { presentNative } : {}), ...this.temporalArgs(run, canvas) });
        if (presentNative) {
          run.nativeRenders.add(render);
          void render.finally(() => run.nativeRenders.delete(render)).catch(() => undefined);
        }
        result = await render;
      }
    } catch (error) {
      // Refused because the canvas source is being replaced: cancelled, not failed.
      if (parseCodedError(error)?.code === 'RENDER_CANCELLED') return { frame, image: null, dims: null, cancelled: true };
      return { frame, image: null, dims: null, failed: errorText(error) };
    }
    if (result.cancelled || (!result.imageData && !result.nativeDeferred)) resolveOutputCandidate(result.realtimeOutputCandidate, false);
    if (result.cancelled) return { frame, image: null, dims: null, cancelled: true };
    if (!result.imageData && !result.nativeDeferred) return { frame, image: null, dims: null, failed: result.failure ?? 'The renderer answered no frame.' };
    if (run.temporal && result.generation > 0) this.chainTemporal(run, result.generation, canvas);
    const candidate = result.realtimeOutputCandidate ? { candidate: result.realtimeOutputCandidate } : {};
    return { frame, image: result.imageData, dims: result.outputDimensions, ...candidate };
  }

  /**
   * The temporal arguments of a render of the canvas at size `canvas`. A frame of another canvas
   * size (the canvas was resized while playing) is not chained from: its temporal history is of
   * the old size, so the render starts a new chain.
   */
  private temporalArgs(run: Run, canvas: string): { storeTemporalFrame?: boolean; temporalPreviousGeneration?: number } {
    if (!run.temporal) return {};
    const chained = run.temporalGeneration !== undefined && run.temporalCanvas === canvas;
    return { storeTemporalFrame: true, ...(chained ? { temporalPreviousGeneration: run.temporalGeneration } : {}) };
  }

  /** The next render chains from `generation`, a frame rendered from the canvas at size `canvas`. */
  private chainTemporal(run: Run, generation: number, canvas: string): void {
    run.temporalGeneration = generation;
    run.temporalCanvas = canvas;
  }

  /**
   * Fills the history of the temporal effects: renders, unseen, up to 16 frames before the
   * start in loop order (wrapping from the end), each chained to the one before.
   */
  private async warmTemporal(run: Run, startFrame: number): Promise<void> {
    const count = Math.min(TEMPORAL_WARMUP_FRAMES, run.frameTotal - 1);
    const items = shownItems();
    for (let k = count; k >= 1; k -= 1) {
      if (!this.current(run)) return;
      const frame = (((startFrame - k) % run.frameTotal) + run.frameTotal) % run.frameTotal;
      const time = frame / run.fps;
      const canvas = canvasSize();
      try {
        const result = await renderAnimationFrame({
          items,
          time,
          scale: run.scale,
          imageData: null,
          forAnimation: true,
          errorReporting: 'caller',
          ...this.temporalArgs(run, canvas),
        });
        if (result.cancelled) return;
        if (!result.imageData || result.generation === 0) throw new Error(result.failure ?? 'The renderer answered no frame.');
        this.chainTemporal(run, result.generation, canvas);
      } catch (error) {
        // Refused because the canvas source is being replaced: cut short, as a cancelled render is.
        if (this.current(run) && parseCodedError(error)?.code !== 'RENDER_CANCELLED') failNotice("Couldn't warm temporal loop", errorText(error), 'temporal-warmup');
        run.temporalGeneration = undefined;
        return;
      }
    }
  }

  // ---- The live playhead ---------------------------------------------------------------------------

  private followPlayhead(run: Run): void {
    const tick = () => {
      if (!this.current(run)) return;
      const duration = store().project?.duration ?? 0;
      const shown = this.playhead.displayed(this.env.now(), duration);
      if (shown !== null && shown !== store().timeline.currentTime) store().setPlaybackClockTime(shown);
      run.displayFrame = this.env.requestFrame(tick);
    };
    run.displayFrame = this.env.requestFrame(tick);
  }

  /**
   * Plans the video prefetch again after an edit of a video layer while the loop plays; a
   * failure stops playback with "VIDEO PREPARATION FAILED".
   */
  async refreshPrefetch(): Promise<void> {
    const run = this.run;
    if (!run || this.pump) return;
    const items = shownItems();
    const key = videoTimingKey(items);
    if (key === run.videoKey) return;
    run.videoKey = key;
    const plans = planVideoPrefetch(items, {
      startFrame: Math.min(Math.round(run.lastShownTime * run.fps), run.frameTotal - 1),
      frameTotal: run.frameTotal,
      fps: run.fps,
      loop: run.loop,
      adaptive: dropFramesEnabled(),
      scale: run.scale,
      paramsAt: videoParamsAt(),
    });
    try {
      await this.prefetch.prepare(plans);
    } catch (error) {
      if (this.current(run)) this.fail(run, 'VIDEO PREPARATION FAILED', errorText(error));
    }
  }

  // ---- Rate changes ----------------------------------------------------------------------------------

  /**
   * Follows a new playback rate (the fps cap or the project's rate changed), a new project
   * length or a new frame step (which the frame-by-frame loop samples with each frame). A play
   * whose clock is still starting takes the new rate once its clock runs (`startLoop`).
   */
  async retune(): Promise<void> {
    const run = this.run;
    if (!run) return;
    if (this.clock.generation() === null) {
      this.restartUnclocked(run);
      return;
    }
    if ((await this.followRate(run)) === 'changed') {
      // The loop goes on after the frame shown last, or from the start frame when none was shown yet.
      run.resumeFrame = Math.min(Math.round(run.lastShownTime * run.fps) + (run.loopShown ? 1 : 0), run.frameTotal);
    }
  }

  /**
   * An edit of the animation (keyframes, preset regions) while a pump run plays: the pump renders
   * the tracks it was started with and takes no new ones, so the run starts again from where the
   * playhead has got to, as an edit of the stack it cannot take does.
   */
  followAnimationEdit(): void {
    // Looked at once the edits made together (every driver region baked anew) are done, so
    // they start one run, from the animation they leave.
    queueMicrotask(() => {
      const run = this.run;
      if (!run || !this.current(run) || !run.pumpProject || (!this.pump && !this.sharedRun)) return;
      const project = store().project;
      const was = run.pumpProject;
      if (!project || (project.tracks === was.tracks && project.presetInstances === was.presetInstances)) return;
      log.info('animation edited while a pump plays; starting the run again');
      const presented = this.pump ? this.playhead.presented() : null;
      void this.play(presented ? { continueFrom: presented } : {});
    });
  }

  /**
   * A run that a pump or the cache replay paces has no clock to retune: it plays the rate, length
   * and frame step it started with (a pump renders the project it was given), so at a new rate,
   * length or frame step it starts again from where the playhead has got to, as an edit it
   * cannot take does.
   */
  private restartUnclocked(run: Run): void {
    const project = store().project;
    if (!project || !this.current(run) || (!this.pump && !this.sharedRun && this.replayFrame === null)) return;
    const fps = playbackFps(project);
    if (fps === run.fps && playbackFrameCount(project, fps) === run.frameTotal && project.frameStep === run.frameStep) return;
    log.info('playback rate, length or frame step changed while a pump or the cache replay plays; starting the run again', { fps, frameStep: project.frameStep });
    const presented = this.pump ? this.playhead.presented() : null;
    void this.play(presented ? { continueFrom: presented } : {});
  }

  /** Retunes the clock of a run to the current playback rate; a failure ends playback. */
  private async followRate(run: Run): Promise<'same' | 'changed' | 'ended'> {
    const project = store().project;
    if (!project) return 'same';
    const fps = playbackFps(project);
    if (fps === run.fps) {
      // The same rate over a new length (the duration or "Drop last frame" changed): the loop
      // ends or wraps at the new last frame, not at the one it started with.
      const total = playbackFrameCount(project, fps);
      if (total === run.frameTotal) return 'same';
      run.frameTotal = total;
      log.info('playback length changed', { frames: total, time: run.lastShownTime });
      return 'changed';
    }
    const change = await this.clock.setRate(fps);
    if (!this.current(run)) return 'ended';
    if (change.kind === 'failed') {
      this.fail(run, 'LIVE CLOCK FAILED', `Playback stopped because its native clock could not change rate. ${change.error}`);
      return 'ended';
    }
    if (change.kind === 'stopped') {
      this.fail(run, 'LIVE CLOCK STOPPED', 'Playback stopped because its native clock generation was no longer active.');
      return 'ended';
    }
    // Another retune may have applied this rate meanwhile.
    if (run.fps === fps) return 'same';
    run.fps = fps;
    run.frameTotal = playbackFrameCount(project, fps);
    log.info('playback rate changed', { fps, time: run.lastShownTime });
    return 'changed';
  }

  // ---- Stopping ---------------------------------------------------------------------------------------

  /** A route failure: one notice, playback paused at the last shown time. */
  private fail(run: Run, title: string, description: string): void {
    log.warn('playback stopped', { title, description });
    failNotice(title, description);
    this.end(run);
  }

  /** Ends the run and pauses the timeline at the last shown time. */
  private end(run: Run): void {
    if (!this.current(run)) return;
    const time = run.live ? (this.playhead.presentedTime() ?? run.lastShownTime) : run.lastShownTime;
    this.halt({ keepPrefetch: false });
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, isPlaying: false } }));
    store().setPlaybackClockTime(time);
  }

  /** Pauses: the playhead stays where the last frame was; the video prefetch stays warm for the next play. */
  pause(): void {
    const run = this.run;
    const time = run ? (run.live ? (this.playhead.presentedTime() ?? run.lastShownTime) : run.lastShownTime) : null;
    this.halt({ keepPrefetch: true });
    if (time !== null) store().setPlaybackClockTime(time);
  }

  /**
   * Stops whatever plays: the playhead released, the clock generation stopped, the pump run
   * stopped (parking its final frame unless told not to), the prefetchers stopped unless kept warm.
   */
  halt(options: { keepPrefetch?: boolean; parkFinalFrame?: boolean } = {}): void {
    const run = this.run;
    this.run = null;
    this.serial += 1;
    liveRun.current = this.serial;
    if (run?.displayFrame != null) this.env.cancelFrame(run.displayFrame);
    if (this.replayFrame !== null) {
      this.env.cancelFrame(this.replayFrame);
      this.replayFrame = null;
    }
    if (store().isCachedPlaybackActive) useAnimationStore.setState({ isCachedPlaybackActive: false });
    setPlaybackFacts({ cachedPlayback: false });
    this.playhead.release();
    this.clock.stop();
    const sharedRun = this.sharedRun;
    this.sharedRun = null;
    if (sharedRun) void sharedRun.stop();
    this.resetNativeQueue(run ? [...run.nativeRenders] : []);
    const pump = this.pump;
    this.pump = null;
    if (pump) {
      this.pumpStops.add(pump.runId);
      pump
        .stop({ parkFinalFrame: options.parkFinalFrame ?? true })
        .catch((error) => cleanupDelayed(pump.runId, errorText(error)))
        .finally(() => this.pumpStops.delete(pump.runId));
    }
    if (!options.keepPrefetch) void this.prefetch.stopAll();
  }

  /**
   * Empties the native presenter's frame queue (hosts with a native presenter only). The stopped
   * run's renders that stage their frame natively settle first (for at most the clear's own
   * limit), so none of their frames is staged after the reset and left behind in the queue.
   */
  private resetNativeQueue(pendingNative: Promise<unknown>[]): void {
    const owner = capabilities.nativePresenter ? getNativeOwner() : null;
    if (!owner) return;
    let timer: unknown = null;
    const limit = new Promise<void>((resolve) => {
      timer = pendingNative.length ? this.env.timers.setTimeout(resolve, CLEAR_TIMEOUT_MS) : null;
    });
    const settled = pendingNative.length ? Promise.race([Promise.allSettled(pendingNative), limit]) : Promise.resolve();
    this.queueReset = settled
      .then(() => {
        if (timer !== null) this.env.timers.clearTimeout(timer);
        // The epoch may have been raised meanwhile; the hand-off must be the same.
        const now = getNativeOwner();
        return now && ownerMatches(owner.session, owner.handoffNonce, now) ? clearPendingNativeFrame(now) : false;
      })
      .then(
        () => null,
        (error) => errorText(error),
      );
  }

  // ---- The frame cache ------------------------------------------------------------------------------

  private cacheIdentity(project: AnimationProject, fps: number, scale: number) {
    return {
      projectId: project.id,
      scale,
      sourceGeneration: getSourceEpoch(),
      frameStep: Math.max(1, Math.round(project.frameStep || 1)),
      frameTotal: playbackFrameCount(project, fps),
    };
  }

  /** Whether the cache was built for this project at this rate and scale. */
  private cacheMatches(project: AnimationProject, fps: number, scale: number): boolean {
    const want = this.cacheIdentity(project, fps, scale);
    const have = this.cache.identity;
    return (
      have !== null &&
      have.projectId === want.projectId &&
      have.scale === want.scale &&
      have.sourceGeneration === want.sourceGeneration &&
      have.frameStep === want.frameStep &&
      have.frameTotal === want.frameTotal
    );
  }

  private cacheCompleteFor(project: AnimationProject, fps: number, scale: number): boolean {
    return this.cacheMatches(project, fps, scale) && this.cache.complete({ scale });
  }

  /**
   * Keeps the cached frames for this project, rate and scale and this stack as shown
   * (`stackHash`), else empties the cache for them.
   */
  private adoptCache(project: AnimationProject, fps: number, scale: number, stackHash: string): void {
    if (this.cacheStack !== stackHash) this.cache.clear();
    this.cache.adopt(this.cacheIdentity(project, fps, scale));
    this.cacheStack = stackHash;
  }

  /** Every edit, scale or source change, and entering Live mode drop the cached frames. */
  invalidateCache(): void {
    this.cachingSerial += 1;
    this.cache.clear();
  }

  /**
   * The canvas shows the stack otherwise with no edit of it (a view mode switched, another
   * anchor for it selected, a crop selected and edited on the stack up to it): the cached frames
   * show the stack as it was shown, so they are dropped as an edit drops them.
   */
  followShownStack(): void {
    if (this.cache.identity === null || this.cacheStack === shownStackHash()) return;
    log.info('the stack as shown changed; the cached frames are dropped');
    this.invalidateCache();
  }

  /**
   * The cache limit changed: caching that paused at the old limit goes on with the next build
   * while the new limit leaves room, since the budget is the limit now set.
   */
  followCacheLimit(): void {
    if (this.cache.paused === 'full' && this.cache.bytesUsed < frameCacheLimitBytes(this.env.gib)) this.cache.paused = null;
  }

  cancelCaching(): void {
    this.cachingSerial += 1;
  }

  /** The share of the key frames cached, 0..1. */
  cacheCoverage(): number {
    return this.cache.coverage();
  }

  /** Renders the frame cache of the current project. */
  async buildCache(): Promise<CacheBuildOutcome | 'refused'> {
    const s = store();
    const project = s.project;
    const refuse = (why: string) => {
      log.info('frame caching refused', { why });
      return 'refused' as const;
    };
    if (isSourceTransitionActive()) return refuse('source transition');
    if (!project) return refuse('no project');
    if (!frameCacheEnabled()) return refuse('cache disabled');
    if (s.previewMode === 'realtime' || this.env.liveInputActive()) {
      log.info(LIVE_CACHING_REFUSED);
      return 'refused';
    }
    const image = useImageStore.getState().originalImageData;
    if (!image) return refuse('no canvas loaded');
    if (this.caching) return refuse('already caching');
    const fps = playbackFps(project);
    const scale = useRenderStateStore.getState().renderScale;
    const prepared = prepareStack(shownItems(), currentSerializeContext());
    this.adoptCache(project, fps, scale, prepared.itemsHash);
    const serial = ++this.cachingSerial;
    const items = useLayerStackStore.getState().items;
    const epoch = getSourceEpoch();
    const mode = s.previewMode;
    const stillWanted = () =>
      serial === this.cachingSerial &&
      store().project === project &&
      useLayerStackStore.getState().items === items &&
      useRenderStateStore.getState().renderScale === scale &&
      getSourceEpoch() === epoch &&
      useImageStore.getState().originalImageData === image &&
      store().previewMode === mode;
    const activity = useActivityStore.getState();
    activity.setActivity(CACHE_ACTIVITY);
    this.caching = true;
    try {
      return await buildFrameCache({
        cache: this.cache,
        project: { ...project, frameRate: fps },
        items: prepared.serialized,
        scale,
        fps,
        limitBytes: frameCacheLimitBytes(this.env.gib),
        gib: this.env.gib,
        stillWanted,
        allocate: this.env.allocateCacheFrame,
        sharedTransport: this.sharedBatchTransport(),
        onProgress: (done, total) => store().setRenderProgress({ currentFrame: done, totalFrames: total, percentage: total ? (done / total) * 100 : 0, status: 'caching' }),
      });
    } finally {
      this.caching = false;
      useActivityStore.getState().clearActivity();
      store().resetRenderProgress();
    }
  }

  /** The shared-buffer batch transport, when the host offers it and the page reads its slots. */
  private sharedBatchTransport(): { copySlot: SharedSlotCopy } | null {
    const reader = capabilities.sharedBuffers ? liveSharedFrameReader() : null;
    return reader ? { copySlot: (token) => reader.copySlot(token)?.data ?? null } : null;
  }

  /** Stops the prefetchers kept warm (another project, or the still preview). */
  releaseWarmPrefetch(): void {
    if (!this.run) void this.prefetch.stopAll();
  }

  dispose(): void {
    this.halt();
    this.clock.dispose();
  }
}
