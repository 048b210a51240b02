// The native live-audio session as the page holds it: arming with a fresh session token per
// start (epochs tell a superseded arm that it lost), disarming that stops only its own session,
// the frames of the session with the stall watchdog, the levels, file transport, beat controls,
// tempo-grid demand and monitor routing sent with their own revisions, and takes.
import type { AudioMixerInput, BeatSettings } from '../audioSource';
import { mixIdentity, roundTime, timelineSpan } from '../audioSource';
import type { LiveAudioFrame } from '../drivers/liveSignal';
import { takeAnalysis, type CapturedFrame, type TakeAnalysis } from './takeAnalysis';

export const FRAME_EVENT = 'quorvane:live-audio-frame';
export const WATCHDOG_MS = 1000;
export const STALL_MS = 1500;

export type LiveStatus = 'idle' | 'monitoring' | 'error';

export interface BeatControls {
  settings: BeatSettings;
  category: string;
}

export interface FinishedTake {
  path: string;
  filename?: string;
  durationSecs: number;
  sampleRate?: number;
  startTimelineSec: number;
}

export interface LiveEnv {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  uuid(): string;
  now(): number;
  error(title: string, detail: string, cause?: unknown): void;
  warning(title: string, detail?: string): void;
  info(title: string): void;
  log(message: string, cause?: unknown): void;
  status(status: LiveStatus): void;
  /** The timeline time, whether it plays, and how many times the playhead was moved by a seek. */
  transport(): { timeSecs: number; playing: boolean; seeks?: number };
  /** Rebakes the driver regions from a take; answers how many were baked. */
  bakeTake(analysis: TakeAnalysis, startTimelineSec: number): number;
  /** Puts the take's WAV in place as the project audio; false when it did not (another project opened). */
  useTakeAudio(take: FinishedTake): boolean | void | Promise<boolean | void>;
}

const message = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : JSON.stringify(e));
const isSystemAudio = (i: AudioMixerInput) => i.kind === 'live' && (i.deviceName === 'System audio' || i.deviceId === 'System audio');

/**
 * The clip and fade times of a file input as the session mixes it. The session reads the raw
 * prepared source at timeline time plus the input's offset, so these are timeline times, not
 * times of the source.
 */
function liveFileTiming(f: AudioMixerInput): Record<string, number> {
  const span = timelineSpan(f, f.durationSecs);
  if (!span) return {};
  const timing: Record<string, number> = {
    clipStartSec: roundTime(span.start),
    fadeStartSec: roundTime(span.start),
    fadeInSec: f.fadeInSec ?? 0,
    fadeOutSec: f.fadeOutSec ?? 0,
  };
  if (Number.isFinite(span.end)) timing.clipEndSec = timing.fadeEndSec = roundTime(span.end);
  return timing;
}

interface Arm {
  identity: string;
  promise: Promise<string | null>;
}

export class LiveAudioSession {
  private epoch = 0;
  private token: string | null = null;
  private arm_: Arm | null = null;
  /** The latest start or stop not yet answered; a new start waits for it. */
  private pendingNative: Promise<unknown> | null = null;
  private unlisten: Promise<() => void> | null = null;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private lastTMs = -Infinity;
  private lastFrameAt = 0;
  private errorShown = false;
  private stalled_ = false;
  private latest_: LiveAudioFrame | null = null;
  private inputs: AudioMixerInput[] = [];
  private readonly revisions = { levels: 0, transport: 0, beat: 0, grid: 0 };
  private controls: BeatControls | null = null;
  private controlsSentKey: string | null = null;
  private gridSent: boolean | null = null;
  private gridWanted = false;
  private monitorOn = false;
  private capture: CapturedFrame[] | null = null;
  private recording = false;
  /**
   * The take recording's start while it is not yet answered. The host runs each command as it
   * arrives, so a finish or cancel sent before the start has answered could reach it first: the
   * take's WAV would be lost, and the recording started after it would grow unseen.
   */
  private takeStart: Promise<void> | null = null;
  /** The seek count of the transport when the take's first frame was captured. */
  private takeSeeks: number | undefined = undefined;
  /** The timeline time playback last started or jumped to, while it plays. */
  private playedFrom: number | null = null;
  private readonly subscribers = new Set<(frame: LiveAudioFrame) => void>();
  private readonly clearedListeners = new Set<() => void>();
  status: LiveStatus = 'idle';

  constructor(private readonly env: LiveEnv) {}

