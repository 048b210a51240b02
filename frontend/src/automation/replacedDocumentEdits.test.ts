import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { handlers, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { errorText } = await import('../shell/commandErrors');
const { DOCUMENT_EDITS, dispatchMethod, pageMethods } = await import('./methods');
const { toolOf } = await import('./toolCatalogue');
const { DOCUMENT_REPLACING } = await import('./methods/documents');
const { closeProject } = await import('../documents/projectActions');
const { openImageAsDocument } = await import('../documents/openMedia');
const { createBlankProject, initialNewProject } = await import('../canvas/dialogs/newProjectModel');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useHistoryStore } = await import('../history/historyStore');
const { usePresetStore } = await import('../library/presets/presetStore');
const { DOCUMENT_CHANGED } = await import('./methods/documents');
const { currentAudioSource, installAudio } = await import('../audio/audioRuntime');

setLogForwarder(async () => null);
installAudio();

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

/** What a call answered, or the text it failed with. */
const outcomeOf = (answer: Promise<unknown>) => answer.then(() => 'answered', (error: unknown) => errorText(error));

/** A command answer of pixels with the 9-byte plain header. */
function plainFrame(width: number, height: number): ArrayBuffer {
  const bytes = new Uint8Array(9 + width * height * 4);
  new DataView(bytes.buffer).setUint32(0, width, true);
  new DataView(bytes.buffer).setUint32(4, height, true);
  return bytes.buffer;
}

const effect = { id: 'fx', kind: 'effect' as const, type: 'invert', name: 'Invert', opacity: 1, parameters: { depth: 0.5 } };
const next = { id: 'next-layer', kind: 'effect' as const, type: 'invert', name: 'Next', opacity: 1, parameters: { depth: 0.5 } };

/** The record of the project the person opens: a blank canvas holding one layer of its own. */
const nextRecord = () => ({
  version: '1.0.0',
  id: 'project-next',
  name: 'Next',
  media: { primary: { type: 'image', referenceType: 'filepath', filename: 'blank-canvas', dimensions: { width: 2, height: 1 } } },
  canvas: {},
  items: [structuredClone(next)],
  animation: { enabled: false, previewMode: 'still', project: null },
});

/** Holds `command` until released; `asked` settles once the command was called. */
function hold(command: string, answer: () => unknown = () => null) {
  let release: () => void = () => {};
  let markAsked: () => void = () => {};
  const asked = new Promise<void>((resolve) => (markAsked = resolve));
  const released = new Promise<void>((resolve) => (release = resolve));
  handlers.set(command, async () => {
    markAsked();
    await released;
    return answer();
  });
  return { asked, release };
}

/**
 * The ways the person replaces or closes the open document (a clean one: nothing asks first),
 * each held at one of its host commands; the names are those of the layers it leaves.
 */
const REPLACEMENTS: [string, string, () => Promise<unknown>, () => unknown, string[]][] = [
  ['opening a project', 'load_project', () => useProjectStore.getState().loadProject('/p/next.qvane'), nextRecord, ['Next']],
  ['closing the project', 'close_current_project', () => closeProject(), () => null, []],
  ['opening an image', 'clear_image_state', () => openImageAsDocument('/in/next.png'), () => null, ['Base Image']],
  ['creating a blank project', 'clear_image_state', () => createBlankProject({ ...initialNewProject(), name: 'Blank' }), () => null, []],
];

/** Edits of the open document, each with arguments that succeed on it. */
const EDITS: [string, Record<string, unknown>][] = [
  ['add_effect', { endpointId: 'filter.sobel' }],
  ['update_effect_params', { id: 'fx', parameters: { depth: 0.25 } }],
  ['rename_layer', { id: 'fx', name: 'Renamed' }],
  ['duplicate_layers', { ids: ['fx'] }],
  ['remove_layers', { ids: ['fx'] }],
  ['clear_stack', {}],
  ['set_timeline', { duration: 3 }],
  ['apply_preset', { id: 'p1' }],
];

const look = { id: 'p1', name: 'Look', description: '', category: 'AI', tags: [], items: [structuredClone(effect)], createdAt: 0, builtin: false };

