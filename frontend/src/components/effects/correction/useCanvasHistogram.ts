// The canvas histogram, fetched 90 ms after the preview image or the stack last changed, one
// request at a time; a failure keeps the previous histogram.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import { useRenderStateStore } from '../../../canvas/renderStateStore';
import { createLogger } from '../../../shell/logger';
import { errorText } from '../../../shell/commandErrors';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore } from '../../../stores/layerStackStore';

const log = createLogger('quorvane::ui::histogram');

export const HISTOGRAM_DELAY_MS = 90;

export interface CanvasHistogram {
  red: number[];
  green: number[];
  blue: number[];
  luminance: number[];
}

function bins(v: unknown): number[] {
  return Array.isArray(v) ? v.slice(0, 256).map((b) => (typeof b === 'number' && Number.isFinite(b) ? b : 0)) : [];
}

export function useCanvasHistogram(): CanvasHistogram | null {
  const preview = useImageStore((s) => s.previewImageData);
  const items = useLayerStackStore((s) => s.items);
  // A new rendered frame changes the canvas too.
  const rendered = useRenderStateStore((s) => s.lastRenderTime);
  const [histogram, setHistogram] = useState<CanvasHistogram | null>(null);
  const inFlight = useRef(false);
  const again = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    const fetchOnce = async () => {
      if (inFlight.current) {
        again.current = true;
        return;
      }
      inFlight.current = true;
      try {
        const a = await invoke<Record<string, unknown>>('compute_canvas_histogram');
        if (alive.current) setHistogram({ red: bins(a?.red), green: bins(a?.green), blue: bins(a?.blue), luminance: bins(a?.luminance) });
      } catch (err) {
        log.warn('compute_canvas_histogram failed', { error: errorText(err) });
      } finally {
        inFlight.current = false;
        if (again.current && alive.current) {
          again.current = false;
          void fetchOnce();
        }
      }
    };
    const timer = setTimeout(() => void fetchOnce(), HISTOGRAM_DELAY_MS);
    return () => clearTimeout(timer);
  }, [preview, items, rendered]);
  return histogram;
}
