// Document methods: opening and saving projects, clearing the stack, undo and redo, and
// replacing the whole composition document after the bridge and the page have checked it.
import { invoke } from '../../bridge';
import { documentParts } from '../../documents/documentParts';
import { useHistoryStore, recordHistoryStep } from '../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useTimelineStore } from '../../stores/timelineStore';
import type { Params, RequestContext } from '../requests';
import { currentRevision } from '../revision';
import { creativeDocument, projectSnapshot } from './inspection';
import { checkedStoreCall, exportPath, guardUnsavedWork, isPlainObject, keepAlive, requiredText, type MethodGroup } from './shared';

const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);
export const MAX_NODES = 4096;
export const MAX_KEYFRAMES = 200000;

function nodesOf(items: unknown): Params[] {
  const out: Params[] = [];
  const walk = (list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const node of list) {
      if (!isPlainObject(node)) continue;
      out.push(node);
      walk(node.children);
      walk(node.maskChildren);
      if (isPlainObject(node.mask)) walk(node.mask.children);
      if (isPlainObject(node.parameters)) walk(node.parameters.nodes);
    }
  };
  walk(items);
  return out;
}

function checkAnimation(animation: Params, nodeIds: Set<string>): void {
  const { duration, frameRate, frameStep } = animation;
  const timing =
    typeof duration === 'number' && duration >= 0.1 && duration <= 86400 &&
    typeof frameRate === 'number' && frameRate >= 1 && frameRate <= 240 &&
    (frameStep === undefined || (typeof frameStep === 'number' && Number.isInteger(frameStep) && frameStep >= 1 && frameStep <= 120));
  if (!timing) throw new Error('Invalid animation timing');
  const seen = new Set<string>();
  const claim = (id: unknown) => {
    if (typeof id !== 'string' || id.length === 0 || seen.has(id)) throw new Error(`Duplicate or empty animation id: ${String(id ?? '')}`);
    seen.add(id);
  };
  const tracks = Array.isArray(animation.tracks) ? animation.tracks.filter(isPlainObject) : [];
  const regions = Array.isArray(animation.presetInstances) ? animation.presetInstances.filter(isPlainObject) : [];
  const targets = new Set<string>();
  const trackIds = new Set<string>();
  let keyframes = 0;
  const regionTrack = new Map<string, unknown>();
  for (const r of regions) regionTrack.set(String(r.id), r.trackId);
  for (const track of tracks) {
    claim(track.id);
    trackIds.add(String(track.id));
    if (typeof track.effectId !== 'string' || !nodeIds.has(track.effectId)) throw new Error(`Animation target is unavailable: ${String(track.effectId ?? '')}`);
    const path = track.parameterPath;
    if (typeof path !== 'string' || path.length === 0 || path.split('.').some((part) => FORBIDDEN.has(part)))
      throw new Error('Invalid animation parameter path');
    const target = `${track.effectId}\u0000${path}`;
    if (targets.has(target)) throw new Error('Duplicate animation track target');
    targets.add(target);
    let last = -Infinity;
    for (const kf of Array.isArray(track.keyframes) ? track.keyframes.filter(isPlainObject) : []) {
      claim(kf.id);
      const t = kf.timestamp;
      if (typeof t !== 'number' || !Number.isFinite(t) || t < 0 || t > 86400 || t < last) throw new Error('Keyframe times must be bounded and ordered');
      last = t;
      keyframes += 1;
      if (keyframes > MAX_KEYFRAMES) throw new Error('Composition exceeds 200000 keyframes');
      if (typeof kf.presetInstanceId === 'string' && regionTrack.get(kf.presetInstanceId) !== track.id)
        throw new Error('Keyframe region owner is unavailable or belongs to a different track');
    }
  }
  for (const r of regions) {
    claim(r.id);
    if (typeof r.trackId !== 'string' || !trackIds.has(r.trackId)) throw new Error('Animation region track is unavailable');
    const { startTime: s, endTime: e } = r;
    if (typeof s !== 'number' || typeof e !== 'number' || !(s >= 0 && s < e && e <= 86400)) throw new Error('Invalid animation region');
    const range = r.parameterRange;
    if (isPlainObject(range) && !(typeof range.min === 'number' && typeof range.max === 'number' && range.min < range.max))
      throw new Error('Invalid animation parameter range');
  }
}

