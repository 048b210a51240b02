import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, renderAnswer } from '../../canvas/testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

const { installPlayback, uninstallPlayback } = await import('./installPlayback');
const { resetRenderClientForTests } = await import('../../canvas/renderClient');
const { useAnimationStore } = await import('../animationStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useViewModeStore } = await import('../../stores/viewModeStore');
const { useImageStore } = await import('../../stores/imageStore');
const { useSettingsStore } = await import('../../stores/settingsStore');
const { useErrorBannerStore } = await import('../../stores/errorBannerStore');
const { setNotificationPresenter } = await import('../../shell/notify');
const { useRenderStateStore } = await import('../../canvas/renderStateStore');
const { chooseRoute } = await import('./playbackController');
const { LIVE_PUMP_COUNTERS, registerLiveSharedFrameReader } = await import('./liveRenderPump');
const { activateNativeOwner, deactivateNativeOwner, parkedGenerationOf, resetNativeOwnershipForTests } = await import('../../canvas/nativeOwnership');
const { pushNativeFrame } = await import('../../canvas/nativePresentCommands');
const { registerLiveFrameSink } = await import('../../canvas/canvasControls');
const { addLiveValueSource } = await import('./liveValues');
const { resetLiveCanvasTokenForTests } = await import('./liveRenderPumpChecks');
const { setOutputCandidatesAccepted } = await import('../../canvas/outputCandidates');
const { frameAt, frameCount } = await import('../sampling');
const { beginSourceTransition, endSourceTransition } = await import('../../canvas/sourceTransition');

type Item = import('../../stores/layerStackStore').StackItem;
type Controller = import('./playbackController').PlaybackController;

const PULSE = 'quorvane:live-performance-clock-pulse';
// The cache budget in these tests counts 10 KiB as one "GiB", so a 16 x 16 frame is 0.1 of it.
const TEST_GIB = 10240;

const store = () => useAnimationStore.getState();
const source = { width: 16, height: 16, data: new Uint8ClampedArray(16 * 16 * 4) } as unknown as ImageData;

function threshold(id = 'thr', level = 0, extra: Partial<Item> = {}): Item {
  return { id, kind: 'effect', type: 'threshold', name: 'Threshold', enabled: true, parameters: { level }, ...extra };
}

let generation = 0;
let renderGeneration = 0;
let warnings: { title: string; description?: unknown }[] = [];
let controller: Controller;
let allocate: ((f: { frameNumber: number }) => ImageData) | undefined;

/** A preview batch of 16 x 16 frames whose first byte is the frame number. */
function batchFor(frames: number[]): ArrayBuffer {
  const size = 16 * 16 * 4;
  const bytes = new Uint8Array(4 + frames.length * (9 + 9 + size));
  const view = new DataView(bytes.buffer);
  view.setUint32(0, frames.length, true);
  let at = 4;
  for (const n of frames) {
    view.setUint32(at, n, true);
    view.setUint8(at + 4, 0);
    view.setUint32(at + 5, 9 + size, true);
    view.setUint32(at + 9, 16, true);
    view.setUint32(at + 13, 16, true);
    view.setUint8(at + 17, 0);
    bytes[at + 18] = n;
    at += 18 + size;
  }
  return bytes.buffer;
}

function project(overrides: Record<string, unknown> = {}) {
  return {
    id: 'p1',
    name: 'P',
    duration: 1,
    frameRate: 30,
    frameStep: 1,
    tracks: [],
    presetInstances: [],
    createdAt: '',
    updatedAt: '',
    ...overrides,
  };
}

function load(p: ReturnType<typeof project>, mode: 'animation' | 'realtime' = 'animation', items: Item[] = [threshold()]) {
  useAnimationStore.setState({
    project: p as never,
    previewMode: mode,
    isAnimationMode: true,
    timeline: { currentTime: 0, isPlaying: false, loop: true },
  });
  useLayerStackStore.setState({ items, selectedEffectId: null, selectedEffectIds: [] });
}

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await vi.advanceTimersByTimeAsync(0);
};

/** Advances one frame interval and delivers a pulse of the running generation. */
async function pulse(fps: number) {
  await vi.advanceTimersByTimeAsync(1000 / fps);
  fake.emit(PULSE, { generation, targetFps: fps, sequence: 1 });
  await flush();
}

const bannerTitles = () => useErrorBannerStore.getState().entries.map((e) => e.title);
const banner = (title: string) => useErrorBannerStore.getState().entries.find((e) => e.title === title);

let liveInput = false;
let captureToken: string | null = null;
let testEnvironment: import('./playbackController').PlaybackEnvironment;

beforeEach(() => {
  vi.useFakeTimers();
  liveInput = false;
  captureToken = null;
  fake.reset();
  resetRenderClientForTests();
  fake.capabilities.sharedBuffers = false;
  fake.capabilities.nativePresenter = false;
  generation = 0;
  renderGeneration = 0;
  warnings = [];
  allocate = undefined;
  useErrorBannerStore.setState({ entries: [] });
  setNotificationPresenter((r) => warnings.push({ title: r.title, description: r.description }));
  useSettingsStore.getState().set({ canvasFpsCap: 60, previewFrameCacheEnabled: false, frameCacheMaxGb: 1, realtimePlaybackBehavior: 'every_frame' });
  useRenderStateStore.setState({ renderScale: 0.5 });
  useImageStore.setState({ originalImageData: source, previewImageData: null });
  fake.on('start_live_performance_clock', () => ++generation);
  fake.on('update_live_performance_clock', () => true);
  fake.on('stop_live_performance_clock', () => true);
  fake.on('render_effect_stack', () => renderAnswer(16, 16, ++renderGeneration));
  fake.on('update_effect_params', () => renderAnswer(16, 16, ++renderGeneration));
  fake.on('render_animation_preview_frames', (args) => batchFor(args.frameNumbers as number[]));
  testEnvironment = {
    now: () => Date.now(),
    requestFrame: (cb) => setTimeout(cb, 16),
    cancelFrame: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) },
    gib: TEST_GIB,
    allocateCacheFrame: (f) => (allocate ? allocate(f) : ({ width: 16, height: 16, data: f.pixels.slice(), frame: f.frameNumber } as unknown as ImageData)),
    liveInputActive: () => liveInput,
    liveAudioCaptureToken: () => captureToken,
  };
  controller = installPlayback(testEnvironment);
});

afterEach(() => {
  uninstallPlayback();
  useViewModeStore.getState().clear();
  store().resetProjectState();
  setNotificationPresenter(null);
  vi.useRealTimers();
});

