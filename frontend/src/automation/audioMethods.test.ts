// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { calls, handlers, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { currentAudioSource } = await import('../audio/audioRuntime');
const { useTimelineStore } = await import('../stores/timelineStore');
const { stopClientWork } = await import('./requests');
const { ownerOf } = await import('./ownership');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, params, ctx);
const fileInput = () => currentAudioSource()!.inputs.find((i) => i.kind === 'file')!;

beforeEach(() => {
  resetFakeBridge();
  useTimelineStore.setState({ project: null, audioSource: null, selectedTimelineAudioInputId: null });
  handlers.set('probe_audio_source', (a) => ({ filename: String(a.path).split('/').pop(), durationSecs: 10 }));
  handlers.set('prepare_audio_mix', () => ({ path: '/cache/mix.wav', leaseId: null }));
  handlers.set('analyze_audio', () => ({ frameCount: 1, durationSecs: 10, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [] }));
});

describe('audio methods', () => {
  it('refuse what their rows refuse', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['select_audio_input', { inputId: 'nope' }, 'Unknown audio input'],
      ['edit_audio_clip', { inputId: 'nope', action: 'move', startSec: 1 }, 'Select a file audio input'],
      ['set_audio_controls', { recordingArmed: true }, 'Start monitoring before arming a take'],
      ['set_audio_controls', { volume: 0.5 }, 'Attach an audio source first'],
      ['set_audio_source', { source: 'video' }, 'No video source'],
      ['edit_audio_input', { action: 'swap' }, 'Unknown audio input action'],
      ['edit_audio_input', { action: 'update', id: 'nope', updates: { gain: 0.5 } }, 'Audio input is unavailable'],
    ];
    for (const [method, params, error] of cases) await expect(call(method, params), method).rejects.toThrow(error);
  });

  it('adds a file input, and fails with the reason when the file cannot be read', async () => {
    const answer = (await call('set_audio_source', { source: 'file', path: '/in/beat.wav' })) as { audioSource: { inputs: { filename: string }[] } };
    expect(answer.audioSource.inputs.map((i) => i.filename)).toEqual(['beat.wav']);
    handlers.set('probe_audio_source', () => {
      throw new Error('unsupported codec');
    });
    await expect(call('edit_audio_input', { action: 'addFile', path: '/in/odd.xyz' })).rejects.toThrow('Could not add audio: unsupported codec');
    expect(currentAudioSource()!.inputs).toHaveLength(1);
  });

  it('edits a file clip on the timeline: source range, slip, move and their refusals', async () => {
    await call('set_audio_source', { source: 'file', path: '/in/beat.wav' });
    const id = fileInput().id;
    await expect(call('edit_audio_clip', { inputId: id, action: 'move', startSec: 1 })).rejects.toThrow('No active timeline');
    useTimelineStore.getState().createProject('A', 8, 30);
    const refusals: [Record<string, unknown>, string][] = [
      [{ action: 'move', startSec: 'soon' }, 'Expected finite clip time'],
      [{ action: 'source', startSec: 4, endSec: 3 }, 'Expected source range end'],
      [{ action: 'source', startSec: 4, endSec: 11 }, 'Audio clip edit is unavailable'],
      [{ action: 'stretch', startSec: 1 }, 'Audio clip edit is unavailable'],
    ];
    for (const [params, error] of refusals) await expect(call('edit_audio_clip', { inputId: id, ...params })).rejects.toThrow(error);

    const ranged = (await call('edit_audio_clip', { inputId: id, action: 'source', startSec: 2, endSec: 5 })) as { input: Record<string, unknown> };
    expect(ranged.input).toEqual(expect.objectContaining({ offsetSec: 2, clipStartSec: 0, clipEndSec: 3 }));
    const moved = (await call('edit_audio_clip', { inputId: id, action: 'move', startSec: 1 })) as { input: Record<string, unknown> };
    expect(moved.input).toEqual(expect.objectContaining({ offsetSec: 1, clipStartSec: 1, clipEndSec: 4 }));
    const slipped = (await call('edit_audio_clip', { inputId: id, action: 'slip', startSec: 6 })) as { input: Record<string, unknown> };
    expect(slipped.input).toEqual(expect.objectContaining({ offsetSec: 5, clipStartSec: 1, clipEndSec: 4 }));
    await expect(call('edit_audio_clip', { inputId: id, action: 'slip', startSec: 8 })).rejects.toThrow('Audio clip edit is unavailable');
  });

  it("updates a file input's place and range on the timeline, refusing a range that leaves no clip", async () => {
    await call('set_audio_source', { source: 'file', path: '/in/beat.wav' });
    const id = fileInput().id;
    const cases: [Record<string, unknown>, Record<string, unknown> | string][] = [
      [{ offsetSec: -2 }, { offsetSec: -2 }],
      [{ clipStartSec: 3, clipEndSec: 5, gain: 0.5 }, { offsetSec: -2, clipStartSec: 3, clipEndSec: 5, gain: 0.5 }],
      [{ clipStartSec: 6 }, 'Audio clip edit is unavailable'],
    ];
    for (const [updates, expected] of cases) {
      const before = structuredClone(fileInput());
      const done = call('edit_audio_input', { action: 'update', id, updates });
      if (typeof expected === 'string') {
        await expect(done, JSON.stringify(updates)).rejects.toThrow(expected);
        expect(fileInput()).toEqual(before);
        continue;
      }
      const answer = (await done) as { source: { inputs: Record<string, unknown>[] } };
      expect(answer.source.inputs[0], JSON.stringify(updates)).toEqual(expect.objectContaining(expected));
    }
  });

  it('adds a live input, selects it, and applies the mix controls before refusing monitoring', async () => {
    await call('edit_audio_input', { action: 'addLive', deviceId: 'mic-1' });
    const live = currentAudioSource()!.inputs.find((i) => i.kind === 'live')!;
    expect([live.deviceId, live.deviceName, live.offsetSec, live.gain, live.muted]).toEqual(['mic-1', 'mic-1', 0, 1, false]);
    expect(await call('select_audio_input', { inputId: live.id })).toEqual({ audioInputId: live.id });
    // Monitoring cannot start, whether or not an earlier case installed the live session.
    handlers.set('start_live_audio', () => {
      throw 'No such capture device';
    });
    await expect(call('set_audio_controls', { volume: 0.5, monitoring: true })).rejects.toThrow('Audio monitoring could not start; inspect get_audio_state');
    expect(currentAudioSource()!.volume).toBe(0.5);
    const state = (await call('set_audio_controls', { monitoring: false })) as Record<string, unknown>;
    expect(state).toEqual(expect.objectContaining({ monitoring: false, recordingArmed: false, drivers: [] }));
  });

  it('monitors and arms a take through the live session for the client, whose stop ends them', async () => {
    const { installLiveAudio, pageLiveEnv } = await import('../audio/live/install');
    const session = installLiveAudio(pageLiveEnv());
    await call('edit_audio_input', { action: 'addLive', deviceId: 'mic-1', deviceName: 'Mic' });
    const state = (await call('set_audio_controls', { monitoring: true, recordingArmed: true })) as Record<string, unknown>;
    expect(state).toEqual(expect.objectContaining({ monitoring: true, recordingArmed: true }));
    const started = calls.find((c) => c.name === 'start_live_audio')!.args;
    expect(started.inputs).toEqual([expect.objectContaining({ deviceId: 'mic-1' })]);
    expect([ownerOf('monitoring'), ownerOf('takeRecording')]).toEqual(['client-a', 'client-a']);

    // A take cannot be armed by a call that also stops monitoring: it is refused and changes nothing.
    await expect(call('set_audio_controls', { monitoring: false, recordingArmed: true, volume: 0.5 })).rejects.toThrow('Start monitoring before arming a take');
    expect([session.status, session.takeArmed, currentAudioSource()!.volume]).toEqual(['monitoring', true, undefined]);

    await stopClientWork('client-b');
    expect(session.status).toBe('monitoring');
    await stopClientWork('client-a');
    expect([session.status, session.takeArmed]).toEqual(['idle', false]);
    expect(calls.filter((c) => c.name === 'stop_live_audio').at(-1)?.args).toEqual({ sessionToken: started.sessionToken });
  });

  it('makes monitoring whose client is stopped while it starts give up, leaving no live session running', async () => {
    const { installLiveAudio, pageLiveEnv } = await import('../audio/live/install');
    const session = installLiveAudio(pageLiveEnv());
    await call('edit_audio_input', { action: 'addLive', deviceId: 'mic-1', deviceName: 'Mic' });
    let reached!: () => void;
    const atStart = new Promise<void>((resolve) => (reached = resolve));
    let answerStart!: () => void;
    handlers.set('start_live_audio', () => {
      reached();
      return new Promise<null>((resolve) => (answerStart = () => resolve(null)));
    });
    const started = call('set_audio_controls', { monitoring: true });
    await atStart;
    await stopClientWork('client-a');
    answerStart();
    await expect(started).rejects.toThrow('Audio monitoring could not start; inspect get_audio_state');
    const token = calls.find((c) => c.name === 'start_live_audio')!.args.sessionToken;
    // The stop without a token is the clearing of an earlier run's session when the session is first installed.
    const stops = calls.filter((c) => c.name === 'stop_live_audio' && c.args.sessionToken !== null);
    expect(stops.map((c) => c.args)).toEqual([{ sessionToken: token }]);
    expect([session.status, ownerOf('monitoring')]).toEqual(['idle', undefined]);
  });

  it('starts monitoring without the tempo grid while the master tempo is manual', async () => {
    const { installLiveAudio, pageLiveEnv } = await import('../audio/live/install');
    const { useAnimationStore } = await import('../timeline/animationStore');
    const { setBeatSettings } = await import('../audio/audioRuntime');
    const session = installLiveAudio(pageLiveEnv());
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.createProject('Test', 4, 30);
    anim.applyPreset('fx', 'amount', 'audio-onset', 0.5);
    await call('edit_audio_input', { action: 'addLive', deviceId: 'mic-1', deviceName: 'Mic' });
    setBeatSettings({ tempoMode: 'manual', bpm: 100 });
    await call('set_audio_controls', { monitoring: true });
    expect(calls.find((c) => c.name === 'start_live_audio')!.args.tempoGridEnabled).toBe(false);
    await stopClientWork('client-a');
    expect(session.status).toBe('idle');
    anim.resetProjectState();
  });

  it("answers each driver's newest output from the running Live run, and none outside it", async () => {
    const { beginLiveObservations, observeLiveAudio, endLiveObservations } = await import('../audio/drivers/liveObservations');
    const { clearLaneValues, publishLaneValues } = await import('../audio/live/liveLaneValues');
    const { liveRun } = await import('../timeline/playback/liveValues');
    useTimelineStore.getState().createProject('A', 4, 30);
    const region = (id: string, trackId: string) => ({ id, trackId, presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 4, baselineValue: 0.5, overflow: 'clamp', loop: false });
    const project = useTimelineStore.getState().project!;
    useTimelineStore.setState({ project: { ...project, presetInstances: [region('d1', 't1'), region('d2', 't2'), { ...region('lfo', 't3'), presetType: 'lfo-sine' }] } as never });
    const binding = (instanceId: string) => ({ instanceId, targetId: 'fx', parameterPath: `${instanceId}.depth` });
    const lane = (instanceId: string, value: number) => ({ ...binding(instanceId), value });
    const outputs = async () => ((await call('get_audio_state')) as { drivers: { id: string; trackId: string; output: unknown }[] }).drivers;
    const steps: [string, () => void, Record<string, unknown>][] = [
      ['before any run', () => {}, { d1: null, d2: null }],
      ['a run with both bindings, one observed', () => {
        beginLiveObservations(7, { bindings: [binding('d1'), binding('d2')] });
        expect(observeLiveAudio(7, 1.5, [{ ...binding('d1'), value: 0.25 }])).toBeNull();
      }, { d1: { value: 0.25, timeSeconds: 1.5 }, d2: null }],
      ['the next frame observes the other', () => {
        expect(observeLiveAudio(7, 1.6, [{ ...binding('d2'), value: 0.75 }])).toBeNull();
      }, { d1: null, d2: { value: 0.75, timeSeconds: 1.6 } }],
      ['a frame of another run', () => void observeLiveAudio(8, 1.7, [{ ...binding('d1'), value: 1 }]), { d1: null, d2: { value: 0.75, timeSeconds: 1.6 } }],
      ['the run ended', () => endLiveObservations(7), { d1: null, d2: null }],
      ["the page's own Live lane drives both", () => publishLaneValues([lane('d1', 0.4), lane('d2', 0.6)]), { d1: { value: 0.4, timeSeconds: null }, d2: { value: 0.6, timeSeconds: null } }],
      ['a native run observes one: its value comes first', () => {
        beginLiveObservations(9, { bindings: [binding('d1')] });
        expect(observeLiveAudio(9, 2, [{ ...binding('d1'), value: 0.9 }])).toBeNull();
      }, { d1: { value: 0.9, timeSeconds: 2 }, d2: { value: 0.6, timeSeconds: null } }],
      ['the lane stopped', () => clearLaneValues(), { d1: { value: 0.9, timeSeconds: 2 }, d2: null }],
      ['a lane value of a run that is no longer playing', () => {
        endLiveObservations(9);
        publishLaneValues([lane('d2', 0.3)]);
        liveRun.current += 1;
      }, { d1: null, d2: null }],
    ];
    try {
      for (const [name, step, expected] of steps) {
        step();
        const drivers = await outputs();
        expect(drivers.map((d) => d.id), name).toEqual(['d1', 'd2']);
        expect(Object.fromEntries(drivers.map((d) => [d.id, d.output])), name).toEqual(expected);
        expect(drivers.map((d) => d.trackId), name).toEqual(['t1', 't2']);
      }
    } finally {
      endLiveObservations(7);
      endLiveObservations(9);
      clearLaneValues();
    }
  });

  it('answers the live capture in the status for a live audio source only', async () => {
    const { installLiveAudio, pageLiveEnv } = await import('../audio/live/install');
    const { FRAME_EVENT } = await import('../audio/live/liveSession');
    const { emit } = await import('./fakeBridge');
    installLiveAudio(pageLiveEnv());
    const liveAudio = async () => ((await call('status')) as { liveAudio: Record<string, unknown> | null }).liveAudio;
    const frame = { tMs: 5000, rms: 0.2, bands: [0, 0, 0, 0, 0, 0, 0, 0], recentOnsets: [], recentBeats: [], tempo: { bpm: 128, confidence: 0.9, locked: true }, analysisTimeSecs: 4.5 };
    let liveId = '';
    const steps: [string, () => Promise<void>, Record<string, unknown> | null][] = [
      ['no audio source', async () => {}, null],
      ['a file source', async () => void (await call('set_audio_source', { source: 'file', path: '/in/beat.wav' })), null],
      ['a live input, not captured yet', async () => {
        await call('set_audio_source', { source: 'none' });
        await call('edit_audio_input', { action: 'addLive', deviceId: 'mic-1' });
        liveId = currentAudioSource()!.inputs.find((i) => i.kind === 'live')!.id;
      }, { sourceStatus: 'idle', captureActive: false, frameTimeMs: null, analysisTimeSecs: null, tempo: null }],
      ['captured, with a frame', async () => {
        await call('set_audio_controls', { monitoring: true });
        emit(FRAME_EVENT, frame);
      }, { sourceStatus: 'monitoring', captureActive: true, frameTimeMs: 5000, analysisTimeSecs: 4.5, tempo: frame.tempo }],
    ];
    try {
      for (const [name, step, expected] of steps) {
        await step();
        const before = Date.now();
        const answer = await liveAudio();
        if (expected === null) {
          expect(answer, name).toBeNull();
          continue;
        }
        expect(answer, name).toEqual({ ...expected, inputIds: [liveId], tempoMode: 'auto', sampledAtMs: expect.any(Number) });
        expect(answer!.sampledAtMs as number, name).toBeGreaterThanOrEqual(before);
      }
    } finally {
      await stopClientWork('client-a');
    }
  });
});
