// Automation requests as the editor page handles them: one at a time in arrival order, each
// checked for expiry, liveness at the bridge and the expected project revision, then run by
// its method; background methods become jobs answered at once and run beside later requests,
// which are then held to a list of reading methods. Every request ends with one reply.
import { invoke } from '../bridge';
import { EXPORT_HOLDS_DOCUMENT, holdDocumentWhile } from '../documents/documentReplacement';
import { cancelNativeExport, nativeExportProgressed, nativeExportRequested } from '../export/nativeExportCancel';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { useTimelineStore } from '../stores/timelineStore';
import { useAutomationActivityStore } from './activity';
import { JobTable, type JobEntry, type JobRecord } from './jobs';
import {
  clearLiveVideoOwner,
  clearOwner,
  clientWorkOf,
  liveVideoLayersOf,
  markOwner,
  ownedBy,
  stopActions,
  type OwnedKind,
} from './ownership';
import { currentRevision, startRevisionTracking } from './revision';
import { toolOf } from './toolCatalogue';

const log = createLogger('quorvane::ui::automation');

export interface AutomationRequest {
  requestId: string;
  clientId: string;
  method: string;
  params?: unknown;
  expiresAtUnixMs: number;
}

export interface RequestContext {
  requestId: string;
  clientId: string;
  expiresAtUnixMs: number;
  /** What the method's reading start gave for this request (see `setMethodDispatcher`). */
  readings?: unknown;
}

export type Params = Record<string, unknown>;
/** Runs a method: its answer, or a promise of it for a method that waits. */
export type MethodDispatcher = (method: string, params: Params, ctx: RequestContext) => unknown;
/** Starts the native readings of a method, or nothing: what it answers reaches the method as `ctx.readings`. */
export type ReadingStart = (method: string) => unknown;

export const REQUEST_EXPIRED = 'REQUEST_EXPIRED: No action was started';
export const JOB_NOT_FOUND = 'JOB_NOT_FOUND';
export const BUSY = 'BUSY: Wait for or cancel the current MCP export job before editing';
export const CONTROL_STOPPED = 'Control stopped';
export const KEEP_ALIVE_MS = 1000;
export const JOB_DEADLINE_MS = 360 * 60 * 1000;

/** The methods admitted while any job runs. */
export const WHILE_JOB_RUNS = new Set([
  'get_camera_output_status',
  'get_creative_models',
  'browse_creative_library',
  'get_creative_document',
  'get_creative_capabilities',
  'get_audio_state',
  'list_creative_devices',
  'get_control_input_state',
  'get_creative_library',
  'list_live_video_sources',
  'get_parameter_details',
  'status',
  'get_editor_state',
  'get_project_snapshot',
  'get_selected_layers',
  'get_effect_catalog',
  'get_effect_details',
  'get_presets',
  'get_driver_catalog',
  'get_preview_catalog',
  'render_catalog_preview',
  'get_render_metrics',
  'get_job',
  'cancel_job',
]);

const PLAYBACK_METHODS = new Set(['set_playback', 'toggle_playback', 'set_render_benchmark_playback']);
const PRESENT_OVERRIDE_METHODS = new Set([
  'configure_render_benchmark',
  'prepare_render_benchmark',
  'set_playback_perf_enabled',
  'set_native_present_override',
]);

export function revisionConflict(expected: unknown, current: number): string {
  return `REVISION_CONFLICT: Expected ${String(expected)}, current ${current}; read the project again`;
}

const jobs = new JobTable();
// An export job renders from the open document until it ends: the person may not close or
// replace that document meanwhile.
holdDocumentWhile(() => (jobs.running().some((e) => e.record.method === 'export_animation_file') ? EXPORT_HOLDS_DOCUMENT : null));
let current: RequestContext | null = null;
let chain: Promise<void> = Promise.resolve();
let dispatcher: MethodDispatcher = async (method) => {
  throw new Error(`Unknown quorvane automation method "${method}"`);
};
const noReadings: ReadingStart = () => undefined;
let startReadings = noReadings;

/**
 * The methods and, optionally, the start of the native readings a method takes. Those readings
 * change nothing, so they are asked beside the request's liveness check instead of after it: a
 * request that a check then refuses uses none of them.
 */
export function setMethodDispatcher(next: MethodDispatcher, readings: ReadingStart = noReadings): void {
  dispatcher = next;
  startReadings = readings;
}

export function jobTable(): JobTable {
  return jobs;
}

/** The request being handled now (not a background job). */
export function currentRequest(): RequestContext | null {
  return current;
}

function isPlaying(): boolean {
  const t = useTimelineStore.getState();
  return t.timeline.isPlaying || t.isCachedPlaybackActive;
}

