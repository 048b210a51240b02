import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../../canvas/testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

import { registerLiveFrameSink } from '../../canvas/canvasControls';
import { activateNativeOwner, resetNativeOwnershipForTests } from '../../canvas/nativeOwnership';
import type { AnimationProject } from '../types';
import {
  LIVE_PUMP_COUNTERS,
  isLiveRenderPumpAvailable,
  mergeLiveRenderPumpStatus,
  registerLiveSharedFrameReader,
  startLiveRenderPump,
  type LiveRenderPumpFailure,
  type LiveRenderPumpStartOptions,
  type LiveRenderPumpStatus,
  type LiveRenderPumpStopResult,
  type LiveSharedFrameReader,
} from './liveRenderPump';
import { resetLiveCanvasTokenForTests } from './liveRenderPumpChecks';
import { AudioOverrideStream, flattenAudioOverrides } from './liveRenderPumpStreams';

const SHARED = { sharedBuffers: true, nativePresenter: false };
const NATIVE = { sharedBuffers: false, nativePresenter: true };

const project: AnimationProject = {
  id: 'p',
  name: 'P',
  duration: 2,
  frameRate: 30,
  frameStep: 1,
  tracks: [],
  presetInstances: [],
  createdAt: '',
  updatedAt: '',
};

function status(runId: number, patch: Partial<LiveRenderPumpStatus> = {}): LiveRenderPumpStatus {
  const s: Record<string, unknown> = { runId, presentationContract: 'acknowledgedFrameSlots', phase: 'running', stopReason: null };
  for (const key of LIVE_PUMP_COUNTERS) s[key] = 0;
  return { ...(s as unknown as LiveRenderPumpStatus), ...patch };
}

/** A status as the pump sends it: the counters in a record of their own, no stopReason while none. */
function wire(s: LiveRenderPumpStatus): Record<string, unknown> {
  const { runId, presentationContract, phase, stopReason } = s;
  const counters = Object.fromEntries(LIVE_PUMP_COUNTERS.map((key) => [key, s[key]]));
  return { runId, presentationContract, phase, ...(stopReason ? { stopReason } : {}), counters };
}

function frame(runId: number, sequence: number, patch: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    runId,
    sequence,
    cadenceSlot: sequence,
    generation: 100 + sequence,
    slot: sequence % 8,
    width: 4,
    height: 2,
    colorSpace: 'srgb',
    renderStartedUnixMs: Date.now(),
    renderMs: 3,
    latenessMs: 0,
    skippedDeadlines: 0,
    timelineTimeSeconds: sequence / 30,
    authoredTimeSeconds: sequence / 30,
    unwrappedTimelineTimeSeconds: sequence / 30,
    authoredOrdinal: sequence,
    unwrappedAuthoredOrdinal: sequence,
    totalFrameCount: 60,
    timelineDurationSeconds: 2,
    nativePresented: false,
    ...patch,
  };
}

/** The scripted pump: answers every command of a run and remembers what it was sent. */
function scriptPump(runId = 7, transport = 'windowsSharedBuffer') {
  const pump = { rendered: 0, settled: [] as number[], inFlight: 0, maxInFlight: 0, contract: transport === 'nativePresent' ? 'nativeProducerUiObserver' : 'acknowledgedFrameSlots' };
  const st = (patch: Partial<LiveRenderPumpStatus> = {}) =>
    wire(status(runId, { presentationContract: pump.contract as LiveRenderPumpStatus['presentationContract'], renderedFrames: pump.rendered, ...patch }));
  fake.on('prepare_live_render_pump', () => ({ prepared: true, runId, transport }));
  fake.on('arm_live_render_pump', () => true);
  fake.on('settle_live_render_pump_presentation', async (args) => {
    pump.inFlight += 1;
    pump.maxInFlight = Math.max(pump.maxInFlight, pump.inFlight);
    await new Promise((r) => setTimeout(r, 10 - (args.sequence as number)));
    pump.inFlight -= 1;
    pump.settled.push(args.sequence as number);
    return { status: st(), settledSequence: args.sequence, disposition: args.disposition, dropped: 0, presented: 0, realtimeOutputResolved: false };
  });
  // The stop answer carries the status members inline, then the terminal frame.
  fake.on('stop_live_render_pump', () => ({
    ...st({ phase: 'stopped', stopReason: 'requested' }),
    terminalFrame: pump.rendered > 0 ? frame(runId, pump.rendered) : null,
  }));
  fake.on('finalize_live_render_pump_presentation', () => true);
  fake.on('clear_pending_native_frame', () => null);
  return pump;
}

/** A frame the pump rendered, delivered as its event. */
function emitFrame(pump: { rendered: number }, payload: Record<string, unknown>) {
  pump.rendered = Math.max(pump.rendered, payload.sequence as number);
  fake.emit('live-render-pump-frame', payload);
}

const flush = () => vi.advanceTimersByTimeAsync(50);
const pumpCalls = () => fake.calls.filter((c) => c.name !== 'log_from_frontend').map((c) => c.name);

let painted: unknown[];
let sharedReads: unknown[];
let slotRead: LiveSharedFrameReader['readSlot'];

function callbacks() {
  return {
    failures: [] as LiveRenderPumpFailure[],
    stopped: [] as LiveRenderPumpStopResult[],
    presented: [] as number[],
  };
}

function options(seen: ReturnType<typeof callbacks>, patch: Partial<LiveRenderPumpStartOptions> = {}): LiveRenderPumpStartOptions {
  return {
    project,
    effects: [],
    scale: 1,
    startTimeSeconds: 0,
    targetFps: 30,
    capabilities: SHARED,
    onFailure: (f) => seen.failures.push(f),
    onStopped: (r) => seen.stopped.push(r),
    onPresented: (f) => seen.presented.push(f.sequence),
    ...patch,
  };
}

