// The shape layer on the canvas: drawing new shapes, selecting them, and the single-shape
// box that moves a shape with smart guides (Alt copies it) and rotates it.
import { useEffect, useRef, useState } from 'react';
import { isEditLocked, locate, updateEffect } from '../../components/effects/layerEdits';
import { sameValue } from '../../components/effects/paths';
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { rotateBy, rotateVec, SNAP_RADIUS_PX, sweptDegrees, toScreen, type Size, type Vec, type ViewMap } from './geometry';
import { paramsOf, readShapes } from './gizmoDefinitions';
import { changesAnimated, historyMark, nextGesture, sampledKey, sampledLayer, useStackWhile } from './overlayState';
import { useShapeSelectionStore } from './shapeSelectionStore';
import { useAnimationStore } from '../../timeline/animationStore';
import {
  drawnBox,
  frameBounds,
  hitShape,
  lineEnds,
  MAX_SHAPES,
  movedShape,
  moveLineEnd,
  newShapeId,
  scaleShape,
  SHAPE_HANDLES,
  shapeFrame,
  shapeAnchorPoint,
  shapeFromDrawing,
  shapeHandlePoint,
  smartGuides,
  anchorAt,
  edgeHandlesAllowed,
  withShapeAnchor,
  multiScaleFactors,
  rotateShapes,
  scaleShapes,
  unionOfShapes,
  type ShapeHandle,
  type SmartGuide,
} from './shapeTools';

type Params = Record<string, unknown>;

interface DrawState {
  pointerId: number;
  from: Vec;
  to: Vec;
  shift: boolean;
  alt: boolean;
}

interface BoxDrag {
  pointerId: number;
  kind: 'translate' | 'rotate' | 'scale' | 'end' | 'anchor';
  handle?: ShapeHandle;
  end?: 0 | 1;
  from: Vec;
  start: Params;
  draft: Params;
  tag: string;
  duplicated: boolean;
  /** A move pressed with Alt: its first movement makes the copy (a mere Alt-click copies nothing). */
  altAtStart: boolean;
  /** Whether the pointer has moved since the press. */
  moved: boolean;
  shapeId: string;
  /** Takes an Alt copy away again (a cancelled drag): the shapes, their tracks, the history and the selection as before it. */
  undoDuplicate?: () => void;
}

interface MultiDrag {
  pointerId: number;
  kind: 'move' | 'rotate' | 'scale';
  handle?: ShapeHandle;
  from: Vec;
  starts: Params[];
  drafts: Params[];
  serial: number;
}

function selectedShapeLayer(): StackItem | null {
  const s = useLayerStackStore.getState();
  if (s.selectedEffectIds.length !== 1) return null;
  const at = locate(s.items, s.selectedEffectIds[0]!);
  return at && at.item.kind === 'effect' && at.item.type === 'shape' ? at.item : null;
}

const shapeKey = (layerId: string, shapeId: string, tag: string) => `gizmo::shape::${layerId}::${shapeId}::${tag}`;

