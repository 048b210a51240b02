// The canvas handles of each effect: which spatial parameters a layer shows on the canvas,
// how a handle's canvas position is read from them and written back.
import type { StackItem } from '../../stores/layerStackStore';
import { subEffectKeyOf } from '../../components/effects/layerEdits';
import { clamp, type Size, type Vec } from './geometry';
import { paramsOf } from './gizmoDefinitions';
import { particleRowShown, particleSubEffect } from '../../components/effects/particle/particlePresets';
import { ANCHOR_MEMBERS, PIN_MEMBERS, SEED_MEMBERS, entryRecord, readIndexedList } from '../../components/effects/warp/pointLists';

type Params = Record<string, unknown>;
export type HandleUnit = 'normalized' | 'percent' | 'centered_offset';

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function fromUnit(v: number, unit: HandleUnit): number {
  return unit === 'percent' ? v / 100 : unit === 'centered_offset' ? v + 0.5 : v;
}

export function toUnit(f: number, unit: HandleUnit): number {
  return unit === 'percent' ? f * 100 : unit === 'centered_offset' ? f - 0.5 : f;
}

export interface RadiusDef {
  /** The ring's radius in canvas pixels. */
  read: (p: Params, canvas: Size) => number;
  write: (p: Params, distancePx: number, canvas: Size) => Params;
}

export interface PointDef {
  key: string;
  label: string;
  /** Canvas fraction (or, with `inTransform`, a fraction of the layer's own box). */
  read: (p: Params, canvas: Size) => Vec;
  /** The parameter patch that puts the handle at `f`. */
  write: (p: Params, f: Vec, canvas: Size) => Params;
  /** The patch of a double-click reset. */
  reset: (p: Params) => Params;
  badge?: string;
  reference?: Vec;
  radius?: RadiusDef;
  inTransform?: boolean;
  /** With `inTransform`: the point lives in the layer's transform short of its shear, which its read and write carry themselves. */
  outsideShear?: boolean;
  corner?: 'Tl' | 'Tr' | 'Bl' | 'Br';
  /** Kept 18 px inside the overlay (points with a reference or an outline). */
  keepInside?: boolean;
  outline?: { kind: 'ellipse' | 'rectangle'; size: (p: Params) => Vec };
}

export interface ListDef {
  label: 'Anchors' | 'Seeds' | 'Pins';
  arrayKey: string;
  max: number;
  addedLabel: string;
  entries: (p: Params) => Params[];
  position: (e: Params, p: Params) => Vec;
  move: (e: Params, f: Vec) => Params;
  create: (f: Vec, p: Params, entries: Params[]) => Params;
  radius?: { read: (e: Params, p: Params, canvas: Size) => number; write: (e: Params, px: number, p: Params, canvas: Size) => Params };
  /** An arrow from the entry (its tip's offset in canvas fractions) whose tip can be dragged. */
  arrow?: { tip: (e: Params, canvas: Size) => Vec; write: (e: Params, offset: Vec, canvas: Size) => Params };
}

export interface RibbonDef {
  /** The keys of the curve's four points: start, control 1, control 2, end. */
  curve: [string, string, string, string];
  widthParam: string;
  unitParam: string;
  defaultValue: number;
  defaultUnit: 'px' | '%';
  minPx: number;
  maxPx: number;
}

export interface HandleSet {
  points: PointDef[];
  ribbon?: RibbonDef;
  links: { a: string; b: string; arrow: boolean }[];
  list?: ListDef;
  /** Puppet pins need the editing mesh. */
  mesh?: boolean;
}

interface PointOptions {
  unit?: HandleUnit;
  min?: number;
  max?: number;
  def?: [number, number];
  badge?: string;
  radius?: RadiusDef;
}

