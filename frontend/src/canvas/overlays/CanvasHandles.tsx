// The canvas handles of the selected layer: points, pairs, paths and lists drawn above the
// canvas, dragged into parameter edits with one undo step per gesture.
import { useEffect, useRef, useState } from 'react';
import { create } from 'zustand';
import { invoke } from '../../bridge';
import { isEditLocked, itemDisplayName, locate, updateEffect } from '../../components/effects/layerEdits';
import { isHovered, useWarpHoverStore, type PointHover } from '../../components/effects/warp/pointLists';
import { useHistoryStore } from '../../history/historyStore';
import { createLogger } from '../../shell/logger';
import { inClosedDialog } from '../../shell/openDialog';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { clamp, drawnScale, sweptDegrees, toCanvas, toScreen, WHOLE_CANVAS, rotateVec, anchorPlaced, anchorRest, type Box, type Size, type Vec, type ViewMap } from './geometry';
import { gizmoDefinition, paramsOf, transformOf } from './gizmoDefinitions';
import { bandEdges, handlesFor, ribbonWidthPatch, ribbonWidthPx, type HandleSet, type PointDef } from './handleRegistry';
import { changesAnimated, compositionRatioNow, nextGesture, sampledKey, sampledLayer, unchangedDragMark, useStackWhile } from './overlayState';
import { sameValue } from '../../components/effects/paths';
import { wrap180 } from './gizmo3d';
import { keepInside, placePoints, readMesh, restPositionAt, type MeshTriangle } from './placement';

const log = createLogger('quorvane::ui::canvas');

/** A puppet pin chosen for editing: the layer and the pin's index in its list. */
export interface PinSelection {
  itemId: string;
  index: number;
}

/** The puppet pin being edited, one choice shared by the canvas handles and the puppet warp panel. */
export const usePinSelectionStore = create<{ selected: PinSelection | null; select: (selected: PinSelection | null) => void }>((set) => ({
  selected: null,
  select: (selected) => set({ selected }),
}));

/** The index of the chosen pin of a layer, or null when none of its pins is chosen. */
export const selectedPinOf = (selected: PinSelection | null, itemId: string | null): number | null => (selected !== null && selected.itemId === itemId ? selected.index : null);

type Params = Record<string, unknown>;

export const POINT_RING = 9;
export const POINT_RING_ACTIVE = 11;
export const LIST_REST_EPSILON = 0.00001;
export const PIN_GRIP_PX = 42;
/** The invisible grip along each edge of a ribbon band, as wide as a radius ring's. */
export const RIBBON_GRIP_PX = 12;

export function handleLabel(item: StackItem): string {
  return typeof item.name === 'string' && item.name ? `Moved ${item.name}` : 'Moved canvas handle';
}

export const handleKey = (effectId: string, key: string, gesture: number) => `canvas-handle::${effectId}::${key}::gesture-${gesture}`;

/**
 * The layer's own box: the whole canvas, or the smaller composition a Free Transform moves,
 * with the flips it mirrors the layer by.
 */
function layerBox(item: StackItem, canvas: Size): Box {
  if (item.type !== 'translate') return WHOLE_CANVAS;
  return gizmoDefinition(item, canvas, null, compositionRatioNow(item.id, canvas))?.box ?? WHOLE_CANVAS;
}

/** The box's size in canvas pixels: the frame an in-transform handle's read and write measure in. */
function frameSize(item: StackItem, canvas: Size): Size {
  const box = layerBox(item, canvas);
  return { width: (box.maxX - box.minX) * canvas.width, height: (box.maxY - box.minY) * canvas.height };
}

/** A Free Transform's shear as tangents: x += tan(skewX) y and y += tan(skewY) x, after the scale. */
function shearOf(item: StackItem): Vec {
  if (item.type !== 'translate') return { x: 0, y: 0 };
  const p = paramsOf(item);
  const tan = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.tan((v * Math.PI) / 180) : 0);
  return { x: tan(p.skewX), y: tan(p.skewY) };
}

// What both directions of the mapping below read: the box, the transform, the anchor at rest
// and where it is placed (canvas pixels), the drawn scale and the shear (none without `shear`).
function placement(item: StackItem, canvas: Size, shear: boolean) {
  const box = layerBox(item, canvas);
  const t = transformOf(item);
  return { box, t, a: anchorRest(box, t, canvas), placed: anchorPlaced(box, t, canvas), k: drawnScale(box, t), h: shear ? shearOf(item) : { x: 0, y: 0 } };
}

/**
 * A layer-space fraction (inside the layer's own transform) to a canvas fraction and back. The
 * renderer places a point p of the layer at anchor + translation + R K S (p - anchor): S the
 * scale with the flips, K the shear, R the rotation. `shear` false leaves K out (for a handle
 * that carries the shear itself).
 */
function layerToCanvas(item: StackItem, f: Vec, canvas: Size, shear = true): Vec {
  const { box, t, a, placed, k, h } = placement(item, canvas, shear);
  const rest = fromFrame(box, f);
  const s = { x: (rest.x * canvas.width - a.x) * k.x, y: (rest.y * canvas.height - a.y) * k.y };
  const r = rotateVec({ x: s.x + h.x * s.y, y: h.y * s.x + s.y }, t.rotate);
  return { x: (placed.x + r.x) / canvas.width, y: (placed.y + r.y) / canvas.height };
}