async function started(seen: ReturnType<typeof callbacks>, patch: Partial<LiveRenderPumpStartOptions> = {}) {
  const start = startLiveRenderPump(options(seen, patch));
  await flush();
  const result = await start;
  if (!result.started) throw new Error(`start failed: ${result.detail}`);
  return result.session;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  fake.reset();
  resetLiveCanvasTokenForTests();
  resetNativeOwnershipForTests();
  painted = [];
  sharedReads = [];
  slotRead = (token) => ({ kind: 'frame', image: { token } as unknown as ImageData });
  const reader: LiveSharedFrameReader = {
    documentGeneration: () => 'doc-1',
    reinitialize: async () => true,
    readSlot: (token) => {
      sharedReads.push(token);
      return slotRead(token);
    },
    copySlot: (token) => ({ copy: token }) as unknown as ImageData,
  };
  const dropReader = registerLiveSharedFrameReader(reader);
  const dropSink = registerLiveFrameSink({
    presentFrame: (image) => {
      painted.push(image);
      return true;
    },
  });
  cleanups.push(dropReader, dropSink);
});

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  vi.useRealTimers();
});

describe('preflight', () => {
  it('refuses on a host with neither transport before any command is sent', async () => {
    const seen = callbacks();
    const result = await startLiveRenderPump(options(seen, { capabilities: { sharedBuffers: false, nativePresenter: false } }));
    expect(result).toEqual({
      started: false,
      stage: 'preflight',
      reason: 'unavailable',
      detail: 'Live render pump is unavailable on this platform',
    });
    expect(pumpCalls()).toEqual([]);
    expect(fake.listeners.size).toBe(0);
  });

  it('chooses by capability flags', () => {
    expect(isLiveRenderPumpAvailable({ sharedBuffers: false, nativePresenter: false })).toBe(false);
    expect(isLiveRenderPumpAvailable({ sharedBuffers: true, nativePresenter: false })).toBe(true);
    expect(isLiveRenderPumpAvailable({ sharedBuffers: false, nativePresenter: true })).toBe(true);
  });

  it.each([
    [{ startTimeSeconds: -1 }, 'ineligible', 'invalid Live render pump timing or scale'],
    [{ targetFps: 0 }, 'ineligible', 'invalid Live render pump timing or scale'],
    [{ scale: Number.NaN }, 'ineligible', 'invalid Live render pump timing or scale'],
    // The native presenter without an owner of the canvas offers no transport.
    [{ capabilities: NATIVE }, 'unavailable', 'Live render pump is unavailable on this platform'],
    [
      {
        capabilities: NATIVE,
        nativePresentOwner: { session: 1, epoch: 0, handoffNonce: 2 },
        audioOverrideSource: { resolve: () => new Map() },
      },
      'ineligible',
      'NativePresent live audio requires an immutable driver program instead of numeric overrides',
    ],
    [
      { capabilities: NATIVE, nativePresentOwner: { session: 1, epoch: 0, handoffNonce: 2 } },
      'unavailable',
      'native producer ownership is unavailable or stale',
    ],
  ] as [Partial<LiveRenderPumpStartOptions>, string, string][])('refuses %o', async (patch, reason, detail) => {
    const result = await startLiveRenderPump(options(callbacks(), patch));
    expect(result).toEqual({ started: false, stage: 'preflight', reason, detail });
    expect(pumpCalls()).toEqual([]);
  });
});