export function unitPoint(key: string, label: string, xKey: string, yKey: string, o: PointOptions = {}): PointDef {
  const unit = o.unit ?? 'normalized';
  const min = o.min ?? toUnit(0, unit);
  const max = o.max ?? toUnit(1, unit);
  const def = o.def ?? [toUnit(0.5, unit), toUnit(0.5, unit)];
  return {
    key,
    label,
    badge: o.badge,
    radius: o.radius,
    keepInside: o.radius !== undefined,
    read: (p) => ({ x: fromUnit(num(p[xKey], def[0]), unit), y: fromUnit(num(p[yKey], def[1]), unit) }),
    write: (_p, f) => ({ [xKey]: clamp(toUnit(f.x, unit), min, max), [yKey]: clamp(toUnit(f.y, unit), min, max) }),
    reset: () => ({ [xKey]: def[0], [yKey]: def[1] }),
  };
}

/** Pixels per unit of one axis of an offset handle. */
type PerUnit = (p: Params, canvas: Size, axis: 'x' | 'y') => { px: number; min: number; max: number };

export function offsetPoint(key: string, label: string, xKey: string, yKey: string, perUnit: PerUnit, o: { reference?: Vec; badge?: string; def?: [number, number] } = {}): PointDef {
  const ref = o.reference ?? { x: 0.5, y: 0.5 };
  const def = o.def ?? [0, 0];
  return {
    key,
    label,
    badge: o.badge,
    reference: ref,
    keepInside: true,
    read: (p, canvas) => {
      const ux = perUnit(p, canvas, 'x');
      const uy = perUnit(p, canvas, 'y');
      return { x: ref.x + (num(p[xKey], def[0]) * ux.px) / canvas.width, y: ref.y + (num(p[yKey], def[1]) * uy.px) / canvas.height };
    },
    write: (p, f, canvas) => {
      const ux = perUnit(p, canvas, 'x');
      const uy = perUnit(p, canvas, 'y');
      return {
        [xKey]: clamp(((f.x - ref.x) * canvas.width) / ux.px, ux.min, ux.max),
        [yKey]: clamp(((f.y - ref.y) * canvas.height) / uy.px, uy.min, uy.max),
      };
    },
    reset: () => ({ [xKey]: def[0], [yKey]: def[1] }),
  };
}

const pixels = (range: number): PerUnit => () => ({ px: 1, min: -range, max: range });

/** 1 percent of the canvas side per unit (-50 to 50), or 1 pixel (-256 to 256) when the axis's unit is "px". */
const percentOrPixels = (unitKey: (axis: 'x' | 'y') => string, side: 'axis' | 'min'): PerUnit => (p, canvas, axis) => {
  if (p[unitKey(axis)] === 'px') return { px: 1, min: -256, max: 256 };
  const basis = side === 'min' ? Math.min(canvas.width, canvas.height) : axis === 'x' ? canvas.width : canvas.height;
  return { px: basis / 100, min: -50, max: 50 };
};

const centre = (label: string) => unitPoint('center', label, 'centerX', 'centerY');

const FILTER_CENTRES: Record<string, string> = { zoom_blur: 'Zoom Center', spin_blur: 'Spin Center', tilt_shift_blur: 'Focus Center' };
const DISTORTION_CENTRES: Record<string, string> = {
  ripple: 'Ripple Center',
  bulge: 'Bulge Center',
  swirl: 'Swirl Center',
  pinch: 'Pinch Center',
  fisheye: 'Fisheye Center',
  twirl: 'Twirl Center',
  kaleidoscope: 'Kaleidoscope Center',
  dimension_lens: 'Lens Center',
  liquid_glass: 'Lens Center',
  starburst_warp: 'Starburst Center',
  phoenix_flow: 'Phoenix Center',
  tiny_planet: 'Planet Center',
  droste: 'Droste Center',
  prismatic_refraction: 'Refraction Center',
};

const PERSPECTIVE: { corner: 'Tl' | 'Tr' | 'Bl' | 'Br'; label: string; def: [number, number] }[] = [
  { corner: 'Tl', label: 'TL', def: [0, 0] },
  { corner: 'Tr', label: 'TR', def: [1, 0] },
  { corner: 'Bl', label: 'BL', def: [0, 1] },
  { corner: 'Br', label: 'BR', def: [1, 1] },
];

function perspectiveCorners(): PointDef[] {
  return PERSPECTIVE.map(({ corner, label, def }) => ({
    ...unitPoint(`perspective${corner}`, label, `perspective${corner}X`, `perspective${corner}Y`, { min: -1, max: 2, def }),
    inTransform: true,
    corner,
  }));
}

