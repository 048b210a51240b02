import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../automation/fakeBridge')).fakeBridge);

const { handlers, callNames, resetFakeBridge } = await import('../automation/fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('../automation/methods');
const { createBlankProject, initialNewProject } = await import('../canvas/dialogs/newProjectModel');
const { openImageAsDocument, openVideoAsDocument } = await import('./openMedia');
const { useRelinkStore } = await import('./relinkStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useHistoryStore } = await import('../history/historyStore');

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

/** Marks a source as being located: at once, or when `command` is first asked for (and answered after). */
function locateFrom(command: string | null): void {
  if (command === null) {
    useRelinkStore.setState({ isRelinking: true });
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
];

beforeEach(() => {
  resetFakeBridge();
  handlers.set('create_blank_project', () => plainFrame(4, 2));
  // A saved, clean project is open: nothing asks before it is replaced.
  useProjectStore.setState({ currentProject: { name: 'Shot' } as never, projectPath: '/p/shot.qvane', isDirty: false, isExample: false, error: null });
  useImageStore.setState({ originalImageData: { width: 2, height: 1, data: new Uint8ClampedArray(8) } as unknown as ImageData, originalDimensions: { width: 2, height: 1 } });
  useLayerStackStore.setState({ items: [structuredClone(effect)], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
  useHistoryStore.getState().resetHistory('Earlier work');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useRelinkStore.setState({ isRelinking: false });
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
