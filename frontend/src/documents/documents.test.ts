import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers, calls } = await import('./testBridge');

const { useProjectStore } = await import('../stores/projectStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useConfirmStore } = await import('../stores/confirmStore');
const { useToastStore } = await import('../stores/toastStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { useHistoryStore } = await import('../history/historyStore');
const { setLogForwarder } = await import('../shell/logger');
const { closeProject } = await import('./projectActions');
const { saveCommand } = await import('../shell/commandsShell');
const { errorText } = await import('../shell/commandErrors');
const { createBlankProject, initialNewProject } = await import('../canvas/dialogs/newProjectModel');
const { openImageAsDocument } = await import('./openMedia');
const { addEffectLayer } = await import('../layers/actions');
const { fileNameOf, withProjectExtension } = await import('./fileKinds');
const { thumbnailSize } = await import('./thumbnail');
const { isCommandUnavailable, unavailableCommandName } = await import('../shell/commandAvailability');
const { updateEffect, updateParameterSilently } = await import('../components/effects/layerEdits');
const { updateGroup } = await import('../components/effects/group/groupEdits');
const { updateSceneNode } = await import('../components/effects/scene3d/sceneEdits');

setLogForwarder(async () => null);

function frameAnswer(width: number, height: number, rgba = [10, 20, 30, 255]): ArrayBuffer {
  const bytes = new Uint8Array(9 + width * height * 4);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  bytes[8] = 0;
  for (let i = 9; i < bytes.length; i += 4) bytes.set(rgba, i);
  return bytes.buffer;
}

function validRecord(extra: Record<string, unknown> = {}) {
  return {
    version: '1.0.0',
    id: 'project-1',
    name: 'Shot',
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    media: { primary: { type: 'image', referenceType: 'relative', path: 'media/shot.png', filename: 'shot.png', dimensions: { width: 8, height: 4 } } },
    canvas: {},
    items: [],
    animation: { enabled: false, previewMode: 'still', project: null },
    audioTracks: { kept: true },
    ...extra,
  };
}

function okCommands() {
  for (const name of [
    'cancel_render',
    'close_current_project',
    'clear_image_state',
    'clear_effect_cache',
    'mark_project_dirty',
    'add_recent_project',
    'set_canvas_background',
    'create_blank_canvas',
    'inspect_project_media_paths',
  ]) {
    handlers.set(name, () => (name === 'inspect_project_media_paths' ? [] : null));
  }
}

beforeEach(() => {
  handlers.clear();
  calls.length = 0;
  okCommands();
  useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false, isExample: false, error: null, missingMediaFallback: null });
  useImageStore.getState().clearImage();
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  useToastStore.setState({ toasts: [] });
  useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
  useConfirmStore.setState({ open: false, props: null, pending: null, queue: [] });
  useDialogStore.setState({ missingMediaDialogOpen: false });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

async function openCanvas(path = '/media/shot.png') {
  const { loadImageFrame } = await import('./source');
  handlers.set('load_image', () => frameAnswer(8, 4));
  useImageStore.getState().setOriginalImage(await loadImageFrame(path), path);
}

describe('save paths', () => {
  it.each([
    ['/p/shot.v2', '/p/shot.qvane'],
    ['/p/shot.QVANE', '/p/shot.QVANE'],
    ['/p/shot', '/p/shot.qvane'],
    ['/p/.hidden', '/p/.hidden.qvane'],
    ['/p.v1/name', '/p.v1/name.qvane'],
  ])('%s saves as %s', (chosen, saved) => {
    expect(withProjectExtension(chosen)).toBe(saved);
  });

  it.each([
    ['/home/u/AC\\DC.png', 'AC\\DC.png'],
    ['/home/u/AC\\DC/b\\w.mp4', 'b\\w.mp4'],
    ['/home/u/a.png', 'a.png'],
    ['C:\\pics\\b.jpg', 'b.jpg'],
    ['media\\a.png', 'a.png'],
    ['a.png', 'a.png'],
  ])('the file name of %s is %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it('a 4000 × 1000 source gives a 256 × 64 thumbnail', () => {
    expect(thumbnailSize(4000, 1000)).toEqual({ width: 256, height: 64 });
    expect(thumbnailSize(100, 50)).toEqual({ width: 100, height: 50 });
  });

  it('recognises the not-available text only', () => {
    expect(unavailableCommandName('Command save_project is not available in this build')).toBe('save_project');
    expect(isCommandUnavailable('Command save_project not found')).toBe(false);
  });
});

describe('opening a project', () => {
  it('a record without version and name fails and leaves page and native side closed', async () => {
    const { version: _v, name: _n, ...bad } = validRecord();
    handlers.set('load_project', () => bad);
    await expect(useProjectStore.getState().loadProject('/p/bad.qvane')).rejects.toThrow(
      'Invalid project: Project version is missing, Project name is required',
    );
    const s = useProjectStore.getState();
    expect(s.currentProject).toBeNull();
    expect(s.error).toBe('Invalid project: Project version is missing, Project name is required');
    expect(calls.map((c) => c.name)).toContain('close_current_project');
  });

  it('every built-in example passes the checks its opening runs on the record', async () => {
    const { readdirSync, readFileSync } = await import('node:fs');
    const { resolve } = await import('node:path');
    const { projectRecordErrors } = await import('./projectRecord');
    const { bindingErrors, inputSettingsErrors } = await import('../control-input/bindings');
    const folder = resolve(__dirname, '../../../tools/example_projects/manifests');
    const names = readdirSync(folder).filter((n) => n.endsWith('.json'));
    expect(names).toHaveLength(11);
    for (const name of names) {
      const doc = (JSON.parse(readFileSync(resolve(folder, name), 'utf8')) as { document: Record<string, unknown> }).document;
      const controls = [...bindingErrors(doc.controlBindings), ...inputSettingsErrors(doc.controlInput)];
      expect([name, projectRecordErrors(doc, controls)]).toEqual([name, []]);
    }
  });

  it('a failed open leaves nothing of the earlier document or the half-restored one behind', async () => {
    const { documentParts } = await import('./documentParts');
    const { useSettingsStore } = await import('../stores/settingsStore');
    const parts = documentParts();
    // The earlier document: a base video with a file audio source.
    parts.setVideoSource({
      videoId: 'v1', path: '/media/old.mp4', filename: 'old.mp4', width: 8, height: 4, frameRate: 30,
      frameCount: 30, duration: 1, hasAudio: true, trimIn: 0, trimOut: 30,
    });
    await parts.restoreAudio({ inputs: [{ id: 'a', kind: 'file', path: '/media/old.wav' }] }, null);
    handlers.set('load_example_project', () =>
      validRecord({ media: { primary: { type: 'image', referenceType: 'embedded', filename: 'shot.png', data: 'x', dimensions: { width: 8, height: 4 } } } }),
    );
    handlers.set('extract_embedded_media', () => {
      throw 'archive entry is damaged';
    });
    await expect(useProjectStore.getState().loadExampleProject('demo')).rejects.toThrow(
      'Embedded project media is corrupt or unavailable: archive entry is damaged',
    );
    expect(parts.getVideoSource()).toBeNull();
    expect(parts.collectAudio('relative')).toBeUndefined();
    expect(useSettingsStore.getState().transientAdvancedByDefault).toBeNull();
    expect(useProjectStore.getState().currentProject).toBeNull();
  });

  it('missing relative media opens a transparent canvas of the saved size with the toast and the dialog; embedded save fails', async () => {
    handlers.set('load_project', () => validRecord());
    handlers.set('resolve_media_path', () => '/gone/shot.png');
    handlers.set('load_image', () => {
      throw 'No such file or directory';
    });
    expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
    const image = useImageStore.getState();
    expect(image.originalDimensions).toEqual({ width: 8, height: 4 });
    expect([...image.originalImageData!.data].every((v) => v === 0)).toBe(true);
    expect(useToastStore.getState().toasts.map((t) => t.message).join('\n')).toContain('Missing media file');
    expect(useDialogStore.getState().missingMediaDialogOpen).toBe(true);
    expect(useProjectStore.getState().currentProject?.audioTracks).toEqual({ kept: true });
    await expect(useProjectStore.getState().saveProject({ mediaReferenceType: 'embedded' })).rejects.toThrow(
      'Cannot embed missing source media. Restore the source file before saving with Embedded media storage.',
    );
  });
});

describe('opening a project on a relative base video', () => {
  // The layer holds the path the load resolved; the record's primary keeps it relative.
  const record = () =>
    validRecord({
      media: {
        primary: { type: 'video', referenceType: 'relative', path: 'clip.mp4', filename: 'clip.mp4', dimensions: { width: 2, height: 1 } },
      },
      items: [{ id: 'base', kind: 'effect', type: 'image', name: 'Base Video', locked: true, parameters: { sourceKind: 'video', videoPath: '/p/clip.mp4' } }],
    });
  const cases: [string, boolean][] = [
    ['present', true],
    ['missing', false],
  ];
  for (const [what, present] of cases) {
    it(`opens the clip once and reports it once when it is ${what}`, async () => {
      handlers.set('load_project', record);
      handlers.set('resolve_media_path', () => '/p/clip.mp4');
      handlers.set('import_video_source', () => {
        if (!present) throw 'No such file or directory';
        return { videoId: 'v1', meta: { avgFrameRate: 30, nbFrames: 4, displayWidth: 2, displayHeight: 1 } };
      });
      handlers.set('import_video_layer', () => {
        throw 'No such file or directory';
      });
      handlers.set('decode_video_frame', () => frameAnswer(2, 1));
      expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
      expect(calls.filter((c) => c.name === 'import_video_layer')).toEqual([]);
      const titles = useToastStore.getState().toasts.map((t) => t.message.split('\n')[0]);
      expect(titles.filter((t) => t.startsWith('Missing '))).toEqual(present ? [] : ['Missing media file']);
    });
  }
});

describe('opening a project on an embedded base video', () => {
  // The load answers the path of the working copy it wrote; the record names the file.
  it('keeps the file name of the clip: the save dialog shows it and saving again writes it', async () => {
    const { sourceFileName } = await import('./sourceName');
    const copy = '/tmp/quorvane-temp-0152bd6c.mp4';
    handlers.set('load_project', () =>
      validRecord({
        media: {
          primary: { type: 'video', referenceType: 'embedded', path: copy, filename: 'clip.mp4', mimeType: 'video/mp4', dimensions: { width: 2, height: 1 } },
        },
        items: [{ id: 'base', kind: 'effect', type: 'image', name: 'Base Video', locked: true, parameters: { sourceKind: 'video', videoPath: copy, videoFilename: 'clip.mp4' } }],
      }),
    );
    handlers.set('import_video_source', () => ({ videoId: 'v1', meta: { avgFrameRate: 30, nbFrames: 4, displayWidth: 2, displayHeight: 1 } }));
    handlers.set('decode_video_frame', () => frameAnswer(2, 1));
    handlers.set('save_project', (args) => args.path);
    expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
    expect(sourceFileName(useImageStore.getState().imagePath)).toBe('clip.mp4');
    expect(await useProjectStore.getState().saveProject()).toBe(true);
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as { media: { primary: Record<string, unknown> } };
    expect(saved.media.primary).toMatchObject({ type: 'video', referenceType: 'embedded', path: copy, filename: 'clip.mp4' });
  });
});

describe('opening a project on an embedded source image', () => {
  // Each opening writes the source to a working copy of a new name.
  it('reads the same source at every opening, so that a result made from it stays current', async () => {
    const { upstreamHash } = await import('../ai/renderBelow');
    const edit = { id: 'edit', kind: 'effect', type: 'ai_edit', name: 'AI Edit', parameters: { effectType: 'edit' } };
    const primary = { type: 'image', referenceType: 'embedded', data: 'AAAA', filename: 'shot.png', dimensions: { width: 8, height: 4 } };
    const openWith = async (copy: string, checksum: string) => {
      handlers.set('load_project', () => validRecord({ media: { primary: { ...primary, checksum } }, items: [edit] }));
      handlers.set('extract_embedded_media', () => copy);
      handlers.set('load_image', () => frameAnswer(8, 4));
      expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
      expect(useImageStore.getState().imagePath).toBe(copy);
      return upstreamHash('edit');
    };
    const first = await openWith('/tmp/quorvane-temp-1.png', '23c7cb43744439a4bf4b9c4934ceda2b');
    expect(await openWith('/tmp/quorvane-temp-2.png', '23c7cb43744439a4bf4b9c4934ceda2b')).toBe(first);
    // Other bytes are another source.
    expect(await openWith('/tmp/quorvane-temp-3.png', '0123456789abcdef0123456789abcdef')).not.toBe(first);
  });
});

describe('the timeline of an opened project', () => {
  it('starts at 0 with nothing selected, whatever the earlier document showed', async () => {
    const { useTimelineStore } = await import('../stores/timelineStore');
    const timeline = (duration: number) => ({
      id: `anim-${duration}`, name: 'Shot', duration, frameRate: 30, frameStep: 1, tracks: [], createdAt: 'x', updatedAt: 'x',
    });
    handlers.set('resolve_media_path', () => '/media/shot.png');
    handlers.set('load_image', () => frameAnswer(8, 4));
    handlers.set('load_project', () => validRecord({ animation: { enabled: true, previewMode: 'animation', project: timeline(3) } }));
    expect(await useProjectStore.getState().loadProject('/p/long.qvane')).toBe(true);
    const s = () => useTimelineStore.getState();
    s().setCurrentTime(2.5);
    s().setViewport({ zoom: 4, scrollSec: 2 });
    s().selectKeyframes([{ trackId: 'track-1', keyframeId: 'k1' }]);
    handlers.set('load_project', () => validRecord({ animation: { enabled: true, previewMode: 'animation', project: timeline(1) } }));
    expect(await useProjectStore.getState().loadProject('/p/short.qvane')).toBe(true);
    expect(s().project!.duration).toBe(1);
    expect(s().timeline.currentTime).toBe(0);
    expect(s().timelineViewport).toEqual({ zoom: 1, scrollSec: 0 });
    expect(s().selectedTimelineKeyframes).toEqual([]);
  });
});

describe('a new project made from the dialog over an animated one', () => {
  it('keeps no track, region or selection of the layers that went, on the timeline or in the saved record', async () => {
    const { useTimelineStore } = await import('../stores/timelineStore');
    const key = (id: string, presetInstanceId?: string) => ({ id, timestamp: 0, value: 1, interpolation: 'linear', presetInstanceId });
    const region = (id: string, trackId: string) => ({ id, trackId, presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 2, bundleId: 'bundle-1' });
    const animated = {
      id: 'anim-old', name: 'Old', duration: 2, frameRate: 30, frameStep: 1, createdAt: 'x', updatedAt: 'x',
      tracks: [
        { id: 'track-trails', effectId: 'trails', parameterPath: 'emission', keyframes: [key('k1', 'region-trails')] },
        { id: 'track-flow', effectId: 'flow', parameterPath: 'amount', keyframes: [key('k2')] },
        // A track whose layer the record does not hold any more goes as well: no layer is left.
        { id: 'track-gone', effectId: 'gone', parameterPath: 'opacity', keyframes: [key('k3')] },
      ],
      presetInstances: [region('region-trails', 'track-trails')],
      timelineCollapsedGroups: ['effect:trails'],
    };
    handlers.set('load_project', () =>
      validRecord({
        media: { primary: { type: 'image', referenceType: 'filepath', filename: 'blank-canvas', dimensions: { width: 8, height: 4 } } },
        items: [{ id: 'trails', kind: 'effect', type: 'blur', parameters: {} }, { id: 'flow', kind: 'effect', type: 'blur', parameters: {} }],
        animation: { enabled: true, previewMode: 'realtime', project: animated },
      }),
    );
    handlers.set('create_blank_canvas', () => frameAnswer(8, 4, [0, 0, 0, 0]));
    expect(await useProjectStore.getState().loadProject('/p/animated.qvane')).toBe(true);
    const s = () => useTimelineStore.getState();
    s().selectRegions(['region-trails']);
    expect(s().selectedTimelinePresetInstance).toBe('region-trails');

    handlers.set('create_blank_project', () => frameAnswer(4, 2, [0, 0, 0, 255]));
    handlers.set('create_new_project', () => validRecord({ name: 'Fresh', animation: { enabled: false, previewMode: 'still', project: null } }));
    await createBlankProject({ ...initialNewProject(), name: 'Fresh', width: 4, height: 2, background: 'solid' });
    expect(useLayerStackStore.getState().items).toEqual([]);
    s().setPreviewMode('realtime');
    expect(s().project!.tracks).toEqual([]);
    expect(s().project!.presetInstances).toEqual([]);
    expect(s().selectedTimelinePresetInstance).toBeNull();
    expect(s().selectedTimelinePresetInstances).toEqual([]);

    handlers.set('save_project', (args) => args.path);
    expect(await useProjectStore.getState().saveProject({ path: '/p/fresh.qvane' })).toBe(true);
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as { items: unknown[]; animation: { project: typeof animated } };
    expect(saved.items).toEqual([]);
    expect(saved.animation.project.tracks).toEqual([]);
    expect(saved.animation.project.presetInstances).toEqual([]);
    expect(saved.animation.project.timelineCollapsedGroups ?? []).toEqual([]);
  });
});

describe('saving', () => {
  it.each([
    ['Shot', 'Shot.qvane'],
    ['AC/DC tour', 'ACDC tour.qvane'],
    ['..\\..\\night', '....night.qvane'],
    ['/', 'project.qvane'],
  ])('Save As proposes the name %s as the file %s', async (name, proposed) => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord({ name }), projectPath: null });
    handlers.set('plugin:dialog|save', () => null);
    expect(await useProjectStore.getState().saveProjectAs()).toBe(false);
    const ask = calls.find((c) => c.name === 'plugin:dialog|save')!.args as { options: { defaultPath: string } };
    expect(ask.options.defaultPath).toBe(proposed);
  });

  it('an example always asks for a path', async () => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), isExample: true, projectPath: null });
    handlers.set('plugin:dialog|save', () => null);
    expect(await useProjectStore.getState().saveProject()).toBe(false);
    expect(calls.some((c) => c.name === 'plugin:dialog|save')).toBe(true);
    expect(calls.some((c) => c.name === 'save_project')).toBe(false);
  });

  it.each(['embedded', 'relative'])('a base video whose layer was removed saves as a blank canvas (%s)', async (mode) => {
    const { documentParts } = await import('./documentParts');
    await openCanvas('/media/clip.mp4');
    documentParts().setVideoSource({
      videoId: 'v1', path: '/media/clip.mp4', filename: 'clip.mp4', width: 8, height: 4, frameRate: 30,
      frameCount: 30, duration: 1, hasAudio: false, trimIn: 0, trimOut: 30,
    });
    useLayerStackStore.setState({ items: [{ id: 'blur', kind: 'effect', type: 'blur', parameters: {} }] });
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/clip.qvane', isDirty: true });
    handlers.set('save_project', (args) => args.path);
    try {
      expect(await useProjectStore.getState().saveProject({ mediaReferenceType: mode })).toBe(true);
    } finally {
      documentParts().setVideoSource(null);
    }
    expect(calls.some((c) => c.name === 'embed_media' || c.name === 'create_filepath_media_asset')).toBe(false);
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as { media: { primary: Record<string, unknown> } };
    expect(saved.media.primary).toEqual({
      type: 'image', referenceType: mode, filename: 'blank-canvas', mimeType: 'image/png', dimensions: { width: 8, height: 4 },
    });
  });

  it.each([
    ['the same picture keeps the name and place it was saved under', 'c1', { filename: 'shot.png', path: '/media/shot.png' }],
    ['another picture takes its own name', 'c2', { filename: 'quorvane-temp-1.png', path: '/work/quorvane-temp-1.png' }],
  ])('saving an opened embedded project again: %s', async (_what, checksum, kept) => {
    // Opening the archive showed its picture from a working copy named by the page's host.
    await openCanvas('/work/quorvane-temp-1.png');
    const primary = { type: 'image', referenceType: 'embedded', path: '/media/shot.png', filename: 'shot.png', data: 'OLD', checksum: 'c1', dimensions: { width: 8, height: 4 } };
    useProjectStore.setState({ currentProject: validRecord({ media: { primary } }), projectPath: '/p/shot.qvane', isDirty: true });
    handlers.set('embed_media', (args) => ({
      type: 'image', referenceType: 'embedded', path: args.path, filename: 'quorvane-temp-1.png', data: 'NEW', checksum, dimensions: { width: 8, height: 4 },
    }));
    handlers.set('save_project', (args) => args.path);
    expect(await useProjectStore.getState().saveProject()).toBe(true);
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as { media: { primary: Record<string, unknown> } };
    expect(saved.media.primary).toEqual({ type: 'image', referenceType: 'embedded', data: 'NEW', checksum, dimensions: { width: 8, height: 4 }, ...kept });
  });

  it('an edit during a running save keeps the document changed', async () => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: true });
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    let finish: (v: string) => void = () => {};
    handlers.set('save_project', () => new Promise<string>((r) => (finish = r)));
    const saving = useProjectStore.getState().saveProject();
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'save_project')).toBe(true));
    useProjectStore.getState().markDirty();
    const dirtyCallsBefore = calls.filter((c) => c.name === 'mark_project_dirty').length;
    finish('/p/shot.qvane');
    expect(await saving).toBe(true);
    expect(useProjectStore.getState().isDirty).toBe(true);
    expect(calls.filter((c) => c.name === 'mark_project_dirty').length).toBe(dirtyCallsBefore + 1);
  });

  // A second save is asked for while the first still writes. The host answers the newest write
  // first (a write begun later can end sooner), and the file holds the write answered last: it
  // must be the newest state, and the document is clean only when it is.
  it.each([
    ['Save pressed again', () => saveCommand('save')],
    ['Save As to the same file', () => useProjectStore.getState().saveProjectAs({ name: 'Shot' })],
    ['a save to a given path, as the automation asks', () => useProjectStore.getState().saveProject({ path: '/p/shot.qvane', mediaReferenceType: 'relative' })],
  ])('%s while a save writes: the saves write one after another and the file holds the newest state', async (_what, second) => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: true });
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    handlers.set('plugin:dialog|save', () => '/p/shot.qvane');
    const writing: (() => void)[] = [];
    let mostAtOnce = 0;
    let onDisk: { items: unknown[] } | null = null;
    handlers.set('save_project', (args) => {
      const record = args.project as { items: unknown[] };
      return new Promise<string>((resolve) => {
        writing.push(() => {
          onDisk = record;
          resolve(args.path as string);
        });
        mostAtOnce = Math.max(mostAtOnce, writing.length);
      });
    });
    const answerNewest = () => writing.pop()!();

    const first = saveCommand('save');
    await vi.waitFor(() => expect(writing).toHaveLength(1));
    useLayerStackStore.setState({ items: [{ id: 'blur', kind: 'effect', type: 'blur', parameters: {} }] });
    useProjectStore.getState().markDirty();
    const later = second();
    // The second save goes as far as it can while the first writes.
    await new Promise((r) => setTimeout(r, 0));
    answerNewest();
    await vi.waitFor(() => expect(writing).toHaveLength(1));
    answerNewest();
    await Promise.all([first, later]);

    expect(onDisk!.items).toEqual([{ id: 'blur', kind: 'effect', type: 'blur', parameters: {} }]);
    expect(useProjectStore.getState().isDirty).toBe(false);
    expect(mostAtOnce).toBe(1);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('Project saved');
  });

  // The document a waiting save was asked for is gone by the time the save before it ends: the
  // save writes nothing of the document open then and says why.
  it('a save waiting for another whose document is closed meanwhile writes nothing', async () => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: false });
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    const writing: ((v: string) => void)[] = [];
    handlers.set('save_project', () => new Promise<string>((r) => writing.push(r)));
    const first = useProjectStore.getState().saveProject();
    await vi.waitFor(() => expect(writing).toHaveLength(1));
    const waiting = useProjectStore.getState().saveProject();
    const outcome = waiting.then(
      () => 'saved',
      (err: unknown) => errorText(err),
    );
    expect(await closeProject()).toBe(true);
    for (const finish of writing.splice(0)) finish('/p/shot.qvane');
    expect(await first).toBe(true);
    expect(await outcome).toBe('The project was closed or replaced before it could be saved.');
    expect(calls.filter((c) => c.name === 'save_project')).toHaveLength(1);
    expect(useProjectStore.getState()).toMatchObject({ currentProject: null, projectPath: null });
  });

  // The file is written while the user closes the document or opens another one: the late
  // answer must not make the saved record and its path the document's again (a later Save
  // would write the other document over the saved file).
  it.each([
    ['closed', async () => expect(await closeProject()).toBe(true)],
    [
      'replaced by another project',
      async () => {
        handlers.set('load_project', () => validRecord({ id: 'project-2', name: 'Other' }));
        handlers.set('resolve_media_path', () => '/media/other.png');
        expect(await useProjectStore.getState().loadProject('/p/other.qvane')).toBe(true);
      },
    ],
  ])('a save that ends after the document was %s leaves the document as it is', async (_what, replace) => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: false });
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    let finish: (v: string) => void = () => {};
    handlers.set('save_project', () => new Promise<string>((r) => (finish = r)));
    const saving = useProjectStore.getState().saveProject({ name: 'Renamed' });
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'save_project')).toBe(true));
    await replace();
    const after = useProjectStore.getState();
    const expected = { currentProject: after.currentProject, projectPath: after.projectPath, isDirty: after.isDirty, isExample: after.isExample };
    const steps = useHistoryStore.getState().current;
    finish('/p/shot.qvane');
    expect(await saving).toBe(true);
    const s = useProjectStore.getState();
    expect({ currentProject: s.currentProject, projectPath: s.projectPath, isDirty: s.isDirty, isExample: s.isExample }).toEqual(expected);
    expect(useHistoryStore.getState().current).toBe(steps);
  });

  // The loading flag is up while any document operation runs: one that ends while another
  // still runs leaves it up for that one.
  it.each([
    ['the save ends while an open still runs', 'open', 'save'],
    ['an open ends while the save still runs', 'open', 'other'],
    ['a new project is made while the save still runs', 'create', 'other'],
  ] as const)('%s: the project shows loading until both have ended', async (_what, other, firstEnding) => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: true, isLoading: false });
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    handlers.set('resolve_media_path', () => '/media/other.png');
    let finishSave: (v: string) => void = () => {};
    handlers.set('save_project', () => new Promise<string>((r) => (finishSave = r)));
    let finishOther: () => void = () => {};
    const answer = other === 'open' ? validRecord({ id: 'project-2', name: 'Other' }) : validRecord({ id: 'project-3', name: 'New' });
    handlers.set(other === 'open' ? 'load_project' : 'create_new_project', () => new Promise((r) => (finishOther = () => r(answer))));
    const loading = () => useProjectStore.getState().isLoading;

    const saving = useProjectStore.getState().saveProject();
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'save_project')).toBe(true));
    const running = other === 'open' ? useProjectStore.getState().loadProject('/p/other.qvane') : useProjectStore.getState().createProject('New');
    const otherCommand = other === 'open' ? 'load_project' : 'create_new_project';
    await vi.waitFor(() => expect(calls.some((c) => c.name === otherCommand)).toBe(true));
    expect(loading()).toBe(true);
    const [first, second] = firstEnding === 'save' ? [saving, running] : [running, saving];
    const [endFirst, endSecond] = firstEnding === 'save' ? [finishSave, finishOther] : [finishOther, finishSave];
    let loadingBetween: boolean;
    try {
      endFirst('/p/shot.qvane');
      await first;
      loadingBetween = loading();
    } finally {
      endSecond('/p/shot.qvane');
      await Promise.allSettled([first, second]);
    }
    expect(loadingBetween).toBe(true);
    expect(loading()).toBe(false);
  });

  it('an edit while the media reference is made is not half in the file: layers and timeline are of one moment', async () => {
    const { useTimelineStore } = await import('../stores/timelineStore');
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: true });
    useTimelineStore.setState({ project: null });
    handlers.set('create_filepath_media_asset', () => {
      // One edit adds a layer and its animated track.
      useLayerStackStore.setState({ items: [{ id: 'blur', kind: 'effect', type: 'blur', parameters: {} }] });
      useTimelineStore.setState({ project: { id: 'anim', name: 'Shot', duration: 2, frameRate: 30, tracks: [] } as never });
      useProjectStore.getState().markDirty();
      return { type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' };
    });
    handlers.set('save_project', (args) => args.path);
    try {
      expect(await useProjectStore.getState().saveProject()).toBe(true);
    } finally {
      useTimelineStore.setState({ project: null });
    }
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as { items: unknown[]; animation: { project: unknown } };
    expect([saved.items, saved.animation.project]).toEqual([[], null]);
    expect(useProjectStore.getState().isDirty).toBe(true);
  });

  it('a save without edits meanwhile marks the document clean and keeps unknown record members', async () => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord({ thumbnail: 'data:image/jpeg;base64,OLD' }), projectPath: '/p/shot.qvane', isDirty: true });
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    handlers.set('save_project', (args) => args.path);
    expect(await useProjectStore.getState().saveProject({ name: 'Renamed' })).toBe(true);
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as Record<string, unknown>;
    expect(saved.name).toBe('Renamed');
    expect(saved.audioTracks).toEqual({ kept: true });
    // No picture could be made here, so the earlier save's one is not written again.
    expect(saved).not.toHaveProperty('thumbnail');
    expect(useProjectStore.getState().isDirty).toBe(false);
  });

  it('a name given at saving stays when edits made before the save are undone and redone', async () => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: false });
    useHistoryStore.getState().resetHistory('Opened project Shot');
    useLayerStackStore.setState({ items: [{ id: 'blur', kind: 'effect', type: 'blur', parameters: {} }] });
    useHistoryStore.getState().recordHistoryStep('Added blur');
    handlers.set('create_filepath_media_asset', () => ({ type: 'image', referenceType: 'relative', path: 'shot.png', filename: 'shot.png' }));
    handlers.set('save_project', (args) => args.path);
    expect(await useProjectStore.getState().saveProject({ name: 'Final cut' })).toBe(true);
    await useHistoryStore.getState().undo();
    expect(useLayerStackStore.getState().items).toEqual([]);
    expect(useProjectStore.getState().currentProject?.name).toBe('Final cut');
    await useHistoryStore.getState().redo();
    expect(useProjectStore.getState().currentProject?.name).toBe('Final cut');
    // The next save writes the name chosen last.
    expect(await useProjectStore.getState().saveProject()).toBe(true);
    const saves = calls.filter((c) => c.name === 'save_project');
    expect((saves[saves.length - 1].args.project as { name: string }).name).toBe('Final cut');
  });
});