/** The skew handle sits at the quarter point of the box opposite the anchor. */
export function skewBase(p: Params): Vec {
  const t = (p.transform ?? {}) as { anchor?: { x?: number; y?: number } };
  const ax = num(t.anchor?.x, 0.5);
  const ay = num(t.anchor?.y, 0.5);
  return { x: ax <= 0.5 ? 0.75 : 0.25, y: ay >= 0.5 ? 0.25 : 0.75 };
}

function skewPoint(): PointDef {
  const anchorOf = (p: Params) => {
    const t = (p.transform ?? {}) as { anchor?: { x?: number; y?: number } };
    return { x: num(t.anchor?.x, 0.5), y: num(t.anchor?.y, 0.5) };
  };
  // The scale the layer is drawn with, flips included, as y over x: the renderer shears after
  // scaling, so that a shear of the scaled layer is this much of one of the layer itself.
  const aspectOf = (p: Params) => {
    const s = ((p.transform ?? {}) as { scale?: { x?: number; y?: number } }).scale;
    const kx = num(s?.x, 1) * (p.flipHorizontal === true ? -1 : 1);
    const ky = num(s?.y, 1) * (p.flipVertical === true ? -1 : 1);
    return kx !== 0 && ky !== 0 ? ky / kx : 1;
  };
  const deg = (r: number) => (r * 180) / Math.PI;
  const rad = (d: number) => (d * Math.PI) / 180;
  return {
    key: 'skew',
    label: 'Skew',
    inTransform: true,
    outsideShear: true,
    // The renderer shears the scaled layer about the anchor, x += tan(skewX) y and
    // y += tan(skewY) x (y down): the arms keep their signs, so that the handle stays on the
    // point of the layer it pulls.
    read: (p, canvas) => {
      const b = skewBase(p);
      const a = anchorOf(p);
      const k = aspectOf(p);
      const armY = (b.y - a.y) * canvas.height || 1;
      const armX = (b.x - a.x) * canvas.width || 1;
      return {
        x: b.x + (Math.tan(rad(num(p.skewX, 0))) * k * armY) / canvas.width,
        y: b.y + (Math.tan(rad(num(p.skewY, 0))) * armX) / k / canvas.height,
      };
    },
    write: (p, f, canvas) => {
      const b = skewBase(p);
      const a = anchorOf(p);
      const k = aspectOf(p);
      const armY = (b.y - a.y) * canvas.height || 1;
      const armX = (b.x - a.x) * canvas.width || 1;
      return {
        skewX: clamp(deg(Math.atan(((f.x - b.x) * canvas.width) / (k * armY))), -89, 89),
        skewY: clamp(deg(Math.atan(((f.y - b.y) * canvas.height * k) / armX)), -89, 89),
      };
    },
    reset: () => ({ skewX: 0, skewY: 0 }),
  };
}

const FIELD_NAMES: { key: string; name: string; only?: (type: string, sub: string | undefined) => boolean }[] = [
  { key: 'regionField', name: 'Effect Area' },
  { key: 'depthField', name: 'Focus', only: (t, s) => t === 'surface' && s === 'bokeh' },
  { key: 'casterField', name: 'Shadow Source', only: (t, s) => (t === 'surface' && s === 'long_shadow') || (t === 'layer_style' && s === 'drop_shadow') },
];

function fieldShape(p: Params, key: string): Params | null {
  const field = p[key] as { source?: { kind?: string; shape?: Params } } | undefined;
  const shape = field?.source?.kind === 'procedural' ? field.source.shape : undefined;
  return shape && ['radial', 'ellipse', 'rectangle'].includes(String(shape.kind)) ? shape : null;
}

function withShape(p: Params, key: string, patch: Params): Params {
  const field = p[key] as { source: { shape: Params } };
  return { [key]: { ...field, source: { ...field.source, shape: { ...field.source.shape, ...patch } } } };
}

