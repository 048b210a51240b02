// Aligning and fitting the selected layers to the canvas: which actions are available and
// why not, the bounds of each target, the new transforms, and the run of one action with
// its text measurements and its cancellation when the editor changes meanwhile.
import type { StackItem } from '../../stores/layerStackStore';
import { computeOutputSize } from '../renderClient';
import { anchorRest, boundsOf, boxCorners, boundsFinite, cloneTransform, translationFrame, unionBounds, type Bounds, type Box, type Size, type TransformRecord, type Vec } from './geometry';
import { gizmoDefinition, paramsOf, readShapes, shapeGeometry, textBox, transformOf, TRANSFORM_PATH } from './gizmoDefinitions';
import { frameBounds, shapeFrame } from './shapeTools';

export type AlignAction = 'left' | 'center-x' | 'right' | 'top' | 'center-y' | 'bottom' | 'fit';

export const ALIGN_LABELS: Record<AlignAction, string> = {
  left: 'Align left to canvas',
  'center-x': 'Center horizontally on canvas',
  right: 'Align right to canvas',
  top: 'Align top to canvas',
  'center-y': 'Center vertically on canvas',
  bottom: 'Align bottom to canvas',
  fit: 'Fit to canvas',
};

export const ALIGN_ACTIONS: AlignAction[] = ['left', 'center-x', 'right', 'top', 'center-y', 'bottom', 'fit'];

export const PLACEABLE_TYPES = new Set(['image', 'ai_image', 'ai_video', 'ai_outpaint', 'text', 'translate', 'shape']);

export const axisOf = (a: AlignAction): 'x' | 'y' | 'fit' => (a === 'fit' ? 'fit' : ['left', 'center-x', 'right'].includes(a) ? 'x' : 'y');

type Params = Record<string, unknown>;

export interface Located {
  item: StackItem;
  ancestors: StackItem[];
  /** Position in the flattened stack order (render order). */
  order: number;
}

export function flatten(items: StackItem[], ancestors: StackItem[] = [], out: Located[] = []): Located[] {
  for (const item of items) {
    out.push({ item, ancestors, order: out.length });
    if (item.children) flatten(item.children, [...ancestors, item], out);
  }
  return out;
}

/** What the availability rules read of the editor. */
export interface AlignEnvironment {
  items: StackItem[];
  selectedIds: string[];
  /** The shapes selected per shape layer. */
  selectedShapes: Record<string, string[]>;
  canvas: Size | null;
  historyBusy: boolean;
  exporting: boolean;
  projectLoading: boolean;
  viewModeActive: boolean;
  playing: boolean;
  animationMode: boolean;
  hasProject: boolean;
  isAnimated: (itemId: string, path: string) => boolean;
  /** For a Free Transform, how much of the canvas a smaller composition before it fills. */
  compositionRatio?: (itemId: string) => Vec | null;
  /** A layer as the frame on show draws it (in animation mode, with its animated parameters sampled). */
  shown?: (item: StackItem) => StackItem;
}

export interface Availability {
  x: string | null;
  y: string | null;
  fit: string | null;
}

/** The fit wording of an alignment reason. */
export function fitReason(reason: string): string {
  return reason
    .replace(/to align/g, 'to fit')
    .replace(/Alignment/g, 'Fitting')
    .replace(/alignment/g, 'fitting')
    .replace(/aligning/g, 'fitting');
}

export function selectedTargets(env: AlignEnvironment): Located[] {
  const flat = flatten(env.items);
  const chosen = new Set(env.selectedIds);
  return flat.filter((l) => chosen.has(l.item.id));
}

const isPlaceable = (item: StackItem) => item.kind === 'effect' && PLACEABLE_TYPES.has(item.type ?? '');

function layerReason(at: Located): string | null {
  const inGroup = at.ancestors.length > 0;
  if (at.item.locked === true) return 'Unlock every selected layer to align.';
  if (at.item.enabled === false) return 'Enable every selected layer to align.';
  if (!isPlaceable(at.item)) return 'Every selected layer must support canvas alignment.';
  if (inGroup) {
    if (at.ancestors.some((a) => a.locked === true)) return 'Unlock every selected layer and its group to align.';
    if (at.ancestors.some((a) => a.enabled === false)) return 'Enable every selected layer and its group to align.';
    if (at.ancestors.some((a) => a.selfContained === true)) return 'Alignment requires layers in the canvas coordinate space.';
  }
  return null;
}