describe('opening media', () => {
  it('a failed image open leaves no undo step of the replaced document', async () => {
    const { openImageAsDocument } = await import('./openMedia');
    await openCanvas('/media/a.png');
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: false });
    useHistoryStore.getState().resetHistory('Opened project Shot');
    useLayerStackStore.setState({ items: [{ id: 'x', kind: 'effect', type: 'blur' }] });
    useHistoryStore.getState().recordHistoryStep('Added blur');
    useProjectStore.setState({ isDirty: false });
    handlers.set('load_and_store_image', () => {
      throw 'unsupported image format';
    });
    await expect(openImageAsDocument('/media/broken.png')).rejects.toBe('unsupported image format');
    expect(useHistoryStore.getState().canUndo).toBe(false);
    await useHistoryStore.getState().undo();
    expect(useLayerStackStore.getState().items).toEqual([]);
    expect(useImageStore.getState().originalImageData).toBeNull();
  });
});

describe('adding an effect as soon as an opened picture shows', () => {
  it('keeps the effect beside the base layer, however late the picture is imported', async () => {
    handlers.set('load_and_store_image', () => null);
    handlers.set('load_image', () => frameAnswer(8, 4));
    let imported: () => void = () => {};
    handlers.set('import_asset_path', (args) => new Promise((resolve) => (imported = () => resolve({ id: 'asset-1', path: args.path, width: 8, height: 4 }))));
    // The user adds a blur the moment the picture is there (the effects search opens with it).
    const stop = useImageStore.subscribe((s, before) => {
      if (s.originalImageData && !before.originalImageData) addEffectLayer({ type: 'blur', parameters: {} });
    });
    try {
      const opening = openImageAsDocument('/media/a.png', { skipGuard: true });
      await vi.waitFor(() => expect(calls.some((c) => c.name === 'import_asset_path')).toBe(true));
      imported();
      expect(await opening).toBe(true);
    } finally {
      stop();
    }
    expect(useLayerStackStore.getState().items.map((i) => i.type)).toEqual(['image', 'blur']);
  });
});