describe('start', () => {
  it('prepares with the shared-frame document, arms and answers the running session', async () => {
    scriptPump(7);
    const seen = callbacks();
    const session = await started(seen);
    expect(session.runId).toBe(7);
    expect(session.transport).toBe('windowsSharedBuffer');
    expect(pumpCalls()).toEqual(['prepare_live_render_pump', 'arm_live_render_pump']);
    const request = fake.named('prepare_live_render_pump')[0].args.request as Record<string, unknown>;
    expect(request.windowsSharedFrameDocumentGeneration).toBe('doc-1');
    expect(request.temporalPreroll).toBe(true);
    expect(request.nativePresentSession).toBeUndefined();
    expect(session.status().phase).toBe('running');
  });

  it('hands the pump the keyframes of a disabled preset region as disabled, and the others as they are', async () => {
    scriptPump(7);
    const key = (id: string, timestamp: number, presetInstanceId?: string) => ({ id, timestamp, value: timestamp, interpolation: 'linear' as const, ...(presetInstanceId ? { presetInstanceId } : {}) });
    const region = (id: string, disabled: boolean) => ({ id, trackId: 't', presetType: 'pulse', parameters: {}, startTime: 0, endTime: 1, baselineValue: 0, overflow: 'clamp' as const, loop: false, ...(disabled ? { disabled } : {}) });
    const animated: AnimationProject = {
      ...project,
      tracks: [{ id: 't', effectId: 'fx', parameterPath: 'threshold', keyframes: [key('a', 0, 'off'), key('b', 1, 'off'), key('c', 1.5, 'on'), key('d', 2)] }],
      presetInstances: [region('off', true), region('on', false)],
    };
    await started(callbacks(), { project: animated });
    const request = fake.named('prepare_live_render_pump')[0].args.request as { project: AnimationProject };
    expect(request.project.tracks[0].keyframes.map((k) => [k.id, k.disabled === true])).toEqual([['a', true], ['b', true], ['c', false], ['d', false]]);
    expect(animated.tracks[0].keyframes.some((k) => k.disabled)).toBe(false);
  });

  it('initialises the shared-frame transport once when prepare needs it', async () => {
    scriptPump(7);
    let prepares = 0;
    fake.on('prepare_live_render_pump', () => (++prepares === 1 ? { prepared: false, reason: 'transportNotReady' } : { prepared: true, runId: 7, transport: 'windowsSharedBuffer' }));
    const session = await started(callbacks());
    expect(session.runId).toBe(7);
    expect(prepares).toBe(2);

    fake.on('prepare_live_render_pump', () => ({ prepared: false, reason: 'transportNotReady' }));
    const again = await startLiveRenderPump(options(callbacks()));
    expect(again).toMatchObject({ started: false, stage: 'prepare', reason: 'unavailable', detail: 'transportNotReady' });
  });

  it.each([
    [{ prepared: false, reason: 'ineligibleTemporal' }, 'prepare', 'ineligible', 'ineligibleTemporal', false],
    [{ prepared: false, reason: 'busy' }, 'prepare', 'unavailable', 'busy', false],
    ['yes', 'prepare', 'unavailable', 'Live render pump returned an invalid prepare response', false],
    [{ prepared: true, runId: 1.5, transport: 'windowsSharedBuffer' }, 'prepare', 'unavailable', 'Live render pump returned an invalid prepared run', false],
    [{ prepared: true, runId: 7, transport: 'carrierPigeon' }, 'prepare', 'unavailable', 'Live render pump returned an invalid prepared transport', true],
    [{ prepared: true, runId: 7, transport: 'nativePresent' }, 'arm', 'unavailable', 'Live render pump selected unexpected nativePresent transport', true],
  ])('answers a prepare of %o as a failure and leaves no prepared run', async (answer, stage, reason, detail, stops) => {
    scriptPump(7);
    fake.on('prepare_live_render_pump', () => answer);
    const start = startLiveRenderPump(options(callbacks()));
    await flush();
    expect(await start).toEqual({ started: false, stage, reason, detail });
    expect(pumpCalls().includes('stop_live_render_pump')).toBe(stops);
    expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it.each([
    [{ onBeforeArm: () => false }, 'Live render pump caller was superseded'],
    [{ onBeforeArm: () => 'yes' as unknown as boolean }, 'Live render pump arm gate must return a boolean'],
    [{ resolveContinuationTimeSeconds: () => 2 }, 'Live render pump continuation must be within the project duration'],
  ] as [Partial<LiveRenderPumpStartOptions>, string][])('stops the prepared run when the arm stage refuses (%#)', async (patch, detail) => {
    scriptPump(7);
    const start = startLiveRenderPump(options(callbacks(), patch));
    await flush();
    expect(await start).toEqual({ started: false, stage: 'arm', reason: 'unavailable', detail });
    expect(pumpCalls()).toEqual(['prepare_live_render_pump', 'stop_live_render_pump', 'finalize_live_render_pump_presentation']);
  });

  it.each([
    ['the continuation time', {}, { resolveContinuationTimeSeconds: () => { throw new Error('no playhead'); } }],
    [
      'the capture session token',
      {
        capabilities: NATIVE,
        nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 },
        liveAudioProgram: { bindings: [{ instanceId: 'i1', targetId: 'layer', parameterPath: 'threshold', startTimeSeconds: 0, endTimeSeconds: 1 }] },
      },
      { resolveNativeAudioCaptureSessionToken: () => { throw new Error('no playhead'); } },
    ],
  ] as [string, Partial<LiveRenderPumpStartOptions>, Partial<LiveRenderPumpStartOptions>][])(
    'stops the prepared run when the resolver of %s throws',
    async (_name, run, resolver) => {
      if (run.nativePresentOwner) activateNativeOwner(3, 0, 11);
      scriptPump(7, run.nativePresentOwner ? 'nativePresent' : 'windowsSharedBuffer');
      const seen = callbacks();
      const start = startLiveRenderPump(options(seen, { ...run, ...resolver }));
      await flush();
      expect(await start).toEqual({ started: false, stage: 'arm', reason: 'unavailable', detail: 'no playhead' });
      expect(pumpCalls()).not.toContain('arm_live_render_pump');
      expect(pumpCalls()).toContain('stop_live_render_pump');
      expect(pumpCalls().at(-1)).toBe('finalize_live_render_pump_presentation');
      expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);
      expect(seen.failures).toEqual([]);
      // The canvas token went with the run: a later run may claim it.
      fake.on('prepare_live_render_pump', () => ({ prepared: true, runId: 8, transport: run.nativePresentOwner ? 'nativePresent' : 'windowsSharedBuffer' }));
      expect((await started(callbacks(), run.nativePresentOwner ? { ...run, liveAudioProgram: null } : run)).runId).toBe(8);
    },
  );

  it('fails an arm answer that arrives after 120 s even when it is true', async () => {
    scriptPump(7);
    fake.on('arm_live_render_pump', () => new Promise((r) => setTimeout(() => r(true), 130_000)));
    const seen = callbacks();
    const start = startLiveRenderPump(options(seen));
    await vi.advanceTimersByTimeAsync(119_999);
    let done = false;
    void start.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await start).toEqual({
      started: false,
      stage: 'arm',
      reason: 'unavailable',
      detail: 'Timed out waiting for the Live render pump to arm',
    });
    expect(pumpCalls()).toContain('stop_live_render_pump');
    // The start's own failure is its answer, not a callback.
    expect(seen.failures).toEqual([]);
    expect(seen.stopped).toEqual([]);
  });

  it('fails the start when the run stops while its arm request is pending', async () => {
    scriptPump(7);
    fake.on('arm_live_render_pump', () => new Promise(() => undefined));
    const start = startLiveRenderPump(options(callbacks()));
    await flush();
    fake.emit('live-render-pump-stopped', { runId: 7, status: wire(status(7, { phase: 'stopped', stopReason: 'superseded' })), terminalFrame: null });
    await flush();
    expect(await start).toMatchObject({ started: false, stage: 'arm', detail: 'Live render pump stopped while its arm request was pending' });
    // The stopped event gave the terminal status: the backend is not asked again.
    expect(fake.named('stop_live_render_pump')).toHaveLength(0);
    expect(fake.named('finalize_live_render_pump_presentation')).toHaveLength(1);
  });

  it('claims the live canvas only with a run id above every earlier one', async () => {
    scriptPump(7);
    const first = await started(callbacks());
    await first.stop();
    const start = startLiveRenderPump(options(callbacks()));
    await flush();
    expect(await start).toMatchObject({ started: false, stage: 'arm', detail: 'Live canvas ownership was superseded' });
  });
});

