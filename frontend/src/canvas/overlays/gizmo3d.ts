// The 3D gizmos' plain math: the orbit camera's drags and basis, the projected box of a mesh
// with near-plane clipping, turning a mesh about camera axes, the 3D Augment mapping and the
// key light's aiming.
import { clamp, type Size, type Vec } from './geometry';

type Params = Record<string, unknown>;
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const rad = (d: number) => (d * Math.PI) / 180;
const deg = (r: number) => (r * 180) / Math.PI;
export const snap15 = (v: number) => Math.round(v / 15) * 15;
export const wrap180 = (v: number) => {
  const w = (((v + 180) % 360) + 360) % 360 - 180;
  return w;
};

export const DEFAULT_DISTANCE = 1.20710678;
/** The orbit gizmo's pitch stays within this many degrees either way. */
const ORBIT_PITCH_LIMIT = 89;

export type CameraMode = 'orbit' | 'pan' | 'dolly' | 'roll';
export const CAMERA_MODES: CameraMode[] = ['orbit', 'pan', 'dolly', 'roll'];
export const CAMERA_KEYS: Record<string, CameraMode> = { w: 'pan', e: 'orbit', r: 'dolly', t: 'roll' };
export const CAMERA_TIPS: Record<CameraMode, string> = {
  orbit: 'Drag to orbit. Shift snaps to 15°. Double-click to reset orbit.',
  pan: 'Drag to pan in the view plane. Double-click to centre the target.',
  dolly: 'Drag upward to move closer. Double-click to reset distance.',
  roll: 'Drag around the centre to roll. Double-click to level the camera.',
};
export const CAMERA_VERBS: Record<CameraMode, string> = { orbit: 'Orbited', pan: 'Panned', dolly: 'Dollied', roll: 'Rolled' };

export interface OrbitCamera {
  yaw: number;
  pitch: number;
  roll: number;
  targetX: number;
  targetY: number;
  targetZ: number;
  distance: number;
  fov: number;
}

export function readOrbit(p: Params): OrbitCamera {
  return {
    yaw: num(p.yaw, 0),
    pitch: num(p.pitch, 0),
    roll: num(p.roll, 0),
    targetX: num(p.targetX, 0),
    targetY: num(p.targetY, 0),
    targetZ: num(p.targetZ, 0),
    distance: num(p.distance, DEFAULT_DISTANCE),
    fov: num(p.fov, 45),
  };
}

/** 3D Augment's parameters seen as an orbit camera, and back (with its tighter ranges). */
export function augmentAsOrbit(p: Params): OrbitCamera {
  return {
    yaw: num(p.tiltY, 0),
    pitch: num(p.tiltX, 0),
    roll: num(p.roll, 0),
    targetX: num(p.panX, 0),
    targetY: num(p.panY, 0),
    targetZ: num(p.panZ, 0),
    distance: num(p.distance, DEFAULT_DISTANCE),
    fov: num(p.fov, 45),
  };
}

export function orbitToAugment(c: OrbitCamera): Params {
  return {
    tiltY: clamp(c.yaw, -180, 180),
    tiltX: clamp(c.pitch, -85, 85),
    roll: clamp(c.roll, -180, 180),
    panX: clamp(c.targetX, -3, 3),
    panY: clamp(c.targetY, -3, 3),
    panZ: clamp(c.targetZ, -3, 3),
    distance: clamp(c.distance, 0.25, 6),
    fov: clamp(c.fov, 10, 120),
  };
}

/** The 3D Augment parameters whose animation locks a mode. */
export const AUGMENT_LOCKS: Record<CameraMode, string[]> = {
  orbit: ['tiltX', 'tiltY'],
  pan: ['panX', 'panY', 'panZ'],
  dolly: ['distance'],
  roll: ['roll'],
};

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

const v3 = (x: number, y: number, z: number): Vec3 => ({ x, y, z });
const add = (a: Vec3, b: Vec3) => v3(a.x + b.x, a.y + b.y, a.z + b.z);
const sub = (a: Vec3, b: Vec3) => v3(a.x - b.x, a.y - b.y, a.z - b.z);
const mul = (a: Vec3, k: number) => v3(a.x * k, a.y * k, a.z * k);
const dot = (a: Vec3, b: Vec3) => a.x * b.x + a.y * b.y + a.z * b.z;
const cross = (a: Vec3, b: Vec3) => v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
const norm = (a: Vec3) => {
  const l = Math.hypot(a.x, a.y, a.z);
  return l > 1e-12 ? mul(a, 1 / l) : null;
};

