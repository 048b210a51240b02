// Records as the native side writes them: empty lists and default members left out, the
// canvas background as colour text, thumbnails as bare base64 or data URLs.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers, calls } = await import('./testBridge');

const { useProjectStore } = await import('../stores/projectStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useLayerStatusStore } = await import('../layers/layerStatus');
const { setLogForwarder } = await import('../shell/logger');
const { installAnimation, keyframedLayerIds } = await import('../timeline/install');
const { backgroundText, parseBackground } = await import('./source');
const { pictureSource } = await import('./thumbnail');
const { recentProjectsFrom } = await import('./recentStore');
await import('./projectActions');

setLogForwarder(async () => null);
installAnimation();

const blankPrimary = { type: 'image', referenceType: 'relative', filename: 'blank-canvas', mimeType: 'image/png', dimensions: { width: 8, height: 4 } };

// The timeline of a blurred image layer with two keyframes on Sigma, as the native writer
// leaves it: no "presetInstances", "timelineCollapsedGroups" or "dropLastFrame", keyframes
// without "name", "bezier", "presetInstanceId" and "disabled", a track without "step".
const writtenTimeline = {
  id: 'anim-1',
  name: 'Shot',
  duration: 3.0,
  frameRate: 30.0,
  frameStep: 1,
  tracks: [
    {
      id: 'track-1',
      effectId: 'blur-1',
      parameterPath: 'sigma',
      keyframes: [
        { id: 'k0', timestamp: 0.0, value: 2.0, interpolation: 'linear' },
        { id: 'k1', timestamp: 1.0, value: 12.0, interpolation: 'linear' },
      ],
    },
  ],
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
};

function writtenRecord(extra: Record<string, unknown> = {}) {
  return {
    version: '1.0.0',
    id: 'project-1',
    name: 'Shot',
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    media: { primary: blankPrimary },
    canvas: {},
    items: [
      { kind: 'effect', id: 'image-1', type: 'image', enabled: true, opacity: 1.0, blendMode: 'normal', order: 0, parameters: { sourceKind: 'image' } },
      { kind: 'effect', id: 'blur-1', type: 'filter', enabled: true, opacity: 1.0, blendMode: 'normal', order: 1, parameters: { effectType: 'gaussian_blur', sigma: 2.0 } },
    ],
    animation: { enabled: true, previewMode: 'animation', project: writtenTimeline },
    ...extra,
  };
}

beforeEach(() => {
  handlers.clear();
  calls.length = 0;
  for (const name of ['cancel_render', 'close_current_project', 'clear_image_state', 'clear_effect_cache', 'mark_project_dirty', 'add_recent_project', 'set_canvas_background', 'create_blank_canvas']) {
    handlers.set(name, () => null);
  }
  handlers.set('inspect_project_media_paths', () => []);
  handlers.set('save_project', (args) => args.path);
  useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false, isExample: false, error: null, missingMediaFallback: null });
  useImageStore.getState().clearImage();
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  useTimelineStore.setState({ project: null });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

async function open(record: unknown): Promise<void> {
  handlers.set('load_project', () => structuredClone(record));
  expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
}

async function saveAgain(): Promise<Record<string, unknown>> {
  calls.length = 0;
  expect(await useProjectStore.getState().saveProject()).toBe(true);
  return calls.find((c) => c.name === 'save_project')!.args.project as Record<string, unknown>;
}

describe('opening a project the native side wrote', () => {
  it('a timeline without preset regions opens with its keyframes, can be edited and is saved again', async () => {
    await open(writtenRecord());
    const p = useTimelineStore.getState().project!;
    expect(p.presetInstances).toEqual([]);
    expect(p.tracks[0].keyframes.map((k) => [k.timestamp, k.value])).toEqual([
      [0, 2],
      [1, 12],
    ]);
    // The store's edits run over the restored record.
    useTimelineStore.getState().removeKeyframe('track-1', 'k1');
    expect(useTimelineStore.getState().project!.tracks[0].keyframes.map((k) => k.id)).toEqual(['k0']);
    const saved = (await saveAgain()).animation as { project: { tracks: { keyframes: unknown[] }[]; presetInstances: unknown[] } };
    expect(saved.project.tracks[0].keyframes).toHaveLength(1);
    expect(saved.project.presetInstances).toEqual([]);
  });

  it.each([
    ['still', false],
    ['animation', true],
    ['realtime', true],
  ])('a project opened in the %s mode is saved again with the same mode and timeline switch', async (previewMode, enabled) => {
    await open(writtenRecord({ animation: { enabled, previewMode, project: writtenTimeline } }));
    const saved = (await saveAgain()).animation as { enabled: boolean; previewMode: string };
    expect([saved.previewMode, saved.enabled]).toEqual([previewMode, enabled]);
  });

  it.each([
    ['no animation project', { enabled: false }],
    ['a timeline without tracks', { enabled: true, project: { ...writtenTimeline, tracks: undefined } }],
    ['a region without its optional members', {
      enabled: true,
      project: { ...writtenTimeline, presetInstances: [{ id: 'r1', trackId: 'track-1', presetType: 'handheld', parameters: {}, startTime: 0.0, endTime: 2.0, baselineValue: 2.0 }] },
    }],
  ])('%s opens', async (_name, animation) => {
    await open(writtenRecord({ animation }));
    const p = useTimelineStore.getState().project;
    if (p) {
      expect(Array.isArray(p.tracks) && Array.isArray(p.presetInstances)).toBe(true);
      for (const r of p.presetInstances) expect([r.overflow, r.loop]).toEqual(['clamp', false]);
    }
  });
});

describe('the canvas background', () => {
  it.each([
    ['#707070', [0x70, 0x70, 0x70, 255]],
    ['#70707080', [0x70, 0x70, 0x70, 0x80]],
    ['#AbC', [0xaa, 0xbb, 0xcc, 255]],
    [' #102030 ', [0x10, 0x20, 0x30, 255]],
    [[1, 2, 3, 4], [1, 2, 3, 4]],
    ['red', null],
    ['#12345', null],
    ['707070', null],
    [[1, 2, 3, 256], null],
    [42, null],
  ])('%j reads as %j', (text, bytes) => {
    expect(parseBackground(text)).toEqual(bytes);
  });

  it.each([
    [[0x70, 0x70, 0x70, 255], '#707070'],
    [[0, 0x0a, 0xff, 0], '#000aff00'],
  ] as const)('%j is written %s', (bytes, text) => {
    expect(backgroundText([...bytes])).toBe(text);
    expect(parseBackground(text)).toEqual(bytes);
  });

  it('opens from text, is sent to the renderer as bytes and saved as text; its own spelling is kept', async () => {
    await open(writtenRecord({ canvas: { backgroundColor: '#707070' } }));
    expect(useImageStore.getState().canvasBackground).toEqual([0x70, 0x70, 0x70, 255]);
    expect(calls.find((c) => c.name === 'set_canvas_background')!.args).toEqual({ color: [0x70, 0x70, 0x70, 255] });
    expect(((await saveAgain()).canvas as Record<string, unknown>).backgroundColor).toBe('#707070');

    await open(writtenRecord({ canvas: { backgroundColor: '#fff' } }));
    expect(((await saveAgain()).canvas as Record<string, unknown>).backgroundColor).toBe('#fff');
    useImageStore.getState().setCanvasBackground([0x33, 0x66, 0x99, 255]);
    expect(((await saveAgain()).canvas as Record<string, unknown>).backgroundColor).toBe('#336699');
    useImageStore.getState().setCanvasBackground(null);
    expect((await saveAgain()).canvas).not.toHaveProperty('backgroundColor');
  });
});

describe('pictures', () => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==';
  it.each([
    [png, `data:image/png;base64,${png}`],
    ['/9j/4AAQSkZJRg==', 'data:image/jpeg;base64,/9j/4AAQSkZJRg=='],
    ['data:image/jpeg;base64,/9j/4AAQ', 'data:image/jpeg;base64,/9j/4AAQ'],
    ['', null],
    [null, null],
    ['iVBORw0KGgo and more', null],
    ['thumbs/shot.png', null],
    ['https://example.com/a.png', null],
    ['data:text/html;base64,PGI+', null],
  ])('%j shows as %j', (text, src) => {
    expect(pictureSource(text)).toBe(src);
  });

  it('a recent row of bare base64 shows it as a data URL, and no row names a long address', () => {
    const rows = recentProjectsFrom([
      { path: '/p/a.qvane', name: 'a.qvane', thumbnail: png, last_opened: 1, width: 8, height: 4, kind: 'project' },
      { path: '/p/b.qvane', name: 'b.qvane', thumbnail: 'x'.repeat(40000), last_opened: 1, width: 8, height: 4, kind: 'project' },
    ]);
    expect(rows.map((r) => r.thumbnail)).toEqual([`data:image/png;base64,${png}`, null]);
  });
});

describe('the layers that have keyframes', () => {
  it('are published to the layers panel and lose the mark with their last keyframe', () => {
    const project = structuredClone(writtenTimeline) as unknown as Parameters<typeof keyframedLayerIds>[0] & object;
    expect(keyframedLayerIds(null)).toEqual([]);
    useTimelineStore.setState({ project });
    expect(useLayerStatusStore.getState().keyframedIds).toEqual(['blur-1']);
    useTimelineStore.getState().removeKeyframe('track-1', 'k0');
    expect(useLayerStatusStore.getState().keyframedIds).toEqual(['blur-1']);
    useTimelineStore.getState().removeKeyframe('track-1', 'k1');
    expect(useLayerStatusStore.getState().keyframedIds).toEqual([]);
  });
});
