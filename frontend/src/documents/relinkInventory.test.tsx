// @vitest-environment happy-dom
// The missing-media inventory's audio users and the frame checks of animated video trims.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers, calls } = await import('./testBridge');

const { useRelinkStore, ANIMATED_TRIM_INVALID } = await import('./relinkStore');
const { documentParts } = await import('./documentParts');
const { MissingMediaDialog } = await import('./MissingMediaDialog');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { useHistoryStore } = await import('../history/historyStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

const AUDIO_UNAVAILABLE = 'probe_audio_file is not available in this build';

function videoLayer(path: string, extra: Record<string, unknown> = {}) {
  return {
    id: 'clip-layer',
    kind: 'effect' as const,
    type: 'image',
    name: 'Clip',
    parameters: { sourceKind: 'video', videoPath: path, mediaFps: 30, frameCount: 600, assetWidth: 64, assetHeight: 32, trimInFrame: 0, trimOutFrame: null, ...extra },
  };
}

const VIDEO_FACTS = { width: 64, height: 32, durationSecs: 20, video: { nbFrames: 600, avgFrameRate: 30, durationSecs: 20, displayWidth: 64, displayHeight: 32 } };

function fileInput(id: string, path: string, extra: Record<string, unknown> = {}) {
  return { id, kind: 'file', path, filename: path.split('/').pop(), durationSecs: 10, ...extra };
}

function setDocument(layers: unknown[], inputs: unknown[], tracks: unknown[] = []) {
  useLayerStackStore.setState({ items: layers as never, selectedEffectId: null, selectedEffectIds: [] });
  void documentParts().restoreAudio(inputs.length ? { inputs } : undefined, null);
  useTimelineStore.setState({ project: { tracks } as never });
}

beforeEach(() => {
  handlers.clear();
  calls.length = 0;
  useProjectStore.setState({ currentProject: null, projectPath: null, isLoading: false, missingMediaFallback: null });
  useRelinkStore.getState().reset();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => cleanup());

describe('audio users in the inventory', () => {
  const cases: {
    name: string;
    layers: unknown[];
    inputs: unknown[];
    available: boolean;
    answer: (kind: string) => unknown;
    expected: { kind: string; owners: string[]; audioIds: string[]; error: string } | null;
  }[] = [
    {
      name: 'a missing file input',
      layers: [],
      inputs: [fileInput('a1', '/m/song.wav'), { id: 'live', kind: 'live', deviceId: 'mic' }],
      available: false,
      answer: () => VIDEO_FACTS,
      expected: { kind: 'audio', owners: ['Audio: song.wav'], audioIds: ['a1'], error: 'The source file is unavailable.' },
    },
    {
      name: 'a video that feeds audio is checked again as audio',
      layers: [videoLayer('/m/clip.mp4')],
      inputs: [fileInput('a1', '/m/clip.mp4', { filename: '' })],
      available: true,
      answer: (kind) => {
        if (kind === 'audio') throw AUDIO_UNAVAILABLE;
        return VIDEO_FACTS;
      },
      expected: { kind: 'video', owners: ['Clip', 'Audio: input'], audioIds: ['a1'], error: AUDIO_UNAVAILABLE },
    },
    {
      name: 'a single input of another duration',
      layers: [],
      inputs: [fileInput('a1', '/m/song.wav', { durationSecs: 12 })],
      available: true,
      answer: () => ({ durationSecs: 10 }),
      expected: {
        kind: 'audio',
        owners: ['Audio: song.wav'],
        audioIds: ['a1'],
        error: 'The selected file has a different audio duration (10; expected 12). Choose the original source to preserve the composition.',
      },
    },
    {
      name: 'a clip that ends after the file',
      layers: [],
      inputs: [fileInput('a1', '/m/song.wav', { clipEndSec: 4 }), fileInput('a2', '/m/song.wav', { clipEndSec: 10.5 })],
      available: true,
      answer: () => ({ durationSecs: 10 }),
      expected: {
        kind: 'audio',
        owners: ['Audio: song.wav', 'Audio: song.wav'],
        audioIds: ['a1', 'a2'],
        error: 'The selected audio is shorter than a saved clip range.',
      },
    },
    {
      name: 'a matching video and audio',
      layers: [videoLayer('/m/clip.mp4')],
      inputs: [fileInput('a1', '/m/clip.mp4', { durationSecs: 20 })],
      available: true,
      answer: () => VIDEO_FACTS,
      expected: null,
    },
  ];

  it.each(cases)('$name', async ({ layers, inputs, available, answer, expected }) => {
    setDocument(layers, inputs);
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available })));
    handlers.set('validate_project_relink', (args) => answer(args.kind as string));
    await useRelinkStore.getState().refresh();
    const { sources, error } = useRelinkStore.getState();
    expect(error).toBeNull();
    if (!expected) {
      expect(sources).toEqual([]);
      return;
    }
    expect(sources).toHaveLength(1);
    expect(sources[0]).toMatchObject(expected);
  });

  it('an audio source the build cannot probe is listed and the dialog stays usable', async () => {
    setDocument([], [fileInput('a1', '/m/song.wav')]);
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: true })));
    handlers.set('validate_project_relink', () => {
      throw AUDIO_UNAVAILABLE;
    });
    useDialogStore.setState({ missingMediaDialogOpen: true });
    render(<MissingMediaDialog />);
    expect(await screen.findByText(AUDIO_UNAVAILABLE)).toBeTruthy();
    expect(screen.getByText('Audio')).toBeTruthy();
    expect(screen.getByText('Audio: song.wav')).toBeTruthy();
    const locate = screen.getByRole('button', { name: 'Locate song.wav' }) as HTMLButtonElement;
    expect(locate.disabled).toBe(false);
    await act(async () => (screen.getByText('Close').closest('button') as HTMLButtonElement).click());
    expect(useDialogStore.getState().missingMediaDialogOpen).toBe(false);
  });

  it('the dialog an opening project shows waits for the opening to end before it locates or closes', async () => {
    setDocument([], [fileInput('a1', '/m/song.wav')]);
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: false })));
    useProjectStore.setState({ isLoading: true });
    useDialogStore.setState({ missingMediaDialogOpen: true });
    render(<MissingMediaDialog />);
    const locate = (await screen.findByRole('button', { name: 'Locate song.wav' })) as HTMLButtonElement;
    const close = screen.getByText('Close').closest('button') as HTMLButtonElement;
    expect([locate.disabled, close.disabled]).toEqual([true, true]);
    act(() => useProjectStore.setState({ isLoading: false }));
    expect([locate.disabled, close.disabled]).toEqual([false, false]);
  });

  it('relinking an audio source points its inputs at the new file', async () => {
    setDocument([], [fileInput('a1', '/m/song.wav'), fileInput('a2', '/m/other.wav')]);
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: path !== '/m/song.wav' })));
    handlers.set('validate_project_relink', (args) => ({ durationSecs: 10.0004, filename: String(args.path) }));
    await useRelinkStore.getState().refresh();
    expect(await useRelinkStore.getState().relink('/m/song.wav', '/n/song.wav')).toBe(true);
    expect(documentParts().getAudioInputs().map((i) => [i.path, i.filename, i.durationSecs])).toEqual([
      ['/n/song.wav', 'song.wav', 10.0004],
      ['/m/other.wav', 'other.wav', 10],
    ]);
    expect(useRelinkStore.getState().sources).toEqual([]);
  });

  it('undoing and redoing an audio clip edit after a relink keeps the located file', async () => {
    const song = fileInput('a1', '/m/song.wav');
    const other = fileInput('a2', '/m/other.wav');
    setDocument([], [song, other]);
    const entry = (label: string, before: unknown[], after: unknown[]) => ({
      snapshot: { items: [], imagePath: null } as never,
      label,
      timestamp: 1,
      coalesceKey: null,
      audioClipStructureChange: { before, after },
    });
    useHistoryStore.setState({
      undoStack: [entry('Added other.wav', [song], [song, other])],
      redoStack: [entry('Split song.wav', [song, other], [{ ...song, clipEndSec: 4 }, other])],
    });
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: path !== '/m/song.wav' })));
    handlers.set('validate_project_relink', () => ({ durationSecs: 10.0004 }));
    await useRelinkStore.getState().refresh();
    expect(await useRelinkStore.getState().relink('/m/song.wav', '/n/song.wav')).toBe(true);
    const { undoStack, redoStack } = useHistoryStore.getState();
    const sides = [...undoStack, ...redoStack].flatMap((e) => [e.audioClipStructureChange!.before, e.audioClipStructureChange!.after]);
    for (const side of sides as { id: string; path: string; filename: string; durationSecs: number }[][]) {
      for (const input of side) {
        const want = input.id === 'a1' ? ['/n/song.wav', 'song.wav', 10.0004] : ['/m/other.wav', 'other.wav', 10];
        expect([input.path, input.filename, input.durationSecs]).toEqual(want);
      }
    }
    expect(redoStack[0]!.audioClipStructureChange!.after).toMatchObject([{ id: 'a1', clipEndSec: 4 }, { id: 'a2' }]);
    useHistoryStore.setState({ undoStack: [], redoStack: [] });
  });
});