function canvasToLayer(item: StackItem, f: Vec, canvas: Size, shear = true): Vec {
  const { box, t, a, placed, k, h } = placement(item, canvas, shear);
  const r = rotateVec({ x: f.x * canvas.width - placed.x, y: f.y * canvas.height - placed.y }, -t.rotate);
  // A shear that folds the layer onto a line (tan x tan = 1) has no inverse: it is left out.
  const det = 1 - h.x * h.y;
  const s = Math.abs(det) > 1e-12 ? { x: (r.x - h.x * r.y) / det, y: (r.y - h.y * r.x) / det } : r;
  const sx = k.x || 1;
  const sy = k.y || 1;
  return toFrame(box, { x: (a.x + s.x / sx) / canvas.width, y: (a.y + s.y / sy) / canvas.height });
}

// ---- perspective corners ------------------------------------------------------------------
// The renderer pulls the corners of the Free Transform's frame after moving, turning and
// scaling it: the stored quad is the image of the frame's unit square under a projective map
// applied last. The handles work on where the layer's own corners land, so a corner drag
// moves that corner of the picture and leaves the other three where they are drawn.

const UNIT_CORNERS: Record<'Tl' | 'Tr' | 'Br' | 'Bl', Vec> = { Tl: { x: 0, y: 0 }, Tr: { x: 1, y: 0 }, Br: { x: 1, y: 1 }, Bl: { x: 0, y: 1 } };
const CORNER_ORDER = ['Tl', 'Tr', 'Br', 'Bl'] as const;
type Homography = [number, number, number, number, number, number, number, number, number];

/** The projective map taking the four points `from` onto `to`; null when they are degenerate. */
function homography(from: Vec[], to: Vec[]): Homography | null {
  const rows: number[][] = [];
  for (let i = 0; i < 4; i++) {
    const { x, y } = from[i]!;
    const { x: u, y: v } = to[i]!;
    rows.push([x, y, 1, 0, 0, 0, -u * x, -u * y, u]);
    rows.push([0, 0, 0, x, y, 1, -v * x, -v * y, v]);
  }
  for (let c = 0; c < 8; c++) {
    let pivot = c;
    for (let r = c + 1; r < 8; r++) if (Math.abs(rows[r]![c]!) > Math.abs(rows[pivot]![c]!)) pivot = r;
    if (!(Math.abs(rows[pivot]![c]!) > 1e-12)) return null;
    [rows[c], rows[pivot]] = [rows[pivot]!, rows[c]!];
    for (let r = 0; r < 8; r++) {
      if (r === c) continue;
      const k = rows[r]![c]! / rows[c]![c]!;
      if (k !== 0) for (let j = c; j < 9; j++) rows[r]![j]! -= k * rows[c]![j]!;
    }
  }
  const h = rows.map((r, i) => r[8]! / r[i]!);
  return h.every(Number.isFinite) ? ([...h, 1] as Homography) : null;
}

function applyHomography(m: Homography, p: Vec): Vec {
  const w = m[6] * p.x + m[7] * p.y + m[8];
  return { x: (m[0] * p.x + m[1] * p.y + m[2]) / w, y: (m[3] * p.x + m[4] * p.y + m[5]) / w };
}

const cornerValue = (p: Params, c: string, axis: 'X' | 'Y') => {
  const v = p[`perspective${c}${axis}`];
  return typeof v === 'number' && Number.isFinite(v) ? v : UNIT_CORNERS[c as 'Tl'][axis === 'X' ? 'x' : 'y'];
};

/** The stored quad as the renderer reads it; null (the identity) near its default or when degenerate. */
function storedQuad(p: Params): Homography | null {
  const to = CORNER_ORDER.map((c) => ({ x: cornerValue(p, c, 'X'), y: cornerValue(p, c, 'Y') }));
  if (CORNER_ORDER.every((c, i) => Math.abs(to[i]!.x - UNIT_CORNERS[c].x) <= 1e-9 && Math.abs(to[i]!.y - UNIT_CORNERS[c].y) <= 1e-9)) return null;
  return homography(CORNER_ORDER.map((c) => UNIT_CORNERS[c]), to);
}

/** Canvas fractions to fractions of the layer's frame (the composition it moves) and back. */
function toFrame(box: Box, f: Vec): Vec {
  return { x: (f.x - box.minX) / (box.maxX - box.minX), y: (f.y - box.minY) / (box.maxY - box.minY) };
}
function fromFrame(box: Box, f: Vec): Vec {
  return { x: box.minX + f.x * (box.maxX - box.minX), y: box.minY + f.y * (box.maxY - box.minY) };
}

/**
 * Where a layer corner is drawn, as a point inside the layer's transform: the place in the
 * layer whose transformed position is where the renderer shows that corner.
 */