describe('frames', () => {
  it('ignores a repeated or older sequence and a frame of another run', async () => {
    const pump = scriptPump(7);
    const seen = callbacks();
    const session = await started(seen);
    emitFrame(pump, frame(7, 2));
    emitFrame(pump, frame(7, 2));
    emitFrame(pump, frame(7, 1));
    fake.emit('live-render-pump-frame', frame(8, 3));
    await flush();
    expect(pump.settled).toEqual([2]);
    expect(painted).toHaveLength(1);
    expect(seen.presented).toEqual([2]);
    expect(seen.failures).toEqual([]);
    expect(session.status().phase).toBe('running');
  });

  it('takes the run counters from the status record the pump sends', async () => {
    const pump = scriptPump(7);
    fake.on('settle_live_render_pump_presentation', (args) => ({
      status: wire(status(7, { renderedFrames: 1, presentedFrames: 1, gpuResidentFrames: 1 })),
      settledSequence: args.sequence,
      disposition: args.disposition,
    }));
    const seen = callbacks();
    const session = await started(seen);
    emitFrame(pump, frame(7, 1));
    await flush();
    expect(seen.failures).toEqual([]);
    expect(session.status()).toMatchObject({ renderedFrames: 1, presentedFrames: 1, gpuResidentFrames: 1 });
  });

  it.each([
    // u64 counts arrive as JSON numbers: above 2^53 they are rounded, still whole.
    ['2^53 + 2', 2 ** 53 + 2, true],
    ['the largest u64 as JSON reads it', JSON.parse('18446744073709551615') as number, true],
    ['a negative count', -1, false],
    ['a fraction', 1.5, false],
    ['an infinite count', Infinity, false],
    ['a count sent as text', '5', false],
  ])('reads a run counter of %s', async (_name, value, valid) => {
    const pump = scriptPump(7);
    fake.on('settle_live_render_pump_presentation', (args) => {
      const sent = wire(status(7, { renderedFrames: 1 }));
      (sent.counters as Record<string, unknown>).temporalHistoryRingCopyBytes = value;
      return { status: sent, settledSequence: args.sequence, disposition: args.disposition };
    });
    const seen = callbacks();
    const session = await started(seen);
    emitFrame(pump, frame(7, 1));
    await flush();
    if (valid) {
      expect(seen.failures).toEqual([]);
      expect(session.status().temporalHistoryRingCopyBytes).toBe(value);
      expect(seen.presented).toEqual([1]);
    } else {
      expect(seen.failures.map((f) => f.detail)).toEqual(['Live render pump rejected a presentation settlement']);
    }
  });

  it('settles presentations in sequence order, one at a time', async () => {
    const pump = scriptPump(7);
    await started(callbacks());
    // The fake answers later sequences faster; the order must still hold.
    for (const sequence of [1, 2, 3, 4]) emitFrame(pump, frame(7, sequence));
    await flush();
    expect(pump.settled).toEqual([1, 2, 3, 4]);
    expect(pump.maxInFlight).toBe(1);
    expect(fake.named('settle_live_render_pump_presentation').map((c) => c.args.disposition)).toEqual([
      'presented',
      'presented',
      'presented',
      'presented',
    ]);
  });

  it('settles a frame whose slot was overwritten as dropped', async () => {
    const pump = scriptPump(7);
    const seen = callbacks();
    await started(seen);
    slotRead = () => ({ kind: 'overwritten' });
    emitFrame(pump, frame(7, 1));
    await flush();
    expect(fake.named('settle_live_render_pump_presentation').map((c) => c.args.disposition)).toEqual(['dropped']);
    expect(painted).toEqual([]);
    expect(seen.presented).toEqual([]);
    slotRead = () => ({ kind: 'failed', reason: 'slot 1 is not mapped' });
    emitFrame(pump, frame(7, 2));
    await flush();
    expect(seen.failures.map((f) => f.detail)).toEqual(['Windows shared-frame transport failed: slot 1 is not mapped']);
  });

  it.each([
    [{ width: 0 }, 'Live render pump emitted an invalid frame'],
    [{ colorSpace: 'rgb' }, 'Live render pump emitted an invalid frame'],
    [{ authoredOrdinal: 60 }, 'Live render pump emitted an invalid frame'],
    [{ nativePresented: 'no' }, 'Live render pump emitted an invalid frame'],
    [{ liveAudioValues: [{ instanceId: 'a', targetId: 't', parameterPath: 'p', value: Infinity }] }, 'Live render pump emitted an invalid frame'],
    [{ renderStartedUnixMs: 0 }, 'Live render pump emitted an invalid render-start timestamp'],
  ])('fails the run on a report with %o, calling onFailure once', async (patch, detail) => {
    const pump = scriptPump(7);
    const seen = callbacks();
    await started(seen);
    emitFrame(pump, frame(7, 1, patch));
    emitFrame(pump, frame(7, 2, patch));
    await flush();
    expect(seen.failures).toHaveLength(1);
    expect(seen.failures[0]).toMatchObject({ runId: 7, kind: 'presentation', detail });
    expect(seen.stopped).toHaveLength(1);
    expect(pumpCalls()).toContain('stop_live_render_pump');
    expect(painted).toEqual([]);
  });

  it('fails a frame without a shared-frame token and one the sink rejects', async () => {
    const pump = scriptPump(7);
    const seen = callbacks();
    await started(seen);
    emitFrame(pump, frame(7, 1, { generation: null }));
    await flush();
    expect(seen.failures.map((f) => f.detail)).toEqual(['Windows Live frame did not include a shared-frame token']);

    fake.reset();
    resetLiveCanvasTokenForTests();
    const pump2 = scriptPump(9);
    const seen2 = callbacks();
    await started(seen2);
    cleanups.push(registerLiveFrameSink({ presentFrame: () => false }));
    emitFrame(pump2, frame(9, 1));
    await flush();
    expect(seen2.failures.map((f) => f.detail)).toEqual(['Live canvas frame sink rejected the frame']);
  });

  it('passes each read frame through the caller\'s presentation gate', async () => {
    const pump = scriptPump(7);
    const seen = callbacks();
    let gate: (frame: unknown) => unknown = () => false;
    await started(seen, { presentationGate: (f) => gate(f) as boolean });
    emitFrame(pump, frame(7, 1));
    await flush();
    expect(fake.named('settle_live_render_pump_presentation').map((c) => c.args.disposition)).toEqual(['dropped']);
    expect(painted).toEqual([]);
    gate = () => Promise.resolve(true);
    emitFrame(pump, frame(7, 2));
    await flush();
    expect(seen.failures.map((f) => f.detail)).toEqual(['Live render pump presentation gate must be synchronous']);
  });

  it('measures the presented frame rate over the last second', async () => {
    const pump = scriptPump(7);
    const session = await started(callbacks());
    for (let sequence = 1; sequence <= 11; sequence += 1) {
      emitFrame(pump, frame(7, sequence));
      await vi.advanceTimersByTimeAsync(100);
    }
    // Eleven presentations 100 ms apart; the window holds the last second.
    expect(session.presentedFrameRate()).toBeCloseTo(10, 0);
    await vi.advanceTimersByTimeAsync(600);
    expect(session.presentedFrameRate()).toBe(0);
  });
});