  get sessionToken(): string | null {
    return this.token;
  }
  get latest(): LiveAudioFrame | null {
    return this.latest_;
  }
  get stalled(): boolean {
    return this.stalled_;
  }
  /** Whether an arm is starting the session. */
  get arming(): boolean {
    return this.arm_ !== null;
  }
  get takeArmed(): boolean {
    return this.capture !== null;
  }
  /** Frames captured by the armed take so far. */
  get takeFrames(): number {
    return this.capture?.length ?? 0;
  }

  subscribe(fn: (frame: LiveAudioFrame) => void): () => void {
    this.subscribers.add(fn);
    return () => {
      this.subscribers.delete(fn);
    };
  }

  /** Calls `fn` whenever the latest frame is gone: the capture ended, or the session was reset. */
  onLatestCleared(fn: () => void): () => void {
    this.clearedListeners.add(fn);
    return () => {
      this.clearedListeners.delete(fn);
    };
  }

  private clearLatest(): void {
    if (!this.latest_) return;
    this.latest_ = null;
    for (const fn of [...this.clearedListeners]) fn();
  }

  private setStatus(status: LiveStatus): void {
    this.status = status;
    this.env.status(status);
  }

  /** Clears a session left by an earlier page (the only stop without a token). */
  clearStale(): Promise<void> {
    const stop = this.env.invoke('stop_live_audio', { sessionToken: null }).catch((e) => this.env.log('stop of an earlier live audio session failed', e));
    this.track(stop);
    return stop.then(() => {});
  }

  private track(command: Promise<unknown>): void {
    const p: Promise<unknown> = command
      .catch(() => {})
      .finally(() => {
        if (this.pendingNative === p) this.pendingNative = null;
      });
    this.pendingNative = p;
  }

  /**
   * Arms the session for `inputs`; a running arm of the same mix is shared. Answers the session
   * token, or null when the arm failed or was superseded.
   */
  arm(inputs: readonly AudioMixerInput[], options: { controls: BeatControls; tempoGrid: boolean }): Promise<string | null> {
    const identity = mixIdentity(inputs);
    if (this.arm_ && this.arm_.identity === identity) {
      // The same mix with other levels: the start sends these once it answers.
      this.inputs = inputs.map((i) => ({ ...i }));
      return this.arm_.promise;
    }
    if (this.token && identity === mixIdentity(this.inputs) && this.status === 'monitoring') return Promise.resolve(this.token);
    const live = inputs.filter((i) => i.kind === 'live' && i.deviceId);
    if (!live.length) {
      this.env.warning('No audio input device selected');
      return Promise.resolve(null);
    }
    if (this.token) this.disarm();
    const epoch = ++this.epoch;
    this.reset();
    this.inputs = inputs.map((i) => ({ ...i }));
    this.controls = options.controls;
    this.gridWanted = options.tempoGrid;
    this.subscribeFrames();
    const arm: Arm = { identity, promise: this.start(epoch, inputs, live, options) };
    this.arm_ = arm;
    void arm.promise.finally(() => {
      if (this.arm_ === arm) this.arm_ = null;
    });
    return arm.promise;
  }

  /** Waits for the running arm of the same mix and answers its token. */
  async sessionFor(inputs: readonly AudioMixerInput[]): Promise<string> {
    if (!inputs.some((i) => i.kind === 'live' && i.deviceId)) throw new Error('Live audio capture has no live source');
    const identity = mixIdentity(inputs);
    const token = this.arm_ && this.arm_.identity === identity ? await this.arm_.promise : identity === mixIdentity(this.inputs) ? this.token : null;
    if (!token || token !== this.token) throw new Error('Live audio capture startup failed or was superseded');
    return token;
  }

  private reset(): void {
    this.lastTMs = -Infinity;
    this.clearLatest();
    this.errorShown = false;
    this.stalled_ = false;
    this.revisions.levels = this.revisions.transport = this.revisions.beat = this.revisions.grid = 0;
    this.controlsSentKey = null;
    this.gridSent = null;
    this.capture = null;
    this.recording = false;
  }

  private subscribeFrames(): void {
    if (this.unlisten) return;
    this.unlisten = this.env.listen(FRAME_EVENT, (payload) => this.onFrame(payload));
  }

