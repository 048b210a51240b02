// Opening a project re-reads its automatic effect animation with the record's own layers:
// untouched regions are regenerated with the parameter ranges of those layers, and plain
// tracks that hold exactly what an automatic animation writes are adopted into its bundle.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers } = await import('./testBridge');

const { useProjectStore } = await import('../stores/projectStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { installAnimation } = await import('../timeline/install');
const { applyAutomaticAnimation, installAutomaticAnimation, registerAutomaticAnimation } = await import('../timeline/automatic');
const { setLogForwarder } = await import('../shell/logger');
await import('./projectActions');

setLogForwarder(async () => null);
installAnimation();
installAutomaticAnimation();
// No explicit range: the shimmy's amplitude is a percentage of the catalogue's 0–255.
registerAutomaticAnimation('filter', 'threshold', { label: 'Threshold shimmy', channels: [{ parameter: 'threshold', presetType: 'shimmy', parameters: { amplitude: 20, cycles: 4 } }] });

type Project = NonNullable<ReturnType<typeof useAnimationStore.getState>['project']>;
const layer = { id: 'fx', kind: 'effect' as const, type: 'filter', enabled: true, parameters: { effectType: 'threshold', threshold: 100 } };

function blankRecord(project: unknown) {
  return {
    version: '1.0.0',
    id: 'project-1',
    name: 'Shot',
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    media: { primary: { type: 'image', referenceType: 'filepath', filename: 'blank-canvas', dimensions: { width: 8, height: 4 } } },
    canvas: {},
    items: [layer],
    animation: { enabled: true, previewMode: 'animation', project },
  };
}

function blankFrame(): ArrayBuffer {
  const bytes = new Uint8Array(9 + 8 * 4 * 4);
  new DataView(bytes.buffer).setUint32(0, 8, true);
  new DataView(bytes.buffer).setUint32(4, 4, true);
  return bytes.buffer;
}

/** The project the editor writes when the Threshold layer is added in animation mode. */
function savedAutomatic(): Project {
  useAnimationStore.getState().resetProjectState();
  useAnimationStore.getState().setPreviewMode('animation');
  useLayerStackStore.setState({ items: [structuredClone(layer)] });
  applyAutomaticAnimation(structuredClone(layer));
  const p = structuredClone(useAnimationStore.getState().project!);
  useAnimationStore.getState().resetProjectState();
  useLayerStackStore.setState({ items: [] });
  return p;
}

/** The same project with the region converted to plain keyframes. */
function plain(p: Project, change: (k: Project['tracks'][number]['keyframes'][number], i: number) => object = () => ({})): Project {
  return {
    ...p,
    presetInstances: [],
    tracks: p.tracks.map((t) => ({ ...t, keyframes: t.keyframes.map(({ presetInstanceId: _, ...k }, i) => ({ ...k, ...change(k, i) })) })),
  };
}

async function open(project: unknown): Promise<Project> {
  handlers.set('load_project', () => blankRecord(project));
  expect(await useProjectStore.getState().loadProject('/p/anim.qvane')).toBe(true);
  return useAnimationStore.getState().project!;
}

beforeEach(() => {
  handlers.clear();
  for (const name of ['cancel_render', 'close_current_project', 'clear_image_state', 'clear_effect_cache', 'mark_project_dirty', 'add_recent_project', 'set_canvas_background']) {
    handlers.set(name, () => null);
  }
  handlers.set('inspect_project_media_paths', () => []);
  handlers.set('create_blank_canvas', () => blankFrame());
  useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false, isExample: false, error: null, missingMediaFallback: null });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const values = (p: Project) => p.tracks[0].keyframes.map((k) => [k.timestamp, k.value, k.interpolation]);

describe('automatic animation of an opened project', () => {
  it('regenerates a stale untouched region with the range of the record’s own layer, with keyframe ids', async () => {
    const saved = savedAutomatic();
    // 20 % of 0–255 swings the value by 51.
    expect(Math.max(...saved.tracks[0].keyframes.map((k) => Number(k.value)))).toBeCloseTo(151);
    const stale = { ...saved, tracks: saved.tracks.map((t) => ({ ...t, keyframes: t.keyframes.slice(0, 2) })) };
    const opened = await open(stale);
    expect(values(opened)).toEqual(values(saved));
    const ids = opened.tracks[0].keyframes.map((k) => k.id);
    expect(ids.every((id) => typeof id === 'string' && id.length > 0)).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('keeps a region the user edited', async () => {
    const saved = savedAutomatic();
    const edited = {
      ...saved,
      presetInstances: saved.presetInstances.map((r) => ({ ...r, userModified: true })),
      tracks: saved.tracks.map((t) => ({ ...t, keyframes: t.keyframes.slice(0, 2) })),
    };
    expect((await open(edited)).tracks[0].keyframes).toHaveLength(2);
  });

  it.each([
    { name: 'the exact keyframes', change: () => ({}), adopted: true },
    { name: 'times within 0.000001 s', change: (k: { timestamp: number }) => ({ timestamp: k.timestamp + 0.0000005 }), adopted: true },
    { name: 'a time 0.00001 s away', change: (k: { timestamp: number }, i: number) => (i === 1 ? { timestamp: k.timestamp + 0.00001 } : {}), adopted: false },
    { name: 'another value', change: (_: unknown, i: number) => (i === 2 ? { value: 140 } : {}), adopted: false },
    { name: 'another interpolation', change: (_: unknown, i: number) => (i === 2 ? { interpolation: 'linear' } : {}), adopted: false },
    { name: 'a disabled keyframe', change: (_: unknown, i: number) => (i === 2 ? { disabled: true } : {}), adopted: false },
  ])('a plain track with $name is adopted: $adopted', async ({ change, adopted }) => {
    const saved = savedAutomatic();
    const opened = await open(plain(saved, change as never));
    if (!adopted) {
      expect(opened.presetInstances).toEqual([]);
      expect(opened.tracks[0].keyframes.every((k) => !k.presetInstanceId)).toBe(true);
      return;
    }
    const [r] = opened.presetInstances;
    expect(opened.presetInstances).toHaveLength(1);
    expect(r).toMatchObject({ presetType: 'shimmy', source: 'effect-auto', bundleLabel: 'Threshold shimmy', startTime: 0, endTime: saved.duration, baselineValue: 100 });
    expect(r.bundleId).toMatch(/^effect-auto-fx-/);
    expect(r.userModified).toBeUndefined();
    expect(opened.tracks[0].keyframes.every((k) => k.presetInstanceId === r.id)).toBe(true);
    // The keyframes stay the user's own, ids included.
    expect(opened.tracks[0].keyframes.map((k) => k.id)).toEqual(saved.tracks[0].keyframes.map((k) => k.id));
  });

  it('does not adopt a track that already carries a region', async () => {
    const saved = savedAutomatic();
    const mixed = { ...saved, tracks: saved.tracks.map((t) => ({ ...t, keyframes: t.keyframes.map((k, i) => (i === 0 ? k : { ...k, presetInstanceId: undefined })) })) };
    const opened = await open(mixed);
    expect(opened.presetInstances.map((r) => r.id)).toEqual(saved.presetInstances.map((r) => r.id));
  });
});