describe('closing', () => {
  it('an edited picture opened as a new document (no project record yet) asks before closing or switching', async () => {
    const { confirmDiscardOrSave } = await import('./projectActions');
    await openCanvas('/media/a.png');
    useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: true });
    const steps: [() => Promise<boolean>, string][] = [
      [() => closeProject(), 'closing'],
      [() => confirmDiscardOrSave(), 'switching'],
    ];
    for (const [step, word] of steps) {
      const answered = step();
      await vi.waitFor(() => expect(useConfirmStore.getState().open).toBe(true));
      expect(useConfirmStore.getState().props?.content).toBe(`You have unsaved changes. Save them before ${word}?`);
      useConfirmStore.getState().answer('cancel');
      expect(await answered).toBe(false);
      expect(useImageStore.getState().originalImageData).not.toBeNull();
    }
  });

  it('a second close within 450 ms leaves the question open; after 450 ms it closes without saving', async () => {
    await openCanvas();
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: true });
    let now = 1_000_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    const first = closeProject({ forceDiscardIfPromptArmed: true });
    await vi.waitFor(() => expect(useConfirmStore.getState().open).toBe(true));
    now += 200;
    expect(await closeProject({ forceDiscardIfPromptArmed: true })).toBe(false);
    expect(useConfirmStore.getState().open).toBe(true);
    now += 300;
    expect(await closeProject({ forceDiscardIfPromptArmed: true })).toBe(true);
    expect(await first).toBe(false);
    expect(useConfirmStore.getState().open).toBe(false);
    expect(useProjectStore.getState().currentProject).toBeNull();
    expect(calls.some((c) => c.name === 'save_project')).toBe(false);
    vi.mocked(Date.now).mockRestore();
  });
});