  private async start(epoch: number, inputs: readonly AudioMixerInput[], live: AudioMixerInput[], options: { controls: BeatControls; tempoGrid: boolean }): Promise<string | null> {
    try {
      // Earlier starts and stops answer first: the native side runs session commands at once,
      // so a late stop or start could otherwise end the session this arm starts.
      while (this.pendingNative) await this.pendingNative;
      if (epoch !== this.epoch) return null;
      const files: Record<string, unknown>[] = [];
      for (const f of inputs.filter((i) => i.kind !== 'live' && i.path)) {
        const prepared = await this.env.invoke<{ path: string }>('prepare_timeline_audio_playback_source', { path: f.path, envelope: null, leaseId: null });
        files.push({ ...f, path: prepared.path, offsetSec: f.offsetSec, ...liveFileTiming(f) });
      }
      if (epoch !== this.epoch) return null;
      const sessionToken = this.env.uuid();
      const sentControls = JSON.stringify(options.controls);
      while (this.pendingNative) await this.pendingNative;
      if (epoch !== this.epoch) return null;
      const started = this.env.invoke('start_live_audio', {
        inputs: live.map((i) => ({ id: i.id, deviceId: i.deviceId, gain: i.gain, muted: i.muted })),
        files,
        sessionToken,
        tempoGridEnabled: options.tempoGrid,
        controls: options.controls,
      });
      this.track(started);
      await started;
      if (epoch !== this.epoch) {
        this.env.log('arm superseded after start — session stopped');
        this.track(this.env.invoke('stop_live_audio', { sessionToken }).catch((e) => this.env.log('stop of a superseded live audio session failed', e)));
        return null;
      }
      this.token = sessionToken;
      this.controlsSentKey = sentControls;
      this.gridSent = options.tempoGrid;
      this.sendLevels();
      const t = this.env.transport();
      this.setFileTransport(t.timeSecs, t.playing);
      this.setStatus('monitoring');
      if (this.controls && JSON.stringify(this.controls) !== sentControls) void this.setBeatControls(this.controls);
      if (this.gridWanted !== options.tempoGrid) void this.setTempoGrid(this.gridWanted);
      this.lastFrameAt = this.env.now();
      this.watchdog = setInterval(() => void this.watch(epoch), WATCHDOG_MS);
      return sessionToken;
    } catch (error) {
      if (epoch === this.epoch) {
        this.setStatus('error');
        this.env.error('Could not start audio input', message(error), error);
      }
      return null;
    }
  }

  /** Stops the session this page armed (a starting arm is superseded and stops its own). */
  disarm(): void {
    this.epoch += 1;
    this.arm_ = null;
    if (this.watchdog) clearInterval(this.watchdog);
    this.watchdog = null;
    const token = this.token;
    this.token = null;
    if (this.monitorOn) {
      this.monitorOn = false;
      void this.env.invoke('set_live_audio_monitor_playback', { enabled: false }).catch((e) => this.env.log('monitor routing off failed', e));
    }
    this.abandonTake();
    this.reset();
    this.setStatus('idle');
    if (token) this.track(this.env.invoke('stop_live_audio', { sessionToken: token }).catch((e) => this.env.log('stop of the live audio session failed', e)));
  }

  dispose(): void {
    this.disarm();
    const u = this.unlisten;
    this.unlisten = null;
    void u?.then((off) => off());
  }

  private async watch(epoch: number): Promise<void> {
    if (epoch !== this.epoch || this.env.now() - this.lastFrameAt < STALL_MS) return;
    const before = this.lastTMs;
    try {
      const frame = await this.env.invoke<unknown>('get_live_audio_frame');
      if (epoch !== this.epoch) return;
      if (frame) this.onFrame(frame);
    } catch (e) {
      this.env.log('live audio frame fetch failed', e);
    }
    if (epoch !== this.epoch || this.status !== 'monitoring' || this.lastTMs > before || this.stalled_) return;
    this.stalled_ = true;
    this.env.warning('Audio input stalled', 'The capture device stopped delivering audio.');
  }

