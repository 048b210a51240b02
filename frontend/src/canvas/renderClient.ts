// The render request client: turns the layer stack into `render_effect_stack` or the cheaper
// `update_effect_params` and turns the binary answer back into a frame. Every render carries
// the source epoch as its token and re-checks it after every await, so a render that outlives
// a source change hands the caller's own frame back as cancelled.
import { capabilities, invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify, notifyWithActions, renderFailureKey, reportError } from '../shell/notify';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useViewModeStore } from '../stores/viewModeStore';
import { FrameBufferPool, type FrameBufferLease } from './frameBuffers';
import { decodeRenderAnswer, toImageData, type FrameColorSpace, type RenderAnswer } from './frameHeader';
import { getNativeOwner, rememberParkedGeneration } from './nativeOwnership';
import { newOutputCandidate, resolveOutputCandidate } from './outputCandidates';
import { useRenderStateStore } from './renderStateStore';
import { checkRenderToken, getSourceEpoch, isRenderTokenCurrent } from './sourceTransition';
import { prepareStack, type PreparedStack, type SerializeContext, type ViewSnapshot } from './stackSerialize';

const log = createLogger('quorvane::ui::render');

export interface RenderOptions {
  items: StackItem[];
  scale: number;
  imageData: ImageData | null;
  sourceFrame?: number;
  timelineTime?: number;
  forAnimation?: boolean;
  seedParamMirror?: boolean;
  temporalPreviousGeneration?: number;
  storeTemporalFrame?: boolean;
  presentNative?: boolean;
  nativeAckOnly?: boolean;
  nativePresentImmediate?: boolean;
  requireFreshFrame?: boolean;
  benchmarkProbeId?: string;
  publishRealtimeOutput?: boolean;
  notifyResolutionCap?: boolean;
  errorReporting?: 'client' | 'caller';
  ownedPixels?: boolean;
  /** The frame goes to the canvas preview: its answer is read into the preview's reused buffers. */
  previewBuffers?: boolean;
  viewSnapshot?: ViewSnapshot;
  /** False: a selected select layer renders its selection, not its canvas preview (exports). */
  selectionPreview?: boolean;
  /** Called when the render's answer has arrived, before its pixels are read (the native render has ended). */
  onAnswered?: () => void;
}

export interface RenderResult {
  imageData: ImageData | null;
  colorSpace: FrameColorSpace;
  outputDimensions: { width: number; height: number };
  scale: number;
  renderTime: number;
  generation: number;
  nativeDeferred: boolean;
  nativePresented: boolean;
  nativePresentSession?: number;
  nativePresentHandoffNonce?: number;
  realtimeOutputCandidate?: string;
  cancelled?: boolean;
  /** Why the render failed, on a failed result (the caller's frame with generation 0). */
  failure?: string;
}

export type FullRenderReason =
  | 'no-previous'
  | 'scale-changed'
  | 'media-time-changed'
  | 'shape-changed'
  | 'multi-effect'
  | 'no-change'
  | 'composite-changed'
  | 'dim-changing-effect';

export interface ParamChange {
  layerId: string;
  params?: Record<string, unknown>;
  composite?: Record<string, unknown>;
  /** The effect type (absent for a scene node). */
  type?: string;
  previous?: Record<string, unknown>;
}

export type RenderDecision =
  | { kind: 'full'; reason: FullRenderReason }
  | { kind: 'update'; changes: ParamChange[] };

export const MAX_PARAM_CHANGES = 4;

// ---- Page-wide state -----------------------------------------------------------------------

interface LastRender {
  items: StackItem[];
  shapeHash: string;
  scale: number;
}
const lastByScale = new Map<number, LastRender>();
let lastRender: { scale: number; sourceFrame: number; timelineTime: number | undefined; generation: number } | null =
  null;
let lastCacheSwitch: boolean | null = null;
let inFlight = 0;
const idleWaiters = new Set<() => void>();

/** The most recent render's scale, media time and generation. */
export function getLastRender() {
  return lastRender;
}

/** The stack last rendered at this scale, with its shape hash. */
export function getLastRenderFor(scale: number) {
  return lastByScale.get(scale) ?? null;
}

export function resetLastRender(): void {
  lastByScale.clear();
  lastRender = null;
}

export function rendersInFlight(): number {
  return inFlight;
}

