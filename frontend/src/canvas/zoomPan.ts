// The canvas transform: content placed at (panX, panY) and scaled by `zoom` (origin top left).
import { clampZoom } from '../stores/imageStore';

export interface ViewTransform {
  zoom: number;
  panX: number;
  panY: number;
}

export interface Size {
  width: number;
  height: number;
}

export const ZOOM_STEP = 0.2;
export const ZOOM_ANIMATION_MS = 200;

function centred(viewport: Size, content: Size, zoom: number): ViewTransform {
  return {
    zoom,
    panX: (viewport.width - content.width * zoom) / 2,
    panY: (viewport.height - content.height * zoom) / 2,
  };
}

export function fitTransform(viewport: Size, content: Size): ViewTransform {
  const zoom = clampZoom(Math.min(viewport.width / content.width, viewport.height / content.height));
  return centred(viewport, content, zoom);
}

export function fillTransform(viewport: Size, content: Size): ViewTransform {
  const zoom = clampZoom(Math.max(viewport.width / content.width, viewport.height / content.height));
  return centred(viewport, content, zoom);
}

export function isSameTransform(a: ViewTransform, b: ViewTransform): boolean {
  return (
    Math.abs(a.zoom - b.zoom) <= Math.max(0.001, 0.001 * b.zoom) &&
    Math.abs(a.panX - b.panX) <= 1 &&
    Math.abs(a.panY - b.panY) <= 1
  );
}

/** Fit; with `fillWhenFit` a transform that already fits becomes the fill. */
export function fitOrFill(current: ViewTransform, viewport: Size, content: Size, fillWhenFit: boolean): ViewTransform {
  const fit = fitTransform(viewport, content);
  if (fillWhenFit && isSameTransform(current, fit)) return fillTransform(viewport, content);
  return fit;
}

/** Zooms to `zoom` keeping the content point under `point` (viewport coordinates) in place. */
export function zoomAbout(current: ViewTransform, point: { x: number; y: number }, zoom: number): ViewTransform {
  const next = clampZoom(zoom);
  const k = next / current.zoom;
  return {
    zoom: next,
    panX: point.x - (point.x - current.panX) * k,
    panY: point.y - (point.y - current.panY) * k,
  };
}

/** The wheel delta in pixels (lines 16, pages 800), clamped to -100..100. */
export function wheelPixels(deltaY: number, deltaMode: number): number {
  const px = deltaMode === 1 ? deltaY * 16 : deltaMode === 2 ? deltaY * 800 : deltaY;
  return Math.max(-100, Math.min(100, px));
}

export function wheelZoom(current: ViewTransform, point: { x: number; y: number }, deltaY: number, deltaMode: number) {
  return zoomAbout(current, point, current.zoom * Math.exp(-0.002 * wheelPixels(deltaY, deltaMode)));
}

/** Zoom in or out by the step about the viewport centre. */
export function stepZoom(current: ViewTransform, viewport: Size, direction: 1 | -1): ViewTransform {
  return zoomAbout(current, { x: viewport.width / 2, y: viewport.height / 2 }, current.zoom * Math.exp(direction * ZOOM_STEP));
}

export interface PaintRecord {
  imagePath: string | null;
  frame: Size;
  displayed: Size;
}

/**
 * Whether two frames differ in shape. A frame's sides are whole pixels, rounded once for the
 * render scale and once more by a layer that sets the size, so the same picture at another
 * render quality (333 x 500 shown as 33 x 50) has a ratio off by up to a pixel per side: that
 * is no change of shape.
 */
function aspectChanged(a: Size, b: Size): boolean {
  const change = Math.abs(Math.log(b.width / b.height / (a.width / a.height)));
  const rounding = 1 / a.width + 1 / a.height + 1 / b.width + 1 / b.height;
  return change > Math.max(0.001, rounding);
}

/**
 * The transform after a paint: a new image, a first paint or a changed aspect ratio fits;
 * a changed displayed size keeps the visible size and centre.
 */
export function afterPaint(
  previous: PaintRecord | null,
  next: PaintRecord,
  current: ViewTransform,
  viewport: Size,
): ViewTransform | null {
  if (!previous || previous.imagePath !== next.imagePath || aspectChanged(previous.frame, next.frame)) {
    return fitTransform(viewport, next.displayed);
  }
  if (previous.displayed.width === next.displayed.width && previous.displayed.height === next.displayed.height) return null;
  const zoom = clampZoom((current.zoom * previous.displayed.width) / next.displayed.width);
  // The centre's content point scales with the content, so the same offset keeps it centred.
  const cx = viewport.width / 2;
  const cy = viewport.height / 2;
  const fx = (cx - current.panX) / (current.zoom * previous.displayed.width);
  const fy = (cy - current.panY) / (current.zoom * previous.displayed.height);
  return { zoom, panX: cx - fx * zoom * next.displayed.width, panY: cy - fy * zoom * next.displayed.height };
}