function targetReason(at: Located, env: AlignEnvironment, flat: Located[]): string | null {
  const p = paramsOf(at.item);
  switch (at.item.type) {
    case 'shape': {
      const shapes = readShapes(p.shapes);
      const picked = env.selectedIds.length === 1 ? env.selectedShapes[at.item.id] ?? [] : [];
      if (shapes.length === 0 || (picked.length > 0 && !shapes.some((s) => picked.includes(String(s.id))))) return 'Select existing shapes to align.';
      break;
    }
    case 'text':
      if (typeof p.text !== 'string' || p.text.trim() === '' || typeof p.fontFamily !== 'string' || p.fontFamily === '') return 'Choose text and a font before aligning.';
      if (typeof p.scrollAxis === 'string' && p.scrollAxis !== 'none') return 'Turn off text scrolling before aligning.';
      break;
    case 'translate': {
      const corners = [
        ['perspectiveTlX', 0], ['perspectiveTlY', 0], ['perspectiveTrX', 1], ['perspectiveTrY', 0],
        ['perspectiveBlX', 0], ['perspectiveBlY', 1], ['perspectiveBrX', 1], ['perspectiveBrY', 1],
      ] as const;
      const num = (k: string, d: number) => (typeof p[k] === 'number' ? (p[k] as number) : d);
      if (num('skewX', 0) !== 0 || num('skewY', 0) !== 0 || corners.some(([k, d]) => num(k, d) !== d)) return 'Reset skew and perspective before aligning Free Transform.';
      if (typeof p.boundary === 'string' && p.boundary !== 'transparent') return 'Use transparent boundaries before aligning Free Transform.';
      break;
    }
    case 'image':
    case 'ai_image':
    case 'ai_video':
      if (p.sourceKind === 'live') return 'Live capture alignment is unavailable.';
      if (!(Number(p.assetWidth) > 0) || !(Number(p.assetHeight) > 0)) return 'Load media before aligning.';
      break;
    case 'ai_outpaint':
      if (p.outputMode !== 'image') return 'Use image output mode to align Outpaint.';
      if (!(Number(p.outpaintSourceWidth) > 0) || !(Number(p.outpaintSourceHeight) > 0)) return 'Outpaint source dimensions are required for alignment.';
      break;
  }
  const canvas = env.canvas!;
  const b = at.item.type === 'shape' ? shapeLayerBounds(at.item, env, canvas) : layerBounds(at.item, canvas, undefined, ratioOf(env, at.item));
  if (!b || !boundsFinite(b)) return at.item.type === 'translate' ? 'The selected transform has no finite alignment bounds.' : 'The selected layer has no finite alignment bounds.';
  const own = p.canvasWidth !== undefined && p.canvasHeight !== undefined ? { w: Number(p.canvasWidth), h: Number(p.canvasHeight) } : null;
  if (own && (own.w !== canvas.width || own.h !== canvas.height)) return 'Alignment requires layers in the canvas coordinate space.';
  if (flat.some((l) => l.order > at.order && renders(l) && l.item.id !== at.item.id && !at.ancestors.includes(l.item) && changesCoordinateSpace(l.item, canvas)))
    return 'A downstream layer changes this coordinate space.';
  return null;
}

/** A layer draws only while it and every group above it are shown. */
const renders = (l: Located) => l.item.enabled !== false && !l.ancestors.some((a) => a.enabled === false);

/** A Free Transform or crop, or a layer that changes the size of the frame passing through it. */
function changesCoordinateSpace(item: StackItem, canvas: Size): boolean {
  if (item.kind !== 'effect') return false;
  if (item.type === 'translate' || item.type === 'crop') return true;
  const after = computeOutputSize([{ ...item, order: 0 }], canvas, 1).capped;
  return after.width !== canvas.width || after.height !== canvas.height;
}

