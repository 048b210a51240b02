// The page's usage-analytics client: it turns consent and sign-in into the native collection's
// configuration, holds the configuration token it got back and presents it with every event.
// No failure here ever reaches the user: every command error is swallowed.
import { invoke } from '../bridge';
import { parseCodedError } from '../shell/commandErrors';
import { ANALYTICS_DISCLOSURE_VERSION } from '../stores/settingsStore';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
export const CONTROL_UNAVAILABLE = 'PRODUCT_ANALYTICS_CONTROL_UNAVAILABLE';
const SAVE_DEDUP_MS = 30_000;

export type InitiatedBy = 'user' | 'automatic';
export type ExportKind = 'image' | 'video';
export type AnalyticsOperation = 'project_open' | 'project_save' | 'media_import' | 'still_export' | 'video_export';
export type AnalyticsErrorCode = 'decode' | 'io' | 'render' | 'encode' | 'unknown';

export interface AnalyticsEvent {
  event_type: string;
  properties: Record<string, unknown>;
}

export interface AnalyticsConfiguration {
  enabled: boolean;
  consentRevision: string | null;
  accountId: string | null;
}

export interface AnalyticsSnapshot {
  editedSinceOpen: boolean;
  editRevision: number;
  projectRevision: number;
  configurationRevision: number;
}

export interface SessionOptions {
  initiatedBy?: InitiatedBy;
  origin?: string;
}

/** How an image or video opened as the source is recorded. */
export interface SourceOpenOptions extends SessionOptions {
  /** False: opening it creates no project of its own (the caller records the project). */
  recordProject?: boolean;
}

interface ClientState {
  enabled: boolean;
  token: string | null;
  revision: number;
  control: Promise<string> | null;
  projectRevision: number;
  editedSinceOpen: boolean;
  editRevision: number;
  lastEditAt: number;
  lastSaveRevision: number;
  lastSaveAt: number;
  automatic: boolean;
  projectPresent: boolean;
  tour: boolean;
  lastEligible: boolean | null;
}

function initialState(): ClientState {
  return {
    enabled: false,
    token: null,
    revision: 0,
    control: null,
    projectRevision: 0,
    editedSinceOpen: false,
    editRevision: 0,
    lastEditAt: -Infinity,
    lastSaveRevision: -1,
    lastSaveAt: -Infinity,
    automatic: false,
    projectPresent: false,
    tour: false,
    lastEligible: null,
  };
}

let state = initialState();
let clock: () => number = () => performance.now();

/** Forgets everything (the page's state at load); tests start from here. */
export function resetAnalyticsClientForTests(now?: () => number): void {
  state = initialState();
  clock = now ?? (() => performance.now());
}

export function analyticsNow(): number {
  return clock();
}

export function isConsentRevision(value: unknown): value is string {
  return typeof value === 'string' && UUID_V4.test(value);
}

export function isAnalyticsEnabled(): boolean {
  return state.enabled && state.token !== null;
}

export function lastEditTime(): number {
  return state.lastEditAt;
}

export function sessionAutomatic(): boolean {
  return state.automatic || state.tour;
}

function eligible(): boolean {
  return state.projectPresent && !state.automatic && !state.tour;
}

function sendEligibility(force = false): void {
  if (!state.enabled || !state.token) return;
  const now = eligible();
  if (!force && state.lastEligible === now) return;
  state.lastEligible = now;
  invoke('product_analytics_set_activity_eligibility', { configurationToken: state.token, eligible: now }).catch(() => {});
}

function controlId(): Promise<string> {
  if (!state.control) {
    let request: Promise<unknown>;
    try {
      request = invoke<unknown>('product_analytics_begin_control');
    } catch {
      request = Promise.reject(new Error(CONTROL_UNAVAILABLE));
    }
    state.control = request.then(
      (id) => {
        if (typeof id !== 'string' || id === '') throw new Error(CONTROL_UNAVAILABLE);
        return id;
      },
      () => {
        throw new Error(CONTROL_UNAVAILABLE);
      },
    );
    // The kept rejection is looked at by every later request; this keeps it from counting as unhandled.
    state.control.catch(() => {});
  }
  return state.control;
}