let liveCaptureResolver: ((layerId: string) => string | null) | null = null;
let liveCaptureRevision = 0;

/** The live capture feature names its sessions here and raises the revision on changes. */
export function setLiveCaptureResolver(resolver: ((layerId: string) => string | null) | null): void {
  liveCaptureResolver = resolver;
  liveCaptureRevision += 1;
}

export function currentSerializeContext(view?: ViewSnapshot, selectionPreview = true): SerializeContext {
  const layers = useLayerStackStore.getState();
  return {
    view: view ?? { mode: useViewModeStore.getState().mode, anchorEffectId: layers.selectedEffectId },
    selectedId: selectionPreview ? layers.selectedEffectId : null,
    captureIdOf: (id) => liveCaptureResolver?.(id) ?? null,
    liveCaptureRevision,
  };
}

/** The serialize context of one render's options (its view, and whether it shows the selection preview). */
const contextOf = (options: RenderOptions) => currentSerializeContext(options.viewSnapshot, options.selectionPreview !== false);

/** Resolves when no render is in flight, on the next turn after the count reaches zero. */
export function waitForRenderIdle(options: { signal?: AbortSignal; timeoutMs?: number } = {}): Promise<void> {
  const { signal, timeoutMs } = options;
  if (timeoutMs !== undefined && (!Number.isFinite(timeoutMs) || timeoutMs < 0)) {
    return Promise.reject(new Error('render benchmark idle timeout must be non-negative'));
  }
  return new Promise((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const done = (error?: Error) => {
      idleWaiters.delete(waiter);
      if (timer !== undefined) clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      if (error) reject(error);
      else resolve();
    };
    const waiter = () => done();
    const onAbort = () => done(new Error('render benchmark idle wait was cancelled'));
    if (signal?.aborted) return onAbort();
    signal?.addEventListener('abort', onAbort);
    if (timeoutMs !== undefined) timer = setTimeout(() => done(new Error('render benchmark idle wait timed out')), timeoutMs);
    idleWaiters.add(waiter);
    if (inFlight === 0) setTimeout(releaseIdleWaiters, 0);
  });
}

function releaseIdleWaiters(): void {
  if (inFlight !== 0) return;
  for (const waiter of [...idleWaiters]) waiter();
}

async function counted<T>(work: () => Promise<T>): Promise<T> {
  inFlight += 1;
  try {
    return await work();
  } finally {
    inFlight -= 1;
    if (inFlight === 0) setTimeout(releaseIdleWaiters, 0);
  }
}

// ---- Chooser ---------------------------------------------------------------------------------

const DIM_CHANGING = new Set(['resolution', 'crop', 'ai_edit']);

function isDimChanging(change: ParamChange): boolean {
  if (!change.type) return false;
  if (DIM_CHANGING.has(change.type)) return true;
  if (change.type === 'ai_outpaint') {
    // An outpaint layer without the member grows the canvas (its default output mode).
    return change.previous?.outputMode !== 'image' || change.params?.outputMode !== 'image';
  }
  return false;
}

/** Walks both stacks in parallel and collects the effect and scene-node changes. */
export function findChanges(previous: PreparedStack, next: PreparedStack, limit = MAX_PARAM_CHANGES): ParamChange[] {
  const changes: ParamChange[] = [];
  const walk = (a: StackItem[], b: StackItem[], sa: Record<string, unknown>[], sb: Record<string, unknown>[]) => {
    if (a.length !== b.length) return;
    for (let i = 0; i < b.length && changes.length <= limit; i += 1) {
      const pa = a[i];
      const pb = b[i];
      const ma = sa[i]?.mask as { children?: Record<string, unknown>[] } | undefined;
      const mb = sb[i]?.mask as { children?: Record<string, unknown>[] } | undefined;
      const maskA = (pa.mask as { children?: StackItem[] } | undefined)?.children;
      const maskB = (pb.mask as { children?: StackItem[] } | undefined)?.children;
      if (maskA && maskB) walk(maskA, maskB, ma?.children ?? [], mb?.children ?? []);
      if (pb.kind === 'group') {
        walk(pa.children ?? [], pb.children ?? [], (sa[i]?.children as never) ?? [], (sb[i]?.children as never) ?? []);
      } else if (pb.kind === 'scene3d' && pa.kind === 'scene3d') {
        const na = pa.children ?? [];
        const nb = pb.children ?? [];
        if (na.length !== nb.length) continue;
        for (let n = 0; n < nb.length && changes.length <= limit; n += 1) {
          const before = (na[n].parameters ?? null) as Record<string, unknown> | null;
          const after = (nb[n].parameters ?? null) as Record<string, unknown> | null;
          if (JSON.stringify(before) !== JSON.stringify(after)) {
            changes.push({ layerId: nb[n].id, params: after ?? {} });
          }
        }
      } else if (pb.kind === 'effect' || pb.kind === undefined) {
        if (pa.type === pb.type && pa.parameters === pb.parameters && pb.type !== 'three_d_augment') continue;
        const before = sa[i]?.parameters as Record<string, unknown>;
        const after = sb[i]?.parameters as Record<string, unknown>;
        if (JSON.stringify(before) !== JSON.stringify(after)) {
          changes.push({ layerId: pb.id, type: pb.type, params: after, previous: before });
        }
      }
    }
  };
  walk(previous.shown, next.shown, previous.serialized, next.serialized);
  return changes;
}