describe('native frames', () => {
  it('observes native frames, handles next-frame notices and waits for the terminal frame', async () => {
    activateNativeOwner(3, 0, 11);
    const pump = scriptPump(5, 'nativePresent');
    fake.on('settle_live_render_pump_presentation', (args) => {
      pump.settled.push(args.sequence as number);
      const seq = args.sequence as number;
      const answer: Record<string, unknown> = {
        status: wire(status(5, { presentationContract: 'nativeProducerUiObserver', renderedFrames: 3 })),
        settledSequence: seq,
        disposition: args.disposition,
      };
      if (seq < 3) answer.nextFrame = frame(5, seq + 1, { nativePresented: true, generation: null, slot: null });
      return answer;
    });
    const seen = callbacks();
    const session = await started(seen, {
      capabilities: NATIVE,
      nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 },
    });
    const request = fake.named('prepare_live_render_pump')[0].args.request as Record<string, unknown>;
    expect(request).toMatchObject({ nativePresentSession: 3, nativePresentEpoch: 0, nativePresentHandoffNonce: 11 });
    emitFrame(pump, frame(5, 1, { nativePresented: true, generation: null, slot: null }));
    await flush();
    expect(pump.settled).toEqual([1, 2, 3]);
    expect(seen.presented).toEqual([1, 2, 3]);
    pump.rendered = 3;
    const result = await session.stop();
    expect(result.terminalFrame?.sequence).toBe(3);
    expect(result.error).toBeUndefined();
    expect(pumpCalls().slice(-3)).toEqual(['stop_live_render_pump', 'clear_pending_native_frame', 'finalize_live_render_pump_presentation']);
  });

  it('arms with the capture token and continuation, and checks every frame\'s live-audio values', async () => {
    activateNativeOwner(3, 0, 11);
    const pump = scriptPump(5, 'nativePresent');
    const program = {
      bindings: [{ instanceId: 'i1', targetId: 'layer', parameterPath: 'threshold', startTimeSeconds: 0, endTimeSeconds: 1 }],
    };
    const native = {
      capabilities: NATIVE,
      nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 },
      liveAudioProgram: program,
    };
    const refused = await startLiveRenderPump(options(callbacks(), native));
    expect(refused).toMatchObject({ started: false, stage: 'arm', detail: 'Native live-audio capture is not armed' });

    fake.reset();
    resetLiveCanvasTokenForTests();
    scriptPump(5, 'nativePresent');
    const seen = callbacks();
    await started(seen, {
      ...native,
      resolveNativeAudioCaptureSessionToken: () => 'capture-1',
      resolveContinuationTimeSeconds: () => 0.5,
    });
    const request = fake.named('prepare_live_render_pump')[0].args.request as Record<string, unknown>;
    expect(request).toMatchObject({ liveAudioProgram: program, temporalPreroll: false });
    expect(fake.named('arm_live_render_pump')[0].args).toEqual({ runId: 5, captureSessionToken: 'capture-1', continuationTimeSeconds: 0.5 });
    const value = { instanceId: 'i1', targetId: 'layer', parameterPath: 'threshold', value: 0.5 };
    const nativeFrame = (sequence: number, liveAudioValues: unknown) =>
      frame(5, sequence, { nativePresented: true, generation: null, slot: null, liveAudioValues });
    emitFrame(pump, nativeFrame(1, [value]));
    await flush();
    expect(seen.presented).toEqual([1]);
    emitFrame(pump, nativeFrame(2, [{ ...value, parameterPath: 'other' }]));
    await flush();
    expect(seen.failures.map((f) => f.detail)).toEqual(['Live render pump emitted an invalid frame']);
  });

  // The pump's observer slot: it awaits one report at a time, keeps the newest one back meanwhile
  // and hands nothing out once its worker has ended.
  it.each([
    ['a requested stop', false],
    ['a run that completed', true],
  ])('observes a native terminal frame the pump kept back when its worker ended: %s', async (_name, completed) => {
    const nativeRun = { capabilities: NATIVE, nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 } };
    const nativeFrame = { nativePresented: true, generation: null, slot: null };
    activateNativeOwner(3, 0, 11);
    const pump = scriptPump(5, 'nativePresent');
    const slot = { awaiting: null as number | null, last: 0, exited: false };
    const st = (patch: Partial<LiveRenderPumpStatus> = {}) =>
      wire(status(5, { presentationContract: 'nativeProducerUiObserver', renderedFrames: pump.rendered, presentedFrames: pump.settled.length, ...patch }));
    fake.on('settle_live_render_pump_presentation', (args) => {
      const sequence = args.sequence as number;
      if (slot.awaiting !== sequence) return null;
      slot.awaiting = null;
      pump.settled.push(sequence);
      return { status: st(), settledSequence: sequence, disposition: args.disposition };
    });
    const ended = (reason: 'requested' | 'completed') => ({ ...st({ phase: 'stopped', stopReason: reason }), terminalFrame: frame(5, slot.last, nativeFrame) });
    fake.on('stop_live_render_pump', () => ended('requested'));
    const seen = callbacks();
    const parked: unknown[] = [];
    const session = await started(seen, { ...nativeRun, onParkFinalFrame: (p) => parked.push(p.frame.sequence) });
    // Frame 1 is handed out; frame 2 is kept back while 1 is awaited; then the worker ends.
    slot.awaiting = 1;
    slot.last = 2;
    pump.rendered = 2;
    slot.exited = true;
    emitFrame(pump, frame(5, 1, nativeFrame));
    await flush();
    expect(pump.settled).toEqual([1]);
    let result: LiveRenderPumpStopResult | null = null;
    if (completed) {
      const { terminalFrame, ...inline } = ended('completed');
      fake.emit('live-render-pump-stopped', { runId: 5, status: inline, terminalFrame });
      await flush();
      result = seen.stopped[0] ?? null;
    } else {
      void session.stop().then((r) => (result = r));
      await flush();
    }
    expect(seen.failures).toEqual([]);
    expect(result).not.toBeNull();
    expect(result!.error).toBeUndefined();
    expect(result!.terminalFrame?.sequence).toBe(2);
    expect(seen.presented).toEqual([1, 2]);
    expect(parked).toEqual([2]);
    expect(fake.named('stop_live_render_pump')).toHaveLength(completed ? 0 : 1);
  });

  it('makes the next native start wait until a native stop has finished', async () => {
    activateNativeOwner(3, 0, 11);
    scriptPump(5, 'nativePresent');
    const native = { capabilities: NATIVE, nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 } };
    const first = await started(callbacks(), native);
    let release!: () => void;
    fake.on('finalize_live_render_pump_presentation', () => new Promise((r) => (release = () => r(true))));
    const stopping = first.stop();
    await flush();
    fake.on('prepare_live_render_pump', () => ({ prepared: true, runId: 6, transport: 'nativePresent' }));
    const second = startLiveRenderPump(options(callbacks(), native));
    await flush();
    expect(fake.named('prepare_live_render_pump')).toHaveLength(1);
    release();
    await stopping;
    await flush();
    expect(fake.named('prepare_live_render_pump')).toHaveLength(2);
    expect((await second).started).toBe(true);
  });
});

