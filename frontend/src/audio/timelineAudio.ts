// Timeline audio playback: one media element per file input, each playing its prepared
// source. Seeking sets the element's time to the source time (timeline time plus the input's
// offset), play and pause follow the transport, and the position is set again every 750 ms,
// or at once when the clock jumps by more than 0.35 s. The first play primes the output with
// a silent one-sample WAV.
import { playbackEnvelope, timelineSpan, type AudioMixerInput, type Timing } from './audioSource';
import type { PlaybackSource, PlaybackSourcePool } from './playbackSources';

export const RESYNC_MS = 750;
export const JUMP_SEC = 0.35;

/** A WAV of one silent 16-bit mono sample at 8 kHz. */
export const PRIMING_WAV = 'data:audio/wav;base64,UklGRiYAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQIAAAAAAA==';

export interface MediaElement {
  src: string;
  currentTime: number;
  volume: number;
  muted: boolean;
  readonly paused: boolean;
  play: () => Promise<void> | void;
  pause: () => void;
  remove?: () => void;
  dataset?: DOMStringMap;
}

export interface PlayerDeps {
  pool: Pick<PlaybackSourcePool, 'acquire' | 'release'>;
  createElement: () => MediaElement;
  onError: (title: string, error: unknown) => void;
}

interface Voice {
  input: AudioMixerInput;
  key: string;
  envelope: Record<string, number | null> | null;
  element: MediaElement | null;
  /** The prepared source it plays; none while pending, and never when the preparation failed. */
  source: PlaybackSource | null;
  failed: boolean;
  lastSyncMs: number;
  gone: boolean;
}

function voiceKey(input: AudioMixerInput): string {
  return JSON.stringify([input.id, input.path, playbackEnvelope(input)]);
}

export class TimelineAudioPlayer {
  private voices = new Map<string, Voice>();
  private primed = false;
  private lastClock: { time: number; atMs: number; playing: boolean } | null = null;
  private volume = 1;
  private mix: Timing & { durationSecs?: number } = { offsetSec: 0 };

  constructor(private readonly deps: PlayerDeps) {}

  /** The file inputs to play, the mix volume and the timing of the whole mix. */
  setInputs(inputs: readonly AudioMixerInput[], volume = 1, mix: Timing & { durationSecs?: number } = { offsetSec: 0 }): void {
    this.volume = volume;
    this.mix = mix;
    const wanted = new Map(inputs.filter((i) => i.kind !== 'live' && i.path).map((i) => [voiceKey(i), i]));
    for (const [key, voice] of this.voices) {
      if (!wanted.has(key)) this.drop(voice);
    }
    for (const [key, input] of wanted) {
      const known = this.voices.get(key);
      if (known) {
        known.input = input;
        this.applyLevel(known);
        continue;
      }
      const voice: Voice = { input, key, envelope: playbackEnvelope(input), element: null, source: null, failed: false, lastSyncMs: -Infinity, gone: false };
      this.voices.set(key, voice);
      this.deps.pool.acquire(input.path!, voice.envelope).then(
        (source) => this.attach(voice, source),
        (error: unknown) => {
          // A failed preparation holds nothing of the pool: the voice has nothing to release.
          voice.failed = true;
          if (!voice.gone) this.deps.onError('Audio track could not be loaded', error);
        },
      );
    }
  }

  private attach(voice: Voice, source: PlaybackSource): void {
    if (voice.gone) return;
    voice.source = source;
    const element = this.deps.createElement();
    element.src = source.url;
    if (element.dataset) element.dataset.audioInput = voice.input.id;
    voice.element = element;
    this.applyLevel(voice);
    voice.lastSyncMs = -Infinity;
    if (this.lastClock) this.follow(this.lastClock.time, this.lastClock.playing, this.lastClock.atMs, true);
  }

  private applyLevel(voice: Voice): void {
    if (!voice.element) return;
    voice.element.volume = Math.min(1, Math.max(0, voice.input.gain * this.volume));
    voice.element.muted = voice.input.muted;
  }

  private drop(voice: Voice): void {
    voice.gone = true;
    this.voices.delete(voice.key);
    if (voice.element) {
      voice.element.pause();
      voice.element.src = '';
      voice.element.remove?.();
    }
    if (!voice.failed) this.deps.pool.release(voice.input.path!, voice.envelope, voice.source ?? undefined);
  }

  /** Every input goes (the audio source changed or the page closes). */
  clear(): void {
    for (const voice of [...this.voices.values()]) this.drop(voice);
    this.lastClock = null;
  }

  /** The clock at `nowMs`: elements start, stop and move to follow it. */
  follow(time: number, playing: boolean, nowMs: number, force = false): void {
    const prior = this.lastClock;
    const expected = prior ? prior.time + (prior.playing ? (nowMs - prior.atMs) / 1000 : 0) : time;
    const jumped = force || !prior || Math.abs(time - expected) > JUMP_SEC || prior.playing !== playing;
    this.lastClock = { time, atMs: nowMs, playing };
    if (playing && !this.primed) this.prime();
    for (const voice of this.voices.values()) {
      const el = voice.element;
      if (!el) continue;
      // Timeline time to mix time, mix time to the input's source time.
      const mixSpan = timelineSpan(this.mix, this.mix.durationSecs);
      const mixTime = time + this.mix.offsetSec;
      const span = timelineSpan(voice.input, voice.input.durationSecs);
      const inside = mixSpan !== null && time >= mixSpan.start && time < mixSpan.end && span !== null && mixTime >= span.start && mixTime < span.end;
      const sourceTime = Math.max(0, mixTime + voice.input.offsetSec);
      if (!playing || !inside) {
        if (!el.paused) el.pause();
        if (jumped || Math.abs(el.currentTime - sourceTime) > 1e-3) el.currentTime = sourceTime;
        voice.lastSyncMs = nowMs;
        continue;
      }
      if (el.paused || jumped || nowMs - voice.lastSyncMs >= RESYNC_MS) {
        el.currentTime = sourceTime;
        voice.lastSyncMs = nowMs;
      }
      if (el.paused) this.start(el);
    }
  }

  private start(el: MediaElement): void {
    try {
      const started = el.play();
      if (started && typeof (started as Promise<void>).catch === 'function') {
        (started as Promise<void>).catch((error: unknown) => {
          if ((error as { name?: string })?.name !== 'AbortError') this.deps.onError('Could not play audio track', error);
        });
      }
    } catch (error) {
      this.deps.onError('Could not play audio track', error);
    }
  }

  private prime(): void {
    this.primed = true;
    const el = this.deps.createElement();
    el.src = PRIMING_WAV;
    el.volume = 0;
    try {
      const p = el.play();
      const done = () => el.remove?.();
      if (p && typeof (p as Promise<void>).then === 'function') (p as Promise<void>).then(done, done);
      else done();
    } catch {
      el.remove?.();
    }
  }

  /** The elements now playing or ready (for views and tests). */
  elements(): MediaElement[] {
    return [...this.voices.values()].flatMap((v) => (v.element ? [v.element] : []));
  }
}
