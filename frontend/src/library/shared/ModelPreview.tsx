// The interactive 3D model preview: the native side loads the model (one load at a time for
// all previews) and renders it for the orbit view, one render at a time per preview.
import { Modal } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Channel, invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { Spinner } from './Drawer';
import { DEFAULT_VIEW, checkedFrame, frameSize, keyView, loadedPercent, orbit, wheel, type ModelView } from './modelView';
import { dialogKeyScope } from '../../shell/dialogKeys';

let loadQueue: Promise<unknown> = Promise.resolve();

/** Runs loads of 3D previews one after another. */
function queued<T>(load: () => Promise<T>): Promise<T> {
  const run = loadQueue.then(load);
  loadQueue = run.catch(() => undefined);
  return run;
}

export interface PreviewItem {
  id: string;
  title: string;
  creator: string;
}

export function ModelPreview(props: {
  item: PreviewItem;
  open: boolean;
  onClose: () => void;
  afterClose?: () => void;
  source?: { kind: 'shape' | 'logo'; id: string };
  credit?: string;
}) {
  const { item, open, source } = props;
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ModelView>(DEFAULT_VIEW);
  const [size, setSize] = useState({ width: 64, height: 64 });
  const [status, setStatus] = useState<{ kind: 'loading'; text: string } | { kind: 'ready' } | { kind: 'failed'; error: string }>({ kind: 'loading', text: 'Loading 3D preview…' });
  const [attempt, setAttempt] = useState(0);
  const requestRef = useRef<string | null>(null);
  const rendering = useRef(false);
  const again = useRef(false);
  const latest = useRef({ view, size });
  latest.current = { view, size };

  // Loading.
  useEffect(() => {
    if (!open) return;
    const requestId = crypto.randomUUID();
    let closed = false;
    let started = false;
    setStatus({ kind: 'loading', text: 'Loading 3D preview…' });
    queued(async () => {
      // A preview closed while its load waited in the queue loads nothing.
      if (closed) return;
      started = true;
      if (source) {
        await invoke('load_bundled_model_preview', { kind: source.kind, id: source.id, requestId });
      } else {
        const progress = new Channel<{ downloaded: number; total: number }>((m) => {
          if (!closed && m.total > 0) setStatus({ kind: 'loading', text: `Loading 3D preview… ${loadedPercent(m.downloaded, m.total)}%` });
        });
        try {
          await invoke('load_stock_model_preview', { id: item.id, requestId, progress });
        } finally {
          progress.close();
        }
      }
    }).then(
      () => {
        if (closed) {
          if (started) void invoke('close_stock_model_preview', { requestId }).catch(() => {});
          return;
        }
        requestRef.current = requestId;
        setStatus({ kind: 'ready' });
      },
      (err) => !closed && setStatus({ kind: 'failed', error: errorText(err) }),
    );
    return () => {
      closed = true;
      if (requestRef.current === requestId) {
        requestRef.current = null;
        void invoke('close_stock_model_preview', { requestId }).catch(() => {});
      } else if (started) {
        // Closed while its model downloads: the close stops the download at once, which would
        // otherwise hold up every later model download and 3D preview until it finished.
        void invoke('close_stock_model_preview', { requestId }).catch(() => {});
      }
    };
  }, [open, item.id, source?.kind, source?.id, attempt]); // eslint-disable-line react-hooks/exhaustive-deps

  // Size.
  useEffect(() => {
    const el = box.current;
    if (!open || !el) return;
    // The layout size, not the box on screen: the dialog opens with a zoom animation, and its
    // scaled box (no resize follows the animation) would give a frame a fraction of the view.
    const update = () => setSize(frameSize(el.clientWidth, el.clientHeight, window.devicePixelRatio || 1));
    update();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [open, status.kind]);

  const render = useCallback(async () => {
    if (!requestRef.current) return;
    if (rendering.current) {
      again.current = true;
      return;
    }
    rendering.current = true;
    try {
      do {
        again.current = false;
        // Each pass renders the preview open now: an answer of a closed one (its frame or its
        // error) is dropped, and the render asked for meanwhile still runs.
        const requestId: string | null = requestRef.current;
        if (!requestId) return;
        const { view: v, size: s } = latest.current;
        try {
          const answer = await invoke<ArrayBuffer>('render_stock_model_preview', { requestId, view: { ...v, ...s } });
          if (requestRef.current !== requestId) continue;
          const now = latest.current.size;
          if (now.width !== s.width || now.height !== s.height) continue;
          const pixels = checkedFrame(answer, s.width, s.height);
          const el = canvas.current;
          if (el) {
            el.width = s.width;
            el.height = s.height;
            el.getContext('2d')?.putImageData(new ImageData(new Uint8ClampedArray(pixels), s.width, s.height), 0, 0);
          }
        } catch (err) {
          if (requestRef.current !== requestId) continue;
          setStatus({ kind: 'failed', error: errorText(err) });
          return;
        }
      } while (again.current);
    } finally {
      rendering.current = false;
    }
  }, []);

  useEffect(() => {
    if (status.kind === 'ready') void render();
  }, [status.kind, view, size, render]);

  const drag = useRef<{ x: number; y: number } | null>(null);
  const description = `3D preview of ${item.title}. Drag to orbit, scroll to zoom. Arrow keys rotate; plus and minus zoom; Home resets.`;
  return (
    <Modal
      modalRender={dialogKeyScope([], props.onClose)}
      open={open}
      onCancel={props.onClose}
      afterClose={props.afterClose}
      footer={<span className="qv-lib-muted">{`${item.title} · ${props.credit ?? `By ${item.creator} · Poly Haven · CC0`}`}</span>}
      width="calc(100vw - 64px)"
      title={<span className="qv-sr-only">3D model preview</span>}
      destroyOnHidden
    >
      <div
        ref={box}
        className="qv-model-preview"
        role="img"
        tabIndex={0}
        aria-label={description}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          drag.current = { x: e.clientX, y: e.clientY };
          (e.target as Element).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          drag.current = { x: e.clientX, y: e.clientY };
          setView((v) => orbit(v, e.clientX - d.x, e.clientY - d.y));
        }}
        onPointerUp={() => (drag.current = null)}
        // A pointer the browser took away (a touch turned into a scroll, the capture lost to
        // another window) ends the orbit as a release does.
        onPointerCancel={() => (drag.current = null)}
        onLostPointerCapture={() => (drag.current = null)}
        onWheel={(e) => setView((v) => wheel(v, e.deltaY))}
        onDoubleClick={() => setView({ ...DEFAULT_VIEW })}
        onKeyDown={(e) => {
          const next = keyView(view, e.key);
          if (!next) return;
          e.preventDefault();
          setView(next);
        }}
      >
        {status.kind === 'ready' && <canvas ref={canvas} className="qv-model-canvas" />}
        {status.kind === 'loading' && <Spinner text={status.text} />}
        {status.kind === 'failed' && (
          <div className="qv-lib-unavailable" role="alert">
            <span>{status.error}</span>
            <button type="button" onClick={() => setAttempt((a) => a + 1)}>
              Retry preview
            </button>
          </div>
        )}
      </div>
      <div className="qv-model-hint">
        <span>Drag to orbit · Scroll to zoom</span>
        <button type="button" onClick={() => setView({ ...DEFAULT_VIEW })}>
          Reset view
        </button>
      </div>
    </Modal>
  );
}