// The compositing of a layer: the parameter update carries none of it.
const COMPOSITE_FIELDS = ['blendMode', 'opacity', 'channelOpacity'] as const;

type Serialized = Record<string, unknown>;
const listOf = (v: unknown): Serialized[] => (Array.isArray(v) ? (v as Serialized[]) : []);

/** Whether any item's blend mode, opacity or channel opacity differs, groups and masks included. */
function compositeMoved(a: Serialized[], b: Serialized[]): boolean {
  if (a.length !== b.length) return true;
  return b.some((nb, i) => {
    const na = a[i] ?? {};
    if (COMPOSITE_FIELDS.some((k) => JSON.stringify(na[k] ?? null) !== JSON.stringify(nb[k] ?? null))) return true;
    if (nb.kind === 'group' && compositeMoved(listOf(na.children), listOf(nb.children))) return true;
    const ma = na.mask as Serialized | undefined;
    const mb = nb.mask as Serialized | undefined;
    return compositeMoved(listOf(ma?.children), listOf(mb?.children));
  });
}

const preparedOfLast = new WeakMap<LastRender, PreparedStack>();

export function chooseRender(options: RenderOptions, prepared: PreparedStack): RenderDecision {
  const previous = lastByScale.get(options.scale);
  if (!previous) return { kind: 'full', reason: 'no-previous' };
  if (!lastRender || lastRender.scale !== options.scale) return { kind: 'full', reason: 'scale-changed' };
  if (lastRender.sourceFrame !== (options.sourceFrame ?? 0) || lastRender.timelineTime !== options.timelineTime) {
    return { kind: 'full', reason: 'media-time-changed' };
  }
  if (previous.shapeHash !== prepared.shapeHash) return { kind: 'full', reason: 'shape-changed' };
  const previousPrepared = preparedOfLast.get(previous);
  if (!previousPrepared) return { kind: 'full', reason: 'no-previous' };
  const changes = findChanges(previousPrepared, prepared);
  if (changes.length > MAX_PARAM_CHANGES) return { kind: 'full', reason: 'multi-effect' };
  if (changes.length === 0) return { kind: 'full', reason: 'no-change' };
  // A blend mode, opacity or channel opacity that moved with the parameters needs the whole
  // stack: patching the parameters alone would keep the old compositing.
  if (compositeMoved(previousPrepared.serialized, prepared.serialized)) return { kind: 'full', reason: 'composite-changed' };
  if (changes.some(isDimChanging)) return { kind: 'full', reason: 'dim-changing-effect' };
  return { kind: 'update', changes };
}

function recordLastRender(options: RenderOptions, prepared: PreparedStack, generation: number): void {
  const record: LastRender = { items: prepared.shown, shapeHash: prepared.shapeHash, scale: options.scale };
  preparedOfLast.set(record, prepared);
  lastByScale.set(options.scale, record);
  lastRender = {
    scale: options.scale,
    sourceFrame: options.sourceFrame ?? 0,
    timelineTime: options.timelineTime,
    generation,
  };
}

// ---- Results and errors ------------------------------------------------------------------------

