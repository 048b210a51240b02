// The 3D overlays: the camera gizmo of a 3D scene or 3D Augment (orbit, pan, dolly, roll),
// the object gizmo of a scene's meshes, and the key light's aiming ball.
import { useEffect, useRef, useState } from 'react';
import { animationSource } from '../../components/effects/animationSource';
import { isEditLocked, itemDisplayName, locate, replaceItems, updateEffect } from '../../components/effects/layerEdits';
import { sameValue } from '../../components/effects/paths';
import { recordHistoryStep, useHistoryStore, withoutHistory } from '../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { snapOffset, SNAP_RADIUS_PX, sweptDegrees, toScreen, type Size, type Vec, type ViewMap } from './geometry';
import {
  AUGMENT_LOCKS,
  augmentAsOrbit,
  CAMERA_KEYS,
  CAMERA_MODES,
  CAMERA_RESETS,
  CAMERA_TIPS,
  CAMERA_VERBS,
  cameraBasis,
  cameraDrag,
  keyLightDot,
  keyLightDrag,
  keyLightText,
  MESH_TYPES,
  OBJECT_KEYS,
  OBJECT_MODES,
  OBJECT_TIPS,
  orbitToAugment,
  PLANE_POSITION_RESET,
  planeDrag,
  planeOutline,
  projectMeshBox,
  readOrbit,
  rotateDrag,
  scaleDrag,
  screenBox,
  type CameraMode,
  type ObjectMode,
  type OrbitCamera,
} from './gizmo3d';
import { historyMark, nextGesture, unchangedDragMark } from './overlayState';

type Params = Record<string, unknown>;
const paramsOf = (n: StackItem | undefined | null): Params => (n?.parameters && typeof n.parameters === 'object' ? (n.parameters as Params) : {});
const cap = (s: string) => s[0]!.toUpperCase() + s.slice(1);

/**
 * The one selected layer when it is a 3D canvas or an augment layer (the gizmos show nothing of
 * any other), enabled, unlocked and handles are shown.
 */
function useTarget(): StackItem | null {
  const show = useSettingsStore((s) => s.showPositionHandles);
  return useLayerStackStore((s) => {
    if (!show || s.selectedEffectIds.length !== 1) return null;
    const at = locate(s.items, s.selectedEffectIds[0]!);
    if (!at || isEditLocked(at) || at.item.enabled === false) return null;
    return at.item.kind === 'scene3d' || isAugment(at.item) ? at.item : null;
  });
}

const isAugment = (item: StackItem | null) => item?.kind === 'effect' && item.type === 'three_d_augment';
const sceneNodes = (item: StackItem) => (item.children ?? []) as StackItem[];
const kindOf = (n: StackItem) => n.kind as string;
const byOrder = (a: StackItem, b: StackItem) => Number(a.order ?? 0) - Number(b.order ?? 0) || String(a.id).localeCompare(String(b.id));

/** The camera the scene renders through: its chosen one when enabled, else its first enabled one by order. */
function sceneCamera(scene: StackItem): StackItem | null {
  const cams = sceneNodes(scene).filter((n) => kindOf(n) === 'camera' && n.nodeType === 'orbitCamera' && n.enabled !== false);
  return cams.find((c) => c.id === scene.cameraId) ?? cams.sort(byOrder)[0] ?? null;
}

const ORBIT_KEYS = ['yaw', 'pitch', 'roll', 'targetX', 'targetY', 'targetZ', 'distance', 'fov', 'near'];
const AUGMENT_KEYS = ['tiltX', 'tiltY', 'roll', 'panX', 'panY', 'panZ', 'distance', 'fov'];
const PLANE_KEYS = ['translateX', 'translateY', 'translateZ', 'scale', 'scaleX', 'scaleY', 'width', 'height', 'rotationX', 'rotationY', 'rotationZ'];
const MESH_KEYS = ['translateX', 'translateY', 'translateZ', 'scale', 'scaleX', 'scaleY', 'scaleZ', 'rotationX', 'rotationY', 'rotationZ', 'fontSize', 'fontSizePx'];

interface Shown {
  /** The parameters as the frame at the playhead draws them. */
  params: Params;
  /** The members of `keys` that a track animates: a gizmo edit leaves them as stored. */
  animated: Set<string>;
}

/**
 * A node's parameters as the canvas shows them: in animation mode a keyframed member of `keys`
 * is the value at the playhead. Redraws the caller when what the timeline decides changes.
 */
