// Library previews of shapes, materials and environments: rendered natively, cached per kind
// and id, at most two requests at once, one shared request per key.
import { useEffect, useState, type CSSProperties } from 'react';
import { invoke } from '../../../bridge';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';

const log = createLogger('quorvane::ui::scene3d');

/** Kinds of library items the native side renders a preview of; "logo" is a built-in 3D logo. */
export type PreviewKind = 'shape' | 'material' | 'environment' | 'logo';
export const MAX_PREVIEW_REQUESTS = 2;

const cache = new Map<string, Promise<string>>();
const waiting: (() => void)[] = [];
let active = 0;

function slot(): Promise<void> {
  if (active < MAX_PREVIEW_REQUESTS) {
    active += 1;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(() => resolve()));
}

function release(): void {
  const next = waiting.shift();
  if (next) next();
  else active -= 1;
}

/** The preview as a data address; a failed one is forgotten so that it can be retried. */
export function libraryPreview(kind: PreviewKind, id: string): Promise<string> {
  const key = `${kind}:${id}`;
  const cached = cache.get(key);
  if (cached) return cached;
  const run = (async () => {
    await slot();
    try {
      const b64 = await invoke<string>('generate_scene3d_library_preview', { kind, id });
      if (typeof b64 !== 'string' || !b64) throw 'empty preview';
      return b64.startsWith('data:') ? b64 : `data:image/png;base64,${b64}`;
    } finally {
      release();
    }
  })();
  cache.set(key, run);
  run.catch((err) => {
    cache.delete(key);
    log.warn('library preview failed', { kind, id, error: errorText(err) });
  });
  return run;
}

export function resetLibraryPreviewsForTests(): void {
  cache.clear();
  waiting.length = 0;
  active = 0;
}

const BOX: CSSProperties = { display: 'inline-flex', flexDirection: 'column', alignItems: 'flex-start', gap: 2, flex: 'none', fontSize: 10, lineHeight: 1.2, opacity: 0.85 };

/**
 * The rendered preview of one library item: its picture, or that it failed, with a retry that
 * asks again. An answer counts only for the item and the attempt it was asked for; `enabled`
 * false asks nothing.
 */
export function useLibraryPreview(kind: PreviewKind, id: string, enabled = true): { url: string | null; failed: boolean; loading: boolean; retry: () => void } {
  const [result, setResult] = useState<{ key: string; url: string | null } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const key = `${kind}:${id}:${attempt}`;
  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    libraryPreview(kind, id).then(
      (url) => alive && setResult({ key, url }),
      () => alive && setResult({ key, url: null }),
    );
    return () => {
      alive = false;
    };
  }, [kind, id, key, enabled]);
  const own = result?.key === key ? result : null;
  return { url: own?.url ?? null, failed: own !== null && own.url === null, loading: own === null, retry: () => setAttempt((n) => n + 1) };
}

/** The preview of one library option; `retry` false leaves out the retry button (inside another control). */
export function LibraryPreview(props: { kind: PreviewKind; id: string; swatch?: string; retry?: boolean; size?: number }) {
  const size = props.size ?? 48;
  const state = useLibraryPreview(props.kind, props.id, props.id !== 'custom');
  if (props.id === 'custom') return <span className="qv-library-swatch" style={{ display: 'inline-block', width: Math.round((size * 2) / 3), height: Math.round((size * 2) / 3), background: props.swatch ?? '#ffffff' }} />;
  if (state.url) return <img className="qv-library-preview" src={state.url} alt="" width={size} height={size} />;
  if (state.failed)
    return (
      <span className="qv-library-preview-failed" style={{ ...BOX, width: size * 2 }}>
        Preview unavailable
        {props.retry !== false && (
          <button
            type="button"
            style={{ fontSize: 10, padding: '0 4px' }}
            onClick={(e) => {
              e.stopPropagation();
              state.retry();
            }}
          >
            Retry preview
          </button>
        )}
      </span>
    );
  return (
    <span className="qv-library-preview-loading" style={{ ...BOX, width: size * 2 }}>
      Rendering preview…
    </span>
  );
}
