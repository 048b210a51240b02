// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => {
  const { fakeBridge } = await import('./fakeBridge');
  return { ...fakeBridge, Channel: class { close() {} } };
});
const live = { bytes: new Uint8ClampedArray([10, 20, 30, 255, 40, 50, 60, 255]), inFlight: 0 };
vi.mock('../canvas/renderClient', async (original) => ({
  ...(await original<typeof import('../canvas/renderClient')>()),
  // Each look finds one render fewer in flight: a render ends between two looks.
  rendersInFlight: () => (live.inFlight > 0 ? live.inFlight-- : 0),
  renderFull: async () => ({
    imageData: { width: 2, height: 1, data: live.bytes },
    colorSpace: 'srgb',
    outputDimensions: { width: 2, height: 1 },
    scale: 1,
    renderTime: 1,
    generation: 3,
    nativeDeferred: false,
    nativePresented: false,
  }),
}));

const pump = { available: false };
vi.mock('../timeline/playback/liveRenderPump', async (original) => ({
  ...(await original<typeof import('../timeline/playback/liveRenderPump')>()),
  isLiveRenderPumpAvailable: () => pump.available,
}));

const { handlers, calls, callNames, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { readMarker, resetBenchmarkForTests } = await import('./methods/benchmark');
const { ownerOf } = await import('./ownership');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, params, ctx);

function canvas(width: number, height: number) {
  useImageStore.setState({ originalImageData: { width, height, data: new Uint8ClampedArray(width * height * 4) } as unknown as ImageData, originalDimensions: { width, height } });
}

function timeline(frameRate: number, extra: Record<string, unknown> = {}) {
  useTimelineStore.getState().createProject('Bench', 4, frameRate);
  useTimelineStore.setState((s) => ({ project: s.project && { ...s.project, ...extra } }));
}

