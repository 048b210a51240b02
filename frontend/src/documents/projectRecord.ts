// The project record as the page writes and reads it.
import { readIndexedList } from '../components/effects/warp/pointLists';

export type MediaReferenceType = 'relative' | 'filepath' | 'embedded';

export const MEDIA_REFERENCE_OPTIONS: { value: MediaReferenceType; label: string }[] = [
  { value: 'relative', label: 'Relative' },
  { value: 'filepath', label: 'Absolute' },
  { value: 'embedded', label: 'Embedded' },
];

export interface MediaRecord {
  type?: 'image' | 'video';
  referenceType?: string;
  path?: string | null;
  data?: string | null;
  filename?: string;
  mimeType?: string;
  dimensions?: { width: number; height: number };
  checksum?: string;
  [member: string]: unknown;
}

/** The saved size of a media record; records written by older page builds kept it as top-level members. */
export function mediaDimensions(media: MediaRecord): { width: number; height: number } {
  const dims = media.dimensions;
  const width = Number(dims?.width ?? media.width ?? 0);
  const height = Number(dims?.height ?? media.height ?? 0);
  return { width: Number.isFinite(width) ? width : 0, height: Number.isFinite(height) ? height : 0 };
}

export interface QuorvaneProject {
  version: string;
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  media: { primary: MediaRecord; [member: string]: unknown };
  canvas: Record<string, unknown>;
  items: unknown[];
  animation: { enabled: boolean; previewMode?: string; project: unknown; [member: string]: unknown };
  [member: string]: unknown;
}

