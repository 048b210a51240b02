// The transform box of the selected layer (or the composite box of several): move, scale
// from eight handles, rotate from the stem, move the anchor; edge snapping with guides,
// Alt-drag duplicates, Escape cancels, and one undo step per drag.
import { useEffect, useRef, useState } from 'react';
import { locate, updateEffect, updateEffectsWithTransforms } from '../../components/effects/layerEdits';
import { sameValue } from '../../components/effects/paths';
import { useHistoryStore, withoutHistory } from '../../history/historyStore';
import { renumberOrders } from '../../layers/model';
import { duplicateLayers } from '../../layers/operations';
import { createLogger } from '../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { useTextBoundsStore } from '../../stores/textBoundsStore';
import {
  anchorPlaced,
  boxCorners,
  DEFAULT_TRANSFORM,
  SNAP_RADIUS_PX,
  toCanvas,
  toScreen,
  type Guide,
  type Size,
  type TransformRecord,
  type Vec,
  type ViewMap,
} from './geometry';
import { cropGridLines, currentTextMeasurement, gizmoDefinition, paramsOf, transformOf, TRANSFORM_PATH, type GizmoDefinition } from './gizmoDefinitions';
import {
  animatedPaths,
  animatedTransformMembers,
  compositionRatioNow,
  historyMark,
  isLockedNow,
  nextGesture,
  sampledKey,
  sampledLayer,
  unchangedDragMark,
  useStackWhile,
  type TransformMember,
} from './overlayState';
import {
  compositeBounds,
  compositeMove,
  compositeRotate,
  compositeScale,
  fontCornerTransform,
  HANDLE_KINDS,
  moveAnchor,
  moveTransform,
  rotateTransform,
  scaleTransform,
  withAnchor,
  type BoxContext,
  type CompositeMember,
  type HandleKind,
  type Modifiers,
} from './transformOps';

const log = createLogger('quorvane::ui::canvas');

export const HANDLE_HIT = 18;
export const HANDLE_DRAWN = 8;
export const ROTATE_HIT = 14;
export const ROTATE_DRAWN = 7;
export const ANCHOR_HIT = 14;
export const STEM_PX = 26;

type DragKind = 'move' | 'rotate' | 'scale' | 'anchor';

interface Target {
  id: string;
  item: StackItem;
  def: GizmoDefinition;
  /** The stored transform at the press. */
  start: TransformRecord;
  /** The transform the frame at the playhead draws, and its members that a track animates. */
  shown: TransformRecord;
  animated: ReadonlySet<TransformMember>;
  /** A text whose font size a track animates. */
  fontAnimated: boolean;
}

interface Drag {
  kind: DragKind;
  handle?: HandleKind;
  pointerId: number;
  from: Vec;
  targets: Target[];
  tag: string;
  composite: boolean;
  duplicated: boolean;
  /** A move pressed with Alt: its first movement makes the copy (a mere Alt-click copies nothing). */
  altAtStart: boolean;
  /** Whether the pointer has moved since the press. */
  moved: boolean;
  startFont: number;
  endModal: () => void;
  restoreHistory: () => void;
  /** Takes back the drag's step when it ended where it began. */
  dropUnchanged: (key: string) => void;
  selection: string[];
  /** Takes the Alt-drag copy away again and selects the original (a cancelled drag). */
  removeDuplicate?: () => void;
}

export function transformLabel(item: StackItem): string {
  return typeof item.name === 'string' && item.name ? `Transformed ${item.name}` : 'Transformed layer';
}

export const gizmoKey = (id: string, tag: string) => `gizmo::${id}::${TRANSFORM_PATH}::${tag}`;
export const compositeKey = (tag: string, ids: string[]) => `gizmo-composite::${tag}::${[...ids].sort().join('|')}::${TRANSFORM_PATH}`;

const modsOf = (e: { shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean }): Modifiers => ({
  shift: e.shiftKey,
  alt: e.altKey,
  noSnap: e.ctrlKey || e.metaKey,
});

