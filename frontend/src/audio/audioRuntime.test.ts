import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../documents/testBridge');
const { useAnimationStore } = await import('../timeline/animationStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useToastStore } = await import('../stores/toastStore');
const { documentParts } = await import('../documents/documentParts');
const runtime = await import('./audioRuntime');
const { useHistoryStore } = await import('../history/historyStore');
const { installHistoryBinding } = await import('../documents/historyBinding');
const { useProjectStore } = await import('../stores/projectStore');

const analysis = { frameCount: 1, durationSecs: 2, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [] };
const record = () => useAnimationStore.getState().audioSource as { status: string; path?: string; inputs: unknown[]; durationSecs?: number } | null;
const messages = () => [...useToastStore.getState().toasts.map((t) => t.message), ...useErrorBannerStore.getState().entries.map((e) => `${e.title}: ${e.detail ?? ''}`)];

describe('the project audio at run time', () => {
  beforeEach(() => {
    runtime.installAudio();
    documentParts().clearAudio();
    calls.length = 0;
    handlers.clear();
    handlers.set('probe_audio_source', (a) => ({ filename: String(a.path).split('/').pop(), durationSecs: 2 }));
    handlers.set('prepare_audio_mix', () => ({ path: '/cache/mix.wav', leaseId: null }));
    handlers.set('analyze_audio', () => analysis);
    handlers.set('cancel_audio_analysis', () => null);
    useToastStore.setState({ toasts: [] });
  });

  it('attaches a file, prepares the mix at once and stores the analysed duration', async () => {
    await runtime.attachAudioFile('/music/click.wav');
    expect(record()?.status).toBe('analyzing');
    await vi.waitFor(() => expect(record()?.status).toBe('ready'));
    expect(record()).toMatchObject({ path: '/cache/mix.wav', durationSecs: 2, kind: 'file' });
    const mix = calls.find((c) => c.name === 'prepare_audio_mix')!.args.inputs as Record<string, unknown>[];
    expect(mix).toEqual([{ id: expect.any(String), path: '/music/click.wav', offsetSec: 0, gain: 1, muted: false }]);
    expect(calls.find((c) => c.name === 'analyze_audio')!.args).toEqual({ path: '/cache/mix.wav', musicCategory: 'auto' });
    expect(documentParts().collectAudio('save')).not.toHaveProperty('status');
  });

  it.each(['relative', 'filepath', 'embedded'])('a file input is saved with the media storage "%s" of the save as its reference type', async (mode) => {
    await runtime.attachAudioFile('/music/click.wav');
    await vi.waitFor(() => expect(record()?.status).toBe('ready'));
    const saved = documentParts().collectAudio(mode) as { inputs: Record<string, unknown>[] };
    expect(saved.inputs).toEqual([expect.objectContaining({ kind: 'file', path: '/music/click.wav', referenceType: mode })]);
    // The editor's own record keeps no reference type: the mix is prepared from the file itself.
    expect(record()?.inputs).toEqual([expect.not.objectContaining({ referenceType: expect.anything() })]);
  });

  it('marks a mix whose file is gone missing, with the notice of a failed preparation', async () => {
    handlers.set('prepare_audio_mix', () => {
      throw 'audio file not found: /music/gone.wav';
    });
    await runtime.attachAudioFile('/music/gone.wav');
    await vi.waitFor(() => expect(record()?.status).toBe('missing'));
    expect(messages().some((m) => m.startsWith('Could not prepare audio mix'))).toBe(true);
  });

  it.each<[string, string, string, string]>([
    ['a missing file', 'audio file not found: /cache/mix.wav', 'missing', 'Audio file not found: Drivers keep their baked keyframes.'],
    ['another failure', 'decoder failed', 'error', 'Audio analysis failed: decoder failed'],
    ['a missing beat model', 'beat model not found', 'error', 'Audio analysis failed: beat model not found'],
  ])('an analysis failure of %s sets the status and shows its notice', async (name, error, status, notice) => {
    // A mix of its own, which no earlier analysis has cached.
    const file = name.replaceAll(' ', '-');
    handlers.set('prepare_audio_mix', () => ({ path: `/cache/${file}.wav`, leaseId: null }));
    handlers.set('analyze_audio', () => {
      throw error;
    });
    useErrorBannerStore.setState({ entries: [] });
    await runtime.attachAudioFile(`/music/${file}.wav`);
    await vi.waitFor(() => expect(record()?.status).toBe(status));
    expect(messages()).toContain(notice);
    // Only a mix file that is gone keeps the project audio out of an export.
    expect(runtime.exportableProjectAudio() !== null).toBe(status !== 'missing');
  });

  it('restores a project whose audio file is missing with its notice, keeping the record', async () => {
    handlers.set('probe_audio_source', () => {
      throw 'audio file not found';
    });
    await documentParts().restoreAudio({ kind: 'file', inputs: [{ id: 'a', kind: 'file', path: '/music/gone.wav', offsetSec: 0, gain: 1, muted: false }] }, null);
    expect(record()?.status).toBe('missing');
    expect(calls.some((c) => c.name === 'prepare_audio_mix')).toBe(false);
    expect(messages()).toContain("Audio source unavailable\n\nThe project's audio file could not be restored. Baked keyframes are preserved.");
  });

  it.each<[string, (path: string) => unknown]>([
    [
      'removing it and adding it again',
      async (path) => {
        runtime.removeAudioInput((record()!.inputs[0] as { id: string }).id);
        await runtime.attachAudioFile(path);
      },
    ],
    [
      'opening a project that holds it',
      (path) => documentParts().restoreAudio({ kind: 'file', inputs: [{ id: 'b', kind: 'file', path, offsetSec: 0, gain: 1, muted: false }] }, null),
    ],
  ])('a file replaced under its path shows its new waveform after %s', async (_name, reopen) => {
    const path = '/music/replaced-take.wav';
    let peaks = [-0.5, 0.5];
    handlers.set('get_audio_waveform', () => ({ durationSecs: 1, rateHz: 1, peaks }));
    await runtime.attachAudioFile(path);
    expect((await runtime.waveforms.get(path)).peaks).toEqual([-0.5, 0.5]);
    // The file is rewritten with another recording; the user adds it again.
    peaks = [-0.9, 0.9];
    await reopen(path);
    expect((await runtime.waveforms.get(path)).peaks).toEqual([-0.9, 0.9]);
  });

  it('drops an analysis of the earlier music category that answers after the category changed', async () => {
    handlers.set('prepare_audio_mix', () => ({ path: '/cache/genre.wav', leaseId: null }));
    const held: Record<string, (answer: unknown) => void> = {};
    handlers.set('analyze_audio', (a) => new Promise((resolve) => (held[String(a.musicCategory)] = resolve)));
    let cleared: () => void = () => {};
    handlers.set('clear_audio_analyses', () => new Promise<void>((resolve) => (cleared = resolve)));
    await runtime.attachAudioFile('/music/genre.wav');
    await vi.waitFor(() => expect(held.auto).toBeDefined());
    runtime.setMusicCategory('rock');
    // The analysis asked for with "auto" answers while the cached analyses are being dropped.
    held.auto({ ...analysis, durationSecs: 2, genre: 'Jazz' });
    await new Promise((settled) => setTimeout(settled, 0)); // every answer already given is handled
    expect(record()?.status).toBe('analyzing');
    expect(runtime.useAudioRuntime.getState().analysis).toBeNull();
    cleared();
    await vi.waitFor(() => expect(held.rock).toBeDefined());
    held.rock({ ...analysis, durationSecs: 3 });
    await vi.waitFor(() => expect(record()?.status).toBe('ready'));
    expect(record()).toMatchObject({ durationSecs: 3, musicCategory: 'rock' });
    expect(record()).not.toHaveProperty('genre');
  });

  it('forgets the analysis of the file mix once only live inputs are left', async () => {
    await runtime.attachAudioFile('/music/click.wav');
    await vi.waitFor(() => expect(runtime.useAudioRuntime.getState().analysis).not.toBeNull());
    const file = (record()!.inputs[0] as { id: string }).id;
    runtime.addLiveInput('Test Input', 'Test Input');
    runtime.removeAudioInput(file);
    expect(record()).toMatchObject({ kind: 'live', inputs: [expect.objectContaining({ kind: 'live' })] });
    // The tempo, beats and waveform of the removed file are no longer the project's.
    expect(runtime.useAudioRuntime.getState()).toEqual({ analysis: null, error: null });
  });

  it('refuses a ninth input with its notice and leaves the eight', async () => {
    for (let i = 0; i < 8; i += 1) await runtime.attachAudioFile(`/music/${i}.wav`);
    await runtime.attachAudioFile('/music/ninth.wav');
    expect(record()?.inputs).toHaveLength(8);
    expect(messages()).toContain('Audio clip limit\n\nUp to 8 audio inputs can be mixed.');
  });

  describe('a probe that answers after another document opened', () => {
    const fileInput = (id: string, path: string) => ({ id, kind: 'file', path, offsetSec: 0, gain: 1, muted: false });
    // Holds each probe until the test lets it answer.
    const heldProbes = () => {
      const held: (() => void)[] = [];
      handlers.set('probe_audio_source', (a) => new Promise((resolve) => held.push(() => resolve({ filename: String(a.path).split('/').pop(), durationSecs: 2 }))));
      return held;
    };
    const inputPaths = () => (record()?.inputs as { path?: string }[] | undefined)?.map((i) => i.path) ?? null;

    it.each<[string, () => unknown, string[] | null]>([
      ['a new empty document', () => documentParts().clearAudio(), null],
      ['a project with audio of its own', () => documentParts().restoreAudio({ kind: 'file', inputs: [fileInput('b', '/music/b.wav')] }, null), ['/music/b.wav']],
    ])('adds no file picked for the previous document to %s', async (_name, open, expected) => {
      const held = heldProbes();
      const attaching = runtime.attachAudioFile('/music/late.wav');
      await vi.waitFor(() => expect(held).toHaveLength(1));
      const opening = open();
      await vi.waitFor(() => expect(held.length).toBe(expected ? 2 : 1));
      held.forEach((answer) => answer());
      await Promise.all([attaching, opening]);
      expect(inputPaths()).toEqual(expected);
      expect(calls.filter((c) => c.name === 'prepare_audio_mix').map((c) => (c.args.inputs as { path: string }[]).map((i) => i.path))).not.toContainEqual(
        expect.arrayContaining(['/music/late.wav']),
      );
    });

    it('keeps the audio of the project opened last when the restore of an earlier one answers later', async () => {
      const held = heldProbes();
      const first = documentParts().restoreAudio({ kind: 'file', inputs: [fileInput('a', '/music/a.wav')] }, null);
      await vi.waitFor(() => expect(held).toHaveLength(1));
      const second = documentParts().restoreAudio({ kind: 'file', inputs: [fileInput('b', '/music/b.wav')] }, null);
      await vi.waitFor(() => expect(held).toHaveLength(2));
      held[1]();
      await second;
      held[0]();
      await first;
      expect(inputPaths()).toEqual(['/music/b.wav']);
    });
  });

  describe('an edit that leaves the audio as it was', () => {
    const inputId = () => (record()!.inputs[0] as { id: string }).id;
    beforeEach(async () => {
      installHistoryBinding();
      useAnimationStore.getState().resetProjectState();
      useHistoryStore.getState().clearHistory();
      useAnimationStore.getState().createProject('Test', 4, 10);
      await runtime.attachAudioFile('/music/click.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      runtime.editAudioClip(inputId(), { kind: 'fadeIn', sec: 0.5 });
      runtime.setMixVolume(0.5);
    });

    it.each<[string, () => void]>([
      ['a level reset at 100 %', () => runtime.editAudioClip(inputId(), { kind: 'gain', gain: 1 })],
      ['a clip moved onto its own start', () => runtime.editAudioClip(inputId(), { kind: 'move', startSec: 0 })],
      ['a trim of the end past the end of its file', () => runtime.editAudioClip(inputId(), { kind: 'trimEnd', timeSec: 5 })],
      ['the fade-in it has', () => runtime.editAudioClip(inputId(), { kind: 'fadeIn', sec: 0.5 })],
      ['a fade-out of 0 on a clip without one', () => runtime.editAudioClip(inputId(), { kind: 'fadeOut', sec: 0 })],
      ['the mix volume it has', () => runtime.setMixVolume(0.5)],
      ['the mix moved onto its own start', () => runtime.setMixTiming({ kind: 'start', sec: 0 })],
      ['the beat settings it has', () => runtime.setBeatSettings({ bpm: 120 })],
    ])('records no step for %s and leaves the document clean', (_name, edit) => {
      const history = useHistoryStore.getState();
      const steps = [history.current, history.undoStack.length];
      const saved = documentParts().collectAudio('save');
      useProjectStore.getState().markClean();
      edit();
      expect([useHistoryStore.getState().current, useHistoryStore.getState().undoStack.length]).toEqual(steps);
      expect(useProjectStore.getState().isDirty).toBe(false);
      expect(documentParts().collectAudio('save')).toEqual(saved);
    });

    it.each<[string, () => void]>([
      ['a fade-out', () => runtime.editAudioClip(inputId(), { kind: 'fadeOut', sec: 0.3 })],
      ['a trim of the start', () => runtime.editAudioClip(inputId(), { kind: 'trimStart', timeSec: 0.5 })],
    ])('undo of %s on a clip without one saves the clip as it was, and redo as it was after', async (_name, edit) => {
      const before = documentParts().collectAudio('save');
      edit();
      const after = documentParts().collectAudio('save');
      expect(after).not.toEqual(before);
      await useHistoryStore.getState().undo();
      expect(documentParts().collectAudio('save')).toEqual(before);
      await useHistoryStore.getState().redo();
      expect(documentParts().collectAudio('save')).toEqual(after);
    });

    it('still records an edit that changes what is heard', () => {
      runtime.editAudioClip(inputId(), { kind: 'gain', gain: 0.4 });
      expect(useHistoryStore.getState().current?.label).toBe('Audio input level');
      runtime.setMixVolume(0.7);
      expect(useHistoryStore.getState().current?.label).toBe('Audio volume');
    });
  });

  describe('baking the drivers with the history', () => {
    const anim = () => useAnimationStore.getState();
    const tracks = () => anim().project!.tracks;
    const stepped = () => useHistoryStore.getState().current!;
    beforeEach(() => {
      installHistoryBinding();
      anim().resetProjectState();
      useHistoryStore.getState().clearHistory();
      anim().createProject('Test', 2, 10);
    });

    it('an analysis that bakes the drivers anew is the step "Changed audio analysis", holding the baked keyframes', async () => {
      handlers.set('prepare_audio_mix', () => ({ path: '/cache/ramp.wav', leaseId: null }));
      handlers.set('analyze_audio', () => ({ ...analysis, rms: Array.from({ length: 20 }, (_, i) => i / 20) }));
      anim().applyPreset('fx', 'amount', 'audio-rms', 0.5);
      const unbaked = tracks().flatMap((t) => t.keyframes).length;
      await runtime.attachAudioFile('/music/ramp.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      expect(tracks().flatMap((t) => t.keyframes).length).toBeGreaterThan(unbaked);
      expect(stepped().label).toBe('Changed audio analysis');
      expect((stepped().snapshot.animation.project as { tracks: unknown }).tracks).toEqual(tracks());
      // An analysis that bakes the same keyframes again is no step of its own.
      handlers.set('clear_audio_analyses', () => null);
      runtime.setMusicCategory('rock');
      await vi.waitFor(() => expect(calls.filter((c) => c.name === 'analyze_audio').at(-1)?.args).toEqual({ path: '/cache/ramp.wav', musicCategory: 'rock' }));
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      expect(stepped().label).toBe('Music category');
    });

    it('reopened audio whose analysis bakes the same keyframes leaves the project as it was, unchanged and clean', async () => {
      handlers.set('prepare_audio_mix', () => ({ path: '/cache/steps.wav', leaseId: null }));
      handlers.set('analyze_audio', () => ({ ...analysis, rms: Array.from({ length: 20 }, (_, i) => (i % 5) / 5) }));
      anim().applyPreset('fx', 'amount', 'audio-rms', 0.5);
      await runtime.attachAudioFile('/music/steps.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      const saved = documentParts().collectAudio('save');
      const project = anim().project;
      useProjectStore.getState().markClean();
      await documentParts().restoreAudio(saved, null);
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      expect(anim().project).toBe(project);
      expect(useProjectStore.getState().isDirty).toBe(false);
    });

    it('a driver left running past a shortened end bakes over its own span: reopened it stays as saved, with its redo', async () => {
      handlers.set('prepare_audio_mix', () => ({ path: '/cache/past.wav', leaseId: null }));
      handlers.set('analyze_audio', () => ({ ...analysis, rms: Array.from({ length: 20 }, (_, i) => i / 20) }));
      const driver = anim().applyPreset('fx', 'amount', 'audio-rms', 0.5);
      // An automatic region, as the automatic animations of an effect make them.
      const p = anim().project!;
      useAnimationStore.setState({ project: { ...p, presetInstances: p.presetInstances.map((r) => ({ ...r, source: 'effect-auto' as const })) } });
      await runtime.attachAudioFile('/music/past.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      anim().setProjectDuration(1);
      anim().renameRegion(driver.id, 'Level');
      await useHistoryStore.getState().undo();
      const saved = documentParts().collectAudio('save');
      const project = anim().project;
      const redo = useHistoryStore.getState().redoStack.length;
      useProjectStore.getState().markClean();
      await documentParts().restoreAudio(saved, null);
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      expect(anim().project).toBe(project);
      expect(useHistoryStore.getState().redoStack).toHaveLength(redo);
      expect(useProjectStore.getState().isDirty).toBe(false);
      // Another analysis bakes it anew, still over its own span and still automatic.
      handlers.set('analyze_audio', () => ({ ...analysis, rms: Array.from({ length: 20 }, (_, i) => 1 - i / 20) }));
      handlers.set('clear_audio_analyses', () => null);
      runtime.setMusicCategory('rock');
      await vi.waitFor(() => expect(stepped().label).toBe('Changed audio analysis'));
      expect(anim().project!.presetInstances[0]).toMatchObject({ startTime: 0, endTime: 2, source: 'effect-auto' });
      expect(anim().project!.presetInstances[0]).not.toHaveProperty('userModified');
    });

    it.each<[string, () => void]>([
      ['the mix moved on the timeline', () => runtime.setMixTiming({ kind: 'start', sec: 0.5 })],
      ['the mix volume', () => runtime.setMixVolume(0.3)],
      ['the beat settings', () => runtime.setBeatSettings({ tempoMode: 'manual', bpm: 120, phaseSecs: 0 })],
      [
        'the music category',
        () => {
          handlers.set('clear_audio_analyses', () => null);
          runtime.setMusicCategory('rock');
        },
      ],
    ])('undo and redo of %s put back the audio and the drivers baked for it together', async (_name, edit) => {
      handlers.set('analyze_audio', () => ({ ...analysis, rms: Array.from({ length: 20 }, (_, i) => i / 20) }));
      await runtime.attachAudioFile('/music/click.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      anim().applyPreset('fx', 'amount', 'audio-onset', 0.5);
      anim().applyPreset('fx', 'gain', 'audio-rms', 0.5);
      const before = [documentParts().collectAudio('save'), structuredClone(tracks())];
      edit();
      const after = [documentParts().collectAudio('save'), structuredClone(tracks())];
      expect(after).not.toEqual(before);
      await useHistoryStore.getState().undo();
      expect([documentParts().collectAudio('save'), tracks()]).toEqual(before);
      await useHistoryStore.getState().redo();
      expect([documentParts().collectAudio('save'), tracks()]).toEqual(after);
    });

    it.each<[string, () => void]>([
      ['the mix moves on the timeline', () => runtime.setMixTiming({ kind: 'start', sec: 0.5 })],
      ['the frame rate changes', () => anim().setProjectFrameRate(20)],
    ])('a switched-off driver bakes with the others when %s, and plays that bake once switched on', async (_name, edit) => {
      handlers.set('analyze_audio', () => ({ ...analysis, rms: Array.from({ length: 20 }, (_, i) => i / 20) }));
      await runtime.attachAudioFile('/music/click.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      const off = anim().applyPreset('fx', 'amount', 'audio-rms', 0.5);
      anim().applyPreset('fx', 'gain', 'audio-rms', 0.5);
      anim().setRegionsDisabled([off.id], true);
      edit();
      anim().setRegionsDisabled([off.id], false);
      const baked = (path: string) => tracks().find((t) => t.parameterPath === path)!.keyframes.map((k) => [k.timestamp, k.value]);
      expect(baked('amount')).toEqual(baked('gain'));
    });

    it('undo and redo of a music category analyse the mix again for the category they put back', async () => {
      handlers.set('clear_audio_analyses', () => null);
      // The analysis of each category finds a tempo of its own.
      handlers.set('analyze_audio', (a) => ({ ...analysis, tempo: { bpm: a.musicCategory === 'jazz' ? 90 : 120, confidence: 1, intervalSecs: 0.5, phaseSecs: 0 } }));
      await runtime.attachAudioFile('/music/click.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      const shown = () => [(record() as { musicCategory?: string } | null)?.musicCategory, record()?.status, (runtime.useAudioRuntime.getState().analysis as { tempo?: { bpm: number } } | null)?.tempo?.bpm];
      runtime.setMusicCategory('jazz');
      await vi.waitFor(() => expect(shown()).toEqual(['jazz', 'ready', 90]));
      await useHistoryStore.getState().undo();
      await vi.waitFor(() => expect(shown()).toEqual(['auto', 'ready', 120]));
      await useHistoryStore.getState().redo();
      await vi.waitFor(() => expect(shown()).toEqual(['jazz', 'ready', 90]));
      // The whole audio removed and put back by undo comes back with its category.
      runtime.detachAudio();
      expect(record()).toBeNull();
      await useHistoryStore.getState().undo();
      await vi.waitFor(() => expect(shown()).toEqual(['jazz', 'ready', 90]));
    });

    it('a beat-settings change records the drivers as baked with the new tempo', async () => {
      await runtime.attachAudioFile('/music/click.wav');
      await vi.waitFor(() => expect(record()?.status).toBe('ready'));
      anim().applyPreset('fx', 'amount', 'audio-onset', 0.5);
      const before = structuredClone(tracks());
      runtime.setBeatSettings({ tempoMode: 'manual', bpm: 120, phaseSecs: 0 });
      expect(tracks()).not.toEqual(before);
      expect(stepped().label).toBe('Beat settings');
      expect((stepped().snapshot.animation.project as { tracks: unknown }).tracks).toEqual(tracks());
    });
  });
});
