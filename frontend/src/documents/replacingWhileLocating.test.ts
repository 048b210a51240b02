import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../automation/fakeBridge')).fakeBridge);

const { handlers, calls, callNames, resetFakeBridge } = await import('../automation/fakeBridge');
const { invoke } = await import('../bridge');
const { clearLogRing, recentLogRecords, setLogForwarder } = await import('../shell/logger');
const { createExitFlow } = await import('../shell/listeners');
const { installUpdate, useUpdateStore } = await import('../help/updates/updateStore');
const { dispatchMethod } = await import('../automation/methods');
const { createBlankProject, initialNewProject } = await import('../canvas/dialogs/newProjectModel');
const { openByPath, openExampleById, openImageAsDocument, openProjectByPath, openVideoAsDocument } = await import('./openMedia');
const { closeProject } = await import('./projectActions');
const { useRelinkStore, WAIT_FOR_PROJECT } = await import('./relinkStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useHistoryStore } = await import('../history/historyStore');
const { useConfirmStore } = await import('../stores/confirmStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const effect = { id: 'fx', kind: 'effect' as const, type: 'invert', name: 'Invert', opacity: 1, parameters: { depth: 0.5 } };
/** A command answer of pixels with the 9-byte plain header. */
function plainFrame(width: number, height: number): ArrayBuffer {
  const bytes = new Uint8Array(9 + width * height * 4);
  new DataView(bytes.buffer).setUint32(0, width, true);
  new DataView(bytes.buffer).setUint32(4, height, true);
  return bytes.buffer;
}

const CREATE = 'Finish locating the media source before creating another project.';
const SOURCE = 'Finish locating the media source before opening another source.';
const PROJECT = 'Finish locating the media source before opening another project.';
const CLOSE = 'Finish locating the media source before closing the project.';
const UPDATE = 'Finish locating the media source before restarting to install the update.';
/** The locate begins while the unsaved-changes question is open, answered "Don't Save" after it. */
const QUESTION = 'the unsaved-changes question';
const originalGuard = useProjectStore.getState().confirmDiscardOrSave;

/**
 * Marks a source as being located: at once, at the unsaved-changes question, or when
 * `command` is first asked for (and answered after).
 */
function locateFrom(command: string | null): void {
  if (command === null) {
    useRelinkStore.setState({ isRelinking: true });
    return;
  }
  if (command === QUESTION) {
    useProjectStore.setState({
      confirmDiscardOrSave: async () => {
        useRelinkStore.setState({ isRelinking: true });
        return true;
      },
    });
    return;
  }
  handlers.set(command, () => {
    useRelinkStore.setState({ isRelinking: true });
    return null;
  });
}

// Each way of replacing the open document, the command during which a locate begins (null:
// one runs already when it is asked for) and the text it is refused with.
const ENTRY_POINTS: [string, () => Promise<unknown>, string | null, string][] = [
  ['a new project from the dialog', () => createBlankProject({ ...initialNewProject(), name: 'Blank', width: 4, height: 2 }), null, CREATE],
  ['a picture opened as a new document', () => openImageAsDocument('/in/next.png', { skipGuard: true }), null, SOURCE],
  ['a video opened as a new document', () => openVideoAsDocument('/in/next.mp4', { skipGuard: true }), null, SOURCE],
  [
    'a new project asked for by a client, the locate beginning while the client is checked',
    () => dispatchMethod('new_project', { width: 4, height: 2, _requestId: ctx.requestId }, ctx),
    'begin_automation_request',
    CREATE,
  ],
  [
    'a picture asked for by a client, the locate beginning at the unsaved-changes question',
    () => dispatchMethod('load_image', { path: '/in/next.png', _requestId: ctx.requestId }, ctx),
    QUESTION,
    SOURCE,
  ],
  [
    'a video asked for by a client, the locate beginning while the client is checked',
    () => dispatchMethod('import_media', { kind: 'video', path: '/in/next.mp4', _requestId: ctx.requestId }, ctx),
    'begin_automation_request',
    SOURCE,
  ],
];

beforeEach(() => {
  resetFakeBridge();
  handlers.set('create_blank_project', () => plainFrame(4, 2));
  handlers.set('load_image', () => plainFrame(4, 2));
  handlers.set('import_asset_path', () => ({ assetId: 'next', width: 4, height: 2, filename: 'next.png', mime: 'image/png' }));
  handlers.set('import_video_source', () => ({ videoId: 'v-next', meta: { avgFrameRate: 30, nbFrames: 60 } }));
  handlers.set('decode_video_frame', () => plainFrame(4, 2));
  // A saved, clean project is open: nothing asks before it is replaced.
  useProjectStore.setState({ currentProject: { name: 'Shot' } as never, projectPath: '/p/shot.qvane', isDirty: false, isExample: false, error: null });
  useImageStore.setState({ originalImageData: { width: 2, height: 1, data: new Uint8ClampedArray(8) } as unknown as ImageData, originalDimensions: { width: 2, height: 1 } });
  useLayerStackStore.setState({ items: [structuredClone(effect)], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
  useHistoryStore.getState().resetHistory('Earlier work');
  useRelinkStore.getState().reset();
  useErrorBannerStore.setState({ entries: [] });
  useUpdateStore.getState().reset();
  clearLogRing();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useRelinkStore.setState({ isRelinking: false });
  useProjectStore.setState({ confirmDiscardOrSave: originalGuard });
});

describe('replacing the document while a missing source is being located', () => {
  it.each(ENTRY_POINTS)('%s is refused before anything of the open document is cleared', async (_what, replace, during, text) => {
    locateFrom(during);
    const project = useProjectStore.getState().currentProject;
    const image = useImageStore.getState().originalImageData;
    const items = useLayerStackStore.getState().items;
    const history = useHistoryStore.getState().current;
    await expect(replace()).rejects.toThrow(text);
    // Nothing on the native side was cleared or replaced, and the page keeps all it showed.
    expect(callNames().filter((name) => name !== 'begin_automation_request')).toEqual([]);
    expect(useImageStore.getState().originalImageData).toBe(image);
    expect(useLayerStackStore.getState().items).toBe(items);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['fx']);
    const s = useProjectStore.getState();
    expect([s.currentProject, s.projectPath, s.isDirty]).toEqual([project, '/p/shot.qvane', false]);
    expect(useHistoryStore.getState().current).toBe(history);
  });
});

/** Holds the first answer of `command` until `release()`; `reached` settles once it is asked for. */
function hold(command: string) {
  let reach: () => void = () => {};
  let release: () => void = () => {};
  let asked = false;
  const reached = new Promise<void>((resolve) => (reach = resolve));
  const answer = handlers.get(command);
  handlers.set(command, (args) => {
    handlers.set(command, answer ?? (() => null));
    asked = true;
    reach();
    return new Promise((resolve) => (release = () => resolve(answer ? answer(args) : null)));
  });
  return { reached, wasReached: () => asked, release: () => release() };
}

// Each way of closing or replacing the open document and the command it waits for when the
// person asks to locate a missing source.
const REPLACEMENTS: [string, () => Promise<unknown>, string][] = [
  ['closing the project', () => closeProject(), 'close_current_project'],
  ['a new project from the dialog', () => createBlankProject({ ...initialNewProject(), name: 'Blank', width: 4, height: 2 }), 'clear_image_state'],
  ['a picture opened as a new document', () => openImageAsDocument('/in/next.png', { skipGuard: true }), 'clear_image_state'],
  ['a video opened as a new document', () => openVideoAsDocument('/in/next.mp4', { skipGuard: true }), 'import_video_source'],
  [
    'a new project asked for by a client, its blank canvas still being made',
    () => dispatchMethod('new_project', { width: 4, height: 2, _requestId: ctx.requestId }, ctx),
    'create_blank_project',
  ],
  [
    'a picture asked for by a client, its media still being read',
    () => dispatchMethod('load_image', { path: '/in/next.png', _requestId: ctx.requestId }, ctx),
    'import_asset_path',
  ],
  [
    'a video asked for by a client, its media still being read',
    () => dispatchMethod('import_media', { kind: 'video', path: '/in/next.mp4', _requestId: ctx.requestId }, ctx),
    'import_video_source',
  ],
];

describe('locating a missing source while the document is being closed or replaced', () => {
  const gone = { id: '/gone.png', path: '/gone.png', filename: 'gone.png', kind: 'image' as const, owners: ['Primary source'], error: 'x', videoIds: [], lutIds: [], audioIds: [], archiveOwned: false };

  it.each(REPLACEMENTS)('%s: the locate is refused with the wait message and the replacement ends whole', async (_what, replace, waitsFor) => {
    useRelinkStore.setState({ sources: [gone], error: null });
    const held = hold(waitsFor);
    const replacing = replace();
    replacing.catch(() => {});
    try {
      await Promise.race([held.reached, replacing]);
      expect(held.wasReached()).toBe(true);
      const asked = calls.length;
      expect(await useRelinkStore.getState().relink(gone.id, '/found/gone.png')).toBe(false);
      expect(useRelinkStore.getState().error).toBe(WAIT_FOR_PROJECT);
      // The refused locate asked the native side nothing and holds nothing.
      expect(calls.length).toBe(asked);
      expect(useRelinkStore.getState().isRelinking).toBe(false);
    } finally {
      held.release();
      // A failed check lets the replacement end before the next case begins.
      await replacing.catch(() => {});
    }
    await expect(replacing).resolves.not.toBe(false);
  });
});

/**
 * Begins a locate as soon as the unsaved-changes question opens, and answers it after ("Don't
 * Save" unless told); the answer stops it doing so.
 */
function locateAtTheQuestion(answer: 'extra' | 'ok' = 'extra'): () => void {
  return useConfirmStore.subscribe((s) => {
    if (!s.pending) return;
    useRelinkStore.setState({ isRelinking: true });
    s.answer(answer, s.question);
  });
}

/** The window's close as the native side asks for it; whether the page let the app exit. */
async function closeTheWindow(flow = createExitFlow(() => invoke('approve_app_exit'))): Promise<boolean> {
  await flow();
  return callNames().includes('approve_app_exit');
}

/** "Update now" once the update was downloaded; whether the editor restarted. */
async function restartForUpdate(): Promise<boolean> {
  const downloaded = { available: true, currentVersion: '1.4.3', version: '1.5.0', downloadAndInstall: async () => {} };
  useUpdateStore.getState().setAvailable(downloaded, downloaded.version);
  await installUpdate();
  return callNames().includes('plugin:process|restart');
}

// Each way the person closes or replaces the open document (the File menu, the welcome screen,
// the window's close, an update's restart), the refusal shown while a missing source is being
// located, and the line the log has of it.
const PERSON_ENTRY_POINTS: [string, () => Promise<boolean>, string, string | null][] = [
  ['closing the project', () => closeProject(), CLOSE, null],
  ['a project opened from the File menu or the welcome screen', () => openProjectByPath('/p/other.qvane'), PROJECT, null],
  ['an example opened from the welcome screen', () => openExampleById('neon'), PROJECT, null],
  ['a picture opened from the File menu', () => openByPath('/in/next.png'), SOURCE, 'image open refused while a missing source is being located'],
  ['a video opened from the File menu', () => openByPath('/in/next.mp4'), SOURCE, 'video open refused while a missing source is being located'],
  ['closing the window', () => closeTheWindow(), CLOSE, null],
  ['restarting to install an update', restartForUpdate, UPDATE, 'update relaunch postponed'],
];
// A locate that runs when the action is asked for, or one that begins while its unsaved-changes
// question is open (the document has unsaved changes then).
const PERSON_CASES = PERSON_ENTRY_POINTS.flatMap(([what, run, text, logged]) => [
  [what, 'runs already', run, text, logged, false] as const,
  [what, 'begins at the unsaved-changes question', run, text, logged, true] as const,
]);

/** What the log says of opening documents and of the update, the routine lines left out. */
function refusalLog(): string[] {
  return recentLogRecords()
    .filter((r) => r.level === 'info' && (r.target === 'quorvane::ui::documents' || r.target === 'quorvane::updater'))
    .map((r) => r.message);
}

describe('the person closing or replacing the document while a missing source is being located', () => {
  it.each(PERSON_CASES)('%s, a locate %s: nothing changes and the person is told why', async (_what, _when, run, text, logged, atQuestion) => {
    let stop = () => {};
    if (atQuestion) {
      useProjectStore.setState({ isDirty: true });
      stop = locateAtTheQuestion();
    } else {
      locateFrom(null);
    }
    const project = useProjectStore.getState().currentProject;
    const image = useImageStore.getState().originalImageData;
    const items = useLayerStackStore.getState().items;
    const history = useHistoryStore.getState().current;
    try {
      await expect(run()).resolves.toBe(false);
    } finally {
      stop();
    }
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([text]);
    expect(useConfirmStore.getState().pending).toBeNull();
    expect(refusalLog()).toEqual(logged === null ? [] : [logged]);
    // Nothing was saved, discarded, cleared or replaced.
    expect(callNames()).toEqual([]);
    expect(useImageStore.getState().originalImageData).toBe(image);
    expect(useLayerStackStore.getState().items).toBe(items);
    const s = useProjectStore.getState();
    expect([s.currentProject, s.projectPath, s.isDirty]).toEqual([project, '/p/shot.qvane', atQuestion]);
    expect(useHistoryStore.getState().current).toBe(history);
  });

  it('the window refused while a locate runs closes when asked again once the locate ended', async () => {
    useProjectStore.setState({ isDirty: true });
    const flow = createExitFlow(() => invoke('approve_app_exit'));
    locateFrom(null);
    await expect(closeTheWindow(flow)).resolves.toBe(false);
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([CLOSE]);
    useRelinkStore.setState({ isRelinking: false });
    const stop = useConfirmStore.subscribe((s) => s.pending && s.answer('extra', s.question));
    try {
      await expect(closeTheWindow(flow)).resolves.toBe(true);
    } finally {
      stop();
    }
  });

  // The question every other close asks too (the window's, an update's restart).
  it.each([
    ['"Don\'t Save"', 'extra'],
    ['"Save"', 'ok'],
  ] as const)('the unsaved-changes question answered %s after a locate began: the document stays, unsaved', async (_answer, answer) => {
    useProjectStore.setState({ isDirty: true });
    const stop = locateAtTheQuestion(answer);
    try {
      await expect(useProjectStore.getState().confirmDiscardOrSave('closing')).resolves.toBe(false);
    } finally {
      stop();
    }
    expect(callNames()).toEqual([]);
    expect(useErrorBannerStore.getState().entries).toEqual([]);
    expect(useProjectStore.getState().isDirty).toBe(true);
  });

  // A client's open refuses with the opening's own text, not as a cancel at the question.
  it.each([
    ['a picture asked for by a client', () => dispatchMethod('load_image', { path: '/in/next.png', _requestId: ctx.requestId }, ctx), SOURCE],
    ['a project asked for by a client', () => dispatchMethod('load_project', { path: '/p/other.qvane', _requestId: ctx.requestId }, ctx), PROJECT],
    ['a new project asked for by a client', () => dispatchMethod('new_project', { width: 4, height: 2, _requestId: ctx.requestId }, ctx), CREATE],
  ])('%s, a locate beginning at the unsaved-changes question: refused with the locate text', async (_what, run, text) => {
    useProjectStore.setState({ isDirty: true });
    const stop = locateAtTheQuestion();
    try {
      await expect(run()).rejects.toThrow(text);
    } finally {
      stop();
    }
    expect(callNames().filter((name) => name !== 'begin_automation_request')).toEqual([]);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['fx']);
  });
});

// Each replacement that clears the document after its missing-media list was reset, waiting
// for the native side to close the project it replaces.
const CHECKED_DURING: [string, () => Promise<boolean>][] = [
  ['a picture opened as a new document', () => openImageAsDocument('/in/next.png', { skipGuard: true })],
  ['a video opened as a new document', () => openVideoAsDocument('/in/next.mp4', { skipGuard: true })],
];

describe('checking for missing media while the document is being replaced', () => {
  it.each(CHECKED_DURING)('%s: a check of the document that goes leaves nothing missing in the new one', async (_what, replace) => {
    // The open document has a video layer whose clip is gone.
    const clip = { id: 'clip', kind: 'effect' as const, type: 'image', name: 'Clip', opacity: 1, parameters: { sourceKind: 'video', videoPath: '/gone/clip.mp4' } };
    useLayerStackStore.setState({ items: [clip], selectedEffectIds: [], selectedEffectId: null });
    handlers.set('inspect_project_media_paths', () => [{ path: '/gone/clip.mp4', available: false, error: 'No such file' }]);
    const closing = hold('close_current_project');
    const inspecting = hold('inspect_project_media_paths');
    const replacing = replace();
    replacing.catch(() => {});
    let checking: Promise<void> = Promise.resolve();
    try {
      await Promise.race([closing.reached, replacing]);
      expect(closing.wasReached()).toBe(true);
      checking = useRelinkStore.getState().refresh();
      await Promise.race([inspecting.reached, checking]);
      expect(inspecting.wasReached()).toBe(true);
    } finally {
      closing.release();
    }
    await expect(replacing).resolves.toBe(true);
    // The answer about the document that went comes once the new one is open.
    inspecting.release();
    await checking;
    const relink = useRelinkStore.getState();
    expect([relink.sources, relink.error, relink.isChecking]).toEqual([[], null, false]);
  });
});