describe('undo across a source change', () => {
  it('reverts the stack and reports the lost image once', async () => {
    await openCanvas('/media/a.png');
    useHistoryStore.getState().resetHistory('Loaded image a.png');
    await openCanvas('/media/b.png');
    useLayerStackStore.setState({ items: [{ id: 'x', kind: 'effect', type: 'blur' }] });
    useHistoryStore.getState().recordHistoryStep('Added blur');
    handlers.set('load_image', () => {
      throw 'No such file or directory';
    });
    await useHistoryStore.getState().undo();
    expect(useLayerStackStore.getState().items).toEqual([]);
    await useHistoryStore.getState().redo();
    await useHistoryStore.getState().undo();
    const banners = useErrorBannerStore.getState().entries.filter((e) => e.title === 'History restore failed: image bytes lost');
    expect(banners).toHaveLength(1);
    expect(banners[0].detail).toBe(
      'Couldn\'t re-load "/media/a.png" during undo/redo. The stack reverted but the canvas image did not.',
    );
  });
});

describe('recent projects', () => {
  it('an earlier list answering last does not bring back a row removed meanwhile', async () => {
    const { useRecentStore } = await import('./recentStore');
    const row = (name: string) => ({ path: `/p/${name}.qvane`, name: `${name}.qvane`, kind: 'project', last_opened: 1, width: 8, height: 4 });
    let list = [row('a'), row('b')];
    handlers.set('remove_recent_file', (args) => {
      list = list.filter((e) => e.path !== args.path);
      return null;
    });
    // The list read after the first removal answers only after the second removal's list.
    let answerLate: () => void = () => {};
    let reads = 0;
    handlers.set('get_recent_files', () => {
      const answer = [...list];
      reads += 1;
      return reads === 1 ? new Promise((resolve) => (answerLate = () => resolve(answer))) : answer;
    });
    const first = useRecentStore.getState().remove('/p/a.qvane');
    await vi.waitFor(() => expect(reads).toBe(1));
    await useRecentStore.getState().remove('/p/b.qvane');
    expect(useRecentStore.getState().recentFiles).toEqual([]);
    answerLate();
    await first;
    expect(useRecentStore.getState().recentFiles).toEqual([]);
    expect(useRecentStore.getState().isLoading).toBe(false);
  });
});