export function ShapeTool({ canvas, view }: { canvas: Size; view: ViewMap }) {
  const show = useSettingsStore((s) => s.showPositionHandles);
  useStackWhile(() => selectedShapeLayer() !== null);
  const selection = useShapeSelectionStore((s) => s.selectedByLayer);
  const [draw, setDraw] = useState<DrawState | null>(null);
  const [box, setBox] = useState<BoxDrag | null>(null);
  const [guides, setGuides] = useState<SmartGuide[]>([]);
  const boxRef = useRef<BoxDrag | null>(null);
  boxRef.current = box;
  const [multi, setMulti] = useState<MultiDrag | null>(null);
  const multiRef = useRef<MultiDrag | null>(null);
  multiRef.current = multi;
  const layer = selectedShapeLayer();
  const layerId = layer?.id ?? null;
  // In animation mode the boxes follow the playhead and the tracks.
  useAnimationStore((s) => (s.isAnimationMode && layer ? sampledKey(layer.id) : ''));
  const picked = layerId ? selection[layerId] ?? [] : [];

  // Escape, or a change of the layer or of the shape selection, drops the draft.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (boxRef.current || multiRef.current) {
        // A cancelled Alt-drag leaves no copy behind.
        const undo = boxRef.current?.undoDuplicate;
        boxRef.current = null;
        dropDraft();
        undo?.();
        e.preventDefault();
      }
      if (draw) e.preventDefault();
      setDraw(null);
    };
    // Before the editor's shortcuts on the window: the Escape that cancels a drag or a drawing is
    // marked used and does not also clear the canvas view mode (Solo).
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  const pickedKey = picked.join('|');
  const at = layer ? locate(useLayerStackStore.getState().items, layer.id) : null;
  const locked = !at || isEditLocked(at);
  useEffect(() => {
    if ((boxRef.current && (boxRef.current.shapeId !== pickedKey || locked)) || multiRef.current) dropDraft();
  }, [layerId, pickedKey, locked]);

  if (!layer) return null;
  const params = paramsOf(layer);
  const stored = readShapes(params.shapes);
  // The shapes as the frame at the playhead draws them: boxes, hit tests and drags start here.
  const shapes = readShapes(paramsOf(sampledLayer(layer)).shapes);

  const pos = (e: React.PointerEvent): Vec => {
    const host = (e.currentTarget as Element).closest('.qv-overlay-host') ?? (e.currentTarget as Element);
    const r = host.getBoundingClientRect();
    return { x: (e.clientX - r.left - view.originX) / view.scale, y: (e.clientY - r.top - view.originY) / view.scale };
  };
  const frac = (p: Vec): Vec => ({ x: p.x / canvas.width, y: p.y / canvas.height });

  function dropDraft() {
    setBox(null);
    setMulti(null);
    setGuides([]);
  }

  const writeShapes = (list: Params[], label?: string, key?: string): boolean => {
    const now = selectedShapeLayer();
    if (!now) return false;
    return updateEffect(now.id, { parameters: { ...paramsOf(now), shapes: list } }, label, key);
  };
  // Drafts start from the shapes as drawn at the playhead: only the members a drag changed go
  // onto the stored shapes, and a drag that would change an animated member writes nothing (the
  // frame draws the track's value whatever is stored).
  const writeDrafts = (pairs: { start: Params; draft: Params }[], label?: string, key?: string): boolean => {
    const now = selectedShapeLayer();
    if (!now) return false;
    const byId = new Map(pairs.map((p) => [String(p.draft.id), p]));
    const list = readShapes(paramsOf(now).shapes).map((s) => {
      const p = byId.get(String(s.id));
      if (!p) return s;
      const out = { ...s };
      for (const k of Object.keys(p.draft)) if (!sameValue(p.draft[k], p.start[k])) out[k] = p.draft[k];
      return out;
    });
    if (changesAnimated(now.id, paramsOf(now), { shapes: list })) return false;
    return updateEffect(now.id, { parameters: { ...paramsOf(now), shapes: list } }, label, key);
  };

  // ---- drawing ----
  const onDrawDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const p = pos(e);
    if (!e.shiftKey) {
      const hit = hitShape(shapes, p, canvas);
      if (hit >= 0) {
        const id = String(shapes[hit]!.id);
        if (e.ctrlKey || e.metaKey) useShapeSelectionStore.getState().toggle(layer.id, id);
        else useShapeSelectionStore.getState().select(layer.id, [id]);
        return;
      }
      if (e.ctrlKey || e.metaKey) return;
      useShapeSelectionStore.getState().select(layer.id, []);
    }
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDraw({ pointerId: e.pointerId, from: frac(p), to: frac(p), shift: e.shiftKey, alt: e.altKey });
  };
  const onDrawMove = (e: React.PointerEvent) => {
    if (!draw || draw.pointerId !== e.pointerId) return;
    setDraw({ ...draw, to: frac(pos(e)), shift: e.shiftKey, alt: e.altKey });
  };
  const onDrawUp = (e: React.PointerEvent) => {
    if (!draw || draw.pointerId !== e.pointerId) return;
    setDraw(null);
    const shape = shapeFromDrawing(params, { ...draw, to: frac(pos(e)) }, canvas);
    if (!shape || shapes.length >= MAX_SHAPES) return;
    // A locked layer takes no shape, and then no step is recorded.
    if (!withoutHistory(() => writeShapes([...stored, shape]))) return;
    recordHistoryStep('Draw shape');
    useShapeSelectionStore.getState().select(layer.id, [String(shape.id)]);
  };

  // ---- the single-shape box ----
  const single = picked.length === 1 ? shapes.find((s) => String(s.id) === picked[0]) ?? null : null;
  const shown = box?.draft ?? single;
  const beginBox = (e: React.PointerEvent, kind: BoxDrag['kind'], extra: Partial<BoxDrag> = {}) => {
    if (e.button !== 0 || !single || locked) return;
    // With Shift the frame lets the press through: it starts a drawing.
    if (kind === 'translate' && e.shiftKey) return onDrawDown(e);
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    const drag: BoxDrag = { pointerId: e.pointerId, kind, from: pos(e), start: single, draft: single, tag: `${kind}::${nextGesture()}`, duplicated: false, altAtStart: kind === 'translate' && e.altKey, moved: false, shapeId: String(single.id), ...extra };
    setBox(drag);
  };
  const duplicate = (drag: BoxDrag) => {
    const list = readShapes(paramsOf(selectedShapeLayer() ?? layer).shapes);
    if (drag.duplicated || list.length >= MAX_SHAPES) return;
    const index = list.findIndex((s) => String(s.id) === drag.shapeId);
    if (index < 0) return;
    const copy = { ...list[index]!, id: newShapeId() };
    drag.duplicated = true;
    const restoreHistory = historyMark();
    const tracksBefore = useAnimationStore.getState().project;
    const originalId = drag.shapeId;
    drag.undoDuplicate = () => {
      withoutHistory(() => writeShapes(list));
      if (useAnimationStore.getState().project !== tracksBefore) {
        useAnimationStore.setState({ project: tracksBefore });
        useAnimationStore.getState().onCacheInvalidate?.();
      }
      restoreHistory();
      useShapeSelectionStore.getState().select(layer.id, [originalId]);
    };
    // The shape's keyframe tracks go with its copy (and later shapes' tracks move up one
    // index), inside the step of the copy.
    useAnimationStore.getState().duplicateIndexedParameterAnimation(layer.id, 'shapes', index);
    writeShapes([...list.slice(0, index + 1), copy, ...list.slice(index + 1)], 'Duplicate shape', shapeKey(layer.id, String(copy.id), drag.tag));
    drag.shapeId = String(copy.id);
    // The drag goes on from where the original is drawn.
    drag.start = { ...drag.start, id: copy.id };
    drag.draft = drag.start;
    useShapeSelectionStore.getState().select(layer.id, [drag.shapeId]);
  };
  const onBoxMove = (e: React.PointerEvent) => {
    const d = boxRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const p = pos(e);
    if (!d.moved) {
      if (p.x === d.from.x && p.y === d.from.y) return;
      d.moved = true;
    }
    if (d.kind === 'translate' && (e.altKey || d.altAtStart) && !d.duplicated) duplicate(d);
    let draft: Params;
    let g: SmartGuide[] = [];
    if (d.kind === 'translate') {
      let delta = { x: p.x - d.from.x, y: p.y - d.from.y };
      draft = movedShape(d.start, delta, canvas);
      if (!(e.ctrlKey || e.metaKey)) {
        const others = readShapes(paramsOf(sampledLayer(selectedShapeLayer() ?? layer)).shapes)
          .filter((s) => String(s.id) !== d.shapeId)
          .map((s) => frameBounds(shapeFrame(s, canvas)));
        const snap = smartGuides(frameBounds(shapeFrame(draft, canvas)), others, canvas, SNAP_RADIUS_PX / view.scale);
        delta = { x: delta.x + snap.dx, y: delta.y + snap.dy };
        draft = movedShape(d.start, delta, canvas);
        g = snap.guides;
      }
    } else if (d.kind === 'scale') {
      draft = scaleShape(d.start, d.handle!, d.from, p, { shift: e.shiftKey, alt: e.altKey }, canvas, e.ctrlKey || e.metaKey ? null : SNAP_RADIUS_PX / view.scale);
    } else if (d.kind === 'anchor') {
      draft = withShapeAnchor(d.start, anchorAt(d.start, p, canvas), canvas);
    } else if (d.kind === 'end') {
      draft = moveLineEnd(d.start, d.end!, p, canvas, e.ctrlKey || e.metaKey ? null : SNAP_RADIUS_PX / view.scale);
    } else {
      const f = shapeFrame(d.start, canvas);
      // The shape turns about its anchor point, so the sweep is measured there.
      const sweep = sweptDegrees(shapeAnchorPoint(d.start, canvas), d.from, p);
      const lineDir = d.start.kind === 'line' ? f.rotation - Number(d.start.rotation ?? 0) : 0;
      const r = rotateBy(Number(d.start.rotation ?? 0) + lineDir, sweep, e.shiftKey) - lineDir;
      draft = { ...d.start, rotation: r };
    }
    setBox({ ...d, draft });
    setGuides(g);
  };
  const onBoxUp = (e: React.PointerEvent) => {
    const d = boxRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    setBox(null);
    setGuides([]);
    if (d.draft === d.start) return;
    writeDrafts([{ start: d.start, draft: d.draft }], undefined, shapeKey(layer.id, d.shapeId, d.tag));
  };

  // ---- several selected shapes ----
  const chosen = picked.length >= 2 ? shapes.filter((x) => picked.includes(String(x.id))) : [];
  const multiShown = multi?.drafts ?? chosen;
  const beginMulti = (e: React.PointerEvent, kind: MultiDrag['kind'], handle?: ShapeHandle) => {
    if (e.button !== 0 || locked || chosen.length < 2) return;
    e.stopPropagation();
    const p = pos(e);
    if (kind === 'move') {
      const hit = hitShape(shapes, p, canvas);
      const id = hit >= 0 ? String(shapes[hit]!.id) : null;
      if (id && (e.ctrlKey || e.metaKey)) return useShapeSelectionStore.getState().toggle(layer.id, id);
      if (id && !picked.includes(id)) return useShapeSelectionStore.getState().select(layer.id, [id]);
    }
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setMulti({ pointerId: e.pointerId, kind, handle, from: p, starts: chosen, drafts: chosen, serial: nextGesture() });
  };
  const onMultiMove = (e: React.PointerEvent) => {
    const d = multiRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const p = pos(e);
    const b = unionOfShapes(d.starts, canvas);
    const centre = { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 };
    let drafts: Params[];
    let g: SmartGuide[] = [];
    if (d.kind === 'move') {
      let delta = { x: p.x - d.from.x, y: p.y - d.from.y };
      if (!(e.ctrlKey || e.metaKey)) {
        const others = shapes.filter((x) => !picked.includes(String(x.id))).map((x) => frameBounds(shapeFrame(x, canvas)));
        const snap = smartGuides({ minX: b.minX + delta.x, maxX: b.maxX + delta.x, minY: b.minY + delta.y, maxY: b.maxY + delta.y }, others, canvas, SNAP_RADIUS_PX / view.scale);
        delta = { x: delta.x + snap.dx, y: delta.y + snap.dy };
        g = snap.guides;
      }
      drafts = d.starts.map((x) => movedShape(x, delta, canvas));
    } else if (d.kind === 'rotate') {
      let sweep = sweptDegrees(centre, d.from, p);
      if (e.shiftKey) sweep = Math.round(sweep / 15) * 15;
      drafts = rotateShapes(d.starts, centre, sweep, canvas);
    } else {
      const f = multiScaleFactors(b, d.handle!, d.from, p, { shift: e.shiftKey, alt: e.altKey }, edgeHandlesAllowed(d.starts));
      drafts = scaleShapes(d.starts, f.pivot, f.fx, f.fy, canvas);
    }
    setMulti({ ...d, drafts });
    setGuides(g);
  };
  const onMultiUp = (e: React.PointerEvent) => {
    const d = multiRef.current;
    if (!d || d.pointerId !== e.pointerId) return;
    setMulti(null);
    setGuides([]);
    if (d.drafts === d.starts) return;
    writeDrafts(
      d.starts.map((start, i) => ({ start, draft: d.drafts[i]! })),
      `Transform ${d.drafts.length} shapes`,
      `gizmo::multi-shape::${layer.id}::${d.kind}::${d.serial}`,
    );
  };
  const multiBox = chosen.length >= 2 && show && !locked ? unionOfShapes(multiShown, canvas) : null;
  const multiHandlers = { onPointerMove: onMultiMove, onPointerUp: onMultiUp, onPointerCancel: onMultiUp };

  const tl = toScreen(view, { x: 0, y: 0 });
  const preview = draw ? drawnBox(String(params.defaultKind ?? 'rectangle'), draw, canvas) : null;
  const frame = shown && show && !locked ? shapeFrame(shown, canvas) : null;
  const corners = frame
    ? [
        { x: -frame.halfW, y: -frame.halfH },
        { x: frame.halfW, y: -frame.halfH },
        { x: frame.halfW, y: frame.halfH },
        { x: -frame.halfW, y: frame.halfH },
      ].map((c) => {
        const r = rotateVec(c, frame.rotation);
        return toScreen(view, { x: frame.centre.x + r.x, y: frame.centre.y + r.y });
      })
    : [];
  const topMid = corners.length ? { x: (corners[0]!.x + corners[1]!.x) / 2, y: (corners[0]!.y + corners[1]!.y) / 2 } : null;
  const up = frame ? rotateVec({ x: 0, y: -26 }, frame.rotation) : { x: 0, y: 0 };
  const strokeColor = typeof params.defaultColor === 'string' ? params.defaultColor : '#ffffff';
  const br = toScreen(view, { x: canvas.width, y: canvas.height });

  return (
    <>
      <div
        className="qv-overlay-draw"
        data-testid="shape-draw-layer"
        style={{ left: tl.x, top: tl.y, width: canvas.width * view.scale, height: canvas.height * view.scale }}
        onPointerDown={onDrawDown}
        onPointerMove={onDrawMove}
        onPointerUp={onDrawUp}
        onPointerCancel={() => setDraw(null)}
      />
      <svg className="qv-overlay-svg" data-testid="shape-tool">
        {preview && (() => {
          const a = toScreen(view, { x: preview.minX * canvas.width, y: preview.minY * canvas.height });
          const b = toScreen(view, { x: preview.maxX * canvas.width, y: preview.maxY * canvas.height });
          const opacity = Number(params.defaultOpacity ?? 1);
          const filled = params.defaultFill !== false;
          if (params.defaultKind === 'line') {
            const s = toScreen(view, { x: preview.start.x * canvas.width, y: preview.start.y * canvas.height });
            const t = toScreen(view, { x: preview.end.x * canvas.width, y: preview.end.y * canvas.height });
            return <line className="qv-overlay-draft" x1={s.x} y1={s.y} x2={t.x} y2={t.y} stroke={strokeColor} strokeDasharray="4 2" />;
          }
          const common = { className: 'qv-overlay-draft', stroke: strokeColor, strokeDasharray: '4 2', fill: filled ? strokeColor : 'none', fillOpacity: opacity / 2, strokeWidth: 1 };
          return params.defaultKind === 'ellipse' ? (
            <ellipse {...common} cx={(a.x + b.x) / 2} cy={(a.y + b.y) / 2} rx={(b.x - a.x) / 2} ry={(b.y - a.y) / 2} />
          ) : (
            <rect {...common} x={a.x} y={a.y} width={b.x - a.x} height={b.y - a.y} />
          );
        })()}
        {guides.map((g, i) => {
          const p = toScreen(view, g.axis === 'x' ? { x: g.at, y: 0 } : { x: 0, y: g.at });
          return g.axis === 'x' ? (
            <line key={i} className="qv-overlay-guide" x1={p.x} x2={p.x} y1={tl.y} y2={br.y} />
          ) : (
            <line key={i} className="qv-overlay-guide" x1={tl.x} x2={br.x} y1={p.y} y2={p.y} />
          );
        })}
        {guides.map((g, i) => g.label && g.labelAt && <GapLabel key={`gap-${i}`} at={toScreen(view, g.labelAt)} text={g.label} />)}
        {frame && corners.length === 4 && (
          <>
            <polygon
              className="qv-overlay-box"
              data-role="shape-move"
              points={corners.map((c) => `${c.x},${c.y}`).join(' ')}
              onPointerDown={(e) => beginBox(e, 'translate')}
              onPointerMove={(e) => {
                onBoxMove(e);
                onDrawMove(e);
              }}
              onPointerUp={(e) => {
                onBoxUp(e);
                onDrawUp(e);
              }}
              onPointerCancel={(e) => {
                onBoxUp(e);
                setDraw(null);
              }}
            />
            <line className="qv-overlay-stem" x1={topMid!.x} y1={topMid!.y} x2={topMid!.x + up.x} y2={topMid!.y + up.y} />
            <circle
              className="qv-overlay-hit"
              data-role="shape-rotate"
              cx={topMid!.x + up.x}
              cy={topMid!.y + up.y}
              r={7}
              onPointerDown={(e) => beginBox(e, 'rotate')}
              onPointerMove={onBoxMove}
              onPointerUp={onBoxUp}
              onPointerCancel={onBoxUp}
            />
            <circle className="qv-overlay-grip" cx={topMid!.x + up.x} cy={topMid!.y + up.y} r={3.5} />
            {(() => {
              const a = toScreen(view, { x: Number(shown!.x) * (shown!.xUnit === '%' ? canvas.width / 100 : 1), y: Number(shown!.y) * (shown!.yUnit === '%' ? canvas.height / 100 : 1) });
              return (
                <circle
                  className="qv-overlay-anchor qv-overlay-shape-handle"
                  data-role="shape-anchor"
                  cx={a.x}
                  cy={a.y}
                  r={4}
                  onPointerDown={(e) => beginBox(e, 'anchor')}
                  onPointerMove={onBoxMove}
                  onPointerUp={onBoxUp}
                  onPointerCancel={onBoxUp}
                  onDoubleClick={(e) => {
                    e.stopPropagation();
                    if (!single || (Number(single.anchorX ?? 0.5) === 0.5 && Number(single.anchorY ?? 0.5) === 0.5)) return;
                    const next = withShapeAnchor(single, { x: 0.5, y: 0.5 }, canvas);
                    writeDrafts([{ start: single, draft: next }], undefined, `anchor-reset::${nextGesture()}`);
                  }}
                />
              );
            })()}
            {shown!.kind === 'line'
              ? lineEnds(shown!, canvas).map((end, i) => {
                  const q = toScreen(view, end);
                  return (
                    <circle key={i} className="qv-overlay-point-ring" data-role={`shape-end-${i}`} cx={q.x} cy={q.y} r={6} onPointerDown={(e) => beginBox(e, 'end', { end: i as 0 | 1 })} onPointerMove={onBoxMove} onPointerUp={onBoxUp} onPointerCancel={onBoxUp} />
                  );
                })
              : SHAPE_HANDLES.map((h) => {
                  const q = toScreen(view, shapeHandlePoint(frame, h));
                  return (
                    <rect key={h} className="qv-overlay-handle qv-overlay-shape-handle" data-role={`shape-scale-${h}`} x={q.x - 4} y={q.y - 4} width={8} height={8} onPointerDown={(e) => beginBox(e, 'scale', { handle: h })} onPointerMove={onBoxMove} onPointerUp={onBoxUp} onPointerCancel={onBoxUp} />
                  );
                })}
          </>
        )}
        {multiBox && (() => {
          const a = toScreen(view, { x: multiBox.minX, y: multiBox.minY });
          const b = toScreen(view, { x: multiBox.maxX, y: multiBox.maxY });
          const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
          const edges = edgeHandlesAllowed(multiShown);
          const at = (h: ShapeHandle) => ({ x: h.includes('w') ? a.x : h.includes('e') ? b.x : mid.x, y: h.includes('n') ? a.y : h.includes('s') ? b.y : mid.y });
          return (
            <g data-testid="multi-shape-box">
              {multiShown.map((x) => {
                const fb = frameBounds(shapeFrame(x, canvas));
                const p = toScreen(view, { x: fb.minX, y: fb.minY });
                return <rect key={String(x.id)} className="qv-overlay-grid" x={p.x} y={p.y} width={(fb.maxX - fb.minX) * view.scale} height={(fb.maxY - fb.minY) * view.scale} fill="none" />;
              })}
              <rect className="qv-overlay-box" data-role="multi-move" x={a.x} y={a.y} width={b.x - a.x} height={b.y - a.y} onPointerDown={(e) => beginMulti(e, 'move')} {...multiHandlers} />
              <line className="qv-overlay-anchor" x1={mid.x - 4} x2={mid.x + 4} y1={mid.y} y2={mid.y} />
              <line className="qv-overlay-anchor" x1={mid.x} x2={mid.x} y1={mid.y - 4} y2={mid.y + 4} />
              <line className="qv-overlay-stem" x1={mid.x} y1={a.y} x2={mid.x} y2={a.y - 26} />
              <circle className="qv-overlay-hit" data-role="multi-rotate" cx={mid.x} cy={a.y - 26} r={7} onPointerDown={(e) => beginMulti(e, 'rotate')} {...multiHandlers} />
              <circle className="qv-overlay-grip" cx={mid.x} cy={a.y - 26} r={3.5} />
              {SHAPE_HANDLES.filter((h) => edges || h.length === 2).map((h) => {
                const q = at(h);
                return <rect key={h} className="qv-overlay-handle qv-overlay-shape-handle" data-role={`multi-scale-${h}`} x={q.x - 4} y={q.y - 4} width={8} height={8} onPointerDown={(e) => beginMulti(e, 'scale', h)} {...multiHandlers} />;
              })}
            </g>
          );
        })()}
      </svg>
    </>
  );
}

/** The gap of an equal-spacing guide, a small badge centred in the gap. */
function GapLabel({ at, text }: { at: Vec; text: string }) {
  const w = text.length * 6 + 8;
  return (
    <g className="qv-overlay-guide-label" data-role="guide-gap" transform={`translate(${at.x},${at.y})`}>
      <rect x={-w / 2} y={-8} width={w} height={16} rx={3} />
      <text x={0} y={4} textAnchor="middle">
        {text}
      </text>
    </g>
  );
}