  private onFrame(payload: unknown): void {
    if (this.status !== 'monitoring' || !payload || typeof payload !== 'object') return;
    // The native side answers {frame} or {error}; a bare frame is taken as well.
    const wrapped = payload as { frame?: unknown; error?: unknown };
    const p = (wrapped.frame && typeof wrapped.frame === 'object' ? { ...(wrapped.frame as object), error: wrapped.error } : payload) as Partial<LiveAudioFrame> & { error?: unknown };
    if (p.error !== undefined && p.error !== null) {
      // The capture has ended: its last frame no longer describes the input.
      this.clearLatest();
      this.setStatus('error');
      this.abandonTake();
      if (!this.errorShown) {
        this.errorShown = true;
        this.env.error('Audio input error', message(p.error), p.error);
      }
      return;
    }
    if (typeof p.tMs !== 'number' || !Number.isFinite(p.tMs) || p.tMs <= this.lastTMs) return;
    const frame = p as LiveAudioFrame;
    this.lastTMs = frame.tMs;
    this.lastFrameAt = this.env.now();
    this.stalled_ = false;
    this.latest_ = frame;
    if (this.capture) this.captureFrame(frame);
    for (const fn of [...this.subscribers]) fn(frame);
  }

  // Keeping the session in step.

  /** Level and mute changes of the live mix (its devices and the files it plays alike). */
  setInputs(inputs: readonly AudioMixerInput[]): void {
    this.inputs = inputs.map((i) => ({ ...i }));
    this.sendLevels();
  }

  private sendLevels(): void {
    if (!this.token) return;
    const revision = ++this.revisions.levels;
    // The session mixes the file inputs it plays at their own levels as well: a file's gain or
    // mute changes them there without a restart.
    const levels = this.inputs.filter((i) => i.kind === 'live' || i.path).map((i) => ({ id: i.id, gain: i.gain, muted: i.muted }));
    void this.env.invoke('set_live_audio_input_levels', { sessionToken: this.token, revision, levels }).catch((e) => this.env.log('live input levels not applied', e));
  }

  setFileTransport(timeSecs: number, playing: boolean): void {
    this.playedFrom = playing ? timeSecs : null;
    if (!this.token) return;
    const revision = ++this.revisions.transport;
    void this.env.invoke('set_live_audio_file_transport', { sessionToken: this.token, revision, timeSecs, playing }).catch((e) => this.env.log('live file transport not applied', e));
  }

  /**
   * Sends a revisioned request that answers a boolean; false only when the answer for the
   * latest revision of this session was not true (older answers are ignored).
   */
  private async sendChecked(kind: 'beat' | 'grid', name: string, token: string, args: Record<string, unknown>): Promise<boolean> {
    const revision = ++this.revisions[kind];
    let ok: unknown = false;
    try {
      ok = await this.env.invoke<boolean>(name, { sessionToken: token, revision, ...args });
    } catch (e) {
      this.env.log(`${name} failed`, e);
    }
    return ok === true || revision !== this.revisions[kind] || token !== this.token;
  }

  async setBeatControls(controls: BeatControls): Promise<void> {
    this.controls = controls;
    const token = this.token;
    if (!token) return;
    const key = JSON.stringify(controls);
    if (key === this.controlsSentKey) return;
    this.controlsSentKey = key;
    if (!(await this.sendChecked('beat', 'set_live_audio_beat_controls', token, { controls }))) {
      this.controlsSentKey = null;
      this.env.warning('The live beat controls could not be applied. Re-select the audio input.');
    }
  }

  /** The tempo-grid demand, sent only when it changes. */
  async setTempoGrid(enabled: boolean): Promise<void> {
    this.gridWanted = enabled;
    const token = this.token;
    if (!token || this.gridSent === enabled) return;
    this.gridSent = enabled;
    if (!(await this.sendChecked('grid', 'set_live_audio_tempo_grid_enabled', token, { enabled }))) {
      this.env.log('live tempo grid demand not applied; sent again on the next change');
      this.gridSent = null;
    }
  }

  /** Plays the live input through the output (never while capturing system audio). */
  async setMonitorPlayback(enabled: boolean): Promise<boolean> {
    if (enabled && this.inputs.some(isSystemAudio)) {
      this.env.warning('Could not route live audio', 'Monitoring is unavailable while the source captures system audio.');
      return false;
    }
    try {
      await this.env.invoke('set_live_audio_monitor_playback', { enabled });
      this.monitorOn = enabled;
      return true;
    } catch (error) {
      this.env.error('Could not route live audio', message(error), error);
      return false;
    }
  }

  // Takes.

  /** Arms a take (only while monitoring); earlier capture is cleared. */
  armTake(): boolean {
    if (this.status !== 'monitoring') return false;
    this.capture = [];
    this.recording = false;
    return true;
  }

