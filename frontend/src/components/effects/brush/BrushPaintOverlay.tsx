// Painting on the canvas with the selected brush layer: the ring cursor, dabs placed along the
// pointer path and added once per display frame as one modal edit, the overlay preview, and
// the brush keys.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { changesAnimated, sampledKey, sampledLayer, useStackWhile } from '../../../canvas/overlays/overlayState';
import { useHistoryStore } from '../../../history/historyStore';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { isEditLocked, locate, updateEffect, updateParameterSilently } from '../layerEdits';
import { sameValue, type Params } from '../paths';
import { parseHex } from '../gradient/stops';
import { BrushQuickMenu } from './BrushQuickMenu';
import { BRUSH_DEFAULTS, brushKeyAction, brushRadius, coverage, dabAt, dabsAlong, MIN_MOVE, newStrokeId, onImage, shiftLocked, type Dab, type Point } from './brushModel';

interface Size {
  width: number;
  height: number;
}
interface ViewMap {
  originX: number;
  originY: number;
  scale: number;
}

export const PREVIEW_CLEAR_MS = 4000;

/** The brush layer painting applies to: the only selected layer, a brush, not locked. */
export function paintableBrushLayer(): StackItem | null {
  const s = useLayerStackStore.getState();
  if (s.selectedEffectIds.length !== 1) return null;
  const at = locate(s.items, s.selectedEffectIds[0]!);
  if (!at || at.item.kind !== 'effect' || at.item.type !== 'brush' || isEditLocked(at)) return null;
  return at.item;
}

// Whether the layer lies inside a mask (its quick controls read "Mask").
function isInMask(id: string): boolean {
  const search = (list: readonly StackItem[], inMask: boolean): boolean | null => {
    for (const it of list) {
      if (it.id === id) return inMask;
      const mask = (it.mask as { children?: StackItem[] } | undefined)?.children;
      const found = search(it.children ?? [], inMask) ?? search(it.maskChildren ?? [], true) ?? (mask ? search(mask, true) : null);
      if (found !== null) return found;
    }
    return null;
  };
  return search(useLayerStackStore.getState().items, false) ?? false;
}

const paramsOf = (item: StackItem): Params => ({ ...BRUSH_DEFAULTS, ...((item.parameters ?? {}) as Params) });
const strokesOf = (item: StackItem): Dab[] => (Array.isArray((item.parameters as Params | undefined)?.strokes) ? ((item.parameters as Params).strokes as Dab[]) : []);

/** Stamps a dab's preview into RGBA pixels; each pixel keeps the largest alpha drawn on it. */
export function stampDab(pixels: Uint8ClampedArray, size: Size, dab: Dab, radiusPx: number): void {
  const c = parseHex(dab.color);
  const erase = dab.mode === 'erase';
  const a = erase ? dab.opacity : dab.opacity * c.a;
  const rgb = erase ? [255, 255, 255] : [c.r * 255, c.g * 255, c.b * 255];
  const cx = dab.x * size.width;
  const cy = dab.y * size.height;
  const x0 = Math.max(0, Math.floor(cx - radiusPx));
  const x1 = Math.min(size.width - 1, Math.ceil(cx + radiusPx));
  const y0 = Math.max(0, Math.floor(cy - radiusPx));
  const y1 = Math.min(size.height - 1, Math.ceil(cy + radiusPx));
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const dx = x + 0.5 - cx;
      const dy = y + 0.5 - cy;
      const d = dab.shape === 'square' ? Math.max(Math.abs(dx), Math.abs(dy)) : Math.hypot(dx, dy);
      const alpha = Math.round(coverage(d, radiusPx, dab.hardness) * a * 255);
      const i = (y * size.width + x) * 4;
      if (alpha <= pixels[i + 3]!) continue;
      pixels[i] = rgb[0]!;
      pixels[i + 1] = rgb[1]!;
      pixels[i + 2] = rgb[2]!;
      pixels[i + 3] = alpha;
    }
  }
}

interface Stroke {
  layerId: string;
  pointerId: number;
  strokeId: string;
  start: Point;
  last: Point;
  placed: boolean;
  pending: Dab[];
  added: Dab[];
  base: Dab[];
  endModal: () => void;
  frame: number | null;
  // The label of the first brush key that changed the brush during the stroke.
  keyLabel: string | null;
}

/**
 * Ends a stroke: its last dabs reach the layer, the modal edit ends and the stroke becomes one
 * "Brush stroke" step (none when its layer was removed or locked meanwhile, or it placed no dab).
 */
