// The offline analyses of the most recently used audio files (4 kept in memory), with one
// pending request per path and music category.
import { invoke } from '../../bridge';
import type { AudioAnalysis } from './signals';

export const ANALYSIS_CACHE_SIZE = 4;

type Analyze = (path: string, musicCategory: string) => Promise<AudioAnalysis>;

export class AnalysisCache {
  private ready = new Map<string, AudioAnalysis>();
  private pending = new Map<string, { path: string; request: Promise<AudioAnalysis> }>();

  constructor(private readonly analyze: Analyze = (path, musicCategory) => invoke<AudioAnalysis>('analyze_audio', { path, musicCategory })) {}

  private static key(path: string, category: string): string {
    return JSON.stringify([path, category]);
  }

  peek(path: string, category = 'auto'): AudioAnalysis | null {
    return this.ready.get(AnalysisCache.key(path, category)) ?? null;
  }

  get(path: string, category = 'auto'): Promise<AudioAnalysis> {
    const key = AnalysisCache.key(path, category);
    const done = this.ready.get(key);
    if (done) {
      this.ready.delete(key);
      this.ready.set(key, done);
      return Promise.resolve(done);
    }
    const running = this.pending.get(key);
    if (running) return running.request;
    // A request that was cancelled meanwhile neither caches its answer nor ends the request
    // that took its place.
    const current = () => this.pending.get(key)?.request === request;
    const request: Promise<AudioAnalysis> = this.analyze(path, category).then(
      (result) => {
        if (!current()) return result;
        this.pending.delete(key);
        this.ready.set(key, result);
        while (this.ready.size > ANALYSIS_CACHE_SIZE) this.ready.delete(this.ready.keys().next().value as string);
        return result;
      },
      (error: unknown) => {
        if (current()) this.pending.delete(key);
        throw error;
      },
    );
    this.pending.set(key, { path, request });
    return request;
  }

  /** Cancels the file's analyses (every category): the next request for it runs anew. */
  async cancel(path: string): Promise<void> {
    for (const [key, running] of [...this.pending]) if (running.path === path) this.pending.delete(key);
    await invoke('cancel_audio_analysis', { path });
  }

  /** Drops every analysis, cancelling those still running. */
  async clear(): Promise<void> {
    this.ready.clear();
    this.pending.clear();
    await invoke('clear_audio_analyses');
  }
}
