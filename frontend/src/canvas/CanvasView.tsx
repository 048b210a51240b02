// The canvas view: the latest rendered frame of the stack, zoom and pan, the overlays'
// host and the canvas footer. Its automatic renderer decides when to render.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { setDeliveryGate } from '../components/inputs/frames';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { shownZoom, useImageStore } from '../stores/imageStore';
import { findItem, useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useSettingsStore } from '../stores/settingsStore';
import { AutoRenderer } from './autoRender';
import { notePaintForBench } from './benchHandle';
import { canvasColors, isDarkTheme } from './canvasColors';
import { registerLiveFrameSink, setManualRender, setZoomControls } from './canvasControls';
import { useCanvasUiStore } from './canvasUiStore';
import { CanvasFooter } from './CanvasFooter';
import { recordPaint } from './frameRateMeter';
import { choosePresentPath, createPresenter, frameColorSpace, type Presenter, type PresentPath } from './framePresenter';
import { pushNativeFrame, useNativeCanvasPresentation } from './nativePresent';
import {
  afterPaint,
  fitOrFill,
  stepZoom,
  wheelZoom,
  ZOOM_ANIMATION_MS,
  type PaintRecord,
  type Size,
  type ViewTransform,
} from './zoomPan';
import './canvas.css';

const log = createLogger('quorvane::ui::canvas');

const DRAG_TOOLS = new Set(['brush', 'shape', 'select']);

function useAutoRenderer(): void {
  useEffect(() => {
    const renderer = new AutoRenderer();
    setManualRender((scale) => renderer.runSingle(scale, false));
    setDeliveryGate(renderer.deliveryGate);
    return () => {
      setDeliveryGate(null);
      setManualRender(null);
      renderer.dispose();
    };
  }, []);
}

function currentTransform(): ViewTransform {
  const s = useImageStore.getState();
  return { zoom: s.zoom, panX: s.panX, panY: s.panY };
}

function sizeOf(el: HTMLElement | null): Size {
  return { width: el?.clientWidth || 1, height: el?.clientHeight || 1 };
}

/** Drag panning is off while sampling and while a drawing tool is the only selection. */
function dragPanAllowed(): boolean {
  if (useCanvasUiStore.getState().colorSampler) return false;
  const layers = useLayerStackStore.getState();
  if (layers.selectedEffectIds.length !== 1) return true;
  const item = findItem(layers.items, layers.selectedEffectIds[0]);
  return !(item?.kind === 'effect' && DRAG_TOOLS.has(item.type ?? ''));
}

