// Dragging library items: a drag starts after 8 pixels of movement, a floating preview
// follows the pointer, and a release over the canvas hands the payload to the drop zone.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { DropTarget } from './dropPosition';
import { layerListDropAt, type ListDrop } from './layerListDrop';

export type LibraryPayload =
  | { type: 'stock-media'; item: unknown; expiresAt: number }
  | { type: 'stock-model'; item: unknown; importToCanvas: boolean }
  | { type: 'user-asset'; item: unknown }
  | { type: 'bundled-asset'; item: unknown };

export const DRAG_START_PX = 8;

/** The canvas drop zone under a point, if any. */
export function canvasZoneAt(x: number, y: number): Element | null {
  const el = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  return el?.closest('[data-tour-id="canvas"]') ?? null;
}

interface Floating {
  x: number;
  y: number;
  list: ListDrop | null;
}

/**
 * Pointer handlers for a draggable card. `onDrop` gets the payload when the pointer is
 * released over the canvas; a drag that moved suppresses the click that follows.
 */
export function useLibraryDrag(options: {
  enabled: boolean;
  payload: () => LibraryPayload;
  onDropCanvas: (payload: LibraryPayload) => void;
  /** Given for items the layer list takes (stock media). */
  onDropList?: (payload: LibraryPayload, target: DropTarget) => void;
  preview: ReactNode;
}) {
  const start = useRef<{ x: number; y: number; id: number } | null>(null);
  const dragged = useRef(false);
  const [floating, setFloating] = useState<Floating | null>(null);
  const opts = useRef(options);
  opts.current = options;

  useEffect(() => {
    if (!floating) return;
    const listAt = (x: number, y: number) => (opts.current.onDropList ? layerListDropAt(x, y) : null);
    const move = (e: PointerEvent) => setFloating({ x: e.clientX, y: e.clientY, list: listAt(e.clientX, e.clientY) });
    const up = (e: PointerEvent) => {
      setFloating(null);
      start.current = null;
      const list = listAt(e.clientX, e.clientY);
      if (list) opts.current.onDropList?.(opts.current.payload(), list.target);
      else if (canvasZoneAt(e.clientX, e.clientY)) opts.current.onDropCanvas(opts.current.payload());
    };
    const cancel = () => {
      setFloating(null);
      start.current = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
    };
  }, [floating !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const handlers = {
    onPointerDown: (e: ReactPointerEvent) => {
      if (!opts.current.enabled || e.button !== 0) return;
      dragged.current = false;
      start.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
    },
    onPointerMove: (e: ReactPointerEvent) => {
      const s = start.current;
      if (!s || floating) return;
      if (Math.hypot(e.clientX - s.x, e.clientY - s.y) < DRAG_START_PX) return;
      dragged.current = true;
      setFloating({ x: e.clientX, y: e.clientY, list: null });
    },
    onPointerUp: () => {
      if (!floating) start.current = null;
    },
    onClickCapture: (e: React.MouseEvent) => {
      if (dragged.current) {
        dragged.current = false;
        e.stopPropagation();
        e.preventDefault();
      }
    },
  };
  const overlay = floating
    ? createPortal(
        <>
          <div className="qv-lib-drag" style={{ left: floating.x + 12, top: floating.y + 12 }} aria-hidden="true">
            {options.preview}
          </div>
          {floating.list && (
            <div className="qv-lib-drop-line" aria-hidden="true" style={{ top: floating.list.indicator.top - 1, left: floating.list.indicator.left, width: floating.list.indicator.width }} />
          )}
        </>,
        document.body,
      )
    : null;
  return { handlers, overlay, dragging: floating !== null };
}
