// The Canvas Output page on the browser path (a host without a native Canvas Output
// presenter): the page pulls each new frame with `take_realtime_output_frame`, paints it and
// reports its presentations; it answers the editor's flush requests once everything it
// presented has been reported.
import { invoke, listen, type Unlisten } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { FramePuller, type InlineFrame } from './framePuller';
import { MetricsReporter, presentationTime, type PresentationBatch } from './metricsReporter';
import { OutputPresenter } from './outputPresenter';
import {
  FLUSH_EVENT,
  FLUSH_FAILED_LOG,
  MISSING_ACTIVATION_TEXT,
  REJECTED_READINESS_TEXT,
  SESSION_EVENT,
  activationGenerationOf,
  firstCharacters,
  makeTransportIdentity,
  readFlushRequest,
  type FlushRequest,
  type TransportIdentity,
} from './readiness';

export const CLEAR_EVENT = 'quorvane:realtime-output-clear';
export const FRAME_EVENT = 'quorvane:realtime-output-frame';
export const SUBSCRIBE_FAILED_LOG = 'Failed to subscribe to realtime output frames';

export type BrowserPageState = 'loading' | 'subscribed' | 'pulling' | 'failed' | 'closed';

export interface BrowserOutputPageOptions {
  search: string;
  /** The element the picture's canvas goes in. */
  host: HTMLElement;
  console?: Pick<Console, 'error' | 'warn'>;
}

export class BrowserOutputPage {
  state: BrowserPageState = 'loading';
  identity: TransportIdentity | null = null;
  /** The session the editor told this page last. */
  session: number | null = null;
  presenter: OutputPresenter;
  reporter: MetricsReporter | null = null;
  puller: FramePuller | null = null;
  private unlisteners: Unlisten[] = [];
  private waitingFlush: FlushRequest | null = null;
  private flushing: Promise<void> | null = null;
  /** The newest request that came while a flush ran; it is served next. */
  private nextFlush: FlushRequest | null = null;
  private readonly out: Pick<Console, 'error' | 'warn'>;
  private readonly options: BrowserOutputPageOptions;

  constructor(options: BrowserOutputPageOptions) {
    this.options = options;
    this.out = options.console ?? console;
    this.presenter = new OutputPresenter(options.host);
  }

  private get closed(): boolean {
    return this.state === 'closed';
  }

  async start(): Promise<void> {
    try {
      const activation = activationGenerationOf(this.options.search);
      if (activation === null) throw new Error(MISSING_ACTIVATION_TEXT);
      const identity = makeTransportIdentity(activation);
      this.identity = identity;
      await this.subscribe(CLEAR_EVENT, () => this.clear());
      await this.subscribe(SESSION_EVENT, (payload) => this.onSession(payload));
      await this.subscribe(FLUSH_EVENT, (payload) => this.onFlush(payload));
      const session = await invoke<number>('get_realtime_output_presentation_session');
      if (this.closed) return;
      const start = Number.isSafeInteger(session) && session >= 0 ? session : 0;
      if (this.session === null) this.session = start;
      this.reporter = new MetricsReporter({
        session: this.session,
        send: (batch: PresentationBatch) => invoke<number>('report_realtime_output_app_presentations', { batch }),
        console: this.out,
      });
      const readinessGeneration = await invoke<number>('get_realtime_output_readiness_generation', { ...identity });
      if (this.closed) return;
      if (!Number.isSafeInteger(readinessGeneration) || readinessGeneration <= 0) throw new Error(REJECTED_READINESS_TEXT);
      this.puller = new FramePuller({
        take: (afterSequence, sharedFrameTransport) =>
          invoke<ArrayBuffer>('take_realtime_output_frame', { ...identity, afterSequence, sharedFrameTransport }),
        present: (frame) => this.present(frame),
        recordError: (identityName) => this.reporter?.record({ kind: 'error', identity: identityName }),
        console: this.out,
      });
      this.state = 'subscribed';
      await this.subscribe(FRAME_EVENT, (payload) => {
        if (Number.isSafeInteger(payload)) this.puller?.request(payload as number);
      });
      if (this.closed) return;
      this.puller.request(1);
      const accepted = await invoke<boolean>('acknowledge_realtime_output_readiness', { ...identity, readinessGeneration });
      if (this.closed) return;
      if (accepted !== true) throw new Error(REJECTED_READINESS_TEXT);
      this.state = 'pulling';
      const waiting = this.waitingFlush;
      this.waitingFlush = null;
      if (waiting) this.onFlush(waiting);
    } catch (error) {
      if (this.closed) return;
      this.state = 'failed';
      this.out.error(SUBSCRIBE_FAILED_LOG, errorText(error));
    }
  }

  private async subscribe(event: string, handler: (payload: unknown) => void): Promise<void> {
    const unlisten = await listen<unknown>(event, (e) => {
      if (!this.closed) handler(e.payload);
    });
    if (this.closed) unlisten();
    else this.unlisteners.push(unlisten);
  }

  private present(frame: InlineFrame): void {
    const outcome = this.presenter.paint(frame);
    if ('error' in outcome) this.reporter?.record({ kind: 'error', identity: outcome.error });
    else {
      this.options.host.dataset.sequence = String(frame.sequence);
      this.reporter?.record({
        kind: 'appPresented',
        sequence: frame.sequence,
        presentedAtMs: presentationTime(),
        transport: 'inline',
        presenter: outcome.presenter,
      });
    }
  }

  private clear(): void {
    this.puller?.clear();
    this.presenter.clear();
  }

  private onSession(payload: unknown): void {
    if (!Number.isSafeInteger(payload) || (payload as number) < 0) return;
    this.session = payload as number;
    this.reporter?.setSession(this.session);
  }

  private onFlush(payload: unknown): void {
    const request = readFlushRequest(payload);
    if (!request || this.closed) return;
    if (this.state !== 'pulling') {
      this.waitingFlush = request;
      return;
    }
    if (request.session !== this.session) return;
    // One flush runs at a time. The editor gives up on a request once it sends a newer one,
    // so the newest that came meanwhile is served when the current one has been answered.
    if (this.flushing) {
      this.nextFlush = request;
      return;
    }
    this.flushing = this.serveFlush(request).finally(() => {
      this.flushing = null;
      const next = this.nextFlush;
      this.nextFlush = null;
      if (next) this.onFlush(next);
    });
  }

  private async serveFlush(request: FlushRequest): Promise<void> {
    let error: string | null = null;
    try {
      this.reporter!.setSession(request.session);
      if (request.acceptedSequence) this.puller!.request(request.acceptedSequence);
      await this.puller!.whenIdle();
      await this.reporter!.flush();
    } catch (e) {
      error = firstCharacters(errorText(e));
      this.out.warn(FLUSH_FAILED_LOG, error);
    }
    if (this.closed) return;
    try {
      await invoke('acknowledge_realtime_output_presentation_flush', {
        requestId: request.requestId,
        session: request.session,
        success: error === null,
        ...(error !== null ? { error } : {}),
      });
    } catch (e) {
      this.out.warn(FLUSH_FAILED_LOG, errorText(e));
    }
  }

  /** The flush being answered, if any. */
  flushInProgress(): Promise<void> | null {
    return this.flushing;
  }

  dispose(): void {
    this.state = 'closed';
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    this.puller?.dispose();
    this.reporter?.dispose();
    this.presenter.dispose();
    this.waitingFlush = null;
    this.nextFlush = null;
  }
}