export interface CameraBasis {
  position: Vec3;
  forward: Vec3;
  right: Vec3;
  up: Vec3;
  fov: number;
  near: number;
}

export function cameraBasis(p: Params): CameraBasis {
  const c = readOrbit(p);
  const yaw = rad(c.yaw);
  const pitch = clamp(rad(c.pitch), -1.553343, 1.553343);
  const distance = Math.max(0.01, c.distance);
  const target = v3(c.targetX, c.targetY, c.targetZ);
  const position = add(target, mul(v3(Math.sin(yaw) * Math.cos(pitch), Math.sin(pitch), Math.cos(yaw) * Math.cos(pitch)), distance));
  const forward = norm(sub(target, position)) ?? v3(0, 0, -1);
  let right = norm(cross(forward, v3(0, 1, 0))) ?? v3(1, 0, 0);
  let up = cross(right, forward);
  if (c.roll !== 0) {
    // Turned as the renderer turns them: right toward up by the roll.
    const cr = Math.cos(rad(c.roll));
    const sr = Math.sin(rad(c.roll));
    [right, up] = [add(mul(right, cr), mul(up, sr)), sub(mul(up, cr), mul(right, sr))];
  }
  return { position, forward, right, up, fov: clamp(num(p.fov, 45), 1, 160), near: num(p.near, 0.01) };
}

export interface DragInput {
  dx: number;
  dy: number;
  shift?: boolean;
}

/** The camera after a drag of `mode`; `swept` is the angle swept around the canvas centre (roll). */
export function cameraDrag(mode: CameraMode, start: OrbitCamera, d: DragInput, canvas: Size, basis: CameraBasis, swept = 0): OrbitCamera {
  const c = { ...start };
  if (mode === 'orbit') {
    c.yaw = start.yaw - d.dx * 0.35;
    c.pitch = clamp(start.pitch + d.dy * 0.35, -ORBIT_PITCH_LIMIT, ORBIT_PITCH_LIMIT);
    if (d.shift) {
      // Snapped to the multiples of 15 inside the pitch range (at most 75 either way), so
      // that a snapped orbit never stops on the limit of 89 itself.
      const snapLimit = Math.floor(ORBIT_PITCH_LIMIT / 15) * 15;
      c.yaw = snap15(c.yaw);
      c.pitch = clamp(snap15(c.pitch), -snapLimit, snapLimit);
    }
  } else if (mode === 'dolly') {
    c.distance = clamp(start.distance * Math.exp(d.dy / Math.min(canvas.width, canvas.height)), 0.01, 80);
  } else if (mode === 'roll') {
    c.roll = start.roll - swept;
    if (d.shift) c.roll = snap15(c.roll);
  } else {
    const k = (2 * start.distance * Math.tan(rad(start.fov) / 2)) / canvas.height;
    const move = add(mul(basis.right, d.dx * k), mul(basis.up, -d.dy * k));
    c.targetX = start.targetX + move.x;
    c.targetY = start.targetY + move.y;
    c.targetZ = start.targetZ + move.z;
  }
  return c;
}

export const CAMERA_RESETS: Record<CameraMode, Partial<OrbitCamera>> = {
  orbit: { yaw: 0, pitch: 0 },
  pan: { targetX: 0, targetY: 0, targetZ: 0 },
  dolly: { distance: DEFAULT_DISTANCE },
  roll: { roll: 0 },
};

// ---- the mesh box -------------------------------------------------------------------------

export const MESH_TYPES = new Set(['primitiveMesh', 'textMesh', 'importedMesh', 'svgMesh']);

export type Mat3 = [number, number, number, number, number, number, number, number, number];

const rx = (a: number): Mat3 => [1, 0, 0, 0, Math.cos(a), -Math.sin(a), 0, Math.sin(a), Math.cos(a)];
const ry = (a: number): Mat3 => [Math.cos(a), 0, Math.sin(a), 0, 1, 0, -Math.sin(a), 0, Math.cos(a)];
const rz = (a: number): Mat3 => [Math.cos(a), -Math.sin(a), 0, Math.sin(a), Math.cos(a), 0, 0, 0, 1];