function cancelledResult(options: RenderOptions, started: number): RenderResult {
  const frame = options.imageData;
  return {
    imageData: frame,
    colorSpace: ((frame as { colorSpace?: FrameColorSpace } | null)?.colorSpace ?? 'srgb') as FrameColorSpace,
    outputDimensions: { width: frame?.width ?? 0, height: frame?.height ?? 0 },
    scale: options.scale,
    renderTime: performance.now() - started,
    generation: 0,
    nativeDeferred: false,
    nativePresented: false,
    cancelled: true,
  };
}

const isCrash = (error: unknown) => errorText(error).startsWith('RENDERER_CRASH:');
const isCancel = (error: unknown) => errorText(error).startsWith('RENDER_CANCELLED:');

// A reload or a navigation aborts the requests still in flight (after beforeunload, before
// pagehide), and the bridge then says the editor is not reachable, or the read of an answer
// fails, although nothing failed: such a render ends as cancelled, quietly.
let pageHidden = false;
let unloadAsked: Event | null = null;
if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('beforeunload', (event) => (unloadAsked = event));
  window.addEventListener('pagehide', () => (pageHidden = true));
  window.addEventListener('pageshow', () => {
    pageHidden = false;
    unloadAsked = null;
  });
}

function pageLeaving(): boolean {
  if (pageHidden) return true;
  if (!unloadAsked) return false;
  // A handler that held the page (the person chose to stay) leaves it running.
  const kept = unloadAsked.defaultPrevented || (typeof (unloadAsked as BeforeUnloadEvent).returnValue === 'string' && (unloadAsked as BeforeUnloadEvent).returnValue !== '');
  return !kept;
}

/** A request aborted, or one the page's own going away ended. */
const isAbandoned = (error: unknown) =>
  (error as { name?: unknown } | null)?.name === 'AbortError' ||
  (pageLeaving() && (error instanceof TypeError || errorText(error).startsWith('the editor is not reachable:')));

function handleRenderError(error: unknown, options: RenderOptions, started: number, candidate?: string | null): RenderResult {
  resolveOutputCandidate(candidate, false);
  if (isCrash(error)) throw error;
  const message = errorText(error);
  if (isCancel(error) || isAbandoned(error)) {
    if (options.requireFreshFrame) throw error;
    if (options.benchmarkProbeId !== undefined) throw new Error(`benchmark render was cancelled: ${message}`);
    return cancelledResult(options, started);
  }
  if (options.errorReporting !== 'caller') {
    reportError('Render failed', message, error, {
      target: 'quorvane::ui::render',
      dedupKey: renderFailureKey(message),
      fields: {
        scale: options.scale,
        source: 'renderingService.renderEffectStack',
        items_count: options.items.length,
      },
    });
  }
  if (options.requireFreshFrame || options.benchmarkProbeId !== undefined) throw error;
  const failed = cancelledResult(options, started);
  delete failed.cancelled;
  failed.failure = message;
  return failed;
}

// ---- Commands ------------------------------------------------------------------------------------

async function sendCacheSwitch(token: number): Promise<void> {
  const enabled = !useRenderStateStore.getState().sequentialQualityEnabled;
  if (lastCacheSwitch === enabled) return;
  lastCacheSwitch = enabled;
  try {
    await invoke('set_cache_enabled', { enabled });
  } catch (error) {
    if (!isAbandoned(error)) {
      notify('warn', `Effect cache toggle failed: ${errorText(error)}`, {
        target: 'quorvane::ui::render',
        fields: { command: 'set_cache_enabled' },
      });
    }
  }
  checkRenderToken(token);
}

// The shared-buffer transport needs the web view's shared buffers, which no Linux web view
// has; it is never ready, so an answer naming a slot is retried inline.
function sharedTransportReady(): boolean {
  return false;
}

interface NativeWish {
  present: boolean;
  session?: number;
  nonce?: number;
  /** Sent with the request: the native side answers with an acknowledgement only... */
  ackOnly?: boolean;
  /** ...after handing the frame to the presenter for immediate presentation. */
  immediate?: boolean;
}

function nativeDecision(options: RenderOptions): NativeWish {
  const owner = getNativeOwner();
  if (options.requireFreshFrame) return { present: false };
  const present =
    options.presentNative !== undefined
      ? options.presentNative && owner !== null
      : owner !== null && (!options.forAnimation || options.seedParamMirror === true);
  return present && owner ? { present, session: owner.session, nonce: owner.handoffNonce } : { present: false };
}