function fieldHandles(p: Params, type: string, sub: string | undefined): PointDef[] {
  const out: PointDef[] = [];
  for (const { key, name, only } of FIELD_NAMES) {
    if (only && !only(type, sub)) continue;
    const shape = fieldShape(p, key);
    if (!shape) continue;
    const kind = shape.kind;
    const size = (s: Params): Vec =>
      kind === 'ellipse' ? { x: num(s.radius_x, 0.5) * 2, y: num(s.radius_y, 0.5) * 2 } : kind === 'rectangle' ? { x: num(s.width, 0.75), y: num(s.height, 0.75) } : { x: num(s.radius, 0.5) * 2, y: num(s.radius, 0.5) * 2 };
    const centreOf = (q: Params) => fieldShape(q, key) ?? shape;
    out.push({
      key: `${key}.center`,
      label: `${name} Center`,
      keepInside: true,
      outline: { kind: kind === 'rectangle' ? 'rectangle' : 'ellipse', size: (q) => size(centreOf(q)) },
      read: (q) => ({ x: num(centreOf(q).center_x, 0.5), y: num(centreOf(q).center_y, 0.5) }),
      write: (q, f) => withShape(q, key, { center_x: clamp(f.x, 0, 1), center_y: clamp(f.y, 0, 1) }),
      reset: (q) => withShape(q, key, { center_x: 0.5, center_y: 0.5 }),
    });
    if (kind === 'ellipse' || kind === 'rectangle') {
      const [xk, yk, d] = kind === 'ellipse' ? ['radius_x', 'radius_y', 0.5] : ['width', 'height', 0.75];
      const half = kind === 'ellipse' ? 1 : 0.5;
      out.push({
        key: `${key}.size`,
        label: kind === 'ellipse' ? `${name} Radii` : `${name} Size`,
        keepInside: true,
        read: (q) => {
          const s = centreOf(q);
          return { x: num(s.center_x, 0.5) + num(s[xk], d) * half, y: num(s.center_y, 0.5) + num(s[yk], d) * half };
        },
        write: (q, f) => {
          const s = centreOf(q);
          return withShape(q, key, {
            [xk]: clamp(Math.abs(f.x - num(s.center_x, 0.5)) / half, 0.01, 1),
            [yk]: clamp(Math.abs(f.y - num(s.center_y, 0.5)) / half, 0.01, 1),
          });
        },
        reset: (q) => withShape(q, key, { [xk]: d, [yk]: d }),
      });
    }
  }
  return out;
}

// ---- lists --------------------------------------------------------------------------------

// A list stored as an object keyed by indices is read in index order, as the panels read it,
// and an entry stored as the array of its members (as the renderer also reads it) by their
// places: an edit on the canvas then writes back every stored entry with its members.
const entriesOf = (p: Params, key: string, members: readonly string[]): Params[] =>
  readIndexedList(p[key]).map((e) => entryRecord(e, members)).filter((e): e is Params => e !== null);

export const ANCHORS_MAX = 32;
export const SEEDS_MAX = 16;
export const PINS_MAX = 32;

/** A list whose entries keep their place in `x`, `y` within the canvas. */
function pointList(label: ListDef['label'], arrayKey: string, members: readonly string[], max: number, addedLabel: string): Pick<ListDef, 'label' | 'arrayKey' | 'max' | 'addedLabel' | 'entries' | 'position' | 'move'> {
  return {
    label,
    arrayKey,
    max,
    addedLabel,
    entries: (p) => entriesOf(p, arrayKey, members),
    position: (e) => ({ x: num(e.x, 0.5), y: num(e.y, 0.5) }),
    move: (e, f) => ({ ...e, x: clamp(f.x, 0, 1), y: clamp(f.y, 0, 1) }),
  };
}

const anchorsList: ListDef = {
  ...pointList('Anchors', 'anchors', ANCHOR_MEMBERS, ANCHORS_MAX, 'Added anchor'),
  arrow: { tip: (e, canvas) => anchorArrowTip(e, canvas), write: (e, o, canvas) => anchorArrowPatch(e, o, canvas) },
  create: (f) => ({ kind: 'forward_warp', x: clamp(f.x, 0, 1), y: clamp(f.y, 0, 1), dx: 0.05, dy: 0, radius: 8, strength: 1 }),
  radius: {
    read: (e, p, canvas) => (p.radiusUnit === 'px' ? num(e.radius, 8) : (num(e.radius, 8) / 100) * Math.min(canvas.width, canvas.height)),
    write: (e, px, p, canvas) => ({ ...e, radius: Math.max(0, p.radiusUnit === 'px' ? px : (px / Math.min(canvas.width, canvas.height)) * 100) }),
  },
};