function useShown(node: StackItem | null, keys: readonly string[]): Shown {
  const id = node?.id ?? null;
  const sampled = (k: string) => animationSource.sample(id!, k);
  useTimelineStore(() => (id === null ? '' : JSON.stringify(keys.map((k) => (sampled(k).animated ? [k, sampled(k).value ?? null] : 0)))));
  let params = paramsOf(node);
  const animated = new Set<string>();
  for (const key of id === null ? [] : keys) {
    const s = sampled(key);
    if (!s.animated) continue;
    animated.add(key);
    if (typeof s.value === 'number' && Number.isFinite(s.value)) params = { ...params, [key]: s.value };
  }
  return { params, animated };
}

/** `next` with the members a track animates put back as `stored` holds them (absent ones left out). */
function keepAnimated(next: Params, stored: Params, animated: Set<string>): Params {
  if (animated.size === 0) return next;
  const out = { ...next };
  for (const k of animated) {
    if (k in stored) out[k] = stored[k];
    else delete out[k];
  }
  return out;
}

export function sceneMeshes(scene: StackItem): StackItem[] {
  return sceneNodes(scene)
    .filter((n) => kindOf(n) === 'object' && n.enabled !== false && MESH_TYPES.has(String(n.nodeType)))
    .sort(byOrder);
}

const typing = () => {
  const el = document.activeElement as HTMLElement | null;
  return !!el && (el.isContentEditable || !!el.closest('input, textarea, select'));
};

function hostPoint(e: React.PointerEvent): Vec {
  const host = (e.currentTarget as Element).closest('.qv-overlay-host') ?? (e.currentTarget as Element);
  const r = host.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

/**
 * A key-down listener for the window's capture phase: Escape during a drag runs `cancel` and is
 * marked used, so that it does not also clear the canvas view mode (Solo) through the editor's
 * shortcuts on the window. Without a drag the key goes on untouched.
 */
function escapeCancels(drag: { current: unknown }, cancel: () => void): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.key !== 'Escape' || !drag.current) return;
    e.preventDefault();
    cancel();
  };
}

// ---- the camera gizmo ---------------------------------------------------------------------

/** A drag of the camera or the image plane: the node's values at its start, and how to take it back. */
interface CamDrag {
  pointerId: number;
  /** The camera, augment layer or image plane the drag edits. */
  nodeId: string;
  from: Vec;
  /** The stored values at the start (Escape puts them back). */
  startParams: Params;
  /** The values the canvas showed at the start (the drag's starting point), when they may differ. */
  shownParams?: Params;
  key: string;
  end: () => void;
  restoreHistory: () => void;
  /** Takes back the drag's step when it ended where it began. */
  dropUnchanged: (key: string) => void;
}

/** Ends a camera, image-plane or key-light drag where it stands: its modal edit closes. */
function endCameraDrag(ref: { current: { end: () => void } | null }): void {
  const d = ref.current;
  ref.current = null;
  d?.end();
}

/**
 * Ends a drag on its release: one that left what it edits (`read` of the node's parameters) as
 * it was at the press takes its step back (a drag that changed nothing is no step).
 */
function releaseCameraDrag(
  ref: { current: { nodeId: string; startParams: Params; key: string; end: () => void; dropUnchanged: (key: string) => void } | null },
  read: (p: Params) => unknown = (p) => p,
): void {
  const d = ref.current;
  if (!d) return;
  const now = locate(useLayerStackStore.getState().items, d.nodeId)?.item;
  if (now && sameValue(read(paramsOf(now)), read(d.startParams))) d.dropUnchanged(d.key);
  endCameraDrag(ref);
}