export async function configureAnalytics(config: AnalyticsConfiguration): Promise<void> {
  const wanted = config.enabled && isConsentRevision(config.consentRevision);
  const consentRevision = wanted ? config.consentRevision : null;
  state.revision += 1;
  const revision = state.revision;
  state.enabled = false;
  state.token = null;
  state.lastEligible = null;
  state.editedSinceOpen = false;
  state.lastEditAt = -Infinity;
  state.lastSaveRevision = -1;
  state.lastSaveAt = -Infinity;
  try {
    const control = await controlId();
    if (revision !== state.revision) return;
    const reply = await invoke<Record<string, unknown> | null>('product_analytics_configure', {
      enabled: wanted,
      consentRevision,
      accountId: config.accountId,
      controlId: control,
      requestRevision: revision,
      disclosureVersion: ANALYTICS_DISCLOSURE_VERSION,
    });
    if (revision !== state.revision) return;
    const token = reply?.configurationToken;
    if (wanted && reply?.enabled === true && reply?.excluded !== true && typeof token === 'string' && token !== '') {
      state.enabled = true;
      state.token = token;
      sendEligibility(true);
    }
  } catch {
    // Ends silently; the next configuration change tries again.
  }
}

export function stopAnalytics(): void {
  state.enabled = false;
  state.token = null;
  state.lastEligible = null;
  state.revision += 1;
}

export async function trackAnalyticsEvent(event: AnalyticsEvent): Promise<void> {
  if (!state.enabled || !state.token || state.tour) return;
  const revision = state.revision;
  try {
    await invoke('product_analytics_track', { event, configurationToken: state.token });
    if (revision !== state.revision || !state.enabled) return;
    if (event.event_type === 'export_completed' || event.event_type === 'project_saved') {
      await invoke('product_analytics_flush');
    }
  } catch {
    // Analytics failures never reach the user.
  }
}

export function beginProjectSession(options: SessionOptions = {}): void {
  state.projectRevision += 1;
  state.editedSinceOpen = false;
  state.editRevision = 0;
  state.lastSaveRevision = -1;
  state.lastSaveAt = -Infinity;
  state.lastEditAt = -Infinity;
  state.automatic = options.initiatedBy === 'automatic';
  state.projectPresent = false;
  sendEligibility();
}

export function markSourceOpened(options: SessionOptions = {}): void {
  state.automatic = options.initiatedBy === 'automatic';
  state.projectPresent = true;
  sendEligibility();
}

export function markProjectEdited(): void {
  if (!state.enabled || state.tour) return;
  state.editedSinceOpen = true;
  state.editRevision += 1;
  state.lastEditAt = clock();
  state.automatic = false;
  state.projectPresent = true;
  sendEligibility();
}

export function setAnalyticsTourActive(active: boolean): void {
  if (state.tour === active) return;
  state.tour = active;
  sendEligibility();
}

export function captureAnalyticsSnapshot(): AnalyticsSnapshot | null {
  if (!state.enabled || state.automatic || state.tour) return null;
  return {
    editedSinceOpen: state.editedSinceOpen,
    editRevision: state.editRevision,
    projectRevision: state.projectRevision,
    configurationRevision: state.revision,
  };
}

function current(snapshot: AnalyticsSnapshot | null): snapshot is AnalyticsSnapshot {
  return snapshot !== null && state.enabled && snapshot.configurationRevision === state.revision;
}

function recordSessionStart(eventType: string, origin: string, options: SessionOptions): void {
  beginProjectSession(options);
  state.projectPresent = true;
  sendEligibility();
  void trackAnalyticsEvent({
    event_type: eventType,
    properties: { origin, initiated_by: options.initiatedBy ?? 'user' },
  });
}

export function recordProjectCreated(options: SessionOptions = {}): void {
  recordSessionStart('project_created', options.origin ?? 'blank', options);
}