export function CanvasView({ overlays }: { overlays?: ReactNode }) {
  useAutoRenderer();
  const frame = useImageStore((s) => s.imageData);
  const zoom = useImageStore((s) => s.zoom);
  const panX = useImageStore((s) => s.panX);
  const panY = useImageStore((s) => s.panY);
  const hidden = useImageStore((s) => s.editorPreviewHidden);
  const settings = useSettingsStore();
  const sampling = useCanvasUiStore((s) => s.colorSampler !== null);
  const dropActive = useCanvasUiStore((s) => s.stockMediaDragActive);
  const loadingMedia = useCanvasUiStore((s) => s.loadingMedia || false);
  const projectLoading = useProjectStore((s) => s.isLoading);
  const areaRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const presenterRef = useRef<{ canvas: HTMLCanvasElement; presenter: Presenter | null } | null>(null);
  const paintRef = useRef<PaintRecord | null>(null);
  const [animating, setAnimating] = useState(false);
  const [canvasKey, setCanvasKey] = useState(0);
  const native = useNativeCanvasPresentation(canvasRef, frame !== null, hidden);
  const colors = canvasColors(settings, isDarkTheme(settings.themeMode));
  const path: PresentPath = choosePresentPath(frame, native.active);
  // The element is made for the page's own path: native presentation only hides it, so turning
  // that on or off keeps the element (a new element takes a new hand-off nonce, which would end
  // the presentation just confirmed, and the page would swap elements without end).
  const elementPath = choosePresentPath(frame, false);
  const elementKey = `${elementPath}-${frame ? frameColorSpace(frame) : 'srgb'}-${canvasKey}`;

  // One animation at a time: a new one restarts the clock, so the transition of a second click
  // is not cut short by the end of the first; unmounting stops the clock.
  const animationTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (animationTimer.current !== null) clearTimeout(animationTimer.current);
      animationTimer.current = null;
    },
    [],
  );
  const apply = useCallback((t: ViewTransform | null, animate: boolean) => {
    if (!t) return;
    if (animate) {
      setAnimating(true);
      if (animationTimer.current !== null) clearTimeout(animationTimer.current);
      animationTimer.current = setTimeout(() => {
        animationTimer.current = null;
        setAnimating(false);
      }, ZOOM_ANIMATION_MS);
    }
    useImageStore.getState().setView(t);
  }, []);
  // The person's own view changes end the hold of a view read from a project.
  const applyOwn = useCallback(
    (t: ViewTransform | null, animate: boolean) => {
      useImageStore.getState().releaseView();
      apply(t, animate);
    },
    [apply],
  );

  const fit = useCallback(
    (options: { animate?: boolean; fillWhenFit?: boolean } = {}) => {
      const content = paintRef.current?.displayed;
      if (!content) return;
      apply(fitOrFill(currentTransform(), sizeOf(areaRef.current), content, options.fillWhenFit ?? false), options.animate ?? false);
    },
    [apply],
  );

  const fitOwn = useCallback(
    (options: { animate?: boolean; fillWhenFit?: boolean } = {}) => {
      useImageStore.getState().releaseView();
      fit(options);
    },
    [fit],
  );

  useEffect(() => {
    setZoomControls({
      fitToScreen: fitOwn,
      zoomIn: () => applyOwn(stepZoom(currentTransform(), sizeOf(areaRef.current), 1), true),
      zoomOut: () => applyOwn(stepZoom(currentTransform(), sizeOf(areaRef.current), -1), true),
    });
    return () => setZoomControls(null);
  }, [applyOwn, fitOwn]);

  // Paints a frame into the current canvas element; answers whether it painted. While the
  // frames are presented natively the element is only sized (the native surface follows its
  // place on the page) and the zoom rule applied, and nothing is painted.
  const paint = useCallback(
    (image: ImageData, keep: boolean): boolean => {
      const canvas = canvasRef.current;
      if (!canvas) return false;
      if (native.frameSubmissionEnabled && keep) pushNativeFrame(image, native.session, native.handoffNonce);
      if (canvas.width !== image.width) canvas.width = image.width;
      if (canvas.height !== image.height) canvas.height = image.height;
      const dpr = window.devicePixelRatio || 1;
      const displayed = { width: image.width / dpr, height: image.height / dpr };
      canvas.style.width = `${displayed.width}px`;
      canvas.style.height = `${displayed.height}px`;
      if (!native.active) {
        let entry = presenterRef.current;
        if (!entry || entry.canvas !== canvas) {
          entry?.presenter?.dispose();
          entry = { canvas, presenter: createPresenter(canvas, elementPath) };
          presenterRef.current = entry;
          if (!entry.presenter) {
            // WebGL could not start on this element: a fresh element takes the 2D path.
            setCanvasKey((k) => k + 1);
            return false;
          }
        }
        try {
          entry.presenter!.draw(image);
        } catch (error) {
          log.error('canvas paint failed', { error: errorText(error) });
          return false;
        }
        recordPaint(performance.now());
        notePaintForBench();
      }
      const store = useImageStore.getState();
      const record: PaintRecord = { imagePath: store.imagePath, frame: { width: image.width, height: image.height }, displayed };
      const previous = paintRef.current;
      const held = store.heldView;
      // The first paint of an image shows a view read from its project in place of the fit.
      const changed =
        held && (!previous || previous.imagePath !== record.imagePath)
          ? { zoom: shownZoom(held.zoom, store.originalDimensions?.width, image.width), panX: held.panX, panY: held.panY }
          : afterPaint(previous, record, currentTransform(), sizeOf(areaRef.current));
      const previousDisplayed = previous?.displayed;
      paintRef.current = record;
      if (!previousDisplayed || previousDisplayed.width !== displayed.width || previousDisplayed.height !== displayed.height) {
        useCanvasUiStore.getState().set({ displayedSize: displayed });
      }
      apply(changed, false);
      return !native.active;
    },
    [apply, native.active, native.frameSubmissionEnabled, native.session, native.handoffNonce, elementPath],
  );

  // A new frame is painted as soon as the store holds it, without waiting for the view to
  // render again, unless it needs another canvas element or goes to native presentation; the
  // layout effect paints the rest.
  const painted = useRef<{ frame: ImageData; key: string; paint: typeof paint } | null>(null);
  const paintEarly = useRef<(image: ImageData) => void>(() => undefined);
  paintEarly.current = (image) => {
    const key = `${choosePresentPath(image, false)}-${frameColorSpace(image)}-${canvasKey}`;
    if (native.frameSubmissionEnabled || native.active || key !== elementKey) return;
    if (paint(image, true)) painted.current = { frame: image, key, paint };
  };
  useEffect(
    () =>
      useImageStore.subscribe((s, p) => {
        // A closed image leaves no paint behind: the next one, even from the same file, is a
        // first paint.
        if (!s.originalImageData && p.originalImageData) paintRef.current = null;
        if (s.imageData && s.imageData !== p.imageData) paintEarly.current(s.imageData);
      }),
    [],
  );

  useLayoutEffect(() => {
    if (!frame) return;
    const done = painted.current;
    if (done && done.frame === frame && done.key === elementKey && done.paint === paint) return;
    if (paint(frame, true)) painted.current = { frame, key: elementKey, paint };
  }, [frame, paint, elementKey]);

  useEffect(
    () => registerLiveFrameSink({ presentFrame: (image) => paint(image, false) }),
    [paint],
  );

  // A resize of the canvas area fits at once, unless it comes while a view read from a project
  // is held (the editor's panels settling around an opened project); a window resize fits on
  // the next frame.
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const observer =
      typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => {
            if (!useImageStore.getState().heldView) fit();
          })
        : null;
    observer?.observe(area);
    let frameId = 0;
    const onWindowResize = () => {
      cancelAnimationFrame(frameId);
      frameId = requestAnimationFrame(() => fitOwn());
    };
    window.addEventListener('resize', onWindowResize);
    return () => {
      observer?.disconnect();
      cancelAnimationFrame(frameId);
      window.removeEventListener('resize', onWindowResize);
    };
  }, [fit, fitOwn]);

  // Ctrl+wheel zooms about the pointer; a plain wheel pans (not passive, to keep the page still).
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const onWheel = (event: WheelEvent) => {
      if ((event.target as Element).closest('.qv-canvas-toolbar')) return;
      event.preventDefault();
      const t = currentTransform();
      if (event.ctrlKey) {
        const rect = area.getBoundingClientRect();
        applyOwn(wheelZoom(t, { x: event.clientX - rect.left, y: event.clientY - rect.top }, event.deltaY, event.deltaMode), false);
      } else {
        const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 800 : 1;
        applyOwn({ ...t, panX: t.panX - event.deltaX * unit, panY: t.panY - event.deltaY * unit }, false);
      }
    };
    area.addEventListener('wheel', onWheel, { passive: false });
    return () => area.removeEventListener('wheel', onWheel);
  }, [applyOwn]);

  useEffect(() => {
    if (!sampling) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') useCanvasUiStore.getState().set({ colorSampler: null });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [sampling]);

  const drag = useRef<{ x: number; y: number; panX: number; panY: number; id: number } | null>(null);
  // Whether the last press landed on the empty area itself. The drag's pointer capture retargets
  // the release, and with it the click and double-click, to the area, so the double-click's own
  // target cannot tell a press on the picture from one beside it.
  const pressOnArea = useRef(false);
  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    pressOnArea.current = event.target === areaRef.current;
    const sampler = useCanvasUiStore.getState().colorSampler;
    const canvas = canvasRef.current;
    // While the native surface shows the frame the canvas is hidden and takes no pointer: the
    // press lands on what holds it, over the same place.
    if (sampler && canvas && frame && (event.target === canvas || native.active)) {
      const rect = canvas.getBoundingClientRect();
      const x = Math.floor(((event.clientX - rect.left) / rect.width) * frame.width);
      const y = Math.floor(((event.clientY - rect.top) / rect.height) * frame.height);
      if (x >= 0 && y >= 0 && x < frame.width && y < frame.height) {
        const i = (y * frame.width + x) * 4;
        sampler([frame.data[i], frame.data[i + 1], frame.data[i + 2], frame.data[i + 3]]);
      }
      return;
    }
    if (!dragPanAllowed() || (event.button !== 0 && event.button !== 1)) return;
    const t = currentTransform();
    drag.current = { x: event.clientX, y: event.clientY, panX: t.panX, panY: t.panY, id: event.pointerId };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== event.pointerId) return;
    applyOwn({ zoom: currentTransform().zoom, panX: d.panX + event.clientX - d.x, panY: d.panY + event.clientY - d.y }, false);
  };
  const endDrag = () => {
    drag.current = null;
  };

  const checker = `repeating-conic-gradient(${colors.checkerA} 0% 25%, ${colors.checkerB} 0% 50%) 0 0 / 16px 16px`;
  return (
    <div className="qv-canvas-view">
      <div
        ref={areaRef}
        className="qv-canvas-area"
        data-testid="canvas-area"
        data-tour-id="canvas-area"
        style={{
          // Under native presentation the presenter paints the background (the viewport message
          // carries the colours); a colour written here would cover its picture.
          background: native.active ? 'transparent' : colors.background,
          ...(hidden ? { opacity: 0, pointerEvents: 'none' as const } : {}),
          cursor: sampling ? 'crosshair' : undefined,
        }}
        aria-hidden={hidden || undefined}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDoubleClick={(event) => {
          if (event.target === areaRef.current && pressOnArea.current) fitOwn({ animate: true });
        }}
      >
        {frame ? (
          <div
            className="qv-canvas-content"
            style={{
              transform: `translate(${panX}px, ${panY}px) scale(${zoom})`,
              transition: animating ? `transform ${ZOOM_ANIMATION_MS}ms ease-out` : undefined,
            }}
          >
            <canvas
              key={elementKey}
              ref={canvasRef}
              className="qv-canvas-element"
              data-present-path={path}
              style={{ background: checker, imageRendering: 'pixelated' }}
            />
          </div>
        ) : (
          (loadingMedia || projectLoading) && (
            <div className="qv-canvas-spinner" role="status" aria-label="Loading media">
              <span className="qv-spinner" />
            </div>
          )
        )}
        {frame && overlays}
        {dropActive && (
          <div className="qv-canvas-drop" role="status">
            Drop to add
          </div>
        )}
      </div>
      {frame && <CanvasFooter />}
    </div>
  );
}