export function CameraGizmo({ canvas, view }: { canvas: Size; view: ViewMap }) {
  const target = useTarget();
  const [mode, setMode] = useState<CameraMode>('orbit');
  const drag = useRef<CamDrag | null>(null);
  const augment = isAugment(target);
  const camera = target?.kind === 'scene3d' ? sceneCamera(target) : null;
  const shown = useShown(augment ? target : camera, augment ? AUGMENT_KEYS : ORBIT_KEYS);
  const active = augment || !!camera;

  const locked = (m: CameraMode) => augment && AUGMENT_LOCKS[m].some((k) => animationSource.sample(target!.id, k).animated);
  const editedId = augment ? target!.id : (camera?.id ?? null);
  // A drag ends (its values kept) when its camera is no longer shown and when the overlay goes away.
  useEffect(() => {
    const d = drag.current;
    if (d && d.nodeId !== editedId) endCameraDrag(drag);
  });
  useEffect(() => () => endCameraDrag(drag), []);

  useEffect(() => {
    if (!active) return;
    const onEscape = escapeCancels(drag, () => {
      const d = drag.current!;
      drag.current = null;
      withoutHistory(() => updateEffect(nodeId(), { parameters: d.startParams }));
      d.restoreHistory();
      d.end();
    });
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || typing()) return;
      const m = CAMERA_KEYS[e.key.toLowerCase()];
      if (m && !locked(m)) setMode(m);
    };
    // The mode keys after the editor's shortcuts on the window and the views' own key handling.
    window.addEventListener('keydown', onEscape, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onEscape, true);
      window.removeEventListener('keydown', onKey);
    };
  });

  if (!target || !active) return null;
  const nodeId = () => (augment ? target.id : camera!.id);
  const name = augment ? `${itemDisplayName(target)} camera` : typeof camera!.name === 'string' && camera!.name ? camera!.name : 'Camera';
  const params = shown.params;
  const orbit = augment ? augmentAsOrbit(params) : readOrbit(params);
  const keyOf = (tag: string) => (augment ? `gizmo::augment-camera::${target.id}::${tag}` : `gizmo::scene3d-camera::${camera!.id}::${tag}`);
  const write = (next: ReturnType<typeof readOrbit>, label: string, key?: string) => {
    const base = augment ? paramsOf(locate(useLayerStackStore.getState().items, target.id)?.item) : paramsOf(locate(useLayerStackStore.getState().items, camera!.id)?.item);
    // The frame draws what a track animates: the drag writes only the other members.
    const patch = keepAnimated(augment ? orbitToAugment(next) : { ...next }, base, shown.animated);
    // A camera moved away from a chosen view is a custom one, as after an edit in the panel.
    if (!augment && Object.entries(patch).some(([k, v]) => !sameValue(base[k] ?? readOrbit(base)[k as keyof OrbitCamera], v))) patch.cameraPreset = 'custom';
    updateEffect(nodeId(), { parameters: { ...base, ...patch } }, label, key);
  };
  const reset = (m: CameraMode) => {
    if (locked(m)) return;
    write({ ...orbit, ...CAMERA_RESETS[m] }, `Reset ${name} ${m}`);
  };
  const centre = toScreen(view, { x: canvas.width / 2, y: canvas.height / 2 });
  const rect = { left: view.originX, top: view.originY, width: canvas.width * view.scale, height: canvas.height * view.scale };

  return (
    <>
      <div
        className="qv-overlay-draw"
        role="application"
        aria-label={`Camera ${mode} drag area`}
        style={rect}
        onPointerDown={(e) => {
          if (e.button !== 0 || locked(mode)) return;
          e.stopPropagation();
          (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
          endCameraDrag(drag);
          drag.current = {
            pointerId: e.pointerId,
            nodeId: nodeId(),
            from: hostPoint(e),
            startParams: augment ? paramsOf(target) : paramsOf(camera),
            shownParams: params,
            key: keyOf(`${mode}::${nextGesture()}`),
            restoreHistory: historyMark(),
            dropUnchanged: unchangedDragMark(),
            end: useHistoryStore.getState().beginModalEdit(`Camera ${mode}`),
          };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || d.pointerId !== e.pointerId) return;
          const p = hostPoint(e);
          const from = d.shownParams ?? d.startParams;
          const start = augment ? augmentAsOrbit(from) : readOrbit(from);
          const input = { dx: (p.x - d.from.x) / view.scale, dy: (p.y - d.from.y) / view.scale, shift: e.shiftKey };
          const swept = mode === 'roll' ? sweptDegrees(centre, d.from, p) : 0;
          const basis = cameraBasis({ yaw: start.yaw, pitch: start.pitch, roll: start.roll, targetX: start.targetX, targetY: start.targetY, targetZ: start.targetZ, distance: start.distance, fov: start.fov });
          write(cameraDrag(mode, start, input, canvas, basis, swept), `${CAMERA_VERBS[mode]} ${name}`, d.key);
        }}
        onPointerUp={(e) => {
          if (drag.current?.pointerId === e.pointerId) releaseCameraDrag(drag, augment ? augmentAsOrbit : (p) => [readOrbit(p), p.cameraPreset]);
        }}
        onPointerCancel={(e) => {
          if (drag.current?.pointerId === e.pointerId) endCameraDrag(drag);
        }}
        // A capture lost without a release (the release comes first otherwise) ends the drag
        // as a cancelled pointer does: later moves of a pointer no longer pressed turn nothing.
        onLostPointerCapture={(e) => {
          if (drag.current?.pointerId === e.pointerId) endCameraDrag(drag);
        }}
        onDoubleClick={(e) => {
          e.stopPropagation();
          reset(mode);
        }}
      />
      {camera && <ImagePlaneGrip scene={target} camera={shown.params} canvas={canvas} view={view} />}
      <div className="qv-overlay-modes" role="toolbar" aria-label="Camera controls" onPointerDown={(e) => e.stopPropagation()}>
        {CAMERA_MODES.map((m) => (
          <button key={m} type="button" title={CAMERA_TIPS[m]} aria-pressed={mode === m} disabled={locked(m)} onClick={() => setMode(m)} onDoubleClick={() => reset(m)}>
            {cap(m)}
          </button>
        ))}
      </div>
    </>
  );
}