export function matMul(a: Mat3, b: Mat3): Mat3 {
  const out = new Array<number>(9).fill(0) as Mat3;
  for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) for (let k = 0; k < 3; k++) out[i * 3 + j] += a[i * 3 + k]! * b[k * 3 + j]!;
  return out;
}

const apply = (m: Mat3, v: Vec3): Vec3 => v3(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z, m[6] * v.x + m[7] * v.y + m[8] * v.z);

/** The orientation of angles X, Y, Z (degrees): Y first, then X, then Z. */
export function eulerMatrix(x: number, y: number, z: number): Mat3 {
  return matMul(rz(rad(z)), matMul(rx(rad(x)), ry(rad(y))));
}

function axisAngle(axis: Vec3, angle: number): Mat3 {
  const a = norm(axis) ?? v3(1, 0, 0);
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const t = 1 - c;
  return [
    t * a.x * a.x + c, t * a.x * a.y - s * a.z, t * a.x * a.z + s * a.y,
    t * a.x * a.y + s * a.z, t * a.y * a.y + c, t * a.y * a.z - s * a.x,
    t * a.x * a.z - s * a.y, t * a.y * a.z + s * a.x, t * a.z * a.z + c,
  ];
}

const unwrapNear = (v: number, start: number) => v + 360 * Math.round((start - v) / 360);

/** Angles X, Y, Z of an orientation: of the two solutions the one nearest `start`, each unwrapped near it. */
export function matrixToEuler(m: Mat3, start: Vec3): Vec3 {
  const a1 = Math.asin(clamp(m[7], -1, 1));
  const a2 = Math.PI - a1;
  const solution = (a: number): Vec3 => {
    const ca = Math.cos(a);
    const sign = ca >= 0 ? 1 : -1;
    return v3(deg(a), deg(Math.atan2(-m[6] * sign, m[8] * sign)), deg(Math.atan2(-m[1] * sign, m[4] * sign)));
  };
  const unwrap = (s: Vec3) => v3(unwrapNear(s.x, start.x), unwrapNear(s.y, start.y), unwrapNear(s.z, start.z));
  const s1 = unwrap(solution(a1));
  const s2 = unwrap(solution(a2));
  const dist = (s: Vec3) => Math.abs(s.x - start.x) + Math.abs(s.y - start.y) + Math.abs(s.z - start.z);
  return dist(s1) <= dist(s2) ? s1 : s2;
}

export type ObjectMode = 'rotate' | 'move' | 'scale' | 'roll';
export const OBJECT_MODES: ObjectMode[] = ['rotate', 'move', 'scale', 'roll'];
export const OBJECT_KEYS: Record<string, ObjectMode> = { w: 'move', e: 'rotate', r: 'scale' };
export const OBJECT_TIPS: Record<ObjectMode, string> = {
  rotate: 'Drag to turn · Shift to constrain · Double-click to reset rotation',
  move: 'Drag to move · Shift to constrain · Double-click to reset position',
  scale: 'Drag right or up to grow · Double-click to reset size',
  roll: 'Drag left or right to roll · Double-click to reset roll',
};

export function scaleDrag(start: number, dx: number, dy: number): number {
  return clamp(start * 2 ** ((dx - dy) / 160), 0.05, 4);
}

/** The mesh turned about the camera's axes by a drag (0.35 degree per pixel). */
export function rotateDrag(mode: 'rotate' | 'roll', start: Vec3, d: DragInput, basis: CameraBasis): Vec3 {
  let { dx, dy } = d;
  if (d.shift) {
    if (Math.abs(dx) >= Math.abs(dy)) dy = 0;
    else dx = 0;
  }
  const axis = mode === 'roll' ? mul(basis.forward, dx) : add(mul(basis.right, dy), mul(basis.up, dx));
  const len = mode === 'roll' ? Math.abs(dx) : Math.hypot(dx, dy);
  if (len === 0) return start;
  const turned = matMul(axisAngle(axis, rad(0.35 * len)), eulerMatrix(start.x, start.y, start.z));
  return matrixToEuler(turned, start);
}

