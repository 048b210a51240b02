import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../documents/testBridge');
const { useAnimationStore } = await import('../timeline/animationStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useHistoryStore } = await import('../history/historyStore');
const { useToastStore } = await import('../stores/toastStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { documentParts, installDocumentParts } = await import('../documents/documentParts');
const { installHistoryBinding } = await import('../documents/historyBinding');
const { videoLayer } = await import('../documents/mediaLayers');
const { timelineSpan } = await import('./audioSource');
const layerAudio = await import('./layerAudio');
const runtime = await import('./audioRuntime');

type Item = ReturnType<typeof videoLayer>;

function video(name: string, hasAudio: boolean, timing: Record<string, unknown> = {}): Item {
  const item = videoLayer({ videoId: name, meta: { avgFrameRate: 30, nbFrames: 150, hasAudio, durationSecs: 5 } }, `/media/${name}.mp4`, `${name}.mp4`);
  return { ...item, id: name, name, parameters: { ...(item.parameters as object), ...timing } };
}
const image = { id: 'still', kind: 'effect', type: 'image', name: 'Still', enabled: true, order: 0, parameters: { sourceKind: 'image' } } as unknown as Item;

const inputs = () => (useAnimationStore.getState().audioSource as { inputs: { kind: string; path?: string; offsetSec: number }[] } | null)?.inputs ?? [];
const paths = () => inputs().map((i) => i.path ?? i.kind);
const messages = () => [...useToastStore.getState().toasts.map((t) => t.message), ...useErrorBannerStore.getState().entries.map((e) => `${e.title}\n\n${e.detail ?? ''}`)];

describe("a video layer's audio as a mix input", () => {
  it.each([
    ['a layer at 0 s, untrimmed', {}, { offsetSec: 0, clipStartSec: 0, clipEndSec: 5 }, { start: 0, end: 5 }],
    ['a layer at 2 s trimmed to frames 30–90', { timelineStartSec: 2, trimInFrame: 30, trimOutFrame: 90 }, { offsetSec: -1, clipStartSec: 2, clipEndSec: 4 }, { start: 2, end: 4 }],
    ['a layer at 0 s trimmed from 1 s', { trimInFrame: 30 }, { offsetSec: 1, clipStartSec: 0, clipEndSec: 4 }, { start: 0, end: 4 }],
    ['a looping layer plays one pass', { timelineStartSec: 1, videoLoop: true, trimOutFrame: 60 }, { offsetSec: -1, clipStartSec: 1, clipEndSec: 3 }, { start: 1, end: 3 }],
  ])('%s', (_name, timing, placed, span) => {
    const input = layerAudio.layerAudioInput(video('clip', true, timing), 'in-1');
    expect(input).toMatchObject({ id: 'in-1', kind: 'file', path: '/media/clip.mp4', filename: 'clip.mp4', durationSecs: 5, gain: 1, muted: false, ...placed });
    expect(timelineSpan(input, input.durationSecs)).toEqual(span);
  });

  it.each([
    ['a layer that is no video', image, 'Not a video layer', 'Still is not a video layer.'],
    ['a video layer without audio', video('silent', false), 'No layer audio', 'silent has no audio track.'],
  ])('refuses %s', (_name, item, title, message) => {
    expect(() => layerAudio.layerAudioInput(item, 'x')).toThrow(expect.objectContaining({ title, message }));
  });

  it('lists the video layers with audio, inside groups too', () => {
    const group = { id: 'g', kind: 'group', type: 'group', name: 'Group', enabled: true, order: 0, children: [video('inner', true)] } as unknown as Item;
    expect(layerAudio.videoLayersWithAudio([image, video('silent', false), video('a', true), group]).map((i) => i.id)).toEqual(['a', 'inner']);
  });
});

describe('the enabled rules of the entries that add audio', () => {
  beforeEach(() => {
    runtime.installAudio();
    documentParts().clearAudio();
  });

  it.each([
    ['no layer selected', [], null],
    ['a silent video layer selected', ['silent'], null],
    ['an image and a video with audio selected', ['still', 'a'], 'a'],
  ])('the selected layer audio with %s', (_name, selected, expected) => {
    useLayerStackStore.setState({ items: [image, video('silent', false), video('a', true)], selectedEffectIds: selected, selectedEffectId: selected[0] ?? null });
    expect(layerAudio.selectedLayerWithAudio()).toBe(expected);
  });

  it.each([
    ['no base video', null, false],
    ['a base video without audio', false, false],
    ['a base video with audio', true, true],
  ])('the base video audio with %s', (_name, hasAudio, expected) => {
    const restore = installDocumentParts({
      getVideoSource: () => (hasAudio === null ? null : { videoId: 'v', path: '/media/base.mp4', filename: 'base.mp4', width: 4, height: 4, frameRate: 30, frameCount: 30, duration: 1, hasAudio, trimIn: 0, trimOut: 30 }),
    });
    expect(layerAudio.baseVideoHasAudio()).toBe(expected);
    restore();
  });

  it('leaves room for inputs until the eighth', () => {
    const input = (n: number) => ({ id: `i${n}`, kind: 'file', path: `/m/${n}.wav`, offsetSec: 0, gain: 1, muted: false });
    useAnimationStore.setState({ audioSource: { kind: 'file', inputs: [1, 2, 3, 4, 5, 6, 7].map(input) } as never });
    expect(layerAudio.audioInputRoom()).toBe(true);
    useAnimationStore.setState({ audioSource: { kind: 'file', inputs: [1, 2, 3, 4, 5, 6, 7, 8].map(input) } as never });
    expect(layerAudio.audioInputRoom()).toBe(false);
    useAnimationStore.setState({ audioSource: null });
  });
});

describe('structural audio edits in the history', () => {
  beforeEach(() => {
    installHistoryBinding();
    runtime.installAudio();
    documentParts().clearAudio();
    calls.length = 0;
    handlers.clear();
    handlers.set('probe_audio_source', (a) => ({ filename: String(a.path).split('/').pop(), durationSecs: 4 }));
    handlers.set('prepare_audio_mix', () => ({ path: '/cache/mix.wav' }));
    handlers.set('analyze_audio', () => ({ frameCount: 1, durationSecs: 4, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [] }));
    handlers.set('cancel_audio_analysis', () => null);
    handlers.set('mark_project_dirty', () => null);
    useToastStore.setState({ toasts: [] });
    useLayerStackStore.setState({ items: [video('clip', true, { timelineStartSec: 1 })], selectedEffectIds: ['clip'], selectedEffectId: 'clip' });
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, currentTime: 2 } }));
  });

  const first = () => inputs()[0] as unknown as { id: string };
  it.each<[string, () => unknown, string[], string[]]>([
    ['adding a file', () => runtime.attachAudioFile('/music/b.wav'), ['/music/a.wav'], ['/music/a.wav', '/music/b.wav']],
    ['adding the selected layer audio', () => runtime.attachSelectedLayerAudio(), ['/music/a.wav'], ['/music/a.wav', '/media/clip.mp4']],
    ['duplicating a clip', () => runtime.duplicateAudioClip(first().id), ['/music/a.wav'], ['/music/a.wav', '/music/a.wav']],
    ['splitting at the playhead', () => (useAnimationStore.setState({ selectedTimelineAudioInputId: first().id }), runtime.splitAudioClip()), ['/music/a.wav'], ['/music/a.wav', '/music/a.wav']],
    ['removing an input', () => runtime.removeAudioInput(first().id), ['/music/a.wav'], []],
    ['removing the audio', () => runtime.detachAudio(), ['/music/a.wav'], []],
  ])('%s is undone and redone as one step', async (_name, edit, before, after) => {
    await runtime.attachAudioFile('/music/a.wav');
    useHistoryStore.getState().resetHistory('Opened project');
    await edit();
    expect(paths()).toEqual(after);
    const mixes = () => calls.filter((c) => c.name === 'prepare_audio_mix').length;
    const prepared = mixes();
    await useHistoryStore.getState().undo();
    expect(paths()).toEqual(before);
    // The restored inputs are prepared again at once, not after the quiet period.
    await vi.waitFor(() => expect(mixes()).toBe(prepared + 1));
    await useHistoryStore.getState().redo();
    expect(paths()).toEqual(after);
    await useHistoryStore.getState().undo();
    expect(paths()).toEqual(before);
  });

  it('refuses the selected layer audio without a selected video layer that has audio', () => {
    useLayerStackStore.setState({ items: [video('silent', false)], selectedEffectIds: ['silent'], selectedEffectId: 'silent' });
    runtime.attachSelectedLayerAudio();
    expect(inputs()).toEqual([]);
    expect(messages()).toContain('No layer audio\n\nSelect a video layer that has audio.');
  });
});