/** Clears the playback mark whenever playback stops while no request is being handled. */
export function followPlaybackOwner(): () => void {
  return useTimelineStore.subscribe((s, p) => {
    const was = p.timeline.isPlaying || p.isCachedPlaybackActive;
    const now = s.timeline.isPlaying || s.isCachedPlaybackActive;
    if (was && !now && current === null) clearOwner('playback');
  });
}

function keepAlive(requestId: string, clientId: string): () => void {
  const timer = setInterval(() => {
    invoke('begin_automation_request', { requestId }).catch(() => void stopClientWork(clientId));
  }, KEEP_ALIVE_MS);
  return () => clearInterval(timer);
}

async function quietly(what: string, run: () => unknown): Promise<void> {
  try {
    await run();
  } catch (err) {
    log.warn(`${what} failed while stopping automation work`, { error: errorText(err) });
  }
}

/** Steps that the areas owning other work add to every client's stop, by what they end. */
const stopSteps = new Map<string, (clientId: string | undefined) => unknown>();

/** Adds a step to every client's stop, run after its jobs have settled; `clientId` as for `stopClientWork`. */
export function addClientStopStep(what: string, stop: (clientId: string | undefined) => unknown): void {
  stopSteps.set(what, stop);
}

/** Stops the work that `clientId` started, or every client's when none is named. */
export async function stopClientWork(clientId?: string): Promise<void> {
  const kinds: [OwnedKind, () => Promise<void>][] = [
    ['takeRecording', stopActions.takeRecording],
    ['monitoring', stopActions.monitoring],
    ['controlInput', stopActions.controlInput],
    ['virtualCamera', stopActions.virtualCamera],
    ['canvasOutput', stopActions.canvasOutput],
  ];
  for (const [kind, stop] of kinds) {
    if (!ownedBy(kind, clientId)) continue;
    clearOwner(kind);
    await quietly(kind, stop);
  }
  for (const layerId of liveVideoLayersOf(clientId)) {
    clearLiveVideoOwner(layerId);
    await quietly('live video', () => stopActions.liveVideo(layerId));
  }
  for (const entry of clientWorkOf(clientId)) {
    if (entry.cancelled) continue;
    entry.cancelled = true;
    await quietly(entry.kind, () => stopActions.cancelWork(entry));
  }
  const running = jobs.running(clientId);
  for (const job of running) {
    job.cancelled = true;
    if (job.record.method === 'export_animation_file') await cancelNativeExport();
  }
  await Promise.all(running.map((j) => j.settled));
  for (const [what, stop] of stopSteps) await quietly(what, () => stop(clientId));
  if (ownedBy('playback', clientId)) {
    clearOwner('playback');
    await quietly('playback', stopActions.pausePlayback);
  }
  if (ownedBy('nativePresentOverride', clientId)) {
    clearOwner('nativePresentOverride');
    await quietly('native presentation override', stopActions.restoreNativePresent);
  }
  if (current && (clientId === undefined || current.clientId === clientId)) await invoke('cancel_render').catch(() => {});
}

/** Whether the job that runs under `ctx` has been stopped (never for a request that is no job). */
export function jobStopped(ctx: RequestContext): boolean {
  return jobs.get(ctx.requestId)?.cancelled === true;
}

/**
 * Sends the native animation export of the job that runs under `ctx` and waits for its end; a job
 * already stopped sends nothing and fails with the stop's text.
 */
export async function sendJobExport(ctx: RequestContext, send: () => Promise<unknown>): Promise<void> {
  if (jobs.get(ctx.requestId)?.cancelled) throw new Error(CONTROL_STOPPED);
  nativeExportRequested();
  await send();
}

/** An `animation:progress` event: every running job's progress, and the cancel a stopped export still owes. */
export function onAnimationProgress(percentage: unknown): void {
  jobs.setProgress(percentage);
  nativeExportProgressed();
}

function paramsOf(request: AutomationRequest): Params {
  const p = request.params;
  return p !== null && typeof p === 'object' && !Array.isArray(p) ? (p as Params) : {};
}

function withRevision(result: unknown): Params {
  if (result !== null && typeof result === 'object' && !Array.isArray(result)) return { ...(result as Params), revision: currentRevision() };
  return { value: result === undefined ? null : result, revision: currentRevision() };
}

function jobAnswer(entry: JobEntry): Params {
  return { ...entry.record, revision: currentRevision() };
}