describe('undo pressed again while an image reloads', () => {
  it('ends on the image of the step it stopped at, whatever order the reloads answer in', async () => {
    await openCanvas('/media/a.png');
    useHistoryStore.getState().resetHistory('Loaded image a.png');
    for (const name of ['b', 'c']) {
      await openCanvas(`/media/${name}.png`);
      useLayerStackStore.setState({ items: [{ id: name, kind: 'effect', type: 'blur' }] });
      useHistoryStore.getState().recordHistoryStep(`Added ${name}`);
    }
    // Each picture answers with a size of its own; b's answer comes last.
    const sizes: Record<string, number> = { '/media/a.png': 2, '/media/b.png': 3, '/media/c.png': 4 };
    let releaseB: () => void = () => {};
    handlers.set('load_image', (args) => {
      const path = String(args.path);
      const answer = frameAnswer(sizes[path], 1);
      if (path !== '/media/b.png') return answer;
      return new Promise<ArrayBuffer>((resolve) => (releaseB = () => resolve(answer)));
    });
    const first = useHistoryStore.getState().undo();
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'load_image' && c.args.path === '/media/b.png')).toBe(true));
    const second = useHistoryStore.getState().undo();
    await Promise.resolve();
    releaseB();
    await Promise.all([first, second]);
    await vi.waitFor(() => expect(useHistoryStore.getState().isApplying).toBe(false));
    expect(useHistoryStore.getState().current?.label).toBe('Loaded image a.png');
    expect(useLayerStackStore.getState().items).toEqual([]);
    const image = useImageStore.getState();
    expect([image.imagePath, image.originalDimensions]).toEqual(['/media/a.png', { width: 2, height: 1 }]);
    // The native side read a last as well.
    const reads = calls.filter((c) => c.name === 'load_image').map((c) => c.args.path);
    expect(reads[reads.length - 1]).toBe('/media/a.png');
  });
});

