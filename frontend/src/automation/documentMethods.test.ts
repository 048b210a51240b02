import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { handlers, calls, callNames, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useHistoryStore } = await import('../history/historyStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

/** A command answer of pixels with the 9-byte plain header. */
function plainFrame(width: number, height: number): ArrayBuffer {
  const bytes = new Uint8Array(9 + width * height * 4);
  new DataView(bytes.buffer).setUint32(0, width, true);
  new DataView(bytes.buffer).setUint32(4, height, true);
  return bytes.buffer;
}

const source = () => ({ width: 2, height: 1, data: new Uint8ClampedArray(8) }) as unknown as ImageData;
const effect = { id: 'fx', kind: 'effect' as const, type: 'invert', opacity: 1, parameters: { depth: 0.5 } };

/** Makes the `nth` call of a command fail; the calls before and after answer null. */
function failOn(command: string, nth = 1): void {
  let n = 0;
  handlers.set(command, () => {
    n += 1;
    if (n === nth) throw new Error(`${command} failed`);
    return null;
  });
}

/** The answers of the commands that open documents. */
function answerCommands(): void {
  handlers.clear();
  handlers.set('create_blank_project', () => plainFrame(3, 2));
  handlers.set('load_image', () => plainFrame(2, 1));
  handlers.set('import_asset_path', () => ({ assetId: 'a1', width: 2, height: 1, filename: 'new.png', mime: 'image/png' }));
  handlers.set('import_video_source', () => ({ videoId: 'v1', meta: { avgFrameRate: 30, nbFrames: 60 } }));
  handlers.set('decode_video_frame', () => plainFrame(2, 1));
}

const created: string[] = [];
const createProject = useProjectStore.getState().createProject;

beforeEach(() => {
  resetFakeBridge();
  created.length = 0;
  // A saved, clean project is open: the unsaved-work guard lets every open through.
  useProjectStore.setState({
    currentProject: { name: 'Shot' },
    projectPath: '/work/shot.qvane',
    isDirty: false,
    createProject: async (name?: string) => void created.push(name ?? ''),
  });
  useLayerStackStore.setState({ items: [structuredClone(effect)], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
  useImageStore.setState({ originalImageData: source(), originalDimensions: { width: 2, height: 1 }, imagePath: '/in/old.png', canvasBackground: [9, 9, 9, 255] });
  useTimelineStore.setState({ project: null });
  useTimelineStore.getState().createProject('Old', 4, 30);
  useHistoryStore.getState().resetHistory('Earlier work');
  answerCommands();
});

afterEach(() => {
  useProjectStore.setState({ currentProject: null, projectPath: null, createProject });
  useTimelineStore.setState({ project: null });
  useTimelineStore.getState().setPreviewMode('still');
});

const OPENS: [string, string, Record<string, unknown>][] = [
  ['a new project', 'new_project', { width: 3, height: 2, name: 'Fresh' }],
  ['an image', 'load_image', { path: '/in/new.png' }],
  ['a video', 'import_media', { kind: 'video', path: '/in/clip.mp4' }],
];

describe('documents opened by a client', () => {
  it('leave the open document as it was when the new one cannot be read or the client went away', async () => {
    const cases: [string, string, number][] = [
      ['new_project', 'create_blank_project', 1],
      ['new_project', 'begin_automation_request', 2],
      ['load_image', 'load_image', 1],
      ['load_image', 'import_asset_path', 1],
      ['load_image', 'begin_automation_request', 1],
      ['import_media', 'import_video_source', 1],
      ['import_media', 'decode_video_frame', 1],
      ['import_media', 'begin_automation_request', 2],
    ];
    for (const [method, failing, nth] of cases) {
      const name = `${method} with ${failing} #${nth} failing`;
      const params = OPENS.find((o) => o[1] === method)![2];
      calls.length = 0;
      const [items, image, project, history] = [useLayerStackStore.getState().items, useImageStore.getState().originalImageData, useTimelineStore.getState().project, useHistoryStore.getState().current];
      failOn(failing, nth);
      await expect(call(method, params), name).rejects.toThrow(`${failing} failed`);
      answerCommands();
      expect(useLayerStackStore.getState().items, name).toBe(items);
      expect(useImageStore.getState().originalImageData, name).toBe(image);
      expect(useTimelineStore.getState().project, name).toBe(project);
      expect(useProjectStore.getState().currentProject, name).toEqual({ name: 'Shot' });
      expect(useHistoryStore.getState().current, name).toBe(history);
      expect(created, name).toEqual([]);
      expect(callNames().filter((c) => ['close_current_project', 'clear_image_state', 'load_and_store_image'].includes(c)), name).toEqual([]);
    }
  });

  it('read and check first, then replace the document, keeping the asset of a new image when the old document closes', async () => {
    const expected: Record<string, [string, Record<string, unknown>][]> = {
      new_project: [
        ['begin_automation_request', { requestId: 'req-1' }],
        ['create_blank_project', { width: 3, height: 2, colorSpace: 'srgb', fillColor: null }],
        ['begin_automation_request', { requestId: 'req-1' }],
      ],
      load_image: [
        ['load_image', { path: '/in/new.png' }],
        ['import_asset_path', { path: '/in/new.png' }],
        ['begin_automation_request', { requestId: 'req-1' }],
        ['load_and_store_image', { path: '/in/new.png' }],
        ['clear_effect_cache', {}],
        ['close_current_project', { stagedAssetId: 'a1' }],
      ],
      import_media: [
        ['begin_automation_request', { requestId: 'req-1' }],
        ['import_video_source', { path: '/in/clip.mp4' }],
        ['decode_video_frame', { videoId: 'v1', frame: 0 }],
        ['begin_automation_request', { requestId: 'req-1' }],
        ['clear_effect_cache', {}],
        ['close_current_project', {}],
      ],
    };
    for (const [name, method, params] of OPENS) {
      useProjectStore.setState({ currentProject: { name: 'Shot' }, projectPath: '/work/shot.qvane' });
      calls.length = 0;
      await call(method, params);
      const steps = calls.filter((c) => c.name !== 'mark_project_dirty').slice(0, expected[method]!.length);
      expect(steps.map((c) => [c.name, c.args]), name).toEqual(expected[method]);
    }
    // The imported asset is the locked layer zero of the image's document, without a background.
    useProjectStore.setState({ currentProject: { name: 'Shot' }, projectPath: '/work/shot.qvane' });
    const snapshot = (await call('load_image', { path: '/in/new.png' })) as { items: { locked?: boolean; parameters: Record<string, unknown> }[]; canvas: Record<string, unknown> };
    expect(snapshot.items).toEqual([expect.objectContaining({ locked: true, parameters: expect.objectContaining({ assetId: 'a1' }) })]);
    expect(snapshot.canvas).toEqual(expect.objectContaining({ imagePath: '/in/new.png', background: null }));
    expect(useHistoryStore.getState().current?.label).toBe('Opened image');
  });

  it('keep a resize that went through when the background then fails, as an undoable step', async () => {
    useTimelineStore.setState({ project: null });
    handlers.set('resize_canvas_extend', () => plainFrame(4, 1));
    handlers.set('set_canvas_background', () => {
      throw new Error('background refused');
    });
    await expect(call('set_canvas', { width: 4, height: 1, background: '#ff0000' })).rejects.toThrow('background refused');
    expect(useImageStore.getState().originalDimensions).toEqual({ width: 4, height: 1 });
    expect(useHistoryStore.getState().current?.label).toBe('AI changed canvas');
    await call('undo');
    expect(useImageStore.getState().originalDimensions).toEqual({ width: 2, height: 1 });
  });

  it('record a canvas step only when the canvas changed', async () => {
    useTimelineStore.setState({ project: null });
    handlers.set('resize_canvas_extend', () => plainFrame(4, 1));
    const cases: [string, Record<string, unknown>, string][] = [
      ['neither a size nor a background', {}, 'Earlier work'],
      ['the size it has', { width: 2, height: 1 }, 'Earlier work'],
      ['the background it has', { background: '#090909' }, 'Earlier work'],
      ['another background', { background: '#ff0000' }, 'AI changed canvas'],
      ['another size', { width: 4, height: 1 }, 'AI changed canvas'],
    ];
    for (const [name, params, label] of cases) {
      useHistoryStore.getState().resetHistory('Earlier work');
      const answer = (await call('set_canvas', params)) as { dimensions: unknown };
      expect(answer.dimensions, name).toEqual(useImageStore.getState().originalDimensions);
      expect(useHistoryStore.getState().current?.label, name).toBe(label);
      expect(useHistoryStore.getState().undoStack.length, name).toBe(label === 'Earlier work' ? 0 : 1);
    }
  });

  it('put nothing in the place of a canvas that went while it was resized', async () => {
    const { closeProject } = await import('../documents/projectActions');
    const { CANVAS_CHANGED } = await import('./methods/documents');
    useTimelineStore.setState({ project: null });
    const next = () => ({ width: 5, height: 5, data: new Uint8ClampedArray(100) }) as unknown as ImageData;
    // What the person does while the resize answer is on its way.
    const cases: [string, () => Promise<void>, number | null][] = [
      ['the project is closed', async () => void (await closeProject()), null],
      ['an undo puts another picture in its place', async () => useImageStore.setState({ originalImageData: next(), originalDimensions: { width: 5, height: 5 } }), 5],
    ];
    for (const [name, meanwhile, width] of cases) {
      useImageStore.setState({ originalImageData: source(), originalDimensions: { width: 2, height: 1 }, imagePath: '/in/old.png' });
      useHistoryStore.getState().resetHistory('Earlier work');
      handlers.set('resize_canvas_extend', async () => {
        await meanwhile();
        return plainFrame(4, 1);
      });
      await expect(call('set_canvas', { width: 4, height: 1 }), name).rejects.toThrow(CANVAS_CHANGED);
      expect(useImageStore.getState().originalDimensions?.width ?? null, name).toBe(width);
      expect(useHistoryStore.getState().undoStack, name).toEqual([]);
    }
  });
});

describe('documents opened while a missing source is being located', () => {
  it('are refused with the opening\'s own text, not as a cancel, before any command', async () => {
    const { useRelinkStore } = await import('../documents/relinkStore');
    useProjectStore.setState({ isDirty: true });
    useRelinkStore.setState({ isRelinking: true });
    const cases: [string, Record<string, unknown>, string][] = [
      ['new_project', { width: 3, height: 2 }, 'Finish locating the media source before creating another project.'],
      ['load_project', { path: '/work/other.qvane' }, 'Finish locating the media source before opening another project.'],
      ['load_example_project', { id: 'neon' }, 'Finish locating the media source before opening another project.'],
      ['load_image', { path: '/in/new.png' }, 'Finish locating the media source before opening another source.'],
      ['import_media', { kind: 'video', path: '/in/clip.mp4' }, 'Finish locating the media source before opening another source.'],
    ];
    try {
      for (const [method, params, error] of cases) {
        calls.length = 0;
        await expect(call(method, params), method).rejects.toThrow(error);
        expect(callNames(), method).toEqual([]);
      }
    } finally {
      useRelinkStore.setState({ isRelinking: false });
    }
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['fx']);
  });
});

describe('the composition name', () => {
  it('is refused without an open project to keep it, before anything changes', async () => {
    useProjectStore.setState({ currentProject: null, projectPath: null });
    const items = useLayerStackStore.getState().items;
    const replacement = [{ id: 'new', kind: 'effect', type: 'invert', parameters: {} }];
    await expect(call('update_creative_document', { updates: { name: 'Shot 2', items: replacement } })).rejects.toThrow('Open a project first.');
    expect(useLayerStackStore.getState().items).toBe(items);
    expect(useHistoryStore.getState().undoStack).toEqual([]);

    // The name it already answers passes, as does a document without one.
    for (const updates of [{ name: 'Untitled', items: replacement }, { items: replacement }]) {
      const doc = (await call('update_creative_document', { updates })) as { name: string; items: { id: string }[] };
      expect([doc.name, doc.items.map((i) => i.id)], JSON.stringify(updates)).toEqual(['Untitled', ['new']]);
    }

    useProjectStore.setState({ currentProject: { name: 'Shot' } });
    expect(((await call('update_creative_document', { updates: { name: 'Shot 2' } })) as { name: string }).name).toBe('Shot 2');
    expect(useProjectStore.getState().currentProject?.name).toBe('Shot 2');
  });
});

describe('clearing the stack', () => {
  it('takes the animation of every removed node with it in one step, so the document stays consistent', async () => {
    const group = { id: 'g', kind: 'group' as const, children: [{ ...structuredClone(effect), id: 'inner' }] };
    useLayerStackStore.setState({ items: [structuredClone(effect), group] });
    const timeline = useTimelineStore.getState();
    timeline.addTrack('fx', 'depth', undefined, 0.5);
    timeline.addTrack('inner', 'depth', undefined, 0.25);
    expect(useTimelineStore.getState().project?.tracks.map((t) => t.effectId)).toEqual(['fx', 'inner']);
    useHistoryStore.getState().resetHistory('Earlier work');

    const snapshot = (await call('clear_stack')) as { items: unknown[]; animation: { tracks: unknown[] } };
    expect(snapshot.items).toEqual([]);
    expect(snapshot.animation.tracks).toEqual([]);
    // The composition can be edited again without first repairing its animation.
    expect(((await call('update_creative_document', { updates: { name: 'Fresh' } })) as { name: string }).name).toBe('Fresh');

    await call('undo');
    await call('undo');
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['fx', 'g']);
    expect(useTimelineStore.getState().project?.tracks.map((t) => t.effectId)).toEqual(['fx', 'inner']);
  });
});

describe('composition documents', () => {
  const track = { id: 't1', effectId: 'fx', parameterPath: 'opacity', keyframes: [] };
  const range = { min: 0, max: 1, invert: false, discrete: false };
  const region = (fields: Record<string, unknown>) => ({
    id: 'r1',
    trackId: 't1',
    parameters: {},
    startTime: 0,
    endTime: 4,
    baselineValue: 1,
    overflow: 'clamp',
    loop: false,
    ...fields,
  });
  const animation = (regions: unknown[], tracks: unknown[] = [track]) => ({ id: 'anim', name: 'A', duration: 4, frameRate: 30, frameStep: 1, tracks, presetInstances: regions, createdAt: '', updatedAt: '' });

  it('refuse MIDI and OSC regions that cannot drive their parameter, and change nothing', async () => {
    const cases: [string, unknown, string][] = [
      ['a MIDI range past the parameter', animation([region({ presetType: 'midi-input', midiInput: { range: { ...range, max: 5 } } })]), "MIDI range must fit the parameter's supported range and precision."],
      ['a MIDI region without its input', animation([region({ presetType: 'midi-input' })]), "MIDI range must fit the parameter's supported range and precision."],
      ['OSC bounds that decrease', animation([region({ presetType: 'osc-input', oscInput: { inputRange: { min: 1, max: 0 }, range } })]), 'OSC input bounds must be finite and increasing.'],
      ['an OSC address outside the controls', animation([region({ presetType: 'osc-input', oscInput: { inputRange: { min: 0, max: 1 }, range, source: { address: '/elsewhere' } } })]), 'Use /quorvane/controls/ followed by 1–128 letters, numbers, underscores or hyphens for an OSC input address.'],
      ['a parameter that cannot be driven', animation([region({ trackId: 't2', presetType: 'midi-input', midiInput: { range } })], [{ ...track, id: 't2', parameterPath: 'blendMode' }]), 'This parameter is unavailable for external input.'],
    ];
    const before = useLayerStackStore.getState().items;
    const project = useTimelineStore.getState().project;
    for (const [name, anim, error] of cases) {
      await expect(call('update_creative_document', { updates: { animation: anim } }), name).rejects.toThrow(error);
      expect(useLayerStackStore.getState().items, name).toBe(before);
      expect(useTimelineStore.getState().project, name).toBe(project);
    }
    const valid = animation([region({ presetType: 'osc-input', oscInput: { inputRange: { min: 0, max: 1 }, range, source: { address: '/quorvane/controls/fade' } } })]);
    const doc = (await call('update_creative_document', { updates: { animation: valid } })) as { animation: { presetInstances: { id: string }[] } };
    expect(doc.animation.presetInstances.map((r) => r.id)).toEqual(['r1']);
  });
});

describe('composition document edits', () => {
  const anim = (range: unknown) => ({
    id: 'anim', name: 'A', duration: 4, frameRate: 30, frameStep: 1, createdAt: '', updatedAt: '',
    tracks: [{ id: 't1', effectId: 'fx', parameterPath: 'depth', keyframes: [] }],
    presetInstances: [{ id: 'r1', trackId: 't1', presetType: 'lfo-sine', parameters: {}, startTime: 0, endTime: 4, baselineValue: 0.5, overflow: 'clamp', loop: false, parameterRange: range }],
  });

  it('refuse a call without updates and a region range that is not a range, before asking the bridge or changing anything', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['no updates', {}, 'updates must be an object'],
      ['updates that are a list', { updates: [] }, 'updates must be an object'],
      ['a range given as a list', { updates: { animation: anim([0, 1]) } }, 'Invalid animation parameter range'],
      ['a range given as a number', { updates: { animation: anim(1) } }, 'Invalid animation parameter range'],
      ['a range whose minimum is not below its maximum', { updates: { animation: anim({ min: 1, max: 1 }) } }, 'Invalid animation parameter range'],
    ];
    const items = useLayerStackStore.getState().items;
    const project = useTimelineStore.getState().project;
    for (const [name, params, error] of cases) {
      calls.length = 0;
      await expect(call('update_creative_document', params), name).rejects.toThrow(error);
      expect(useLayerStackStore.getState().items, name).toBe(items);
      expect(useTimelineStore.getState().project, name).toBe(project);
      expect(useHistoryStore.getState().undoStack, name).toEqual([]);
      if (!('updates' in params) || Array.isArray(params.updates)) expect(callNames(), name).toEqual([]);
    }
    const doc = (await call('update_creative_document', { updates: { animation: anim({ min: 0, max: 1 }) } })) as { animation: { presetInstances: { parameterRange: unknown }[] } };
    expect(doc.animation.presetInstances[0]!.parameterRange).toEqual({ min: 0, max: 1 });
  });

  // The renderer knows six easings and refuses a timeline with any other name: such a document
  // would preview but fail every export and cached frame.
  it('refuse a keyframe whose interpolation is not one of the six easings, and change nothing', async () => {
    const withKey = (interpolation: unknown) => ({
      id: 'anim', name: 'A', duration: 4, frameRate: 30, frameStep: 1, createdAt: '', updatedAt: '', presetInstances: [],
      tracks: [{ id: 't1', effectId: 'fx', parameterPath: 'depth', keyframes: [{ id: 'k1', timestamp: 0, value: 0.5, interpolation }] }],
    });
    const items = useLayerStackStore.getState().items;
    const project = useTimelineStore.getState().project;
    for (const interpolation of ['bounce', 'Linear', '', 3]) {
      const name = JSON.stringify(interpolation);
      await expect(call('update_creative_document', { updates: { animation: withKey(interpolation) } }), name).rejects.toThrow('Unknown keyframe interpolation');
      expect(useLayerStackStore.getState().items, name).toBe(items);
      expect(useTimelineStore.getState().project, name).toBe(project);
    }
    const doc = (await call('update_creative_document', { updates: { animation: withKey('ease-in-out') } })) as { animation: { tracks: { keyframes: { interpolation: string }[] }[] } };
    expect(doc.animation.tracks[0]!.keyframes[0]!.interpolation).toBe('ease-in-out');
  });
});