const seedsList: ListDef = {
  ...pointList('Seeds', 'seedPoints', SEED_MEMBERS, SEEDS_MAX, 'Added seed'),
  create: (f) => ({ x: clamp(f.x, 0, 1), y: clamp(f.y, 0, 1), radius: 0.04, polarity: 1 }),
  // A seed's radius is a fraction of the frame width (a stored seed without one renders at 0.02).
  radius: {
    read: (e, _p, canvas) => num(e.radius, 0.02) * canvas.width,
    write: (e, px, _p, canvas) => ({ ...e, radius: clamp(px / canvas.width, 0.001, 0.5) }),
  },
};

/** The id of a new pin: "pin-{n}", the first n from count + 1 not yet used. */
export function newPinId(entries: Params[]): string {
  const used = new Set(entries.map((e) => String(e.id)));
  let n = entries.length + 1;
  while (used.has(`pin-${n}`)) n++;
  return `pin-${n}`;
}

const pinsList: ListDef = {
  label: 'Pins',
  arrayKey: 'pins',
  max: PINS_MAX,
  addedLabel: 'Added pin',
  entries: (p) => entriesOf(p, 'pins', PIN_MEMBERS),
  position: (e) => ({ x: num(e.x, num(e.restX, 0.5)), y: num(e.y, num(e.restY, 0.5)) }),
  // The warp holds a pin's position within the frame, so a drag past the edge stops there.
  move: (e, f) => ({ ...e, x: clamp(f.x, 0, 1), y: clamp(f.y, 0, 1), fixed: false }),
  create: (f, _p, entries) => ({ id: newPinId(entries), restX: f.x, restY: f.y, x: f.x, y: f.y, rotationDeg: 0, rotationMode: 'auto', depth: 0 }),
};

// ---- the registry -------------------------------------------------------------------------

/**
 * A particle layer's centre: "Scatter Center" for scatter in an explode or gravity mode, else
 * "Field Center" exactly where the layer's sub-effect and preset use a field centre (as the
 * panel shows its centre).
 */
function particlePoints(p: Params): PointDef[] {
  if (particleSubEffect(p) === 'scatter') {
    const mode = typeof p.scatterMode === 'string' ? p.scatterMode : 'explode';
    return mode === 'explode' || mode === 'gravity' ? [centre('Scatter Center')] : [];
  }
  return particleRowShown(p, 'centerX') ? [centre('Field Center')] : [];
}

function pixelSortHandles(p: Params): HandleSet {
  const mode = String(p.pathMode ?? 'linear');
  if (mode === 'spline' || mode === 'path') {
    const o = { min: -2, max: 3 };
    return {
      points: [
        unitPoint('pathStart', 'Start', 'pathStartX', 'pathStartY', { ...o, def: [0.15, 0.5] }),
        unitPoint('pathControl1', 'Control 1', 'pathControl1X', 'pathControl1Y', { ...o, def: [0.38333334, 0.5] }),
        unitPoint('pathControl2', 'Control 2', 'pathControl2X', 'pathControl2Y', { ...o, def: [0.6166667, 0.5] }),
        unitPoint('pathEnd', 'End', 'pathEndX', 'pathEndY', { ...o, def: [0.85, 0.5] }),
      ],
      links: [
        { a: 'pathStart', b: 'pathControl1', arrow: false },
        { a: 'pathControl2', b: 'pathEnd', arrow: false },
      ],
      ribbon: { curve: ['pathStart', 'pathControl1', 'pathControl2', 'pathEnd'], widthParam: 'pathWidth', unitParam: 'pathWidthUnit', defaultValue: 24, defaultUnit: 'px', minPx: 4, maxPx: 2000 },
    };
  }
  if (mode === 'circular' || mode === 'radial' || mode === 'spiral')
    return { points: [unitPoint('origin', 'Path Origin', 'xOrigin', 'yOrigin', { unit: 'percent', min: 0, max: 100, def: [50, 50] })], links: [] };
  if (mode === 'blast') return { points: [unitPoint('pivot', 'Pivot', 'blastOriginX', 'blastOriginY', { def: [0, 0.5] })], links: [] };
  if (mode === 'magnetic_dipole')
    return {
      points: [
        unitPoint('dipoleA', 'Pole A', 'dipoleAX', 'dipoleAY', { def: [0.3, 0.5] }),
        unitPoint('dipoleB', 'Pole B', 'dipoleBX', 'dipoleBY', { def: [0.7, 0.5] }),
      ],
      links: [{ a: 'dipoleA', b: 'dipoleB', arrow: false }],
    };
  if (mode === 'flow_obstacle')
    return {
      points: [
        unitPoint('obstacle', 'Obstacle', 'obstacleX', 'obstacleY', {
          radius: {
            read: (q, c) => num(q.obstacleRadius, 0.1) * Math.max(c.width, c.height),
            write: (_q, d, c) => ({ obstacleRadius: clamp(d / Math.max(c.width, c.height), 0, 1) }),
          },
        }),
      ],
      links: [],
    };
  return { points: [], links: [] };
}