/** The eight resize cursors, clockwise from east (screen y runs down). */
const CURSORS = ['e-resize', 'se-resize', 's-resize', 'sw-resize', 'w-resize', 'nw-resize', 'n-resize', 'ne-resize'];
const HANDLE_ANGLE: Record<HandleKind, number> = { e: 0, se: 45, s: 90, sw: 135, w: 180, nw: 225, n: 270, ne: 315 };

/** The resize cursor of a handle after rotation, by 45-degree sectors. */
export function resizeCursor(h: HandleKind, rotate: number): string {
  const a = (((HANDLE_ANGLE[h] + rotate) % 360) + 360) % 360;
  return CURSORS[Math.round(a / 45) % 8]!;
}

function writeParams(item: StackItem, t: TransformRecord, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { ...paramsOf(item), ...extra, [TRANSFORM_PATH]: t };
}

/** Whether a target stands as it did when the drag began (its transform, and a text's font size). */
function endsAtStart(t: Target, startFont: number): boolean {
  const now = locate(useLayerStackStore.getState().items, t.id)?.item;
  if (!now || !sameValue(transformOf(now), t.start)) return false;
  return !t.def.fontCorners || (Number(paramsOf(now).fontSizePx) || 64) === startFont;
}

/** The members a drag of `kind` writes (a scale or an anchor move corrects the translation too). */
const WRITES: Record<DragKind, TransformMember[]> = { move: ['translate'], rotate: ['rotate'], scale: ['scale', 'translate'], anchor: ['anchor', 'translate'] };

/**
 * Whether the drag would change what a track animates: the frame at the playhead draws the
 * track's value whatever is stored, so such a drag does not start (the panel's rows of an
 * animated member are read-only too).
 */
function writesAnimated(t: Target, kind: DragKind | 'reset', composite: boolean, handle?: HandleKind): boolean {
  const members: readonly TransformMember[] =
    kind === 'reset' ? ['translate', 'rotate', 'scale', 'anchor'] : composite && kind === 'rotate' ? ['rotate', 'translate'] : WRITES[kind];
  if (members.some((m) => t.animated.has(m))) return true;
  return t.def.fontCorners && t.fontAnimated && (kind === 'reset' || (kind === 'scale' && !composite && (handle?.length ?? 0) === 2));
}

/** `next` with the members a track animates kept as stored. */
function keepAnimated(t: Target, next: TransformRecord): TransformRecord {
  if (t.animated.size === 0) return next;
  const out = { ...next };
  for (const m of t.animated) (out as Record<TransformMember, unknown>)[m] = structuredClone(t.start[m]);
  return out as TransformRecord;
}

function currentTargets(canvas: Size, ids: string[]): Target[] | null {
  const items = useLayerStackStore.getState().items;
  const { byId: texts, earlierById } = useTextBoundsStore.getState();
  const out: Target[] = [];
  for (const id of ids) {
    const at = locate(items, id);
    if (!at) return null;
    const sampled = sampledLayer(at.item);
    const measured = texts[id]?.hasMeasurement ? currentTextMeasurement(paramsOf(at.item), texts[id], paramsOf(sampled), earlierById[id]) : null;
    const def = gizmoDefinition(at.item, canvas, measured, compositionRatioNow(id, canvas));
    if (!def || isLockedNow(id)) return null;
    out.push({
      id,
      item: at.item,
      def,
      start: transformOf(at.item),
      shown: transformOf(sampled),
      animated: animatedTransformMembers(id),
      fontAnimated: animatedPaths(id).includes('fontSizePx'),
    });
  }
  return out;
}

