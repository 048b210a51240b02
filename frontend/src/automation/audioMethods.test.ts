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

  it('adds a live input, selects it, and applies the mix controls before refusing monitoring', async () => {
    await call('edit_audio_input', { action: 'addLive', deviceId: 'mic-1' });
    const live = currentAudioSource()!.inputs.find((i) => i.kind === 'live')!;
    expect([live.deviceId, live.deviceName, live.offsetSec, live.gain, live.muted]).toEqual(['mic-1', 'mic-1', 0, 1, false]);
    expect(await call('select_audio_input', { inputId: live.id })).toEqual({ audioInputId: live.id });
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

    await stopClientWork('client-b');
    expect(session.status).toBe('monitoring');
    await stopClientWork('client-a');
    expect([session.status, session.takeArmed]).toEqual(['idle', false]);
    expect(calls.filter((c) => c.name === 'stop_live_audio').at(-1)?.args).toEqual({ sessionToken: started.sessionToken });
  });
});