// ---- the image plane ----------------------------------------------------------------------

/** The scene's image plane outlined over the camera's drag area: drag its outline in the view plane, double-click to put it back. */
function ImagePlaneGrip({ scene, camera, canvas, view }: { scene: StackItem; camera: Params; canvas: Size; view: ViewMap }) {
  const drag = useRef<CamDrag | null>(null);
  const plane = sceneNodes(scene)
    .filter((n) => kindOf(n) === 'object' && n.enabled !== false && n.nodeType === 'imagePlane')
    .sort(byOrder)[0];
  const planeId = plane?.id;
  // In animation mode the outline is where the frame at the playhead draws the plane.
  const shown = useShown(plane ?? null, PLANE_KEYS);
  const cancel = () => {
    const d = drag.current;
    if (!d || !planeId) return;
    drag.current = null;
    withoutHistory(() => updateEffect(planeId, { parameters: d.startParams }));
    d.restoreHistory();
    d.end();
  };
  useEffect(() => {
    const d = drag.current;
    if (d && (d.nodeId !== planeId || plane?.locked === true)) endCameraDrag(drag);
  });
  useEffect(() => () => endCameraDrag(drag), []);
  useEffect(() => {
    if (!planeId) return;
    const onKey = escapeCancels(drag, cancel);
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  if (!plane || plane.locked === true) return null;
  const outline = planeOutline(shown.params, camera, canvas).map((v) => toScreen(view, v));
  if (outline.length < 3) return null;
  const name = typeof plane.name === 'string' && plane.name ? plane.name : 'Image Plane';
  const current = () => paramsOf(locate(useLayerStackStore.getState().items, plane.id)?.item);
  const points = outline.map((v) => `${v.x},${v.y}`).join(' ');
  // Only the outline takes the pointer: inside it the camera's drag area keeps orbiting,
  // panning, dollying and rolling (a default plane fills the whole canvas).
  return (
    <svg className="qv-overlay-svg">
      <polygon className="qv-overlay-plane" points={points} />
      <polygon
        className="qv-overlay-plane-grip"
        data-role="image-plane"
        aria-label={`Move ${name}`}
        points={points}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.stopPropagation();
          (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
          endCameraDrag(drag);
          drag.current = {
            pointerId: e.pointerId,
            nodeId: plane.id,
            from: hostPoint(e),
            startParams: current(),
            shownParams: shown.params,
            key: `gizmo::scene3d-plane::${plane.id}::move::${nextGesture()}`,
            restoreHistory: historyMark(),
            dropUnchanged: unchangedDragMark(),
            end: useHistoryStore.getState().beginModalEdit(`Move ${name}`),
          };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || d.pointerId !== e.pointerId) return;
          const at = hostPoint(e);
          const moved = planeDrag(d.shownParams ?? d.startParams, { dx: (at.x - d.from.x) / view.scale, dy: (at.y - d.from.y) / view.scale, shift: e.shiftKey }, camera, canvas);
          // The frame draws what a track animates: the drag writes only the other members.
          updateEffect(plane.id, { parameters: { ...d.startParams, ...keepAnimated(moved, d.startParams, shown.animated) } }, `Moved ${name}`, d.key);
        }}
        onPointerUp={(e) => {
          if (drag.current?.pointerId === e.pointerId) releaseCameraDrag(drag, (q) => ['translateX', 'translateY', 'translateZ'].map((k) => Number(q[k] ?? 0)));
        }}
        onPointerCancel={() => cancel()}
        onLostPointerCapture={() => cancel()}
        onDoubleClick={(e) => {
          e.stopPropagation();
          const p = current();
          // What a track animates stays as the track has it.
          const values = Object.fromEntries(Object.entries(PLANE_POSITION_RESET).filter(([k]) => !shown.animated.has(k)));
          if (Object.keys(values).every((k) => (p[k] ?? 0) === 0)) return;
          updateEffect(plane.id, { parameters: { ...p, ...values } }, `Reset ${name} position`);
        }}
      />
    </svg>
  );
}

