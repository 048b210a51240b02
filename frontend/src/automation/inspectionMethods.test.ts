// @vitest-environment happy-dom
// Inspection methods: the layer count, a node's parameter details, the playhead's times and the
// frame cache's status.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { trackedValue } = await import('./methods/timeline');
const { findItem, useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { installPlayback, uninstallPlayback, playbackController } = await import('../timeline/playback/installPlayback');
const { CACHE_ACTIVITY } = await import('../timeline/playback/playbackController');
const { useSettingsStore } = await import('../stores/settingsStore');
const { useActivityStore } = await import('../stores/activityStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

type Node = { id: string; kind: 'effect' | 'group' | 'portal' | 'scene3d'; [member: string]: unknown };
const effect = (id: string, extra: Record<string, unknown> = {}): Node => ({ id, kind: 'effect', type: 'invert', parameters: { depth: 0.5 }, ...extra });

beforeEach(() => {
  resetFakeBridge();
  useTimelineStore.getState().pause();
  useTimelineStore.setState({ project: null, previewMode: 'still' });
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
});

afterEach(() => {
  uninstallPlayback();
  vi.restoreAllMocks();
});

describe('layer count', () => {
  it('counts every node that layer lookup finds, the layers of masks included', async () => {
    const cases: [string, Node[], string[]][] = [
      ['a flat stack', [effect('a'), effect('b')], ['a', 'b']],
      ['a group', [{ id: 'g', kind: 'group', children: [effect('g1'), effect('g2')] }], ['g', 'g1', 'g2']],
      ['a mask group', [effect('host', { mask: { id: 'm', children: [effect('m1'), effect('m2')] } })], ['host', 'm1', 'm2']],
      [
        'a mask inside a group',
        [{ id: 'g', kind: 'group', children: [effect('inner', { mask: { id: 'm', children: [effect('m1', { mask: { id: 'mm', children: [effect('deep')] } })] } })] }],
        ['g', 'inner', 'm1', 'deep'],
      ],
    ];
    for (const [name, items, ids] of cases) {
      useLayerStackStore.setState({ items: items as never });
      for (const id of ids) expect(findItem(useLayerStackStore.getState().items, id)?.id, `${name}: ${id}`).toBe(id);
      const status = (await call('status')) as { stackItemCount: number };
      const snapshot = (await call('get_project_snapshot')) as { stackItemCount: number };
      expect([status.stackItemCount, snapshot.stackItemCount], name).toEqual([ids.length, ids.length]);
    }
  });
});

describe('parameter details', () => {
  type Details = { parameters: { path: string; value: unknown; control: unknown }[] };
  const pathsOf = async (id: string) => ((await call('get_parameter_details', { id })) as Details).parameters;

  it("lists a layer's own settings, its mask's settings and every entry of its lists under its index", async () => {
    const host = effect('fx', {
      enabled: true,
      opacity: 0.4,
      blendMode: 'multiply',
      channelOpacity: { red: 0.5 },
      mask: { id: 'm', invert: true, children: [effect('mfx')] },
      parameters: { depth: 0.5, tint: [10, 20, 30, 255], points: [{ x: 0, y: 1 }], empty: [] },
    });
    const group: Node = { id: 'g', kind: 'group', enabled: false, opacity: 0.7, children: [host] };
    useLayerStackStore.setState({ items: [group] as never });
    const cases: [string, [string, unknown][]][] = [
      [
        'fx',
        [
          ['enabled', true],
          ['opacity', 0.4],
          ['blendMode', 'multiply'],
          ['channelOpacity.red', 0.5],
          ['mask.invert', true],
          ['depth', 0.5],
          ['tint', [10, 20, 30, 255]],
          ['tint.0', 10],
          ['tint.1', 20],
          ['tint.2', 30],
          ['tint.3', 255],
          ['points', [{ x: 0, y: 1 }]],
          ['points.0.x', 0],
          ['points.0.y', 1],
          ['empty', []],
        ],
      ],
      ['g', [['enabled', false], ['opacity', 0.7]]],
      ['mfx', [['depth', 0.5]]],
    ];
    for (const [id, expected] of cases) {
      const parameters = await pathsOf(id);
      expect(parameters.map((p) => [p.path, p.value]), id).toEqual(expected);
      // Every listed scalar is where the timeline finds it.
      const node = findItem(useLayerStackStore.getState().items, id)!;
      for (const p of parameters) if (typeof p.value !== 'object') expect(trackedValue(node, p.path), `${id}: ${p.path}`).toEqual(p.value);
    }
  });

  it('lists at most as many entries of a list as a list may hold', async () => {
    const values = Array.from({ length: 3000 }, (_, i) => i);
    useLayerStackStore.setState({ items: [effect('fx', { parameters: { values } })] as never });
    const paths = (await pathsOf('fx')).map((p) => p.path);
    expect([paths.length, paths[0], paths[1], paths.at(-1)]).toEqual([1 + 2048, 'values', 'values.0', 'values.2047']);
  });
});

describe('playhead times', () => {
  it("answers the last presented Live frame's time and the time shown now, each the timeline's time without Live frames", async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    useTimelineStore.setState((s) => ({ timeline: { ...s.timeline, currentTime: 1.5 } }));
    installPlayback();
    const playhead = playbackController()!.playhead;
    const now = vi.spyOn(performance, 'now');
    type Times = [number, number, number, number];
    const read = async (): Promise<Times> => {
      const status = (await call('status')) as { canonicalTimelineTime: number; liveDisplayTime: number };
      const state = (await call('get_editor_state')) as { transport: { time: number; displayTime: number } };
      return [status.canonicalTimelineTime, status.liveDisplayTime, state.transport.time, state.transport.displayTime];
    };
    const cases: [string, () => void, [number, number]][] = [
      ['no Live frame', () => now.mockReturnValue(1000), [1.5, 1.5]],
      ['one frame, not advancing yet', () => (playhead.present(2, 1000), now.mockReturnValue(1050)), [2, 2]],
      ['an advancing frame, 50 ms later', () => (playhead.present(2.1, 1000), now.mockReturnValue(1050)), [2.1, 2.15]],
      ['an advancing frame, long after', () => now.mockReturnValue(5000), [2.1, 2.225]],
      ['near the end', () => (playhead.present(3.95, 5000), now.mockReturnValue(5100)), [3.95, 4]],
      ['released', () => playhead.release(), [1.5, 1.5]],
    ];
    for (const [name, arrange, [canonical, display]] of cases) {
      arrange();
      const [a, b, c, d] = await read();
      expect([a, c], name).toEqual([canonical, canonical]);
      expect(b, name).toBeCloseTo(display, 9);
      expect(d, name).toBeCloseTo(display, 9);
    }
  });
});

describe('frame cache status', () => {
  const GIB = 1024 ** 3;
  const image = { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData;
  const identity = { projectId: 'p', scale: 0.5, sourceGeneration: 7, frameStep: 1, frameTotal: 4 };
  const cacheOf = async () => ((await call('get_editor_state')) as { cache: Record<string, unknown> }).cache;

  afterEach(() => {
    useActivityStore.getState().clearActivity();
    useSettingsStore.setState({ previewFrameCacheEnabled: false, frameCacheMaxGb: 8 });
  });

  it('answers what the cache holds, what it was built for, its budget and whether it builds or paused', async () => {
    useSettingsStore.setState({ previewFrameCacheEnabled: true, frameCacheMaxGb: 2 });
    const empty = { enabled: true, building: false, coverage: 0, frameCount: 0, bytesUsed: 0, limitBytes: 2 * GIB, renderScale: null, generation: null, paused: null };
    expect(await cacheOf(), 'no playback controller').toEqual(empty);
    installPlayback();
    const cache = playbackController()!.cache;
    const cases: [string, () => void, Record<string, unknown>][] = [
      ['empty', () => {}, empty],
      [
        'one frame of four, building',
        () => {
          cache.adopt(identity);
          cache.store({ frameNumber: 0, timestamp: 0, image, bytes: 0.5 * GIB });
          useActivityStore.getState().setActivity(CACHE_ACTIVITY);
        },
        { ...empty, building: true, coverage: 0.25, frameCount: 1, bytesUsed: 0.5 * GIB, renderScale: 0.5, generation: 7 },
      ],
      [
        'paused at the budget',
        () => {
          cache.store({ frameNumber: 1, timestamp: 1 / 30, image, bytes: 1.5 * GIB });
          cache.paused = 'full';
          useActivityStore.getState().clearActivity();
        },
        { ...empty, coverage: 0.5, frameCount: 2, bytesUsed: 2 * GIB, renderScale: 0.5, generation: 7, paused: 'full' },
      ],
      ['dropped by an edit', () => playbackController()!.invalidateCache(), empty],
    ];
    for (const [name, arrange, want] of cases) {
      arrange();
      expect(await cacheOf(), name).toEqual(want);
    }
  });
});