export function recordProjectOpened(origin: 'saved' | 'example', options: SessionOptions = {}): void {
  recordSessionStart('project_opened', origin, options);
}

export function recordProjectSaved(firstSave: boolean, snapshot: AnalyticsSnapshot | null): void {
  if (!current(snapshot)) return;
  const sameSession = snapshot.projectRevision === state.projectRevision;
  const now = clock();
  if (
    !firstSave &&
    sameSession &&
    snapshot.editRevision === state.lastSaveRevision &&
    now - state.lastSaveAt < SAVE_DEDUP_MS
  ) {
    return;
  }
  void trackAnalyticsEvent({
    event_type: 'project_saved',
    properties: { first_save: firstSave, edited_since_open: snapshot.editedSinceOpen },
  });
  if (sameSession) {
    state.lastSaveRevision = snapshot.editRevision;
    state.lastSaveAt = now;
  }
}

export function recordMediaImported(kind: 'image' | 'video' | 'audio'): void {
  if (state.automatic) return;
  void trackAnalyticsEvent({ event_type: 'media_import_completed', properties: { media_kind: kind } });
}

/**
 * Runs an import of the user's into the open project (a layer's image or video, a texture
 * map, a dropped file) and records it: "media_import_completed" with `kind` when it
 * succeeded, "operation_failed" media_import, decode when it threw (the error goes on).
 */
export async function recordedImport<T>(kind: 'image' | 'video' | 'audio', work: () => Promise<T>): Promise<T> {
  let result: T;
  try {
    result = await work();
  } catch (err) {
    recordOperationFailed('media_import', 'decode');
    throw err;
  }
  recordMediaImported(kind);
  return result;
}

/**
 * An image or video opened as the document's source: a project of the caller's origin (else
 * "media") when none was open, unless `recordProject` is false; the import itself unless the
 * origin is "example" or the action automatic.
 */
export function recordSourceOpened(kind: 'image' | 'video', hadProject: boolean, options: SourceOpenOptions = {}): void {
  markSourceOpened(options);
  if (!hadProject && options.recordProject !== false) {
    recordProjectCreated({ origin: options.origin ?? 'media', initiatedBy: options.initiatedBy });
  }
  if (options.origin !== 'example' && options.initiatedBy !== 'automatic') recordMediaImported(kind);
}

/** A source that failed to open: "operation_failed" media_import, decode, unless automatic. */
export function recordSourceOpenFailed(options: SourceOpenOptions = {}): void {
  if (options.initiatedBy !== 'automatic') recordOperationFailed('media_import', 'decode');
}

export function recordOperationFailed(operation: AnalyticsOperation, errorCode?: AnalyticsErrorCode): void {
  void trackAnalyticsEvent({
    event_type: 'operation_failed',
    properties: { operation, error_code: errorCode ?? 'unknown' },
  });
}

/**
 * A still export that failed: still_export with render when the render failed, else io. A
 * render that was cancelled (a newer source superseded the export) records nothing.
 */
export function recordStillExportFailed(error: unknown, writing: boolean): void {
  if (parseCodedError(error)?.code === 'RENDER_CANCELLED') return;
  recordOperationFailed('still_export', writing ? 'io' : 'render');
}

export function exportDurationBucket(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 1) return 'lt1s';
  if (seconds < 10) return '1_10s';
  if (seconds < 60) return '10_60s';
  if (seconds < 300) return '1_5m';
  return 'gte5m';
}

export function activityDurationBucket(ms: number): string {
  if (ms <= 15_000) return '1_15s';
  if (ms <= 30_000) return '16_30s';
  return '31_60s';
}

export function recordExportCompleted(
  kind: ExportKind,
  format: string,
  seconds: number,
  snapshot: AnalyticsSnapshot | null,
): void {
  if (!current(snapshot)) return;
  void trackAnalyticsEvent({
    event_type: 'export_completed',
    properties: {
      media_kind: kind,
      format,
      duration_bucket: exportDurationBucket(seconds),
      edited_since_open: snapshot.editedSinceOpen,
    },
  });
}