describe('asset and Smart Select kinds', () => {
  it('refuse names that are not among their kinds, such as members every object has', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['import_creative_asset', { kind: 'constructor', path: '/in/a.png' }, 'Unknown creative asset kind'],
      ['import_creative_asset', { kind: 'toString', path: '/in/a.png' }, 'Unknown creative asset kind'],
      ['run_smart_mask', { action: 'hasOwnProperty', request: {} }, 'Unknown Smart Select action'],
    ];
    for (const [method, params, error] of cases) await expect(call(method, params), `${method} ${String(params.kind ?? params.action)}`).rejects.toThrow(error);
    expect(callNames()).toEqual([]);
  });
});

describe('imports into the open document', () => {
  // The user opens another document while the file is still being imported: its answer
  // belongs to the document that went.
  const cases: [string, Record<string, unknown>, string][] = [
    ['an image layer', { path: '/in/late.png' }, 'import_asset_path'],
    ['a 3D model', { kind: 'model', path: '/in/late.glb' }, 'import_model_asset_path'],
  ];
  const next = { id: 'next-doc-layer', kind: 'effect' as const, type: 'invert', opacity: 1, parameters: {} };

  it.each(cases)('%s answered after another document opened is not added to that one', async (_what, params, command) => {
    const { closeProject } = await import('../documents/projectActions');
    const { DOCUMENT_CHANGED } = await import('./methods/documents');
    handlers.set(command, async () => {
      await closeProject();
      useImageStore.setState({ originalImageData: source(), originalDimensions: { width: 2, height: 1 }, imagePath: '/in/next.png' });
      useLayerStackStore.setState({ items: [structuredClone(next)], selectedEffectIds: [], selectedEffectId: null });
      return { assetId: 'late', id: 'late', width: 2, height: 1, filename: 'late', mime: 'image/png' };
    });
    const method = 'kind' in params ? 'create_scene3d' : 'import_media';
    await expect(call(method, params)).rejects.toThrow(DOCUMENT_CHANGED);
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['next-doc-layer']);
  });

  it.each(cases)('%s answered while the same document stays open is added', async (_what, params, command) => {
    handlers.set(command, () => ({ assetId: 'late', id: 'late', width: 2, height: 1, filename: 'late', mime: 'image/png' }));
    const method = 'kind' in params ? 'create_scene3d' : 'import_media';
    await call(method, params);
    expect(useLayerStackStore.getState().items).toHaveLength(2);
  });

  it('a personal asset whose client check answers after another document opened is not added to that one', async () => {
    const { closeProject } = await import('../documents/projectActions');
    const { DOCUMENT_CHANGED } = await import('./methods/documents');
    const { useUserAssetStore } = await import('../library/assets/store');
    useUserAssetStore.setState({ assets: [], initialized: false, error: null });
    handlers.set('list_user_assets', () => [{ id: 'u1', title: 'Late', filename: 'late.png', kind: 'image', createdAt: 0 }]);
    handlers.set('prepare_user_asset', () => ({ kind: 'image', meta: { assetId: 'late', id: 'late', width: 2, height: 1, filename: 'late.png', mime: 'image/png' } }));
    handlers.set('begin_automation_request', async () => {
      await closeProject();
      useImageStore.setState({ originalImageData: source(), originalDimensions: { width: 2, height: 1 }, imagePath: '/in/next.png' });
      useLayerStackStore.setState({ items: [structuredClone(next)], selectedEffectIds: [], selectedEffectId: null });
      return null;
    });
    await expect(call('apply_creative_asset', { source: 'personal', id: 'u1' })).rejects.toThrow(DOCUMENT_CHANGED);
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['next-doc-layer']);
    expect(callNames()).not.toContain('prepare_user_asset');
  });

  it('a preset whose client check answers after another document opened is not applied to that one', async () => {
    const { closeProject } = await import('../documents/projectActions');
    const { DOCUMENT_CHANGED } = await import('./methods/documents');
    const { usePresetStore } = await import('../library/presets/presetStore');
    usePresetStore.setState({ presets: [], initialized: false, error: null });
    const look = { id: 'p1', name: 'Look', description: '', category: 'AI', tags: [], items: [structuredClone(effect)], createdAt: 0 };
    handlers.set('get_presets', () => [look]);
    handlers.set('begin_automation_request', async () => {
      await closeProject();
      useImageStore.setState({ originalImageData: source(), originalDimensions: { width: 2, height: 1 }, imagePath: '/in/next.png' });
      useLayerStackStore.setState({ items: [structuredClone(next)], selectedEffectIds: [], selectedEffectId: null });
      return null;
    });
    await expect(call('apply_preset', { id: 'p1' })).rejects.toThrow(DOCUMENT_CHANGED);
    expect(useLayerStackStore.getState().items.map((i) => i.id)).toEqual(['next-doc-layer']);
  });
});

