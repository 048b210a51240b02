// The warp quad of the pixel-stretch effect: a Coons patch drawn from its corners and edge
// handles, dragged by corner, edge handle, edge line or the whole quad, one undo step a drag.
import { useEffect, useRef } from 'react';
import { isEditLocked, locate, updateEffect } from '../../components/effects/layerEdits';
import { sameValue } from '../../components/effects/paths';
import { withoutHistory } from '../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { toScreen, type Size, type Vec, type ViewMap } from './geometry';
import { paramsOf } from './gizmoDefinitions';
import { changesAnimated, historyMark, nextGesture, sampledKey, sampledLayer, unchangedDragMark, useStackWhile } from './overlayState';
import {
  coonsPoint,
  edgePoint,
  moveQuad,
  moveQuadCorner,
  moveQuadEdge,
  moveQuadHandle,
  polygonArea,
  quadParams,
  readQuad,
  resetQuadParams,
  type WarpQuad as Quad,
} from './shapeTools';

type Kind = 'move' | 'corner' | 'handle' | 'edge';
const LABELS: Record<Kind, string> = { move: 'Move warp quad', corner: 'Warp quad corner', handle: 'Warp quad edge', edge: 'Move edge' };

interface Drag {
  /** The layer the drag edits; it ends when another layer takes the selection. */
  layerId: string;
  pointerId: number;
  kind: Kind;
  index: number;
  from: Vec;
  start: Quad;
  startParams: Record<string, unknown>;
  key: string;
  restoreHistory: () => void;
  /** Takes back the drag's step when it ended where it began. */
  dropUnchanged: (key: string) => void;
}

function quadLayer(): StackItem | null {
  const s = useLayerStackStore.getState();
  if (s.selectedEffectIds.length !== 1) return null;
  const at = locate(s.items, s.selectedEffectIds[0]!);
  return at && !isEditLocked(at) && at.item.kind === 'effect' && at.item.type === 'pixel_stretch' ? at.item : null;
}