/** The page's own check of a whole composition document; throws with the first fault. */
export function checkCreativeDocument(doc: Params): void {
  const name = doc.name;
  const length = typeof name === 'string' ? [...name].length : 0;
  if (typeof name !== 'string' || length < 1 || length > 256 || name.trim().length === 0)
    throw new Error('Choose a composition name (1–256 characters)');
  const nodes = nodesOf(doc.items);
  const ids = new Set<string>();
  for (const node of nodes) {
    const id = node.id;
    if (typeof id !== 'string' || id.length === 0 || ids.has(id)) throw new Error(`Duplicate or empty creative node id: ${typeof id === 'string' ? id : ''}`);
    ids.add(id);
  }
  if (nodes.length > MAX_NODES) throw new Error('Composition exceeds 4096 nodes');
  const bindings = doc.controlBindings;
  const errors = documentParts().validateControls(bindings, documentParts().getControlInput());
  if (errors.length) throw new Error(errors.join(' '));
  for (const b of Array.isArray(bindings) ? bindings.filter(isPlainObject) : []) {
    const target = isPlainObject(b.target) ? b.target : b;
    const effectId = target.effectId ?? target.nodeId;
    if (typeof effectId === 'string' && !ids.has(effectId)) throw new Error('Control mapping target is unavailable');
  }
  if (isPlainObject(doc.animation)) checkAnimation(doc.animation, ids);
}

function existingSelection(items: StackItem[]): string[] {
  const ids = new Set(nodesOf(items).map((n) => n.id as string));
  return useLayerStackStore.getState().selectedEffectIds.filter((id) => ids.has(id));
}

async function updateCreativeDocument(p: Params, ctx: RequestContext) {
  const updates = isPlainObject(p.updates) ? p.updates : {};
  const doc: Params = { ...creativeDocument() };
  for (const key of ['items', 'animation', 'controlBindings', 'name'] as const) if (key in updates) doc[key] = structuredClone(updates[key]);
  const before = currentRevision();
  await invoke('validate_mcp_creative_document', { document: doc });
  checkCreativeDocument(doc);
  await keepAlive(ctx);
  if (currentRevision() !== before) throw new Error('REVISION_CONFLICT: The composition changed during validation');
  const items = (Array.isArray(doc.items) ? doc.items : []) as StackItem[];
  const selection = existingSelection(items);
  useLayerStackStore.setState({ items, selectedEffectIds: selection, selectedEffectId: selection[0] ?? null });
  useTimelineStore.setState({ project: (doc.animation ?? null) as never });
  documentParts().setControlBindings(doc.controlBindings, documentParts().getControlInput());
  const project = useProjectStore.getState().currentProject;
  if (project) useProjectStore.setState({ currentProject: { ...project, name: doc.name as string } });
  useProjectStore.getState().markDirty();
  recordHistoryStep('AI edited composition document');
  return creativeDocument();
}

const MEDIA_MODES = new Set(['embedded', 'relative', 'filepath']);

async function saveProject(p: Params, ctx: RequestContext) {
  const project = useProjectStore.getState().currentProject as { media?: { primary?: { referenceType?: unknown } } } | null;
  const mode = p.mediaReferenceType ?? project?.media?.primary?.referenceType ?? 'embedded';
  if (typeof mode !== 'string' || !MEDIA_MODES.has(mode)) throw new Error('Unknown project media storage mode');
  await keepAlive(ctx);
  const path = await exportPath(ctx, p.path, 'project', 'qvane');
  const store = useProjectStore;
  store.setState({ error: null });
  await checkedStoreCall(() => store.getState().saveProject({ path, mediaReferenceType: mode }), () => store.getState().error, 'Project save failed', (ok) => !ok);
  return { path };
}

async function openWith(action: 'Project load' | 'Example load', ctx: RequestContext, open: () => Promise<boolean>) {
  await guardUnsavedWork(action);
  await keepAlive(ctx);
  const store = useProjectStore;
  store.setState({ error: null });
  await checkedStoreCall(open, () => store.getState().error, `${action} failed`, (ok) => !ok);
}

export const documentMethods: MethodGroup = {
  load_project: async (p, ctx) => {
    const path = requiredText(p, 'path');
    await openWith('Project load', ctx, () => useProjectStore.getState().loadProject(path));
    return { ...projectSnapshot(), warnings: [] };
  },
  load_example_project: async (p, ctx) => {
    const id = requiredText(p, 'id');
    await openWith('Example load', ctx, () => useProjectStore.getState().loadExampleProject(id));
    return projectSnapshot();
  },
  save_project: saveProject,
  clear_stack: () => {
    if (useLayerStackStore.getState().items.length > 0) {
      useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
      recordHistoryStep('Cleared all layers');
    }
    return projectSnapshot();
  },
  undo: async () => {
    await useHistoryStore.getState().undo();
    return projectSnapshot();
  },
  redo: async () => {
    await useHistoryStore.getState().redo();
    return projectSnapshot();
  },
  update_creative_document: updateCreativeDocument,
};