describe('stop', () => {
  it('stops a run that rendered no frame cleanly with terminalFrame null', async () => {
    scriptPump(7);
    const seen = callbacks();
    const session = await started(seen);
    const result = await session.stop();
    expect(result.terminalFrame).toBeNull();
    expect(result.error).toBeUndefined();
    expect(result.status).toMatchObject({ phase: 'stopped', stopReason: 'requested', renderedFrames: 0 });
    expect(seen.stopped).toEqual([result]);
    expect(seen.failures).toEqual([]);
    expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it('runs the stop sequence once for two stop requests', async () => {
    const pump = scriptPump(7);
    const seen = callbacks();
    const session = await started(seen);
    emitFrame(pump, frame(7, 1));
    const a = session.stop();
    const b = session.stop();
    expect(b).toBe(a);
    await flush();
    await a;
    expect(fake.named('stop_live_render_pump')).toHaveLength(1);
    expect(fake.named('finalize_live_render_pump_presentation')).toHaveLength(1);
    expect(seen.stopped).toHaveLength(1);
  });

  it('waits for the terminal frame, settles it and parks a copy of its slot', async () => {
    const pump = scriptPump(7);
    const parked: unknown[] = [];
    const session = await started(callbacks(), { onParkFinalFrame: (p) => parked.push(p) });
    emitFrame(pump, frame(7, 1));
    await flush();
    // The pump rendered frame 2, whose event has not arrived: the stop result carries it.
    pump.rendered = 2;
    const stop = session.stop();
    await flush();
    const result = await stop;
    expect(pump.settled).toEqual([1, 2]);
    expect(result.terminalFrame?.sequence).toBe(2);
    expect(parked).toEqual([{ frame: expect.objectContaining({ sequence: 2 }), imageData: { copy: expect.objectContaining({ generation: 102, slot: 2 }) } }]);
  });

  it.each([
    ['a run that rendered no frame', 0, 'completed', null, 'completed', null],
    ['a run whose terminal frame is still to settle', 2, 'requested', 2, 'requested', null],
    ['a run that was superseded meanwhile', 1, 'superseded', 1, 'superseded', null],
    ['an answer for another run', 0, 'requested', null, null, 'Live render pump returned an invalid stop status'],
  ] as const)('reads the stop answer of %s', async (_name, rendered, stopReason, terminal, reason, failure) => {
    const pump = scriptPump(7);
    const seen = callbacks();
    const session = await started(seen);
    pump.rendered = rendered;
    const answerRun = failure ? 8 : 7;
    fake.on('stop_live_render_pump', () => ({
      ...wire(status(answerRun, { phase: 'stopped', stopReason, renderedFrames: rendered, presentedFrames: rendered })),
      terminalFrame: terminal === null ? null : frame(answerRun, terminal),
    }));
    const stop = session.stop();
    await flush();
    const result = await stop;
    expect(seen.failures.map((f) => f.detail)).toEqual(failure ? [failure] : []);
    expect(fake.named('stop_live_render_pump')).toHaveLength(failure ? 3 : 1);
    expect(result.terminalFrame?.sequence ?? null).toBe(failure ? null : terminal);
    expect(result.status).toMatchObject({ phase: 'stopped', stopReason: reason, renderedFrames: failure ? 0 : rendered });
  });

  const nativeRun = { capabilities: NATIVE, nativePresentOwner: { session: 3, epoch: 0, handoffNonce: 11 } };
  const nativeFrame = { nativePresented: true, generation: null, slot: null };

  it.each([
    ['a field that fails its check', {}, { width: 0 }, 'Live render pump emitted an invalid frame'],
    ['an invalid render-start time', {}, { renderStartedUnixMs: 0 }, 'Live render pump emitted an invalid render-start timestamp'],
    ['a frame of another run', {}, { runId: 8 }, 'Live render pump emitted an invalid frame'],
    ['a native frame with a Canvas Output candidate', nativeRun, { ...nativeFrame, realtimeOutputCandidate: 'c1' }, 'Live render pump emitted an invalid frame'],
  ] as [string, Partial<LiveRenderPumpStartOptions>, Record<string, unknown>, string][])(
    'a stop answer whose terminal frame has %s fails the frame and does not wait for it',
    async (_name, patch, terminal, detail) => {
      if (patch.nativePresentOwner) activateNativeOwner(3, 0, 11);
      const pump = scriptPump(7, patch.nativePresentOwner ? 'nativePresent' : 'windowsSharedBuffer');
      const seen = callbacks();
      const session = await started(seen, patch);
      emitFrame(pump, frame(7, 1, patch.nativePresentOwner ? nativeFrame : {}));
      await flush();
      pump.rendered = 2;
      fake.on('stop_live_render_pump', () => ({
        ...wire(status(7, { presentationContract: pump.contract as LiveRenderPumpStatus['presentationContract'], phase: 'stopped', stopReason: 'requested', renderedFrames: 2 })),
        terminalFrame: frame(7, 2, { ...(patch.nativePresentOwner ? nativeFrame : {}), ...terminal }),
      }));
      let result: LiveRenderPumpStopResult | null = null;
      void session.stop().then((r) => (result = r));
      await flush();
      // Well inside the 5000 ms the stop would give a terminal frame to settle.
      expect(result).not.toBeNull();
      expect(seen.failures).toEqual([expect.objectContaining({ runId: 7, kind: 'presentation', detail })]);
      expect(fake.named('stop_live_render_pump')).toHaveLength(1);
      expect(pump.settled).toEqual([1]);
      expect(result!.terminalFrame).toBeNull();
      expect(result!.status).toMatchObject({ phase: 'stopped', stopReason: 'requested', renderedFrames: 2 });
      expect(pumpCalls().at(-1)).toBe('finalize_live_render_pump_presentation');
      expect(seen.stopped).toEqual([result]);
    },
  );

  it.each([
    ['shared-buffer', {}],
    ['native', nativeRun],
  ] as [string, Partial<LiveRenderPumpStartOptions>][])(
    'reads a null stop answer of a %s run as superseded by a newer run, without asking again',
    async (_name, patch) => {
      if (patch.nativePresentOwner) activateNativeOwner(3, 0, 11);
      const pump = scriptPump(7, patch.nativePresentOwner ? 'nativePresent' : 'windowsSharedBuffer');
      const seen = callbacks();
      const session = await started(seen, patch);
      emitFrame(pump, frame(7, 1, patch.nativePresentOwner ? nativeFrame : {}));
      await flush();
      fake.on('stop_live_render_pump', () => null);
      let result: LiveRenderPumpStopResult | null = null;
      void session.stop().then((r) => (result = r));
      await flush();
      expect(result).not.toBeNull();
      expect(fake.named('stop_live_render_pump')).toHaveLength(1);
      expect(seen.failures).toEqual([]);
      expect(result!.error).toBeUndefined();
      expect(result!.terminalFrame).toBeNull();
      expect(result!.status).toMatchObject({ phase: 'stopped', stopReason: 'superseded', renderedFrames: 1 });
      expect(fake.named('finalize_live_render_pump_presentation')).toHaveLength(1);
      expect(seen.stopped).toEqual([result]);
    },
  );

  it('tries the backend stop three times of 5000 ms and reports the timeout once', async () => {
    scriptPump(7);
    fake.on('stop_live_render_pump', () => new Promise(() => undefined));
    const seen = callbacks();
    const session = await started(seen);
    const stop = session.stop();
    await vi.advanceTimersByTimeAsync(15_000);
    const result = await stop;
    expect(fake.named('stop_live_render_pump')).toHaveLength(4); // three attempts and one late retry
    expect(seen.failures.map((f) => f.detail)).toEqual(['Timed out waiting for the Live render pump backend to stop']);
    expect(result.error).toBe('Timed out waiting for the Live render pump backend to stop');
    expect(seen.stopped).toHaveLength(1);
  });

  it.each([
    ['renderFailed', 'Live render pump render failed', 'backend'],
    ['startupFailed', 'Live render pump startup failed', 'backend'],
    ['presentFailed', 'Live render pump presentation failed', 'presentation'],
  ])('reports a stopped event with %s and stops without calling the backend', async (stopReason, detail, kind) => {
    scriptPump(7);
    const seen = callbacks();
    await started(seen);
    fake.emit('live-render-pump-stopped', { runId: 7, status: wire(status(7, { phase: 'stopped', stopReason: stopReason as 'renderFailed' })), terminalFrame: null });
    await flush();
    expect(seen.failures).toEqual([expect.objectContaining({ runId: 7, kind, detail })]);
    expect(fake.named('stop_live_render_pump')).toHaveLength(0);
    expect(seen.stopped).toHaveLength(1);
    expect(seen.stopped[0].status.stopReason).toBe(stopReason);
  });

  it('fails on an invalid stopped event', async () => {
    scriptPump(7);
    const seen = callbacks();
    await started(seen);
    fake.emit('live-render-pump-stopped', { runId: 7, status: { runId: 7 } });
    await flush();
    expect(seen.failures.map((f) => f.detail)).toEqual(['Live render pump emitted an invalid stopped event']);
    expect(seen.stopped).toHaveLength(1);
  });
});

describe('parameter streaming', () => {
  it('sends the latest parameters per effect, one request per frame interval in flight', async () => {
    scriptPump(7);
    let answer!: (v: boolean) => void;
    fake.on('update_live_render_pump_parameters', () => new Promise((r) => (answer = r)));
    const session = await started(callbacks());
    session.updateParameters([{ id: 'a', parameters: { v: 1 } }]);
    session.updateParameters([{ id: 'a', parameters: { v: 2 } }, { id: 'b', parameters: { v: 3 } }]);
    await vi.advanceTimersByTimeAsync(0);
    session.updateParameters([{ id: 'a', parameters: { v: 4 } }]);
    await vi.advanceTimersByTimeAsync(100);
    const calls = fake.named('update_live_render_pump_parameters');
    expect(calls.map((c) => c.args)).toEqual([
      { runId: 7, revision: 1, changes: [{ id: 'a', parameters: { v: 2 } }, { id: 'b', parameters: { v: 3 } }] },
    ]);
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named('update_live_render_pump_parameters').map((c) => c.args.revision)).toEqual([1, 2]);
    expect(fake.named('update_live_render_pump_parameters')[1].args.changes).toEqual([{ id: 'a', parameters: { v: 4 } }]);
  });

  it('stops the run when one interval changes 513 effects', async () => {
    scriptPump(7);
    fake.on('update_live_render_pump_parameters', () => true);
    const seen = callbacks();
    const session = await started(seen);
    session.updateParameters(Array.from({ length: 512 }, (_, i) => ({ id: `e${i}`, parameters: { v: i } })));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named('update_live_render_pump_parameters')).toHaveLength(1);
    session.updateParameters(Array.from({ length: 513 }, (_, i) => ({ id: `f${i}`, parameters: { v: i } })));
    await flush();
    expect(fake.named('update_live_render_pump_parameters')).toHaveLength(1);
    expect(seen.failures).toEqual([
      expect.objectContaining({ detail: 'Could not update Live parameters: Continuous parameter batch exceeds 512 effects' }),
    ]);
    expect(seen.stopped).toHaveLength(1);
  });

  it('stops the run when the renderer rejects parameters', async () => {
    scriptPump(7);
    fake.on('update_live_render_pump_parameters', () => false);
    const seen = callbacks();
    const session = await started(seen);
    session.updateParameters([{ id: 'a', parameters: {} }]);
    await flush();
    expect(seen.failures.map((f) => f.detail)).toEqual(['Could not update Live parameters: Live renderer rejected continuous parameters']);
  });
});

