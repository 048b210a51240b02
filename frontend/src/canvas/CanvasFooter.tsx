// The canvas footer: zoom buttons, the canvas toggles, the render-quality selector and the
// frame-rate readout.
import { Button, Select, Tooltip } from 'antd';
import { memo, useEffect, useRef, useState } from 'react';
import { useCanvasOutputPreviewRules } from '../output/previewRules';
import { useImageStore } from '../stores/imageStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { getZoomControls } from './canvasControls';
import { frameRateReadout, MEASURE_INTERVAL_MS, NativePresentRateMeter, paintRate } from './frameRateMeter';
import { getNativeOwner } from './nativeOwnership';
import { isRenderScale, RENDER_QUALITIES, useRenderStateStore, type RenderScale } from './renderStateStore';

function shortcutText(accelerator: string): string {
  const mac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);
  return accelerator.replace('CmdOrCtrl', mac ? '⌘' : 'Ctrl');
}

/** The tooltip of the render-quality selector. */
export function renderQualityTooltip(
  scale: number,
  size: { width: number; height: number } | null,
): string {
  const quality = RENDER_QUALITIES.find((q) => q.scale === scale);
  if (!quality || !size) return 'Render Quality: Preview Quality';
  return `Render Quality: ${quality.percentage} (${size.width}×${size.height})`;
}

function measureNow(meter: NativePresentRateMeter): number {
  if (getNativeOwner()) {
    void meter.tick();
    return meter.rate;
  }
  return paintRate(performance.now());
}