describe('animated video trims', () => {
  function trimTrack(values: unknown[]) {
    return {
      id: 'track-1',
      effectId: 'clip-layer',
      parameterPath: 'trimInFrame',
      keyframes: values.map((value, i) => ({ id: `k${i}`, timestamp: i, value })),
    };
  }

  async function relinkClip(tracks: unknown[]) {
    setDocument([videoLayer('/m/clip.mp4', { trimInFrame: 10, trimOutFrame: 20 })], [], tracks);
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: false })));
    handlers.set('validate_project_relink', () => VIDEO_FACTS);
    handlers.set('import_video_layer', () => ({ videoId: 'v2', meta: { avgFrameRate: 30, nbFrames: 600 } }));
    handlers.set('validate_project_relink_video_frames', () => null);
    await useRelinkStore.getState().refresh();
    const ok = await useRelinkStore.getState().relink('/m/clip.mp4', '/n/clip.mp4');
    const batches = calls.filter((c) => c.name === 'validate_project_relink_video_frames').map((c) => c.args.frames as number[]);
    const path = (useLayerStackStore.getState().items[0].parameters as { videoPath: string }).videoPath;
    return { ok, batches, path };
  }

  it('a static trim sends its first and last frame', async () => {
    const { ok, batches, path } = await relinkClip([]);
    expect(ok).toBe(true);
    expect(batches).toEqual([[10, 19]]);
    expect(path).toBe('/n/clip.mp4');
  });

  it('earlier undo steps take the new path and the new stream', async () => {
    const earlier = videoLayer('/m/clip.mp4', { videoId: 'gone', trimInFrame: 5 });
    const snapshot = { items: [earlier], imagePath: null } as never;
    useHistoryStore.setState({ undoStack: [{ snapshot, label: 'Trim', timestamp: 1, coalesceKey: null }], redoStack: [] });
    const { ok } = await relinkClip([]);
    expect(ok).toBe(true);
    const params = useHistoryStore.getState().undoStack[0]!.snapshot.items[0]!.parameters;
    expect(params).toMatchObject({ videoPath: '/n/clip.mp4', videoFilename: 'clip.mp4', videoId: 'v2', trimInFrame: 5 });
    useHistoryStore.setState({ undoStack: [], redoStack: [] });
  });

  it('an animated trim sends every frame of the clip in batches of 256', async () => {
    const { ok, batches } = await relinkClip([trimTrack([0, 300])]);
    expect(ok).toBe(true);
    expect(batches.map((b) => b.length)).toEqual([256, 256, 88]);
    expect(batches.flat()).toEqual(Array.from({ length: 600 }, (_, i) => i));
  });

  it.each([Number.NaN, 'ten', null])('a keyframe value of %s refuses the relink and changes nothing', async (value) => {
    const { ok, batches, path } = await relinkClip([trimTrack([0, value])]);
    expect(ok).toBe(false);
    expect(useRelinkStore.getState().error).toBe(ANIMATED_TRIM_INVALID);
    expect(batches).toEqual([]);
    expect(path).toBe('/m/clip.mp4');
  });
});

