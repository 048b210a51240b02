// @vitest-environment happy-dom
// What a native Live run observes for its live-audio bindings: each frame's values checked
// against the authored bindings (a mismatch ends the run with its text), the newest value per
// binding shown in the output strip of that binding's driver preview only, and nothing once the
// binding leaves the frame or the run ends. The run is the page's real pump client against a
// scripted native side.
import { Profiler } from 'react';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../../canvas/testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);
vi.mock('../live/install', () => ({ liveAudioSession: () => null }));

import { activateNativeOwner, resetNativeOwnershipForTests } from '../../canvas/nativeOwnership';
import { setLogForwarder } from '../../shell/logger';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { liveStartProgram } from '../../timeline/playback/liveAudioProgram';
import { startLiveRenderPump, type LiveRenderPumpFailure, type LiveRenderPumpSession } from '../../timeline/playback/liveRenderPump';
import { resetLiveCanvasTokenForTests } from '../../timeline/playback/liveRenderPumpChecks';
import { DriverPreview } from './DriverPreview';
import { observedValue } from './liveObservations';
import { clearLaneValues, publishLaneValues } from '../live/liveLaneValues';
import { checkObservation, PROGRAM_ERRORS, type NativeLiveAudioProgram } from './nativeProgram';

setLogForwarder(async () => null);
installAnimation();

const store = () => useAnimationStore.getState();
const RUN = 9;
const flush = () => act(() => vi.advanceTimersByTimeAsync(20));

describe('the check of an observation', () => {
  const program = {
    bindings: [
      { instanceId: 'a', targetId: 'fx', parameterPath: 'threshold', range: { min: 0, max: 255 } },
      { instanceId: 'b', targetId: 'fx', parameterPath: 'gain', range: null },
    ],
  };
  it.each([
    ['the authored binding inside its range', { instanceId: 'a', targetId: 'fx', parameterPath: 'threshold', value: 255 }, null],
    ['a binding without a range, any finite value', { instanceId: 'b', targetId: 'fx', parameterPath: 'gain', value: -1e6 }, null],
    ['an unknown instance', { instanceId: 'c', targetId: 'fx', parameterPath: 'threshold', value: 1 }, PROGRAM_ERRORS.observation],
    ['another target', { instanceId: 'a', targetId: 'other', parameterPath: 'threshold', value: 1 }, PROGRAM_ERRORS.observation],
    ['another path', { instanceId: 'a', targetId: 'fx', parameterPath: 'gain', value: 1 }, PROGRAM_ERRORS.observation],
    ['a value no overflow of the range gives', { instanceId: 'a', targetId: 'fx', parameterPath: 'threshold', value: 255.5 }, PROGRAM_ERRORS.observation],
    ['a value below the range', { instanceId: 'a', targetId: 'fx', parameterPath: 'threshold', value: -0.01 }, PROGRAM_ERRORS.observation],
    ['a non-finite value', { instanceId: 'b', targetId: 'fx', parameterPath: 'gain', value: Number.NaN }, PROGRAM_ERRORS.observation],
  ])('%s', (_, observation, expected) => {
    expect(checkObservation(program, observation)).toBe(expected);
  });
});

