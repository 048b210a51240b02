// The preview card of the effects browser: after the pointer rests 400 ms on a leaf with a
// description it shows the label, the description and, when the endpoint has one, its
// picker preview image. Any scroll, key press or pointer press closes it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { BrowserOption } from './search';

export const PREVIEW_REST_MS = 400;

// The picker previews among the embedded assets, one per endpoint id (a build without them
// shows the card without an image).
const PREVIEW_FILES = import.meta.glob<string>('./previews/*.{webp,png,jpg}', { eager: true, query: '?url', import: 'default' });
const PREVIEWS = new Map(
  Object.entries(PREVIEW_FILES).map(([file, url]) => [file.replace(/^.*\/|\.[a-z]+$/g, ''), url]),
);
const failedImages = new Set<string>();

const GENERATORS = new Set([
  'generative.perlin', 'generative.plasma', 'generative.worley', 'generative.voronoi', 'generative.gradient', 'generative.checker',
  'generative.whiteNoise', 'generative.procedural.interference', 'generative.procedural.moire', 'generative.procedural.radialRings',
  'generative.procedural.lumaThreshold', 'generative.procedural.noiseWarp', 'generative.procedural.scanlines', 'generative.procedural.polarSwirl',
]);

export type PreviewKind = 'generator' | 'motion' | 'comparison';

export function previewKind(endpointId: string): PreviewKind {
  if (GENERATORS.has(endpointId)) return 'generator';
  if (endpointId.startsWith('temporal.')) return 'motion';
  return 'comparison';
}

export function previewImage(endpointId: string): string | undefined {
  return failedImages.has(endpointId) ? undefined : PREVIEWS.get(endpointId);
}

export interface PreviewState {
  option: BrowserOption;
  left: number;
  top: number;
}

export function usePreviewRest() {
  const [state, setState] = useState<PreviewState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setState(null);
  }, []);
  const rest = useCallback((option: BrowserOption, el: HTMLElement) => {
    if (timer.current) clearTimeout(timer.current);
    setState(null);
    timer.current = setTimeout(() => {
      const r = el.getBoundingClientRect();
      setState({ option, left: r.right + 8, top: r.top });
    }, PREVIEW_REST_MS);
  }, []);
  // The pointer left the row before it had rested there long enough: no card opens for it (a
  // card already open still waits for a scroll, key press or pointer press).
  const leave = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  useEffect(() => {
    if (!state) return;
    const close = () => cancel();
    window.addEventListener('scroll', close, true);
    window.addEventListener('keydown', close, true);
    window.addEventListener('pointerdown', close, true);
    return () => {
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', close, true);
      window.removeEventListener('pointerdown', close, true);
    };
  }, [state, cancel]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { state, rest, cancel, leave };
}

export function PreviewCard({ state }: { state: PreviewState | null }) {
  const [, setFailures] = useState(0);
  if (!state) return null;
  const { option } = state;
  const id = option.endpointId ?? '';
  const src = id ? previewImage(id) : undefined;
  const kind = previewKind(id);
  const alt = kind === 'generator' ? `${option.label} — rendered example` : `Original and ${option.label} result, side by side`;
  return createPortal(
    <div className="qv-fx-card" role="tooltip" style={{ left: state.left, top: state.top }}>
      <strong className="qv-fx-card-title">{option.label}</strong>
      <div className="qv-fx-card-text">{option.description}</div>
      {src && (
        <figure className="qv-fx-card-figure">
          <img
            src={src}
            alt={alt}
            onError={() => {
              failedImages.add(id);
              setFailures((n) => n + 1);
            }}
          />
          {kind !== 'generator' && (
            <figcaption>
              <span>Original</span>
              <span>With effect</span>
            </figcaption>
          )}
        </figure>
      )}
    </div>,
    document.body,
  );
}