function animatedReason(at: Located, env: AlignEnvironment, axis: 'x' | 'y' | 'fit'): string | null {
  if (!env.animationMode || !env.hasProject) return null;
  const id = at.item.id;
  const animated = (path: string) => env.isAnimated(id, path) || env.isAnimated(id, TRANSFORM_PATH) || env.isAnimated(id, `${TRANSFORM_PATH}.translate`);
  if (axis === 'fit') {
    const size = ['transform.scale', 'transform.scale.x', 'transform.scale.y', 'fontSizePx'].some((k) => env.isAnimated(id, k));
    if (animated('transform.translate.x') || animated('transform.translate.y') || size) return 'Edit animated position and size in the timeline before fitting.';
    return null;
  }
  if (animated(`transform.translate.${axis}`)) return 'Edit animated position in the timeline before aligning this axis.';
  return null;
}

export function availability(env: AlignEnvironment): Availability {
  const all = (reason: string): Availability => ({ x: reason, y: reason, fit: fitReason(reason) });
  if (env.selectedIds.length === 0) return all('Select a layer to align.');
  const targets = selectedTargets(env);
  if (targets.length === 0) return all('Select a layer to align.');
  for (const at of targets) {
    const r = layerReason(at);
    if (r) return all(r);
  }
  if (targets.length > 1 && targets.some((t) => t.item.type === 'translate')) return all('Select Free Transform on its own; it transforms the preceding composition.');
  if (env.historyBusy) return all('Finish the current edit before aligning.');
  if (env.exporting) return all('Finish exporting before placing layers.');
  if (env.projectLoading) return all('Finish the project operation before placing layers.');
  if (env.viewModeActive) return all('Exit Solo or View Up To before aligning to the canvas.');
  if (env.playing) return all('Pause playback before aligning.');
  if (!env.canvas || !(env.canvas.width > 0) || !(env.canvas.height > 0)) return all('Open a canvas before aligning.');
  const flat = flatten(env.items);
  for (const at of targets) {
    const r = targetReason(at, env, flat);
    if (r) return all(r);
  }
  const out: Availability = { x: null, y: null, fit: null };
  for (const at of targets) {
    out.x ??= animatedReason(at, env, 'x');
    out.y ??= animatedReason(at, env, 'y');
    out.fit ??= animatedReason(at, env, 'fit');
  }
  return out;
}

// ---- bounds -------------------------------------------------------------------------------

const ratioOf = (env: Pick<AlignEnvironment, 'compositionRatio'>, item: StackItem) => env.compositionRatio?.(item.id) ?? null;

/** The content box of a layer that is not text (an outpaint as placed on the canvas). */
function contentBox(item: StackItem, canvas: Size, ratio: Vec | null): Box | null {
  return gizmoDefinition(item.type === 'ai_outpaint' ? { ...item, parameters: { ...paramsOf(item), outputMode: 'canvas' } } : item, canvas, null, ratio)?.box ?? null;
}

/** A layer's bounds in canvas pixels; text takes its measured block size when given. */
export function layerBounds(item: StackItem, canvas: Size, measuredPx?: { width: number; height: number }, ratio: Vec | null = null): Bounds | null {
  const t = transformOf(item);
  if (item.type === 'text') {
    const measured = measuredPx ? { widthNorm: measuredPx.width / canvas.width, heightNorm: measuredPx.height / canvas.height } : null;
    return boundsOf(boxCorners(textBox(paramsOf(item), canvas, measured), t, canvas));
  }
  const box = contentBox(item, canvas, ratio);
  return box ? boundsOf(boxCorners(box, t, canvas)) : null;
}

export function pickedShapes(item: StackItem, env: Pick<AlignEnvironment, 'selectedIds' | 'selectedShapes'>): Params[] {
  const shapes = readShapes(paramsOf(item).shapes);
  const picked = env.selectedIds.length === 1 ? env.selectedShapes[item.id] ?? [] : [];
  return picked.length > 0 ? shapes.filter((s) => picked.includes(String(s.id))) : shapes;
}

function shapeLayerBounds(item: StackItem, env: AlignEnvironment, canvas: Size): Bounds | null {
  const list = pickedShapes(item, env);
  if (list.length === 0) return null;
  // The shapes' boxes as the canvas draws them (a line's box runs along the line).
  return unionBounds(list.map((s) => frameBounds(shapeFrame(s, canvas))));
}

// ---- new placements -----------------------------------------------------------------------