describe('audio overrides', () => {
  it('flattens, sorts and checks what the source resolves', () => {
    const m = (entries: [string, [string, number][]][]) => new Map(entries.map(([t, p]) => [t, new Map(p)]));
    expect(flattenAudioOverrides(m([['b', [['y', 1], ['x', -0]]], ['a', [['z', 2]]]]))).toEqual([
      { targetId: 'a', parameterPath: 'z', value: 2 },
      { targetId: 'b', parameterPath: 'x', value: 0 },
      { targetId: 'b', parameterPath: 'y', value: 1 },
    ]);
    expect(Object.is(flattenAudioOverrides(m([['a', [['x', -0]]]]))[0].value, 0)).toBe(true);
    const cases: [unknown, string][] = [
      [{}, 'Live render pump audio source must return a Map'],
      [new Map([['a', {}]]), 'Live render pump audio source must return nested Maps'],
      [m([['a', [['x', Number.NaN]]]]), 'Live render pump audio overrides must contain finite numbers'],
      [m([['a\u0001', [['x', 1]]]]), 'Live render pump audio override target id is invalid'],
      [m([['a', [['é'.repeat(257), 1]]]]), 'Live render pump audio override parameter path is invalid'],
      [m([['a', Array.from({ length: 513 }, (_, i) => [`p${i}`, i] as [string, number])]]), 'Live render pump audio override limit exceeded'],
    ];
    for (const [value, message] of cases) expect(() => flattenAudioOverrides(value)).toThrow(message);
  });

  /** A run whose one override (track "t", parameter "p") has the value `value`, its sends held until answered. */
  async function overrideRun() {
    const pump = scriptPump(7);
    const run = {
      pump,
      value: 1,
      answers: [] as ((v: boolean) => void)[],
      sent: () => fake.named('update_live_render_pump_audio_overrides').map((c) => (c.args.overrides as { value: number }[])[0].value),
    };
    fake.on('update_live_render_pump_audio_overrides', () => new Promise((r) => run.answers.push(r)));
    const source = { resolve: () => new Map([['t', new Map([['p', run.value]])]]) };
    await started(callbacks(), { audioOverrideSource: source, targetFps: 1000 });
    return run;
  }

  it('sends a changed list once, keeps only the newest while one is in flight', async () => {
    const run = await overrideRun();
    const { pump, answers, sent } = run;
    expect((fake.named('prepare_live_render_pump')[0].args.request as Record<string, unknown>).temporalPreroll).toBe(false);
    emitFrame(pump, frame(7, 1));
    await flush();
    emitFrame(pump, frame(7, 2)); // the same list: not sent again
    await flush();
    run.value = 2;
    emitFrame(pump, frame(7, 3));
    await flush();
    run.value = 3;
    emitFrame(pump, frame(7, 4));
    await flush();
    expect(sent()).toEqual([1]);
    answers[0](true);
    await flush();
    expect(sent()).toEqual([1, 3]);
    expect(fake.named('update_live_render_pump_audio_overrides').map((c) => c.args.revision)).toEqual([1, 2]);
  });
  it('does not send again the list in flight when the source comes back to it', async () => {
    const run = await overrideRun();
    const { pump, answers, sent } = run;
    // 1 is in flight; 2 waits; the source is back at 1 before the answer comes.
    for (const [sequence, v] of [[1, 1], [2, 2], [3, 1]]) {
      run.value = v;
      emitFrame(pump, frame(7, sequence));
      await flush();
    }
    answers[0](true);
    await flush();
    expect(sent()).toEqual([1]);
    run.value = 3;
    emitFrame(pump, frame(7, 4));
    await flush();
    expect(sent()).toEqual([1, 3]);
    expect(fake.named('update_live_render_pump_audio_overrides').map((c) => c.args.revision)).toEqual([1, 2]);
  });
});

