// The host of the canvas overlays: one layer above the canvas view that shares its zoom and
// pan. Wheel events over it reach the canvas view's own zoom and pan.
import { useEffect, useRef, useState } from 'react';
import { BrushPaintOverlay } from '../../components/effects/brush/BrushPaintOverlay';
import { AlignmentToolbar } from './AlignmentToolbar';
import { CanvasHandles } from './CanvasHandles';
import { CameraGizmo, KeyLightBall, ObjectGizmo } from './Gizmo3D';
import { ColorReplaceSeed, QuickMaskPreview, SelectRegions, SmartSelectPins, ViewModeChip } from './SelectionTools';
import { ShapeTool } from './ShapeTool';
import { WarpQuad } from './WarpQuad';
import { TransformGizmo } from './TransformGizmo';
import { useCanvasUiStore } from '../canvasUiStore';
import { useCanvasSize, useViewMap } from './overlayState';
import './overlays.css';

export function CanvasOverlayHost() {
  const canvas = useCanvasSize();
  const view = useViewMap(canvas);
  const ref = useRef<HTMLDivElement>(null);
  const [area, setArea] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setArea({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // While a colour field samples from the canvas, a click on the canvas is the sample: no
  // overlay takes it.
  const sampling = useCanvasUiStore((s) => s.colorSampler !== null);
  if (sampling) return <div ref={ref} className="qv-overlay-host" data-testid="canvas-overlays" />;
  return (
    <div ref={ref} className="qv-overlay-host" data-testid="canvas-overlays">
      {canvas && view && <QuickMaskPreview canvas={canvas} view={view} />}
      {canvas && view && <SelectRegions canvas={canvas} view={view} />}
      {canvas && view && <ColorReplaceSeed canvas={canvas} view={view} />}
      {canvas && view && <SmartSelectPins canvas={canvas} view={view} />}
      {canvas && view && <ShapeTool canvas={canvas} view={view} />}
      {canvas && view && <WarpQuad canvas={canvas} view={view} />}
      {canvas && view && <TransformGizmo canvas={canvas} view={view} />}
      {canvas && view && <CanvasHandles canvas={canvas} view={view} area={area} />}
      {canvas && view && <BrushPaintOverlay canvas={canvas} view={view} />}
      {canvas && view && <CameraGizmo canvas={canvas} view={view} />}
      {canvas && view && <ObjectGizmo canvas={canvas} view={view} />}
      <KeyLightBall area={area} />
      <AlignmentToolbar />
      <ViewModeChip />
    </div>
  );
}