describe('a located primary video', () => {
  it('becomes the video source with the saved trims', async () => {
    const primary = { type: 'video', referenceType: 'filepath', path: '/m/base.mp4', filename: 'base.mp4', dimensions: { width: 64, height: 32 }, frameRate: 30, duration: 20, trimIn: 10, trimOut: 100 };
    const base = { ...videoLayer('/m/base.mp4'), id: 'base', name: 'Base Video', locked: true };
    setDocument([base], []);
    documentParts().setVideoSource(null);
    useProjectStore.setState({ currentProject: { name: 'P', id: 'p1', media: { primary } } as never, missingMediaFallback: primary as never });
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: false })));
    handlers.set('validate_project_relink', () => VIDEO_FACTS);
    handlers.set('import_video_layer', () => ({ videoId: 'v2', meta: { avgFrameRate: 30, nbFrames: 600, displayWidth: 64, displayHeight: 32, durationSecs: 20, hasAudio: true } }));
    handlers.set('validate_project_relink_video_frames', () => null);
    handlers.set('decode_video_frame', () => {
      const bytes = new Uint8Array(9 + 64 * 32 * 4);
      new DataView(bytes.buffer).setUint32(0, 64, true);
      new DataView(bytes.buffer).setUint32(4, 32, true);
      return bytes.buffer;
    });
    await useRelinkStore.getState().refresh();
    expect(useRelinkStore.getState().sources.map((s) => s.id)).toEqual(['/m/base.mp4']);
    expect(await useRelinkStore.getState().relink('/m/base.mp4', '/n/base.mp4')).toBe(true);
    expect(documentParts().getVideoSource()).toMatchObject({ videoId: 'v2', path: '/n/base.mp4', filename: 'base.mp4', width: 64, height: 32, frameRate: 30, frameCount: 600, hasAudio: true, trimIn: 10, trimOut: 100 });
    expect(calls.find((c) => c.name === 'decode_video_frame')?.args.frame).toBe(10);
    expect(useProjectStore.getState().missingMediaFallback).toBeNull();
  });
});

