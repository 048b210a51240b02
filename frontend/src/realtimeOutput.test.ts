// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './canvas/testing/fakeBridge';

vi.mock('./bridge', () => bridgeModule);

afterEach(() => {
  vi.useRealTimers();
  fake.capabilities.nativePresenter = false;
});

describe('Canvas Output page', () => {
  it.each([
    ['the browser path', false],
    ['the native path', true],
  ])('on %s keeps no subscription and no poll once the window closes', async (_, nativePresenter) => {
    fake.reset();
    fake.capabilities.nativePresenter = nativePresenter;
    fake.on('get_realtime_output_presentation_session', () => 1);
    fake.on('get_realtime_output_readiness_generation', () => 2);
    fake.on('acknowledge_realtime_output_readiness', () => true);
    fake.on('take_realtime_output_frame', () => new ArrayBuffer(0));
    fake.on('get_output_diagnostics_mode', () => 'fps');
    fake.on('get_output_diagnostics', () => ({ fps: 30, frameIntervalMs: 33.3, size: [4, 4], skippedFrames: 0, presentationErrors: 0 }));
    document.body.innerHTML = '<div id="root"></div>';
    window.history.replaceState(null, '', '/realtime-output.html?activationGeneration=2');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    vi.resetModules();
    await import('./realtimeOutput');
    await vi.waitFor(() => {
      expect(fake.named('acknowledge_realtime_output_readiness')).toHaveLength(1);
      expect(fake.named('get_output_diagnostics').length).toBeGreaterThan(0);
      expect(fake.listeners.get('quorvane:output-diagnostics-mode')?.size).toBe(1);
    });

    window.dispatchEvent(new Event('pagehide'));
    const polls = fake.named('get_output_diagnostics').length;
    vi.advanceTimersByTime(2000);
    expect(fake.named('get_output_diagnostics')).toHaveLength(polls);
    expect([...fake.listeners].filter(([, set]) => set.size > 0).map(([event]) => event)).toEqual([]);
  });
});