function gradientHandles(p: Params): HandleSet {
  const mode = String(p.gradientMode ?? 'linear');
  if (mode === 'linear')
    return {
      points: [unitPoint('start', 'Start', 'startX', 'startY', { def: [0.2, 0.5] }), unitPoint('end', 'End', 'endX', 'endY', { def: [0.8, 0.5] })],
      links: [{ a: 'start', b: 'end', arrow: false }],
    };
  const edge = unitPoint('edge', mode === 'conic' ? 'Angle' : 'Edge', 'edgeX', 'edgeY', { def: [1, 0.5] });
  return { points: [centre('Center'), edge], links: [{ a: 'center', b: 'edge', arrow: mode === 'conic' }] };
}

function typeHandles(type: string, sub: string | undefined, p: Params): HandleSet {
  const only = (...points: PointDef[]): HandleSet => ({ points, links: [] });
  switch (type) {
    case 'filter':
      return sub && FILTER_CENTRES[sub] ? only(centre(FILTER_CENTRES[sub])) : only();
    case 'distortion':
      if (sub && DISTORTION_CENTRES[sub]) return only(centre(DISTORTION_CENTRES[sub]));
      if (sub === 'directional_stretch') return p.stretchMode === 'radial' ? only(centre('Stretch Center')) : only();
      if (sub === 'chromatic_aberration') return p.radial ? only(centre('Aberration Center')) : only();
      if (sub === 'mirror_tile') return only(unitPoint('offset', 'Tile Center', 'offsetX', 'offsetY', { unit: 'centered_offset', min: -1, max: 1, def: [0, 0] }));
      if (sub === 'glass_tiles') return only(offsetPoint('offset', 'Tile Offset', 'offsetX', 'offsetY', pixels(128)));
      if (sub === 'liquify') return { points: [], links: [], list: anchorsList };
      if (sub === 'puppet_warp') return { points: [], links: [], list: pinsList, mesh: true };
      return only();
    case 'generative':
      // A generative layer is in its generative mode unless it says "procedural".
      return sub === 'gradient' ? gradientHandles(p) : only();
    case 'reaction_diffusion':
      return { points: [], links: [], list: seedsList };
    case 'modulation':
      return p.broadcastMode === 'radial' ? only(centre('Broadcast Center')) : only();
    case 'surface':
      if (sub === 'lens_flare')
        return only(unitPoint('anchor', 'Flare Anchor', 'anchorX', 'anchorY', { def: [0.75, 0.25] }), unitPoint('opticalCenter', 'Optical Center', 'opticalCenterX', 'opticalCenterY'));
      if (sub === 'vignette') return only(centre('Vignette Center'));
      if (sub === 'spot_light') return only(centre('Spot Center'));
      if (sub === 'broken_glass') return only(unitPoint('impact', 'Impact', 'impactX', 'impactY'));
      if (sub === 'shatter_3d') return only(unitPoint('origin', 'Shatter Origin', 'originX', 'originY'));
      return only();
    case 'screens':
      return sub === 'crt' ? only(centre('CRT Center')) : only();
    case 'data_corruption':
      if (sub === 'recursive_feedback') return only(centre('Feedback Center'));
      if (sub === 'pixelate') return only(offsetPoint('offset', 'Grid Offset', 'offsetX', 'offsetY', pixels(64)));
      if (sub === 'rgb_shift')
        return only(
          ...(['red', 'green', 'blue'] as const).map((c, i) =>
            offsetPoint(`${c}Offset`, `${c[0]!.toUpperCase()}${c.slice(1)} Offset`, `${c}OffsetX`, `${c}OffsetY`, percentOrPixels((axis) => `${c}Offset${axis.toUpperCase()}Unit`, 'axis'), {
              reference: { x: 0.3 + 0.2 * i, y: 0.5 },
              badge: c[0]!.toUpperCase(),
            }),
          ),
        );
      return only();
    case 'particle':
      return only(...particlePoints(p));
    case 'pixel_sort':
      return pixelSortHandles(p);
    case 'translate':
      return only(...perspectiveCorners(), ...(num((p.transform as { scale?: { x?: number } })?.scale?.x, 1) !== 0 ? [skewPoint()] : []));
    case 'texture':
      if (sub !== 'data_mask') return only();
      return only(dataMaskPoint());
    case 'temporal_feedback_warp':
    case 'temporal_rgb_delay':
      if (type === 'temporal_feedback_warp' && p.warpMode === 'linear') return only();
      return only(
        offsetPoint('feedbackOffset', 'Feedback Offset', 'offsetX', 'offsetY', percentOrPixels((a) => `offset${a.toUpperCase()}Unit`, 'min')),
        offsetPoint('rgbShift', 'RGB Shift', 'shiftX', 'shiftY', percentOrPixels((a) => `shift${a.toUpperCase()}Unit`, 'min')),
      );
    case 'layer_style':
      if (sub !== 'drop_shadow') return only();
      return only(
        offsetPoint('shadowOffset', 'Shadow Offset', 'offsetX', 'offsetY', (_q, c) => ({ px: Math.min(c.width, c.height), min: -0.5, max: 0.5 }), { def: [0.02, 0.02] }),
      );
    default:
      return only();
  }
}

