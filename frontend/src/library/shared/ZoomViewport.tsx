// The zoom viewport of full-size previews: the content at its pixel size over the device
// pixel ratio, fitted on start and on every resize, panned by the wheel and by dragging,
// fitted again by a double click.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';

export interface ViewportTransform {
  scale: number;
  x: number;
  y: number;
}

/** The largest scale at which the whole content shows, clamped to 0.05..64, centred. */
export function fitTransform(content: { width: number; height: number }, viewport: { width: number; height: number }): ViewportTransform {
  if (!(content.width > 0 && content.height > 0 && viewport.width > 0 && viewport.height > 0)) return { scale: 1, x: 0, y: 0 };
  const scale = Math.min(64, Math.max(0.05, Math.min(viewport.width / content.width, viewport.height / content.height)));
  return { scale, x: (viewport.width - content.width * scale) / 2, y: (viewport.height - content.height * scale) / 2 };
}

export function ZoomViewport(props: { mediaWidth: number; mediaHeight: number; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [t, setT] = useState<ViewportTransform>({ scale: 1, x: 0, y: 0 });
  const [animate, setAnimate] = useState(false);
  const drag = useRef<{ x: number; y: number } | null>(null);
  const dpr = typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1;
  const content = { width: props.mediaWidth / dpr, height: props.mediaHeight / dpr };
  const fit = useCallback(() => {
    // The layout size, not the box on screen: a dialog opens with a zoom animation, and its
    // scaled box (no resize follows the animation) would fit the content into a fraction.
    const el = box.current;
    if (el) setT(fitTransform(content, { width: el.clientWidth, height: el.clientHeight }));
  }, [content.width, content.height]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    fit();
    const el = box.current;
    const ro = el && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(fit) : null;
    if (el) ro?.observe(el);
    return () => ro?.disconnect();
  }, [fit]);
  return (
    <div
      ref={box}
      className="qv-lib-zoom"
      onWheel={(e) => {
        setAnimate(false);
        setT((v) => ({ ...v, x: v.x - e.deltaX, y: v.y - e.deltaY }));
      }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        drag.current = { x: e.clientX, y: e.clientY };
        (e.target as Element).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        drag.current = { x: e.clientX, y: e.clientY };
        setAnimate(false);
        setT((v) => ({ ...v, x: v.x + e.clientX - d.x, y: v.y + e.clientY - d.y }));
      }}
      onPointerUp={() => (drag.current = null)}
      onDoubleClick={() => {
        setAnimate(true);
        fit();
      }}
    >
      <div
        className="qv-lib-zoom-content"
        style={{
          width: content.width,
          height: content.height,
          transform: `translate(${t.x}px, ${t.y}px) scale(${t.scale})`,
          transition: animate ? 'transform 200ms ease-out' : 'none',
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