export function TransformGizmo({ canvas, view }: { canvas: Size; view: ViewMap }) {
  const show = useSettingsStore((s) => s.showPositionHandles);
  const selection = useLayerStackStore((s) => s.selectedEffectIds);
  useStackWhile(() => {
    const ids = useLayerStackStore.getState().selectedEffectIds;
    return show && ids.length > 0 && currentTargets(canvas, ids) !== null;
  });
  // Earlier measurements change together with these.
  useTextBoundsStore((s) => s.byId);
  // In animation mode the box follows the playhead and the tracks.
  useTimelineStore((s) => (s.isAnimationMode ? selection.map(sampledKey).join('|') : ''));
  const [guides, setGuides] = useState<Guide[]>([]);
  const [altHeld, setAltHeld] = useState(false);
  const drag = useRef<Drag | null>(null);
  const logged = useRef('');

  const targets = show && selection.length > 0 ? currentTargets(canvas, selection) : null;
  const composite = (targets?.length ?? 0) > 1;
  const single = targets?.length === 1 ? targets[0]! : null;
  if (single) {
    const key = `${single.id}::${TRANSFORM_PATH}`;
    if (logged.current !== key) {
      logged.current = key;
      log.info('transform gizmo activated', { effectId: single.id, path: TRANSFORM_PATH });
    }
  }

  const finish = (cancelled: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    if (!cancelled && d.moved && !d.duplicated && d.targets.every((t) => endsAtStart(t, d.startFont))) {
      // A drag that ended where it began changed nothing: it leaves no step behind.
      d.dropUnchanged(d.composite ? compositeKey(d.tag, d.targets.map((t) => t.id)) : gizmoKey(d.targets[0]!.id, d.tag));
    } else if (cancelled) {
      // Every layer goes back to its start and the drag leaves no step behind.
      withoutHistory(() => {
        // An Alt-drag copy goes again; its original already stands at its start.
        if (d.removeDuplicate) d.removeDuplicate();
        else for (const t of d.targets) updateEffect(t.id, { parameters: writeParams(t.item, t.start, t.def.fontCorners ? { fontSizePx: d.startFont } : {}) });
      });
      d.restoreHistory();
      log.info(d.composite ? 'composite transform drag cancelled (escape)' : 'transform drag cancelled (escape)');
    }
    d.endModal();
    setGuides([]);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Alt') setAltHeld(e.type === 'keydown');
      if (e.type === 'keydown' && e.key === 'Escape' && drag.current) {
        e.preventDefault();
        finish(true);
      }
    };
    // Alt released in another window (Alt+Tab away) sends no key-up here: the copy cursor stayed
    // on over a box that an Alt-drag no longer copied.
    const onBlur = () => setAltHeld(false);
    // Key-downs are taken before the editor's shortcuts on the window, so that the Escape that
    // cancels a drag is marked used and does not also clear the canvas view mode (Solo).
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey);
      window.removeEventListener('blur', onBlur);
    };
  });

  // A drag is abandoned when the selection changes or a layer goes away or is locked.
  useEffect(() => {
    const d = drag.current;
    if (!d) return;
    const same = d.selection.length === selection.length && d.selection.every((id, i) => id === selection[i]);
    if (!same || !targets) finish(false);
  });
  // An overlay that goes away mid-drag ends the drag's modal edit with it.
  useEffect(
    () => () => {
      const d = drag.current;
      drag.current = null;
      d?.endModal();
    },
    [],
  );

  if (!targets || targets.length === 0) return null;

  const corners = (t: Target, tr: TransformRecord = t.shown) => boxCorners(t.def.box, tr, canvas).map((p) => toScreen(view, p));
  const pointer = (e: React.PointerEvent, el: Element): Vec => {
    const host = el.closest('.qv-overlay-host') ?? el;
    const r = host.getBoundingClientRect();
    return toCanvas(view, { x: e.clientX - r.left, y: e.clientY - r.top });
  };
  const ctxOf = (t: Target): BoxContext => ({
    box: t.def.box,
    canvas,
    radius: SNAP_RADIUS_PX / view.scale,
    lockAspect: t.def.lockAspect,
    keepInside: t.def.keepInside,
  });

  const begin = (e: React.PointerEvent, kind: DragKind, handle?: HandleKind) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const fresh = currentTargets(canvas, selection);
    if (!fresh || fresh.some((t) => writesAnimated(t, kind, composite, handle))) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    if (drag.current) finish(false);
    const tag = `${kind}::${nextGesture()}`;
    const restoreHistory = historyMark();
    const dropUnchanged = unchangedDragMark();
    const endModal = useHistoryStore.getState().beginModalEdit(composite ? `Composite transform ${kind}` : `Transform ${kind}`);
    drag.current = {
      kind,
      handle,
      pointerId: e.pointerId,
      from: pointer(e, e.currentTarget),
      targets: fresh,
      tag,
      composite,
      duplicated: false,
      altAtStart: kind === 'move' && e.altKey && !composite,
      moved: false,
      startFont: Number(paramsOf(fresh[0]!.item).fontSizePx) || 64,
      endModal,
      restoreHistory,
      dropUnchanged,
      selection: [...selection],
    };
  };

  /** The layer goes back to its start; a copy takes the rest of the drag. */
  const duplicateForDrag = (d: Drag, midDrag: boolean) => {
    const t = d.targets[0]!;
    withoutHistory(() => updateEffect(t.id, { parameters: writeParams(t.item, t.start) }));
    // The layer's own moves so far leave no step; the copy's move is the drag's step.
    d.restoreHistory();
    const store = useLayerStackStore.getState();
    const result = duplicateLayers(store.items, [t.id]);
    const copyId = result?.copies?.get(t.id);
    if (!result || !copyId) return;
    d.duplicated = true;
    const before = store.items;
    const selectedBefore = [...d.selection];
    d.removeDuplicate = () => {
      const now = useLayerStackStore.getState();
      now.setItems(before);
      now.select(selectedBefore);
    };
    // The copy's render order goes between its neighbours', as after any stack edit.
    const next = renumberOrders(result.items);
    store.setItems(next);
    store.select([copyId]);
    d.selection = [copyId];
    const copy = locate(next, copyId)!.item;
    d.targets = [{ ...t, id: copyId, item: copy }];
    log.info(midDrag ? 'mid-drag duplicate' : 'alt-drag duplicate', { effectId: t.id, copyId });
  };

  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const at = pointer(e, e.currentTarget);
    const delta = { x: at.x - d.from.x, y: at.y - d.from.y };
    if (!d.moved) {
      if (delta.x === 0 && delta.y === 0) return;
      d.moved = true;
    }
    if (d.kind === 'move' && (e.altKey || d.altAtStart) && !d.duplicated && !d.composite) duplicateForDrag(d, !d.altAtStart);
    const mods = modsOf(e);
    if (d.composite) {
      const members: CompositeMember[] = d.targets.map((t) => ({ box: t.def.box, start: t.shown, keepInside: t.def.keepInside }));
      const radius = SNAP_RADIUS_PX / view.scale;
      let transforms: TransformRecord[];
      let g: Guide[] = [];
      if (d.kind === 'move') ({ transforms, guides: g } = compositeMove(members, canvas, radius, delta, mods));
      else if (d.kind === 'rotate') transforms = compositeRotate(members, canvas, d.from, at, mods);
      else ({ transforms, guides: g } = compositeScale(members, canvas, radius, d.handle!, d.from, at, mods));
      updateEffectsWithTransforms(
        d.targets.map((t, i) => ({ id: t.id, transform: (item: StackItem) => ({ parameters: writeParams(item, keepAnimated(t, transforms[i]!)) }) })),
        d.targets.length === 1 ? transformLabel(d.targets[0]!.item) : `Transformed ${d.targets.length} layers`,
        compositeKey(d.tag, d.targets.map((t) => t.id)),
      );
      setGuides(g);
      return;
    }
    const t = d.targets[0]!;
    const ctx = ctxOf(t);
    let next: TransformRecord;
    let extra: Record<string, unknown> = {};
    let g: Guide[] = [];
    // The drag starts from the transform on show; what a track animates stays as stored.
    const from = t.shown;
    if (d.kind === 'move') ({ transform: next, guides: g } = moveTransform(ctx, from, delta, mods));
    else if (d.kind === 'rotate') ({ transform: next } = rotateTransform(ctx, from, d.from, at, mods));
    else if (d.kind === 'anchor') ({ transform: next } = moveAnchor(ctx, from, delta, mods, view.scale));
    else {
      const r = scaleTransform(ctx, from, d.handle!, d.from, at, mods);
      next = r.transform;
      g = r.guides;
      if (t.def.fontCorners && d.handle!.length === 2) {
        const factor = Math.abs(from.scale.x) * r.ratio;
        extra = { fontSizePx: d.startFont * factor };
        next = fontCornerTransform(ctx, from, d.handle!, factor, mods);
      }
    }
    const item = locate(useLayerStackStore.getState().items, t.id)?.item ?? t.item;
    updateEffect(t.id, { parameters: writeParams(item, keepAnimated(t, next), extra) }, transformLabel(item), gizmoKey(t.id, d.tag));
    setGuides(g);
  };

  const onUp = (e: React.PointerEvent) => {
    if (drag.current?.pointerId === e.pointerId) finish(false);
  };

  const resetTransform = (e: React.MouseEvent) => {
    e.stopPropagation();
    if (!single || writesAnimated(single, 'reset', false)) return;
    updateEffect(single.id, { parameters: writeParams(single.item, structuredClone(DEFAULT_TRANSFORM)) }, transformLabel(single.item));
  };
  const resetAnchor = (e: React.MouseEvent) => {
    e.stopPropagation();
    if (!single || writesAnimated(single, 'anchor', false)) return;
    const next = keepAnimated(single, withAnchor(ctxOf(single), single.shown, { x: 0.5, y: 0.5 }));
    updateEffect(single.id, { parameters: writeParams(single.item, next) }, transformLabel(single.item));
    log.info('transform anchor reset to centre', { effectId: single.id });
  };

  const handlers = { onPointerMove: onMove, onPointerUp: onUp, onPointerCancel: onUp };

  // The drawn box: the rotated box of one layer, or the axis-aligned box of several.
  let poly: Vec[];
  let rotate = 0;
  if (single) {
    poly = corners(single);
    rotate = single.shown.rotate;
  } else {
    const b = compositeBounds(targets.map((t) => ({ box: t.def.box, start: t.shown })), canvas);
    const s = [toScreen(view, { x: b.minX, y: b.minY }), toScreen(view, { x: b.maxX, y: b.maxY })];
    if (Math.abs(s[1]!.x - s[0]!.x) <= 0.5 && Math.abs(s[1]!.y - s[0]!.y) <= 0.5) return null;
    poly = [s[0]!, { x: s[1]!.x, y: s[0]!.y }, s[1]!, { x: s[0]!.x, y: s[1]!.y }];
  }
  const mid = (a: Vec, b: Vec) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
  const handlePos: Record<HandleKind, Vec> = {
    nw: poly[0]!,
    n: mid(poly[0]!, poly[1]!),
    ne: poly[1]!,
    e: mid(poly[1]!, poly[2]!),
    se: poly[2]!,
    s: mid(poly[2]!, poly[3]!),
    sw: poly[3]!,
    w: mid(poly[3]!, poly[0]!),
  };
  const top = handlePos.n;
  const edge = { x: poly[1]!.x - poly[0]!.x, y: poly[1]!.y - poly[0]!.y };
  const len = Math.hypot(edge.x, edge.y) || 1;
  // Perpendicular to the top edge, away from the box.
  const centre = mid(poly[0]!, poly[2]!);
  let normal = { x: edge.y / len, y: -edge.x / len };
  if ((top.x - centre.x) * normal.x + (top.y - centre.y) * normal.y < 0) normal = { x: -normal.x, y: -normal.y };
  const grip = { x: top.x + normal.x * STEM_PX, y: top.y + normal.y * STEM_PX };
  const anchor = single ? toScreen(view, anchorPlaced(single.def.box, single.shown, canvas)) : null;
  // A drag that would change what a track animates does not start.
  const cursorOf = (kind: DragKind, cursor: string, h?: HandleKind) => (targets.some((t) => writesAnimated(t, kind, composite, h)) ? 'not-allowed' : cursor);
  const gridLines = single && single.item.type === 'crop' ? cropGridLines(paramsOf(single.item).gridOverlay) : [];
  // The "diagonals" guide joins the crop box's opposite corners.
  const diagonals = single && single.item.type === 'crop' && paramsOf(single.item).gridOverlay === 'diagonals' ? ([[0, 2], [1, 3]] as const) : [];
  const lerp = (a: Vec, b: Vec, k: number) => ({ x: a.x + (b.x - a.x) * k, y: a.y + (b.y - a.y) * k });
  const tl = toScreen(view, { x: 0, y: 0 });
  const br = toScreen(view, { x: canvas.width, y: canvas.height });

  return (
    <svg className="qv-overlay-svg qv-overlay-gizmo" data-testid="transform-gizmo" aria-label={single ? `${single.def.label} transform` : 'Composite transform'}>
      {guides.map((g, i) => {
        const at = toScreen(view, g.axis === 'x' ? { x: g.at, y: 0 } : { x: 0, y: g.at });
        return g.axis === 'x' ? (
          <line key={i} className={`qv-overlay-guide qv-overlay-guide-${g.kind}`} x1={at.x} x2={at.x} y1={tl.y} y2={br.y} />
        ) : (
          <line key={i} className={`qv-overlay-guide qv-overlay-guide-${g.kind}`} x1={tl.x} x2={br.x} y1={at.y} y2={at.y} />
        );
      })}
      <polygon
        className="qv-overlay-box"
        data-role="move"
        points={poly.map((p) => `${p.x},${p.y}`).join(' ')}
        // Only the box of one layer copies on an Alt-drag; the composite box moves its layers.
        style={{ cursor: cursorOf('move', altHeld && !composite ? 'copy' : 'move') }}
        onPointerDown={(e) => begin(e, 'move')}
        onDoubleClick={resetTransform}
        {...handlers}
      />
      {gridLines.flatMap((k) => [
        <line key={`v${k}`} className="qv-overlay-grid" x1={lerp(poly[0]!, poly[1]!, k).x} y1={lerp(poly[0]!, poly[1]!, k).y} x2={lerp(poly[3]!, poly[2]!, k).x} y2={lerp(poly[3]!, poly[2]!, k).y} />,
        <line key={`h${k}`} className="qv-overlay-grid" x1={lerp(poly[0]!, poly[3]!, k).x} y1={lerp(poly[0]!, poly[3]!, k).y} x2={lerp(poly[1]!, poly[2]!, k).x} y2={lerp(poly[1]!, poly[2]!, k).y} />,
      ])}
      {diagonals.map(([a, b]) => (
        <line key={`d${a}`} className="qv-overlay-grid" x1={poly[a]!.x} y1={poly[a]!.y} x2={poly[b]!.x} y2={poly[b]!.y} />
      ))}
      <line className="qv-overlay-stem" x1={top.x} y1={top.y} x2={grip.x} y2={grip.y} />
      <circle className="qv-overlay-hit" data-role="rotate" cx={grip.x} cy={grip.y} r={ROTATE_HIT / 2} style={{ cursor: cursorOf('rotate', 'grab') }} onPointerDown={(e) => begin(e, 'rotate')} {...handlers} />
      <circle className="qv-overlay-grip" cx={grip.x} cy={grip.y} r={ROTATE_DRAWN / 2} />
      {HANDLE_KINDS.map((h) => {
        const p = handlePos[h];
        return (
          <g key={h}>
            <rect
              className="qv-overlay-hit"
              data-role={`scale-${h}`}
              x={p.x - HANDLE_HIT / 2}
              y={p.y - HANDLE_HIT / 2}
              width={HANDLE_HIT}
              height={HANDLE_HIT}
              style={{ cursor: cursorOf('scale', resizeCursor(h, rotate), h) }}
              onPointerDown={(e) => begin(e, 'scale', h)}
              {...handlers}
            />
            <rect className="qv-overlay-handle" x={p.x - HANDLE_DRAWN / 2} y={p.y - HANDLE_DRAWN / 2} width={HANDLE_DRAWN} height={HANDLE_DRAWN} />
          </g>
        );
      })}
      {anchor && (
        <g>
          <circle className="qv-overlay-hit" data-role="anchor" cx={anchor.x} cy={anchor.y} r={ANCHOR_HIT / 2} style={{ cursor: cursorOf('anchor', 'crosshair') }} onPointerDown={(e) => begin(e, 'anchor')} onDoubleClick={resetAnchor} {...handlers} />
          <circle className="qv-overlay-anchor" cx={anchor.x} cy={anchor.y} r={3} />
          <line className="qv-overlay-anchor" x1={anchor.x - 5} x2={anchor.x + 5} y1={anchor.y} y2={anchor.y} />
          <line className="qv-overlay-anchor" x1={anchor.x} x2={anchor.x} y1={anchor.y - 5} y2={anchor.y + 5} />
        </g>
      )}
    </svg>
  );
}
