import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../../canvas/testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

const { LiveClock, CLOCK_START_SUPERSEDED, CLOCK_LISTENER_UNAVAILABLE } = await import('./liveClock');
const { VideoPrefetcher, planVideoPrefetch, isRotation, videoFrameForTime } = await import('./videoPrefetch');
const { setNotificationPresenter } = await import('../../shell/notify');

const PULSE = 'quorvane:live-performance-clock-pulse';
const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (id: unknown) => clearTimeout(id as ReturnType<typeof setTimeout>) };
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await vi.advanceTimersByTimeAsync(0);
};

let notices: { title: string; description?: unknown }[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  notices = [];
  setNotificationPresenter((r) => notices.push({ title: r.title, description: r.description }));
});
afterEach(() => {
  setNotificationPresenter(null);
  vi.useRealTimers();
});

describe('live clock', () => {
  it('a start overtaken by a newer one stops the generation it got and fails as superseded', async () => {
    let next = 0;
    const answers: ((g: number) => void)[] = [];
    fake.on('start_live_performance_clock', () => new Promise<number>((r) => answers.push(r)));
    fake.on('stop_live_performance_clock', () => true);
    const clock = new LiveClock(timers);
    const first = clock.start(30);
    const firstOutcome = first.catch((e: Error) => e.message);
    await flush();
    const second = clock.start(60);
    answers.shift()!(++next);
    expect(await firstOutcome).toBe(CLOCK_START_SUPERSEDED);
    expect(fake.named('stop_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 1 }]);
    await flush();
    answers.shift()!(++next);
    expect(await second).toBe(2);
    expect(clock.generation()).toBe(2);
    // Starts ran one after another.
    expect(fake.named('start_live_performance_clock').map((c) => c.args.targetFps)).toEqual([30, 60]);
  });

  it('wakes on pulses of its own generation and rate, remembering one that came early', async () => {
    fake.on('start_live_performance_clock', () => 7);
    const clock = new LiveClock(timers);
    await clock.start(30);
    fake.emit(PULSE, { generation: 7, targetFps: 30 });
    expect(await clock.nextPulse()).toBe(true);
    let woke = false;
    void clock.nextPulse().then((v) => (woke = v));
    fake.emit(PULSE, { generation: 6, targetFps: 30 });
    fake.emit(PULSE, { generation: 7, targetFps: 60 });
    await flush();
    expect(woke).toBe(false);
    fake.emit(PULSE, { generation: 7, targetFps: 30 });
    await flush();
    expect(woke).toBe(true);
  });

  it('rate changes asked for before the last one answered retune one at a time and pulses follow the newest rate', async () => {
    fake.on('start_live_performance_clock', () => 7);
    const answers: ((ok: boolean) => void)[] = [];
    fake.on('update_live_performance_clock', () => new Promise<boolean>((r) => answers.push(r)));
    const clock = new LiveClock(timers);
    await clock.start(60);
    const toThirty = clock.setRate(30);
    const toTwentyFour = clock.setRate(24);
    await flush();
    expect(fake.named('update_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 7, targetFps: 30 }]);
    answers.shift()!(true);
    expect(await toThirty).toEqual({ kind: 'ok' });
    await flush();
    answers.shift()!(true);
    expect(await toTwentyFour).toEqual({ kind: 'ok' });
    expect(fake.named('update_live_performance_clock').map((c) => c.args.targetFps)).toEqual([30, 24]);
    let woke = false;
    void clock.nextPulse().then((v) => (woke = v));
    fake.emit(PULSE, { generation: 7, targetFps: 30 });
    await flush();
    expect(woke).toBe(false);
    fake.emit(PULSE, { generation: 7, targetFps: 24 });
    await flush();
    expect(woke).toBe(true);
  });

  it('a listener that cannot be registered fails the start', async () => {
    bridgeModule.listen.mockRejectedValueOnce(new Error('no event channel'));
    const clock = new LiveClock(timers);
    await expect(clock.start(30)).rejects.toThrow(CLOCK_LISTENER_UNAVAILABLE);
    expect(fake.named('start_live_performance_clock')).toHaveLength(0);
  });

  it('a failed stop retries every 250 ms with one notice, and ends once a newer generation started', async () => {
    let generation = 0;
    fake.on('start_live_performance_clock', () => ++generation);
    fake.on('stop_live_performance_clock', (args) => {
      if (args.generation === 1) throw 'clock busy';
      return true;
    });
    const clock = new LiveClock(timers);
    await clock.start(30);
    clock.stop();
    await flush();
    const stopsOf = (g: number) => fake.named('stop_live_performance_clock').filter((c) => c.args.generation === g).length;
    expect(stopsOf(1)).toBe(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(stopsOf(1)).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(stopsOf(1)).toBe(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(stopsOf(1)).toBe(4);
    expect(notices).toEqual([
      { title: 'LIVE CLOCK CLEANUP DELAYED', description: 'The native clock did not stop on the first attempt; cleanup is being retried. clock busy' },
    ]);
    await clock.start(30);
    await vi.advanceTimersByTimeAsync(2000);
    expect(stopsOf(1)).toBeLessThanOrEqual(5);
    const settled = stopsOf(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(stopsOf(1)).toBe(settled);
    expect(clock.retrying(1)).toBe(false);
    expect(notices).toHaveLength(1);
  });

  it('a stop answered false is not retried', async () => {
    fake.on('start_live_performance_clock', () => 3);
    fake.on('stop_live_performance_clock', () => false);
    const clock = new LiveClock(timers);
    await clock.start(30);
    clock.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.named('stop_live_performance_clock')).toHaveLength(1);
    expect(notices).toHaveLength(0);
  });
});

describe('video prefetch plans', () => {
  const params = { sourceKind: 'video', videoId: 'v', mediaFps: 15, frameCount: 40, trimInFrame: 4, trimOutFrame: 24, timelineStartSec: 0.5 };
  const layer = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: 'effect' as const, type: 'image', enabled: true, parameters: { ...params, ...extra } });

  it('maps timeline time to source frames as the renderer does', () => {
    expect(videoFrameForTime(params, 0.4)).toBeNull();
    expect(videoFrameForTime(params, 0.5)).toBe(4);
    expect(videoFrameForTime(params, 0.5 + 1)).toBe(19);
    expect(videoFrameForTime(params, 10)).toBe(23);
    expect(videoFrameForTime({ ...params, videoLoop: true }, 0.5 + 25 / 15)).toBe(9);
    expect(videoFrameForTime({ ...params, videoTimeMode: 'position', videoPositionSec: 0.2 }, 3)).toBe(7);
  });

  it('plans per video and layer in play order, and reuses a plan turned round only when looping', async () => {
    const items = [layer('a'), { id: 'g', kind: 'group' as const, enabled: true, children: [layer('b', { videoId: 'w', timelineStartSec: 0 })] }, layer('off', { enabled: false })];
    items[2].enabled = false;
    const opts = { frameTotal: 60, fps: 30, loop: true, adaptive: false, scale: 0.5 };
    const plans = planVideoPrefetch(items, { ...opts, startFrame: 0 });
    expect(plans.map((p) => [p.videoId, p.layerId])).toEqual([['v', 'a'], ['w', 'b']]);
    // 30 fps playback of a 15 fps video starting at 0.5 s: each source frame twice, then the last held.
    expect(plans[0].sourceFrames).toEqual([...Array(45).keys()].map((i) => videoFrameForTime(params, (15 + i) / 30)));
    expect(new Set(plans[0].sourceFrames.slice(0, 10))).toEqual(new Set([4, 5, 6, 7, 8, 9]));
    expect(plans[0].sourceFrames.slice(-3)).toEqual([23, 23, 23]);
    const later = planVideoPrefetch(items, { ...opts, startFrame: 40 });
    expect(isRotation(plans[1].sourceFrames, later[1].sourceFrames)).toBe(true);

    fake.on('start_video_prefetch', () => null);
    fake.on('stop_video_prefetch', () => null);
    const prefetch = new VideoPrefetcher();
    await prefetch.prepare(plans);
    await prefetch.prepare(later);
    expect(fake.named('start_video_prefetch')).toHaveLength(2);
    const once = planVideoPrefetch(items, { ...opts, loop: false, startFrame: 0 });
    const onceLater = planVideoPrefetch(items, { ...opts, loop: false, startFrame: 40 });
    await prefetch.prepare(once);
    const started = fake.named('start_video_prefetch').length;
    await prefetch.prepare(onceLater);
    // Without looping a later start needs other frames: both prefetches start afresh.
    expect(fake.named('start_video_prefetch').length).toBe(started + 2);
    expect(fake.named('stop_video_prefetch').slice(-2).map((c) => c.args)).toEqual([
      { videoId: 'v', consumerId: 'a' },
      { videoId: 'w', consumerId: 'b' },
    ]);
  });

  it('a failed start stops the prefetches that call started and names the reason', async () => {
    fake.on('start_video_prefetch', (args) => {
      if (args.videoId === 'w') throw 'decoder missing';
      return null;
    });
    fake.on('stop_video_prefetch', () => null);
    const prefetch = new VideoPrefetcher();
    const items = [layer('a'), layer('b', { videoId: 'w' })];
    await expect(prefetch.prepare(planVideoPrefetch(items, { startFrame: 0, frameTotal: 30, fps: 30, loop: false, adaptive: false, scale: 1 }))).rejects.toThrow(
      "Video playback couldn't prepare its frames: decoder missing",
    );
    expect(fake.named('stop_video_prefetch').map((c) => c.args.videoId)).toEqual(['v']);
    expect(prefetch.activePlans()).toEqual([]);
  });
});