function cornerInLayer(item: StackItem, p: Params, corner: string, canvas: Size): Vec {
  const unit = UNIT_CORNERS[corner as 'Tl'];
  const q = storedQuad(p);
  // A quad at its default or a degenerate one leaves the frame as it is.
  if (!q) return { ...unit };
  const box = layerBox(item, canvas);
  const shown = fromFrame(box, applyHomography(q, toFrame(box, layerToCanvas(item, unit, canvas))));
  return canvasToLayer(item, shown, canvas);
}

/** The parameters with the four corners as `cornerInLayer` gives them. */
function cornersInLayer(item: StackItem, p: Params, canvas: Size): Params {
  const out: Params = { ...p };
  for (const c of CORNER_ORDER) {
    const at = cornerInLayer(item, p, c, canvas);
    out[`perspective${c}X`] = at.x;
    out[`perspective${c}Y`] = at.y;
  }
  return out;
}

/**
 * A corner drag's patch in stored values: `patch` moves corners inside the layer's transform
 * (as `cornerInLayer` gives them); the stored quad is the projective map that takes the
 * transformed layer corners to those places.
 */
function storedCornerPatch(item: StackItem, inLayer: Params, patch: Params, canvas: Size): Params {
  const seen: Params = { ...inLayer, ...patch };
  const box = layerBox(item, canvas);
  const frame = (f: Vec) => toFrame(box, layerToCanvas(item, f, canvas));
  const from = CORNER_ORDER.map((c) => frame(UNIT_CORNERS[c]));
  const to = CORNER_ORDER.map((c) => frame({ x: cornerValue(seen, c, 'X'), y: cornerValue(seen, c, 'Y') }));
  const m = homography(from, to);
  if (!m) return patch;
  const clampCorner = (v: number) => Math.min(2, Math.max(-1, v));
  const out: Params = {};
  for (const c of CORNER_ORDER) {
    const v = applyHomography(m, UNIT_CORNERS[c]);
    out[`perspective${c}X`] = clampCorner(v.x);
    out[`perspective${c}Y`] = clampCorner(v.y);
  }
  return out;
}

const MIRROR: Record<string, string> = { Tl: 'Tr', Tr: 'Tl', Bl: 'Br', Br: 'Bl' };
const VERTICAL: Record<string, string> = { Tl: 'Bl', Bl: 'Tl', Tr: 'Br', Br: 'Tr' };

/** A perspective corner moved: Alt mirrors the offset to the horizontal twin, Shift keeps edges level. */
export function perspectivePatch(p: Params, corner: string, to: Vec, mods: { alt?: boolean; shift?: boolean }): Params {
  // A corner not stored yet sits at its default, the unit square's corner.
  const get = (c: string, axis: 'X' | 'Y') => {
    const v = p[`perspective${c}${axis}`];
    return typeof v === 'number' && Number.isFinite(v) ? v : axis === 'X' ? (c[1] === 'r' ? 1 : 0) : c[0] === 'B' ? 1 : 0;
  };
  const c = (v: number) => Math.min(2, Math.max(-1, v));
  const out: Params = { [`perspective${corner}X`]: c(to.x), [`perspective${corner}Y`]: c(to.y) };
  if (mods.alt) {
    const twin = MIRROR[corner]!;
    const dx = to.x - get(corner, 'X');
    const dy = to.y - get(corner, 'Y');
    out[`perspective${twin}X`] = c(get(twin, 'X') - dx);
    out[`perspective${twin}Y`] = c(get(twin, 'Y') + dy);
  }
  if (mods.shift) {
    out[`perspective${MIRROR[corner]!}Y`] = c(to.y);
    out[`perspective${VERTICAL[corner]!}X`] = c(to.x);
  }
  return out;
}

/**
 * Where a point handle of the layer stands on the canvas (canvas fractions): where the renderer
 * draws its point. A point inside the layer's transform other than a corner is also pulled by
 * the stored quad, which the renderer applies last.
 */
export function handleFraction(item: StackItem, handle: PointDef, canvas: Size, p: Params = paramsOf(item)): Vec {
  if (!handle.inTransform) return handle.read(p, canvas);
  if (handle.corner) return layerToCanvas(item, cornerInLayer(item, p, handle.corner, canvas), canvas);
  const at = layerToCanvas(item, handle.read(p, frameSize(item, canvas)), canvas, !handle.outsideShear);
  const q = storedQuad(p);
  if (!q) return at;
  const box = layerBox(item, canvas);
  return fromFrame(box, applyHomography(q, toFrame(box, at)));
}

/** The patch that puts a point handle at the canvas fraction `f`: `handleFraction` turned back. */
function handlePatch(item: StackItem, handle: PointDef, p: Params, f: Vec, canvas: Size, mods: { alt?: boolean; shift?: boolean }): Params {
  if (!handle.inTransform) return handle.write(p, f, canvas);
  if (handle.corner) {
    const inLayer = cornersInLayer(item, p, canvas);
    return storedCornerPatch(item, inLayer, perspectivePatch(inLayer, handle.corner, canvasToLayer(item, f, canvas), mods), canvas);
  }
  let at = f;
  const q = storedQuad(p);
  const box = layerBox(item, canvas);
  const back = q && homography(CORNER_ORDER.map((c) => applyHomography(q, UNIT_CORNERS[c])), CORNER_ORDER.map((c) => UNIT_CORNERS[c]));
  if (back) at = fromFrame(box, applyHomography(back, toFrame(box, f)));
  return handle.write(p, canvasToLayer(item, at, canvas, !handle.outsideShear), frameSize(item, canvas));
}

