import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../documents/testBridge');
const { useAnimationStore } = await import('../../timeline/animationStore');
const runtime = await import('../audioRuntime');
const { installLiveAudio, pageLiveEnv, REBUILD_MS } = await import('./install');
const { takeAnalysis } = await import('./takeAnalysis');
const { driverAudio } = await import('../drivers/bakeRegion');
const { useHistoryStore } = await import('../../history/historyStore');
const { installHistoryBinding } = await import('../../documents/historyBinding');
const { useProjectStore } = await import('../../stores/projectStore');
const { WATCHDOG_MS } = await import('./liveSession');

// The arguments of the calls of one command, from the call at `from` on.
const named = (n: string, from = 0) => calls.slice(from).filter((c) => c.name === n).map((c) => c.args);

describe('the live session following the audio source', () => {
  let stopsAtLoad: Record<string, unknown>[] = [];
  beforeAll(() => {
    vi.useFakeTimers();
    for (const name of ['mark_project_dirty', 'log_from_frontend', 'start_live_audio', 'stop_live_audio', 'set_live_audio_input_levels', 'set_live_audio_file_transport']) handlers.set(name, () => null);
    for (const name of ['set_live_audio_beat_controls', 'set_live_audio_tempo_grid_enabled']) handlers.set(name, () => true);
    runtime.installAudio();
    installLiveAudio();
    stopsAtLoad = named('stop_live_audio');
  });
  afterAll(() => vi.useRealTimers());

  it('clears an earlier session once at load, arms after a structural change, sends level edits and stops its own session', async () => {
    expect(stopsAtLoad).toEqual([{ sessionToken: null }]);
    const from = calls.length;
    runtime.addLiveInput('alsa_input.pipe', 'Pipe');
    await vi.advanceTimersByTimeAsync(REBUILD_MS - 1);
    expect(named('start_live_audio', from)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(named('start_live_audio', from)).toHaveLength(1);
    const token = named('start_live_audio', from)[0].sessionToken;
    expect((useAnimationStore.getState().audioSource as { status: string }).status).toBe('monitoring');

    const id = runtime.currentAudioSource()!.inputs[0].id;
    runtime.editAudioClip(id, { kind: 'gain', gain: 0.5 });
    await vi.advanceTimersByTimeAsync(REBUILD_MS);
    expect(named('start_live_audio', from)).toHaveLength(1);
    expect(named('set_live_audio_input_levels').at(-1)).toEqual({ sessionToken: token, revision: 2, levels: [{ id, gain: 0.5, muted: false }] });

    runtime.detachAudio();
    await vi.advanceTimersByTimeAsync(0);
    expect(named('stop_live_audio', from)).toEqual([{ sessionToken: token }]);
  });

  it('stops a session whose live input was removed while it started', async () => {
    let answer: (v: null) => void = () => {};
    handlers.set('start_live_audio', () => new Promise<null>((resolve) => (answer = resolve)));
    runtime.addLiveInput('alsa_input.pipe', 'Pipe');
    await vi.advanceTimersByTimeAsync(REBUILD_MS);
    const token = named('start_live_audio').at(-1)?.sessionToken;
    runtime.detachAudio();
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    handlers.set('start_live_audio', () => null);
    expect(named('stop_live_audio').at(-1)).toEqual({ sessionToken: token });
    expect(installLiveAudio().status).toBe('idle');
  });

  it.each<[string, (pipe: string) => Promise<void>]>([
    [
      'a level edit made at once after adding an input',
      async (pipe) => {
        runtime.addLiveInput('alsa_input.mic', 'Mic');
        runtime.editAudioClip(pipe, { kind: 'gain', gain: 0.5 });
      },
    ],
    [
      'the undo of a removed input, which puts back the inputs and then their levels',
      async (pipe) => {
        runtime.addLiveInput('alsa_input.mic', 'Mic');
        await vi.advanceTimersByTimeAsync(REBUILD_MS);
        runtime.editAudioClip(pipe, { kind: 'gain', gain: 0.5 });
        runtime.removeAudioInput(pipe);
        await vi.advanceTimersByTimeAsync(REBUILD_MS);
        expect(named('start_live_audio').at(-1)?.inputs).toEqual([expect.objectContaining({ deviceId: 'alsa_input.mic' })]);
        await useHistoryStore.getState().undo();
      },
    ],
  ])('captures every input after %s', async (_name, change) => {
    installHistoryBinding();
    useHistoryStore.getState().clearHistory();
    runtime.addLiveInput('alsa_input.pipe', 'Pipe');
    await vi.advanceTimersByTimeAsync(REBUILD_MS);
    const pipe = runtime.currentAudioSource()!.inputs[0].id;
    await change(pipe);
    await vi.advanceTimersByTimeAsync(REBUILD_MS);
    const devices = (named('start_live_audio').at(-1)?.inputs as { deviceId: string; gain: number }[]).map((i) => [i.deviceId, i.gain]);
    expect(devices).toEqual([
      ['alsa_input.pipe', 0.5],
      ['alsa_input.mic', 1],
    ]);
    runtime.detachAudio();
    await vi.advanceTimersByTimeAsync(0);
  });

  it('wants the tempo grid only for a beat driver on the automatic grid, which a manual master tempo replaces', async () => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.createProject('Test', 4, 30);
    anim.applyPreset('fx', 'amount', 'audio-onset', 0.5);
    runtime.addLiveInput('alsa_input.pipe', 'Pipe');
    await vi.advanceTimersByTimeAsync(REBUILD_MS);
    expect(named('start_live_audio').at(-1)?.tempoGridEnabled).toBe(true);
    runtime.setBeatSettings({ tempoMode: 'manual', bpm: 100 });
    await vi.advanceTimersByTimeAsync(0);
    expect(named('set_live_audio_tempo_grid_enabled').at(-1)).toMatchObject({ enabled: false });
    runtime.setBeatSettings({ tempoMode: 'auto' });
    await vi.advanceTimersByTimeAsync(0);
    expect(named('set_live_audio_tempo_grid_enabled').at(-1)).toMatchObject({ enabled: true });
    runtime.detachAudio();
    await vi.advanceTimersByTimeAsync(0);
  });

  it.each([
    ['without driver regions', false],
    ['baked into a driver region', true],
  ])('records a take %s as one step of the project: undo puts the live input back, redo the take', async (_name, withDriver) => {
    installHistoryBinding();
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.createProject('Test', 4, 30);
    if (withDriver) anim.applyPreset('fx', 'amount', 'audio-onset', 0.5);
    useHistoryStore.getState().clearHistory();
    const take = { path: '/takes/recorded-take-1.wav', filename: 'recorded-take-1.wav', durationSecs: 2, sampleRate: 48000, startTimelineSec: 1 };
    handlers.set('start_live_audio_take_recording', () => null);
    handlers.set('finish_live_audio_take_recording', () => take);
    handlers.set('probe_audio_source', () => ({ durationSecs: 2, filename: take.filename }));
    runtime.addLiveInput('alsa_input.pipe', 'Pipe');
    await vi.advanceTimersByTimeAsync(REBUILD_MS);
    const live = runtime.currentAudioSource()!.inputs;
    const session = installLiveAudio();
    expect(session.status).toBe('monitoring');
    // The project is as saved when the take begins.
    useProjectStore.getState().markClean();

    // Frames reach the page through the watchdog's fetch while the timeline plays on.
    let tMs = 0;
    handlers.set('get_live_audio_frame', () => ({ frame: { tMs: (tMs += 100), rms: 0.5, peak: 0.6, bands: Array(8).fill(0.2), detailedBands: Array(32).fill(0.1), recentOnsets: [], recentBeats: [], tempo: null } }));
    expect(session.armTake()).toBe(true);
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, currentTime: 1, isPlaying: true } }));
    for (const t of [1.5, 2, 2.5]) {
      useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, currentTime: t } }));
      await vi.advanceTimersByTimeAsync(2 * WATCHDOG_MS);
    }
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, isPlaying: false } }));
    await session.finishTake();
    handlers.delete('get_live_audio_frame');
    const steps = useHistoryStore.getState().undoStack.length;
    const paths = () => runtime.currentAudioSource()?.inputs.map((i) => i.path ?? i.deviceId) ?? [];
    expect(paths()).toEqual([take.path]);
    expect(useProjectStore.getState().isDirty).toBe(true);
    expect(useHistoryStore.getState().current?.label).toBe('Recorded live take');
    expect(steps).toBe(1);

    await useHistoryStore.getState().undo();
    expect(runtime.currentAudioSource()?.inputs.map((i) => i.id)).toEqual(live.map((i) => i.id));
    await useHistoryStore.getState().redo();
    expect(paths()).toEqual([take.path]);
    runtime.detachAudio();
    await vi.advanceTimersByTimeAsync(0);
  });

  // A take is baked as a new analysis of the project audio is: a bake of every driver region,
  // not an edit of them. Each region keeps its span and its flags, and it is one step.
  type Anim = ReturnType<typeof useAnimationStore.getState>;
  it.each<[string, (a: Anim) => void]>([
    ['a region running past a shortened timeline keeps its span', (a) => (a.applyPreset('fx', 'amount', 'audio-rms', 0.5), a.setProjectDuration(2))],
    ['a switched-off region bakes too, for when it is switched on', (a) => a.setRegionsDisabled([a.applyPreset('fx', 'amount', 'audio-rms', 0.5).id], true)],
  ])('bakes a take into the drivers as the store bakes the same analysis: %s', async (_name, arrange) => {
    installHistoryBinding();
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.createProject('Test', 4, 30);
    anim.applyPreset('fx', 'size', 'audio-rms', 0.5);
    arrange(anim);
    useHistoryStore.getState().resetHistory();
    const frame = (i: number) => ({ tMs: i * 100, rms: (i % 3) / 2, bands: Array(8).fill(0.2), recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: 0 });
    const analysis = takeAnalysis([0, 1, 2, 3, 4, 5].map((i) => ({ time: 1 + i / 10, frame: frame(i) })))!;
    const before = useAnimationStore.getState().project!;
    const keys = () => useAnimationStore.getState().project!.tracks.map((t) => t.keyframes.map(({ id: _id, ...k }) => k));

    const prior = driverAudio.current;
    driverAudio.current = () => ({ analysis, placement: { offsetSec: -1 }, manualMasterTempo: null });
    useAnimationStore.getState().bakeAudioDrivers();
    driverAudio.current = prior;
    const baked = keys();
    useAnimationStore.setState({ project: before });

    const count = pageLiveEnv().bakeTake(analysis, 1);
    expect(keys()).toEqual(baked);
    expect(baked.flat().length).toBeGreaterThan(0);
    expect(useAnimationStore.getState().project!.presetInstances).toEqual(before.presetInstances);
    expect(count).toBe(2);
    expect(useHistoryStore.getState().undoStack.length).toBe(1);
    expect(useHistoryStore.getState().current?.label).toBe('Recorded live take');
    await useHistoryStore.getState().undo();
    expect(useAnimationStore.getState().project!.tracks).toEqual(before.tracks);
  });
});