describe('the observations of a native Live run in the driver previews', () => {
  let program: NativeLiveAudioProgram;
  let ids: { a: string; b: string };
  let failures: LiveRenderPumpFailure[];
  let rendered: number;
  let sequence: number;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
    fake.reset();
    resetLiveCanvasTokenForTests();
    resetNativeOwnershipForTests();
    activateNativeOwner(3, 0, 11);
    const items = [
      { id: 'fx', kind: 'effect', type: 'filter', name: 'T', parameters: { effectType: 'threshold', threshold: 128 } },
      { id: 'fx2', kind: 'effect', type: 'filter', name: 'U', parameters: { effectType: 'threshold', threshold: 64 } },
    ];
    useLayerStackStore.setState({ items } as never);
    store().resetProjectState();
    store().setPreviewMode('animation');
    store().setProjectDuration(4);
    ids = { a: store().applyPreset('fx', 'threshold', 'audio-rms', 128).id, b: store().applyPreset('fx2', 'threshold', 'audio-rms', 64).id };
    const built = liveStartProgram(store().project!, useLayerStackStore.getState().items);
    if (!built || 'error' in built) throw new Error('no program');
    program = built.program;
    failures = [];
    rendered = 0;
    sequence = 0;
    const status = (patch: Record<string, unknown> = {}) => ({
      runId: RUN,
      presentationContract: 'nativeProducerUiObserver',
      phase: 'running',
      stopReason: null,
      counters: {
        ...Object.fromEntries(['renderedFrames', 'presentedFrames', 'droppedPresentations', 'skippedDeadlines', 'staleOutputs', 'gpuResidentFrames', 'cpuMaterializedFrames', 'tailReadbacks', 'seedUploads', 'editorNativeGpuSubmissions', 'editorNativeByteSubmissions', 'editorSharedBufferWrites', 'outputReadbacks', 'temporalPreviousCaptures', 'temporalHistoryRingCopies', 'temporalHistoryRingCopyBytes'].map((k) => [k, 0])),
        renderedFrames: rendered,
      },
      ...patch,
    });
    fake.on('prepare_live_render_pump', () => ({ prepared: true, runId: RUN, transport: 'nativePresent' }));
    fake.on('arm_live_render_pump', () => true);
    fake.on('settle_live_render_pump_presentation', (args) => ({ status: status(), settledSequence: args.sequence, disposition: args.disposition, dropped: 0, presented: 0, realtimeOutputResolved: true }));
    fake.on('stop_live_render_pump', () => ({ ...status({ phase: 'stopped', stopReason: 'requested' }), terminalFrame: rendered > 0 ? frame([]) : null }));
    fake.on('finalize_live_render_pump_presentation', () => true);
    fake.on('clear_pending_native_frame', () => null);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  /** The frame the scripted pump rendered last, carrying `values`. */
  function frame(values: unknown[]) {
    return {
      runId: RUN, sequence: rendered, cadenceSlot: rendered, width: 4, height: 2, colorSpace: 'srgb', renderStartedUnixMs: Date.now(), renderMs: 2, latenessMs: 0,
      skippedDeadlines: 0, timelineTimeSeconds: 1, authoredTimeSeconds: 1, unwrappedTimelineTimeSeconds: 1, authoredOrdinal: 30, unwrappedAuthoredOrdinal: 30,
      totalFrameCount: 120, timelineDurationSeconds: 4, nativePresented: true, liveAudioValues: values,
    };
  }

  function emit(values: unknown[]) {
    sequence += 1;
    rendered = sequence;
    act(() => fake.emit('live-render-pump-frame', frame(values)));
  }

  const value = (id: string, v: number) => ({ instanceId: id, targetId: id === ids.a ? 'fx' : 'fx2', parameterPath: 'threshold', value: v });

  async function start(): Promise<LiveRenderPumpSession> {
    const pending = startLiveRenderPump({
      project: store().project!, effects: [], scale: 1, startTimeSeconds: 1, targetFps: 30,
      capabilities: { sharedBuffers: false, nativePresenter: true },
      nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 },
      liveAudioProgram: program,
      resolveNativeAudioCaptureSessionToken: () => 'capture-1',
      onFailure: (f) => failures.push(f),
    });
    await flush();
    const result = await pending;
    if (!result.started) throw new Error(result.detail);
    return result.session;
  }

  function previews() {
    const renders = { a: 0, b: 0 };
    const regions = store().project!.presetInstances;
    const track = (id: string) => store().project!.tracks.find((t) => t.id === regions.find((r) => r.id === id)!.trackId);
    render(
      <>
        {(['a', 'b'] as const).map((k) => (
          <Profiler key={k} id={k} onRender={() => (renders[k] += 1)}>
            <section aria-label={k}>
              <DriverPreview region={regions.find((r) => r.id === ids[k])!} track={track(ids[k])} />
            </section>
          </Profiler>
        ))}
      </>,
    );
    const output = (k: 'a' | 'b') => within(screen.getByRole('region', { name: k })).getByRole('img', { name: /^Output/ });
    return { renders, output, dot: (k: 'a' | 'b') => output(k).querySelector('.qv-driver-observed') };
  }

  it('shows a matching value in the preview of its binding only, without re-rendering the other', async () => {
    act(() => store().setCurrentTime(1));
    const view = previews();
    const session = await start();
    expect(view.output('a').getAttribute('data-observed')).toBeNull();
    const before = { ...view.renders };
    emit([value(ids.a, 200)]);
    expect(view.output('a').getAttribute('data-observed')).toBe('200');
    expect(view.dot('a')).not.toBeNull();
    expect(view.output('b').getAttribute('data-observed')).toBeNull();
    expect(view.dot('b')).toBeNull();
    expect(view.renders.b).toBe(before.b);
    expect(view.renders.a).toBeGreaterThan(before.a);
    // The newest value only; a frame that no longer evaluates the binding takes it away.
    emit([value(ids.a, 40), value(ids.b, 10)]);
    expect(view.output('a').getAttribute('data-observed')).toBe('40');
    expect(view.output('b').getAttribute('data-observed')).toBe('10');
    emit([value(ids.b, 11)]);
    expect(view.output('a').getAttribute('data-observed')).toBeNull();
    expect(view.output('b').getAttribute('data-observed')).toBe('11');
    // The run's end clears every value.
    await act(async () => {
      const stopping = session.stop();
      await vi.advanceTimersByTimeAsync(20);
      await stopping;
    });
    expect(view.output('b').getAttribute('data-observed')).toBeNull();
    expect(view.dot('b')).toBeNull();
    expect(observedValue(ids.b)).toBeNull();
    expect(failures).toEqual([]);
  });

  it("shows the page's own Live lane value in the preview of its region", () => {
    act(() => store().setCurrentTime(1));
    const view = previews();
    act(() => publishLaneValues([{ instanceId: ids.b, targetId: 'fx2', parameterPath: 'threshold', value: 90 }]));
    expect(view.output('b').getAttribute('data-observed')).toBe('90');
    expect(view.dot('b')).not.toBeNull();
    expect(view.output('a').getAttribute('data-observed')).toBeNull();
    act(() => clearLaneValues());
    expect(view.dot('b')).toBeNull();
  });

  it('ends the run with the refusal text on a value the authored binding cannot give, keeping nothing of it', async () => {
    const view = previews();
    await start();
    emit([value(ids.a, 100)]);
    expect(view.output('a').getAttribute('data-observed')).toBe('100');
    const max = program.bindings.find((b) => b.instanceId === ids.a)!.range.max!;
    emit([value(ids.a, max + 1), value(ids.b, 5)]);
    await flush();
    expect(failures.map((f) => f.detail)).toEqual(['Native live-audio observation does not match its authored binding']);
    expect(fake.named('stop_live_render_pump')).toHaveLength(1);
    expect(view.output('a').getAttribute('data-observed')).toBeNull();
    expect(view.output('b').getAttribute('data-observed')).toBeNull();
  });
});
