// The Canvas Output page's side of its activation: it proves which activation it shows with
// the generation from its address, a document generation of its own and a transport nonce,
// and acknowledges readiness once the editor has bound them, which completes the main
// window's switch-on. It follows the presentation session the editor tells it and answers
// the editor's telemetry flush requests for that session.
//
// The page only reaches the editor through the bridge; every failure is logged in the
// window's console and leaves the window as it is.
import { invoke, listen, type Unlisten } from '../bridge';
import { errorText } from '../shell/commandErrors';

export const SESSION_EVENT = 'quorvane:realtime-output-presentation-session';
export const FLUSH_EVENT = 'quorvane:realtime-output-presentation-flush';

export const MISSING_ACTIVATION_TEXT = 'Canvas Output activation generation is missing or invalid';
export const REJECTED_READINESS_TEXT = 'Canvas Output readiness generation was rejected';
export const NONCE_EXHAUSTED_TEXT = 'Canvas Output transport nonce space is exhausted';
export const HANDSHAKE_FAILED_LOG = 'Failed to establish native Canvas Output readiness';
export const FLUSH_FAILED_LOG = 'Failed to flush realtime output presentation metrics';
/** A flush acknowledgement's error keeps at most this many characters. */
export const FLUSH_ERROR_MAX_CHARACTERS = 512;

const DOCUMENT_KEY = '__quorvaneCanvasOutputDocument';

export interface TransportIdentity {
  activationGeneration: number;
  documentGeneration: string;
  transportNonce: number;
}

export interface FlushRequest {
  requestId: number;
  session: number;
  acceptedSequence?: number | null;
}

export type PageState = 'loading' | 'handshake' | 'ready' | 'failed' | 'closed';

const isPositiveSafe = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) > 0;

/** The activation generation of a page address's query: a positive decimal safe integer. */
export function activationGenerationOf(search: string): number | null {
  const text = new URLSearchParams(search).get('activationGeneration');
  if (text === null || !/^[0-9]+$/.test(text)) return null;
  const value = Number(text);
  return isPositiveSafe(value) ? value : null;
}

interface DocumentRecord {
  documentGeneration: string;
  lastNonce: number;
}

function newDocumentGeneration(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

/** This document's record, made once and kept under a well-known key. */
function documentRecord(): DocumentRecord {
  const g = globalThis as unknown as Record<string, DocumentRecord | undefined>;
  let record = g[DOCUMENT_KEY];
  if (!record || typeof record.documentGeneration !== 'string' || !Number.isSafeInteger(record.lastNonce)) {
    record = { documentGeneration: newDocumentGeneration(), lastNonce: 0 };
    g[DOCUMENT_KEY] = record;
  }
  return record;
}

/** A new identity for `activationGeneration`: this document's generation and its next nonce. */
export function makeTransportIdentity(activationGeneration: number): TransportIdentity {
  const record = documentRecord();
  if (record.lastNonce >= Number.MAX_SAFE_INTEGER) throw new Error(NONCE_EXHAUSTED_TEXT);
  record.lastNonce += 1;
  return { activationGeneration, documentGeneration: record.documentGeneration, transportNonce: record.lastNonce };
}

/** The first `max` characters of `text` (code points, so a pair is never split). */
export function firstCharacters(text: string, max = FLUSH_ERROR_MAX_CHARACTERS): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join('');
}

export function readFlushRequest(payload: unknown): FlushRequest | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (!Number.isSafeInteger(p.requestId) || !Number.isSafeInteger(p.session)) return null;
  const accepted = p.acceptedSequence;
  return {
    requestId: p.requestId as number,
    session: p.session as number,
    acceptedSequence: Number.isSafeInteger(accepted) ? (accepted as number) : null,
  };
}

export interface CanvasOutputPageOptions {
  /** The page address's query ("?activationGeneration=N"). */
  search: string;
  /** Brings the session's telemetry up to date before a flush is acknowledged. */
  flushTelemetry?: (request: FlushRequest) => Promise<void>;
  /** The window's console. */
  console?: Pick<Console, 'error' | 'warn'>;
}