  private captureFrame(frame: LiveAudioFrame): void {
    const { timeSecs, playing, seeks } = this.env.transport();
    if (!playing || !this.capture) return;
    // Until the playhead leaves the time playback started from, playback is still starting up:
    // what the input hears meanwhile is at no timeline time, and a take that began with it
    // would run late against the timeline. The take begins once the playhead moves.
    if (this.capture.length === 0 && timeSecs === this.playedFrom) return;
    const last = this.capture[this.capture.length - 1];
    // The take's WAV runs on without a break from where the take began: once the playhead goes
    // back, or is moved by a seek either way, what the input hears would land at the wrong
    // timeline time (and the restart after a seek forward would be recorded as a stall), so
    // the take ends where the playhead was.
    if (last && (timeSecs < last.time || seeks !== this.takeSeeks)) {
      void this.finishTake();
      return;
    }
    if (!last) this.takeSeeks = seeks;
    this.capture.push({ time: timeSecs, frame });
    if (!this.recording) {
      this.recording = true;
      const started: Promise<void> = this.env
        .invoke('start_live_audio_take_recording', { startTimelineSec: timeSecs })
        .then(
          () => {},
          (e) => this.env.log('take recording did not start', e),
        )
        .finally(() => {
          if (this.takeStart === started) this.takeStart = null;
        });
      this.takeStart = started;
    }
  }

  /** Sends a command that ends the take's recording once its start has answered. */
  private afterTakeStart<T>(send: () => Promise<T>): Promise<T> {
    const pending = this.takeStart;
    return pending ? pending.then(send) : send();
  }

  private abandonTake(): void {
    if (this.recording) void this.afterTakeStart(() => this.env.invoke('cancel_live_audio_take_recording')).catch((e) => this.env.log('take recording cancel failed', e));
    this.capture = null;
    this.recording = false;
  }

  /** Finalises the take: bakes the drivers and puts its WAV in place as the project audio. */
  async finishTake(): Promise<void> {
    const capture = this.capture;
    const recording = this.recording;
    this.capture = null;
    this.recording = false;
    if (!capture) return;
    const analysis = takeAnalysis(capture);
    if (!analysis) {
      this.env.log('take capture too short — discarded');
      if (recording) await this.afterTakeStart(() => this.env.invoke('cancel_live_audio_take_recording')).catch((e) => this.env.log('take recording cancel failed', e));
      return;
    }
    const start = capture[0].time;
    // The finish must not overtake the recording's start on its way to the host.
    if (this.takeStart) await this.takeStart;
    // The recording ends where playback stopped: it is finished before the bake takes its time.
    const finishing = this.env.invoke<FinishedTake>('finish_live_audio_take_recording');
    finishing.catch(() => {});
    const baked = this.env.bakeTake(analysis, start);
    const notice = baked ? `Take baked to ${baked} driver region${baked === 1 ? '' : 's'}` : 'Take recorded';
    // The session the take was recorded in: once it is stopped or armed anew (the live inputs
    // changed, or another project opened), the project's audio is no longer this take's to replace.
    const epoch = this.epoch;
    let take: FinishedTake | null = null;
    try {
      take = await finishing;
    } catch (e) {
      this.env.log('finalize live take audio failed; baking analysis only', e);
      // Without driver regions the WAV was all the take would leave: nothing was recorded.
      if (!baked) {
        this.env.error('Take recording failed', message(e), e);
        return;
      }
    }
    if (epoch !== this.epoch) {
      this.env.log('take finished after its live session ended — the project audio is kept');
      if (take?.path) this.discardTakeFile(take.path);
      return;
    }
    // A null answer: the host holds no samples for the take (its recording never started or
    // heard nothing), so there is no WAV; without driver regions nothing was recorded at all.
    if (!take?.path && !baked) {
      this.env.error('Take recording failed', 'The live input recorded no audio for this take.');
      return;
    }
    if (take && take.path) {
      const used = await this.env.useTakeAudio({ ...take, filename: take.filename || 'Recorded take.wav', startTimelineSec: Number.isFinite(take.startTimelineSec) ? take.startTimelineSec : start });
      if (used === false) {
        this.discardTakeFile(take.path);
        return;
      }
    }
    this.env.info(notice);
  }

  /** Removes a written take's WAV that nothing refers to, so that no stray file is left behind. */
  private discardTakeFile(path: string): void {
    void this.env.invoke('cancel_live_audio_take_recording', { path }).catch((e) => this.env.log('unused take WAV not removed', e));
  }
}