describe('frame-by-frame playback', () => {
  it('plays a 120 fps project at the 60 fps cap, one render per due frame, and pause stops the clock', async () => {
    // An animation frame that stores nothing natively answers generation 0: still a frame.
    fake.on('render_effect_stack', () => renderAnswer(16, 16, 0));
    load(project({ frameRate: 120 }));
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_live_performance_clock').map((c) => c.args)).toEqual([{ targetFps: 60 }]);
    await pulse(60);
    await pulse(60);
    // Frame 0 and 1 shown, frame 2 already rendering while frame 1 is on screen.
    expect(store().timeline.currentTime).toBeCloseTo(1 / 60);
    expect(fake.named('render_effect_stack').map((c) => c.args.timelineTime)).toEqual([0, 1 / 60, 2 / 60]);
    // A pulse before the next deadline renders nothing.
    fake.emit(PULSE, { generation, targetFps: 60 });
    await flush();
    expect(fake.named('render_effect_stack')).toHaveLength(3);
    store().togglePlayPause();
    await flush();
    expect(fake.named('stop_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 1 }]);
    expect(store().timeline.currentTime).toBeCloseTo(1 / 60);
  });

  // The canvas resized while playing: a render on its way comes back cancelled, and one that
  // would start while the source is being replaced is refused. Neither is a failure or a pause:
  // the frame is skipped and playback goes on with the next one (in Live mode rendered in full,
  // the native side's last frame being of the old canvas).
  it.each([
    ['in animation mode, the change under a render', 'animation', 'under'],
    ['in Live mode, the change under a render', 'realtime', 'under'],
    ['in animation mode, a frame due while the change runs', 'animation', 'during'],
    ['in Live mode, a frame due while the change runs', 'realtime', 'during'],
  ] as const)('a canvas source changed while playing %s: playback goes on', async (_name, mode, when) => {
    let hold = false;
    let release: () => void = () => {};
    const answer = () => renderAnswer(16, 16, ++renderGeneration);
    const held = () => (hold ? new Promise((resolve) => (release = () => resolve(answer()))) : answer());
    fake.on('render_effect_stack', held);
    fake.on('update_effect_params', held);
    // The level is the frame number: each render names the frame it is for.
    const keys = [{ id: 'k1', timestamp: 0, value: 0, interpolation: 'linear' }, { id: 'k2', timestamp: 1, value: 30, interpolation: 'linear' }];
    load(project({ tracks: [{ id: 't1', effectId: 'thr', parameterPath: 'level', keyframes: keys }] }), mode);
    const renders = () => fake.calls.filter((c) => c.name === 'render_effect_stack' || c.name === 'update_effect_params');
    const frameOf = (c: { name: string; args: Record<string, unknown> }) =>
      Math.round(c.name === 'render_effect_stack' ? (c.args.items as { parameters: { level: number } }[])[0].parameters.level : (c.args.changes as { params: { level: number } }[])[0].params.level);
    store().togglePlayPause();
    await flush();
    await pulse(30);
    let skipped: number;
    let before: number;
    if (when === 'under') {
      hold = true;
      await pulse(30);
      // This render is on its way when the source changes under it.
      skipped = frameOf(renders().at(-1)!);
      before = renders().length;
      endSourceTransition(beginSourceTransition());
      hold = false;
      release();
      await flush();
    } else {
      const transition = beginSourceTransition();
      before = renders().length;
      // The frame due now cannot start while the source is being replaced.
      skipped = frameOf(renders().at(-1)!) + 1;
      await pulse(30);
      expect(renders().length).toBe(before);
      endSourceTransition(transition);
    }
    await pulse(30);
    await pulse(30);
    expect(store().timeline.isPlaying).toBe(true);
    const after = renders().slice(before);
    expect(after.map(frameOf)).toEqual([skipped + 1, skipped + 2]);
    if (mode === 'realtime') expect(after[0].name).toBe('render_effect_stack');
    store().togglePlayPause();
    await flush();
    // Paused on the frame after the skipped one.
    expect(store().timeline.currentTime).toBeCloseTo((skipped + 1) / 30, 9);
    expect(bannerTitles()).toEqual([]);
  });

  it('pulses that arrive a little early or late each show the next frame; one more than half an interval early is skipped', async () => {
    fake.on('render_effect_stack', () => renderAnswer(16, 16, 0));
    load(project({ frameRate: 30 }));
    store().togglePlayPause();
    await flush();
    const interval = 1000 / 30;
    const pulseAfter = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms);
      fake.emit(PULSE, { generation, targetFps: 30, sequence: 1 });
      await flush();
    };
    await pulseAfter(interval);
    // The delivery jitters by 3 ms either way around the clock's own cadence.
    for (const ms of [interval - 3, interval + 3, interval - 3, interval + 3, interval - 3]) await pulseAfter(ms);
    expect(store().timeline.currentTime).toBeCloseTo(5 / 30);
    // A pulse 20 ms after the last (13 ms, more than half an interval, before its deadline).
    await pulseAfter(20);
    expect(store().timeline.currentTime).toBeCloseTo(5 / 30);
    await pulseAfter(interval - 20);
    expect(store().timeline.currentTime).toBeCloseTo(6 / 30);
    expect(fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['every frame is shown however late', false, [0, 1, 2], 1],
    // The render on its way is the newest frame there is: it is shown, not thrown away, and
    // the render sent after it is of the frame then due.
    ['while live input runs late frames are skipped to keep real time, the late render shown when it answers', true, [0, 1, 4], 1],
  ])('%s', async (_name, live, rendered, shown) => {
    liveInput = live;
    // The render of frame 1 (rendering ahead while frame 0 is shown) answers only when let go.
    let release: () => void = () => {};
    fake.on('render_effect_stack', (args) =>
      Math.round((args.timelineTime as number) * 30) === 1 ? new Promise((resolve) => (release = () => resolve(renderAnswer(16, 16, 0)))) : renderAnswer(16, 16, 0),
    );
    load(project({ frameRate: 30 }));
    store().togglePlayPause();
    await flush();
    await pulse(30);
    // The next pulse comes two frames late: nothing else is sent while frame 1 renders.
    await vi.advanceTimersByTimeAsync(3000 / 30);
    fake.emit(PULSE, { generation, targetFps: 30, sequence: 1 });
    await flush();
    expect(fake.named('render_effect_stack')).toHaveLength(2);
    release();
    await flush();
    expect(fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual(rendered);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(shown);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
  });

  const echo = { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} } as Item;
  it.each([
    ['while live input runs, renders faster than a frame: every frame is rendered and shown in turn', 10, [threshold()], true],
    ['while live input runs, renders slower than a frame: late frames are skipped, every render is shown and the playhead keeps to the clock', 100, [threshold()], true],
    ['while live input runs, renders slower than a frame on a temporal stack, each render sent after the one before was read', 100, [threshold(), echo], true],
    ['with Drop frames, renders slower than a frame: late frames are skipped, every render is shown and the playhead keeps to the clock', 100, [threshold()], false],
  ])('%s', async (_name, renderMs, items, live) => {
    liveInput = live;
    if (!live) useSettingsStore.getState().set({ realtimePlaybackBehavior: 'drop_frames' });
    const fps = 30;
    const interval = 1000 / fps;
    fake.on('render_effect_stack', () => new Promise((resolve) => setTimeout(() => resolve(renderAnswer(16, 16, ++renderGeneration)), renderMs)));
    load(project({ frameRate: fps, duration: 10 }), 'animation', items);
    store().togglePlayPause();
    await flush();
    // The native clock pulses once a frame whatever the renders do; its first pulse is frame 0's time.
    const firstPulse = Date.now() + interval;
    const clock = setInterval(() => fake.emit(PULSE, { generation, targetFps: fps, sequence: 1 }), interval);
    const shown: { at: number; frame: number }[] = [];
    const unsubscribe = useAnimationStore.subscribe((s, prior) => {
      if (s.timeline.currentTime !== prior.timeline.currentTime) shown.push({ at: Date.now(), frame: Math.round(s.timeline.currentTime * fps) });
    });
    try {
      await vi.advanceTimersByTimeAsync(2000);
    } finally {
      clearInterval(clock);
      unsubscribe();
    }
    const sent = fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * fps));
    const frames = shown.map((s) => s.frame);
    // Every render is shown (the last one may still be on its way), none is thrown away.
    expect(sent.slice(1, frames.length + 1)).toEqual(frames);
    expect(sent.length - frames.length).toBeLessThanOrEqual(2);
    if (renderMs < interval) expect(frames).toEqual(frames.map((_, i) => i + 1));
    else expect(frames.every((f, i) => f - (i ? frames[i - 1] : 0) > 1)).toBe(true);
    // Each frame is shown no later than one render and one frame after its time on the clock.
    for (const s of shown) expect(s.at - (firstPulse + s.frame * interval)).toBeLessThanOrEqual(renderMs + interval + 1);
    // And frames go on being shown up to the end: the playhead is within two renders of the clock.
    expect(Date.now() - (firstPulse + frames[frames.length - 1] * interval)).toBeLessThanOrEqual(2 * (renderMs + interval) + 1);
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['independent frames: the next render is sent once the answer arrived, before its pixels are read', [threshold()], [0, 1, 2]],
    ['a temporal stack chains each render from the last one read: the next waits for it', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} } as Item], [0, 1]],
  ])('%s', async (_name, items, sentWhileReading) => {
    // The answer of frame 1 arrives at once; its pixels are read only when let go.
    let release: () => void = () => {};
    const original = bridgeModule.invoke.getMockImplementation()!;
    bridgeModule.invoke.mockImplementation(async (name: string, args: Record<string, unknown> = {}, options?: { onResponse?: () => void }) => {
      const answer = await original(name, args);
      if (name !== 'render_effect_stack' || Math.round((args.timelineTime as number) * 30) !== 1 || args.storeTemporalFrame === true && fake.named(name).length <= 16) return answer;
      options?.onResponse?.();
      await new Promise<void>((resolve) => (release = resolve));
      return answer;
    });
    try {
      load(project({ frameRate: 30 }), 'animation', items);
      store().togglePlayPause();
      await flush();
      const warm = fake.named('render_effect_stack').length;
      const played = () => fake.named('render_effect_stack').slice(warm).map((c) => Math.round((c.args.timelineTime as number) * 30));
      await pulse(30);
      await pulse(30);
      await pulse(30);
      // Frame 0 shown, frame 1 read; the renders never run more than one frame past it.
      expect(played()).toEqual(sentWhileReading);
      expect(store().timeline.currentTime).toBe(0);
      // Let go, frame 1 is shown, then frame 2 on the pulse that came while frame 1 was read.
      const shown: number[] = [];
      const unsubscribe = useAnimationStore.subscribe((s) => shown.push(Math.round(s.timeline.currentTime * 30)));
      release();
      await flush();
      unsubscribe();
      expect([...new Set(shown)]).toEqual([1, 2]);
      expect(played()).toEqual([0, 1, 2, 3]);
      store().togglePlayPause();
      await flush();
    } finally {
      bridgeModule.invoke.mockImplementation(original);
    }
  });

  it('a new fps cap while playing retunes the clock and goes on from the same time at the new rate', async () => {
    load(project({ frameRate: 60 }));
    store().togglePlayPause();
    await flush();
    for (let i = 0; i < 4; i += 1) await pulse(60);
    expect(store().timeline.currentTime).toBeCloseTo(3 / 60);
    useSettingsStore.getState().set({ canvasFpsCap: 30 });
    await flush();
    expect(fake.named('update_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 1, targetFps: 30 }]);
    await pulse(30);
    await pulse(30);
    expect(store().timeline.isPlaying).toBe(true);
    // 3/60 s is frame 1.5 at 30 fps: the next frames are 3/30 and 4/30.
    expect(store().timeline.currentTime).toBeCloseTo(4 / 30);
  });

  it.each([
    ['shortened to end at the playhead without loop: playback ends there', 2, 1, false, false, null],
    ['shortened to end before the playhead without loop: playback ends', 2, 0.5, false, false, null],
    ['shortened to end before the playhead with loop: playback wraps to the start of the new length', 2, 0.5, true, true, 0],
    ['lengthened with loop: playback goes on past the old end instead of wrapping there', 1, 2, true, true, 30],
  ])('a duration changed while playing: %s', async (_name, from, to, loop, playing, next) => {
    fake.on('render_effect_stack', () => renderAnswer(16, 16, 0));
    load(project({ duration: from, frameRate: 30 }));
    store().setLoop(loop);
    store().togglePlayPause();
    await flush();
    // Frames 0 to 29 shown (the last one of a 1 s project), frame 30 or 0 rendering ahead.
    for (let i = 0; i < 30; i += 1) await pulse(30);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(29);
    const sent = fake.named('render_effect_stack').length;
    store().setProjectDuration(to);
    await flush();
    await pulse(30);
    await pulse(30);
    expect(store().timeline.isPlaying).toBe(playing);
    const frames = fake.named('render_effect_stack').slice(sent).map((c) => Math.round((c.args.timelineTime as number) * 30));
    // No frame past the project's end is rendered, and the readout names the frame shown.
    expect(frames.every((f) => f < to * 30)).toBe(true);
    if (next !== null) {
      expect(frames[0]).toBe(next);
      expect(Math.round(store().timeline.currentTime * 30)).toBe(next + 1);
    } else {
      expect(frames).toEqual([]);
      expect(store().timeline.currentTime).toBeLessThanOrEqual(to);
    }
    if (playing) store().togglePlayPause();
    await flush();
  });

  it('without loop a play ends on the last frame, and the next play starts again from the beginning', async () => {
    fake.on('render_effect_stack', () => renderAnswer(16, 16, 0));
    load(project({ duration: 0.2, frameRate: 30 }));
    store().setLoop(false);
    for (const round of [1, 2]) {
      store().togglePlayPause();
      await flush();
      for (let i = 0; i < 8 && store().timeline.isPlaying; i += 1) await pulse(30);
      expect(store().timeline.isPlaying).toBe(false);
      expect(Math.round(store().timeline.currentTime * 30)).toBe(5);
      expect(fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual(
        round === 1 ? [0, 1, 2, 3, 4, 5] : [0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5],
      );
    }
  });

  it('after a rate change the render sent ahead at the old rate answers before the first frame at the new rate is sent', async () => {
    // Frame 3 at 60 fps, rendering ahead while frame 2 is shown, answers only when let go.
    let release: () => void = () => {};
    fake.on('render_effect_stack', (args) =>
      Math.round((args.timelineTime as number) * 60) === 3 ? new Promise((resolve) => (release = () => resolve(renderAnswer(16, 16, 0)))) : renderAnswer(16, 16, 0),
    );
    load(project({ frameRate: 60 }));
    store().togglePlayPause();
    await flush();
    for (let i = 0; i < 3; i += 1) await pulse(60);
    useSettingsStore.getState().set({ canvasFpsCap: 30 });
    await flush();
    await pulse(30);
    const sent = () => fake.named('render_effect_stack').map((c) => c.args.timelineTime as number);
    // Both at once race for the native generation: the one waited for may come back cancelled.
    expect(sent()).toEqual([0, 1 / 60, 2 / 60, 3 / 60]);
    release();
    await flush();
    expect(sent().slice(4, 5)).toEqual([2 / 30]);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['the fps cap', 'animation', () => useSettingsStore.getState().set({ canvasFpsCap: 30 })],
    ['the project frame rate', 'animation', () => useAnimationStore.setState({ project: project({ frameRate: 30 }) as never })],
    ['the fps cap in Live mode', 'realtime', () => useSettingsStore.getState().set({ canvasFpsCap: 30 })],
  ] as const)('a change of %s while the play is still starting applies once its clock runs', async (_name, mode, change) => {
    let answer!: () => void;
    fake.on('start_live_performance_clock', () => new Promise<number>((r) => (answer = () => r(++generation))));
    load(project({ frameRate: 60 }), mode);
    store().setCurrentTime(0.1);
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_live_performance_clock').map((c) => c.args)).toEqual([{ targetFps: 60 }]);
    change();
    await flush();
    answer();
    await flush();
    expect(fake.named('update_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 1, targetFps: 30 }]);
    for (let i = 0; i < 3; i += 1) await pulse(30);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    // 0.1 s is frame 3 at 30 fps: the play starts there, and frames 4 and 5 follow at 30 fps.
    expect(store().timeline.currentTime).toBeCloseTo(5 / 30);
    if (mode === 'animation') {
      expect(fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual([3, 4, 5, 6]);
    }
  });

  it('a change of the fps cap during the temporal warm-up goes on from the start frame at the new rate', async () => {
    let release: (() => void) | null = null;
    fake.on('render_effect_stack', () =>
      release === null && fake.named('render_effect_stack').length === 1
        ? new Promise((r) => (release = () => r(renderAnswer(16, 16, ++renderGeneration))))
        : renderAnswer(16, 16, ++renderGeneration),
    );
    load(project({ frameRate: 60 }), 'animation', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} }]);
    store().setCurrentTime(0.1);
    store().togglePlayPause();
    await flush();
    useSettingsStore.getState().set({ canvasFpsCap: 30 });
    await flush();
    expect(fake.named('update_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 1, targetFps: 30 }]);
    release!();
    await flush();
    const warmed = fake.named('render_effect_stack').length;
    await pulse(30);
    // 0.1 s is frame 3 at 30 fps: the first frame shown is that one, not the one after it.
    expect(fake.named('render_effect_stack')[warmed].args.timelineTime).toBeCloseTo(3 / 30);
    store().togglePlayPause();
    await flush();
  });

  it('without the clock commands a play shows one notice and stays paused', async () => {
    fake.handlers.delete('start_live_performance_clock');
    fake.on('start_live_performance_clock', () => {
      throw 'Command start_live_performance_clock not found';
    });
    load(project());
    store().togglePlayPause();
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(banner("LIVE COULDN'T START")?.detail).toBe('The native playback clock could not be armed. Command start_live_performance_clock not found');
    expect(fake.named('render_effect_stack')).toHaveLength(0);
  });

  it('a rate change answered false stops playback with "LIVE CLOCK STOPPED"; an error with "LIVE CLOCK FAILED"', async () => {
    for (const [answer, title, detail] of [
      [() => false, 'LIVE CLOCK STOPPED', 'Playback stopped because its native clock generation was no longer active.'],
      [
        () => {
          throw 'clock lock poisoned';
        },
        'LIVE CLOCK FAILED',
        'Playback stopped because its native clock could not change rate. clock lock poisoned',
      ],
    ] as const) {
      useErrorBannerStore.setState({ entries: [] });
      useSettingsStore.getState().set({ canvasFpsCap: 60 });
      fake.on('update_live_performance_clock', answer);
      load(project({ frameRate: 60 }));
      store().togglePlayPause();
      await flush();
      await pulse(60);
      await pulse(60);
      useSettingsStore.getState().set({ canvasFpsCap: 30 });
      await flush();
      expect(fake.named('update_live_performance_clock').at(-1)!.args).toEqual({ generation, targetFps: 30 });
      expect(store().timeline.isPlaying).toBe(false);
      expect(bannerTitles()).toEqual([title]);
      expect(banner(title)!.detail).toBe(detail);
      expect(store().timeline.currentTime).toBeCloseTo(1 / 60);
      expect(fake.named('stop_live_performance_clock').at(-1)!.args).toEqual({ generation });
    }
  });

  it('warms temporal effects on the 16 frames before the start, in loop order, chained', async () => {
    load(project(), 'animation', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} }]);
    store().setCurrentTime(5 / 30);
    store().togglePlayPause();
    await flush();
    const warm = fake.named('render_effect_stack');
    expect(warm.map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual([19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 0, 1, 2, 3, 4]);
    expect(warm.every((c) => c.args.storeTemporalFrame === true)).toBe(true);
    expect(warm.slice(1).map((c) => c.args.temporalPreviousGeneration)).toEqual(warm.slice(0, -1).map((_, i) => i + 1));
    await pulse(30);
    expect(fake.named('render_effect_stack')[16].args).toMatchObject({ timelineTime: 5 / 30, temporalPreviousGeneration: 16 });
  });

  it('a warm-up render that fails names the renderer\'s reason in "Couldn\'t warm temporal loop"', async () => {
    load(project(), 'animation', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} }]);
    fake.on('render_effect_stack', () => {
      throw 'GPU device lost';
    });
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toContain("Couldn't warm temporal loop");
    expect(banner("Couldn't warm temporal loop")!.detail).toContain('GPU device lost');
    if (store().timeline.isPlaying) store().togglePlayPause();
    await flush();
  });

  it('a warm-up cut short by a change of the canvas source is no failure: playback goes on without a notice', async () => {
    load(project(), 'animation', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} }]);
    const transition = beginSourceTransition();
    store().togglePlayPause();
    await flush();
    endSourceTransition(transition);
    await pulse(30);
    await pulse(30);
    expect(bannerTitles()).toEqual([]);
    expect(store().timeline.isPlaying).toBe(true);
    expect(fake.named('render_effect_stack').length).toBeGreaterThanOrEqual(1);
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['added', [threshold()]],
    ['shown', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: false, parameters: {} } as Item]],
  ])('a temporal effect %s while playing chains the frames rendered from then on', async (_name, items) => {
    load(project(), 'animation', items);
    store().togglePlayPause();
    await flush();
    await pulse(30);
    await pulse(30);
    const before = fake.named('render_effect_stack').length;
    expect(fake.named('render_effect_stack').some((c) => c.args.storeTemporalFrame === true)).toBe(false);
    useLayerStackStore.setState({ items: [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} }] });
    await flush();
    for (let i = 0; i < 4; i += 1) await pulse(30);
    // The first render of the edited stack starts the chain; each later one reads the one before.
    const after = fake.named('render_effect_stack').slice(before);
    const answered = (c: (typeof after)[number]) => fake.named('render_effect_stack').indexOf(c) + 1;
    expect(after.length).toBeGreaterThanOrEqual(3);
    expect(after.every((c) => c.args.storeTemporalFrame === true)).toBe(true);
    expect(after[0].args.temporalPreviousGeneration ?? null).toBeNull();
    expect(after.slice(1).map((c) => c.args.temporalPreviousGeneration)).toEqual(after.slice(0, -1).map(answered));
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['renders the frames after it at the new scale', [threshold()], 0],
    ['warms the temporal history again at the new scale', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} } as Item], 16],
  ])('a render quality chosen while playing %s, going on from the playhead', async (_name, items, warm) => {
    load(project(), 'animation', items);
    store().togglePlayPause();
    await flush();
    for (let i = 0; i < 4; i += 1) await pulse(30);
    const before = fake.named('render_effect_stack').length;
    expect(fake.named('render_effect_stack').every((c) => c.args.scale === 0.5)).toBe(true);
    const at = frameAt(store().timeline.currentTime, 30);
    useRenderStateStore.getState().setRenderScale(0.25);
    await flush();
    for (let i = 0; i < 3; i += 1) await pulse(30);
    const after = fake.named('render_effect_stack').slice(before);
    // A render already on its way when the quality changed may still come at the old scale.
    const first = after.findIndex((c) => c.args.scale === 0.25);
    const rescaled = first < 0 ? [] : after.slice(first);
    expect(rescaled.length).toBeGreaterThanOrEqual(warm + 2);
    expect(rescaled.every((c) => c.args.scale === 0.25)).toBe(true);
    expect(Math.round((rescaled[warm].args.timelineTime as number) * 30)).toBe(at);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
  });

  it('a canvas resized while a temporal stack plays starts a new chain at the new size', async () => {
    load(project(), 'animation', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: true, parameters: {} }]);
    store().togglePlayPause();
    await flush();
    for (let i = 0; i < 3; i += 1) await pulse(30);
    // Resized as the Canvas Size dialog does it: the source is replaced inside a transition.
    const transition = beginSourceTransition();
    const wider = { width: 24, height: 16, data: new Uint8ClampedArray(24 * 16 * 4) } as unknown as ImageData;
    useImageStore.setState({ originalImageData: wider });
    endSourceTransition(transition);
    const before = fake.named('render_effect_stack').length;
    for (let i = 0; i < 4; i += 1) await pulse(30);
    const sent = fake.named('render_effect_stack');
    const after = sent.slice(before);
    expect(after.length).toBeGreaterThanOrEqual(3);
    expect(after.every((c) => c.args.storeTemporalFrame === true)).toBe(true);
    // The first frame of the wider canvas reads no frame of the narrower one; each later one
    // reads the one before.
    expect(after[0].args.temporalPreviousGeneration ?? null).toBeNull();
    expect(after.slice(1).map((c) => c.args.temporalPreviousGeneration)).toEqual(after.slice(0, -1).map((c) => sent.indexOf(c) + 1));
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
  });

  it('a hidden temporal effect that its visibility keyframes show chains the frames it is shown in', async () => {
    const shown = { id: 't1', effectId: 'echo', parameterPath: 'enabled', keyframes: [{ id: 'k1', timestamp: 0.1, value: true, interpolation: 'hold' }] };
    load(project({ tracks: [shown] }), 'animation', [threshold(), { id: 'echo', kind: 'effect', type: 'temporal_frame_echo', enabled: false, parameters: {} }]);
    store().togglePlayPause();
    await flush();
    for (let i = 0; i < 7; i += 1) await pulse(30);
    const sent = fake.named('render_effect_stack');
    const frame = (c: (typeof sent)[number]) => Math.round((c.args.timelineTime as number) * 30);
    const echoed = sent.filter((c) => frame(c) >= 3);
    expect(echoed.length).toBeGreaterThanOrEqual(3);
    expect(echoed.every((c) => c.args.storeTemporalFrame === true)).toBe(true);
    expect(echoed.slice(1).map((c) => c.args.temporalPreviousGeneration)).toEqual(echoed.slice(0, -1).map((c) => sent.indexOf(c) + 1));
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['turned off while playing, playback pauses at the last frame', true, false, false, 2],
    ['turned on while playing, playback wraps to the start', false, true, true, 0],
  ])('the loop switch %s', async (_name, before, after, playing, shown) => {
    load(project({ duration: 0.1 }));
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, loop: before } }));
    store().togglePlayPause();
    await flush();
    await pulse(30);
    store().setLoop(after);
    for (let i = 0; i < 3; i += 1) await pulse(30);
    expect(store().timeline.isPlaying).toBe(playing);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(shown);
    if (playing) store().togglePlayPause();
    await flush();
  });

  it('a failed render ends playback with "Couldn\'t render animation frame" at the last shown time', async () => {
    load(project());
    store().togglePlayPause();
    await flush();
    await pulse(30);
    fake.on('render_effect_stack', () => {
      throw 'GPU device lost';
    });
    await pulse(30);
    await pulse(30);
    expect(store().timeline.isPlaying).toBe(false);
    expect(bannerTitles()).toEqual(["Couldn't render animation frame"]);
    // The notice names the renderer's reason.
    expect(banner("Couldn't render animation frame")!.detail).toContain('GPU device lost');
    // Frame 1 was rendered ahead while frame 0 was shown; frame 2 failed.
    expect(store().timeline.currentTime).toBeCloseTo(1 / 30);
  });
});