// ---- the object gizmo ---------------------------------------------------------------------

/** Puts a mesh's parameters back as a drag found them, also when the mesh was locked meanwhile. */
function restoreParameters(id: string, parameters: Params): void {
  const s = useLayerStackStore.getState();
  s.setItems(replaceItems(s.items, (it) => (it.id === id ? { ...it, parameters } : null)));
}

const lastPicked = new Map<string, string>();
const MODE_WORDS: Record<ObjectMode, string> = { rotate: 'rotation', move: 'position', scale: 'size', roll: 'roll' };
const RESETS: Record<ObjectMode, Params> = {
  rotate: { rotationX: 0, rotationY: 0, rotationZ: 0 },
  move: { translateX: 0, translateY: 0, translateZ: 0 },
  scale: { scale: 1 },
  roll: { rotationZ: 0 },
};

interface ObjDrag {
  pointerId: number;
  meshId: string;
  from: Vec;
  /** The stored values at the start (a cancel puts them back). */
  start: Params;
  /** The values the canvas showed at the start, the drag's starting point. */
  shown: Params;
  moved: boolean;
  /** Whether the draft now differs from the start (a drag that ends where it began records nothing). */
  changed: boolean;
  serial: number;
  end: () => void;
}

export function ObjectGizmo({ canvas, view }: { canvas: Size; view: ViewMap }) {
  const target = useTarget();
  const [mode, setMode] = useState<ObjectMode>('rotate');
  const [, setPick] = useState(0);
  const [guides, setGuides] = useState<{ axis: 'x' | 'y'; at: number }[]>([]);
  const drag = useRef<ObjDrag | null>(null);
  const scene = target?.kind === 'scene3d' ? target : null;
  const meshes = scene ? sceneMeshes(scene) : [];
  const camera = scene ? sceneCamera(scene) : null;
  const cameraParams = useShown(camera, ORBIT_KEYS).params;
  const sceneKey = scene?.id ?? '';

  const mesh = scene ? meshes.find((m) => m.id === lastPicked.get(scene.id)) ?? meshes[0] ?? null : null;
  const shownMesh = useShown(mesh, MESH_KEYS);
  const meshLocked = mesh?.locked === true;
  // Rotate again for another scene, and when the mesh is locked or freed.
  useEffect(() => setMode('rotate'), [sceneKey, meshLocked]);
  const name = mesh && typeof mesh.name === 'string' && mesh.name ? mesh.name : '3D Object';

  const cancel = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (d.moved) restoreParameters(d.meshId, d.start);
    d.end();
    setGuides([]);
  };
  // A drag ends with its mesh: locked, no longer picked or no longer shown; and with the overlay.
  useEffect(() => {
    const d = drag.current;
    if (d && (meshLocked || mesh?.id !== d.meshId)) cancel();
  });
  const cancelOnUnmount = useRef(cancel);
  cancelOnUnmount.current = cancel;
  useEffect(() => () => cancelOnUnmount.current(), []);

  useEffect(() => {
    if (!mesh) return;
    const onEscape = escapeCancels(drag, cancel);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || e.ctrlKey || e.metaKey || e.altKey) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && (el.isContentEditable || el.closest('input, textarea, select, button'))) return;
      const m = OBJECT_KEYS[e.key.toLowerCase()];
      if (m) setMode(m);
    };
    const onBlur = () => cancel();
    window.addEventListener('keydown', onEscape, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onEscape, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', onBlur);
    };
  });

  if (!scene || !camera || !mesh) return null;
  const stored = paramsOf(mesh);
  // In animation mode the box is where the frame at the playhead draws the mesh.
  const p = shownMesh.params;
  // The box is at least 48 screen pixels a side, whatever the zoom.
  const minSide = 48 / view.scale;
  const box = screenBox(projectMeshBox({ ...mesh, parameters: p }, cameraParams, canvas), minSide);
  const toView = (v: Vec) => toScreen(view, v);
  const reset = (m: ObjectMode) => {
    // What a track animates stays as the track has it.
    const values = Object.fromEntries(Object.entries(RESETS[m]).filter(([k]) => !shownMesh.animated.has(k)));
    if (Object.entries(values).every(([k, v]) => (stored[k] ?? (k === 'scale' ? 1 : 0)) === v)) return;
    updateEffect(mesh.id, { parameters: { ...stored, ...values } }, `Reset ${name} ${MODE_WORDS[m]}`);
  };
  // The pointer delta (dx, dy) is in screen pixels: the rates of Scale, Rotate and Roll are per
  // pixel of the drag on screen, whatever the zoom and the canvas size; a move turns it into
  // canvas pixels.
  const draft = (d: ObjDrag, dx: number, dy: number, e: React.PointerEvent): Params => {
    const s = d.shown;
    const basis = cameraBasis(cameraParams);
    if (mode === 'scale') return { ...s, scale: scaleDrag(Number(s.scale ?? 1), dx, dy) };
    if (mode === 'move') {
      let mx = dx / view.scale;
      let my = dy / view.scale;
      if (e.shiftKey) {
        if (Math.abs(mx) >= Math.abs(my)) my = 0;
        else mx = 0;
      }
      let sx = 0;
      let sy = 0;
      const g: { axis: 'x' | 'y'; at: number }[] = [];
      if (box && !(e.ctrlKey || e.metaKey)) {
        const startBox = screenBox(projectMeshBox({ ...mesh, parameters: s }, cameraParams, canvas), minSide)!;
        const moved = { minX: startBox.minX + mx, maxX: startBox.maxX + mx, minY: startBox.minY + my, maxY: startBox.maxY + my };
        const snap = snapOffset(moved, canvas, SNAP_RADIUS_PX / view.scale);
        const horizontal = Math.abs(mx) >= Math.abs(my);
        sx = !e.shiftKey || horizontal ? snap.dx : 0;
        sy = !e.shiftKey || !horizontal ? snap.dy : 0;
        // With Shift only the dominant axis snaps, and only its guide is drawn.
        for (const guide of snap.guides) if (!e.shiftKey || (guide.axis === 'x') === horizontal) g.push({ axis: guide.axis, at: guide.at });
      }
      setGuides(g);
      return { ...s, translateX: Number(s.translateX ?? 0) + (mx + sx) / canvas.width, translateY: Number(s.translateY ?? 0) - (my + sy) / canvas.height };
    }
    const start = { x: Number(s.rotationX ?? 0), y: Number(s.rotationY ?? 0), z: Number(s.rotationZ ?? 0) };
    const r = rotateDrag(mode, start, { dx, dy, shift: e.shiftKey }, basis);
    return { ...s, rotationX: r.x, rotationY: r.y, rotationZ: r.z };
  };
  const verb = mode === 'move' ? 'Moved' : mode === 'scale' ? 'Scaled' : 'Rotated';

  return (
    <>
      {box && !meshLocked && (
        <svg className="qv-overlay-svg">
          {guides.map((g, i) => {
            const a = toView(g.axis === 'x' ? { x: g.at, y: 0 } : { x: 0, y: g.at });
            const b = toView(g.axis === 'x' ? { x: g.at, y: canvas.height } : { x: canvas.width, y: g.at });
            return <line key={i} className="qv-overlay-guide" x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
          })}
          <rect
            className="qv-overlay-box qv-overlay-object"
            data-role="object-box"
            aria-label={`Drag 3D object to ${mode}`}
            x={toView({ x: box.minX, y: 0 }).x}
            y={toView({ x: 0, y: box.minY }).y}
            width={(box.maxX - box.minX) * view.scale}
            height={(box.maxY - box.minY) * view.scale}
            strokeDasharray="5 4"
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.stopPropagation();
              (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
              drag.current = { pointerId: e.pointerId, meshId: mesh.id, from: hostPoint(e), start: stored, shown: p, moved: false, changed: false, serial: nextGesture(), end: () => {} };
            }}
            onPointerMove={(e) => {
              const d = drag.current;
              if (!d || d.pointerId !== e.pointerId) return;
              const at = hostPoint(e);
              const dx = at.x - d.from.x;
              const dy = at.y - d.from.y;
              if (!d.moved) {
                // Movements under 3 screen pixels are no drag.
                if (Math.hypot(dx, dy) < 3) return;
                d.moved = true;
                d.end = useHistoryStore.getState().beginModalEdit(`3D object ${mode}`);
              }
              // The frame draws what a track animates: the drag writes only the other members.
              const next = keepAnimated(draft(d, dx, dy, e), d.start, shownMesh.animated);
              d.changed = Object.keys(next).some((k) => next[k] !== d.start[k]);
              withoutHistory(() => updateEffect(mesh.id, { parameters: next }));
            }}
            onPointerUp={(e) => {
              const d = drag.current;
              if (!d || d.pointerId !== e.pointerId) return;
              drag.current = null;
              d.end();
              setGuides([]);
              if (d.changed) recordHistoryStep(`${verb} ${name}`, `scene3d-drag::${mesh.id}::${d.serial}`);
            }}
            onLostPointerCapture={() => drag.current && cancel()}
            onPointerCancel={() => drag.current && cancel()}
            onDoubleClick={(e) => {
              e.stopPropagation();
              reset(mode);
            }}
          />
        </svg>
      )}
      <div className="qv-overlay-modes qv-overlay-modes-object" role="toolbar" aria-label="3D object controls" onPointerDown={(e) => e.stopPropagation()}>
        {meshes.length > 1 && (
          <select
            aria-label="3D object"
            value={mesh.id}
            disabled={drag.current !== null}
            onChange={(e) => {
              lastPicked.set(scene.id, e.target.value);
              setPick((n) => n + 1);
            }}
          >
            {meshes.map((m, i) => (
              <option key={m.id} value={m.id}>{`${i + 1} · ${typeof m.name === 'string' && m.name ? m.name : '3D Object'}`}</option>
            ))}
          </select>
        )}
        {OBJECT_MODES.map((m) => (
          <button key={m} type="button" title={OBJECT_TIPS[m]} aria-pressed={mode === m} disabled={meshLocked} onClick={() => setMode(m)} onDoubleClick={() => reset(m)}>
            {cap(m)}
          </button>
        ))}
      </div>
    </>
  );
}