function startJob(request: AutomationRequest, params: Params, jobId: string): JobEntry {
  const record: JobRecord = { id: jobId, clientId: request.clientId, method: request.method, state: 'running', startedAt: Date.now(), progress: 0 };
  let settle: () => void = () => {};
  const settled = new Promise<void>((resolve) => (settle = resolve));
  const entry = jobs.add(record, settled);
  setTimeout(async () => {
    const ctx: RequestContext = { requestId: jobId, clientId: request.clientId, expiresAtUnixMs: Date.now() + JOB_DEADLINE_MS };
    const stopKeepAlive = keepAlive(jobId, request.clientId);
    try {
      // A stop that came before this turn leaves the job unstarted.
      if (entry.cancelled) throw new Error(CONTROL_STOPPED);
      const result = await dispatcher(request.method, { ...params, _requestId: jobId }, ctx);
      if (entry.cancelled) Object.assign(record, { state: 'cancelled', error: CONTROL_STOPPED });
      else Object.assign(record, { state: 'completed', result, progress: 1 });
    } catch (err) {
      if (entry.cancelled) Object.assign(record, { state: 'cancelled', error: CONTROL_STOPPED });
      else Object.assign(record, { state: 'failed', error: errorText(err) });
    } finally {
      stopKeepAlive();
      await invoke('finish_mcp_job', { jobId }).catch(() => {});
      settle();
    }
  }, 0);
  return entry;
}

function isPromiseLike(value: unknown): value is PromiseLike<unknown> {
  return value !== null && (typeof value === 'object' || typeof value === 'function') && typeof (value as PromiseLike<unknown>).then === 'function';
}

type Reply = (result: unknown, error: string | null) => void;

// A method that answers at once is replied to at once, before the work its edit started (the
// views' re-render, the canvas render) runs: those are queued behind the current task.
async function runRequest(request: AutomationRequest, reply: Reply): Promise<unknown> {
  const { requestId, clientId, method } = request;
  if (!Number.isSafeInteger(request.expiresAtUnixMs) || request.expiresAtUnixMs <= Date.now()) throw new Error(REQUEST_EXPIRED);
  const begun = invoke('begin_automation_request', { requestId });
  const readings = startReadings(method);
  await begun;
  const params = paramsOf(request);
  if (params.expectedRevision !== undefined && params.expectedRevision !== currentRevision())
    throw new Error(revisionConflict(params.expectedRevision, currentRevision()));
  if (method === 'get_job' || method === 'cancel_job') {
    const entry = jobs.ofClient(params.jobId, clientId);
    if (!entry) throw new Error(JOB_NOT_FOUND);
    if (method === 'cancel_job' && entry.record.state === 'running') await stopClientWork(clientId);
    return jobAnswer(entry);
  }
  if (jobs.anyRunning() && !WHILE_JOB_RUNS.has(method)) throw new Error(BUSY);
  useAutomationActivityStore.getState().begin(method);
  if (toolOf(method)?.background) {
    const jobId = crypto.randomUUID();
    await invoke('retain_mcp_job', { requestId, jobId });
    return jobAnswer(startJob(request, params, jobId));
  }
  const ctx: RequestContext = { requestId, clientId, expiresAtUnixMs: request.expiresAtUnixMs, readings };
  current = ctx;
  const stopKeepAlive = keepAlive(requestId, clientId);
  if (PLAYBACK_METHODS.has(method)) markOwner('playback', clientId);
  if (PRESENT_OVERRIDE_METHODS.has(method)) markOwner('nativePresentOverride', clientId);
  const done = () => {
    stopKeepAlive();
    if (PLAYBACK_METHODS.has(method) && !isPlaying()) clearOwner('playback');
    current = null;
  };
  let answer: unknown;
  try {
    answer = dispatcher(method, { ...params, _requestId: requestId }, ctx);
  } catch (err) {
    done();
    reply(null, errorText(err));
    throw err;
  }
  if (!isPromiseLike(answer)) {
    done();
    const result = withRevision(answer);
    reply(result, null);
    return result;
  }
  try {
    return withRevision(await answer);
  } finally {
    done();
  }
}

async function handleRequest(request: AutomationRequest): Promise<void> {
  const method = typeof request?.method === 'string' ? request.method : '';
  let sent: Promise<void> | null = null;
  const reply: Reply = (result, error) => {
    if (sent) return;
    useAutomationActivityStore.getState().finish(method, error === null);
    sent = invoke('automation_control_reply', { requestId: request.requestId, result: error === null ? result : null, error }).then(
      () => {},
      (err) => log.debug('MCP reply no longer pending', { requestId: request.requestId, error: errorText(err) }),
    );
  };
  try {
    startRevisionTracking();
    reply(await runRequest(request, reply), null);
  } catch (err) {
    reply(null, errorText(err));
  }
  await sent;
}

/** Queues a request behind the ones before it; settles when its reply was sent. */
export function enqueueRequest(request: AutomationRequest): Promise<void> {
  // A request that could not be handled at all (a malformed event) must not hold up the ones after it.
  chain = chain
    .then(() => handleRequest(request))
    .catch((err) => log.error('MCP request handling failed', { error: errorText(err) }));
  return chain;
}

export function resetRequestsForTests(): void {
  jobs.clear();
  current = null;
  chain = Promise.resolve();
}