/**
 * Pattern cells of the data mask, rotated by its angle; a cell is at least 2 px. The scale
 * is a percent of the shorter side when its unit is "%" or "percent" (the default 1.6 %),
 * and pixels under any other unit, as the effect reads it.
 */
function dataMaskPoint(): PointDef {
  const cell = (p: Params, c: Size) => {
    const v = num(p.dataMaskScale, 1.6);
    const unit = typeof p.dataMaskScaleUnit === 'string' ? p.dataMaskScaleUnit : '%';
    const px = unit === '%' || unit === 'percent' ? (v / 100) * Math.min(c.width, c.height) : v;
    return Math.max(2, px);
  };
  const rad = (p: Params) => (num(p.dataMaskAngle, 0) * Math.PI) / 180;
  return {
    key: 'patternOffset',
    label: 'Pattern Offset',
    reference: { x: 0.5, y: 0.5 },
    keepInside: true,
    read: (p, c) => {
      const s = cell(p, c);
      const ox = num(p.dataMaskOffsetX, 0) * s;
      const oy = num(p.dataMaskOffsetY, 0) * s;
      const a = rad(p);
      return { x: 0.5 + (ox * Math.cos(a) - oy * Math.sin(a)) / c.width, y: 0.5 + (ox * Math.sin(a) + oy * Math.cos(a)) / c.height };
    },
    write: (p, f, c) => {
      const s = cell(p, c);
      const dx = (f.x - 0.5) * c.width;
      const dy = (f.y - 0.5) * c.height;
      const a = -rad(p);
      return {
        dataMaskOffsetX: clamp((dx * Math.cos(a) - dy * Math.sin(a)) / s, -2, 2),
        dataMaskOffsetY: clamp((dx * Math.sin(a) + dy * Math.cos(a)) / s, -2, 2),
      };
    },
    reset: () => ({ dataMaskOffsetX: 0, dataMaskOffsetY: 0 }),
  };
}