export interface Placement {
  id: string;
  parameters: Params;
}

const shapeUnitScale = (unit: unknown, basis: number) => (unit === '%' ? 100 / basis : 1);

/** A fit's scaling of shapes: by `k` about `origin`, which lands on `centre`. */
interface ShapeScaling {
  k: number;
  origin: Vec;
  centre: Vec;
}

function moveShapes(item: StackItem, env: AlignEnvironment, canvas: Size, dx: number, dy: number, scaling?: ShapeScaling): Params {
  const p = paramsOf(item);
  const chosen = new Set(pickedShapes(item, env).map((s) => String(s.id)));
  const k = scaling?.k ?? 1;
  const shapes = readShapes(p.shapes).map((s) => {
    if (!chosen.has(String(s.id))) return s;
    const g = shapeGeometry(s, canvas);
    // A fit moves the selection's centre onto the canvas centre even when its factor is 1.
    const nx = scaling ? scaling.centre.x + (g.x - scaling.origin.x) * k : g.x + dx;
    const ny = scaling ? scaling.centre.y + (g.y - scaling.origin.y) * k : g.y + dy;
    const out: Params = {
      ...s,
      x: nx * shapeUnitScale(s.xUnit, canvas.width),
      y: ny * shapeUnitScale(s.yUnit, canvas.height),
    };
    if (k !== 1) {
      out.width = (Number(s.width) || 0) * k;
      out.height = (Number(s.height) || 0) * k;
      if (typeof s.strokeWidth === 'number') out.strokeWidth = s.strokeWidth * k;
      if (typeof s.feather === 'number') out.feather = s.feather * k;
    }
    return out;
  });
  return { ...p, shapes };
}

function withTransform(item: StackItem, t: TransformRecord, extra: Params = {}): Params {
  return { ...paramsOf(item), ...extra, [TRANSFORM_PATH]: t };
}

/** The union of the targets' bounds where the frame on show draws them. */
export function combinedBounds(targets: StackItem[], env: AlignEnvironment, canvas: Size, measured: Map<string, { width: number; height: number }> = new Map()): Bounds | null {
  const list = targets.map((target) => {
    const item = env.shown?.(target) ?? target;
    return item.type === 'shape' ? shapeLayerBounds(item, env, canvas) : layerBounds(item, canvas, measured.get(item.id), ratioOf(env, item));
  });
  if (list.some((b) => !b || !boundsFinite(b))) return null;
  return unionBounds(list as Bounds[]);
}

/** Moves every target along one axis so that the combined bounds meet the canvas. */
export function alignPlacements(action: Exclude<AlignAction, 'fit'>, targets: StackItem[], env: AlignEnvironment, canvas: Size, measured?: Map<string, { width: number; height: number }>): Placement[] | null {
  const b = combinedBounds(targets, env, canvas, measured);
  if (!b) return null;
  const offsets: Record<typeof action, number> = {
    left: -b.minX,
    'center-x': canvas.width / 2 - (b.minX + b.maxX) / 2,
    right: canvas.width - b.maxX,
    top: -b.minY,
    'center-y': canvas.height / 2 - (b.minY + b.maxY) / 2,
    bottom: canvas.height - b.maxY,
  };
  const d = offsets[action];
  if (Math.abs(d) < 1e-8) return [];
  const horizontal = axisOf(action) === 'x';
  return targets.map((item) => {
    if (item.type === 'shape') return { id: item.id, parameters: moveShapes(item, env, canvas, horizontal ? d : 0, horizontal ? 0 : d) };
    const t = cloneTransform(transformOf(item));
    const ratio = ratioOf(env, item);
    if (horizontal) t.translate.x += d / (canvas.width * (ratio?.x ?? 1));
    else t.translate.y += d / (canvas.height * (ratio?.y ?? 1));
    return { id: item.id, parameters: withTransform(item, t) };
  });
}

export type FitMode = 'contain' | 'fill';

export function fitMode(b: Bounds, canvas: Size, tolerance = 0.5): FitMode {
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  const contained = b.minX >= -tolerance && b.minY >= -tolerance && b.maxX <= canvas.width + tolerance && b.maxY <= canvas.height + tolerance;
  const touches = Math.abs(w - canvas.width) <= tolerance || Math.abs(h - canvas.height) <= tolerance;
  const centred = Math.abs((b.minX + b.maxX) / 2 - canvas.width / 2) <= tolerance && Math.abs((b.minY + b.maxY) / 2 - canvas.height / 2) <= tolerance;
  return contained && touches && centred ? 'fill' : 'contain';
}