function resultOf(
  answer: RenderAnswer,
  options: RenderOptions,
  native: NativeWish,
  started: number,
  candidate: string | null,
  command: string,
): RenderResult {
  // Only an answer of kind 3 is an acknowledgement of a frame the presenter took; a frame that
  // came back with its pixels (kind 1) was merely parked and is shown only once promoted.
  const ackOnly = native.present && native.ackOnly === true && answer.kind === 3;
  if (!answer.pixels && !ackOnly) throw new Error(`${command} returned a shared-frame ack without inline pixels`);
  const copy = options.ownedPixels === true;
  const imageData = answer.pixels ? toImageData(answer.pixels, answer.width, answer.height, answer.colorSpace, copy) : null;
  if (imageData && answer.nativeDeferred && answer.generation > 0) rememberParkedGeneration(imageData, answer.generation);
  const result: RenderResult = {
    imageData,
    colorSpace: answer.colorSpace,
    outputDimensions: { width: answer.width, height: answer.height },
    scale: options.scale,
    renderTime: performance.now() - started,
    generation: answer.generation,
    nativeDeferred: answer.nativeDeferred,
    nativePresented: ackOnly && native.immediate === true,
  };
  if (native.present) {
    result.nativePresentSession = native.session;
    result.nativePresentHandoffNonce = native.nonce;
  }
  if (candidate) result.realtimeOutputCandidate = candidate;
  return result;
}

// The preview's frames share a few answer buffers; a buffer is read into again only once its
// frame is neither the newest handed out nor the one the canvas shows.
const previewPool = new FrameBufferPool(() => useImageStore.getState().previewImageData?.data.buffer ?? null);

/** How many answer buffers the preview's renders have made (each a frame's size). */
export function previewBuffersAllocated(): number {
  return previewPool.allocated;
}

async function invokeFrame(
  command: string,
  args: Record<string, unknown>,
  token: number,
  options: RenderOptions,
): Promise<RenderAnswer> {
  checkRenderToken(token);
  const lease: FrameBufferLease | null = options.previewBuffers && options.ownedPixels !== true ? previewPool.lease() : null;
  let answer: ArrayBuffer;
  try {
    const answered = options.onAnswered;
    const invokeOptions = lease || answered ? { ...(lease ? { into: lease.into } : {}), ...(answered ? { onResponse: answered } : {}) } : undefined;
    answer = await invoke<ArrayBuffer>(command, args, invokeOptions);
  } catch (error) {
    lease?.settle(null);
    throw error;
  }
  lease?.settle(answer instanceof ArrayBuffer ? answer : null);
  checkRenderToken(token);
  return decodeRenderAnswer(answer);
}

async function fullRender(options: RenderOptions, prepared: PreparedStack, token: number, started: number): Promise<RenderResult> {
  const candidate = options.publishRealtimeOutput ? newOutputCandidate() : null;
  const state = useRenderStateStore.getState();
  try {
    checkRenderToken(token);
    await sendCacheSwitch(token);
    const native: NativeWish = {
      ...nativeDecision(options),
      ackOnly: options.nativeAckOnly ?? false,
      immediate: options.nativePresentImmediate ?? false,
    };
    // No host of ours offers the page shared frame buffers: frames travel inline.
    const sharedFrameTransport = !native.present && capabilities.sharedBuffers && sharedTransportReady();
    const args: Record<string, unknown> = {
      items: prepared.serialized,
      scale: options.scale,
      sourceFrame: options.sourceFrame ?? 0,
      timelineTime: options.timelineTime ?? null,
      forAnimation: options.forAnimation ?? false,
      realtimePlayback: candidate !== null,
      seedParamMirror: options.seedParamMirror ?? false,
      presentNative: native.present,
      nativeAckOnly: native.ackOnly,
      nativePresentImmediate: native.immediate,
      sharedFrameTransport,
      temporalPreviousGeneration: options.temporalPreviousGeneration ?? null,
      storeTemporalFrame: options.storeTemporalFrame ?? false,
    };
    if (native.present) {
      args.nativePresentSession = native.session;
      args.nativePresentHandoffNonce = native.nonce;
    }
    if (candidate) args.realtimeOutputCandidate = candidate;
    if (options.requireFreshFrame) args.exportRender = true;
    if (options.benchmarkProbeId !== undefined) args.benchmarkProbeId = options.benchmarkProbeId;
    let answer = await invokeFrame('render_effect_stack', args, token, options);
    let command = 'render_effect_stack';
    if (answer.kind === 2) {
      // No slot can be consumed here: the same request once more with inline pixels.
      log.warn('render_effect_stack: shared slot missing or generation check failed');
      answer = await invokeFrame('render_effect_stack', { ...args, sharedFrameTransport: false }, token, options);
      command = 'render_effect_stack fallback';
    }
    const result = resultOf(answer, options, native, started, candidate, command);
    if (options.notifyResolutionCap) checkResolutionCap(options, true);
    return result;
  } catch (error) {
    return handleRenderError(error, options, started, candidate);
  } finally {
    state.stopRendering(null);
  }
}