describe('the frame a play starts on', () => {
  // A 1 s project at 30 fps. The readout shows the frame whose span holds the playhead; Play
  // starts on that frame. A playhead at the end (on no frame) starts from the beginning.
  const cases: [name: string, playhead: number, frame: number, loop: boolean][] = [
    ['at 0', 0, 0, true],
    ['exactly on a frame', 10 / 30, 10, true],
    ['just after a frame', 10 / 30 + 0.0005, 10, true],
    ['halfway between two frames', 10.5 / 30, 10, true],
    ['just before a frame', 11 / 30 - 0.0005, 10, true],
    ['a rounding error below a frame', 11 / 30 - 1e-9, 11, true],
    ['in the second half of the last frame', 29.6 / 30, 29, true],
    ['in the second half of the one before the last, without loop', 28.6 / 30, 28, false],
    ['at the end', 1, 0, true],
  ];

  it.each([
    ['rendering each frame', false],
    ['replaying the frame cache', true],
  ])('is the frame the playhead readout shows, %s', async (_name, cached) => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: cached, frameCacheMaxGb: 8 });
    fake.on('render_effect_stack', () => renderAnswer(16, 16, 0));
    load(project());
    const started: [string, number, number][] = [];
    for (const [name, playhead, , loop] of cases) {
      store().setLoop(loop);
      store().setCurrentTime(playhead);
      const shownBefore = frameAt(store().timeline.currentTime, 30);
      const renders = fake.named('render_effect_stack').length;
      store().togglePlayPause();
      await flush();
      let frame: number;
      if (cached) {
        frame = (useImageStore.getState().previewImageData as unknown as { frame: number }).frame;
      } else {
        await pulse(30);
        frame = Math.round((fake.named('render_effect_stack')[renders].args.timelineTime as number) * 30);
      }
      // The playhead moves to the start of the frame shown, and the readout stays on it.
      const readout = frameAt(store().timeline.currentTime, 30);
      started.push([name, frame, readout]);
      store().togglePlayPause();
      await flush();
      if (name !== 'at the end') expect(frameAt(playhead, 30), name).toBe(shownBefore);
    }
    expect(started).toEqual(cases.map(([name, , frame]) => [name, frame, frame]));
    // The cache was built once and every play replayed it.
    if (cached) expect(fake.named('render_effect_stack')).toHaveLength(0);
  });
});

describe('a live take recorded while the frame-by-frame loop plays renders slower than a frame', () => {
  it.each([
    ['a pause', null],
    ['a seek forward', 5],
  ])('ends at %s, its WAV lasting as long as the timeline played up to there', async (_name, seekTo) => {
    const { LiveAudioSession } = await import('../../audio/live/liveSession');
    const { pageLiveEnv } = await import('../../audio/live/install');
    const { DEFAULT_BEAT_SETTINGS } = await import('../../audio/audioSource');
    liveInput = true;
    const fps = 30;
    const interval = 1000 / fps;
    const renderMs = 100;
    fake.on('render_effect_stack', () => new Promise((resolve) => setTimeout(() => resolve(renderAnswer(16, 16, 0)), renderMs)));
    // The native take records every sample the input hears from its start to its finish.
    let take: { at: number; startTimelineSec: number } | null = null;
    const finished: { durationSecs: number; startTimelineSec: number }[] = [];
    let heard: (payload: unknown) => void = () => {};
    const session = new LiveAudioSession({
      ...pageLiveEnv(),
      invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
        if (name === 'start_live_audio_take_recording') take = { at: Date.now(), startTimelineSec: args.startTimelineSec as number };
        if (name !== 'finish_live_audio_take_recording' || !take) return null as T;
        const wav = { path: '/takes/take.wav', durationSecs: (Date.now() - take.at) / 1000, startTimelineSec: take.startTimelineSec };
        finished.push(wav);
        return wav as T;
      },
      listen: async (_event, handler) => {
        heard = handler;
        return () => {};
      },
      status: () => {},
      bakeTake: () => 0,
      useTakeAudio: () => {},
    });
    await session.arm([{ id: 'mic', kind: 'live', deviceId: 'alsa_input.pipe', deviceName: 'Pipe', offsetSec: 0, gain: 1, muted: false }], { controls: { settings: DEFAULT_BEAT_SETTINGS, category: 'auto' }, tempoGrid: false });
    expect(session.armTake()).toBe(true);
    load(project({ frameRate: fps, duration: 10 }));
    let tMs = 0;
    const audio = setInterval(() => heard({ tMs: (tMs += 10), rms: 0.5, bands: [0, 0, 0, 0, 0, 0, 0, 0], recentOnsets: [], recentBeats: [] }), 10);
    const clock = setInterval(() => fake.emit(PULSE, { generation, targetFps: fps, sequence: 1 }), interval);
    try {
      store().togglePlayPause();
      session.setFileTransport(0, true);
      await vi.advanceTimersByTimeAsync(1500);
      const before = store().timeline.currentTime;
      if (seekTo !== null) {
        store().setCurrentTime(seekTo);
        await vi.advanceTimersByTimeAsync(1000);
        expect(store().timeline.currentTime).toBeGreaterThan(seekTo);
      }
      store().togglePlayPause();
      // Stopping playback finalises a take still recording, as the page's transport hook does.
      if (session.takeFrames > 0) await session.finishTake();
      await flush();
      // One take, placed where the playhead first moved and lasting as the timeline played on
      // until the seek: give or take the step of the playhead (one render and a frame) and the
      // input's own frame.
      expect(finished).toHaveLength(1);
      const [wav] = finished;
      expect(wav.startTimelineSec).toBeGreaterThan(0);
      expect(Math.abs(wav.durationSecs - (before - wav.startTimelineSec))).toBeLessThanOrEqual((renderMs + interval + 10) / 1000);
    } finally {
      clearInterval(audio);
      clearInterval(clock);
      session.dispose();
    }
  });
});

