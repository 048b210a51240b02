import { describe, expect, it, vi } from 'vitest';

const sent: { name: string; args: unknown }[] = [];
vi.mock('../../bridge', () => ({
  invoke: async (name: string, args: unknown) => {
    sent.push({ name, args });
    return null;
  },
  listen: async () => () => {},
  capabilities: {},
}));

import { AnalysisCache } from './analysisCache';
import type { AudioAnalysis } from './signals';

const CANCELLED = 'audio analysis cancelled';

/** An analysis stand-in whose requests answer only when the test says so. */
function heldAnalyses() {
  const requests: { path: string; category: string; answer: (a: AudioAnalysis) => void; fail: (e: unknown) => void }[] = [];
  const cache = new AnalysisCache(
    (path, category) =>
      new Promise<AudioAnalysis>((answer, fail) => {
        requests.push({ path, category, answer, fail });
      }),
  );
  return { cache, requests };
}

const analysisOf = (durationSecs: number) => ({ durationSecs }) as unknown as AudioAnalysis;

describe('audio analysis cache: cancel and ask again', () => {
  it.each([
    ['fails as cancelled', (r: { fail: (e: unknown) => void }) => r.fail(CANCELLED)],
    ['answers anyway', (r: { answer: (a: AudioAnalysis) => void }) => r.answer(analysisOf(1))],
  ])('a file asked for again after its analysis was cancelled gets a fresh analysis, whether the cancelled one %s', async (_name, settleOld) => {
    const { cache, requests } = heldAnalyses();
    const first = cache.get('/mix/a.wav');
    const firstSettled = first.catch(() => undefined);
    await cache.cancel('/mix/a.wav');
    expect(sent).toContainEqual({ name: 'cancel_audio_analysis', args: { path: '/mix/a.wav' } });

    // Asked again before the cancelled request has answered: a new request, not the doomed one.
    const second = cache.get('/mix/a.wav');
    expect(requests.length).toBe(2);
    settleOld(requests[0]);
    await firstSettled;
    // The cancelled request settling does not drop the new one from the pending requests.
    expect(cache.get('/mix/a.wav')).toBe(second);
    expect(cache.peek('/mix/a.wav')).toBeNull();

    requests[1].answer(analysisOf(2));
    expect(await second).toEqual(analysisOf(2));
    expect(cache.peek('/mix/a.wav')).toEqual(analysisOf(2));
    expect(requests.length).toBe(2);
  });

  it('cancel drops every category of its path and leaves other paths and finished analyses alone', async () => {
    const { cache, requests } = heldAnalyses();
    const done = cache.get('/mix/done.wav');
    requests[0].answer(analysisOf(5));
    await done;
    const auto = cache.get('/mix/a.wav');
    const techno = cache.get('/mix/a.wav', 'techno');
    const other = cache.get('/mix/b.wav');
    void auto.catch(() => undefined);
    void techno.catch(() => undefined);
    await cache.cancel('/mix/a.wav');
    expect(cache.get('/mix/b.wav')).toBe(other);
    expect(cache.get('/mix/a.wav')).not.toBe(auto);
    expect(cache.get('/mix/a.wav', 'techno')).not.toBe(techno);
    expect(await cache.get('/mix/done.wav')).toEqual(analysisOf(5));
    expect(requests.map((r) => [r.path, r.category])).toEqual([
      ['/mix/done.wav', 'auto'],
      ['/mix/a.wav', 'auto'],
      ['/mix/a.wav', 'techno'],
      ['/mix/b.wav', 'auto'],
      ['/mix/a.wav', 'auto'],
      ['/mix/a.wav', 'techno'],
    ]);
  });

  it('clear drops the running analyses along with the finished ones', async () => {
    const { cache, requests } = heldAnalyses();
    const done = cache.get('/mix/done.wav');
    requests[0].answer(analysisOf(5));
    await done;
    const running = cache.get('/mix/a.wav');
    void running.catch(() => undefined);
    await cache.clear();
    expect(sent.at(-1)).toEqual({ name: 'clear_audio_analyses', args: undefined });
    expect(cache.peek('/mix/done.wav')).toBeNull();
    const again = cache.get('/mix/a.wav');
    expect(again).not.toBe(running);
    requests[1].fail(CANCELLED);
    await running.catch(() => undefined);
    expect(cache.get('/mix/a.wav')).toBe(again);
  });
});