/** The half size of a mesh's box: 0.625, for text scaled by its font size. */
export function meshHalfSize(node: Params, canvas: Size): number {
  if (node.nodeType !== 'textMesh') return 0.625;
  const p = (node.parameters ?? {}) as Params;
  const size = num(p.fontSize ?? p.fontSizePx, 64);
  const px = p.fontSizeUnit === '%' ? (size / 100) * Math.min(canvas.width, canvas.height) : size;
  return 0.625 * clamp(px / 64, 1 / 64, 64);
}

/** The mesh box's projected points (canvas display pixels), near-plane crossings included. */
export function projectMeshBox(node: Params, camera: Params, canvas: Size): Vec[] {
  const p = (node.parameters ?? {}) as Params;
  const basis = cameraBasis(camera);
  const h = meshHalfSize(node, canvas);
  const s = num(p.scale, 1);
  const scale = v3(Math.max(0.0001, s * num(p.scaleX, 1)), Math.max(0.0001, s * num(p.scaleY, 1)), Math.max(0.0001, s * num(p.scaleZ, 1)));
  const m = eulerMatrix(num(p.rotationX, 0), num(p.rotationY, 0), num(p.rotationZ, 0));
  const corners: Vec3[] = [];
  for (const x of [-1, 1]) for (const y of [-1, 1]) for (const z of [-1, 1]) {
    const c = apply(m, v3(x * h * scale.x, y * h * scale.y, z * h * scale.z));
    corners.push(v3(c.x, c.y, c.z + num(p.translateZ, 0)));
  }
  const near = basis.near * 1.0001;
  const tanHalf = Math.tan(rad(basis.fov) / 2);
  const aspect = canvas.width / canvas.height;
  const rel = corners.map((c) => sub(c, basis.position));
  const depth = (q: Vec3) => dot(q, basis.forward);
  const project = (q: Vec3): Vec => {
    const d = depth(q);
    return {
      x: ((1 + dot(q, basis.right) / (d * aspect * tanHalf)) / 2) * canvas.width + num(p.translateX, 0) * canvas.width,
      y: ((1 - dot(q, basis.up) / (d * tanHalf)) / 2) * canvas.height - num(p.translateY, 0) * canvas.height,
    };
  };
  const out: Vec[] = rel.filter((q) => depth(q) >= near).map(project);
  // Box edges join corners that differ in one coordinate.
  for (let i = 0; i < 8; i++) {
    for (const bit of [1, 2, 4]) {
      const j = i ^ bit;
      if (j < i) continue;
      const a = rel[i]!;
      const b = rel[j]!;
      const da = depth(a) - near;
      const db = depth(b) - near;
      if ((da < 0) !== (db < 0)) {
        const t = da / (da - db);
        out.push(project(add(a, mul(sub(b, a), t))));
      }
    }
  }
  return out;
}

/** The drawn box: the points' bounds, at least 48 x 48 px around their centre. */
/**
 * The bounding box of the projected points, at least `minSide` on each side around its centre
 * (48, in the points' pixels; a caller in canvas pixels passes 48 screen pixels converted).
 */
export function screenBox(points: Vec[], minSide = 48): { minX: number; minY: number; maxX: number; maxY: number } | null {
  if (points.length === 0) return null;
  let b = { minX: Math.min(...points.map((p) => p.x)), minY: Math.min(...points.map((p) => p.y)), maxX: Math.max(...points.map((p) => p.x)), maxY: Math.max(...points.map((p) => p.y)) };
  const cx = (b.minX + b.maxX) / 2;
  const cy = (b.minY + b.maxY) / 2;
  if (b.maxX - b.minX < minSide) b = { ...b, minX: cx - minSide / 2, maxX: cx + minSide / 2 };
  if (b.maxY - b.minY < minSide) b = { ...b, minY: cy - minSide / 2, maxY: cy + minSide / 2 };
  return b;
}

// ---- the image plane ----------------------------------------------------------------------

export const PLANE_POSITION_RESET: Params = { translateX: 0, translateY: 0, translateZ: 0 };

/**
 * The image plane's four corners in the scene: centred on its translation, `width` x the
 * canvas aspect by `height` (times its scales) along its own axes, turned X, then Y, then Z
 * as the renderer turns it; top left first, clockwise.
 */
