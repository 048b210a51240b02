// @vitest-environment happy-dom
// Seeded random sequences of document edits over the real stores: add, remove, duplicate,
// move, group and ungroup layers, masks, parameters, names, keyframes and their timing and
// interpolation, animation regions, 3D scenes, canvas size and background, copy and paste,
// with undo and redo between them and the document saved and opened again. After every step
// the saved form of the document is compared with the one recorded for that history step.
// Audio inputs and clips, the audio mix, audio drivers, control mappings, the base layer,
// video and image layers from the library and the knobs of a smart preset group take part too.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers } = await import('./testBridge');

const { useProjectStore } = await import('../stores/projectStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useHistoryStore } = await import('../history/historyStore');
const { setLogForwarder } = await import('../shell/logger');
const { installAnimation } = await import('../timeline/install');
const { installLayerAnimation, usePasteAnimationStore } = await import('../timeline/layerAnimation');
const { installAutomaticAnimation } = await import('../timeline/automatic');
const { useAnimationStore } = await import('../timeline/animationStore');
const { addKeyframeAtPlayhead, applyPresetTo } = await import('../timeline/parameterActions');
const actions = await import('../layers/actions');
const { addPrimitiveScene } = await import('../components/effects/scene3d/addScene');
const { updateSceneNode } = await import('../components/effects/scene3d/sceneEdits');
const { allItems, maskKey, maskOf, findLayer, isMaskKey, maskHostId } = await import('../layers/model');
const { flattenRows } = await import('../layers/rows');
const { updateEffect, updateLayerCompositeFields, newEffectParameters } = await import('../components/effects/layerEdits');
const { applyCanvasSize, initialCanvasSize, currentSource } = await import('../canvas/dialogs/canvasSizeModel');
const audio = await import('../audio/audioRuntime');
const { installAudio } = audio;
const { MIX_QUIET_MS } = await import('../audio/mixRebuild');
const { installControlInput } = await import('../control-input/install');
const { useControlMappingStore, newMappingId } = await import('../control-input/mappingStore');
const { useConfirmStore } = await import('../stores/confirmStore');
const { addUserAsset } = await import('../library/assets/add');
const { applyKnob, knobsOf } = await import('../components/effects/group/groupEdits');
await import('./projectActions');

setLogForwarder(async () => null);
installAudio();
installControlInput();
installAnimation();
installLayerAnimation();
installAutomaticAnimation();

// The native side as these edits need it: a blank canvas or an 8x4 photo, canvas resizes
// answering frames of the asked size, and a project file that holds the last record saved.
function plainFrame(width: number, height: number): ArrayBuffer {
  const bytes = new Uint8Array(9 + width * height * 4);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  bytes[8] = 1;
  return bytes.buffer;
}

for (const name of ['cancel_render', 'close_current_project', 'clear_image_state', 'clear_effect_cache', 'mark_project_dirty', 'add_recent_project', 'set_canvas_background', 'create_blank_canvas']) {
  handlers.set(name, () => null);
}
handlers.set('inspect_project_media_paths', () => []);
handlers.set('resize_canvas_extend', (args) => plainFrame(args.width as number, args.height as number));
let saved: unknown = null;
handlers.set('save_project', (args) => {
  saved = structuredClone(args.project);
  return args.path;
});
handlers.set('load_project', () => structuredClone(saved));
handlers.set('load_image', () => plainFrame(8, 4));
handlers.set('create_filepath_media_asset', (args) => ({ type: 'image', referenceType: 'filepath', path: args.path, filename: 'photo.png', mimeType: 'image/png', dimensions: { width: 8, height: 4 } }));
// Audio: every file probes as 2 s long, the mix prepares at once and its analysis has a level
// that rises and falls, with onsets and beats, so that the audio drivers bake real keyframes.
const analysis = {
  frameCount: 20,
  durationSecs: 2,
  rateHz: 10,
  rms: Array.from({ length: 20 }, (_, i) => (i % 5) / 4),
  bands: [],
  bandEdgesHz: [],
  onsets: [{ time: 0.5, strength: 1 }, { time: 1.5, strength: 0.5 }],
  beats: [{ time: 0, strength: 1 }, { time: 1, strength: 1 }],
};
handlers.set('probe_audio_source', (args) => ({ filename: String(args.path).split('/').pop(), durationSecs: 2 }));
handlers.set('prepare_audio_mix', () => ({ path: '/cache/mix.wav', leaseId: null }));
handlers.set('analyze_audio', () => structuredClone(analysis));
for (const name of ['cancel_audio_analysis', 'clear_audio_analyses']) handlers.set(name, () => null);
// The library's assets: a video clip with audio, and a photo.
handlers.set('prepare_user_asset', (args) =>
  args.id === 'clip' ? { kind: 'video', path: '/v/clip.mp4' } : { kind: 'image', meta: { assetId: 'asset-photo', filename: 'still.png', width: 8, height: 4, mime: 'image/png' } },
);
handlers.set('import_video_layer', () => ({ videoId: 'video-1', meta: { avgFrameRate: 30, nbFrames: 60, hasAudio: true, displayWidth: 8, displayHeight: 4, durationSecs: 2 } }));
const photoPrimary = { type: 'image', referenceType: 'filepath', path: '/p/photo.png', filename: 'photo.png', mimeType: 'image/png', dimensions: { width: 8, height: 4 } };

/** A seeded generator of numbers in [0, 1) (mulberry32). */
function rng(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const startRecord = {
  version: '1.0.0',
  id: 'project-1',
  name: 'Shot',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  media: { primary: { type: 'image', referenceType: 'relative', filename: 'blank-canvas', mimeType: 'image/png', dimensions: { width: 8, height: 4 } } },
  canvas: {},
  items: [
    { kind: 'effect', id: 'blur-1', type: 'filter', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', order: 0, parameters: { effectType: 'gaussian_blur', sigma: 2 } },
    {
      kind: 'group',
      id: 'smart-1',
      name: 'Soften',
      enabled: true,
      opacity: 1,
      blendMode: 'normal',
      order: 1,
      macro: { surfaced: [{ id: 'knob-1', label: 'Amount', value: 1, control: { kind: 'slider', min: 0, max: 10 }, targets: [{ kind: 'param', childEffectId: 'blur-2', parameterPath: 'sigma', scale: 2 }] }] },
      children: [{ kind: 'effect', id: 'blur-2', type: 'filter', name: 'Inner blur', enabled: true, opacity: 1, blendMode: 'normal', order: 0, parameters: { effectType: 'gaussian_blur', sigma: 2 } }],
    },
  ],
  audio: {
    inputs: [{ id: 'input-1', kind: 'file', path: '/music/a.wav', filename: 'a.wav', durationSecs: 2, offsetSec: 0, gain: 1, muted: false }],
    beatSettings: { tempoMode: 'auto', bpm: 120, phaseSecs: 0, holdSecs: 1.75, changeConfirmSecs: 0 },
    musicCategory: 'auto',
    source: 'file',
    offsetSecs: 0,
  },
  controlBindings: [
    { id: 'mapping-1', enabled: true, target: { kind: 'parameter', effectId: 'blur-1', parameterPath: 'opacity' }, range: { min: 0, max: 1, invert: false, discrete: false }, midi: { channel: 1, message: 'cc', number: 7, mode: 'absolute' } },
  ],
  animation: {
    enabled: true,
    previewMode: 'animation',
    project: { id: 'anim-1', name: 'Shot', duration: 3, frameRate: 30, frameStep: 1, tracks: [], presetInstances: [], createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
  },
};

/** The record saving would write now, without its save time. */
async function savedForm(): Promise<unknown> {
  const r = (await useProjectStore.getState().collectCurrentState('relative', null)) as Record<string, unknown>;
  const { updatedAt: _u, ...rest } = r;
  return JSON.parse(JSON.stringify(rest));
}

/** What the stores hold that names something missing: the selection, tracks, regions, portal pairs. */
function problems(): string[] {
  const out: string[] = [];
  const s = useLayerStackStore.getState();
  const items = s.items;
  const all = allItems(items);
  const ids = new Set<string>();
  for (const i of all) {
    if (ids.has(i.id)) out.push(`duplicate id ${i.id}`);
    ids.add(i.id);
    if (i.kind === 'group' && !Array.isArray(i.children)) out.push(`group ${i.id} without children`);
  }
  const selectable = (id: string) => (isMaskKey(id) ? maskOf(findLayer(items, maskHostId(id))) !== null : ids.has(id));
  for (const id of s.selectedEffectIds) if (!selectable(id)) out.push(`selection names missing ${id}`);
  if (s.selectedEffectId && !selectable(s.selectedEffectId)) out.push(`primary selection names missing ${s.selectedEffectId}`);
  const pairs = new Map<string, number>();
  for (const i of all) if (i.kind === 'portal') pairs.set(i.pairId as string, (pairs.get(i.pairId as string) ?? 0) + 1);
  for (const [pair, n] of pairs) if (n !== 2) out.push(`portal pair ${pair} has ${n} halves`);
  const a = useAnimationStore.getState();
  const p = a.project;
  if (p) {
    const owners = new Set([...ids, ...all.filter((i) => i.kind === 'scene3d').flatMap((i) => (i.children ?? []).map((n) => n.id))]);
    const trackIds = new Set(p.tracks.map((t) => t.id));
    const regionIds = new Set(p.presetInstances.map((r) => r.id));
    for (const t of p.tracks) {
      if (!owners.has(t.effectId)) out.push(`track ${t.id} on missing layer ${t.effectId}`);
      for (const k of t.keyframes) if (k.presetInstanceId && !regionIds.has(k.presetInstanceId)) out.push(`keyframe ${k.id} of missing region`);
      for (let i = 1; i < t.keyframes.length; i++) if (t.keyframes[i].timestamp < t.keyframes[i - 1].timestamp) out.push(`track ${t.id} unsorted`);
    }
    for (const r of p.presetInstances) if (!trackIds.has(r.trackId)) out.push(`region ${r.id} on missing track`);
    for (const ref of a.selectedTimelineKeyframes) {
      if (!p.tracks.some((t) => t.id === ref.trackId && t.keyframes.some((k) => k.id === ref.keyframeId))) out.push('keyframe selection names missing keyframe');
    }
  }
  return out;
}

/** The paths where two records differ (the first few). */
function diff(a: unknown, b: unknown, path = '', out: string[] = []): string[] {
  if (out.length > 12) return out;
  if (a === b) return out;
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const keys = new Set([...Object.keys(a as object), ...Object.keys(b as object)]);
    for (const k of keys) diff((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], `${path}.${k}`, out);
    return out;
  }
  out.push(`${path}: ${JSON.stringify(a)?.slice(0, 200)} vs ${JSON.stringify(b)?.slice(0, 200)}`);
  return out;
}

/** A saved form without the keyframes of its audio drivers, and those keyframes by time, value and region. */
function driversApart(form: unknown): { rest: unknown; keys: string } {
  const rest = structuredClone(form) as { animation?: { project?: { updatedAt?: string; tracks?: { keyframes: { id?: string; presetInstanceId?: string }[] }[]; presetInstances?: { id: string; presetType: string }[] } } };
  const p = rest.animation?.project;
  // A bake stamps the animation's own time of change.
  if (p) delete p.updatedAt;
  const drivers = new Set((p?.presetInstances ?? []).filter((g) => g.presetType.startsWith('audio-')).map((g) => g.id));
  const keys: unknown[] = [];
  for (const t of p?.tracks ?? []) {
    const own = (k: { presetInstanceId?: string }) => k.presetInstanceId !== undefined && drivers.has(k.presetInstanceId);
    keys.push(t.keyframes.filter(own).map(({ id: _id, ...k }) => k));
    t.keyframes = t.keyframes.filter((k) => !own(k));
  }
  return { rest, keys: JSON.stringify(keys) };
}

/** One edit: answers what it did, or null when it found nothing to do. */
type Op = { name: string; run: (r: () => number) => Promise<string | null> };

const pick = <T>(r: () => number, list: readonly T[]): T | undefined => (list.length ? list[Math.floor(r() * list.length)] : undefined);
const subset = <T>(r: () => number, list: readonly T[]): T[] => {
  const out = list.filter(() => r() < 0.4);
  return out.length ? out : list.slice(0, 1);
};
const layers = () => allItems(useLayerStackStore.getState().items);
const effects = () => layers().filter((i) => i.kind === 'effect');
const select = (ids: string[]) => actions.setSelection(ids);
// The keyframes an audio driver bakes are made again from the audio whenever its analysis is
// ready (on opening too), so a hand edit of one does not last, by design: edits take the others.
const driverRegions = () => new Set((useAnimationStore.getState().project?.presetInstances ?? []).filter((r) => r.presetType.startsWith('audio-')).map((r) => r.id));
const keyframes = () => {
  const drivers = driverRegions();
  return (useAnimationStore.getState().project?.tracks ?? []).flatMap((t) => t.keyframes.filter((k) => !k.presetInstanceId || !drivers.has(k.presetInstanceId)).map((k) => ({ t, k })));
};

/** The paths of the number, text and switch values of a parameter record, nested ones too. */
function leafPaths(value: unknown, prefix = ''): string[] {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return [];
  return Object.entries(value as Record<string, unknown>).flatMap(([k, v]) =>
    typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean' ? [`${prefix}${k}`] : leafPaths(v, `${prefix}${k}.`),
  );
}
function withPath(value: Record<string, unknown>, path: string, leaf: unknown): Record<string, unknown> {
  const [head, ...rest] = path.split('.');
  return { ...value, [head]: rest.length ? withPath((value[head] ?? {}) as Record<string, unknown>, rest.join('.'), leaf) : leaf };
}
function readLeaf(value: unknown, path: string): unknown {
  return path.split('.').reduce<unknown>((v, k) => (v && typeof v === 'object' ? (v as Record<string, unknown>)[k] : undefined), value);
}

const VIDEO_FACTS = new Set(['sourceKind', 'videoId', 'videoPath', 'videoFilename', 'videoHasAudio', 'videoMetadata', 'mediaFps', 'frameCount', 'trimInFrame', 'trimOutFrame', 'assetId', 'assetFilename', 'assetWidth', 'assetHeight', 'assetMime']);
const NEW_EFFECTS = [
  ['filter', 'gaussian_blur'],
  ['filter', 'invert'],
  ['distortion', 'wave'],
  ['text', undefined],
  ['generative', 'perlin'],
] as const;
const regions = () => useAnimationStore.getState().project?.presetInstances ?? [];
const masked = () => layers().filter((i) => maskOf(i));

const ops: Op[] = [
  {
    name: 'scene',
    run: async (r) => {
      const at = pick(r, [null, ...layers().map((i) => i.id)]);
      select(at ? [at] : []);
      const scene = addPrimitiveScene(pick(r, ['cube', 'sphere'])!);
      return `scene ${scene.id} at ${at}`;
    },
  },
  {
    name: 'sceneNode',
    run: async (r) => {
      const scene = pick(r, layers().filter((i) => i.kind === 'scene3d'));
      const node = scene && pick(r, (scene.children ?? []).filter((n) => Object.values((n.parameters ?? {}) as object).some((v) => typeof v === 'number')));
      if (!scene || !node) return null;
      const params = node.parameters as Record<string, unknown>;
      const key = pick(r, Object.keys(params).filter((k) => typeof params[k] === 'number'))!;
      const value = Math.round(r() * 100) / 10;
      if (r() < 0.5) {
        useAnimationStore.getState().setCurrentTime(Math.round(r() * 30) / 10);
        addKeyframeAtPlayhead(node.id, key);
        return `sceneKey ${node.id}.${key}`;
      }
      return updateSceneNode(scene.id, node.id, { parameters: { [key]: value } }) ? `sceneNode ${node.id}.${key}=${value}` : null;
    },
  },
  {
    name: 'layerKey',
    run: async (r) => {
      const e = pick(r, layers());
      if (!e) return null;
      const path = pick(r, ['enabled', 'channelOpacity.red', 'mask.invert', 'opacity'])!;
      useAnimationStore.getState().setCurrentTime(Math.round(r() * 30) / 10);
      addKeyframeAtPlayhead(e.id, path);
      return `layerKey ${e.id}.${path}`;
    },
  },
  {
    name: 'maskInvert',
    run: async (r) => {
      const e = pick(r, masked());
      return e && actions.setMaskInvert(e.id, !maskOf(e)!.invert) ? `maskInvert ${e.id}` : null;
    },
  },
  {
    name: 'maskInterpretation',
    run: async (r) => {
      const e = pick(r, masked());
      const v = r() < 0.5 ? 'alpha' : 'luminance';
      return e && actions.setMaskInterpretation(e.id, v) ? `maskInterpretation ${e.id} ${v}` : null;
    },
  },
  {
    name: 'convertMask',
    run: async (r) => {
      const e = pick(r, masked());
      return e && actions.convertMask(e.id) ? `convertMask ${e.id}` : null;
    },
  },
  {
    name: 'pasteMask',
    run: async (r) => {
      const from = pick(r, masked());
      const to = pick(r, layers().filter((i) => !maskOf(i)));
      if (!from || !to) return null;
      actions.copyMaskOf(from.id);
      return (await actions.pasteMaskTo(to.id)) ? `pasteMask ${from.id} to ${to.id}` : null;
    },
  },
  {
    name: 'reset',
    run: async (r) => {
      const ids = subset(r, layers().map((i) => i.id));
      return actions.resetLayers(ids) ? `reset ${ids}` : null;
    },
  },
  {
    name: 'lock',
    run: async (r) => {
      const e = pick(r, layers());
      return e && actions.setLockedFor(e.id, e.locked !== true) ? `lock ${e.id} ${e.locked !== true}` : null;
    },
  },
  {
    name: 'selfContained',
    run: async (r) => {
      const g = pick(r, layers().filter((i) => i.kind === 'group'));
      return g && actions.setSelfContained(g.id, g.selfContained !== true) ? `selfContained ${g.id}` : null;
    },
  },
  {
    name: 'moveRegion',
    run: async (r) => {
      const g = pick(r, regions());
      if (!g) return null;
      const a = Math.round(r() * 20) / 10;
      const b = a + Math.round(r() * 20) / 10 + 0.1;
      useAnimationStore.getState().moveRegion(g.id, a, b);
      return `moveRegion ${g.id} ${a}-${b}`;
    },
  },
  {
    name: 'deleteRegion',
    run: async (r) => {
      const g = pick(r, regions());
      if (!g) return null;
      useAnimationStore.getState().deleteRegions([g.id]);
      return `deleteRegion ${g.id}`;
    },
  },
  {
    name: 'regionToManual',
    run: async (r) => {
      const g = pick(r, regions());
      if (!g) return null;
      useAnimationStore.getState().convertRegionsToManual([g.id]);
      return `regionToManual ${g.id}`;
    },
  },
  {
    name: 'regionDisable',
    run: async (r) => {
      const g = pick(r, regions());
      if (!g) return null;
      useAnimationStore.getState().setRegionsDisabled([g.id], !g.disabled);
      return `regionDisable ${g.id} ${!g.disabled}`;
    },
  },
  {
    name: 'keysDisable',
    run: async (r) => {
      const f = pick(r, keyframes());
      if (!f) return null;
      useAnimationStore.getState().setKeyframesDisabled([{ trackId: f.t.id, keyframeId: f.k.id }], !f.k.disabled);
      return `keysDisable ${f.k.id} ${!f.k.disabled}`;
    },
  },
  {
    name: 'removeKeys',
    run: async (r) => {
      const refs = subset(r, keyframes()).map((f) => ({ trackId: f.t.id, keyframeId: f.k.id }));
      if (!refs.length) return null;
      useAnimationStore.getState().removeKeyframes(refs);
      return `removeKeys ${refs.map((x) => x.keyframeId)}`;
    },
  },
  {
    name: 'copyPasteKey',
    run: async (r) => {
      const f = pick(r, keyframes());
      const to = pick(r, useAnimationStore.getState().project?.tracks ?? []);
      if (!f || !to) return null;
      useAnimationStore.getState().copyKeyframes([{ trackId: f.t.id, keyframeId: f.k.id }]);
      const t = Math.round(r() * 30) / 10;
      useAnimationStore.getState().setCurrentTime(t);
      const k = useAnimationStore.getState().pasteKeyframeToTrack(to.id);
      return `copyPasteKey ${f.k.id} to ${to.id} at ${t} -> ${k?.id}`;
    },
  },
  {
    name: 'frameRate',
    run: async (r) => {
      const fps = pick(r, [24, 30, 60])!;
      useAnimationStore.getState().setProjectFrameRate(fps);
      return `frameRate ${fps}`;
    },
  },
  {
    name: 'canvasUndo',
    run: async (r) => {
      const s = initialCanvasSize(currentSource());
      const width = 2 + Math.floor(r() * 10);
      const height = 2 + Math.floor(r() * 10);
      const resizing = applyCanvasSize({ ...s, width, height });
      const undoing = useHistoryStore.getState().undo();
      const [out] = await Promise.all([resizing, undoing]);
      return `canvas ${width}x${height} with undo: ${out.closed ? 'closed' : out.error}`;
    },
  },
  {
    name: 'background',
    run: async (r) => {
      const s = initialCanvasSize(currentSource());
      const solid = r() < 0.6;
      const color = pick(r, ['#102030', '#ff000080', '#00ff00'])!;
      const out = await applyCanvasSize({ ...s, background: solid ? 'solid' : 'transparent', backgroundColor: color });
      return `background ${solid ? color : 'none'} ${out.closed}`;
    },
  },
  {
    name: 'add',
    run: async (r) => {
      const target = pick(r, [null, ...layers().map((i) => i.id), ...layers().filter((i) => maskOf(i)).map((i) => maskKey(i.id))]);
      select(target ? [target] : []);
      const [type, sub] = pick(r, NEW_EFFECTS)!;
      actions.addEffectLayer({ type, parameters: newEffectParameters(type, sub) });
      return `add ${type}.${sub} at ${target}`;
    },
  },
  {
    name: 'remove',
    run: async (r) => {
      const ids = subset(r, layers().map((i) => i.id));
      return actions.removeSelected(ids) ? `remove ${ids}` : null;
    },
  },
  {
    name: 'duplicate',
    run: async (r) => {
      const ids = subset(r, layers().map((i) => i.id));
      return actions.duplicateSelected(ids) ? `duplicate ${ids}` : null;
    },
  },
  {
    name: 'group',
    run: async (r) => {
      const ids = subset(r, layers().map((i) => i.id));
      return actions.groupSelected(ids) ? `group ${ids}` : null;
    },
  },
  {
    name: 'ungroup',
    run: async (r) => {
      const g = pick(r, layers().filter((i) => i.kind === 'group'));
      return g && actions.ungroupLayer(g.id) ? `ungroup ${g.id}` : null;
    },
  },
  {
    name: 'move',
    run: async (r) => {
      const rows = flattenRows(useLayerStackStore.getState().items, actions.stackOrder(), []);
      const a = pick(r, rows.filter((x) => x.kind === 'item'));
      const b = pick(r, rows);
      return a && b && actions.moveRow(rows, a.id, b.id) ? `move ${a.id} over ${b.id}` : null;
    },
  },
  {
    name: 'deepParam',
    run: async (r) => {
      const e = pick(r, effects());
      if (!e) return null;
      const params = (e.parameters ?? {}) as Record<string, unknown>;
      // A video's facts are the file's own, checked again on opening, and its trim stays inside
      // the file: no panel sets them to any number.
      const path = pick(r, leafPaths(params).filter((p) => !VIDEO_FACTS.has(p.split('.')[0])));
      if (!path) return null;
      const old = readLeaf(params, path);
      const value =
        typeof old === 'number' ? Math.round(r() * 200 - 100) / 10 : typeof old === 'boolean' ? !old : pick(r, ['', 'Ünïcødé ✨', 'a\nb', 'x'.repeat(50), '"quoted"'])!;
      if (r() < 0.3 && typeof old === 'number') {
        useAnimationStore.getState().setCurrentTime(Math.round(r() * 30) / 10);
        addKeyframeAtPlayhead(e.id, path);
        return `deepKey ${e.id}.${path}`;
      }
      return updateEffect(e.id, { parameters: withPath(params, path, value) }) ? `deepParam ${e.id}.${path}=${JSON.stringify(value)}` : null;
    },
  },
  {
    name: 'param',
    run: async (r) => {
      const e = pick(r, effects());
      if (!e) return null;
      const params = { ...(e.parameters as Record<string, unknown>) };
      const key = Object.keys(params).find((k) => typeof params[k] === 'number');
      if (!key) return null;
      params[key] = Math.round(r() * 100) / 10;
      return updateEffect(e.id, { parameters: params }) ? `param ${e.id}.${key}=${params[key]}` : null;
    },
  },
  {
    name: 'rename',
    run: async (r) => {
      const e = pick(r, layers());
      const name = `N${Math.floor(r() * 1000)}`;
      return e && updateEffect(e.id, { name }) ? `rename ${e.id} ${name}` : null;
    },
  },
  {
    name: 'opacity',
    run: async (r) => {
      const e = pick(r, layers());
      const opacity = Math.round(r() * 10) / 10;
      return e && updateLayerCompositeFields([e.id], { opacity }) ? `opacity ${e.id} ${opacity}` : null;
    },
  },
  {
    name: 'enable',
    run: async (r) => {
      const e = pick(r, layers());
      return e && actions.setEnabledFor([e.id], e.enabled === false) ? `enable ${e.id} ${e.enabled === false}` : null;
    },
  },
  {
    name: 'addMask',
    run: async (r) => {
      const e = pick(r, layers());
      return e && actions.addMaskTo(e.id) ? `addMask ${e.id}` : null;
    },
  },
  {
    name: 'deleteMask',
    run: async (r) => {
      const e = pick(r, layers().filter((i) => maskOf(i)));
      return e && actions.deleteMaskOf(e.id) ? `deleteMask ${e.id}` : null;
    },
  },
  {
    name: 'copyPaste',
    run: async (r) => {
      const ids = subset(r, layers().map((i) => i.id));
      select(ids);
      if (!actions.copySelected()) return null;
      const at = pick(r, [null, ...layers().map((i) => i.id)]);
      select(at ? [at] : []);
      const pasted = await actions.pasteCopiedLayers();
      const q = usePasteAnimationStore.getState().question;
      if (!pasted) return null;
      if (q) {
        const answer = pick(r, ['keep', 'fit', 'resize', 'cancel'] as const)!;
        q.resolve(answer);
        return `copy ${ids} paste at ${at} answered ${answer}`;
      }
      return `copy ${ids} paste at ${at}`;
    },
  },
  {
    name: 'cut',
    run: async (r) => {
      const ids = subset(r, layers().map((i) => i.id));
      select(ids);
      return actions.cutSelected() ? `cut ${ids}` : null;
    },
  },
  {
    name: 'keyframe',
    run: async (r) => {
      const e = pick(r, effects());
      if (!e) return null;
      const numeric = Object.keys((e.parameters ?? {}) as object).filter((k) => typeof (e.parameters as Record<string, unknown>)[k] === 'number');
      const path = pick(r, ['opacity', ...numeric])!;
      const t = Math.round(r() * 30) / 10;
      useAnimationStore.getState().setCurrentTime(t);
      const before = useHistoryStore.getState().current;
      addKeyframeAtPlayhead(e.id, path);
      return useHistoryStore.getState().current !== before ? `keyframe ${e.id}.${path} at ${t}` : `keyframe(no step) ${e.id}.${path} at ${t}`;
    },
  },
  {
    name: 'moveKey',
    run: async (r) => {
      const f = pick(r, keyframes());
      if (!f) return null;
      const t = Math.round(r() * 30) / 10;
      useAnimationStore.getState().moveKeyframe(f.t.id, f.k.id, t);
      return `moveKey ${f.k.id} to ${t}`;
    },
  },
  {
    name: 'deleteKey',
    run: async (r) => {
      const f = pick(r, keyframes());
      if (!f) return null;
      useAnimationStore.getState().removeKeyframe(f.t.id, f.k.id);
      return `deleteKey ${f.k.id}`;
    },
  },
  {
    name: 'duplicateKey',
    run: async (r) => {
      const f = pick(r, keyframes());
      if (!f) return null;
      const t = Math.round(r() * 30) / 10;
      useAnimationStore.getState().duplicateKeyframe(f.t.id, f.k.id, t);
      return `duplicateKey ${f.k.id} to ${t}`;
    },
  },
  {
    name: 'interpolation',
    run: async (r) => {
      const f = pick(r, keyframes());
      if (!f) return null;
      const interpolation = pick(r, ['linear', 'ease-in', 'ease-out', 'ease-in-out', 'step', 'custom'] as const)!;
      useAnimationStore.getState().updateKeyframe(f.t.id, f.k.id, { interpolation });
      return `interpolation ${f.k.id} ${interpolation}`;
    },
  },
  {
    name: 'preset',
    run: async (r) => {
      const e = pick(r, effects());
      if (!e) return null;
      const [preset, path] = pick(r, [['pulse', 'opacity'], ['shimmy', 'opacity'], ['fade-in', 'opacity'], ['visibility-window', 'enabled'], ['cycle', 'opacity'], ['lfo-sine', 'opacity'], ['bounce', 'opacity'], ['handheld', 'opacity']] as const)!;
      applyPresetTo(e.id, path, preset);
      return `preset ${e.id}.${path} ${preset}`;
    },
  },
  {
    name: 'duration',
    run: async (r) => {
      const d = 1 + Math.floor(r() * 5);
      useAnimationStore.getState().setProjectDuration(d);
      return `duration ${d}`;
    },
  },
  {
    name: 'portal',
    run: async (r) => {
      const at = pick(r, [null, ...layers().map((i) => i.id)]);
      select(at ? [at] : []);
      return actions.addPortalSplit() ? `portal at ${at}` : null;
    },
  },
  {
    name: 'canvas',
    run: async (r) => {
      const s = initialCanvasSize(currentSource());
      const width = 2 + Math.floor(r() * 10);
      const height = 2 + Math.floor(r() * 10);
      const out = await applyCanvasSize({ ...s, width, height });
      return out.closed ? `canvas ${width}x${height}` : `canvas refused ${width}x${height}`;
    },
  },
];

// Audio sources and clips, control mappings, audio drivers, the base layer, video layers and
// smart preset knobs.
const audioInputs = () => audio.currentAudioSource()?.inputs ?? [];
const bindings = () => useControlMappingStore.getState().bindings;
const asset = (id: 'clip' | 'still') => ({ id, title: id === 'clip' ? 'Clip' : 'Still', filename: id === 'clip' ? 'clip.mp4' : 'still.png', kind: id === 'clip' ? 'video' : 'image', createdAt: 0 }) as const;
const knobbed = () => layers().filter((i) => i.kind === 'group' && knobsOf(i).length > 0);

ops.push(
  {
    name: 'audioFile',
    run: async (r) => {
      const path = pick(r, ['/music/a.wav', '/music/b.mp3', '/music/a.wav'])!;
      await audio.attachAudioFile(path);
      return `audioFile ${path}`;
    },
  },
  {
    name: 'liveInput',
    run: async () => {
      audio.addLiveInput('mic-1', 'Mic');
      return 'liveInput';
    },
  },
  {
    name: 'layerAudio',
    run: async (r) => {
      const v = pick(r, layers().filter((i) => (i.parameters as Record<string, unknown> | undefined)?.videoHasAudio === true));
      if (!v) return null;
      audio.attachLayerAudio(v.id);
      return `layerAudio ${v.id}`;
    },
  },
  {
    name: 'removeAudioInput',
    run: async (r) => {
      const i = pick(r, audioInputs());
      if (!i) return null;
      audio.removeAudioInput(i.id);
      return `removeAudioInput ${i.id}`;
    },
  },
  {
    name: 'detachAudio',
    run: async () => {
      if (!audioInputs().length) return null;
      audio.detachAudio();
      return 'detachAudio';
    },
  },
  {
    name: 'duplicateClip',
    run: async (r) => {
      const i = pick(r, audioInputs());
      if (!i) return null;
      audio.duplicateAudioClip(i.id);
      return `duplicateClip ${i.id}`;
    },
  },
  {
    name: 'splitClip',
    run: async (r) => {
      const i = pick(r, audioInputs());
      if (!i) return null;
      const t = Math.round(r() * 30) / 10;
      useAnimationStore.setState({ selectedTimelineAudioInputId: i.id });
      useAnimationStore.getState().setCurrentTime(t);
      audio.splitAudioClip();
      return `splitClip ${i.id} at ${t}`;
    },
  },
  {
    name: 'clipEdit',
    run: async (r) => {
      const i = pick(r, audioInputs());
      if (!i) return null;
      const t = Math.round(r() * 30) / 10;
      const edit = pick(r, [
        { kind: 'move', startSec: t },
        { kind: 'trimStart', timeSec: t },
        { kind: 'trimEnd', timeSec: t },
        { kind: 'slip', sourceStartSec: t / 2 },
        { kind: 'fadeIn', sec: t / 3 },
        { kind: 'fadeOut', sec: t / 3 },
        { kind: 'gain', gain: t / 2 },
        { kind: 'muted', muted: !i.muted },
      ] as const)!;
      audio.editAudioClip(i.id, edit);
      return `clipEdit ${i.id} ${JSON.stringify(edit)}`;
    },
  },
  {
    name: 'mix',
    run: async (r) => {
      if (!audio.currentAudioSource()) return null;
      const t = Math.round(r() * 20) / 10;
      const which = pick(r, ['volume', 'start', 'sourceStart', 'duration', 'beats', 'category'] as const)!;
      if (which === 'volume') audio.setMixVolume(t / 2);
      else if (which === 'beats') audio.setBeatSettings(r() < 0.5 ? { tempoMode: 'manual', bpm: 60 + Math.round(t * 30) } : { tempoMode: 'auto' });
      else if (which === 'category') audio.setMusicCategory(pick(r, ['auto', 'electronic', 'rock'])!);
      else audio.setMixTiming({ kind: which, sec: t });
      return `mix ${which} ${t}`;
    },
  },
  {
    name: 'driver',
    run: async (r) => {
      const e = pick(r, effects());
      if (!e) return null;
      const type = pick(r, ['audio-rms', 'audio-band', 'audio-onset'])!;
      applyPresetTo(e.id, 'opacity', type);
      return `driver ${e.id} ${type}`;
    },
  },
  {
    name: 'addMapping',
    run: async (r) => {
      const e = pick(r, layers());
      const id = newMappingId();
      const target = e && r() < 0.7 ? ({ kind: 'parameter', effectId: e.id, parameterPath: 'opacity' } as const) : ({ kind: 'transport', action: 'playPause' } as const);
      // The picker offers only targets without a mapping.
      const key = JSON.stringify(target);
      if (bindings().some((b) => JSON.stringify(b.target) === key)) return null;
      const midi = { channel: 1 + Math.floor(r() * 4), message: 'cc', number: Math.floor(r() * 128), mode: target.kind === 'transport' ? 'button' : 'absolute' } as const;
      useControlMappingStore.getState().addBinding({ id, enabled: true, target, ...(target.kind === 'parameter' ? { range: { min: 0, max: 1, invert: false, discrete: false } } : {}), midi });
      return `addMapping ${id} ${JSON.stringify(target)}`;
    },
  },
  {
    name: 'editMapping',
    run: async (r) => {
      const b = pick(r, bindings());
      if (!b) return null;
      if (r() < 0.5) {
        useControlMappingStore.getState().removeBinding(b.id);
        return `removeMapping ${b.id}`;
      }
      useControlMappingStore.getState().updateBinding(b.id, { ...structuredClone(b), enabled: !b.enabled });
      return `toggleMapping ${b.id}`;
    },
  },
  {
    name: 'addMedia',
    run: async (r) => {
      const which = pick(r, ['clip', 'still'] as const)!;
      await addUserAsset(asset(which));
      return `addMedia ${which}`;
    },
  },
  {
    name: 'makeBase',
    run: async (r) => {
      const e = pick(r, useLayerStackStore.getState().items);
      return e && actions.makeBase(e.id) ? `makeBase ${e.id}` : null;
    },
  },
  {
    name: 'deleteBase',
    run: async () => {
      const deleting = actions.deleteBaseLayer();
      useConfirmStore.getState().answer('ok');
      return (await deleting) ? 'deleteBase' : null;
    },
  },
  {
    name: 'knob',
    run: async (r) => {
      const g = pick(r, knobbed());
      const k = g && pick(r, knobsOf(g));
      if (!g || !k) return null;
      const value = Math.round(r() * 100) / 10;
      return applyKnob(g.id, k.id, value) ? `knob ${g.id}.${k.id}=${value}` : null;
    },
  },
);

async function open(photo: boolean): Promise<void> {
  saved = structuredClone(startRecord);
  if (photo) (saved as typeof startRecord).media.primary = structuredClone(photoPrimary) as typeof startRecord.media.primary;
  expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
}

interface Failure {
  seed: number;
  step: number;
  log: string[];
  what: string;
}

async function runSeed(seed: number, length: number): Promise<Failure | null> {
  const r = rng(seed);
  const mathRandom = rng(seed ^ 0x9e3779b9);
  const spy = vi.spyOn(Math, 'random').mockImplementation(mathRandom);
  // The audio mix is prepared again after a quiet time; here that time ends after the step
  // that began it, so that the analysis (and the bake of the drivers it brings) lands at the
  // same step in every run.
  const quiet = new Set<() => void>();
  const realSetTimeout = globalThis.setTimeout;
  const realClearTimeout = globalThis.clearTimeout;
  const timeoutSpy = vi.spyOn(globalThis, 'setTimeout').mockImplementation(((run: () => void, ms?: number, ...rest: unknown[]) => {
    if (ms !== MIX_QUIET_MS) return realSetTimeout(run, ms, ...rest);
    const handle = () => run();
    quiet.add(handle);
    return handle;
  }) as typeof setTimeout);
  const clearSpy = vi.spyOn(globalThis, 'clearTimeout').mockImplementation(((handle: unknown) => {
    if (!quiet.delete(handle as () => void)) realClearTimeout(handle as ReturnType<typeof setTimeout>);
  }) as typeof clearTimeout);
  const settle = async () => {
    for (const run of [...quiet]) {
      quiet.delete(run);
      run();
    }
  };
  // Saves and opens again; answers where the opened document differs from the saved one.
  // Opening analyses the audio again and bakes the drivers from it: where the saved keyframes
  // were not the audio's (an undone "Changed audio analysis" leaves them so), the opened ones
  // are, and nothing else differs.
  const reopen = async (): Promise<string[]> => {
    const want = await savedForm();
    expect(await useProjectStore.getState().saveProject()).toBe(true);
    expect(await useProjectStore.getState().loadProject('/p/shot.qvane')).toBe(true);
    await settle();
    const now = await savedForm();
    const d = diff(now, want);
    if (!d.length) return d;
    const [a, b] = [driversApart(now), driversApart(want)];
    if (diff(a.rest, b.rest).length || a.keys === b.keys || audio.currentAudioSource()?.status !== 'ready') return d;
    return audio.rebakeDrivers() ? [...d, 'and the opened drivers are not baked from the audio'] : [];
  };
  try {
    await open(seed % 2 === 1);
    await settle();
    const log: string[] = [];
    // The saved form of the document at each history step, by the step's snapshot.
    const forms = new Map<unknown, unknown>();
    const snap = () => useHistoryStore.getState().current?.snapshot;
    forms.set(snap(), await savedForm());
    const fail = (step: number, what: string): Failure => ({ seed, step, log: [...log], what });
    const check = async (step: number, what: string): Promise<Failure | null> => {
      const key = snap();
      const now = await savedForm();
      // The page recorded a step of its own while the form was read (an analysis landing bakes
      // the drivers as one): the form read may belong to either step, so the new one is checked.
      if (snap() !== key) return check(step, what);
      const want = forms.get(key);
      if (want === undefined) {
        forms.set(key, now);
        return null;
      }
      const d = diff(now, want);
      return d.length ? fail(step, `${what}: ${d.join('\n     ')}`) : null;
    };
    for (let step = 0; step < length; step++) {
      const h = useHistoryStore.getState();
      const before = h.current?.snapshot;
      const roll = r();
      if (roll > 0.97) {
        // Save and open again: the same document, and a fresh history.
        const d = await reopen();
        log.push('reopen');
        if (d.length) return fail(step, `reopen differs: ${d.join('\n     ')}`);
        forms.clear();
        forms.set(snap(), await savedForm());
      } else if (roll < 0.25) {
        const undo = roll < 0.15;
        if (!(undo ? h.canUndo : h.canRedo)) continue;
        if (r() < 0.3) {
          // Pressed again before the first one finished (an image still read back).
          const second = r() < 0.5 ? 'undo' : 'redo';
          const first = undo ? h.undo() : h.redo();
          const then = second === 'undo' ? useHistoryStore.getState().undo() : useHistoryStore.getState().redo();
          await Promise.all([first, then]);
          await settle();
          log.push(`${undo ? 'undo' : 'redo'}+${second}`);
        } else {
          await (undo ? h.undo() : h.redo());
          await settle();
          log.push(undo ? 'undo' : 'redo');
        }
        const f = await check(step, undo ? 'undo differs' : 'redo differs');
        if (f) return f;
      } else {
        const op = pick(r, ops)!;
        let text: string | null;
        try {
          text = await op.run(r);
          await settle();
        } catch (e) {
          log.push(`${op.name} threw`);
          return fail(step, `${op.name} threw: ${e instanceof Error ? e.stack : String(e)}`);
        }
        if (text === null) continue;
        log.push(text);
        if (snap() !== before) forms.set(snap(), await savedForm());
        else {
          const f = await check(step, 'unrecorded change');
          if (f) return f;
        }
      }
      const bad = problems();
      if (bad.length) return fail(step, `inconsistent: ${bad.join('; ')}`);
    }
    // Undo everything, redo everything.
    while (useHistoryStore.getState().canUndo) {
      await useHistoryStore.getState().undo();
      await settle();
      const f = await check(length, 'undo all differs');
      if (f) return f;
    }
    while (useHistoryStore.getState().canRedo) {
      await useHistoryStore.getState().redo();
      await settle();
      const f = await check(length, 'redo all differs');
      if (f) return f;
    }
    // Save, open again.
    const d = await reopen();
    if (d.length) return fail(length, `reopen differs: ${d.join('\n     ')}`);
    const bad = problems();
    if (bad.length) return fail(length, `inconsistent after reopen: ${bad.join('; ')}`);
    return null;
  } finally {
    timeoutSpy.mockRestore();
    clearSpy.mockRestore();
    spy.mockRestore();
  }
}

// The seeds are fixed, so that every run makes the same edits; each sequence runs the edits
// with undo and redo between them, then undoes and redoes everything, then saves and opens.
const SEEDS = [57, 78, 39, 1, 2, 100, 101, 102, 103, 104];
const LENGTH = 100;

describe('random edit sequences', () => {
  it('undo and redo put back each step exactly, reopening gives the same document, and the stores stay consistent', { timeout: 60_000 }, async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failures: string[] = [];
    for (const seed of SEEDS) {
      const f = await runSeed(seed, LENGTH);
      if (f) failures.push(`seed ${f.seed}, step ${f.step}:\n  ${f.log.join('\n  ')}\n  => ${f.what}`);
    }
    expect(failures).toEqual([]);
  });
});