interface DragState {
  kind: 'point' | 'radius' | 'list' | 'list-radius' | 'new-entry' | 'ribbon' | 'arrow' | 'rotation';
  /** The layer the drag edits; a drag never carries over to another selected layer. */
  itemId: string;
  from?: Vec;
  startRotation?: number;
  key: string;
  pointerId: number;
  offset: Vec;
  gesture: number;
  endModal: () => void;
  /** The layer's parameters at the press, and how to take back the step of a drag that ends where it began. */
  startParams: Params;
  dropUnchanged: (key: string) => void;
  index?: number;
}

function currentLayer(): { item: StackItem; set: HandleSet } | null {
  const s = useLayerStackStore.getState();
  if (s.selectedEffectIds.length !== 1) return null;
  const at = locate(s.items, s.selectedEffectIds[0]!);
  if (!at || isEditLocked(at)) return null;
  const set = handlesFor(at.item);
  return set ? { item: at.item, set } : null;
}

function usePuppetMesh(item: StackItem | null, canvas: Size): MeshTriangle[] | null {
  const [mesh, setMesh] = useState<MeshTriangle[] | null>(null);
  const wanted = item && item.type === 'distortion' && handlesFor(item)?.mesh ? item : null;
  const params = wanted ? paramsOf(wanted) : null;
  useEffect(() => {
    if (!params || !(canvas.width > 1) || !(canvas.height > 1)) {
      setMesh(null);
      return;
    }
    let live = true;
    invoke('get_puppet_warp_mesh', { width: canvas.width, height: canvas.height, params })
      .then((answer) => live && setMesh(readMesh(answer)))
      .catch((error) => {
        if (!live) return;
        setMesh(null);
        log.warn('Could not load editing mesh', { error: String(error) });
      });
    return () => {
      live = false;
    };
  }, [params, canvas.width, canvas.height]);
  return wanted ? mesh : null;
}