function planeCorners(p: Params, canvas: Size): Vec3[] {
  const s = Math.max(num(p.scale, 1), 0.0001);
  const w = num(p.width, 1) * (canvas.width / canvas.height) * Math.max(num(p.scaleX, 1) * s, 0.0001);
  const h = num(p.height, 1) * Math.max(num(p.scaleY, 1) * s, 0.0001);
  const m = matMul(rz(rad(num(p.rotationZ, 0))), matMul(ry(rad(num(p.rotationY, 0))), rx(rad(num(p.rotationX, 0)))));
  const u = mul(apply(m, v3(1, 0, 0)), w / 2);
  const v = mul(apply(m, v3(0, 1, 0)), h / 2);
  const c = v3(num(p.translateX, 0), num(p.translateY, 0), num(p.translateZ, 0));
  return [add(sub(c, u), v), add(add(c, u), v), sub(add(c, u), v), sub(sub(c, u), v)];
}

/** The image plane's outline on the canvas (canvas pixels), cut at the camera's near plane; empty when it lies behind. */
export function planeOutline(plane: Params, camera: Params, canvas: Size): Vec[] {
  const basis = cameraBasis(camera);
  const near = basis.near * 1.0001;
  const tanHalf = Math.tan(rad(basis.fov) / 2);
  const aspect = canvas.width / canvas.height;
  const rel = planeCorners(plane, canvas).map((c) => sub(c, basis.position));
  const depth = (q: Vec3) => dot(q, basis.forward) - near;
  const kept: Vec3[] = [];
  rel.forEach((a, i) => {
    const b = rel[(i + 1) % rel.length]!;
    if (depth(a) >= 0) kept.push(a);
    if (depth(a) < 0 !== depth(b) < 0) kept.push(add(a, mul(sub(b, a), depth(a) / (depth(a) - depth(b)))));
  });
  return kept.map((q) => {
    const d = dot(q, basis.forward);
    return {
      x: ((1 + dot(q, basis.right) / (d * aspect * tanHalf)) / 2) * canvas.width,
      y: ((1 - dot(q, basis.up) / (d * tanHalf)) / 2) * canvas.height,
    };
  });
}

/**
 * The image plane after a drag of (dx, dy) canvas pixels: moved in the camera's right and up
 * directions so that it follows the pointer at its own depth; Shift keeps the dominant axis.
 */
export function planeDrag(start: Params, d: DragInput, camera: Params, canvas: Size): Params {
  let { dx, dy } = d;
  if (d.shift) {
    if (Math.abs(dx) >= Math.abs(dy)) dy = 0;
    else dx = 0;
  }
  const basis = cameraBasis(camera);
  const c = v3(num(start.translateX, 0), num(start.translateY, 0), num(start.translateZ, 0));
  const depth = Math.max(dot(sub(c, basis.position), basis.forward), basis.near);
  const k = (2 * depth * Math.tan(rad(basis.fov) / 2)) / canvas.height;
  const to = add(c, add(mul(basis.right, dx * k), mul(basis.up, -dy * k)));
  return { ...start, translateX: to.x, translateY: to.y, translateZ: to.z };
}

// ---- the key light ------------------------------------------------------------------------

export function keyLightDrag(start: { yaw: number; pitch: number }, d: DragInput): { yaw: number; pitch: number } {
  let { dx, dy } = d;
  if (d.shift) {
    if (Math.abs(dx) >= Math.abs(dy)) dy = 0;
    else dx = 0;
  }
  return { yaw: wrap180(start.yaw + dx * 0.75), pitch: clamp(start.pitch - dy * 0.75, -90, 90) };
}

export function keyLightText(yaw: number, pitch: number): string {
  return `Yaw ${yaw.toFixed(1)}°, pitch ${pitch.toFixed(1)}°`;
}

/** The light direction on the ball: x = sin yaw cos pitch, y = -sin pitch, front when cos yaw is positive. */
export function keyLightDot(yaw: number, pitch: number): { x: number; y: number; front: boolean } {
  return { x: Math.sin(rad(yaw)) * Math.cos(rad(pitch)), y: -Math.sin(rad(pitch)), front: Math.cos(rad(yaw)) >= 0 };
}