async function paramUpdate(
  options: RenderOptions,
  changes: ParamChange[],
  token: number,
  started: number,
): Promise<RenderResult> {
  const candidate = options.publishRealtimeOutput ? newOutputCandidate() : null;
  const native: NativeWish = nativeDecision(options);
  const quiet = options.forAnimation === true;
  const args: Record<string, unknown> = {
    changes: changes.map(({ layerId, params, composite }) => ({
      layerId,
      ...(composite ? { composite } : {}),
      ...(params ? { params } : {}),
    })),
    expectedGeneration: lastRender?.generation ?? 0,
    expectedScale: options.scale,
    // An editor frame is no animation frame: the native side keeps it as the last render
    // (the histogram and other readers of the canvas see it) and reports its progress.
    quiet,
    realtimePlayback: candidate !== null,
    sourceFrame: options.sourceFrame ?? 0,
    timelineTime: options.timelineTime ?? null,
    sharedFrameTransport: false,
    presentNative: native.present,
  };
  if (native.present) {
    args.nativePresentSession = native.session;
    args.nativePresentHandoffNonce = native.nonce;
    // Both together, and only for a quiet update.
    if (quiet && options.nativeAckOnly && options.nativePresentImmediate) {
      args.nativeAckOnly = true;
      args.nativePresentImmediate = true;
      native.ackOnly = true;
      native.immediate = true;
    }
  }
  if (candidate) args.realtimeOutputCandidate = candidate;
  try {
    const answer = await invokeFrame('update_effect_params', args, token, options);
    if (answer.kind === 2) {
      resolveOutputCandidate(candidate, false);
      return cancelledResult(options, started);
    }
    return resultOf(answer, options, native, started, candidate, 'update_effect_params');
  } catch (error) {
    resolveOutputCandidate(candidate, false);
    throw error;
  }
}

/** The chooser: a parameter-only update when it can, otherwise a full render. */
export async function renderStack(options: RenderOptions): Promise<RenderResult> {
  const started = performance.now();
  const token = getSourceEpoch();
  return counted(async () => {
    let prepared: PreparedStack;
    try {
      checkRenderToken(token);
      prepared = prepareStack(options.items, contextOf(options));
    } catch (error) {
      return handleRenderError(error, options, started);
    }
    const decision = chooseRender(options, prepared);
    if (decision.kind === 'update') {
      try {
        const result = await paramUpdate(options, decision.changes, token, started);
        if (result.cancelled || !isRenderTokenCurrent(token)) return cancelledResult(options, started);
        recordLastRender(options, prepared, result.generation);
        return result;
      } catch (error) {
        if (isCrash(error) || isCancel(error) || isAbandoned(error)) return handleRenderError(error, options, started);
        log.debug('param-only path failed, falling back to full', { error: errorText(error) });
      }
    }
    const result = await fullRender(options, prepared, token, started);
    if (!result.cancelled && result.generation > 0) {
      recordLastRender(options, prepared, result.generation);
      if (!options.notifyResolutionCap) checkResolutionCap(options, false);
    }
    return result;
  });
}

/** A full render without the chooser (exports, benchmarks, seeding renders). */
export async function renderFull(options: RenderOptions): Promise<RenderResult> {
  const started = performance.now();
  const token = getSourceEpoch();
  return counted(async () => {
    try {
      checkRenderToken(token);
    } catch (error) {
      return handleRenderError(error, options, started);
    }
    const prepared = prepareStack(options.items, contextOf(options));
    return fullRender(options, prepared, token, started);
  });
}

/** What a decision for these options would be now (the canvas view's immediate path). */
export function peekDecision(options: RenderOptions): RenderDecision {
  return chooseRender(options, prepareStack(options.items, contextOf(options)));
}