function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function freshProjectRecord(now = new Date()): QuorvaneProject {
  const iso = now.toISOString();
  return {
    version: '1.0.0',
    id: `project-${now.getTime()}-${randomBase36(9)}`,
    name: 'Untitled Project',
    createdAt: iso,
    updatedAt: iso,
    media: {
      primary: { type: 'image', referenceType: 'filepath', filename: 'untitled', mimeType: 'image/png', dimensions: { width: 0, height: 0 } },
    },
    canvas: {},
    items: [],
    animation: { enabled: false, previewMode: 'still', project: null },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The messages of a record's faults, in the order they are checked. */
export function projectRecordErrors(record: unknown, controlErrors: string[] = []): string[] {
  const r = isObject(record) ? record : {};
  const errors: string[] = [];
  if (r.version === undefined || r.version === null || r.version === '') errors.push('Project version is missing');
  if (r.id === undefined || r.id === null || r.id === '') errors.push('Project ID is missing');
  if (typeof r.name !== 'string' || r.name.trim() === '') errors.push('Project name is required');
  if (!isObject(r.media) || !isObject(r.media.primary)) errors.push('Primary media asset is missing');
  if (!isObject(r.canvas)) errors.push('Canvas settings are missing');
  if (!Array.isArray(r.items)) errors.push('Effect stack items must be an array');
  if (!isObject(r.animation)) errors.push('Animation settings are missing');
  return [...errors, ...controlErrors];
}

/** Throws "{prefix}{messages}" when the record has faults. */
export function assertProjectRecord(record: unknown, prefix: string, controlErrors: string[] = []): asserts record is QuorvaneProject {
  const errors = projectRecordErrors(record, controlErrors);
  if (errors.length > 0) throw new Error(`${prefix}${errors.join(', ')}`);
}

const REACTION_DIFFUSION_KERNEL_PARAMS = new Set([
  'engine',
  'kernelScale',
  'kernelScaleUnit',
  'kernelGrowth',
  'kernelThickness',
  'kernelSourcePull',
  'kernelSteps',
]);

interface Track {
  id?: string;
  effectId?: string;
  parameterPath?: string;
  keyframes?: { timestamp?: number }[];
  [member: string]: unknown;
}

function collectReactionDiffusionIds(items: unknown[], out: Set<string>): void {
  for (const item of items) {
    if (!isObject(item)) continue;
    if (item.type === 'reaction_diffusion' && typeof item.id === 'string') out.add(item.id);
    for (const key of ['children', 'maskChildren']) {
      if (Array.isArray(item[key])) collectReactionDiffusionIds(item[key] as unknown[], out);
    }
    const mask = item.mask;
    if (isObject(mask) && Array.isArray(mask.children)) collectReactionDiffusionIds(mask.children, out);
  }
}

// A smart preset group's knobs lose the targets that name a dropped parameter or a dropped
// region; a knob left without targets goes, and so does a knob list left empty.
function keptMacro(
  macro: Record<string, unknown>,
  dropped: (effectId: string, param: string) => boolean,
  droppedRegions: ReadonlySet<string>,
): Record<string, unknown> {
  if (!Array.isArray(macro.surfaced)) return macro;
  const gone = (target: unknown) =>
    isObject(target) &&
    ((target.kind === 'param' && typeof target.childEffectId === 'string' && typeof target.parameterPath === 'string' && dropped(target.childEffectId, target.parameterPath)) ||
      (target.kind === 'presetParam' && typeof target.instanceId === 'string' && droppedRegions.has(target.instanceId)));
  let changed = false;
  const surfaced = (macro.surfaced as unknown[]).flatMap((knob) => {
    if (!isObject(knob) || !Array.isArray(knob.targets) || !knob.targets.some(gone)) return [knob];
    changed = true;
    const targets = knob.targets.filter((t) => !gone(t));
    return targets.length ? [{ ...knob, targets }] : [];
  });
  if (!changed) return macro;
  const next: Record<string, unknown> = { ...macro, surfaced };
  if (!surfaced.length) delete next.surfaced;
  return next;
}

function indexedListKey(type: unknown, effectType: unknown): string | null {
  if (type === 'shape') return 'shapes';
  if (type === 'select') return 'regions';
  if (effectType === 'liquify') return 'anchors';
  if (effectType === 'puppet_warp') return 'pins';
  return null;
}

function normaliseItems(
  items: unknown[],
  dropped: (effectId: string, param: string) => boolean,
  droppedRegions: ReadonlySet<string>,
): unknown[] {
  return items.map((item) => {
    if (!isObject(item)) return item;
    let next: Record<string, unknown> = item;
    if ((item.type === 'ai_image' || item.type === 'ai_video') && isObject(item.parameters)) {
      const outputKind = item.type === 'ai_image' ? 'image' : 'video';
      next = { ...next, parameters: { ...item.parameters, outputKind } };
      if (item.name === 'AI Generate') next.name = item.type === 'ai_image' ? 'AI Image' : 'AI Video';
    }
    // Liquify anchors, puppet pins, shapes and select regions stored as an object keyed by
    // indices are the list the panels show, in index order; the renderer reads only a list.
    const params = isObject(next.parameters) ? next.parameters : null;
    const listKey = params && indexedListKey(next.type, params.effectType);
    if (params && listKey && isObject(params[listKey])) {
      const list = readIndexedList(params[listKey]);
      // The shape and select panels read only the entries that are objects.
      const kept = listKey === 'shapes' || listKey === 'regions' ? list.filter(isObject) : list;
      next = { ...next, parameters: { ...params, [listKey]: kept } };
    }
    for (const key of ['children', 'maskChildren']) {
      if (Array.isArray(next[key])) next = { ...next, [key]: normaliseItems(next[key] as unknown[], dropped, droppedRegions) };
    }
    const mask = next.mask;
    if (isObject(mask) && Array.isArray(mask.children)) {
      next = { ...next, mask: { ...mask, children: normaliseItems(mask.children, dropped, droppedRegions) } };
    }
    if (isObject(next.macro)) {
      const macro = keptMacro(next.macro, dropped, droppedRegions);
      if (macro !== next.macro) next = { ...next, macro };
    }
    return next;
  });
}

function trackParam(track: Track): string | null {
  const path = track.parameterPath;
  if (typeof path !== 'string') return null;
  const dot = path.lastIndexOf('.');
  return dot >= 0 ? path.slice(dot + 1) : path;
}

/**
 * The record as the editor restores it: AI generation layers get their output kind, liquify
 * anchors, puppet pins, shapes and select regions stored as objects keyed by indices become
 * lists, the reaction-diffusion kernel tracks are dropped with their regions and with the smart
 * preset knob targets that name them, keyframes are sorted by time (equal times keep their
 * order).
 */
export function normaliseProjectRecord(record: QuorvaneProject): QuorvaneProject {
  const rd = new Set<string>();
  collectReactionDiffusionIds(record.items, rd);
  const dropped = (effectId: string, param: string) => rd.has(effectId) && REACTION_DIFFUSION_KERNEL_PARAMS.has(param.split('.').pop() ?? param);
  let animation = record.animation;
  const droppedRegions = new Set<string>();
  const project = isObject(animation.project) ? animation.project : null;
  if (project && Array.isArray(project.tracks)) {
    const droppedTracks = new Set<string>();
    const tracks = (project.tracks as Track[])
      .filter((t) => {
        const param = trackParam(t);
        const drop = typeof t.effectId === 'string' && param !== null && dropped(t.effectId, param);
        if (drop && typeof t.id === 'string') droppedTracks.add(t.id);
        return !drop;
      })
      .map((t) =>
        Array.isArray(t.keyframes)
          ? {
              ...t,
              keyframes: t.keyframes
                .map((k, i) => ({ k, i }))
                .sort((a, b) => (a.k.timestamp ?? 0) - (b.k.timestamp ?? 0) || a.i - b.i)
                .map(({ k }) => k),
            }
          : t,
      );
    const nextProject: Record<string, unknown> = { ...project, tracks };
    if (Array.isArray(project.presetInstances)) {
      nextProject.presetInstances = (project.presetInstances as { id?: string; trackId?: string }[]).filter((r) => {
        const drop = isObject(r) && typeof r.trackId === 'string' && droppedTracks.has(r.trackId);
        if (drop && typeof r.id === 'string') droppedRegions.add(r.id);
        return !drop;
      });
    }
    animation = { ...animation, project: nextProject };
  }
  const items = normaliseItems(record.items, dropped, droppedRegions);
  return { ...record, items, animation };
}