describe("the store's own timer", () => {
  it('playback under way on the store timer is taken over by the controller, and given back to it', async () => {
    uninstallPlayback();
    load(project());
    store().togglePlayPause();
    await vi.advanceTimersByTimeAsync(100);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(3);
    controller = installPlayback(testEnvironment);
    await flush();
    // The store timer no longer moves the playhead: the controller's clock paces it now.
    expect(fake.named('start_live_performance_clock')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(3);
    await pulse(30);
    await pulse(30);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(4);
    expect(store().timeline.isPlaying).toBe(true);
    // Uninstalled while playing: the clock stops and the store timer plays on.
    uninstallPlayback();
    expect(fake.named('stop_live_performance_clock').map((c) => c.args)).toEqual([{ generation: 1 }]);
    await vi.advanceTimersByTimeAsync(100);
    expect(store().timeline.isPlaying).toBe(true);
    expect(Math.round(store().timeline.currentTime * 30)).toBe(7);
  });
});

describe('Live mode without a pump transport', () => {
  it('runs the Live lane: parameter-only updates above 0.0001, nothing below, a full render when a mask inverts', async () => {
    const mask = { id: 'm', children: [], invert: false };
    load(project(), 'realtime', [threshold('thr', 100, { mask })]);
    store().togglePlayPause();
    await flush();
    await pulse(30);
    expect(fake.named('render_effect_stack')).toHaveLength(1);
    expect(fake.named('render_effect_stack')[0].args.seedParamMirror).toBe(true);
    // Nothing moved: nothing is sent.
    await pulse(30);
    const edit = (level: number, invert = false) =>
      useLayerStackStore.setState({ items: [threshold('thr', level, { mask: { ...mask, invert } })] });
    edit(100.00005);
    await pulse(30);
    await pulse(30);
    expect(fake.named('update_effect_params')).toHaveLength(0);
    expect(fake.named('render_effect_stack')).toHaveLength(1);
    edit(120);
    await pulse(30);
    await pulse(30);
    expect(fake.named('update_effect_params').map((c) => c.args.changes)).toEqual([[{ layerId: 'thr', params: { level: 120 } }]]);
    expect(fake.named('render_effect_stack')).toHaveLength(1);
    edit(120, true);
    await pulse(30);
    await pulse(30);
    expect(fake.named('update_effect_params')).toHaveLength(1);
    expect(fake.named('render_effect_stack')).toHaveLength(2);
    // Neither pump transport is offered: no pump command was sent.
    expect(fake.calls.filter((c) => c.name.includes('live_render_pump') || c.name.includes('shared_playback_pump'))).toEqual([]);
  });

  it.each([
    ['a parameter update', true],
    ['a full render', false],
  ])('a full render asked for while %s of the Live lane runs comes next, and playback goes on', async (_name, update) => {
    load(project(), 'realtime', [threshold('thr', 100)]);
    store().togglePlayPause();
    await flush();
    if (update) {
      await pulse(30);
      useLayerStackStore.setState({ items: [threshold('thr', 120)] });
    }
    let answer: (() => void) | null = null;
    const held = update ? 'update_effect_params' : 'render_effect_stack';
    fake.on(held, () => new Promise((resolve) => (answer = () => resolve(renderAnswer(16, 16, ++renderGeneration)))));
    await pulse(30);
    expect(answer).not.toBeNull();
    // The Canvas Output window opens while the frame renders.
    controller.markLiveLaneForFullRender();
    fake.on(held, () => renderAnswer(16, 16, ++renderGeneration));
    const mark = fake.calls.length;
    answer!();
    await flush();
    useLayerStackStore.setState({ items: [threshold('thr', 140)] });
    await pulse(30);
    await pulse(30);
    expect(bannerTitles()).toEqual([]);
    expect(store().timeline.isPlaying).toBe(true);
    // The render after the held one is the full render that was asked for, not a parameter update.
    const next = fake.calls.slice(mark).find((c) => c.name === 'render_effect_stack' || c.name === 'update_effect_params');
    expect(next?.name).toBe('render_effect_stack');
    store().togglePlayPause();
    await flush();
  });

  it("renders each frame in full while a keyframe track moves a 3D scene's environment", async () => {
    const scene = { id: 'scene', kind: 'scene3d', enabled: true, cameraId: null, render: {}, environment: { ambientIntensity: 0 }, children: [] } as Item;
    const key = (id: string, timestamp: number, value: number) => ({ id, timestamp, value, interpolation: 'linear' });
    const tracks = [{ id: 't1', effectId: 'scene', parameterPath: 'environment.ambientIntensity', keyframes: [key('a', 0, 0), key('b', 1, 1)] }];
    load(project({ tracks }), 'realtime', [scene]);
    store().togglePlayPause();
    await flush();
    for (let i = 0; i < 3; i += 1) await pulse(30);
    const sent = fake.named('render_effect_stack').map((c) => (c.args.items as { environment: { ambientIntensity: number } }[])[0].environment.ambientIntensity);
    // Frames 0 to 2 shown, frame 3 already rendering: each a full render with its own value.
    expect(sent.map((v) => Math.round(v * 30))).toEqual([0, 1, 2, 3]);
    expect(fake.named('update_effect_params')).toEqual([]);
    store().togglePlayPause();
    await flush();
  });

  it('chooses the route by mode, host capability and cache state', () => {
    const base = { live: false, pumpAvailable: false, pumpDeclined: false, cacheEnabled: false, cacheComplete: false, sharedPlayback: false };
    const cases: [Partial<typeof base>, string][] = [
      [{ live: true, pumpAvailable: true }, 'pump'],
      [{ live: true, pumpAvailable: true, pumpDeclined: true }, 'frame-loop'],
      [{ live: true, pumpAvailable: false, cacheEnabled: true, cacheComplete: true }, 'frame-loop'],
      [{ cacheEnabled: true, cacheComplete: true }, 'replay'],
      [{ cacheEnabled: true, cacheComplete: false }, 'frame-loop'],
      [{ cacheEnabled: false, cacheComplete: true }, 'frame-loop'],
      [{ sharedPlayback: true }, 'shared-pump'],
      [{ sharedPlayback: true, cacheEnabled: true, cacheComplete: false }, 'shared-pump'],
      [{ sharedPlayback: true, cacheEnabled: true, cacheComplete: true }, 'replay'],
      [{ sharedPlayback: true, live: true, pumpAvailable: false }, 'frame-loop'],
      [{ sharedPlayback: true, live: true, pumpAvailable: true }, 'pump'],
    ];
    for (const [facts, route] of cases) expect(chooseRoute({ ...base, ...facts })).toBe(route);
  });

  it.each([
    ['Live mode hands every shown frame to the open Canvas Output, parameter-only updates included', 'realtime', true],
    ['Video mode offers the Canvas Output nothing', 'animation', false],
  ] as const)('%s', async (_name, mode, offered) => {
    fake.on('resolve_realtime_output_frame', () => true);
    setOutputCandidatesAccepted(true);
    try {
      load(project(), mode);
      store().togglePlayPause();
      await flush();
      await pulse(30);
      useLayerStackStore.setState({ items: [threshold('thr', 90)] });
      await pulse(30);
      await pulse(30);
      store().togglePlayPause();
      await flush();
      const sent = [...fake.named('render_effect_stack'), ...fake.named('update_effect_params')];
      const candidates = sent.map((c) => c.args.realtimeOutputCandidate).filter((c) => c !== undefined);
      const resolved = fake.named('resolve_realtime_output_frame').map((c) => c.args);
      if (!offered) {
        expect(candidates).toEqual([]);
        expect(resolved).toEqual([]);
        return;
      }
      // The full render of the first frame and the parameter update of the edit both carry one.
      expect(fake.named('update_effect_params').map((c) => typeof c.args.realtimeOutputCandidate)).toEqual(['string']);
      expect(new Set(candidates).size).toBe(candidates.length);
      // Each frame the editor showed is accepted, in order; none is left waiting.
      const accepted = resolved.filter((r) => r.accepted).map((r) => r.candidate);
      expect(accepted.length).toBeGreaterThanOrEqual(2);
      expect(accepted).toEqual(candidates.filter((c) => accepted.includes(c)));
      expect(resolved.map((r) => r.candidate).sort()).toEqual([...candidates].sort());
    } finally {
      setOutputCandidatesAccepted(false);
    }
  });

  it.each([
    ['Video to Live hands the frames after it to the Canvas Output', 'animation', 'realtime'],
    ['Live to Video offers the Canvas Output none of the frames after it', 'realtime', 'animation'],
  ] as const)('a preview mode switched while playing plays on from the playhead by the new mode: %s', async (_name, from, to) => {
    fake.on('resolve_realtime_output_frame', () => true);
    setOutputCandidatesAccepted(true);
    try {
      load(project(), from);
      store().togglePlayPause();
      await flush();
      for (let i = 0; i < 3; i += 1) await pulse(30);
      // The frame on the canvas: in Live mode the last presented one (the playhead runs ahead of it).
      const shown = from === 'realtime' ? controller.playhead.presentedTime()! : store().timeline.currentTime;
      expect(shown).toBeGreaterThan(0);
      const mark = fake.calls.length;
      store().setPreviewMode(to);
      await flush();
      for (let i = 0; i < 3; i += 1) await pulse(30);
      expect(store().timeline.isPlaying).toBe(true);
      const sent = fake.calls.slice(mark).filter((c) => c.name === 'render_effect_stack' || c.name === 'update_effect_params');
      expect(sent.length).toBeGreaterThan(0);
      // The first frame after the switch is the one on the canvas when it came.
      expect(sent[0].args.timelineTime).toBeCloseTo(frameAt(shown, 30) / 30);
      expect(sent.map((c) => typeof c.args.realtimeOutputCandidate === 'string')).toEqual(sent.map(() => to === 'realtime'));
      store().togglePlayPause();
      await flush();
    } finally {
      setOutputCandidatesAccepted(false);
    }
  });

  it('pausing leaves the playhead at the last presented frame, not the extrapolated one', async () => {
    load(project({ tracks: [] }), 'realtime');
    store().togglePlayPause();
    await flush();
    await pulse(30);
    await pulse(30);
    await pulse(30);
    // The shown playhead runs ahead of the last frame, for at most 125 ms.
    await vi.advanceTimersByTimeAsync(300);
    expect(store().timeline.currentTime).toBeCloseTo(2 / 30 + 0.125, 3);
    store().togglePlayPause();
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(store().timeline.currentTime).toBeCloseTo(2 / 30);
  });
});

describe('the frame cache', () => {
  it('with frame step 2 renders only even frames in batches of 12 and replays each twice without a render', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    load(project({ frameStep: 2 }));
    const shown: number[] = [];
    const off = useImageStore.subscribe((s, prior) => {
      if (s.previewPaintSeq !== prior.previewPaintSeq) shown.push((s.previewImageData as unknown as { frame: number }).frame);
    });
    store().togglePlayPause();
    await flush();
    const batches = fake.named('render_animation_preview_frames').map((c) => c.args.frameNumbers);
    expect(batches).toEqual([
      [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22],
      [24, 26, 28],
    ]);
    expect(store().isCachedPlaybackActive).toBe(true);
    await vi.advanceTimersByTimeAsync(1000 / 30 * 6 + 1);
    off();
    expect(shown.slice(0, 6)).toEqual([0, 0, 2, 2, 4, 4]);
    expect(fake.named('render_effect_stack')).toHaveLength(0);
    expect(fake.named('start_live_performance_clock')).toHaveLength(0);
    // An edit drops the cache.
    store().setProjectDuration(2);
    expect(controller.cacheCoverage()).toBe(0);
  });

  it('a 1 GiB limit warns at 0.8 GiB and pauses caching at 1 GiB while playback goes on', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    load(project());
    store().togglePlayPause();
    await flush();
    expect(warnings.map((w) => w.title)).toEqual(['FRAME CACHE ALMOST FULL', 'FRAME CACHE IS FULL']);
    expect(warnings[0].description).toBe('Using 0.8 GB of the 1.0 GB limit (80%). When full, playback continues without caching new frames.');
    expect(warnings[1].description).toBe(
      'Using 1.0 GB of the 1.0 GB limit. Playback continues without caching new frames; already-cached frames keep replaying.',
    );
    expect(controller.cache.bytesUsed).toBe(TEST_GIB);
    expect(store().timeline.isPlaying).toBe(true);
    // The ten cached frames are shown from the cache; the frames after them render.
    for (let i = 0; i < 12; i += 1) await pulse(30);
    expect(fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual([10, 11, 12]);
    expect(store().timeline.currentTime).toBeCloseTo(11 / 30);
  });

  it('caching paused at the limit goes on at the next play once the limit is raised, keeping the frames it holds', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    load(project());
    store().togglePlayPause();
    await flush();
    store().togglePlayPause();
    await flush();
    expect(controller.cache.paused).toBe('full');
    const mark = fake.calls.length;
    useSettingsStore.getState().set({ frameCacheMaxGb: 8 });
    store().setCurrentTime(0);
    store().togglePlayPause();
    await flush();
    // Only the frames past the ten held are rendered, then every frame replays from memory.
    expect(fake.calls.slice(mark).filter((c) => c.name === 'render_animation_preview_frames').map((c) => c.args.frameNumbers)).toEqual([
      [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21],
      [22, 23, 24, 25, 26, 27, 28, 29],
    ]);
    expect(controller.cacheCoverage()).toBe(1);
    expect(store().isCachedPlaybackActive).toBe(true);
    expect(warnings.map((w) => w.title)).toEqual(['FRAME CACHE ALMOST FULL', 'FRAME CACHE IS FULL']);
    store().togglePlayPause();
    await flush();
  });

  it('a failed pixel allocation pauses caching with "Out of system memory"', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    allocate = (f) => {
      if (f.frameNumber === 2) throw new RangeError('Array buffer allocation failed');
      return { width: 16, height: 16, data: new Uint8ClampedArray(1) } as unknown as ImageData;
    };
    load(project());
    expect(await controller.buildCache()).toBe('out-of-memory');
    expect(warnings.map((w) => w.title)).toEqual(['Out of system memory']);
    expect(warnings[0].description).toContain('before the cache limit (0.2 GB cached of the 1.0 GB cap)');
    expect(controller.cache.frames.map((f) => f.frameNumber)).toEqual([0, 1]);
  });

  it.each([
    ['at the limit', null, ['FRAME CACHE ALMOST FULL', 'FRAME CACHE IS FULL'], 10],
    ['after a failed pixel allocation', 2, ['Out of system memory'], 2],
  ])('caching paused %s stays paused on the next play until the cache is dropped', async (_name, failAt, notices, held) => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    if (failAt !== null) {
      allocate = (f) => {
        if (f.frameNumber === failAt) throw new RangeError('Array buffer allocation failed');
        return { width: 16, height: 16, data: new Uint8ClampedArray(1) } as unknown as ImageData;
      };
    }
    load(project());
    store().togglePlayPause();
    await flush();
    expect(fake.named('render_animation_preview_frames')).toHaveLength(1);
    expect(warnings.map((w) => w.title)).toEqual(notices);
    store().togglePlayPause();
    store().togglePlayPause();
    await flush();
    // No batch is rendered only to be thrown away, and the notice is not repeated.
    expect(fake.named('render_animation_preview_frames')).toHaveLength(1);
    expect(warnings.map((w) => w.title)).toEqual(notices);
    expect(controller.cache.frames).toHaveLength(held);
    expect(store().timeline.isPlaying).toBe(true);
    expect(fake.named('start_live_performance_clock')).toHaveLength(2);
    // An edit drops the cached frames: the next play caches again.
    store().togglePlayPause();
    allocate = undefined;
    useLayerStackStore.setState({ items: [threshold('thr', 50)] });
    store().togglePlayPause();
    await flush();
    expect(fake.named('render_animation_preview_frames')).toHaveLength(2);
  });

  it.each([
    ['while paused', false],
    ['during replay', true],
  ])('a stack edit %s drops the cached frames, and the next frames are rendered from the edited stack', async (_name, playing) => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    // Three frames at 30 fps.
    load(project({ duration: 0.1 }));
    store().togglePlayPause();
    await flush();
    expect(store().isCachedPlaybackActive).toBe(true);
    if (!playing) {
      store().togglePlayPause();
      await flush();
    }
    useLayerStackStore.setState({ items: [threshold('thr', 50)] });
    expect(controller.cacheCoverage()).toBe(0);
    if (!playing) store().togglePlayPause();
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    const builds = fake.named('render_animation_preview_frames');
    expect(builds).toHaveLength(2);
    expect((builds[1].args.items as { parameters: { level: number } }[])[0].parameters.level).toBe(50);
    expect(store().isCachedPlaybackActive).toBe(true);
    expect(store().timeline.isPlaying).toBe(true);
  });

  it.each([
    ['Solo on a layer', 'b', 'solo', [['a', false], ['c', false], ['b', true]]],
    ['View Up To a layer', 'a', 'upTo', [['a', true], ['c', false], ['b', false]]],
    ['selecting a crop, which is edited on the stack up to it', 'c', 'off', [['a', true]]],
  ] as const)('%s drops the cached frames, and the next play caches the stack as the canvas shows it', async (_name, select, mode, shown) => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    const crop: Item = { id: 'c', kind: 'effect', type: 'crop', name: 'Crop', enabled: true, parameters: {} };
    // Three frames at 30 fps.
    load(project({ duration: 0.1 }), 'animation', [threshold('a', 10), crop, threshold('b', 20)]);
    store().togglePlayPause();
    await flush();
    expect(store().isCachedPlaybackActive).toBe(true);
    useLayerStackStore.setState({ selectedEffectId: select, selectedEffectIds: [select] });
    if (mode !== 'off') {
      // Selecting a threshold changes nothing the canvas shows; the view switch does.
      expect(controller.cacheCoverage()).toBe(1);
      useViewModeStore.getState().toggle(mode);
    }
    expect(controller.cacheCoverage()).toBe(0);
    // Replay starts again from the cache built of the stack as shown.
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    const builds = fake.named('render_animation_preview_frames');
    expect(builds).toHaveLength(2);
    expect((builds[1].args.items as { id: string; enabled: boolean }[]).map((i) => [i.id, i.enabled])).toEqual(shown);
    expect(store().isCachedPlaybackActive).toBe(true);
    expect(store().timeline.isPlaying).toBe(true);
  });

  it('after a rate change the loop renders the frames the cache holds at the old rate', async () => {
    // The 1 "GiB" budget holds ten of the 60 frames at 60 fps; the loop plays the rest.
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    load(project({ frameRate: 60 }));
    store().togglePlayPause();
    await flush();
    expect(controller.cache.frames).toHaveLength(10);
    await pulse(60);
    useSettingsStore.getState().set({ canvasFpsCap: 30 });
    await flush();
    for (let i = 0; i < 3; i += 1) await pulse(30);
    // Frames 1, 2 and 3 at 30 fps are rendered, not taken from frames 1, 2 and 3 of the 60 fps cache.
    expect(fake.named('render_effect_stack').map((c) => Math.round((c.args.timelineTime as number) * 30))).toEqual([1, 2, 3, 4]);
  });

  it('a new fps cap while the cache replays plays on at the new rate, from the frame shown', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    load(project({ frameRate: 60 }));
    store().togglePlayPause();
    await flush();
    expect(store().isCachedPlaybackActive).toBe(true);
    await vi.advanceTimersByTimeAsync((1000 / 60) * 12 + 1);
    const shownAt = store().timeline.currentTime;
    useSettingsStore.getState().set({ canvasFpsCap: 30 });
    await flush();
    // The frames are built again at 30 fps (30 of them) and replayed from the time shown.
    expect(fake.named('render_animation_preview_frames').at(-1)?.args.frameNumbers).toEqual([24, 25, 26, 27, 28, 29]);
    expect(controller.cache.identity?.frameTotal).toBe(30);
    expect(store().isCachedPlaybackActive).toBe(true);
    expect(store().timeline.currentTime).toBeCloseTo(Math.floor(shownAt * 30) / 30, 9);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().timeline.isPlaying).toBe(true);
    expect(fake.named('render_effect_stack')).toHaveLength(0);
  });

  it('without render_animation_preview_frames the build fails with its notice; Live mode refuses to cache', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true });
    fake.on('render_animation_preview_frames', () => {
      throw 'Command render_animation_preview_frames not found';
    });
    load(project());
    expect(await controller.buildCache()).toBe('failed');
    expect(bannerTitles()).toEqual(['Animation cache failed — playback will re-render each frame']);
    load(project(), 'realtime');
    expect(await controller.buildCache()).toBe('refused');
  });
});