/** One document of the Canvas Output page. */
export class CanvasOutputPage {
  state: PageState = 'loading';
  identity: TransportIdentity | null = null;
  readinessGeneration = 0;
  /** The presentation session the editor told this page, or null before it did. */
  session: number | null = null;
  onChange: (() => void) | null = null;

  private readonly options: CanvasOutputPageOptions;
  private readonly out: Pick<Console, 'error' | 'warn'>;
  private unlisteners: Unlisten[] = [];
  private waitingFlush: FlushRequest | null = null;
  private flushing: Promise<void> | null = null;

  constructor(options: CanvasOutputPageOptions) {
    this.options = options;
    this.out = options.console ?? console;
  }

  /** Subscribes to the editor's events, then runs the handshake; resolves when it ended. */
  async start(): Promise<void> {
    try {
      this.unlisteners.push(await listen<unknown>(SESSION_EVENT, (e) => this.onSession(e.payload)));
      this.unlisteners.push(await listen<unknown>(FLUSH_EVENT, (e) => this.onFlush(e.payload)));
      if (this.state === 'closed') return this.dispose();
      this.set('handshake');
      await this.handshake();
      if (this.isClosed()) return;
      this.set('ready');
      // A flush request that came in during the handshake is served now.
      const waiting = this.waitingFlush;
      this.waitingFlush = null;
      if (waiting) this.onFlush(waiting);
    } catch (error) {
      if (this.isClosed()) return;
      this.out.error(HANDSHAKE_FAILED_LOG, errorText(error));
      this.set('failed');
    }
  }

  private isClosed(): boolean {
    return this.state === 'closed';
  }

  private async handshake(): Promise<void> {
    const activationGeneration = activationGenerationOf(this.options.search);
    if (activationGeneration === null) throw new Error(MISSING_ACTIVATION_TEXT);
    const identity = makeTransportIdentity(activationGeneration);
    this.identity = identity;
    const readinessGeneration = await invoke<number>('get_realtime_output_readiness_generation', { ...identity });
    if (this.isClosed()) return;
    if (!isPositiveSafe(readinessGeneration)) throw new Error(REJECTED_READINESS_TEXT);
    this.readinessGeneration = readinessGeneration;
    const accepted = await invoke<boolean>('acknowledge_realtime_output_readiness', {
      ...identity,
      readinessGeneration,
    });
    if (accepted !== true) throw new Error(REJECTED_READINESS_TEXT);
  }

  private onSession(payload: unknown): void {
    if (!Number.isSafeInteger(payload) || (payload as number) < 0) return;
    this.session = payload as number;
    this.onChange?.();
  }

  private onFlush(payload: unknown): void {
    const request = readFlushRequest(payload);
    if (!request || this.isClosed()) return;
    if (this.state !== 'ready') {
      this.waitingFlush = request;
      return;
    }
    // Requests for another session are not this page's; one flush runs at a time.
    if (this.session !== null && request.session !== this.session) return;
    if (this.flushing) return;
    this.flushing = this.serveFlush(request).finally(() => (this.flushing = null));
  }

  private async serveFlush(request: FlushRequest): Promise<void> {
    let success = true;
    let error: string | null = null;
    try {
      if (this.options.flushTelemetry) await this.options.flushTelemetry(request);
    } catch (e) {
      success = false;
      error = firstCharacters(errorText(e));
      this.out.warn(FLUSH_FAILED_LOG, error);
    }
    if (this.isClosed()) return;
    try {
      await invoke<boolean>('acknowledge_realtime_output_presentation_flush', {
        requestId: request.requestId,
        session: request.session,
        success,
        ...(error !== null ? { error } : {}),
      });
    } catch (e) {
      this.out.warn(FLUSH_FAILED_LOG, errorText(e));
    }
  }

  /** Whether a flush is being answered. */
  flushInProgress(): Promise<void> | null {
    return this.flushing;
  }

  private set(state: PageState): void {
    if (this.state === state) return;
    this.state = state;
    this.onChange?.();
  }

  /** Closing the window: every subscription ends and nothing more is sent. */
  dispose(): void {
    this.state = 'closed';
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    this.waitingFlush = null;
  }
}

/** Starts the page of this document's address. */
export function startCanvasOutputPage(options: CanvasOutputPageOptions): CanvasOutputPage {
  const page = new CanvasOutputPage(options);
  void page.start();
  return page;
}