export function WarpQuad({ canvas, view }: { canvas: Size; view: ViewMap }) {
  const show = useSettingsStore((s) => s.showPositionHandles);
  useStackWhile(() => show && quadLayer() !== null);
  const drag = useRef<Drag | null>(null);
  const layer = show ? quadLayer() : null;
  // In animation mode the quad follows the playhead and the tracks.
  useAnimationStore((s) => (s.isAnimationMode && layer ? sampledKey(layer.id) : ''));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const d = drag.current;
      if (e.key !== 'Escape' || !d) return;
      e.preventDefault();
      drag.current = null;
      const now = quadLayer();
      if (now?.id === d.layerId) withoutHistory(() => updateEffect(now.id, { parameters: d.startParams }));
      d.restoreHistory();
    };
    // Before the editor's shortcuts on the window: the Escape that cancels a drag is marked used
    // and does not also clear the canvas view mode (Solo).
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  // Drawn as the frame at the playhead draws it; drags move the stored quad. A quad folded flat
  // draws nothing.
  const q = layer ? readQuad(paramsOf(sampledLayer(layer))) : null;
  const flat = !q || polygonArea(q.corners.map((c) => ({ x: c.x * canvas.width, y: c.y * canvas.height }))) < 0.000001;
  // A drag ends when another layer takes the selection, and when the quad it drags folds flat:
  // its handles are gone, so its release would never arrive.
  useEffect(() => {
    if (drag.current && (drag.current.layerId !== layer?.id || flat)) drag.current = null;
  });

  if (!layer || !q || flat) return null;
  const scr = (f: Vec) => toScreen(view, { x: f.x * canvas.width, y: f.y * canvas.height });
  const cornersPx = q.corners.map(scr);

  const frac = (e: React.PointerEvent): Vec => {
    const host = (e.currentTarget as Element).closest('.qv-overlay-host') ?? (e.currentTarget as Element);
    const r = host.getBoundingClientRect();
    return { x: (e.clientX - r.left - view.originX) / view.scale / canvas.width, y: (e.clientY - r.top - view.originY) / view.scale / canvas.height };
  };

  const begin = (e: React.PointerEvent, kind: Kind, index = 0) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current = { layerId: layer.id, pointerId: e.pointerId, kind, index, from: frac(e), start: readQuad(paramsOf(layer)), startParams: paramsOf(layer), key: `pixstretch::${layer.id}::${nextGesture()}`, restoreHistory: historyMark(), dropUnchanged: unchangedDragMark() };
  };
  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const p = frac(e);
    const delta = { x: p.x - d.from.x, y: p.y - d.from.y };
    const next =
      d.kind === 'move' ? moveQuad(d.start, delta) : d.kind === 'corner' ? moveQuadCorner(d.start, d.index, delta) : d.kind === 'handle' ? moveQuadHandle(d.start, d.index, delta) : moveQuadEdge(d.start, d.index, delta);
    const now = quadLayer();
    // A drag that would change what a track animates writes nothing: the frame draws the track.
    const patch = quadParams(next);
    if (now?.id === d.layerId && !changesAnimated(now.id, paramsOf(now), patch)) updateEffect(now.id, { parameters: { ...paramsOf(now), ...patch } }, LABELS[d.kind], d.key);
  };
  const onUp = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    // A drag that ended where it began changed nothing: it leaves no step behind.
    const now = quadLayer();
    if (now?.id === d.layerId && sameValue(readQuad(paramsOf(now)), d.start)) d.dropUnchanged(d.key);
  };
  const handlers = { onPointerMove: onMove, onPointerUp: onUp, onPointerCancel: onUp };

  const outline: Vec[] = [];
  for (let i = 0; i < 4; i++) for (let k = 0; k < 28; k++) outline.push(scr(edgePoint(q, i, k / 28)));
  const edgeCurve = (i: number) =>
    Array.from({ length: 19 }, (_, k) => scr(edgePoint(q, i, k / 18)))
      .map((p) => `${p.x},${p.y}`)
      .join(' ');
  const iso = [0.25, 0.5, 0.75].map((u) =>
    Array.from({ length: 15 }, (_, k) => scr(coonsPoint(q, u, (k / 14) * q.extent)))
      .map((p) => `${p.x},${p.y}`)
      .join(' '),
  );
  const baseMid = scr(edgePoint(q, q.baseEdge, 0.5));

  return (
    <svg className="qv-overlay-svg" data-testid="warp-quad">
      <polygon
        className="qv-overlay-box qv-overlay-quad"
        data-role="quad-move"
        points={outline.map((p) => `${p.x},${p.y}`).join(' ')}
        onPointerDown={(e) => begin(e, 'move')}
        onDoubleClick={(e) => {
          e.stopPropagation();
          updateEffect(layer.id, { parameters: { ...paramsOf(layer), ...resetQuadParams() } }, 'Reset warp quad');
        }}
        {...handlers}
      />
      {iso.map((pts, i) => (
        <polyline key={i} className="qv-overlay-grid" points={pts} fill="none" />
      ))}
      {[0, 1, 2, 3].map((i) => (
        <polyline
          key={`e${i}`}
          className={i === q.baseEdge ? 'qv-overlay-quad-base' : 'qv-overlay-quad-edge'}
          data-role={`quad-edge-${i}`}
          points={edgeCurve(i)}
          fill="none"
          onPointerDown={(e) => begin(e, 'edge', i)}
          {...handlers}
        />
      ))}
      {q.edgeHandles.map((h, k) => {
        const p = scr(h);
        const c = cornersPx[k % 2 === 0 ? Math.floor(k / 2) : (Math.floor(k / 2) + 1) % 4]!;
        return (
          <g key={`h${k}`}>
            <line className="qv-overlay-link" x1={c.x} y1={c.y} x2={p.x} y2={p.y} strokeDasharray="3 3" />
            <circle className="qv-overlay-point-ring" data-role={`quad-handle-${k}`} cx={p.x} cy={p.y} r={6} onPointerDown={(e) => begin(e, 'handle', k)} {...handlers} />
          </g>
        );
      })}
      {cornersPx.map((p, i) => (
        <rect key={`c${i}`} className="qv-overlay-handle qv-overlay-quad-corner" data-role={`quad-corner-${i}`} x={p.x - 6} y={p.y - 6} width={12} height={12} onPointerDown={(e) => begin(e, 'corner', i)} {...handlers} />
      ))}
      <g
        className="qv-overlay-chip"
        data-role="base-edge"
        role="button"
        aria-label="Base edge"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          updateEffect(layer.id, { parameters: { ...paramsOf(layer), baseEdge: (q.baseEdge + 1) % 4 } }, 'Base edge');
        }}
      >
        <rect x={baseMid.x - 14} y={baseMid.y - 8} width={28} height={16} rx={8} />
        <text x={baseMid.x} y={baseMid.y + 4} textAnchor="middle">
          base
        </text>
      </g>
    </svg>
  );
}