// ---- Resolution limit ------------------------------------------------------------------------------

export const MAX_RENDER_EDGE = 16384;

const clampSide = (v: number) => Math.min(MAX_RENDER_EDGE, Math.max(1, Math.round(v)));

export interface OutputSize {
  requested: { width: number; height: number };
  /** The stack's output size. */
  capped: { width: number; height: number };
  wasCapped: boolean;
  /** The size the last resolution effect's cap gave (what the warning names). */
  cappedTo: { width: number; height: number };
}

/** The output size of the stack on a source of the given size, with the longest-edge cap. */
export function computeOutputSize(items: StackItem[], source: { width: number; height: number }, scale: number): OutputSize {
  // The canvas at this render scale: what every size below starts from.
  const canvas = {
    width: Math.max(1, Math.round(source.width * scale)),
    height: Math.max(1, Math.round(source.height * scale)),
  };
  let w = canvas.width;
  let h = canvas.height;
  let requested = { width: w, height: h };
  let cappedTo = requested;
  let wasCapped = false;
  const effects = items
    .filter((i) => (i.kind === 'effect' || i.kind === undefined) && i.enabled !== false)
    .sort((a, b) => Number(a.order ?? 0) - Number(b.order ?? 0));
  for (const item of effects) {
    const p = (item.parameters ?? {}) as Record<string, unknown>;
    const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
    if (item.type === 'resolution') {
      const pct = Math.min(3, Math.max(0.01, num(p.percentage, 1)));
      if (p.mode === 'fixed') {
        const width = Math.max(1, num(p.width, w));
        const height = p.lockAspect ? width / (w / h) : num(p.height, h);
        w = width * scale;
        h = height * scale;
      } else if (p.mode === 'original') {
        // A percentage of the canvas as this render makes it, as the renderer takes it: the
        // source's own size would name a cap that a preview scale never reaches.
        w = canvas.width * pct;
        h = canvas.height * pct;
      } else {
        w *= pct;
        h *= pct;
      }
      w = Math.max(1, Math.round(w));
      h = Math.max(1, Math.round(h));
      requested = { width: w, height: h };
      const longest = Math.max(w, h);
      wasCapped = longest > MAX_RENDER_EDGE;
      if (wasCapped) {
        const f = MAX_RENDER_EDGE / longest;
        w = clampSide(w * f);
        h = clampSide(h * f);
      }
      // The size this cap gave: later effects change the size, not what was capped.
      cappedTo = { width: w, height: h };
    } else if (
      (item.type === 'ai_outpaint' && p.outputMode !== 'image' && p.assetId) ||
      (item.type === 'ai_edit' && p.effectType === 'upscale' && p.assetId)
    ) {
      if (typeof p.assetWidth === 'number' && typeof p.assetHeight === 'number') {
        w = clampSide(p.assetWidth);
        h = clampSide(p.assetHeight);
      }
    } else if (item.type === 'crop') {
      // The crop window's size: the magnitudes of its transform's scale, per axis.
      const transform = (p.transform ?? {}) as { scale?: { x?: unknown; y?: unknown } };
      w = clampSide(w * Math.abs(num(transform.scale?.x, 1)));
      h = clampSide(h * Math.abs(num(transform.scale?.y, 1)));
      if (p.canvasRotate === 'cw90' || p.canvasRotate === 'ccw90') [w, h] = [h, w];
    }
  }
  return { requested, capped: { width: w, height: h }, wasCapped, cappedTo };
}

export function checkResolutionCap(options: RenderOptions, explicit: boolean): void {
  if (options.forAnimation && !explicit) return;
  const source = useImageStore.getState().originalDimensions;
  if (!source) return;
  const size = computeOutputSize(options.items, source, options.scale);
  if (!size.wasCapped) return;
  notifyWithActions({
    title: 'RESOLUTION LIMIT REACHED',
    description:
      `Requested ${size.requested.width} × ${size.requested.height}px. The limit is 16384px on the longest edge, ` +
      `so the requested size was capped to ${size.cappedTo.width} × ${size.cappedTo.height}px.`,
    severity: 'warning',
    key: 'resolution-cap-warning',
    duration: 0,
    target: 'quorvane::ui::render',
  });
}

/** Forgets the page-wide state (each test starts from a fresh page). */
export function resetRenderClientForTests(): void {
  resetLastRender();
  lastCacheSwitch = null;
}
