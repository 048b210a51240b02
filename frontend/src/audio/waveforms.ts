// Waveforms of audio files (`get_audio_waveform`), one load per path; a change of the audio
// source aborts the loads still pending.
import { invoke } from '../bridge';

export interface AudioWaveform {
  durationSecs: number;
  rateHz: number;
  /** Minimum and maximum per step, in turn. */
  peaks: number[];
}

export const WAVEFORM_POINTS = 96;
export const SOURCE_CHANGED = 'Audio source changed';

type Load = (path: string) => Promise<AudioWaveform>;

export class WaveformLoader {
  private ready = new Map<string, AudioWaveform>();
  private pending = new Map<string, { promise: Promise<AudioWaveform>; abort: (e: Error) => void }>();

  constructor(private readonly load: Load = (path) => invoke<AudioWaveform>('get_audio_waveform', { path })) {}

  peek(path: string): AudioWaveform | null {
    return this.ready.get(path) ?? null;
  }

  get(path: string): Promise<AudioWaveform> {
    const done = this.ready.get(path);
    if (done) return Promise.resolve(done);
    const running = this.pending.get(path);
    if (running) return running.promise;
    let abort: (e: Error) => void = () => {};
    const aborted = new Promise<never>((_, reject) => {
      abort = reject;
    });
    const promise = Promise.race([this.load(path), aborted]).then(
      (wave) => {
        if (this.pending.get(path)?.promise === promise) {
          this.pending.delete(path);
          this.ready.set(path, wave);
        }
        return wave;
      },
      (error: unknown) => {
        if (this.pending.get(path)?.promise === promise) this.pending.delete(path);
        throw error;
      },
    );
    this.pending.set(path, { promise, abort });
    return promise;
  }

  /**
   * The waveform of `path` for a view that still shows it (`wanted`): a load aborted by a change
   * of the audio source is asked for again, since a change of the mix's inputs (another input,
   * one removed) aborts the loads of every file, the ones it kept as well.
   */
  async getWanted(path: string, wanted: () => boolean): Promise<AudioWaveform> {
    for (;;) {
      try {
        return await this.get(path);
      } catch (error) {
        if (!(error instanceof Error && error.message === SOURCE_CHANGED) || !wanted()) throw error;
      }
    }
  }

  /**
   * The file at `path` is being added (again): its waveform is loaded anew, since the file may
   * have been replaced under the same path. A load still pending keeps its callers but is not
   * kept for later ones.
   */
  forget(path: string): void {
    this.ready.delete(path);
    this.pending.delete(path);
  }

  /** The source changed: pending loads fail with "Audio source changed". */
  abortPending(): void {
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.abort(new Error(SOURCE_CHANGED));
  }
}

/**
 * At most `points` [min, max] pairs over the source span [from, to] seconds of a waveform;
 * each pair covers its share of the steps.
 */
export function waveformPoints(wave: AudioWaveform, from: number, to: number, points = WAVEFORM_POINTS): [number, number][] {
  const steps = Math.floor(wave.peaks.length / 2);
  if (!steps || !(wave.rateHz > 0) || !(to > from)) return [];
  const first = Math.max(0, Math.floor(from * wave.rateHz));
  const last = Math.min(steps, Math.ceil(to * wave.rateHz));
  const count = last - first;
  if (count <= 0) return [];
  const n = Math.min(points, count);
  const out: [number, number][] = [];
  for (let k = 0; k < n; k += 1) {
    const a = first + Math.floor((k * count) / n);
    const b = first + Math.max(Math.floor(((k + 1) * count) / n), Math.floor((k * count) / n) + 1);
    let lo = Infinity;
    let hi = -Infinity;
    for (let s = a; s < b && s < last; s += 1) {
      lo = Math.min(lo, wave.peaks[2 * s]);
      hi = Math.max(hi, wave.peaks[2 * s + 1]);
    }
    out.push([lo, hi]);
  }
  return out;
}