export function CanvasHandles({ canvas, view, area }: { canvas: Size; view: ViewMap; area: Size }) {
  const show = useSettingsStore((s) => s.showPositionHandles);
  useStackWhile(() => show && currentLayer() !== null);
  const [hover, setHover] = useState<string | null>(null);
  // The anchor or pin under the pointer, here or in its panel row: one hover for both.
  const pointHover = useWarpHoverStore((s) => s.hover);
  const drag = useRef<DragState | null>(null);
  const logged = useRef('');
  const layer = show ? currentLayer() : null;
  const mesh = usePuppetMesh(layer?.item ?? null, canvas);
  // A selected pin belongs to its layer: another layer starts with none selected.
  const layerId = layer?.item.id ?? null;
  // In animation mode the handles follow the playhead and the tracks.
  useAnimationStore((s) => (s.isAnimationMode && layerId !== null ? sampledKey(layerId) : ''));
  const selectedPin = usePinSelectionStore((s) => selectedPinOf(s.selected, layerId));
  const setSelectedPin = (index: number | null) => usePinSelectionStore.getState().select(index === null || layerId === null ? null : { itemId: layerId, index });
  useEffect(() => {
    const { selected, select } = usePinSelectionStore.getState();
    if (layerId !== null && selected !== null && selected.itemId !== layerId) select(null);
  }, [layerId]);

  const count = layer ? layer.set.points.length + (layer.set.list?.entries(paramsOf(layer.item)).length ?? 0) : 0;
  if (layer) {
    const key = `${layer.item.id}::${count}`;
    if (logged.current !== key) {
      logged.current = key;
      log.info('canvas handles mounted', { effectId: layer.item.id, effectType: layer.item.type, handleCount: count });
    }
  }

  // Delete or Backspace removes the selected pin, unless focus is in a field or an open dialog.
  // A dialog that has closed keeps the focus on its control until the browser moves it, and the
  // key went on to the editor's Delete, which removed the whole layer instead of the pin.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Delete' && e.key !== 'Backspace') return;
      const focus = document.activeElement as HTMLElement | null;
      if (focus && !inClosedDialog(focus) && (focus.closest('input, textarea, select, [role="listbox"], [role="slider"], [role="spinbutton"], [role="dialog"]') || focus.isContentEditable)) return;
      const l = currentLayer();
      const chosen = l ? selectedPinOf(usePinSelectionStore.getState().selected, l.item.id) : null;
      if (!l?.set.list || l.set.list.label !== 'Pins' || chosen === null) return;
      const entries = l.set.list.entries(paramsOf(l.item));
      if (!entries[chosen]) return;
      e.preventDefault();
      useAnimationStore.getState().removeIndexedParameterAnimation(l.item.id, 'pins', chosen);
      write(l.item, { pins: entries.filter((_, i) => i !== chosen) }, 'Removed pin', null);
      usePinSelectionStore.getState().select(null);
    };
    // On the document, so that it comes before the editor's shortcuts on the window (whose
    // Delete would also remove the whole layer) and after the views' own key handling.
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  // A drag is abandoned when the layer goes away, is locked or is no longer selected (also
  // when another layer with handles takes the selection), and when the overlay goes away.
  useEffect(() => {
    if (drag.current && drag.current.itemId !== layer?.item.id) {
      drag.current.endModal();
      drag.current = null;
    }
  });
  useEffect(
    () => () => {
      drag.current?.endModal();
      drag.current = null;
    },
    [],
  );

  if (!layer) return null;
  const { set } = layer;
  // The handles stand where the frame at the playhead draws them; entries are added to and
  // removed from the stored list.
  const item = sampledLayer(layer.item);
  const params = paramsOf(item);
  const list = set.list;
  const entries = list ? list.entries(params) : [];
  const storedEntries = list ? list.entries(paramsOf(layer.item)) : [];

  const pointFraction = (handle: PointDef, p: Params = params) => handleFraction(item, handle, canvas, p);
  const screenOf = (f: Vec) => toScreen(view, { x: f.x * canvas.width, y: f.y * canvas.height });
  const actual = set.points.map((s) => screenOf(pointFraction(s)));
  const entryScreens = entries.map((e) => screenOf(list!.position(e, params)));
  const boxCentre = screenOf(layerToCanvas(item, { x: 0.5, y: 0.5 }, canvas));
  const drawn = placePoints(
    [
      ...set.points.map((s, i) => ({ at: actual[i]!, keepInside: s.keepInside, corner: s.corner ? { centre: boxCentre } : undefined })),
      ...entryScreens.map((at) => ({ at })),
    ],
    area,
  );

  function write(target: StackItem, patch: Params, label: string, key: string | null): void {
    const now = locate(useLayerStackStore.getState().items, target.id)?.item ?? target;
    updateEffect(target.id, { parameters: { ...paramsOf(now), ...patch } }, label, key ?? undefined);
  }
  /** A handle's edit, unless it would change what a track animates (the frame draws the track). */
  function edit(target: StackItem, patch: Params, label: string, key: string | null): void {
    const now = locate(useLayerStackStore.getState().items, target.id)?.item ?? target;
    if (!changesAnimated(target.id, paramsOf(now), patch)) write(target, patch, label, key);
  }

  const pointer = (e: React.PointerEvent): Vec => {
    const host = (e.currentTarget as Element).closest('.qv-overlay-host') ?? (e.currentTarget as Element);
    const r = host.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const toFraction = (screen: Vec): Vec => {
    const c = toCanvas(view, screen);
    return { x: c.x / canvas.width, y: c.y / canvas.height };
  };

  const begin = (e: React.PointerEvent, state: Omit<DragState, 'pointerId' | 'gesture' | 'endModal' | 'itemId' | 'startParams' | 'dropUnchanged'>, modal = 'Canvas handle drag') => {
    e.stopPropagation();
    e.preventDefault();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current?.endModal();
    drag.current = {
      ...state,
      itemId: item.id,
      pointerId: e.pointerId,
      gesture: nextGesture(),
      endModal: useHistoryStore.getState().beginModalEdit(modal),
      startParams: paramsOf(layer.item),
      dropUnchanged: unchangedDragMark(),
    };
  };

  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const l = currentLayer();
    if (!l || l.item.id !== d.itemId) return;
    // Points are measured where they are drawn; list entries are written from the stored list.
    const shown = sampledLayer(l.item);
    const p = paramsOf(shown);
    const stored = paramsOf(l.item);
    const at = pointer(e);
    const key = handleKey(l.item.id, d.key, d.gesture);
    const label = handleLabel(l.item);
    if (d.kind === 'point') {
      const handle = l.set.points.find((s) => s.key === d.key);
      if (!handle) return;
      const f = toFraction({ x: at.x - d.offset.x, y: at.y - d.offset.y });
      edit(l.item, handlePatch(shown, handle, p, f, canvas, { alt: e.altKey, shift: e.shiftKey }), label, key);
    } else if (d.kind === 'radius') {
      const handle = l.set.points.find((s) => s.key === d.key);
      if (!handle?.radius) return;
      const c = screenOf(handleFraction(shown, handle, canvas, p));
      edit(l.item, handle.radius.write(p, Math.hypot(at.x - c.x, at.y - c.y) / view.scale, canvas), label, key);
    } else if (d.kind === 'ribbon') {
      if (!l.set.ribbon) return;
      const curve = ribbonCurve(shown, l.set, p);
      const dist = Math.min(...curve.map((c) => Math.hypot(c.x - at.x, c.y - at.y)));
      edit(l.item, ribbonWidthPatch(l.set.ribbon, p, dist, view.scale, canvas), label, key);
    } else if (d.kind === 'rotation' && l.set.list && d.index !== undefined) {
      const all = l.set.list.entries(stored);
      const entry = all[d.index];
      if (!entry) return;
      const c = screenOf(l.set.list.position(l.set.list.entries(p)[d.index] ?? entry, p));
      const rotationDeg = wrap180((d.startRotation ?? 0) + sweptDegrees(c, d.from!, at));
      edit(l.item, { [l.set.list.arrayKey]: all.map((x, i) => (i === d.index ? { ...x, rotationDeg } : x)) }, label, key);
    } else if (d.kind === 'list-radius' && l.set.list?.radius && d.index !== undefined) {
      const all = l.set.list.entries(stored);
      const entry = all[d.index];
      if (!entry) return;
      const c = screenOf(l.set.list.position(l.set.list.entries(p)[d.index] ?? entry, p));
      const next = l.set.list.radius.write(entry, Math.hypot(at.x - c.x, at.y - c.y) / view.scale, p, canvas);
      edit(l.item, { [l.set.list.arrayKey]: all.map((x, i) => (i === d.index ? next : x)) }, label, key);
    } else if (d.kind === 'arrow' && l.set.list?.arrow && d.index !== undefined) {
      const all = l.set.list.entries(stored);
      const entry = all[d.index];
      if (!entry) return;
      const f = toFraction(at);
      const origin = l.set.list.position(l.set.list.entries(p)[d.index] ?? entry, p);
      const next = l.set.list.arrow.write(entry, { x: f.x - origin.x, y: f.y - origin.y }, canvas);
      edit(l.item, { [l.set.list.arrayKey]: all.map((x, i) => (i === d.index ? next : x)) }, label, key);
    } else if (l.set.list && d.index !== undefined) {
      const all = l.set.list.entries(stored);
      const entry = all[d.index];
      if (!entry) return;
      const moved = l.set.list.move(entry, toFraction({ x: at.x - d.offset.x, y: at.y - d.offset.y }));
      edit(l.item, { [l.set.list.arrayKey]: all.map((x, i) => (i === d.index ? moved : x)) }, d.kind === 'new-entry' ? l.set.list.addedLabel : label, key);
    }
  };

  const onUp = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    d.endModal();
    const now = locate(useLayerStackStore.getState().items, d.itemId)?.item;
    if (now && sameValue(paramsOf(now), d.startParams)) d.dropUnchanged(handleKey(d.itemId, d.key, d.gesture));
  };

  const addEntry = (e: React.PointerEvent) => {
    if (!list || e.button !== 0 || e.altKey) return;
    if (entries.length >= list.max) return;
    const at = pointer(e);
    let f = toFraction(at);
    if (list.label === 'Pins') {
      // The mesh is in the renderer's pixels, where a pin at x lies at x (width - 1): the click
      // is looked up there, so that a pin placed on the mesh as shown moves nothing.
      const rest = mesh ? restPositionAt(mesh, { x: f.x * (canvas.width - 1), y: f.y * (canvas.height - 1) }, canvas) : null;
      if (!rest) return;
      if (storedEntries.some((en) => Math.hypot(Number(en.restX) - rest.x, Number(en.restY) - rest.y) < LIST_REST_EPSILON)) return;
      // The mesh reaches past the canvas edge, where the warp holds a pin at the edge.
      const pin = { ...list.create(rest, params, storedEntries), x: clamp(f.x, 0, 1), y: clamp(f.y, 0, 1) };
      begin(e, { kind: 'new-entry', key: `${list.arrayKey}.${storedEntries.length}`, offset: { x: 0, y: 0 }, index: storedEntries.length }, 'Add puppet pin');
      write(item, { pins: [...storedEntries, pin] }, list.addedLabel, handleKey(item.id, `${list.arrayKey}.${storedEntries.length}`, drag.current!.gesture));
      setSelectedPin(entries.length);
      return;
    }
    f = { x: Math.min(1, Math.max(0, f.x)), y: Math.min(1, Math.max(0, f.y)) };
    begin(e, { kind: 'new-entry', key: `${list.arrayKey}.${storedEntries.length}`, offset: { x: 0, y: 0 }, index: storedEntries.length });
    write(item, { [list.arrayKey]: [...storedEntries, list.create(f, params, storedEntries)] }, list.addedLabel, handleKey(item.id, `${list.arrayKey}.${storedEntries.length}`, drag.current!.gesture));
  };

  function ribbonCurve(target: StackItem, hs: HandleSet, p: Params): Vec[] {
    const pts = hs.ribbon!.curve.map((k) => {
      const handle = hs.points.find((s) => s.key === k)!;
      return screenOf(handleFraction(target, handle, canvas, p));
    });
    const [a, b, c, d] = pts as [Vec, Vec, Vec, Vec];
    return Array.from({ length: 41 }, (_, i) => {
      const t = i / 40;
      const u = 1 - t;
      return {
        x: u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
        y: u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y,
      };
    });
  }

  const handlers = { onPointerMove: onMove, onPointerUp: onUp, onPointerCancel: onUp };
  const ribbon = set.ribbon
    ? (() => {
        const curve = ribbonCurve(item, set, params);
        const width = ribbonWidthPx(set.ribbon, params, canvas) * view.scale;
        const line = (pts: Vec[]) => pts.map((c) => `${c.x},${c.y}`).join(' ');
        // The band itself takes no pointer; only its two edges are grips.
        return (
          <g>
            <polyline className="qv-overlay-ribbon" points={line(curve)} fill="none" strokeWidth={width} />
            {bandEdges(curve, width / 2).map((edge, i) => (
              <polyline
                key={i}
                className="qv-overlay-ribbon-grip"
                data-role="ribbon"
                aria-label={`${set.ribbon!.widthParam} width`}
                points={line(edge)}
                fill="none"
                strokeWidth={RIBBON_GRIP_PX}
                onPointerDown={(e) => e.button === 0 && begin(e, { kind: 'ribbon', key: set.ribbon!.widthParam, offset: { x: 0, y: 0 } })}
                {...handlers}
              />
            ))}
          </g>
        );
      })()
    : null;
  const pointShapes = set.points.map((handle, i) => {
    const pos = drawn[i]!;
    const active = hover === handle.key || drag.current?.key === handle.key;
    const ring = active ? POINT_RING_ACTIVE : POINT_RING;
    return (
      <g key={handle.key} className="qv-overlay-point" data-active={active || undefined} data-handle={handle.key}>
        {handle.radius && (() => {
          const c = actual[i]!;
          const r = handle.radius.read(params, canvas) * view.scale;
          return (
            <>
              <circle className="qv-overlay-radius" cx={c.x} cy={c.y} r={r} />
              <circle
                className="qv-overlay-radius-grip"
                cx={c.x}
                cy={c.y}
                r={r}
                data-role="radius"
                onPointerDown={(e) => e.button === 0 && begin(e, { kind: 'radius', key: handle.key, offset: { x: 0, y: 0 } })}
                {...handlers}
              />
            </>
          );
        })()}
        {handle.outline && (() => {
          const c = actual[i]!;
          const s = handle.outline.size(params);
          const w = s.x * canvas.width * view.scale;
          const h = s.y * canvas.height * view.scale;
          return handle.outline.kind === 'ellipse' ? (
            <ellipse className="qv-overlay-radius" cx={c.x} cy={c.y} rx={w / 2} ry={h / 2} />
          ) : (
            <rect className="qv-overlay-radius" x={c.x - w / 2} y={c.y - h / 2} width={w} height={h} />
          );
        })()}
        <circle
          className="qv-overlay-point-ring"
          data-role="point"
          aria-label={handle.label}
          cx={pos.x}
          cy={pos.y}
          r={ring}
          onPointerEnter={() => setHover(handle.key)}
          onPointerLeave={() => setHover((h) => (h === handle.key ? null : h))}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            const at = pointer(e);
            // The offset to the point itself (not to where it is drawn) is kept.
            begin(e, { kind: 'point', key: handle.key, offset: { x: at.x - actual[i]!.x, y: at.y - actual[i]!.y } });
          }}
          onDoubleClick={(e) => {
            e.stopPropagation();
            edit(item, handle.reset(params), handleLabel(item), null);
          }}
          {...handlers}
        />
        <circle className="qv-overlay-point-dot" cx={pos.x} cy={pos.y} r={active ? 3.5 : 2.75} />
        {handle.badge && (
          <text className="qv-overlay-badge" x={pos.x + 12} y={pos.y + 4}>
            {handle.badge}
          </text>
        )}
        {active && (
          <g className="qv-overlay-label">
            <rect x={pos.x + 12} y={pos.y - 24} width={6 * handle.label.length + 8} height={16} rx={3} />
            <text x={pos.x + 16} y={pos.y - 12}>
              {handle.label}
            </text>
          </g>
        )}
      </g>
    );
  });

  const byKey = new Map(set.points.map((s, i) => [s.key, drawn[i]!]));
  const canAdd = list && entries.length < list.max;

  return (
    <>
      {canAdd && <div className="qv-overlay-catcher" data-testid="canvas-handle-catcher" onPointerDown={addEntry} {...handlers} />}
      <svg className="qv-overlay-svg qv-overlay-handles" data-testid="canvas-handles" aria-label={`${itemDisplayName(item)} handles`}>
        <defs>
          <marker id="qv-overlay-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="8" markerHeight="8" orient="auto-start-reverse">
            <path d="M0,0 L10,5 L0,10 z" fill="#fff" />
          </marker>
        </defs>
        {mesh && (
          <g className="qv-overlay-mesh" aria-label="Puppet Warp mesh">
            {mesh.map((t, i) => (
              <polygon key={i} points={t.deformed.map((v) => { const s = toScreen(view, v); return `${s.x},${s.y}`; }).join(' ')} />
            ))}
          </g>
        )}
        {set.links.map(({ a, b, arrow }) => {
          const pa = byKey.get(a);
          const pb = byKey.get(b);
          return pa && pb ? <line key={`${a}-${b}`} className="qv-overlay-link" x1={pa.x} y1={pa.y} x2={pb.x} y2={pb.y} markerEnd={arrow ? 'url(#qv-overlay-arrow)' : undefined} /> : null;
        })}
        {ribbon}
        {pointShapes}
        {list &&
          entries.map((entry, i) => {
            const pos = drawn[set.points.length + i]!;
            const key = `${list.arrayKey}.${i}`;
            const ring = list.radius ? list.radius.read(entry, params, canvas) * view.scale : 0;
            const shared: PointHover | null = list.arrayKey === 'anchors' || list.arrayKey === 'pins' ? { itemId: item.id, list: list.arrayKey, index: i } : null;
            const hovered = shared !== null && isHovered(pointHover, shared.itemId, shared.list, i);
            return (
              <g key={key} className="qv-overlay-point" data-handle={key} data-active={selectedPin === i || hovered || undefined}>
                {ring > 0 && (
                  <>
                    <circle className="qv-overlay-radius" cx={entryScreens[i]!.x} cy={entryScreens[i]!.y} r={ring} />
                    <circle
                      className="qv-overlay-radius-grip"
                      data-role="entry-radius"
                      aria-label={`${list.label} ${i + 1} radius`}
                      cx={entryScreens[i]!.x}
                      cy={entryScreens[i]!.y}
                      r={ring}
                      onPointerDown={(e) => e.button === 0 && begin(e, { kind: 'list-radius', key: `${key}.radius`, offset: { x: 0, y: 0 }, index: i })}
                      {...handlers}
                    />
                  </>
                )}
                {list.arrow && (() => {
                  const o = list.position(entry, params);
                  const t = list.arrow.tip(entry, canvas);
                  const tip = screenOf({ x: o.x + t.x, y: o.y + t.y });
                  return (
                    <>
                      <line className="qv-overlay-link" x1={entryScreens[i]!.x} y1={entryScreens[i]!.y} x2={tip.x} y2={tip.y} markerEnd="url(#qv-overlay-arrow)" />
                      <circle
                        className="qv-overlay-hit"
                        data-role="arrow-tip"
                        aria-label={`${list.label} ${i + 1} direction`}
                        cx={tip.x}
                        cy={tip.y}
                        r={7}
                        onPointerDown={(e) => e.button === 0 && begin(e, { kind: 'arrow', key: `${key}.arrow`, offset: { x: 0, y: 0 }, index: i })}
                        {...handlers}
                      />
                    </>
                  );
                })()}
                <circle
                  className="qv-overlay-point-ring"
                  data-role="entry"
                  aria-label={`${list.label} ${i + 1}`}
                  cx={pos.x}
                  cy={pos.y}
                  r={hovered ? POINT_RING_ACTIVE : POINT_RING}
                  onPointerEnter={() => shared && useWarpHoverStore.getState().setHover(shared)}
                  onPointerLeave={() => {
                    const { hover: now, setHover: set } = useWarpHoverStore.getState();
                    if (shared && isHovered(now, shared.itemId, shared.list, i)) set(null);
                  }}
                  onPointerDown={(e) => {
                    if (e.button !== 0) return;
                    if (e.altKey) {
                      e.stopPropagation();
                      useAnimationStore.getState().removeIndexedParameterAnimation(item.id, list.arrayKey, i);
                      write(item, { [list.arrayKey]: storedEntries.filter((_, k) => k !== i) }, handleLabel(item), null);
                      // The chosen pin is chosen by its place: it stays on the same pin.
                      if (list.label === 'Pins' && selectedPin !== null && selectedPin >= i) setSelectedPin(selectedPin === i ? null : selectedPin - 1);
                      return;
                    }
                    const at = pointer(e);
                    if (list.label === 'Pins') setSelectedPin(i);
                    begin(e, { kind: 'list', key, offset: { x: at.x - entryScreens[i]!.x, y: at.y - entryScreens[i]!.y }, index: i });
                  }}
                  {...handlers}
                />
                <circle className="qv-overlay-point-dot" cx={pos.x} cy={pos.y} r={hovered ? 3.5 : 2.75} />
                {list.label === 'Pins' && selectedPin === i && (() => {
                  const angle = (Number(entry.rotationDeg ?? 0) * Math.PI) / 180;
                  const grip = keepInside({ x: pos.x + Math.cos(angle) * PIN_GRIP_PX, y: pos.y + Math.sin(angle) * PIN_GRIP_PX }, area, 13);
                  return (
                    <>
                      <line className="qv-overlay-link" x1={pos.x} y1={pos.y} x2={grip.x} y2={grip.y} />
                      <circle
                        className="qv-overlay-point-ring"
                        data-role="pin-rotation"
                        aria-label={`Pins ${i + 1} rotation`}
                        cx={grip.x}
                        cy={grip.y}
                        r={6}
                        onPointerDown={(e) => {
                          if (e.button !== 0) return;
                          begin(e, { kind: 'rotation', key: `${key}.rotation`, offset: { x: 0, y: 0 }, index: i, from: pointer(e), startRotation: Number(entry.rotationDeg ?? 0) }, 'Rotate puppet pin');
                        }}
                        {...handlers}
                      />
                    </>
                  );
                })()}
              </g>
            );
          })}
      </svg>
    </>
  );
}