beforeEach(() => {
  resetFakeBridge();
  handlers.set('load_image', () => plainFrame(2, 1));
  handlers.set('create_blank_canvas', () => plainFrame(2, 1));
  handlers.set('create_blank_project', () => plainFrame(2, 1));
  handlers.set('create_new_project', () => ({ name: 'Blank' }));
  handlers.set('import_asset_path', () => ({ assetId: 'asset-next', id: 'asset-next', width: 2, height: 1, filename: 'next.png', mime: 'image/png' }));
  handlers.set('inspect_project_media_paths', () => []);
  handlers.set('get_presets', () => [look]);
  // A saved project without unsaved changes is open: nothing asks before it is replaced.
  useProjectStore.setState({ currentProject: { name: 'Shot' } as never, projectPath: '/p/shot.qvane', isDirty: false, isExample: false, error: null });
  useImageStore.setState({ originalImageData: { width: 2, height: 1, data: new Uint8ClampedArray(8) } as unknown as ImageData, originalDimensions: { width: 2, height: 1 } });
  useLayerStackStore.setState({ items: [structuredClone(effect)], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
  useTimelineStore.setState({ project: null });
  usePresetStore.setState({ presets: [structuredClone(look)], initialized: true, error: null });
  useHistoryStore.getState().resetHistory('Earlier work');
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false });
  useTimelineStore.setState({ project: null });
});

const layerNames = () => useLayerStackStore.getState().items.map((i) => i.name);

describe.each(REPLACEMENTS)('an edit that comes while the person is %s', (_what, command, replace, answer, stack) => {
  it.each(EDITS)('%s changes nothing and answers that the document is being replaced', async (method, params) => {
    const held = hold(command, answer);
    const replacing = replace();
    await held.asked;
    const outcome = await outcomeOf(call(method, params));
    held.release();
    await replacing;
    expect(outcome).toBe(DOCUMENT_REPLACING);
    expect(layerNames()).toEqual(stack);
  });

  it('goes through once the document is in place', async () => {
    const held = hold(command, answer);
    const replacing = replace();
    await held.asked;
    held.release();
    await replacing;
    const added = (await call('add_effect', { endpointId: 'filter.sobel' })) as { added: { name: string }[] };
    expect(layerNames()).toEqual([...stack, added.added[0]!.name]);
  });
});

describe('an edit after an open that failed', () => {
  it('goes through on the document the failure left', async () => {
    handlers.set('load_project', () => {
      throw new Error('archive is damaged');
    });
    await expect(useProjectStore.getState().loadProject('/p/bad.qvane')).rejects.toThrow('archive is damaged');
    const added = (await call('add_effect', { endpointId: 'filter.sobel' })) as { added: { name: string }[] };
    expect(layerNames()).toEqual([added.added[0]!.name]);
  });
});

describe('an edit whose wait ends while the person opens a project', () => {
  // The method waits on the host (its client check, its import); the person's open starts
  // meanwhile and is still running when the answer comes.
  const cases: [string, Record<string, unknown>, string][] = [
    ['apply_preset', { id: 'p1' }, 'begin_automation_request'],
    ['import_media', { path: '/in/late.png' }, 'import_asset_path'],
    ['create_scene3d', { kind: 'model', path: '/in/late.glb' }, 'import_model_asset_path'],
  ];

  it.each(cases)('%s adds nothing to the document that goes', async (method, params, waited) => {
    const opening = hold('load_project', nextRecord);
    let open: Promise<unknown> = Promise.resolve();
    handlers.set(waited, async () => {
      open = useProjectStore.getState().loadProject('/p/next.qvane');
      await opening.asked;
      return { assetId: 'late', id: 'late', width: 2, height: 1, filename: 'late', mime: 'image/png' };
    });
    const outcome = await outcomeOf(call(method, params));
    opening.release();
    await open;
    expect(outcome).toBe(DOCUMENT_REPLACING);
    expect(layerNames()).toEqual(['Next']);
  });
});

describe('the edits turned away while the document is replaced', () => {
  it('are edit methods the page answers', () => {
    const methods = new Set(pageMethods());
    for (const method of DOCUMENT_EDITS) {
      expect(methods.has(method), method).toBe(true);
      expect(toolOf(method)?.scope, method).toBe('edit');
    }
  });
});

