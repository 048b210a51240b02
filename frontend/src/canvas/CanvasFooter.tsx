// The canvas footer: zoom buttons, the canvas toggles, the render-quality selector and the
// frame-rate readout.
import { Button, Select, Tooltip } from 'antd';
import { useEffect, useState } from 'react';
import { useImageStore } from '../stores/imageStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { getZoomControls } from './canvasControls';
import { isRenderScale, RENDER_QUALITIES, useRenderStateStore, type RenderScale } from './renderStateStore';

const PAINT_WINDOW_MS = 1000;
const STALE_PAINT_MS = 500;
const paints: number[] = [];

/** Records a canvas paint for the paint-rate counter. */
export function recordPaint(time: number): void {
  paints.push(time);
  while (paints.length > 0 && time - paints[0] > PAINT_WINDOW_MS) paints.shift();
}

export function paintRate(now: number): number {
  if (paints.length < 2 || now - paints[paints.length - 1] > STALE_PAINT_MS) return 0;
  return ((paints.length - 1) * 1000) / (paints[paints.length - 1] - paints[0]);
}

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

function useMeasuredRate(measuring: boolean): number {
  const [rate, setRate] = useState(0);
  useEffect(() => {
    if (!measuring) return;
    const timer = setInterval(() => setRate(paintRate(performance.now())), 250);
    return () => clearInterval(timer);
  }, [measuring]);
  return measuring ? rate : 0;
}

function FrameRateReadout() {
  const previewMode = useTimelineStore((s) => s.previewMode);
  const playing = useTimelineStore((s) => s.timeline.isPlaying);
  const project = useTimelineStore((s) => s.project) as { frameRate?: number; frameStep?: number } | null;
  const cap = useSettingsStore((s) => s.canvasFpsCap);
  const measuring = playing || previewMode === 'realtime';
  const rate = useMeasuredRate(measuring);
  const projectRate = project?.frameRate;
  if (measuring) {
    const realtime = previewMode === 'realtime';
    const step = realtime ? 1 : Math.max(1, Math.floor(project?.frameStep ?? 1));
    const target = realtime ? Math.min(Math.max(1, cap || 1), Math.max(1, projectRate ?? cap ?? 1)) : (projectRate ?? 30);
    const low = rate > 0 && rate < target / 2 / step;
    return (
      <Tooltip title={low ? 'Live preview frame rate is less than 50% of target' : 'Live preview frame rate'}>
        <span className={`qv-fps${low ? ' qv-fps-low' : ''}`}>{rate > 0 ? `${Math.round(rate)}fps` : '--fps'}</span>
      </Tooltip>
    );
  }
  if (!projectRate) return null;
  const step = project?.frameStep ?? 1;
  return (
    <Tooltip title="Frame rate · frame step">
      <span className="qv-fps">{`${projectRate}fps${step > 1 ? ` ·${step}` : ''}`}</span>
    </Tooltip>
  );
}

function RenderQualitySelect() {
  const scale = useRenderStateStore((s) => s.renderScale);
  const rendering = useRenderStateStore((s) => s.isRendering);
  const output = useImageStore((s) => s.previewOutputDimensions);
  const preview = useImageStore((s) => s.previewImageData);
  const source = useImageStore((s) => s.originalDimensions);
  const size = output ?? (preview ? { width: preview.width, height: preview.height } : source);
  return (
    <Tooltip title={renderQualityTooltip(scale, size)}>
      <Select<RenderScale>
        size="small"
        aria-label="Render quality"
        className="qv-render-quality"
        value={scale}
        disabled={rendering}
        popupMatchSelectWidth={false}
        style={{ width: 76 }}
        labelRender={({ value }) => RENDER_QUALITIES.find((q) => q.scale === value)?.percentage}
        options={RENDER_QUALITIES.map((q) => ({
          value: q.scale,
          label: (
            <span className="qv-quality-option">
              <span>{q.percentage}</span> <span className="qv-muted">{q.name}</span>
            </span>
          ),
        }))}
        onChange={(value) => {
          if (!isRenderScale(value)) return;
          useRenderStateStore.getState().setRenderScale(value);
          invalidateTimelineFrameCache();
        }}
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

export function CanvasFooter() {
  const zoom = useImageStore((s) => s.zoom);
  const showHandles = useSettingsStore((s) => s.showPositionHandles);
  const setSettings = useSettingsStore((s) => s.set);
  return (
    <div className="qv-canvas-toolbar" role="toolbar" aria-label="Canvas">
      <Tooltip title={`Zoom Out (${shortcutText('CmdOrCtrl+-')})`}>
        <Button size="small" type="text" aria-label="Zoom out" onClick={() => getZoomControls()?.zoomOut()}>
          −
        </Button>
      </Tooltip>
      <Tooltip title={`Fit to screen (${shortcutText('CmdOrCtrl+0')}) — ${Math.round(zoom * 100)}%`}>
        <Button
          size="small"
          type="text"
          aria-label="Fit to screen"
          onClick={() => getZoomControls()?.fitToScreen({ animate: true, fillWhenFit: true })}
        >
          ⤢
        </Button>
      </Tooltip>
      <Tooltip title={`Zoom In (${shortcutText('CmdOrCtrl+=')})`}>
        <Button size="small" type="text" aria-label="Zoom in" onClick={() => getZoomControls()?.zoomIn()}>
          +
        </Button>
      </Tooltip>
      <div role="group" aria-label="Canvas toggles" className="qv-canvas-toggles">
        <Tooltip title="On-canvas handles">
          <Button
            size="small"
            type={showHandles ? 'primary' : 'text'}
            aria-label="On-canvas handles"
            aria-pressed={showHandles}
            onClick={() => setSettings({ showPositionHandles: !showHandles })}
          >
            ✥
          </Button>
        </Tooltip>
      </div>
      <div className="qv-spacer" />
      <FrameRateReadout />
      <RenderQualitySelect />
    </div>
  );
}
