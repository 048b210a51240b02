// @vitest-environment happy-dom
// The usage events that the editor's flows record: exports, imports made by automation
// methods, relinked media, and the activity samples of playback and the Canvas Output.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, renderAnswer } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const client = await import('./analyticsClient');
const { UsageAnalyticsSync } = await import('./UsageAnalyticsSync');
const animation = await import('../export/animationExport');
const { StillExportDialog } = await import('../export/StillExportDialog');
const { dispatchMethod } = await import('../automation/methods');
const { useRelinkStore, ANIMATED_TRIM_INVALID } = await import('../documents/relinkStore');
const { documentParts } = await import('../documents/documentParts');
const { STATE_EVENT } = await import('../output/canvasOutput');
const { resetRenderClientForTests } = await import('../canvas/renderClient');
const { setLogForwarder } = await import('../shell/logger');
const { setNotificationPresenter } = await import('../shell/notify');
const { useDialogStore } = await import('../stores/dialogStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { loadSettings, useSettingsStore } = await import('../stores/settingsStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useAnimationStore } = await import('../timeline/animationStore');
setLogForwarder(async () => null);

const REV = '0f8c2a4e-1b2c-4d3e-9f00-aabbccddeeff';
const source = { width: 3, height: 2, data: new Uint8ClampedArray(24), colorSpace: 'srgb' } as unknown as ImageData;
let clock = 0;

type Event = { event_type: string; properties: Record<string, unknown> };
const tracked = () => fake.named('product_analytics_track').map((c) => c.args.event as Event);
/** Each event as its type and the property that tells its case. */
const brief = () =>
  tracked().map((e) => [e.event_type, e.properties.error_code ?? e.properties.media_kind ?? e.properties.mode]);

function nativeCollecting(): void {
  fake.on('product_analytics_begin_control', () => 'control-1');
  fake.on('product_analytics_configure', () => ({ enabled: true, excluded: false, configurationToken: '7' }));
}

async function collecting(): Promise<void> {
  nativeCollecting();
  await client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: null });
  expect(client.isAnalyticsEnabled()).toBe(true);
}

