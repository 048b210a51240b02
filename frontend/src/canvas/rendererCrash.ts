// Renderer crash reports: the same source and error within 2000 ms count once; from the
// third consecutive crash on the stack is disabled so the user can edit out of the bad
// state. Every successful canvas render resets the count.
import { invoke } from '../bridge';
import { maskOf } from '../layers/model';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify, reportError, reportFatal } from '../shell/notify';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { renderManually } from './canvasControls';

const log = createLogger('quorvane::ui::render');

export const CRASH_DEDUP_WINDOW_MS = 2000;
export const CRASHES_BEFORE_DISABLE = 3;
const CRASH_BANNER_KEY = 'renderer-crashed';

export interface CrashPayload {
  error?: string;
  source?: string;
  stack_length?: number;
}

let consecutive = 0;
let lastKey: string | null = null;
let lastAt = -Infinity;

// Every layer, group members and mask layers included; the nodes of a 3D scene are its content,
// not layers, and keep their own switches, so that re-enabling the scene brings it back as it was.
function disableAll(items: StackItem[]): StackItem[] {
  return items.map((item) => {
    const mask = maskOf(item);
    return {
      ...item,
      enabled: false,
      ...(item.kind === 'group' && Array.isArray(item.children) ? { children: disableAll(item.children) } : {}),
      ...(Array.isArray(item.maskChildren) ? { maskChildren: disableAll(item.maskChildren) } : {}),
      ...(mask ? { mask: { ...mask, children: disableAll(mask.children) } } : {}),
    };
  });
}

export function disableWholeStack(): void {
  const store = useLayerStackStore.getState();
  store.setItems(disableAll(store.items));
}

async function clearCache(): Promise<void> {
  try {
    await invoke('clear_effect_cache');
  } catch (error) {
    log.warn('clear_effect_cache failed', { error: errorText(error) });
  }
}

/**
 * Renders the canvas again: a fresh stack array, and a render of it. The automatic renderer
 * follows the stack's content, which a copy leaves as it was, so the copy alone would render
 * nothing.
 */
function rerender(): Promise<void> {
  const store = useLayerStackStore.getState();
  store.setItems([...store.items]);
  return renderManually();
}

export async function openLogFolder(): Promise<void> {
  try {
    const path = await invoke<string>('get_log_directory');
    await invoke('plugin:opener|open_path', { path });
  } catch (error) {
    notify('error', `Couldn't open the log directory: ${errorText(error)}`, { target: 'quorvane::ui::render' });
  }
}

const openLogAction = { label: 'Open log', onClick: () => openLogFolder() };

/** Handles one crash report; answers whether it counted (not a repeat within 2 s). */
export function handleRendererCrash(payload: CrashPayload, now: number = Date.now()): boolean {
  const error = payload.error ?? 'The renderer stopped unexpectedly.';
  const key = `${payload.source ?? ''}\u0000${error}`;
  if (key === lastKey && now - lastAt < CRASH_DEDUP_WINDOW_MS) return false;
  lastKey = key;
  lastAt = now;
  consecutive += 1;
  log.error('renderer-crashed event received', {
    source: payload.source,
    stack_length: payload.stack_length,
    consecutive,
  });
  if (consecutive >= CRASHES_BEFORE_DISABLE) {
    disableWholeStack();
    reportFatal('Renderer keeps crashing — stack disabled', error, payload.source ?? null, {
      remediation:
        "quorvane disabled the effect stack so you can edit out of the bad state. Re-enable layers one at a time once you've removed the culprit.",
      dedupKey: CRASH_BANNER_KEY,
      target: 'quorvane::ui::render',
      actions: [openLogAction],
    });
    return true;
  }
  // Below three the banner may still be replaced by the next crash's report.
  reportError('Renderer crashed', error, payload.source ?? null, {
    remediation:
      'Try clearing the renderer cache and retrying. If this keeps happening, disable the stack and re-enable layers one at a time.',
    dedupKey: CRASH_BANNER_KEY,
    target: 'quorvane::ui::render',
    actions: [
      { label: 'Retry render', primary: true, onClick: () => clearCache().then(rerender) },
      { label: 'Clear cache', onClick: () => clearCache().then(rerender) },
      {
        label: 'Reset stack',
        danger: true,
        onClick: () => {
          disableWholeStack();
          return clearCache();
        },
      },
      openLogAction,
    ],
  });
  return true;
}

export function consecutiveRendererCrashes(): number {
  return consecutive;
}

/** A successful canvas render: the renderer recovered. */
export function noteRenderSucceeded(): void {
  if (consecutive === 0) return;
  log.info('renderer recovered', { previous_consecutive: consecutive });
  consecutive = 0;
}

export function resetRendererCrashesForTests(): void {
  consecutive = 0;
  lastKey = null;
  lastAt = -Infinity;
}
