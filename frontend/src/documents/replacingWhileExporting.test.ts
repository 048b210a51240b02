// An animation export renders every frame from the document that is open on the native side
// (its source picture, assets and videos): while it runs, that document may be neither closed
// nor replaced, by the person (the File menu, a dropped file, a file the system opens) or by a
// client, and nothing of it is cleared.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../automation/fakeBridge')).fakeBridge);

const { handlers, callNames, resetFakeBridge } = await import('../automation/fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('../automation/methods');
const { createBlankProject, initialNewProject } = await import('../canvas/dialogs/newProjectModel');
const { openByPath, openProjectByPath } = await import('./openMedia');
const { closeProject } = await import('./projectActions');
const { EXPORT_HOLDS_DOCUMENT } = await import('./documentReplacement');
const flow = await import('../export/animationExport');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useHistoryStore } = await import('../history/historyStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const effect = { id: 'fx', kind: 'effect' as const, type: 'invert', name: 'Invert', opacity: 1, parameters: { depth: 0.5 } };
const choices = { format: 'mp4' as const, codec: 'h264', quality: 85, audio: 'none' as const, keepFrames: false, encoderUsable: true };

// The commands that clear or replace the open document on the native side.
const REPLACING = ['cancel_render', 'clear_image_state', 'clear_effect_cache', 'close_current_project', 'load_project', 'load_image', 'import_asset_path', 'create_blank_project', 'load_and_store_image'];

// Each way of closing or replacing the open document while the export runs.
const ENTRY_POINTS: [string, () => Promise<unknown>][] = [
  ['closing the project', () => closeProject()],
  ['a picture the system opens', () => openByPath('/in/next.png')],
  ['a project dropped on the window or opened by the system', () => openByPath('/in/other.qvane')],
  ['a project opened from the File menu', () => openProjectByPath('/in/other.qvane')],
  ['a new project from the dialog', () => createBlankProject({ ...initialNewProject(), name: 'Blank', width: 4, height: 2 })],
  ['a picture asked for by a client', () => dispatchMethod('load_image', { path: '/in/next.png', _requestId: ctx.requestId }, ctx)],
];

let finishExport: () => void = () => {};

beforeEach(async () => {
  resetFakeBridge();
  const run = new Promise((resolve) => (finishExport = () => resolve(null)));
  handlers.set('plugin:dialog|save', () => '/out/clip.mp4');
  handlers.set('export_animation', () => run);
  useProjectStore.setState({ currentProject: { name: 'Shot' } as never, projectPath: '/p/shot.qvane', isDirty: false, isExample: false, error: null });
  useImageStore.setState({ originalImageData: { width: 2, height: 1, data: new Uint8ClampedArray(8) } as unknown as ImageData, originalDimensions: { width: 2, height: 1 }, imagePath: '/media/shot.png' });
  useLayerStackStore.setState({ items: [structuredClone(effect)], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
  useAnimationStore.getState().createProject('Shot', 1, 30);
  useHistoryStore.getState().resetHistory('Earlier work');
  useErrorBannerStore.setState({ entries: [] });
  useDialogStore.getState().openExportDialog('animation');
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  void flow.startAnimationExport(choices);
  await vi.waitFor(() => expect(callNames()).toContain('export_animation'));
});

afterEach(async () => {
  finishExport();
  await vi.waitFor(() => expect(flow.useAnimationExportStore.getState().stage).toBe('configure'));
});

describe('closing or replacing the document while an animation export runs', () => {
  it.each(ENTRY_POINTS)('%s is refused, saying why, and the document stays whole', async (_what, replace) => {
    const image = useImageStore.getState().originalImageData;
    const items = useLayerStackStore.getState().items;
    const history = useHistoryStore.getState().current;
    const before = callNames().length;
    const answer = await replace().then(
      (value) => ({ value }),
      (err: unknown) => ({ error: String(err) }),
    );
    // Refused: an answer of false with the reason in the error banner, or a failure naming it.
    if ('value' in answer) {
      expect(answer.value).toBe(false);
      expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toContain(EXPORT_HOLDS_DOCUMENT);
    } else {
      expect(answer.error).toContain(EXPORT_HOLDS_DOCUMENT);
    }
    expect(callNames().slice(before).filter((name) => REPLACING.includes(name))).toEqual([]);
    expect(useImageStore.getState().originalImageData).toBe(image);
    expect(useLayerStackStore.getState().items).toBe(items);
    const s = useProjectStore.getState();
    expect([s.currentProject?.name, s.projectPath]).toEqual(['Shot', '/p/shot.qvane']);
    expect(useHistoryStore.getState().current).toBe(history);
  });

  it('lets the project close once the export has ended', async () => {
    finishExport();
    await vi.waitFor(() => expect(flow.useAnimationExportStore.getState().stage).toBe('configure'));
    expect(await closeProject()).toBe(true);
    expect(callNames()).toContain('close_current_project');
    expect(useProjectStore.getState().currentProject).toBeNull();
  });
});