// ---- the key light ------------------------------------------------------------------------

function keyLight(target: StackItem): { id: string; node: StackItem; yawKey: string; pitchKey: string; params: Params; reset: { yaw: number; pitch: number } } | null {
  if (isAugment(target)) return { id: target.id, node: target, yawKey: 'lightAngle', pitchKey: 'lightElevation', params: paramsOf(target), reset: { yaw: -35, pitch: 38 } };
  if (target.kind !== 'scene3d') return null;
  const light = sceneNodes(target).filter((n) => kindOf(n) === 'light' && n.nodeType === 'directionalLight' && n.enabled !== false).sort(byOrder)[0];
  return light ? { id: light.id, node: light, yawKey: 'yaw', pitchKey: 'pitch', params: paramsOf(light), reset: { yaw: -25, pitch: 45 } } : null;
}

export function KeyLightBall({ area }: { area: Size }) {
  const target = useTarget();
  const drag = useRef<{ pointerId: number; nodeId: string; from: Vec; start: { yaw: number; pitch: number }; startParams: Params; key: string; end: () => void; restoreHistory: () => void; dropUnchanged: (key: string) => void } | null>(null);
  /** The gesture of the arrow keys: each press is one step, the repeats of a held key join it. */
  const keyGesture = useRef(0);
  const lit = target ? keyLight(target) : null;
  const lightId = lit?.id ?? null;
  // In animation mode the ball shows the direction of the frame at the playhead.
  const shownLight = useShown(lit?.node ?? null, lit ? [lit.yawKey, lit.pitchKey] : []);
  // A drag ends (its values kept) when its light is no longer shown and when the ball goes away.
  useEffect(() => {
    const d = drag.current;
    if (d && d.nodeId !== lightId) endCameraDrag(drag);
  });
  useEffect(() => () => endCameraDrag(drag), []);
  useEffect(() => {
    const cancel = () => {
      const d = drag.current;
      if (!d || !target) return;
      const light = keyLight(target);
      drag.current = null;
      if (light) withoutHistory(() => updateEffect(light.id, { parameters: d.startParams }));
      d.restoreHistory();
      d.end();
    };
    const onKey = escapeCancels(drag, cancel);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', cancel);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', cancel);
    };
  });
  if (!target) return null;
  const light = keyLight(target);
  if (!light) return null;
  const yaw = Number(shownLight.params[light.yawKey] ?? light.reset.yaw);
  const pitch = Number(shownLight.params[light.pitchKey] ?? light.reset.pitch);
  const animated = [light.yawKey, light.pitchKey].some((k) => animationSource.sample(light.id, k).animated);
  const write = (v: { yaw: number; pitch: number }, key?: string) => {
    const now = paramsOf(locate(useLayerStackStore.getState().items, light.id)?.item);
    updateEffect(light.id, { parameters: { ...now, [light.yawKey]: v.yaw, [light.pitchKey]: v.pitch } }, 'Aimed key light', key);
  };
  const dot = keyLightDot(yaw, pitch);
  const left = Math.max(8, area.width - 112 - 8);
  return (
    <div className="qv-overlay-light" style={{ left, top: 8 }} onPointerDown={(e) => e.stopPropagation()}>
      <div className="qv-overlay-light-title">Key Light</div>
      <div
        className="qv-overlay-light-ball"
        role="slider"
        tabIndex={animated ? -1 : 0}
        aria-label="Key light direction"
        aria-valuetext={keyLightText(yaw, pitch)}
        aria-valuenow={yaw}
        aria-valuemin={-180}
        aria-valuemax={180}
        aria-disabled={animated || undefined}
        title={animated ? 'Key direction is animated.' : 'Drag to aim. Shift constrains an axis. Double-click to reset.'}
        onPointerDown={(e) => {
          if (animated || e.button !== 0) return;
          (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
          endCameraDrag(drag);
          drag.current = {
            pointerId: e.pointerId,
            nodeId: light.id,
            from: { x: e.clientX, y: e.clientY },
            start: { yaw, pitch },
            startParams: light.params,
            key: `gizmo::key-direction::${light.id}::${nextGesture()}`,
            restoreHistory: historyMark(),
            dropUnchanged: unchangedDragMark(),
            end: useHistoryStore.getState().beginModalEdit('Aim key light'),
          };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || d.pointerId !== e.pointerId) return;
          write(keyLightDrag(d.start, { dx: e.clientX - d.from.x, dy: e.clientY - d.from.y, shift: e.shiftKey }), d.key);
        }}
        onPointerUp={(e) => {
          if (drag.current?.pointerId === e.pointerId) releaseCameraDrag(drag, (q) => [Number(q[light.yawKey] ?? light.reset.yaw), Number(q[light.pitchKey] ?? light.reset.pitch)]);
        }}
        onPointerCancel={(e) => {
          if (drag.current?.pointerId === e.pointerId) endCameraDrag(drag);
        }}
        onLostPointerCapture={(e) => {
          if (drag.current?.pointerId === e.pointerId) endCameraDrag(drag);
        }}
        onDoubleClick={() => !animated && write(light.reset)}
        onKeyDown={(e) => {
          if (animated) return;
          const step = e.shiftKey ? 10 : 1;
          const moves: Record<string, [number, number]> = { ArrowRight: [step, 0], ArrowLeft: [-step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
          const m = moves[e.key];
          if (!m) return;
          e.preventDefault();
          if (!e.repeat || keyGesture.current === 0) keyGesture.current = nextGesture();
          write(keyLightDrag({ yaw, pitch }, { dx: m[0], dy: m[1] }), `gizmo::key-direction::${light.id}::keys::${keyGesture.current}`);
        }}
      >
        <svg viewBox="-1.1 -1.1 2.2 2.2" width="80" height="80" aria-hidden="true">
          <circle className="qv-overlay-light-sphere" r="1" />
          <circle className="qv-overlay-light-dot" cx={dot.x} cy={dot.y} r="0.12" />
          <text x="0" y="1.05" textAnchor="middle" className="qv-overlay-light-side">
            {dot.front ? 'FRONT' : 'BACK'}
          </text>
        </svg>
      </div>
      <div className="qv-overlay-light-readout">
        <span>YAW {Math.round(yaw)}°</span> <span>PITCH {Math.round(pitch)}°</span>
      </div>
    </div>
  );
}