describe('video prefetch', () => {
  const video = (id: string): Item => ({
    id,
    kind: 'effect',
    type: 'image',
    enabled: true,
    parameters: { sourceKind: 'video', videoId: 'v1', mediaFps: 30, frameCount: 30, trimInFrame: 0, trimOutFrame: 30, timelineStartSec: 0 },
  });

  it('starts one prefetch per video layer, reuses it on restart and fails the play when it cannot start', async () => {
    load(project(), 'animation', [video('a')]);
    store().togglePlayPause();
    await flush();
    const starts = fake.named('start_video_prefetch');
    expect(starts).toHaveLength(1);
    expect(starts[0].args).toMatchObject({ videoId: 'v1', consumerId: 'a', loopPlayback: true, scale: 0.5 });
    expect(starts[0].args.sourceFrames).toEqual([...Array(30).keys()]);
    // A seek while playing restarts there; the looping plan is the same frames turned round.
    store().setCurrentTime(10 / 30);
    await flush();
    expect(fake.named('start_live_performance_clock')).toHaveLength(2);
    expect(fake.named('start_video_prefetch')).toHaveLength(1);
    expect(fake.named('stop_video_prefetch')).toHaveLength(0);
    await pulse(30);
    expect(fake.named('render_effect_stack')[0].args.timelineTime).toBeCloseTo(10 / 30);
    // Moving the clip while it plays plans again; a prefetch that cannot follow stops playback.
    fake.on('start_video_prefetch', () => {
      throw 'decoder stalled';
    });
    useLayerStackStore.setState({ items: [{ ...video('a'), parameters: { ...(video('a').parameters as Record<string, unknown>), timelineStartSec: 0.5 } }] });
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(banner('VIDEO PREPARATION FAILED')?.detail).toBe("Video playback couldn't prepare its frames: decoder stalled");
    expect(fake.named('stop_video_prefetch')).toHaveLength(1);
    useErrorBannerStore.setState({ entries: [] });
    fake.on('start_video_prefetch', () => null);
    useLayerStackStore.setState({ items: [video('a')] });
    // Paused, the prefetch stays warm and the next play takes it as it is.
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_video_prefetch')).toHaveLength(3);
    store().togglePlayPause();
    await flush();
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_video_prefetch')).toHaveLength(3);
    expect(fake.named('stop_video_prefetch')).toHaveLength(1);
    store().togglePlayPause();
    await flush();
    // The still preview lets it go.
    store().setPreviewMode('still');
    await flush();
    expect(fake.named('stop_video_prefetch')).toHaveLength(2);
    store().setPreviewMode('animation');

    fake.on('start_video_prefetch', () => {
      throw 'video v1 is not open';
    });
    store().togglePlayPause();
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(banner("Playback couldn't start")?.detail).toBe("Video playback couldn't prepare its frames: video v1 is not open");
    // The clock is never started for a play whose prefetch failed.
    expect(fake.named('start_live_performance_clock')).toHaveLength(4);
  });

  it('plans the source frames from the keyframed timing the renderer samples', async () => {
    // The source position runs from 1 s back to 0 s over the project: the clip plays backwards.
    const keyframe = (id: string, timestamp: number, value: number) => ({ id, timestamp, value, interpolation: 'linear' });
    const track = { id: 't1', effectId: 'a', parameterPath: 'videoPositionSec', keyframes: [keyframe('k1', 0, 1), keyframe('k2', 1, 0)] };
    const layer = video('a');
    load(project({ tracks: [track] }), 'animation', [{ ...layer, parameters: { ...(layer.parameters as Record<string, unknown>), videoTimeMode: 'position', videoPositionSec: 0 } }]);
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_video_prefetch')[0].args.sourceFrames).toEqual([29, ...[...Array(29).keys()].map((n) => 29 - n)]);
    store().togglePlayPause();
    await flush();
  });
});