describe('audio override pacing', () => {
  // Evaluations of the source when frames come at the given milliseconds, at 30 frames a second.
  const evaluations = (times: number[]) => {
    let resolved = 0;
    const source = { resolve: () => ((resolved += 1), new Map([['t', new Map([['p', 1]])]])) };
    const stream = new AudioOverrideStream(7, source, 1000 / 30, () => undefined);
    const base = Date.now();
    for (const t of times) {
      vi.setSystemTime(base + t);
      stream.afterFrame(t / 1000);
    }
    stream.close();
    return resolved;
  };

  it.each([
    // Whole milliseconds at 30 frames a second (0, 33, 67, 100, ...): every frame.
    ['frames at the rate', Array.from({ length: 30 }, (_, k) => Math.round((k * 1000) / 30)), 30],
    ['frames a little early and late', [0, 32, 68, 99, 134, 166, 201], 7],
    // Faster than the rate: at most one a frame interval (slots 0 to 6 of 200 ms).
    ['a frame every 5 ms', Array.from({ length: 41 }, (_, k) => k * 5), 7],
    ['a burst after a pause', [0, 1000, 1001, 1002, 1010], 2],
  ])('evaluates the source once a frame interval: %s', (_name, times, expected) => {
    expect(evaluations(times)).toBe(expected);
  });
});

describe('status merging', () => {
  it('keeps "stopped", prefers "superseded", then a failure, and takes the larger counters', () => {
    const rows: [Partial<LiveRenderPumpStatus>, Partial<LiveRenderPumpStatus>, Partial<LiveRenderPumpStatus>][] = [
      [{ phase: 'stopped', stopReason: 'requested' }, { phase: 'running', stopReason: null }, { phase: 'stopped', stopReason: 'requested' }],
      [{ phase: 'running', stopReason: 'superseded' }, { phase: 'stopped', stopReason: 'renderFailed' }, { phase: 'stopped', stopReason: 'superseded' }],
      [{ stopReason: 'requested' }, { stopReason: 'superseded' }, { stopReason: 'superseded' }],
      [{ stopReason: 'completed' }, { stopReason: 'presentFailed' }, { stopReason: 'presentFailed' }],
      [{ stopReason: 'renderFailed' }, { stopReason: 'requested' }, { stopReason: 'renderFailed' }],
      [{ renderedFrames: 9, presentedFrames: 2 }, { renderedFrames: 4, presentedFrames: 5 }, { renderedFrames: 9, presentedFrames: 5 }],
    ];
    for (const [a, b, merged] of rows) {
      expect(mergeLiveRenderPumpStatus(status(1, a), status(1, b))).toMatchObject(merged);
      expect(mergeLiveRenderPumpStatus(status(1, b), status(1, a))).toMatchObject(merged);
    }
  });
});
