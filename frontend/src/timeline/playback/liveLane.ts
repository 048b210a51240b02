// The Live render lane of frame-by-frame playback: what each due frame needs sent. When only
// effect parameters moved since the last render, the new values go as a parameter-only update;
// a change too small to see sends nothing; anything else renders the whole stack.
import type { StackItem } from '../../stores/layerStackStore';

/** A numeric change counts only when it exceeds this. */
export const LIVE_NUMERIC_EPSILON = 0.0001;

export type LaneDecision =
  | { kind: 'full'; reason: string }
  | { kind: 'update'; changedIds: string[] }
  | { kind: 'none' };

/** Effects that change the frame size when driven. */
const SIZE_CHANGING = new Set(['resolution', 'crop', 'ai_edit', 'ai_outpaint']);
/** Effects whose parameters are resolved from the layers around them. */
const CONTEXT_DEPENDENT = new Set(['three_d_augment']);

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Whether two parameter values differ, numbers only by more than LIVE_NUMERIC_EPSILON. */
export function valuesDiffer(a: unknown, b: unknown): boolean {
  if (typeof a === 'number' && typeof b === 'number') {
    if (Number.isNaN(a) || Number.isNaN(b)) return !(Number.isNaN(a) && Number.isNaN(b));
    return Math.abs(a - b) > LIVE_NUMERIC_EPSILON;
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return true;
    return a.some((v, i) => valuesDiffer(v, b[i]));
  }
  if (isObject(a) && isObject(b)) {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const k of keys) if (valuesDiffer(a[k], b[k])) return true;
    return false;
  }
  return !Object.is(a, b);
}

/** True when an item (or anything in it) advances with time by itself. */
export function isTemporalItem(item: StackItem): boolean {
  if (item.enabled === false) return false;
  const type = item.type ?? '';
  if (type.length > 9 && type.startsWith('temporal_')) return true;
  const p = (item.parameters ?? {}) as Record<string, unknown>;
  if (p.usesTemporalFrames === true || p.temporalFrames === true || p.temporalMode === true) return true;
  const t = p.temporal as Record<string, unknown> | undefined;
  return isObject(t) && (t.enabled === true || t.frames === true);
}

export function hasTemporalEffects(items: StackItem[]): boolean {
  return items.some((item) => {
    if (item.enabled === false) return false;
    if (isTemporalItem(item)) return true;
    const mask = item.mask as { children?: StackItem[]; disabled?: boolean } | undefined;
    return hasTemporalEffects(item.children ?? []) || hasTemporalEffects(item.maskChildren ?? []) || (!!mask && !mask.disabled && hasTemporalEffects(mask.children ?? []));
  });
}

/** Members of any item (scene nodes too) whose change is a change of the stack's shape. */
const COMPOSITE = ['enabled', 'opacity', 'blendMode', 'channelOpacity', 'kind', 'type', 'order', 'nodeType'];
/**
 * The rendered members a group, portal or 3D scene keeps beside its children: a driven path
 * there (a scene's environment or render settings, its camera) is no effect parameter.
 */
const CONTAINER_MEMBERS = ['parameters', 'cameraId', 'render', 'environment', 'selfContained', 'resolutionSource', 'renderLocalOutput', 'role', 'pairId'];
/** The members of a mask besides its children and its invert and disabled flags. */
const MASK_MEMBERS = ['source', 'interpretation', 'output'];

type Mask = { children?: StackItem[]; invert?: boolean; disabled?: boolean } & Record<string, unknown>;

function maskOf(item: StackItem): Mask | undefined {
  return isObject(item.mask) ? (item.mask as never) : undefined;
}

const isContainer = (item: StackItem) => item.kind === 'group' || item.kind === 'portal' || item.kind === 'scene3d';

/**
 * What frame `next` needs after `previous` (the stack last sent, sampled). `videoFrames` are
 * the source frames of the video layers of each; a change of them renders in full. A renderer
 * that keeps the temporal history itself (the live render pump) passes `temporalForcesFull` false.
 */