describe('video prefetch while its start is still answering', () => {
  const video: Item = {
    id: 'a',
    kind: 'effect',
    type: 'image',
    enabled: true,
    parameters: { sourceKind: 'video', videoId: 'v1', mediaFps: 30, frameCount: 30, trimInFrame: 0, trimOutFrame: 30, timelineStartSec: 0 },
  };

  it.each([
    // A restart plans the same frames turned round: it waits for the start and reuses it.
    ['a seek restarts playback', () => store().setCurrentTime(10 / 30), 1, 0],
    // The still preview lets the prefetch go: the one that was starting is stopped once it runs.
    ['the still preview releases it', () => store().setPreviewMode('still'), 1, 1],
  ])('%s', async (_name, action, starts, stops) => {
    let answer: () => void = () => undefined;
    fake.on('start_video_prefetch', () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    load(project(), 'animation', [video]);
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_video_prefetch')).toHaveLength(1);
    action();
    await flush();
    answer();
    await flush();
    expect(fake.named('start_video_prefetch')).toHaveLength(starts);
    expect(fake.named('stop_video_prefetch')).toHaveLength(stops);
    expect(controller.prefetch.activePlans()).toHaveLength(1 - stops);
  });
});

describe('hosts with shared frame buffers or a native presenter', () => {
  const SHARED_FRAME = 'quorvane:windows-playback-frame';
  const SHARED_STOPPED = 'quorvane:windows-playback-stopped';
  let dropReader: (() => void) | null = null;
  let sharedRunId = 0;
  const slotImage = (generation: number) => ({ width: 16, height: 16, data: new Uint8ClampedArray(16 * 16 * 4).fill(generation) }) as unknown as ImageData;

  beforeEach(() => {
    sharedRunId = 0;
    fake.capabilities.sharedBuffers = true;
    dropReader = registerLiveSharedFrameReader({
      documentGeneration: () => 'doc-7',
      reinitialize: async () => true,
      readSlot: (t) => ({ kind: 'frame', image: slotImage(t.generation) }),
      copySlot: (t) => slotImage(t.generation),
    });
    fake.on('start_windows_shared_playback_pump', () => ({ started: true, runId: ++sharedRunId }));
    fake.on('stop_windows_shared_playback_pump', () => true);
  });

  afterEach(() => {
    dropReader?.();
    resetNativeOwnershipForTests();
  });

  /** A host with a native presenter that owns the canvas (session 3, epoch 1, nonce 11). */
  const nativeHost = () => {
    fake.capabilities.sharedBuffers = false;
    fake.capabilities.nativePresenter = true;
    activateNativeOwner(3, 1, 11);
    fake.on('clear_pending_native_frame', () => ({ cleared: true, epoch: 1 }));
  };

  const sharedFrame = async (frameNumber: number, runId = sharedRunId) => {
    fake.emit(SHARED_FRAME, { runId, frameNumber, timestamp: frameNumber / 30, generation: frameNumber + 1, width: 16, height: 16, colorSpace: 'srgb', slot: frameNumber % 8, droppedFrames: 0 });
    await vi.advanceTimersByTimeAsync(16);
  };

  it.each([
    // [duration, frame rate, drop last frame, frames the loop holds]
    [1, 30, false, 30],
    [1, 30, true, 29],
    [2.2, 25, true, 54],
    [10, 30000 / 1001, true, 299],
  ])('the native pumps are given a duration of the frames the loop holds (%s s at %s fps, drop last %s), in animation and in Live mode', async (duration, frameRate, dropLastFrame, frames) => {
    for (const mode of ['animation', 'realtime'] as const) {
      fake.reset();
      fake.on('start_windows_shared_playback_pump', () => ({ started: true, runId: ++sharedRunId }));
      fake.on('stop_windows_shared_playback_pump', () => true);
      const dropSink = mode === 'realtime' ? sharedLivePump() : null;
      load(project({ duration, frameRate, dropLastFrame }), mode);
      store().togglePlayPause();
      await flush();
      // A pump counts ceil(duration × rate) frames, as frameCount does without dropLastFrame.
      const sent = mode === 'realtime'
        ? fake.named('prepare_live_render_pump').map((c) => (c.args.request as { project: { duration: number; frameRate: number } }).project)
        : fake.named('start_windows_shared_playback_pump').map((c) => c.args.project as { duration: number; frameRate: number });
      expect(sent.map((p) => frameCount({ duration: p.duration, frameRate: p.frameRate })), mode).toEqual([frames]);
      store().togglePlayPause();
      await flush();
      dropSink?.();
    }
  });

  it('animation mode plays through the shared-buffer pump from the playhead, and pause stops the run', async () => {
    useSettingsStore.getState().set({ realtimePlaybackBehavior: 'drop_frames' });
    load(project());
    store().setPlaybackClockTime(0.5);
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_windows_shared_playback_pump').map((c) => [c.args.startFrame, c.args.dropFrames, c.args.documentGeneration])).toEqual([[15, true, 'doc-7']]);
    await sharedFrame(15);
    await sharedFrame(16);
    expect(store().timeline.currentTime).toBeCloseTo(16 / 30);
    expect(useImageStore.getState().previewImageData?.data[0]).toBe(17);
    store().togglePlayPause();
    await flush();
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 1 }]);
    // Nothing was rendered through the page and no clock was started.
    expect(fake.named('render_effect_stack')).toEqual([]);
    expect(fake.named('start_live_performance_clock')).toEqual([]);
    expect(store().timeline.currentTime).toBeCloseTo(16 / 30);
  });

  it('a new project frame rate while the run plays starts it again at that rate from the playhead', async () => {
    load(project());
    store().togglePlayPause();
    await flush();
    await sharedFrame(0);
    await sharedFrame(6);
    store().setProjectFrameRate(15);
    await flush();
    const starts = fake.named('start_windows_shared_playback_pump');
    expect(starts.map((c) => [c.args.startFrame, (c.args.project as { frameRate: number }).frameRate])).toEqual([[0, 30], [3, 15]]);
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 1 }]);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
  });

  it.each([
    ['an edit starts it again from the playhead with the edited stack', 0.5, [0, 4], [{ runId: 1 }]],
    ['an edit too small to see leaves it running', 0.00005, [0], []],
  ])('while the run plays, %s', async (_name, level, startFrames, stops) => {
    load(project());
    store().togglePlayPause();
    await flush();
    await sharedFrame(0);
    await sharedFrame(4);
    useLayerStackStore.setState({ items: [threshold('thr', level)] });
    await flush();
    const starts = fake.named('start_windows_shared_playback_pump');
    expect(starts.map((c) => c.args.startFrame)).toEqual(startFrames);
    expect((starts.at(-1)!.args.items as { parameters: { level: number } }[])[0].parameters.level).toBe(startFrames.length > 1 ? level : 0);
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual(stops);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
  });

  it('an edit made while the run is still starting starts it again with the edited stack', async () => {
    let started: (answer: { started: boolean; runId: number }) => void = () => {};
    fake.on('start_windows_shared_playback_pump', () => new Promise((resolve) => (started = resolve)));
    load(project());
    store().togglePlayPause();
    await flush();
    useLayerStackStore.setState({ items: [threshold('thr', 0.5)] });
    await flush();
    fake.on('start_windows_shared_playback_pump', () => ({ started: true, runId: ++sharedRunId }));
    started({ started: true, runId: ++sharedRunId });
    await flush();
    const starts = fake.named('start_windows_shared_playback_pump');
    expect(starts.map((c) => (c.args.items as { parameters: { level: number } }[])[0].parameters.level)).toEqual([0, 0.5]);
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 1 }]);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 1 }, { runId: 2 }]);
  });

  it('a run that stops with an error shows one notice, pauses, and the next play takes the frame-by-frame loop', async () => {
    load(project());
    store().togglePlayPause();
    await flush();
    await sharedFrame(0);
    await sharedFrame(1);
    fake.emit(SHARED_STOPPED, { runId: 1, reason: 'error', error: 'render failed' });
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(bannerTitles()).toEqual(['Windows playback pump stopped; falling back on next play']);
    expect(store().timeline.currentTime).toBeCloseTo(1 / 30);
    store().togglePlayPause();
    await flush();
    await pulse(30);
    expect(fake.named('start_windows_shared_playback_pump')).toHaveLength(1);
    expect(fake.named('start_live_performance_clock')).toHaveLength(1);
    expect(fake.named('render_effect_stack')).toHaveLength(2);
  });

  it('without loop the run ends at the last frame when the pump wraps', async () => {
    load(project({ duration: 0.1 }));
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, loop: false } }));
    store().togglePlayPause();
    await flush();
    for (const n of [0, 1, 2]) await sharedFrame(n);
    expect(store().timeline.isPlaying).toBe(true);
    await sharedFrame(0);
    expect(store().timeline.isPlaying).toBe(false);
    expect(store().timeline.currentTime).toBeCloseTo(2 / 30);
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 1 }]);
  });

  it('a live video layer keeps playback off the shared-buffer pump', async () => {
    const camera: Item = { id: 'cam', kind: 'effect', type: 'image', enabled: true, parameters: { sourceKind: 'live' } };
    load(project(), 'animation', [{ id: 'g', kind: 'group', enabled: true, children: [camera] } as Item]);
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_windows_shared_playback_pump')).toEqual([]);
    expect(fake.named('start_live_performance_clock')).toHaveLength(1);
    expect(store().timeline.isPlaying).toBe(true);
  });

  it('a declined start falls back to the frame-by-frame loop at once', async () => {
    fake.on('start_windows_shared_playback_pump', () => ({ started: false, runId: 0 }));
    load(project());
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_live_performance_clock')).toHaveLength(1);
    expect(store().timeline.isPlaying).toBe(true);
  });

  it('with the cache on, the run fills it and hands over to replay once every frame is held', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    // Three frames at 30 fps.
    load(project({ duration: 0.1 }));
    store().togglePlayPause();
    await flush();
    // The play did not build the cache first: the pump plays and fills it.
    expect(fake.named('render_animation_preview_frames')).toEqual([]);
    await sharedFrame(0);
    await sharedFrame(1);
    expect(controller.cacheCoverage()).toBeCloseTo(2 / 3);
    await sharedFrame(2);
    await flush();
    expect(controller.cacheCoverage()).toBe(1);
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 1 }]);
    expect(store().isCachedPlaybackActive).toBe(true);
    expect(store().timeline.isPlaying).toBe(true);
  });

  it('frames that feed the cache keep to its budget: a notice at 80 %, caching paused at the limit while playback goes on', async () => {
    // 1 "GiB" holds ten 16 x 16 frames; the project has 15.
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    load(project({ duration: 0.5 }));
    store().togglePlayPause();
    await flush();
    for (let n = 0; n < 8; n += 1) await sharedFrame(n);
    expect(warnings.map((w) => w.title)).toEqual(['FRAME CACHE ALMOST FULL']);
    for (let n = 8; n < 13; n += 1) await sharedFrame(n);
    expect(warnings.map((w) => w.title)).toEqual(['FRAME CACHE ALMOST FULL', 'FRAME CACHE IS FULL']);
    expect(controller.cache.bytesUsed).toBe(10 * 1024);
    expect(store().timeline.isPlaying).toBe(true);
    expect(store().timeline.currentTime).toBeCloseTo(12 / 30);
  });

  it('caching paused at the limit stays paused for the next run: no second notice, no frame added', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    load(project({ duration: 0.5 }));
    store().togglePlayPause();
    await flush();
    for (let n = 0; n < 11; n += 1) await sharedFrame(n);
    expect(warnings.map((w) => w.title)).toEqual(['FRAME CACHE ALMOST FULL', 'FRAME CACHE IS FULL']);
    store().togglePlayPause();
    store().togglePlayPause();
    await flush();
    expect(fake.named('start_windows_shared_playback_pump')).toHaveLength(2);
    for (let n = 11; n < 15; n += 1) await sharedFrame(n);
    expect(warnings.map((w) => w.title)).toEqual(['FRAME CACHE ALMOST FULL', 'FRAME CACHE IS FULL']);
    expect(controller.cache.frames).toHaveLength(10);
    expect(store().timeline.currentTime).toBeCloseTo(14 / 30);
  });

  it('a frame that cannot be copied for the cache pauses caching with "Out of system memory" and is still shown', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    load(project({ duration: 0.5 }));
    const copies: number[] = [];
    dropReader?.();
    dropReader = registerLiveSharedFrameReader({
      documentGeneration: () => 'doc-7',
      reinitialize: async () => true,
      readSlot: (t) => ({ kind: 'frame', image: slotImage(t.generation) }),
      copySlot: (t) => {
        copies.push(t.generation);
        if (t.generation === 3) throw new RangeError('Array buffer allocation failed');
        return slotImage(t.generation);
      },
    });
    store().togglePlayPause();
    await flush();
    for (let n = 0; n < 5; n += 1) await sharedFrame(n);
    expect(warnings.map((w) => w.title)).toEqual(['Out of system memory']);
    expect(warnings[0].description).toContain('before the cache limit (0.2 GB cached of the 8.0 GB cap)');
    // The frame that could not be copied is shown from its slot; later frames are not copied.
    expect(copies).toEqual([1, 2, 3]);
    expect(controller.cache.frames.map((f) => f.frameNumber)).toEqual([0, 1]);
    expect(useImageStore.getState().previewImageData?.data[0]).toBe(5);
    expect(store().timeline.currentTime).toBeCloseTo(4 / 30);
    expect(store().timeline.isPlaying).toBe(true);
  });

  it('the cache builds in shared-buffer batches of 8, copying each slot, and stays inline after a slot fails', async () => {
    useSettingsStore.getState().set({ previewFrameCacheEnabled: true, frameCacheMaxGb: 8 });
    load(project({ duration: 1 }));
    let failOnce = true;
    fake.on('render_animation_preview_frames', (args) => {
      const frames = args.frameNumbers as number[];
      if (!args.sharedFrameTransport) return batchFor(frames);
      // Transport 2 records: a slot token per frame; the second batch names a slot that is gone.
      const bytes = new Uint8Array(4 + frames.length * 27);
      const view = new DataView(bytes.buffer);
      view.setUint32(0, frames.length, true);
      frames.forEach((n, i) => {
        const at = 4 + i * 27;
        view.setUint32(at, n, true);
        view.setUint8(at + 4, 2);
        view.setUint32(at + 5, 18, true);
        view.setBigUint64(at + 9, BigInt(n + 1), true);
        view.setUint8(at + 17, n % 8);
        view.setUint32(at + 18, 16, true);
        view.setUint32(at + 22, 16, true);
      });
      return bytes.buffer;
    });
    dropReader?.();
    dropReader = registerLiveSharedFrameReader({
      documentGeneration: () => 'doc-7',
      reinitialize: async () => true,
      readSlot: () => ({ kind: 'overwritten' }),
      copySlot: (t) => {
        if (t.generation === 9 && failOnce) {
          failOnce = false;
          return null;
        }
        return slotImage(t.generation);
      },
    });
    expect(await controller.buildCache()).toBe('complete');
    expect(fake.named('render_animation_preview_frames').map((c) => [c.args.sharedFrameTransport, (c.args.frameNumbers as number[]).length])).toEqual([
      [true, 8],
      [true, 8],
      [false, 8],
      [false, 12],
      [false, 2],
    ]);
    expect(controller.cacheCoverage()).toBe(1);
  });

  it('with a native presenter the frame queue is reset at each stop, and a start whose reset failed does not play', async () => {
    nativeHost();
    load(project());
    store().togglePlayPause();
    await flush();
    await pulse(30);
    store().togglePlayPause();
    await flush();
    const resets = () => fake.named('clear_pending_native_frame').map((c) => c.args);
    expect(resets().at(-1)).toEqual({ expectedSession: 3, expectedEpoch: 1, expectedHandoffNonce: 11, drainBeforeClear: false });
    fake.on('clear_pending_native_frame', () => {
      throw 'presenter lost';
    });
    store().togglePlayPause();
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(banner("Playback couldn't start")?.detail).toBe('The native frame queue could not be reset. presenter lost');
    expect(fake.named('start_live_performance_clock')).toHaveLength(1);
  });

  it('a failed frame-queue reset fails the next start only, not every later one once the presenter has gone', async () => {
    nativeHost();
    load(project());
    store().togglePlayPause();
    await flush();
    fake.on('clear_pending_native_frame', () => {
      throw 'presenter lost';
    });
    store().togglePlayPause();
    await flush();
    deactivateNativeOwner({ session: 3, epoch: 1, handoffNonce: 11 });
    store().togglePlayPause();
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(banner("Playback couldn't start")?.detail).toBe('The native frame queue could not be reset. presenter lost');
    store().togglePlayPause();
    await flush();
    expect(store().timeline.isPlaying).toBe(true);
    expect(fake.named('start_live_performance_clock')).toHaveLength(2);
  });

  it.each([
    ['with a native presenter each loop frame is staged natively and shown with present_pending_frame', true],
    ['without one the frame comes back inline only', false],
  ])('%s', async (_name, native) => {
    if (native) nativeHost();
    else fake.capabilities.sharedBuffers = false;
    fake.on('render_effect_stack', () => renderAnswer(16, 16, ++renderGeneration, { kind: native ? 1 : 0 }));
    fake.on('present_pending_frame', () => true);
    load(project());
    store().togglePlayPause();
    await flush();
    await pulse(30);
    const first = fake.named('render_effect_stack')[0].args;
    expect([first.presentNative, first.nativePresentSession, first.nativePresentHandoffNonce]).toEqual(native ? [true, 3, 11] : [false, undefined, undefined]);
    const shown = useImageStore.getState().previewImageData!;
    expect(parkedGenerationOf(shown)).toBe(native ? 1 : null);
    if (native) {
      // The canvas hands the shown frame to the presenter: the staged frame is promoted.
      pushNativeFrame(shown, 3, 11);
      await flush();
      expect(fake.named('present_pending_frame').map((c) => c.args)).toEqual([{ generation: 1, lane: 1, expectedSession: 3, expectedHandoffNonce: 11 }]);
      expect(fake.named('native_present_frame')).toEqual([]);
    }
    store().togglePlayPause();
    await flush();
  });

  it('a stop lets the native-staged render in flight settle before the frame queue is reset', async () => {
    nativeHost();
    const answers: (() => void)[] = [];
    fake.on('render_effect_stack', () => new Promise((resolve) => answers.push(() => resolve(renderAnswer(16, 16, ++renderGeneration, { kind: 1 })))));
    load(project());
    store().togglePlayPause();
    await flush();
    await pulse(30);
    expect(answers).toHaveLength(1);
    const clears = () => fake.named('clear_pending_native_frame').length;
    const atStart = clears();
    store().togglePlayPause();
    await flush();
    // The frame may still be staged natively: the reset waits for its render.
    expect(clears()).toBe(atStart);
    answers[0]();
    await flush();
    expect(clears()).toBe(atStart + 1);
    expect(fake.calls.map((c) => c.name).filter((n) => n === 'render_effect_stack' || n === 'clear_pending_native_frame').slice(-2)).toEqual([
      'render_effect_stack',
      'clear_pending_native_frame',
    ]);
    // A render that never answers holds the reset for at most the clear's own limit.
    store().togglePlayPause();
    await flush();
    await pulse(30);
    const before = clears();
    store().togglePlayPause();
    await flush();
    expect(clears()).toBe(before);
    await vi.advanceTimersByTimeAsync(7000);
    expect(clears()).toBe(before + 1);
  });

  /** A Live render pump over the shared-buffer transport that answers run 5 (then 6, ...). */
  const sharedLivePump = () => {
    resetLiveCanvasTokenForTests();
    const dropSink = registerLiveFrameSink({ presentFrame: () => true });
    const counters = Object.fromEntries(LIVE_PUMP_COUNTERS.map((k) => [k, 0]));
    let runId = 4;
    const status = (phase: string, stopReason: string | null) => ({ runId, presentationContract: 'acknowledgedFrameSlots', phase, stopReason, counters });
    fake.on('prepare_live_render_pump', () => ({ prepared: true, runId: ++runId, transport: 'windowsSharedBuffer' }));
    fake.on('arm_live_render_pump', () => true);
    fake.on('settle_live_render_pump_presentation', (args) => ({ status: status('running', null), settledSequence: args.sequence, disposition: args.disposition, dropped: 0, presented: 1, realtimeOutputResolved: false }));
    fake.on('update_live_render_pump_audio_overrides', () => true);
    fake.on('update_live_render_pump_parameters', () => true);
    fake.on('stop_live_render_pump', (args) => ({ ...status('stopped', 'requested'), runId: args.runId, counters: { ...counters, renderedFrames: 1 }, terminalFrame: null }));
    fake.on('finalize_live_render_pump_presentation', () => true);
    return dropSink;
  };

  const pumpFrame = (runId: number, sequence: number) =>
    fake.emit('live-render-pump-frame', {
      runId, sequence, cadenceSlot: sequence, generation: 3, slot: 0, width: 16, height: 16, colorSpace: 'srgb',
      renderStartedUnixMs: Date.now(), renderMs: 1, latenessMs: 0, skippedDeadlines: 0,
      timelineTimeSeconds: (sequence - 1) / 30, authoredTimeSeconds: 0, unwrappedTimelineTimeSeconds: 0, authoredOrdinal: 0, unwrappedAuthoredOrdinal: 0,
      totalFrameCount: 30, timelineDurationSeconds: 1, nativePresented: false,
    });

  /** Plays a Live mode project through the shared-buffer pump, which has shown its first frame. */
  const playingLivePump = async (items?: Item[]) => {
    const dropSink = sharedLivePump();
    load(project(), 'realtime', items);
    store().togglePlayPause();
    await flush();
    pumpFrame(5, 1);
    await flush();
    return dropSink;
  };

  it.each([
    ['with an audio driver region the live audio values go along as overrides, without temporal preroll', true],
    ['without one the pump runs with temporal preroll and no overrides', false],
  ])('Live mode over the shared-buffer transport: %s', async (_name, driven) => {
    const dropSink = sharedLivePump();
    const times: number[] = [];
    const dropSource = addLiveValueSource(
      (values, _p, time) => {
        times.push(time);
        values.set('thr', new Map([['level', 200]]));
      },
      { audio: true },
    );
    const region = { id: 'r1', trackId: 't1', presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 1, baselineValue: 0, overflow: 'clamp', loop: false };
    const tracks = [{ id: 't1', effectId: 'thr', parameterPath: 'level', keyframes: [] }];
    load(project(driven ? { tracks, presetInstances: [region] } : {}), 'realtime');
    store().togglePlayPause();
    await flush();
    const request = fake.named('prepare_live_render_pump')[0].args.request as Record<string, unknown>;
    expect(request.temporalPreroll).toBe(!driven);
    pumpFrame(5, 1);
    await flush();
    const sent = fake.named('update_live_render_pump_audio_overrides').map((c) => c.args.overrides);
    expect(sent).toEqual(driven ? [[{ targetId: 'thr', parameterPath: 'level', value: 200 }]] : []);
    if (driven) expect(times[0]).toBeCloseTo(1 / 30);
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSource();
    dropSink();
  });

  it.each([
    ['between two frames starts there, and a pause before its first frame leaves it there', 0.49, 0.49, 0.49],
    ['on a frame starts there', 0.2, 0.2, 0.2],
    ['at the end starts from the beginning', 1, 0, 0],
    ['in the second half of the last frame starts there, not from the beginning', 0.99, 0.99, 0.99],
  ])('a Live pump run from a playhead %s', async (_name, playhead, startTime, paused) => {
    const dropSink = sharedLivePump();
    load(project(), 'realtime');
    store().setCurrentTime(playhead);
    store().togglePlayPause();
    await flush();
    const request = fake.named('prepare_live_render_pump')[0].args.request as { startTimeSeconds: number };
    expect(request.startTimeSeconds).toBeCloseTo(startTime, 9);
    store().togglePlayPause();
    await flush();
    expect(store().timeline.currentTime).toBeCloseTo(paused, 9);
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  it.each([
    ['a parameter moved by more than 0.0001 goes into the run', [threshold('thr', 100)], [[{ id: 'thr', parameters: { level: 100 } }]], 1],
    ['a smaller move sends nothing', [threshold('thr', 0.00001)], [], 1],
    ['a layer added starts the run again from the playhead', [threshold('thr', 0), threshold('thr2', 5)], [], 2],
    ['a mask turned round starts the run again', [threshold('thr', 0, { mask: { invert: true } } as Partial<Item>)], [], 2],
  ])('an edit while a Live pump run plays: %s', async (_name, edited, streamed, prepares) => {
    const dropSink = await playingLivePump();
    useLayerStackStore.setState({ items: edited });
    await flush();
    expect(fake.named('update_live_render_pump_parameters').map((c) => (c.args.changes as { id: string; parameters: Record<string, unknown> }[]).map((ch) => ({ id: ch.id, parameters: { level: ch.parameters.level } })))).toEqual(streamed);
    expect(fake.named('prepare_live_render_pump')).toHaveLength(prepares);
    expect(fake.named('stop_live_render_pump').map((c) => c.args.runId)).toEqual(prepares === 2 ? [5] : []);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  // A pump renders the keyframes it was started with: an animation edited while it plays starts
  // the run again from the playhead, as an edit of the stack it cannot take does.
  it.each([
    ['a keyframe value edited', (s: ReturnType<typeof store>) => s.updateKeyframe('t1', 'k2', { value: 0.5 }), [1, 0.5]],
    ['a keyframe removed', (s: ReturnType<typeof store>) => s.removeKeyframe('t1', 'k2'), [1, undefined]],
    [
      'two keyframes edited together (one new run)',
      (s: ReturnType<typeof store>) => {
        s.updateKeyframe('t1', 'k1', { value: 0.25 });
        s.updateKeyframe('t1', 'k2', { value: 0.5 });
      },
      [1, 0.5],
    ],
    ['nothing of the animation changed (the loop switched)', (s: ReturnType<typeof store>) => s.setLoop(false), [1]],
  ])('%s while a pump run plays, in animation and in Live mode', async (_name, edit, values) => {
    for (const mode of ['animation', 'realtime'] as const) {
      fake.reset();
      fake.on('start_windows_shared_playback_pump', () => ({ started: true, runId: ++sharedRunId }));
      fake.on('stop_windows_shared_playback_pump', () => true);
      const dropSink = mode === 'realtime' ? sharedLivePump() : null;
      const keys = [{ id: 'k1', timestamp: 0, value: 0, interpolation: 'linear' }, { id: 'k2', timestamp: 1, value: 1, interpolation: 'linear' }];
      load(project({ tracks: [{ id: 't1', effectId: 'thr', parameterPath: 'level', keyframes: keys }] }), mode);
      store().togglePlayPause();
      await flush();
      if (mode === 'realtime') pumpFrame(5, 1);
      else await sharedFrame(4);
      await flush();
      edit(store());
      await flush();
      const started = mode === 'realtime'
        ? fake.named('prepare_live_render_pump').map((c) => (c.args.request as { project: { tracks: { keyframes: { value: number }[] }[] } }).project)
        : fake.named('start_windows_shared_playback_pump').map((c) => c.args.project as { tracks: { keyframes: { value: number }[] }[] });
      expect(started.map((p) => p.tracks[0]?.keyframes[1]?.value), mode).toEqual(values);
      expect(store().timeline.isPlaying, mode).toBe(true);
      store().togglePlayPause();
      await flush();
      expect(bannerTitles(), mode).toEqual([]);
      dropSink?.();
    }
  });

  // What a running run takes is what the pump accepts; it refuses any other edit and would stop
  // with it, so such an edit starts a new run from the playhead.
  it.each<[string, Item[], Item[], boolean]>([
    ['a number moved goes into the run', [threshold('thr', 0, { parameters: { level: 0, mode: 'a' } })], [threshold('thr', 0, { parameters: { level: 9, mode: 'a' } })], false],
    ['a text changed starts the run again', [threshold('thr', 0, { parameters: { level: 0, mode: 'a' } })], [threshold('thr', 0, { parameters: { level: 0, mode: 'b' } })], true],
    ['a switch turned starts the run again', [threshold('thr', 0, { parameters: { level: 0, invert: false } })], [threshold('thr', 0, { parameters: { level: 0, invert: true } })], true],
    ['a member added starts the run again', [threshold('thr', 0)], [threshold('thr', 0, { parameters: { level: 0, softness: 2 } })], true],
    ['a number of a temporal effect starts the run again', [threshold('echo', 0, { type: 'temporal_frame_echo', parameters: { frames: 4 } })], [threshold('echo', 0, { type: 'temporal_frame_echo', parameters: { frames: 6 } })], true],
  ])('an edit while a Live pump run plays: %s', async (_name, start, edited, restarts) => {
    const dropSink = await playingLivePump(start);
    useLayerStackStore.setState({ items: edited });
    await flush();
    expect(fake.named('update_live_render_pump_parameters')).toHaveLength(restarts ? 0 : 1);
    expect(fake.named('prepare_live_render_pump')).toHaveLength(restarts ? 2 : 1);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  it.each([
    ['a parameter moved goes into the run once it is armed', [threshold('thr', 100)], [[{ id: 'thr', parameters: { level: 100 } }]], 1],
    ['a layer added starts the run again with it', [threshold('thr', 0), threshold('thr2', 5)], [], 2],
  ])('an edit while a Live pump run is still arming is not lost: %s', async (_name, edited, streamed, prepares) => {
    const dropSink = sharedLivePump();
    let armed: (ok: boolean) => void = () => {};
    fake.on('arm_live_render_pump', () => new Promise<boolean>((resolve) => (armed = resolve)));
    load(project(), 'realtime');
    store().togglePlayPause();
    await flush();
    expect(fake.named('arm_live_render_pump')).toHaveLength(1);
    useLayerStackStore.setState({ items: edited });
    await flush();
    fake.on('arm_live_render_pump', () => true);
    armed(true);
    await flush();
    expect(fake.named('update_live_render_pump_parameters').map((c) => (c.args.changes as { id: string; parameters: Record<string, unknown> }[]).map((ch) => ({ id: ch.id, parameters: { level: ch.parameters.level } })))).toEqual(streamed);
    expect(fake.named('prepare_live_render_pump')).toHaveLength(prepares);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  it.each([
    ['goes on by the time since the last frame was presented', 4, 50, true, 3 / 30 + 0.05],
    ['wraps at the end when looping', 30, 100, true, 29 / 30 + 0.1 - 1],
    ['stays at the last frame without loop', 30, 100, false, 29 / 30],
  ])('a Live pump run started again by an edit while playing continues from the playhead: %s; a play after a pause does not', async (_name, sequence, ms, loop, expected) => {
    const dropSink = sharedLivePump();
    load(project(), 'realtime');
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, loop } }));
    store().togglePlayPause();
    await flush();
    pumpFrame(5, sequence);
    await flush();
    await vi.advanceTimersByTimeAsync(ms);
    useLayerStackStore.setState({ items: [threshold('thr', 0), threshold('thr2', 5)] });
    await flush();
    store().togglePlayPause();
    await flush();
    store().togglePlayPause();
    await flush();
    const arms = fake.named('arm_live_render_pump').map((c) => c.args);
    expect(arms.map((a) => a.runId)).toEqual([5, 6, 7]);
    expect(arms[0]).not.toHaveProperty('continuationTimeSeconds');
    expect(arms[1].continuationTimeSeconds).toBeCloseTo(expected, 9);
    expect(arms[2]).not.toHaveProperty('continuationTimeSeconds');
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  it.each<[string, () => void, number, number, number]>([
    ['a new project frame rate', () => store().setProjectFrameRate(24), 24, 1, 1],
    ['a new fps cap', () => useSettingsStore.getState().set({ canvasFpsCap: 20 }), 20, 1, 1],
    ['a new project length', () => store().setProjectDuration(0.5), 30, 0.5, 1],
    // The pump holds each frame for the frame step it was started with.
    ['a new frame step', () => store().setProjectFrameStep(2), 30, 1, 2],
  ])('%s while a Live pump run plays starts the run again at it, from the playhead', async (_name, change, fps, duration, step) => {
    const dropSink = await playingLivePump();
    pumpFrame(5, 4);
    await flush();
    change();
    await flush();
    const prepares = fake.named('prepare_live_render_pump').map((c) => c.args.request as { targetFps: number; project: { frameRate: number; duration: number; frameStep: number } });
    expect(prepares).toHaveLength(2);
    expect([prepares[1].targetFps, prepares[1].project.frameRate, prepares[1].project.duration, prepares[1].project.frameStep]).toEqual([fps, fps, duration, step]);
    expect(fake.named('stop_live_render_pump').map((c) => c.args.runId)).toEqual([5]);
    const arms = fake.named('arm_live_render_pump').map((c) => c.args);
    expect(arms[1].continuationTimeSeconds).toBeCloseTo(3 / 30, 9);
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  // The pump loops over the 30 frames of the project whatever the loop switch says. Each case
  // presents frames by their place in the loop; `null` switches the loop off there.
  it.each<[string, boolean, (number | null)[], boolean, number]>([
    ['without loop the play ends on the last frame', false, [27, 28, 29], false, 29 / 30],
    ['without loop a last frame the pump skipped ends the play on the frame before the wrap', false, [27, 28, 0, 1], false, 28 / 30],
    ['with loop the play goes on round the end', true, [28, 29, 0, 1], true, 1 / 30],
    ['the loop switched off in a later pass ends the play at the end of that pass', true, [28, 29, 0, null, 1, 2, 29], false, 29 / 30],
  ])('a Live pump run: %s', async (_name, loop, places, playing, parkedAt) => {
    const dropSink = sharedLivePump();
    load(project(), 'realtime');
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, loop } }));
    store().togglePlayPause();
    await flush();
    let sequence = 0;
    for (const place of places) {
      if (place === null) {
        store().setLoop(false);
        continue;
      }
      sequence += 1;
      fake.emit('live-render-pump-frame', {
        runId: 5, sequence, cadenceSlot: sequence, generation: 3, slot: 0, width: 16, height: 16, colorSpace: 'srgb',
        renderStartedUnixMs: Date.now(), renderMs: 1, latenessMs: 0, skippedDeadlines: 0,
        timelineTimeSeconds: place / 30, authoredTimeSeconds: place / 30, unwrappedTimelineTimeSeconds: sequence / 30, authoredOrdinal: place, unwrappedAuthoredOrdinal: sequence,
        totalFrameCount: 30, timelineDurationSeconds: 1, nativePresented: false,
      });
      await flush();
    }
    expect(store().timeline.isPlaying).toBe(playing);
    expect(fake.named('stop_live_render_pump').map((c) => c.args.runId)).toEqual(playing ? [] : [5]);
    if (!playing) expect(store().timeline.currentTime).toBeCloseTo(parkedAt, 9);
    if (playing) store().togglePlayPause();
    await flush();
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  it.each(['completed', 'superseded', 'requested'])('a pump run that ends by itself (%s) pauses the timeline at its last presented frame', async (stopReason) => {
    const dropSink = await playingLivePump();
    pumpFrame(5, 4);
    await flush();
    const counters = Object.fromEntries(LIVE_PUMP_COUNTERS.map((k) => [k, k === 'renderedFrames' ? 4 : 0]));
    fake.emit('live-render-pump-stopped', {
      runId: 5,
      status: { runId: 5, presentationContract: 'acknowledgedFrameSlots', phase: 'stopped', stopReason, counters },
      terminalFrame: null,
    });
    await flush();
    expect(store().timeline.isPlaying).toBe(false);
    expect(store().timeline.currentTime).toBeCloseTo(3 / 30, 9);
    // The run stopped natively: the page does not ask the pump to stop it again.
    expect(fake.named('stop_live_render_pump')).toEqual([]);
    expect(bannerTitles()).toEqual([]);
    dropSink();
  });

  it('a pump run that does not stop when paused shows "LIVE CLEANUP DELAYED" once, and the timeline stays paused', async () => {
    const dropSink = await playingLivePump();
    fake.on('stop_live_render_pump', () => {
      throw 'pump thread is gone';
    });
    store().togglePlayPause();
    await flush();
    expect(fake.named('stop_live_render_pump')).toHaveLength(3);
    expect(warnings.filter((w) => w.title === 'LIVE CLEANUP DELAYED').map((w) => w.description)).toEqual([
      'The resident render pump did not stop on the first attempt; cleanup of run 5 is being retried. Could not confirm the Live render pump stopped',
    ]);
    expect(bannerTitles()).toEqual([]);
    expect(store().timeline.isPlaying).toBe(false);
    dropSink();
  });

  it('without a native presenter no frame-queue reset is sent', async () => {
    load(project());
    fake.capabilities.sharedBuffers = false;
    store().togglePlayPause();
    await flush();
    store().togglePlayPause();
    await flush();
    expect(fake.named('clear_pending_native_frame')).toEqual([]);
  });

  it.each([
    ['the presenter changed during the prepare: the resident pump restarts and the start is tried again', true],
    ['the presenter stayed: the frame-by-frame loop takes over', false],
  ])('Live mode, prepare unavailable — %s', async (_name, changes) => {
    nativeHost();
    let prepares = 0;
    fake.on('prepare_live_render_pump', () => {
      prepares += 1;
      if (prepares === 1) {
        if (changes) activateNativeOwner(4, 0, 12);
        return { prepared: false, reason: 'presenter is not ready', runId: 0 };
      }
      return { prepared: true, runId: 9, transport: 'nativePresent' };
    });
    fake.on('arm_live_render_pump', () => true);
    // The restart's stop names no run (nothing resident answers null); the run's own stop answers its result.
    fake.on('stop_live_render_pump', (args) => {
      if (args.runId !== 9) return null;
      const counters = Object.fromEntries(LIVE_PUMP_COUNTERS.map((k) => [k, 0]));
      return { runId: 9, presentationContract: 'nativeProducerUiObserver', phase: 'stopped', stopReason: 'requested', counters, terminalFrame: null };
    });
    load(project(), 'realtime');
    store().togglePlayPause();
    await flush();
    const sessions = fake.named('prepare_live_render_pump').map((c) => (c.args.request as Record<string, unknown>).nativePresentSession);
    const order = fake.calls.map((c) => c.name).filter((n) => n === 'prepare_live_render_pump' || n === 'stop_live_render_pump');
    if (changes) {
      expect(sessions).toEqual([3, 4]);
      expect(order).toEqual(['prepare_live_render_pump', 'stop_live_render_pump', 'prepare_live_render_pump']);
      expect(fake.named('stop_live_render_pump')[0].args).toEqual({});
      expect(fake.named('arm_live_render_pump').map((c) => c.args.runId)).toEqual([9]);
      expect(fake.named('start_live_performance_clock')).toEqual([]);
    } else {
      expect(sessions).toEqual([3]);
      expect(order).toEqual(['prepare_live_render_pump']);
      expect(fake.named('start_live_performance_clock')).toHaveLength(1);
    }
    expect(store().timeline.isPlaying).toBe(true);
    store().togglePlayPause();
    await flush();
    expect(fake.named('stop_live_render_pump').map((c) => c.args.runId)).toEqual(changes ? [undefined, 9] : []);
    expect(bannerTitles()).toEqual([]);
  });
});

describe('the native live-audio program at a Live start', () => {
  const region = (i: number, trackId = 't1', extra: Record<string, unknown> = {}) => ({
    id: `r${i}`, trackId, presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 1, baselineValue: 0, overflow: 'clamp', loop: false, ...extra,
  });
  const tracks = [
    { id: 't1', effectId: 'thr', parameterPath: 'level', keyframes: [] },
    { id: 't2', effectId: 'off', parameterPath: 'level', keyframes: [] },
  ];
  const regions = (n: number, first = region(0)) => [first, ...Array.from({ length: n - 1 }, (_, i) => region(i + 1))];
  const stack = [threshold('thr'), threshold('off', 0, { enabled: false })];
  const pumpCommands = () => fake.calls.filter((c) => c.name.includes('live_render_pump'));

  it.each([
    ['one driver region starts the frame-by-frame Live lane', regions(1), null],
    ['513 regions, one on a hidden layer, leave 512 bindings and start', regions(513, region(0, 't2')), null],
    ['513 driver regions are refused', regions(513), 'Native live-audio program exceeds the binding budget'],
    ['a linked preset that is an audio driver is refused', [region(0, 't1', { linkedPresetType: 'audio-band' })], 'Invalid linked live preset: audio-band'],
    ['a region that ends before it starts is refused', [region(0, 't1', { startTime: 0.5, endTime: 0.25 })], 'Invalid native live-audio region or mapping'],
  ])('without a pump transport: %s', async (_name, presetInstances, refusal) => {
    load(project({ tracks, presetInstances }), 'realtime', stack);
    store().togglePlayPause();
    await flush();
    // No run of the pump takes the program: nothing is sent either way.
    expect(pumpCommands()).toEqual([]);
    if (refusal === null) {
      expect(bannerTitles()).toEqual([]);
      expect(store().timeline.isPlaying).toBe(true);
      expect(fake.named('start_live_performance_clock')).toHaveLength(1);
      store().togglePlayPause();
      await flush();
    } else {
      expect(banner("LIVE COULDN'T START")?.detail).toBe(refusal);
      expect(store().timeline.isPlaying).toBe(false);
      expect(fake.named('start_live_performance_clock')).toEqual([]);
      expect(fake.named('render_effect_stack')).toEqual([]);
    }
  });

  describe('with the native presenter on the canvas', () => {
    beforeEach(() => {
      fake.capabilities.nativePresenter = true;
      activateNativeOwner(3, 1, 11);
      fake.on('clear_pending_native_frame', () => ({ cleared: true, epoch: 1 }));
      // The pump declines at prepare: the frame-by-frame loop takes over after the request was seen.
      fake.on('prepare_live_render_pump', () => ({ prepared: false, reason: 'ineligible: test lane', runId: 0 }));
    });
    afterEach(() => resetNativeOwnershipForTests());

    it.each([
      ['while live input is captured the run is prepared with the program', true, 'capture-1', ['r0']],
      ['without live input the program is not sent', false, 'capture-1', null],
      ['without a capture session to name the program is not sent', true, null, null],
    ])('%s', async (_name, input, token, sent) => {
      liveInput = input;
      captureToken = token;
      load(project({ tracks, presetInstances: regions(1) }), 'realtime', stack);
      store().togglePlayPause();
      await flush();
      const request = fake.named('prepare_live_render_pump')[0].args.request as { liveAudioProgram?: { bindings: { instanceId: string; targetId: string; parameterPath: string }[] } };
      expect(request.liveAudioProgram?.bindings.map((b) => b.instanceId) ?? null).toEqual(sent);
      if (sent) expect(request.liveAudioProgram!.bindings[0]).toMatchObject({ targetId: 'thr', parameterPath: 'level' });
      expect(bannerTitles()).toEqual([]);
      expect(store().timeline.isPlaying).toBe(true);
      store().togglePlayPause();
      await flush();
    });

    it('a refused program stops the start before the pump is asked', async () => {
      liveInput = true;
      captureToken = 'capture-1';
      load(project({ tracks, presetInstances: regions(513) }), 'realtime', stack);
      store().togglePlayPause();
      await flush();
      expect(banner("LIVE COULDN'T START")?.detail).toBe('Native live-audio program exceeds the binding budget');
      expect(fake.named('prepare_live_render_pump')).toEqual([]);
      expect(store().timeline.isPlaying).toBe(false);
    });
  });
});
