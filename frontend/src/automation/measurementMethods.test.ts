// @vitest-environment happy-dom
// The UI performance probe: it measures for its duration and then answers, also when the window
// stops getting animation frames (hidden), and answers such a run as invalid.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, params, ctx);

/** The window as the probe sees it: animation frames every 16 ms while visible, none while hidden. */
const view = { visibility: 'visible' as DocumentVisibilityState };

beforeEach(() => {
  resetFakeBridge();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
  view.visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => view.visibility });
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) =>
    setTimeout(() => {
      if (view.visibility === 'visible') callback(performance.now());
    }, 16),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('UI performance probe', () => {
  it('answers after its duration, as invalid when the window was hidden meanwhile', async () => {
    const cases: [string, number | null, Record<string, unknown>][] = [
      ['a visible window', null, { ok: true, valid: true, invalidReason: null }],
      ['a window hidden after 300 ms', 300, { ok: false, valid: false, invalidReason: 'hidden' }],
    ];
    for (const [name, hideAtMs, expected] of cases) {
      view.visibility = 'visible';
      let answer: Record<string, unknown> | null = null;
      void call('run_ui_perf_probe', { durationMs: 1000 }).then((a) => (answer = a as Record<string, unknown>));
      if (hideAtMs !== null) {
        await vi.advanceTimersByTimeAsync(hideAtMs);
        view.visibility = 'hidden';
        document.dispatchEvent(new Event('visibilitychange'));
      }
      await vi.advanceTimersByTimeAsync(1200);
      expect(answer, name).toEqual(expect.objectContaining({ ...expected, durationMs: 1000 }));
      expect((answer!.frames as { count: number }).count, name).toBeGreaterThan(0);
    }
    // The probe that ended leaves no probe running behind it.
    view.visibility = 'visible';
    const next = call('run_ui_perf_probe', { durationMs: 1000 });
    await vi.advanceTimersByTimeAsync(1200);
    await expect(next).resolves.toEqual(expect.objectContaining({ ok: true }));
  });
});