export function decideLiveRender(
  previous: { items: StackItem[]; videoKey: string } | null,
  next: { items: StackItem[]; videoKey: string },
  options: { temporalForcesFull?: boolean } = {},
): LaneDecision {
  if (!previous) return { kind: 'full', reason: 'no-previous' };
  if ((options.temporalForcesFull ?? true) && hasTemporalEffects(next.items)) return { kind: 'full', reason: 'temporal' };
  if (previous.videoKey !== next.videoKey) return { kind: 'full', reason: 'video-frame' };
  const changed: string[] = [];
  let full: string | null = null;
  const walk = (a: StackItem[], b: StackItem[], inMask: boolean): void => {
    if (full) return;
    if (a.length !== b.length) {
      full = 'shape';
      return;
    }
    for (let i = 0; i < b.length && !full; i += 1) {
      const pa = a[i];
      const pb = b[i];
      if (pa.id !== pb.id || COMPOSITE.some((k) => valuesDiffer(pa[k], pb[k]))) {
        full = 'shape';
        return;
      }
      const ma = maskOf(pa);
      const mb = maskOf(pb);
      if (
        !!ma !== !!mb ||
        (ma && mb && ((ma.invert === true) !== (mb.invert === true) || (ma.disabled === true) !== (mb.disabled === true) || MASK_MEMBERS.some((k) => valuesDiffer(ma[k], mb[k]))))
      ) {
        full = 'mask';
        return;
      }
      if (isContainer(pb) && CONTAINER_MEMBERS.some((k) => valuesDiffer(pa[k], pb[k]))) {
        full = inMask ? 'in-mask' : 'container';
        return;
      }
      if (valuesDiffer(pa.parameters, pb.parameters)) {
        if (inMask) full = 'in-mask';
        else if (SIZE_CHANGING.has(pb.type ?? '')) full = 'size-changing';
        else if (CONTEXT_DEPENDENT.has(pb.type ?? '')) full = 'context-dependent';
        else changed.push(pb.id);
        if (full) return;
      }
      walk(pa.children ?? [], pb.children ?? [], inMask);
      walk(pa.maskChildren ?? [], pb.maskChildren ?? [], true);
      if (ma && mb) walk(ma.children ?? [], mb.children ?? [], true);
    }
  };
  walk(previous.items, next.items, false);
  if (full) return { kind: 'full', reason: full };
  return changed.length ? { kind: 'update', changedIds: changed } : { kind: 'none' };
}

/** Effects whose parameters a running Live render pump run cannot take: it needs a new run. */
const PUMP_REBUILD_TYPES = new Set(['crop', 'image', 'brush', 'select', 'ai_edit', 'ai_image', 'ai_video', 'resolution', 'ai_outpaint', 'three_d_augment']);
/** The meshes of a 3D scene whose placement a running run can take. */
const PUMP_MESH_TYPES = new Set(['svgMesh', 'textMesh', 'importedMesh', 'primitiveMesh']);
const PUMP_TRANSFORM_KEYS = new Set(['scale', 'scaleX', 'scaleY', 'scaleZ', 'rotationX', 'rotationY', 'rotationZ', 'translateX', 'translateY', 'translateZ']);

/** Same shape as the pump compares: numbers may change, arrays keep their length, objects their keys, anything else stays equal. */
function sameShape(a: unknown, b: unknown): boolean {
  if (typeof a === 'number' && typeof b === 'number') return true;
  if (Array.isArray(a) || Array.isArray(b)) return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameShape(v, b[i]));
  if (isObject(a) && isObject(b)) {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && sameShape(a[k], b[k]));
  }
  return a === b;
}

function equalValues(a: unknown, b: unknown): boolean {
  if (typeof a === 'number' && typeof b === 'number') return a === b;
  return sameShape(a, b) && (typeof a !== 'object' || a === null || Object.keys(a).every((k) => equalValues((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])));
}

/**
 * Whether a running Live render pump run takes the new parameters of one item (`before` and
 * `after` as the serialized stack holds it: an effect, or an object of a 3D scene) as a
 * parameter update; any other edit needs a new run. An effect takes new numbers unless it is
 * temporal or rebuilds its resources from its parameters; a scene object takes new numbers of
 * its transform only.
 */
export function pumpTakesParameterEdit(before: Record<string, unknown>, after: Record<string, unknown>): boolean {
  // As the pump receives them: what JSON leaves out is not there.
  const was = JSON.parse(JSON.stringify(before.parameters ?? null)) as unknown;
  const now = JSON.parse(JSON.stringify(after.parameters ?? null)) as unknown;
  if (before.kind === 'effect') {
    const type = typeof before.type === 'string' ? before.type : '';
    return !type.startsWith('temporal_') && !PUMP_REBUILD_TYPES.has(type) && sameShape(was, now);
  }
  if (typeof before.nodeType !== 'string') return false;
  if (before.kind !== 'object' || !PUMP_MESH_TYPES.has(before.nodeType) || !isObject(was) || !isObject(now) || !sameShape(was, now)) return false;
  return Object.keys(was).every((k) => equalValues(was[k], now[k]) || (PUMP_TRANSFORM_KEYS.has(k) && typeof was[k] === 'number'));
}