export class FitError extends Error {}

/**
 * Scales every target about the combined centre by the fit factor and moves that centre
 * onto the canvas centre. Text targets scale their font size when `textByFont` is set.
 */
export function fitPlacements(targets: StackItem[], env: AlignEnvironment, canvas: Size, mode: FitMode, b: Bounds, textByFont = false): Placement[] {
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  if (!(w > 0) || !(h > 0)) throw new FitError('The selection has no finite editing bounds.');
  const k = (mode === 'contain' ? Math.min : Math.max)(canvas.width / w, canvas.height / h);
  const origin = { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 };
  const centre = { x: canvas.width / 2, y: canvas.height / 2 };
  return targets.map((item) => {
    if (item.type === 'shape') {
      const params = moveShapes(item, env, canvas, 0, 0, { k, origin, centre });
      for (const s of readShapes(params.shapes)) {
        if (s.kind === 'line' && typeof s.strokeWidth === 'number') {
          const stroke = s.strokeWidthUnit === '%' ? (s.strokeWidth / 100) * Math.min(canvas.width, canvas.height) : s.strokeWidth;
          if (stroke < 1) throw new FitError('The selected geometry cannot be fitted exactly. A line must remain at least one pixel thick.');
        }
      }
      return { id: item.id, parameters: params };
    }
    const start = transformOf(item);
    const box = (item.type === 'text' ? null : contentBox(item, canvas, ratioOf(env, item))) ?? textBox(paramsOf(item), canvas);
    const frame = translationFrame(box, canvas);
    const a = anchorRest(box, start, canvas);
    const placed = { x: a.x + (start.translate.x - 0.5) * frame.width, y: a.y + (start.translate.y - 0.5) * frame.height };
    const moved = { x: centre.x + (placed.x - origin.x) * k, y: centre.y + (placed.y - origin.y) * k };
    const t = cloneTransform(start);
    const extra: Params = {};
    if (item.type === 'text' && textByFont) {
      const size = Number(paramsOf(item).fontSizePx) || 64;
      extra.fontSizePx = size * k;
    } else t.scale = { x: start.scale.x * k, y: start.scale.y * k };
    t.translate = { x: (moved.x - a.x) / frame.width + 0.5, y: (moved.y - a.y) / frame.height + 0.5 };
    return { id: item.id, parameters: withTransform(item, t, extra) };
  });
}

/** The box a fit must produce: the bounds scaled by the factor and centred. */
export function expectedFitBox(b: Bounds, canvas: Size, mode: FitMode): Bounds {
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  const k = (mode === 'contain' ? Math.min : Math.max)(canvas.width / w, canvas.height / h);
  return {
    minX: canvas.width / 2 - (w * k) / 2,
    maxX: canvas.width / 2 + (w * k) / 2,
    minY: canvas.height / 2 - (h * k) / 2,
    maxY: canvas.height / 2 + (h * k) / 2,
  };
}

export function sameBox(a: Bounds, b: Bounds, tolerance: number): boolean {
  return (['minX', 'minY', 'maxX', 'maxY'] as const).every((k) => Math.abs(a[k] - b[k]) <= tolerance);
}

/**
 * The translate range of the transform record still holds, and its scale range unless `scale`
 * is false (an alignment changes no scale, so a stored scale out of range does not stop one).
 */
export function placementsInRange(list: Placement[], { scale = true }: { scale?: boolean } = {}): boolean {
  const inR = (v: number, lo: number, hi: number) => v >= lo - 1e-12 && v <= hi + 1e-12;
  return list.every(({ parameters }) => {
    const t = parameters[TRANSFORM_PATH] as TransformRecord | undefined;
    if (!t) return true;
    const moved = inR(t.translate.x, -2, 3) && inR(t.translate.y, -2, 3);
    return moved && (!scale || (inR(Math.abs(t.scale.x), 0.05, 8) && inR(Math.abs(t.scale.y), 0.05, 8)));
  });
}