function endStroke(s: Stroke): void {
  if (s.frame !== null) cancelAnimationFrame(s.frame);
  s.frame = null;
  if (s.pending.length > 0) {
    s.added.push(...s.pending);
    s.pending = [];
    updateParameterSilently(s.layerId, 'strokes', [...s.base, ...s.added]);
  }
  s.endModal();
  // Its own step: a coalescing key would merge it into the previous stroke's step. A stroke
  // that stayed beyond the image painted nothing and makes no step, unless a brush key changed
  // the brush meanwhile: that change then gets its own.
  const at = locate(useLayerStackStore.getState().items, s.layerId);
  if (!at || isEditLocked(at)) return;
  if (s.added.length > 0) useHistoryStore.getState().recordHistoryStep('Brush stroke');
  else if (s.keyLabel) useHistoryStore.getState().recordHistoryStep(s.keyLabel);
}

export function BrushPaintOverlay({ canvas, view }: { canvas: Size; view: ViewMap }) {
  useStackWhile(() => paintableBrushLayer() !== null);
  const layer = paintableBrushLayer();
  // In animation mode the brush follows the playhead and the tracks of its settings.
  useAnimationStore((s) => (s.isAnimationMode && layer ? sampledKey(layer.id) : ''));
  // The rendered frames matter only while a brush layer can be painted.
  const frame = useImageStore((s) => (layer ? s.previewImageData : null));
  // The stroke preview is drawn at the resolution of the frame on show, not the full scale.
  const previewFrame = useImageStore((s) => s.previewOutputDimensions);
  const bitmap = previewFrame && previewFrame.width > 0 && previewFrame.height > 0 ? previewFrame : canvas;
  const [ring, setRing] = useState<Point | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  // The menu closes by itself when its layer stops qualifying, another brush layer taking its
  // place among them.
  useEffect(() => setMenu(null), [layer?.id]);
  const stroke = useRef<Stroke | null>(null);
  const preview = useRef<HTMLCanvasElement>(null);
  const pixels = useRef<ImageData | null>(null);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearPreview = () => {
    pixels.current = null;
    const ctx = preview.current?.getContext('2d');
    ctx?.clearRect(0, 0, bitmap.width, bitmap.height);
  };
  // A new rendered frame carries the strokes itself.
  useEffect(() => {
    if (!stroke.current) clearPreview();
  }, [frame]);
  useEffect(() => () => {
    if (clearTimer.current) clearTimeout(clearTimer.current);
  }, []);
  // A stroke whose layer stops qualifying (deselected, locked, removed) ends there: otherwise
  // its modal edit would hold undo and redo for good.
  useEffect(
    () => () => {
      const s = stroke.current;
      stroke.current = null;
      if (s) endStroke(s);
    },
    [layer?.id],
  );

  // The brush keys while the layer qualifies.
  useEffect(() => {
    if (!layer) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
      const item = paintableBrushLayer();
      if (!item) return;
      const action = brushKeyAction(paramsOf(item), e.key, e.shiftKey, item.id);
      if (!action) return;
      e.preventDefault();
      // A setting a track animates paints the track's value whatever is stored: a key that
      // would change only the stored value under it changes nothing and makes no step.
      if (changesAnimated(item.id, paramsOf(item), action.patch)) return;
      const s = stroke.current;
      if (s) {
        // Mid-stroke the change applies to the dabs still to come but makes no step of its
        // own: a step now would hold the dabs painted so far, and one undo would then take
        // back only the rest of the stroke. The stroke's one step at its end holds it.
        const changed = Object.entries(action.patch).filter(([key, value]) => !sameValue(paramsOf(item)[key], value));
        for (const [key, value] of changed) updateParameterSilently(item.id, key, value);
        if (changed.length > 0) s.keyLabel ??= action.label;
        return;
      }
      updateEffect(item.id, { parameters: { ...(item.parameters as Params), ...action.patch } }, action.label, action.key ?? undefined);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [layer?.id]);

  if (!layer) return null;
  // The brush as the panel shows it at the playhead: a keyframed size, hardness, colour,
  // opacity or shape paints with the track's value, not the one stored under it.
  const p = paramsOf(sampledLayer(layer));
  // The canvas is in full-scale pixels, those a size in px is given in.
  const r = brushRadius(Number(p.defaultSize), String(p.defaultSizeUnit), canvas, 1);
  const side = Math.max(1, Math.min(canvas.width, canvas.height));
  const radiusPx = r * side;
  const screenRadius = radiusPx * view.scale;

  const toImage = (e: ReactPointerEvent): Point => {
    const host = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const sx = e.clientX - host.left;
    const sy = e.clientY - host.top;
    return { x: (sx - view.originX) / view.scale / canvas.width, y: (sy - view.originY) / view.scale / canvas.height };
  };

  const stamp = (dabs: Dab[]) => {
    if (typeof ImageData === 'undefined') return;
    if (!pixels.current || pixels.current.width !== bitmap.width || pixels.current.height !== bitmap.height) pixels.current = new ImageData(bitmap.width, bitmap.height);
    for (const d of dabs) stampDab(pixels.current.data, bitmap, d, (radiusPx * bitmap.width) / canvas.width);
    preview.current?.getContext('2d')?.putImageData(pixels.current, 0, 0);
  };

  // Pending dabs reach the layer at most once per display frame, without steps of their own.
  const flush = () => {
    const s = stroke.current;
    if (!s) return;
    s.frame = null;
    if (s.pending.length === 0) return;
    s.added.push(...s.pending);
    s.pending = [];
    updateParameterSilently(s.layerId, 'strokes', [...s.base, ...s.added]);
  };
  const queue = (dabs: Dab[]) => {
    const s = stroke.current!;
    s.pending.push(...dabs);
    stamp(dabs);
    if (s.frame === null) s.frame = requestAnimationFrame(flush);
  };

  const onDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || stroke.current) return;
    const history = useHistoryStore.getState();
    if (history.isApplying) return;
    e.preventDefault();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    if (clearTimer.current) clearTimeout(clearTimer.current);
    const at = toImage(e);
    const strokeId = newStrokeId();
    const existing = strokesOf(layer);
    stroke.current = { layerId: layer.id, pointerId: e.pointerId, strokeId, start: at, last: at, placed: true, pending: [], added: [], base: existing, endModal: history.beginModalEdit('Brush stroke'), frame: null, keyLabel: null };
    const prev = existing.at(-1);
    // Shift-click draws a straight line from the end of the previous stroke; a press beyond the
    // image places no dab (the stroke paints from where the pointer enters it).
    const points = e.shiftKey && prev ? dabsAlong({ x: prev.x, y: prev.y }, at, radiusPx, canvas) : onImage(at) ? [at] : [];
    queue(points.map((pt) => dabAt(p, strokeId, pt)));
  };

  const onMove = (e: ReactPointerEvent) => {
    const pt = toImage(e);
    setRing(pt);
    const s = stroke.current;
    if (!s || s.pointerId !== e.pointerId) return;
    const to = e.shiftKey ? shiftLocked(s.start, pt) : pt;
    if (Math.hypot(to.x - s.last.x, to.y - s.last.y) < MIN_MOVE) return;
    queue(dabsAlong(s.last, to, radiusPx, canvas).map((q) => dabAt(p, s.strokeId, q)));
    s.last = to;
  };

  const onUp = (e: ReactPointerEvent) => {
    const s = stroke.current;
    if (!s || s.pointerId !== e.pointerId) return;
    stroke.current = null;
    endStroke(s);
    clearTimer.current = setTimeout(clearPreview, PREVIEW_CLEAR_MS);
  };

  return (
    <div
      className="qv-brush-overlay"
      data-testid="brush-overlay"
      style={{ position: 'absolute', inset: 0, cursor: 'none', pointerEvents: 'auto' }}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
      onPointerLeave={() => setRing(null)}
      onContextMenu={(e) => {
        e.preventDefault();
        const h = useHistoryStore.getState();
        if (stroke.current || h.modalEditDepth > 0 || h.isApplying) return;
        setMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      {menu && (
        <BrushQuickMenu
          layerId={layer.id}
          params={(layer.parameters ?? {}) as Params}
          inMask={isInMask(layer.id)}
          at={menu}
          onClose={() => setMenu(null)}
        />
      )}
      <canvas
        ref={preview}
        width={bitmap.width}
        height={bitmap.height}
        style={{
          position: 'absolute',
          left: view.originX,
          top: view.originY,
          width: canvas.width * view.scale,
          height: canvas.height * view.scale,
          pointerEvents: 'none',
          mixBlendMode: p.defaultMode === 'erase' ? 'difference' : undefined,
        }}
      />
      {ring && (
        <div
          className="qv-brush-ring"
          style={{
            position: 'absolute',
            pointerEvents: 'none',
            left: view.originX + ring.x * canvas.width * view.scale - screenRadius,
            top: view.originY + ring.y * canvas.height * view.scale - screenRadius,
            width: screenRadius * 2,
            height: screenRadius * 2,
            border: '1px solid #fff',
            boxShadow: '0 0 0 1px #000',
            borderRadius: p.defaultShape === 'square' ? 0 : '50%',
          }}
        />
      )}
    </div>
  );
}