describe('a located primary image', () => {
  function plainFrame(width: number, height: number) {
    const bytes = new Uint8Array(9 + width * height * 4);
    new DataView(bytes.buffer).setUint32(0, width, true);
    new DataView(bytes.buffer).setUint32(4, height, true);
    return bytes.buffer;
  }

  it('takes the place of the placeholder canvas in the earlier undo steps too', async () => {
    const { useImageStore } = await import('../stores/imageStore');
    const { filledFrame } = await import('./source');
    const primary = { type: 'image', referenceType: 'filepath', path: '/m/base.png', filename: 'base.png', mimeType: 'image/png', dimensions: { width: 64, height: 32 } };
    const base = { id: 'base', kind: 'effect' as const, type: 'image', name: 'Base Image', locked: true, parameters: { sourceKind: 'image', assetId: 'a1' } };
    setDocument([base], []);
    useProjectStore.setState({ currentProject: { name: 'P', id: 'p1', media: { primary } } as never, missingMediaFallback: primary as never });
    // The transparent placeholder that stands in while the file is missing.
    useImageStore.getState().setOriginalImage(filledFrame(64, 32, null, 'srgb'), '');
    const step = (imagePath: string | null, label: string) => ({
      snapshot: { items: [base], imagePath, imageDimensions: { width: 64, height: 32 }, sourceResizes: [] } as never,
      label,
      timestamp: 1,
      coalesceKey: null,
    });
    useHistoryStore.setState({ undoStack: [step('', 'Opened project P'), step('/elsewhere/other.png', 'Other')], redoStack: [step('', 'Added Text')] });
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: false })));
    handlers.set('validate_project_relink', () => ({ width: 64, height: 32, filename: 'base.png' }));
    handlers.set('read_project_relink_image', () => plainFrame(64, 32));
    handlers.set('commit_project_relink_image', () => plainFrame(64, 32));
    await useRelinkStore.getState().refresh();
    expect(useRelinkStore.getState().sources.map((s) => s.id)).toEqual(['/m/base.png']);
    expect(await useRelinkStore.getState().relink('/m/base.png', '/n/base.png')).toBe(true);
    expect(useImageStore.getState().imagePath).toBe('/n/base.png');
    expect(useProjectStore.getState().missingMediaFallback).toBeNull();
    // An undo or redo to a step of the placeholder would bring back the empty canvas, with no
    // record of the file left to save.
    const { undoStack, redoStack } = useHistoryStore.getState();
    expect(undoStack.map((e) => e.snapshot.imagePath)).toEqual(['/n/base.png', '/elsewhere/other.png']);
    expect(redoStack.map((e) => e.snapshot.imagePath)).toEqual(['/n/base.png']);
    useHistoryStore.setState({ undoStack: [], redoStack: [] });
  });

  it('comes back on the canvas the project saved: its resizes are repeated, also for the earlier undo steps', async () => {
    const { useImageStore } = await import('../stores/imageStore');
    const { filledFrame } = await import('./source');
    const primary = { type: 'image', referenceType: 'filepath', path: '/m/base.png', filename: 'base.png', mimeType: 'image/png', dimensions: { width: 64, height: 32 } };
    const resize = { width: 104, height: 32, anchor: 'tl', fillMode: 'solid', fillColor: '#00ff00' };
    const base = { id: 'base', kind: 'effect' as const, type: 'image', name: 'Base Image', locked: true, parameters: { sourceKind: 'image', assetId: 'a1' } };
    setDocument([base], []);
    useProjectStore.setState({
      currentProject: { name: 'P', id: 'p1', media: { primary }, canvas: { sourceResizes: [resize] } } as never,
      missingMediaFallback: primary as never,
    });
    useImageStore.getState().setOriginalImage(filledFrame(64, 32, null, 'srgb'), '');
    const step = (imagePath: string) => ({
      snapshot: { items: [base], imagePath, imageDimensions: { width: 64, height: 32 }, sourceResizes: [] } as never,
      label: 'Step',
      timestamp: 1,
      coalesceKey: null,
    });
    useHistoryStore.setState({ undoStack: [step(''), step('/elsewhere/other.png')], redoStack: [] });
    handlers.set('inspect_project_media_paths', (args) => (args.paths as string[]).map((path) => ({ path, available: false })));
    handlers.set('validate_project_relink', () => ({ width: 64, height: 32, filename: 'base.png' }));
    handlers.set('read_project_relink_image', () => plainFrame(64, 32));
    handlers.set('commit_project_relink_image', () => plainFrame(64, 32));
    handlers.set('resize_canvas_extend', () => plainFrame(104, 32));
    await useRelinkStore.getState().refresh();
    expect(await useRelinkStore.getState().relink('/m/base.png', '/n/base.png')).toBe(true);
    expect(calls.filter((c) => c.name === 'resize_canvas_extend').map((c) => c.args)).toEqual([resize]);
    const image = useImageStore.getState();
    expect(image.originalDimensions).toEqual({ width: 104, height: 32 });
    expect(image.imagePath).toBe('/n/base.png');
    expect(image.sourceResizes).toEqual([resize]);
    // Steps taken over the placeholder show the file on the saved canvas; another file's keep theirs.
    const snaps = useHistoryStore.getState().undoStack.map((e) => e.snapshot);
    expect(snaps.map((s) => [s.imagePath, s.sourceResizes, s.imageDimensions])).toEqual([
      ['/n/base.png', [resize], { width: 104, height: 32 }],
      ['/elsewhere/other.png', [], { width: 64, height: 32 }],
    ]);
    useHistoryStore.setState({ undoStack: [], redoStack: [] });
  });
});