describe('undo and redo by a client', () => {
  const ids = () => useLayerStackStore.getState().items.map((i) => i.id);
  /** One recorded step that adds a layer after "Earlier work". */
  function recordAddedLayer(): void {
    useLayerStackStore.setState({ items: [structuredClone(effect), { ...structuredClone(effect), id: 'fx2' }] });
    useHistoryStore.getState().recordHistoryStep('Added layer');
  }

  it('fail with the reason when the history cannot take the step, and change nothing', async () => {
    const { beginSourceTransition } = await import('../canvas/sourceTransition');
    const cases: [string, () => () => void, string, string][] = [
      ['nothing held', () => () => {}, 'undo', 'Nothing to undo'],
      ['nothing undone', () => () => {}, 'redo', 'Nothing to redo'],
      ['an edit of the user open', () => (recordAddedLayer(), useHistoryStore.getState().beginModalEdit('Canvas handle drag')), 'undo', 'Finish the current edit in the editor before undoing'],
      ['a document opening', () => (recordAddedLayer(), beginSourceTransition().end), 'undo', 'Wait until the project or media has opened before undoing'],
    ];
    for (const [name, arrange, method, refusal] of cases) {
      useLayerStackStore.setState({ items: [structuredClone(effect)] });
      useHistoryStore.getState().resetHistory('Earlier work');
      const release = arrange();
      const layers = ids();
      const current = useHistoryStore.getState().current;
      try {
        await expect(call(method), name).rejects.toThrow(refusal);
        expect(ids(), name).toEqual(layers);
        expect(useHistoryStore.getState().current, name).toBe(current);
      } finally {
        release();
      }
    }
  });
});