/** A plain frame answer: width, height, colour byte, then the pixels. */
function plainFrame(width: number, height: number, pixels: number[]): ArrayBuffer {
  const out = new Uint8Array(9 + pixels.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  out.set(pixels, 9);
  return out.buffer;
}

beforeEach(() => {
  resetFakeBridge();
  resetBenchmarkForTests();
  useTimelineStore.getState().pause();
  useTimelineStore.setState({ project: null });
  useTimelineStore.getState().setPreviewMode('still');
  useLayerStackStore.setState({ items: [], selectedEffectIds: [] });
  useImageStore.setState({ originalImageData: null, originalDimensions: null });
  live.bytes = new Uint8ClampedArray([10, 20, 30, 255, 40, 50, 60, 255]);
  live.inFlight = 0;
  pump.available = false;
});

/** Live playback of a benchmark project whose Canvas Output advances a session on each reset. */
function livePlayback() {
  timeline(60, { dropLastFrame: true });
  canvas(3840, 2160);
  useTimelineStore.getState().setPreviewMode('realtime');
  useTimelineStore.getState().play();
  let outputSession = 4;
  handlers.set('get_realtime_output_presentation_metrics', (a) => (a.reset ? { session: outputSession, nextSession: (outputSession += 1) } : {}));
  handlers.set('flush_realtime_output_presentation_metrics', () => ({ drained: true, session: outputSession }));
}

describe('measurement methods', () => {
  it('refuse what their rows refuse before changing anything', async () => {
    const cases: [() => void, string, Record<string, unknown>, string][] = [
      [() => {}, 'configure_render_benchmark', { outputEnabled: false }, 'render benchmark needs an animation project'],
      [() => timeline(60, { dropLastFrame: true }), 'configure_render_benchmark', { outputEnabled: false }, 'render benchmark needs a loaded 3840x2160 canvas; got no canvas'],
      [() => (timeline(60, { dropLastFrame: true }), canvas(2, 1)), 'configure_render_benchmark', { outputEnabled: false }, 'render benchmark needs a loaded 3840x2160 canvas; got 2x1'],
      [() => (timeline(30, { dropLastFrame: true }), canvas(3840, 2160)), 'configure_render_benchmark', { outputEnabled: false }, 'render benchmark needs 60 fps, frameStep 1, and dropLastFrame enabled'],
      [() => (timeline(60), canvas(3840, 2160)), 'configure_render_benchmark', { outputEnabled: false }, 'render benchmark needs 60 fps, frameStep 1, and dropLastFrame enabled'],
      [() => timeline(60), 'set_render_benchmark_playback', { playing: true }, 'render benchmark playback needs a Live project'],
      [() => {}, 'prepare_render_benchmark', {}, 'prepare_render_benchmark requires active Live playback'],
      [() => {}, 'begin_render_benchmark', {}, 'begin_render_benchmark requires prepare_render_benchmark first'],
      [() => {}, 'finish_render_benchmark', { playbackSessionId: 1 }, 'finish_render_benchmark does not match the active session'],
      [() => {}, 'probe_render_benchmark_correctness', { frameNumber: 0 }, 'render correctness probe needs an animation project'],
      [() => (timeline(30), useTimelineStore.getState().play()), 'probe_render_benchmark_correctness', { frameNumber: 0 }, 'render correctness probe requires paused playback'],
      [() => timeline(30), 'probe_render_benchmark_correctness', { frameNumber: -1 }, 'frameNumber must be a non-negative u32 integer'],
      [() => timeline(30), 'probe_render_benchmark_correctness', { frameNumber: 1.5 }, 'frameNumber must be a non-negative u32 integer'],
      [() => timeline(30), 'probe_render_benchmark_correctness', { frameNumber: 2 ** 32 }, 'frameNumber must be a non-negative u32 integer'],
      [() => timeline(30), 'probe_render_benchmark_correctness', { frameNumber: 120 }, 'frameNumber must be <= 119'],
      [() => timeline(30), 'probe_render_benchmark_correctness', { frameNumber: 3, scale: 0.5 }, 'render correctness probe requires scale 1'],
      [() => timeline(30), 'set_live_audio_benchmark_capture', { armed: true }, 'live audio benchmark requires an already-running Live render pump'],
      [() => {}, 'begin_live_audio_benchmark_epoch', { condition: 'C1' }, 'condition must be A0, B0, or B1'],
      [() => {}, 'set_playback_perf_enabled', { enabled: 'yes' }, 'enabled must be true, false, or null'],
    ];
    for (const [setup, method, params, error] of cases) {
      setup();
      calls.length = 0;
      await expect(call(method, params), `${method} ${JSON.stringify(params)}`).rejects.toThrow(error);
      expect(callNames().filter((n) => n !== 'get_live_render_pump_status'), method).toEqual([]);
      useTimelineStore.getState().pause();
      useTimelineStore.setState({ project: null });
      useTimelineStore.getState().setPreviewMode('still');
    }
  });

  it('runs one measurement lifecycle at a time and finishes only its own session', async () => {
    timeline(60, { dropLastFrame: true });
    canvas(3840, 2160);
    let outputSession = 4;
    handlers.set('get_render_benchmark_build_info', () => ({ debugAssertions: false }));
    handlers.set('get_automation_main_window_focus_state', () => ({ nativeFocused: true, frameworkFocused: true }));
    handlers.set('get_live_render_pump_status', () => ({ runId: 9 }));
    handlers.set('get_realtime_output_presentation_metrics', (a) => (a.reset ? { session: outputSession, nextSession: (outputSession += 1) } : { presented: 12 }));
    handlers.set('flush_realtime_output_presentation_metrics', () => ({ drained: true, session: outputSession }));

    const configured = (await call('configure_render_benchmark', { outputEnabled: false, resetTimeline: true })) as Record<string, unknown>;
    expect(configured).toEqual(expect.objectContaining({ previewMode: 'realtime', playbackPerf: { enabled: true }, renderScale: 1, canvasFpsCap: 60, realtimePlaybackBehavior: 'every_frame', previewFrameCacheEnabled: false }));
    expect(configured.benchmark).toEqual(expect.objectContaining({ build: 'release', outputEnabled: false, resetTimeline: true }));
    expect(callNames()).toContain('wait_for_automation_gpu_precompile');

    await call('set_render_benchmark_playback', { playing: true });
    const prepared = (await call('prepare_render_benchmark')) as { outputSessionId: number };
    expect(prepared.outputSessionId).toBe(5);
    expect(useTimelineStore.getState().timeline.isPlaying).toBe(false);

    const begun = (await call('begin_render_benchmark')) as { playbackSessionId: number; liveRenderPumpRunId: number };
    expect(begun.liveRenderPumpRunId).toBe(9);
    expect(useTimelineStore.getState().timeline.isPlaying).toBe(true);
    expect(ownerOf('playback')).toBe('client-a');
    await expect(call('prepare_render_benchmark')).rejects.toThrow('a render benchmark measurement is already running');
    await expect(call('finish_render_benchmark', { playbackSessionId: begun.playbackSessionId + 1 })).rejects.toThrow('finish_render_benchmark does not match the active session');

    const finished = (await call('finish_render_benchmark', { playbackSessionId: begun.playbackSessionId })) as Record<string, unknown>;
    expect(finished).toEqual(expect.objectContaining({ expectedOutputSessionId: 5, outputSessionMatched: true, realtimeOutput: { presented: 12 }, nativePresentMeasurementKey: null }));
    expect(useTimelineStore.getState().timeline.isPlaying).toBe(false);
    await expect(call('begin_render_benchmark')).rejects.toThrow('begin_render_benchmark requires prepare_render_benchmark first');
  });

  it('switches benchmark playback within the request deadline, retrying once from a stopped transport', async () => {
    timeline(60, { dropLastFrame: true });
    useTimelineStore.getState().setPreviewMode('realtime');
    const { play } = useTimelineStore.getState();
    // The request's time limit, how many play requests the transport ignores, and the answer.
    const cases: [number, number, string | null][] = [
      [45_000, 1, null],
      [45_000, Infinity, 'render benchmark playback did not start in time'],
      [12_000, Infinity, 'render benchmark playback did not start in time'],
    ];
    vi.useFakeTimers();
    try {
      for (const [limit, ignored, error] of cases) {
        const label = `${limit} ms, ${ignored} ignored`;
        let requested = 0;
        useTimelineStore.setState({ play: () => void (++requested > ignored && play()) });
        const expiresAtUnixMs = Date.now() + limit;
        let settled: { at: number; error: string | null } | null = null;
        void dispatchMethod('set_render_benchmark_playback', { playing: true }, { ...ctx, expiresAtUnixMs }).then(
          () => (settled = { at: Date.now(), error: null }),
          (e: Error) => (settled = { at: Date.now(), error: e.message }),
        );
        await vi.advanceTimersByTimeAsync(limit);
        expect(settled, label).not.toBeNull();
        // Answered with time to spare for the reply to reach the bridge.
        expect(settled!.at, label).toBeLessThanOrEqual(expiresAtUnixMs - 1000);
        expect(settled!.error, label).toBe(error);
        expect(useTimelineStore.getState().timeline.isPlaying, label).toBe(error === null);
        useTimelineStore.getState().pause();
      }
    } finally {
      vi.useRealTimers();
      useTimelineStore.setState({ play });
    }
  });

  it("ends a measurement when the client that set it going goes, and not on another client's stop", async () => {
    const { stopClientWork } = await import('./requests');
    livePlayback();
    const playing = () => useTimelineStore.getState().timeline.isPlaying;
    const measure = async () => {
      if (!playing()) useTimelineStore.getState().play();
      await call('prepare_render_benchmark');
      return (await call('begin_render_benchmark')) as { playbackSessionId: number };
    };
    // The stop that ends the measurement: its client's, or everyone's.
    const cases: [string | undefined][] = [['client-a'], [undefined]];
    for (const [stopped] of cases) {
      const label = `stopped by ${stopped ?? 'every client'}`;
      const begun = await measure();
      await stopClientWork('client-b');
      await expect(call('prepare_render_benchmark'), label).rejects.toThrow('a render benchmark measurement is already running');
      await stopClientWork(stopped);
      expect(playing(), label).toBe(false);
      await expect(call('finish_render_benchmark', { playbackSessionId: begun.playbackSessionId }), label).rejects.toThrow('finish_render_benchmark does not match the active session');
      // The next measurement runs from the start.
      const next = await measure();
      await call('finish_render_benchmark', { playbackSessionId: next.playbackSessionId });
    }

    // A stop while the measured playback is being started: the step ends without starting it.
    useTimelineStore.getState().play();
    await call('prepare_render_benchmark');
    handlers.set('configure_native_present_diagnostics', async () => {
      await stopClientWork('client-a');
      return null;
    });
    await expect(call('begin_render_benchmark')).rejects.toThrow('Control stopped');
    handlers.delete('configure_native_present_diagnostics');
    expect(playing()).toBe(false);
    const next = await measure();
    await call('finish_render_benchmark', { playbackSessionId: next.playbackSessionId });
  });

  it('prepares only once no render is in flight', async () => {
    livePlayback();
    let inFlightAtFlush: number | null = null;
    handlers.set('flush_realtime_output_presentation_metrics', () => ((inFlightAtFlush = live.inFlight), { drained: true, session: 4 }));
    live.inFlight = 1;
    await call('prepare_render_benchmark');
    expect(inFlightAtFlush).toBe(0);
  });

  it('names the pump run of the measured playback, not the one that ended before it', async () => {
    livePlayback();
    pump.available = true;
    // The warm-up's run 8 has ended; the measured playback's run 9 shows on the third look.
    let run = { runId: 8, phase: 'stopped' };
    let looks = 0;
    handlers.set('get_live_render_pump_status', () => {
      const playing = useTimelineStore.getState().timeline.isPlaying;
      if (playing && run.runId === 8 && ++looks >= 3) run = { runId: 9, phase: 'running' };
      if (!playing && run.phase === 'running') run = { runId: run.runId, phase: 'stopped' };
      return { ...run };
    });
    await call('prepare_render_benchmark');
    const begun = (await call('begin_render_benchmark')) as { playbackSessionId: number; liveRenderPumpRunId: number };
    expect(begun.liveRenderPumpRunId).toBe(9);
    const finished = (await call('finish_render_benchmark', { playbackSessionId: begun.playbackSessionId })) as { liveRenderPump: unknown };
    expect(finished.liveRenderPump).toEqual({ runId: 9, phase: 'running' });
  });

  it('takes a live audio measurement only on a running pump', async () => {
    const cases: [string, string][] = [
      ['stopped', 'live audio benchmark requires an already-running Live render pump'],
      ['running', 'live audio benchmark requires an attached live source'],
    ];
    timeline(30);
    useTimelineStore.getState().setPreviewMode('realtime');
    useTimelineStore.getState().play();
    for (const [phase, error] of cases) {
      handlers.set('get_live_render_pump_status', () => ({ runId: 4, phase }));
      await expect(call('set_live_audio_benchmark_capture', { armed: true }), phase).rejects.toThrow(error);
    }
  });

  it('waits for the presentation the cleared override hands back to the preference', async () => {
    timeline(60, { dropLastFrame: true });
    canvas(3840, 2160);
    handlers.set('get_automation_main_window_focus_state', () => ({ nativeFocused: true }));
    // The preferred native presenter comes up on the second look.
    let looks = 0;
    handlers.set('get_native_present_health', () => ({ initialized: ++looks >= 2, session: 1, epoch: 1, handoffNonce: 'n' }));
    const answer = (await call('configure_render_benchmark', { outputEnabled: false, nativePresent: null })) as { benchmark: Record<string, unknown>; nativePresent: Record<string, unknown> };
    expect(answer.nativePresent).toEqual(expect.objectContaining({ overrideEnabled: null, requestedEnabled: true }));
    expect(looks).toBeGreaterThanOrEqual(2);
    expect(answer.benchmark.nativePresentMatched).toBe(true);
  });

  it('configures with Canvas Output open or closed as asked', async () => {
    const { canvasOutput } = await import('../output/canvasOutput');
    handlers.set('set_realtime_output_enabled', (a) => a.enabled);
    handlers.set('get_realtime_output_enabled', () => true);
    handlers.set('get_automation_main_window_focus_state', () => ({ nativeFocused: true }));
    timeline(60, { dropLastFrame: true });
    canvas(3840, 2160);
    const cases: [boolean, string][] = [
      [true, 'open'],
      [false, 'closed'],
    ];
    try {
      for (const [outputEnabled, status] of cases) {
        const answer = (await call('configure_render_benchmark', { outputEnabled })) as { benchmark: Record<string, unknown> };
        expect(canvasOutput.getStatus(), String(outputEnabled)).toBe(status);
        expect(answer.benchmark.outputEnabled).toBe(outputEnabled);
      }
    } finally {
      await canvasOutput.setEnabled(false);
    }
    expect(calls.filter((c) => c.name === 'set_realtime_output_enabled').map((c) => c.args.enabled)).toEqual([true, false]);
  });

  it('compares the live and export renders of a frame byte for byte', async () => {
    timeline(30);
    canvas(2, 1);
    handlers.set('take_render_path_diagnostics', (a) => ({ probeId: a.probeId, path: 'live' }));
    const cases: [number[], boolean, number | null, number][] = [
      [[10, 20, 30, 255, 40, 50, 60, 255], true, null, 0],
      [[10, 20, 30, 255, 40, 51, 60, 254], false, 5, 2],
    ];
    for (const [exported, exactMatch, firstMismatchByte, mismatchBytes] of cases) {
      handlers.set('render_animation_preview_frame', () => plainFrame(2, 1, exported));
      const answer = (await call('probe_render_benchmark_correctness', { frameNumber: 119 })) as Record<string, unknown>;
      expect(answer).toEqual(expect.objectContaining({ frameNumber: 119, width: 2, height: 1, exactMatch, firstMismatchByte, mismatchBytes }));
      expect(answer.liveSha256 === answer.exportSha256).toBe(exactMatch);
      const probeId = calls.find((c) => c.name === 'take_render_path_diagnostics')!.args.probeId;
      expect(answer.pathDiagnostics).toEqual({ probeId, path: 'live' });
      expect(calls.find((c) => c.name === 'render_animation_preview_frame')?.args).toEqual(expect.objectContaining({ frameNumber: 119, previewScale: 1 }));
      expect(callNames()[0]).toBe('clear_effect_cache');
      calls.length = 0;
    }
  });

  it('reads a binary-luma marker least significant bit first and refuses ambiguous cells', () => {
    const marker = { x: 0, y: 0, cellWidth: 1, cellHeight: 1 };
    const cells = (levels: number[]) => new Uint8ClampedArray(levels.flatMap((v) => [v, v, v, 255]));
    const bits = (n: number): number[] => Array.from({ length: 16 }, (_, i) => ((n >> i) & 1 ? 235 : 16));
    expect(readMarker(cells(bits(0b1000000000000101)), 16, marker)).toBe(0b1000000000000101);
    const ambiguous = bits(3);
    ambiguous[4] = 128;
    expect(() => readMarker(cells(ambiguous), 16, marker)).toThrow('marker bit 4 is ambiguous');
  });

  it('switches playback telemetry and the presenter capture, and reports a host without a presenter', async () => {
    handlers.set('configure_native_present_diagnostics', () => {
      throw new Error('no native presenter');
    });
    const cases: [unknown, boolean][] = [[true, true], [null, false], [false, false]];
    for (const [enabled, on] of cases) {
      const answer = await call('set_playback_perf_enabled', { enabled });
      expect(answer).toEqual({ enabled: on, nativePresentCapture: { available: false, error: 'no native presenter' } });
      expect(calls.at(-1)).toEqual({ name: 'configure_native_present_diagnostics', args: { enabled: on, reset: on } });
    }
  });
});