/** The handles of a layer, or null when it has none. */
export function handlesFor(item: StackItem): HandleSet | null {
  if (item.kind !== 'effect' || !item.type) return null;
  const p = paramsOf(item);
  const sub = subEffectKeyOf(item.type, p);
  const set = typeHandles(item.type, sub, p);
  const fields = fieldHandles(p, item.type, sub);
  const out = { ...set, points: [...set.points, ...fields] };
  return out.points.length > 0 || out.list ? out : null;
}

/** The ribbon's width in frame pixels. */
export function ribbonWidthPx(ribbon: RibbonDef, p: Params, canvas: Size): number {
  const unit = p[ribbon.unitParam] === '%' || (p[ribbon.unitParam] === undefined && ribbon.defaultUnit === '%') ? '%' : 'px';
  const v = num(p[ribbon.widthParam], ribbon.defaultValue);
  return unit === '%' ? (v / 100) * Math.min(canvas.width, canvas.height) : v;
}

/** Dragging the band's edge: twice the pointer's distance from the curve, in frame pixels, clamped. */
export function ribbonWidthPatch(ribbon: RibbonDef, p: Params, screenDistance: number, displayScale: number, canvas: Size): Params {
  const px = clamp((2 * screenDistance) / displayScale, ribbon.minPx, ribbon.maxPx);
  const unit = p[ribbon.unitParam] ?? ribbon.defaultUnit;
  return { [ribbon.widthParam]: unit === '%' ? (px / Math.min(canvas.width, canvas.height)) * 100 : px };
}

/**
 * The two edges of a band of `halfWidth` around a sampled curve: each sample moved along the
 * curve's normal there (from its neighbours' chord), to one side and to the other.
 */
export function bandEdges(curve: Vec[], halfWidth: number): [Vec[], Vec[]] {
  const side = (sign: 1 | -1) =>
    curve.map((c, i) => {
      const a = curve[Math.max(0, i - 1)]!;
      const b = curve[Math.min(curve.length - 1, i + 1)]!;
      const len = Math.hypot(b.x - a.x, b.y - a.y);
      const n = len > 1e-9 ? { x: -(b.y - a.y) / len, y: (b.x - a.x) / len } : { x: 0, y: 1 };
      return { x: c.x + sign * halfWidth * n.x, y: c.y + sign * halfWidth * n.y };
    });
  return [side(1), side(-1)];
}

/**
 * A liquify anchor's arrow (canvas fractions): along (dx, dy) for forward warps, else along x by
 * strength x 0.15. A forward warp's push is (dx, dy) times the shorter canvas side, so on a
 * non-square canvas the arrow ends where the push takes the anchor's centre.
 */
export function anchorArrowTip(e: Params, canvas: Size): Vec {
  if ((e.kind ?? 'forward_warp') === 'forward_warp') {
    const side = pushSide(canvas);
    return { x: (num(e.dx, 0.05) * side) / canvas.width, y: (num(e.dy, 0) * side) / canvas.height };
  }
  const strength = num(e.strength, 1);
  return { x: (e.kind === 'twirl' ? strength : Math.abs(strength)) * 0.15, y: 0 };
}

/** The arrow tip dragged to `offset` (canvas fractions) from the anchor: dx, dy, or the strength (absolute for pucker and bloat). */
export function anchorArrowPatch(e: Params, offset: Vec, canvas: Size): Params {
  if ((e.kind ?? 'forward_warp') === 'forward_warp') {
    const side = pushSide(canvas);
    return { ...e, dx: (offset.x * canvas.width) / side, dy: (offset.y * canvas.height) / side };
  }
  const strength = offset.x / 0.15;
  return { ...e, strength: e.kind === 'pucker' || e.kind === 'bloat' ? Math.abs(strength) : strength };
}

// The length a forward warp's dx and dy are fractions of: the shorter canvas side.
const pushSide = (canvas: Size) => Math.max(1, Math.min(canvas.width, canvas.height));