function useMeasuredRate(measuring: boolean): number {
  const [rate, setRate] = useState(0);
  useEffect(() => {
    if (!measuring) return;
    const meter = new NativePresentRateMeter();
    const timer = setInterval(() => setRate(measureNow(meter)), MEASURE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [measuring]);
  return measuring ? rate : 0;
}

/** The canvas frame cap follows the project frame rate whenever that changes. */
function useFpsCapFollowsProject(projectRate: number | undefined): void {
  const previous = useRef(projectRate);
  useEffect(() => {
    if (projectRate === previous.current) return;
    previous.current = projectRate;
    if (projectRate !== undefined && Number.isFinite(projectRate) && projectRate > 0) {
      useSettingsStore.getState().set({ canvasFpsCap: projectRate });
    }
  }, [projectRate]);
}

function FrameRateReadout() {
  const previewMode = useTimelineStore((s) => s.previewMode);
  const playing = useTimelineStore((s) => s.timeline.isPlaying);
  const projectRate = useTimelineStore((s) => s.project?.frameRate);
  const frameStep = useTimelineStore((s) => s.project?.frameStep ?? 1);
  const cap = useSettingsStore((s) => s.canvasFpsCap);
  const measuring = playing || previewMode === 'realtime';
  const rate = useMeasuredRate(measuring);
  useFpsCapFollowsProject(projectRate);
  const readout = frameRateReadout({
    measuring,
    realtime: previewMode === 'realtime',
    rate,
    projectRate: projectRate ?? null,
    frameStep,
    fpsCap: cap,
  });
  if (!readout) return null;
  return (
    <Tooltip title={readout.tooltip}>
      <span className={`qv-fps${readout.low ? ' qv-fps-low' : ''}`} aria-label={readout.label}>
        {readout.text}
      </span>
    </Tooltip>
  );
}

function parseSize(text: string): { width: number; height: number } | null {
  if (!text) return null;
  const [width, height] = text.split('x').map(Number);
  return { width, height };
}

// The selector's options and label, made once: the selector re-renders as every render starts
// and ends (it is disabled meanwhile), and new option objects would make it rebuild its lists.
const QUALITY_OPTIONS = RENDER_QUALITIES.map((q) => ({
  value: q.scale,
  label: (
    <span className="qv-quality-option">
      <span>{q.percentage}</span> <span className="qv-muted">{q.name}</span>
    </span>
  ),
}));
const qualityLabel = ({ value }: { value?: unknown }) => RENDER_QUALITIES.find((q) => q.scale === value)?.percentage;
const QUALITY_STYLE = { width: 76 };

function chooseQuality(value: RenderScale) {
  if (!isRenderScale(value)) return;
  useRenderStateStore.getState().setRenderScale(value);
  invalidateTimelineFrameCache();
}

function RenderQualitySelect() {
  const scale = useRenderStateStore((s) => s.renderScale);
  const rendering = useRenderStateStore((s) => s.isRendering);
  // Sizes as text: a new frame of the same size re-renders nothing here.
  const sizeText = (d: { width: number; height: number } | null | undefined) => (d ? `${d.width}x${d.height}` : '');
  const output = useImageStore((s) => sizeText(s.previewOutputDimensions));
  const preview = useImageStore((s) => sizeText(s.previewImageData));
  const source = useImageStore((s) => s.originalDimensions);
  const size = parseSize(output) ?? parseSize(preview) ?? source;
  return (
    <Tooltip title={renderQualityTooltip(scale, size)}>
      <Select<RenderScale>
        size="small"
        aria-label="Render quality"
        className="qv-render-quality"
        value={scale}
        disabled={rendering}
        popupMatchSelectWidth={false}
        style={QUALITY_STYLE}
        labelRender={qualityLabel}
        options={QUALITY_OPTIONS}
        onChange={chooseQuality}
      />
    </Tooltip>
  );
}

let frameCacheInvalidator: (() => void) | null = null;

/** The timeline's preview frame cache registers how to drop its frames. */
export function setFrameCacheInvalidator(invalidate: (() => void) | null): void {
  frameCacheInvalidator = invalidate;
}

function invalidateTimelineFrameCache(): void {
  frameCacheInvalidator?.();
}

/** The footer reads the stores itself; the canvas view re-rendering with each frame leaves it be. */
export const CanvasFooter = memo(function CanvasFooter() {
  useCanvasOutputPreviewRules();
  const zoom = useImageStore((s) => s.zoom);
  const showHandles = useSettingsStore((s) => s.showPositionHandles);
  const setSettings = useSettingsStore((s) => s.set);
  return (
    <div className="qv-canvas-toolbar" role="toolbar" aria-label="Canvas">
      <Tooltip title={`Zoom Out (${shortcutText('CmdOrCtrl+-')})`}>
        <Button size="small" type="text" aria-label="Zoom out" data-tour-id="canvas-zoom-out" onClick={() => getZoomControls()?.zoomOut()}>
          −
        </Button>
      </Tooltip>
      <Tooltip title={`Fit to screen (${shortcutText('CmdOrCtrl+0')}) — ${Math.round(zoom * 100)}%`}>
        <Button
          size="small"
          type="text"
          aria-label="Fit to screen"
          data-tour-id="canvas-fit"
          onClick={() => getZoomControls()?.fitToScreen({ animate: true, fillWhenFit: true })}
        >
          ⤢
        </Button>
      </Tooltip>
      <Tooltip title={`Zoom In (${shortcutText('CmdOrCtrl+=')})`}>
        <Button size="small" type="text" aria-label="Zoom in" data-tour-id="canvas-zoom-in" onClick={() => getZoomControls()?.zoomIn()}>
          +
        </Button>
      </Tooltip>
      <div role="group" aria-label="Canvas toggles" className="qv-canvas-toggles">
        <Tooltip title="On-canvas handles">
          <Button
            size="small"
            type={showHandles ? 'primary' : 'text'}
            aria-label="On-canvas handles"
            data-tour-id="canvas-handles"
            aria-pressed={showHandles}
            onClick={() => setSettings({ showPositionHandles: !showHandles })}
          >
            ✥
          </Button>
        </Tooltip>
      </div>
      <div className="qv-spacer" />
      <FrameRateReadout />
      <span data-tour-id="render-quality">
        <RenderQualitySelect />
      </span>
    </div>
  );
});