describe('saving while an undo reloads its image', () => {
  it('writes the picture of the step the undo went back to beside its layers', async () => {
    await openCanvas('/media/a.png');
    useHistoryStore.getState().resetHistory('Loaded image a.png');
    await openCanvas('/media/b.png');
    useLayerStackStore.setState({ items: [{ id: 'b', kind: 'effect', type: 'blur' }] });
    useHistoryStore.getState().recordHistoryStep('Added b');
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: true });
    handlers.set('create_filepath_media_asset', (args) => ({ type: 'image', referenceType: 'relative', path: args.path, filename: 'shot.png' }));
    handlers.set('save_project', (args) => args.path);
    // The undo's read of a.png answers only after Save was pressed.
    let releaseA: () => void = () => {};
    handlers.set('load_image', () => new Promise<ArrayBuffer>((resolve) => (releaseA = () => resolve(frameAnswer(2, 1)))));
    const undo = useHistoryStore.getState().undo();
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'load_image' && c.args.path === '/media/a.png')).toBe(true));
    const saving = useProjectStore.getState().saveProject();
    // The save goes as far as it can before the read answers.
    await new Promise((r) => setTimeout(r, 0));
    releaseA();
    await undo;
    expect(await saving).toBe(true);
    const saved = calls.find((c) => c.name === 'save_project')!.args.project as { items: unknown[] };
    expect(saved.items).toEqual([]);
    expect(calls.find((c) => c.name === 'create_filepath_media_asset')!.args.path).toBe('/media/a.png');
  });
});