beforeEach(() => {
  // Listeners stay: the Canvas Output follows the native reports from its first subscriber on.
  fake.calls = [];
  fake.handlers.clear();
  clock = 0;
  client.resetAnalyticsClientForTests(() => clock);
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  useImageStore.setState({ originalImageData: source, imageData: source, originalDimensions: { width: 3, height: 2 } });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('animation export', () => {
  beforeEach(async () => {
    await collecting();
    fake.on('plugin:dialog|save', () => '/out/clip.mp4');
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useDialogStore.getState().openExportDialog('animation');
  });
  afterEach(() => animation.useAnimationExportStore.setState({ stage: 'configure', progress: null, error: null, lastConfig: null }));

  const choices = { format: 'mp4' as const, codec: 'h264', quality: 85, audio: 'none' as const, keepFrames: true, encoderUsable: true };
  const failing = (kind: string) => () => {
    throw JSON.stringify({ kind, message: 'x' });
  };

  it.each([
    ['a success of 75 s', () => ((clock += 75_000), null), [['export_completed', 'video']]],
    ['an encode failure', failing('encode'), [['operation_failed', 'encode']]],
    ['a render failure', failing('render'), [['operation_failed', 'render']]],
    ['an io failure', failing('io'), [['operation_failed', 'io']]],
    ['a failure of another kind', failing('config'), [['operation_failed', 'unknown']]],
    ['a cancelled export', failing('cancelled'), []],
  ])('%s', async (_name, answer, events) => {
    fake.on('export_animation', answer);
    await animation.startAnimationExport(choices);
    expect(brief()).toEqual(events);
    const [event] = tracked();
    if (event?.event_type === 'export_completed') {
      expect(event.properties).toEqual({ media_kind: 'video', format: 'mp4', duration_bucket: '1_5m', edited_since_open: false });
      await waitFor(() => expect(fake.named('product_analytics_flush')).toHaveLength(1));
    } else if (event) {
      expect(event.properties.operation).toBe('video_export');
    }
  });

  it('a retry of the encode step records its own completion', async () => {
    fake.on('export_animation', failing('encode'));
    await animation.startAnimationExport(choices);
    fake.on('retry_encode_animation', () => ((clock += 400), null));
    await animation.retryAnimationEncode({ format: 'webm', codec: 'vp9', quality: 80 });
    expect(tracked().at(-1)).toEqual({
      event_type: 'export_completed',
      properties: { media_kind: 'video', format: 'webm', duration_bucket: 'lt1s', edited_since_open: false },
    });
  });

  it('a renderer crash during the export is one render failure; the command ending after it adds nothing', async () => {
    let finish!: (v: unknown) => void;
    fake.on('export_animation', () => new Promise((resolve) => (finish = resolve)));
    const run = animation.startAnimationExport(choices);
    await waitFor(() => expect(fake.named('export_animation')).toHaveLength(1));
    animation.onRendererCrashDuringExport({ error: 'RENDERER_CRASH: gone' });
    finish(null);
    await run;
    expect(brief()).toEqual([['operation_failed', 'render']]);
  });
});

describe('still export', () => {
  beforeEach(async () => {
    resetRenderClientForTests();
    setNotificationPresenter(() => {});
    useSettingsStore.setState(loadSettings({}));
    await collecting();
    fake.on('plugin:dialog|save', () => '/tmp/still.png');
  });
  afterEach(() => {
    setNotificationPresenter(null);
    act(() => useDialogStore.getState().closeExportDialog());
  });

  const fails = (text: string) => () => {
    throw text;
  };

  it.each([
    ['a success', {}, [['export_completed', 'image']]],
    ['a render that fails', { render_effect_stack: fails('RENDERER_CRASH: gone') }, [['operation_failed', 'render']]],
    ['a file that cannot be written', { export_image: fails('Permission denied') }, [['operation_failed', 'io']]],
    ['a render cancelled by a newer source', { render_effect_stack: fails('RENDER_CANCELLED: source image is being replaced') }, []],
  ] as const)('%s', async (_name, overrides, events) => {
    fake.on('render_effect_stack', () => ((clock += 400), renderAnswer(3, 2, 7)));
    fake.on('export_image', () => null);
    for (const [name, handler] of Object.entries(overrides)) fake.on(name, handler);
    render(<StillExportDialog />);
    act(() => useDialogStore.getState().openExportDialog('still'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export' })));
    // The export has ended when the dialog closed (success) or shows its error.
    await waitFor(() => expect(!useDialogStore.getState().exportDialogOpen || screen.queryByRole('alert') !== null).toBe(true));
    expect(fake.named('render_effect_stack')).toHaveLength(1);
    expect(brief()).toEqual(events);
    const [event] = tracked();
    if (event?.event_type === 'export_completed') {
      expect(event.properties).toEqual({ media_kind: 'image', format: 'png', duration_bucket: 'lt1s', edited_since_open: false });
    } else if (event) {
      expect(event.properties.operation).toBe('still_export');
    }
  });
});

describe('imports', () => {
  const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
  beforeEach(async () => {
    await collecting();
    useProjectStore.setState({ currentProject: null, projectPath: null, isLoading: false, missingMediaFallback: null });
    useRelinkStore.getState().reset();
  });

  it.each([
    ['an image the file decodes', () => ({ id: 'asset-1', width: 3, height: 2, mime: 'image/png' }), [['media_import_completed', 'image']]],
    ['a file that is no image', () => {
      throw 'Unsupported image format';
    }, [['operation_failed', 'decode']]],
  ])('an automation client adds a media layer: %s', async (_name, answer, events) => {
    fake.on('import_asset_path', answer);
    await dispatchMethod('import_media', { path: '/m/a.png', _requestId: ctx.requestId }, ctx).catch(() => null);
    expect(brief()).toEqual(events);
  });

  function audioInput(id: string, path: string) {
    return { id, kind: 'file', path, filename: path.split('/').pop(), durationSecs: 10 };
  }

  async function relinkAudio(facts: Record<string, unknown>, path?: string) {
    void documentParts().restoreAudio({ inputs: [audioInput('a1', '/m/song.wav')] }, null);
    useTimelineStore.setState({ project: { tracks: [] } as never });
    fake.on('inspect_project_media_paths', (args) => (args.paths as string[]).map((p) => ({ path: p, available: false })));
    fake.on('validate_project_relink', () => facts);
    await useRelinkStore.getState().refresh();
    return useRelinkStore.getState().relink('/m/song.wav', path);
  }

  it.each([
    ['a located file that fits', { durationSecs: 10 }, '/n/song.wav', true, [['media_import_completed', 'audio']]],
    ['a file of another duration', { durationSecs: 12 }, '/n/song.wav', false, [['operation_failed', 'decode']]],
    ['a picker closed without a file', { durationSecs: 10 }, undefined, false, []],
  ])('relinking missing media: %s', async (_name, facts, path, ok, events) => {
    fake.on('plugin:dialog|open', () => null);
    expect(await relinkAudio(facts, path)).toBe(ok);
    expect(brief()).toEqual(events);
  });

  it('a relink refused because the document changes meanwhile records nothing', async () => {
    const layer = {
      id: 'clip-layer', kind: 'effect' as const, type: 'image', name: 'Clip',
      parameters: { sourceKind: 'video', videoPath: '/m/clip.mp4', mediaFps: 30, frameCount: 600, assetWidth: 64, assetHeight: 32, trimInFrame: 0, trimOutFrame: null },
    };
    useLayerStackStore.setState({ items: [layer as never] });
    void documentParts().restoreAudio(undefined, null);
    const trim = { id: 't', effectId: 'clip-layer', parameterPath: 'trimInFrame', keyframes: [{ id: 'k', timestamp: 0, value: 'ten' }] };
    useTimelineStore.setState({ project: { tracks: [trim] } as never });
    fake.on('inspect_project_media_paths', (args) => (args.paths as string[]).map((p) => ({ path: p, available: false })));
    fake.on('validate_project_relink', () => ({ width: 64, height: 32, durationSecs: 20, video: { nbFrames: 600, avgFrameRate: 30, durationSecs: 20, displayWidth: 64, displayHeight: 32 } }));
    fake.on('import_video_layer', () => ({ videoId: 'v2', meta: { avgFrameRate: 30, nbFrames: 600 } }));
    await useRelinkStore.getState().refresh();
    expect(await useRelinkStore.getState().relink('/m/clip.mp4', '/n/clip.mp4')).toBe(false);
    expect(useRelinkStore.getState().error).toBe(ANIMATED_TRIM_INVALID);
    expect(tracked()).toEqual([]);
  });
});

describe('activity of playback and the Canvas Output', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    client.resetAnalyticsClientForTests(() => Date.now());
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    nativeCollecting();
    useSettingsStore.getState().setShareUsageAnalytics(true);
  });
  afterEach(() => {
    for (const listener of fake.listeners.get(STATE_EVENT) ?? []) listener({ event: STATE_EVENT, payload: false });
    const t = useTimelineStore.getState();
    useTimelineStore.setState({ previewMode: 'still', isCachedPlaybackActive: false, timeline: { ...t.timeline, isPlaying: false } });
    vi.useRealTimers();
  });

  it.each([
    ['editing a still', { previewMode: 'still', edited: true }, [['workflow_activity', 'still']]],
    ['cached playback of an animation', { previewMode: 'animation', cached: true }, [['workflow_activity', 'video']]],
    ['live playback with the Canvas Output open', { previewMode: 'realtime', playing: true, output: true }, []],
    ['live playback in the editor only', { previewMode: 'realtime', playing: true }, [['workflow_activity', 'live']]],
  ] as const)('%s', async (_name, row, events) => {
    const t = useTimelineStore.getState();
    useTimelineStore.setState({
      previewMode: row.previewMode,
      isCachedPlaybackActive: 'cached' in row,
      timeline: { ...t.timeline, isPlaying: 'playing' in row },
    });
    render(<UsageAnalyticsSync />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(client.isAnalyticsEnabled()).toBe(true);
    if ('output' in row) {
      // The native side reports the window open, as when it opens from the inspector's switch.
      const listeners = fake.listeners.get(STATE_EVENT);
      expect(listeners?.size).toBeGreaterThan(0);
      for (const listener of listeners ?? []) listener({ event: STATE_EVENT, payload: true });
    }
    if ('edited' in row) client.markProjectEdited();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(40_000);
    });
    expect(brief()).toEqual(events);
    for (const e of tracked()) {
      expect(e.properties.activity_kind).toBe('edited' in row ? 'editing' : 'playback');
    }
  });
});