describe('an edit whose wait on the host ends during or after a replacement', () => {
  const lut = (id: string, name: string) => ({ id, kind: 'effect' as const, type: 'lut', name, opacity: 1, parameters: { preset: 'custom', customPath: '/gone/look.cube' } });

  /** The project the person opens: a layer, a LUT whose file is missing (as in the open one) and an audio file. */
  const mediaRecord = () => ({
    ...nextRecord(),
    items: [structuredClone(next), lut('next-lut', 'Next look')],
    audio: { kind: 'file', inputs: [{ id: 'own', kind: 'file', path: '/in/own.wav', filename: 'own.wav', offsetSec: 0, gain: 1, muted: false }] },
  });

  /** What an edit could have changed: the layers, the path the LUT reads and the audio files. */
  const documentNow = (): { layers: unknown[]; lutPath: string | null; audio: unknown[] } => ({
    layers: layerNames(),
    lutPath: (useLayerStackStore.getState().items.find((i) => i.type === 'lut')?.parameters as { customPath?: string } | undefined)?.customPath ?? null,
    audio: (currentAudioSource()?.inputs ?? []).map((i) => i.filename),
  });
  const opened: ReturnType<typeof documentNow> = { layers: ['Next', 'Next look'], lutPath: '/gone/look.cube', audio: ['own.wav'] };
  const closed: ReturnType<typeof documentNow> = { layers: [], lutPath: null, audio: [] };

  /**
   * When the person's replacement comes: `begin` runs inside the method's wait and ends once the
   * replacement is held at one of its commands (or done), `end` lets it finish.
   */
  const timings: [string, string, () => { begin: () => Promise<void>; end: () => Promise<void> }, ReturnType<typeof documentNow>][] = [
    ['while the person opens a project', DOCUMENT_REPLACING, () => {
      const held = hold('load_project', mediaRecord);
      let open: Promise<unknown> = Promise.resolve();
      return {
        begin: async () => {
          open = useProjectStore.getState().loadProject('/p/next.qvane');
          await held.asked;
        },
        end: async () => {
          held.release();
          await open;
        },
      };
    }, opened],
    ['while the person closes the project', DOCUMENT_REPLACING, () => {
      const held = hold('close_current_project');
      let close: Promise<unknown> = Promise.resolve();
      return {
        begin: async () => {
          close = closeProject();
          await held.asked;
        },
        end: async () => {
          held.release();
          await close;
        },
      };
    }, closed],
    ['after the person opened a project', DOCUMENT_CHANGED, () => {
      handlers.set('load_project', mediaRecord);
      return { begin: async () => void (await useProjectStore.getState().loadProject('/p/next.qvane')), end: async () => {} };
    }, opened],
  ];

  // Each method with arguments that succeed on the open document, and the host command it waits on.
  const waits: [string, Record<string, unknown>, string][] = [
    ['set_audio_source', { source: 'file', path: '/in/late.wav' }, 'probe_audio_source'],
    ['edit_audio_input', { action: 'addFile', path: '/in/late.wav' }, 'probe_audio_source'],
    ['relink_media', { sourceId: '/gone/look.cube', path: '/in/look.cube' }, 'begin_automation_request'],
    ['update_creative_document', { updates: { items: [] } }, 'validate_mcp_creative_document'],
  ];

  beforeEach(() => {
    handlers.set('probe_audio_source', (a) => ({ filename: String(a.path).split('/').pop(), durationSecs: 10 }));
    handlers.set('prepare_audio_mix', () => ({ path: '/cache/mix.wav', leaseId: null }));
    handlers.set('inspect_project_media_paths', (a) => (a.paths as string[]).map((path) => ({ path, available: path !== '/gone/look.cube' })));
    handlers.set('validate_project_relink', () => ({}));
    handlers.set('probe_cube_file', () => ({ title: 'Look', size: 33, kind: '3d' }));
    useTimelineStore.setState({ audioSource: null });
    useLayerStackStore.setState({ items: [structuredClone(effect), lut('lut', 'Look')] });
  });

  describe.each(timings)('%s', (_when, text, timing, after) => {
    // A document update whose validation outlasted a whole replacement keeps the answer of its own revision check.
    const cases = text === DOCUMENT_CHANGED ? waits.filter(([method]) => method !== 'update_creative_document') : waits;

    it.each(cases)('%s changes nothing and answers the refusal', async (method, params, waited) => {
      const replacement = timing();
      const answer = handlers.get(waited) ?? (() => null);
      let first = true;
      handlers.set(waited, async (args) => {
        if (first) {
          first = false;
          await replacement.begin();
        }
        return answer(args);
      });
      const outcome = await outcomeOf(call(method, params));
      await replacement.end();
      expect(outcome).toBe(text);
      expect(documentNow()).toEqual(after);
    });
  });

  it('each goes through when no replacement runs', async () => {
    const seen: ReturnType<typeof documentNow>[] = [];
    for (const [method, params] of waits) {
      await call(method, method === 'edit_audio_input' ? { ...params, path: '/in/other.wav' } : params);
      seen.push(documentNow());
    }
    const layers = ['Invert', 'Look'];
    expect(seen).toEqual([
      { layers, lutPath: '/gone/look.cube', audio: ['late.wav'] },
      { layers, lutPath: '/gone/look.cube', audio: ['late.wav', 'other.wav'] },
      { layers, lutPath: '/in/look.cube', audio: ['late.wav', 'other.wav'] },
      { layers: [], lutPath: null, audio: ['late.wav', 'other.wav'] },
    ]);
  });
});