describe('undo while another project opens', () => {
  it('puts nothing of the replaced document into the one being opened', async () => {
    const { documentParts } = await import('./documentParts');
    const { useTimelineStore } = await import('../stores/timelineStore');
    const mappingOf = (id: string) => [{ id, enabled: true, target: { effectId: 'fx', parameterPath: 'amount' } }];
    handlers.set('resolve_media_path', () => '/media/shot.png');
    handlers.set('load_image', () => frameAnswer(8, 4));
    handlers.set('load_project', () => validRecord({ name: 'First', controlBindings: mappingOf('first') }));
    expect(await useProjectStore.getState().loadProject('/p/first.qvane')).toBe(true);
    useLayerStackStore.setState({ items: [{ id: 'old', kind: 'effect', type: 'blur' }] });
    useHistoryStore.getState().recordHistoryStep('Added blur');
    // The second document's restore waits on the native side while the user presses Undo.
    let release: () => void = () => {};
    let reached: () => void = () => {};
    const waiting = new Promise<void>((resolve) => (reached = resolve));
    handlers.set('clear_image_state', () => {
      reached();
      return new Promise<null>((resolve) => (release = () => resolve(null)));
    });
    const second = {
      id: 'anim-2', name: 'Second', duration: 2, frameRate: 30, frameStep: 1, tracks: [], createdAt: 'x', updatedAt: 'x',
    };
    handlers.set('load_project', () =>
      validRecord({ name: 'Second', controlBindings: mappingOf('second'), animation: { enabled: true, previewMode: 'animation', project: second } }),
    );
    const opening = useProjectStore.getState().loadProject('/p/second.qvane');
    await waiting;
    await useHistoryStore.getState().undo();
    release();
    expect(await opening).toBe(true);
    expect(documentParts().getControlBindings()).toEqual(mappingOf('second'));
    expect(useProjectStore.getState().currentProject?.name).toBe('Second');
    expect(useProjectStore.getState().isDirty).toBe(false);
    expect(useTimelineStore.getState().project?.id).toBe('anim-2');
    expect(useHistoryStore.getState().current?.label).toBe('Opened project Second');
  });
});

describe('another project opened or the project closed while an undo reloads its picture', () => {
  // Undo goes back across a change of picture: a.png is read again, and its answer is held
  // until the open or the close has done all it does without waiting for it.
  async function undoHeldAcrossPictures() {
    await openCanvas('/media/a.png');
    useHistoryStore.getState().resetHistory('Loaded image a.png');
    await openCanvas('/media/b.png');
    useLayerStackStore.setState({ items: [{ id: 'b', kind: 'effect', type: 'blur' }] });
    useHistoryStore.getState().recordHistoryStep('Added b');
    // Saved as it is: closing asks nothing.
    useProjectStore.setState({ isDirty: false });
    let release: () => void = () => {};
    handlers.set('load_image', (args) => {
      const answer = frameAnswer(args.path === '/media/a.png' ? 2 : 8, args.path === '/media/a.png' ? 1 : 4);
      if (args.path !== '/media/a.png') return answer;
      return new Promise<ArrayBuffer>((resolve) => (release = () => resolve(answer)));
    });
    const undo = useHistoryStore.getState().undo();
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'load_image' && c.args.path === '/media/a.png')).toBe(true));
    return { undo, release: () => release() };
  }

  // What each action leaves: the picture it shows (null for none) and its path.
  const cases: [string, () => Promise<unknown>, { shown: boolean; path: string | null }][] = [
    ['open', () => useProjectStore.getState().loadProject('/p/second.qvane'), { shown: true, path: '/media/shot.png' }],
    ['close', () => closeProject(), { shown: false, path: null }],
    ['open a picture as a new document', () => openImageAsDocument('/media/c.png', { skipGuard: true }), { shown: true, path: '/media/c.png' }],
    [
      'new blank project',
      () => createBlankProject({ ...initialNewProject(), name: 'Blank', width: 4, height: 2 }).then(() => true),
      { shown: true, path: null },
    ],
  ];

  it.each(cases)('%s: the late picture of the earlier document lands on neither side', async (_what, act, expected) => {
    handlers.set('resolve_media_path', () => '/media/shot.png');
    handlers.set('load_project', () => validRecord({ name: 'Second' }));
    handlers.set('create_blank_project', () => frameAnswer(4, 2));
    handlers.set('create_new_project', () => ({ ...validRecord({ name: 'Blank' }) }));
    handlers.set('load_and_store_image', () => ({ width: 8, height: 4 }));
    handlers.set('import_asset_path', () => ({ assetId: 'c', width: 8, height: 4, filename: 'c.png', mime: 'image/png' }));
    const held = await undoHeldAcrossPictures();
    const before = calls.length;
    let settled = false;
    const done = act().finally(() => (settled = true));
    // The read answers as late as the action lets it: after all it does without waiting for it.
    await vi.waitFor(() => expect(settled || calls.length === before).toBe(true));
    const released = calls.length;
    held.release();
    expect(await done).toBe(true);
    await held.undo;
    // Nothing of the action reached the native side before the read had answered.
    expect(calls.slice(before, released).map((c) => c.name)).toEqual([]);
    const image = useImageStore.getState();
    expect(image.originalImageData !== null).toBe(expected.shown);
    if (expected.shown) expect(image.imagePath).toBe(expected.path);
    expect(useProjectStore.getState().isDirty).toBe(false);
  });
});

