import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../documents/testBridge');
const { useAnimationStore } = await import('../timeline/animationStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useToastStore } = await import('../stores/toastStore');
const { documentParts } = await import('../documents/documentParts');
const runtime = await import('./audioRuntime');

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
    ['a missing beat model', 'beat model not found', 'missing', 'Audio analysis failed: beat model not found'],
  ])('an analysis failure of %s sets the status and shows its notice', async (_name, error, status, notice) => {
    // A mix of its own, which no earlier analysis has cached.
    handlers.set('prepare_audio_mix', () => ({ path: `/cache/${status}.wav`, leaseId: null }));
    handlers.set('analyze_audio', () => {
      throw error;
    });
    useErrorBannerStore.setState({ entries: [] });
    await runtime.attachAudioFile(`/music/${status}.wav`);
    await vi.waitFor(() => expect(record()?.status).toBe(status));
    expect(messages()).toContain(notice);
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

  it('refuses a ninth input with its notice and leaves the eight', async () => {
    for (let i = 0; i < 8; i += 1) await runtime.attachAudioFile(`/music/${i}.wav`);
    await runtime.attachAudioFile('/music/ninth.wav');
    expect(record()?.inputs).toHaveLength(8);
    expect(messages()).toContain('Audio clip limit\n\nUp to 8 audio inputs can be mixed.');
  });
});