describe('relink', () => {
  it('locating while the project saves is refused with the wait message', async () => {
    const { useRelinkStore, WAIT_FOR_PROJECT } = await import('./relinkStore');
    useRelinkStore.setState({
      sources: [{ id: '/gone.png', path: '/gone.png', filename: 'gone.png', kind: 'image', owners: [], error: 'x', videoIds: [], lutIds: [], audioIds: [], archiveOwned: false }],
    });
    useProjectStore.setState({ isLoading: true });
    expect(await useRelinkStore.getState().relink('/gone.png', '/new.png')).toBe(false);
    expect(useRelinkStore.getState().error).toBe(WAIT_FOR_PROJECT);
    expect(calls.some((c) => c.name === 'validate_project_relink')).toBe(false);
    useProjectStore.setState({ isLoading: false });
  });
});

describe('restoring animation', () => {
  it('drops kernel tracks with their regions, sorts keyframes and regenerates untouched automatic regions', async () => {
    const { installDocumentParts } = await import('./documentParts');
    const { useTimelineStore } = await import('../stores/timelineStore');
    const key = (timestamp: number, value: number, presetInstanceId?: string) => ({ id: `k${timestamp}`, timestamp, value, presetInstanceId });
    const project = {
      tracks: [
        { id: 'kernel', effectId: 'rd', parameterPath: 'engine', keyframes: [key(0, 1)] },
        { id: 'plain', effectId: 'blur', parameterPath: 'radius', keyframes: [key(2, 5), key(1, 4), key(1, 3)] },
        { id: 'auto', effectId: 'blur', parameterPath: 'amount', keyframes: [key(0, 1, 'stale'), key(3, 9), key(1, 1, 'stale')] },
        { id: 'edited', effectId: 'blur', parameterPath: 'angle', keyframes: [key(0, 7, 'mine')] },
      ],
      presetInstances: [
        { id: 'rd-region', trackId: 'kernel' },
        { id: 'stale', trackId: 'auto', source: 'effect-auto' },
        { id: 'mine', trackId: 'edited', source: 'effect-auto', userModified: true },
      ],
    };
    handlers.set('load_project', () =>
      validRecord({
        media: { primary: { type: 'image', referenceType: 'filepath', filename: 'blank-canvas', dimensions: { width: 8, height: 4 } } },
        items: [{ id: 'rd', kind: 'effect', type: 'reaction_diffusion', parameters: {} }, { id: 'blur', kind: 'effect', type: 'blur', parameters: {} }],
        animation: { enabled: true, previewMode: 'animation', project },
      }),
    );
    handlers.set('create_blank_canvas', () => frameAnswer(8, 4, [0, 0, 0, 0]));
    const asked: string[] = [];
    const restore = installDocumentParts({
      generateRegionKeyframes: (instance) => {
        asked.push((instance as { id: string }).id);
        return [{ timestamp: 0.5, value: 2, interpolation: 'linear' }];
      },
    });
    try {
      expect(await useProjectStore.getState().loadProject('/p/anim.qvane')).toBe(true);
    } finally {
      restore();
    }
    const restored = useTimelineStore.getState().project as typeof project;
    expect(restored.tracks.map((t) => t.id)).toEqual(['plain', 'auto', 'edited']);
    expect(restored.presetInstances.map((r) => r.id)).toEqual(['stale', 'mine']);
    expect(restored.tracks[0].keyframes.map((k) => k.value)).toEqual([4, 3, 5]);
    expect(restored.tracks[1].keyframes.map((k) => [k.timestamp, k.value, k.presetInstanceId])).toEqual([
      [0.5, 2, 'stale'],
      [3, 9, undefined],
    ]);
    expect(restored.tracks[2].keyframes).toEqual(project.tracks[3].keyframes);
    expect(asked).toEqual(['stale']);
    expect((useProjectStore.getState().currentProject as unknown as { animation: { project: unknown } }).animation.project).toEqual(restored);
  });
});

describe('edits of layers, groups and scenes mark the open project changed', () => {
  const blur = { id: 'B', kind: 'effect', type: 'blur', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: { radius: 0.2 } };
  const group = { id: 'G', kind: 'group', name: 'Look', enabled: true, opacity: 1, blendMode: 'normal', children: [] };
  const scene = {
    id: 'S',
    kind: 'scene3d',
    name: '',
    enabled: true,
    cameraId: 'cam',
    children: [{ id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, parameters: { yaw: 0, pitch: 6, distance: 2.25, fov: 45 } }],
  };

  it.each([
    ['an effect parameter', () => updateEffect('B', { parameters: { radius: 0.5 } })],
    ['a value written without its own step', () => updateParameterSilently('B', 'radius', 0.7)],
    ['a group', () => updateGroup('G', { opacity: 0.5 })],
    ['a scene node', () => updateSceneNode('S', 'cam', { parameters: { yaw: 5 } })],
  ])('%s', (_name, edit) => {
    useProjectStore.setState({ currentProject: validRecord(), projectPath: '/p/shot.qvane', isDirty: false });
    useLayerStackStore.setState({ items: structuredClone([blur, group, scene]) as never });
    const changesBefore = useProjectStore.getState().changeCount;
    expect(edit()).toBe(true);
    expect(useProjectStore.getState().isDirty).toBe(true);
    expect(useProjectStore.getState().changeCount).toBeGreaterThan(changesBefore);
    expect(calls.filter((c) => c.name === 'mark_project_dirty')).toHaveLength(1);
  });
});
