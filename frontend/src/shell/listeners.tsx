// The listener views of the editor: each renders nothing and exists for its side effects.
import { useEffect, useRef } from 'react';
import { invoke, listen, type NativeEvent, type Unlisten } from '../bridge';
import { confirmDocumentMayGo, LOCATING_BEFORE_CLOSE } from '../documents/projectActions';
import { useHistoryStore } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useTextBoundsStore, type TextBoundsPayload } from '../stores/textBoundsStore';
import { useAnimationStore } from '../timeline/animationStore';
import { useViewModeStore } from '../stores/viewModeStore';
import { useShapeSelectionStore } from '../canvas/overlays/shapeSelectionStore';
import { errorText } from './commandErrors';
import { createLogger } from './logger';
import { reportError } from './notify';

const shellLog = createLogger('quorvane::ui::shell');

// Subscribes while mounted; a registration that completes after unmount unregisters at once.
export function useNativeEvent<T>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
  onSubscribed?: () => void,
  failureMessage = `failed to subscribe to ${event.replace(/^quorvane:/, '')} event`,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  const subscribed = useRef(onSubscribed);
  subscribed.current = onSubscribed;
  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | null = null;
    listen<T>(event, (e) => latest.current(e))
      .then((stop) => {
        if (!mounted) {
          stop();
          return;
        }
        unlisten = stop;
        subscribed.current?.();
      })
      .catch((err: unknown) => shellLog.error(failureMessage, { error: errorText(err) }));
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [event, failureMessage]);
}

export function TextBoundsListener() {
  useNativeEvent<TextBoundsPayload>('quorvane:text-bounds', ({ payload }) =>
    useTextBoundsStore.getState().applyEvent(payload),
  );
  const items = useLayerStackStore((s) => s.items);
  useEffect(() => useTextBoundsStore.getState().pruneTo([...items, ...restorableItems()]), [items]);
  return null;
}

/**
 * The layers of every step the undo history holds. A layer that an undo or redo brings back
 * keeps its id and parameters, so its picture comes from the effect cache and sends no
 * measurement: its text measurements are kept while a step can bring it back.
 */
function restorableItems(): StackItem[] {
  const { current, undoStack, redoStack } = useHistoryStore.getState();
  return [current, ...undoStack, ...redoStack].flatMap((entry) => entry?.snapshot.items ?? []);
}

const liveness = createLogger('quorvane::lifecycle::liveness');

export function LivenessResponder() {
  useEffect(() => {
    invoke('ack_webview_alive', { nonce: 0 }).catch((err: unknown) =>
      liveness.warn('initial liveness ack failed', { error: errorText(err) }),
    );
  }, []);
  useNativeEvent<number>('quorvane:liveness-ping', ({ payload }) => {
    invoke('ack_webview_alive', { nonce: payload }).catch((err: unknown) =>
      liveness.warn('liveness ack failed', { error: errorText(err) }),
    );
  });
  return null;
}

// The unsaved-changes question of the document before the app closes; answers false when the
// exit must stop ("Cancel", a save that failed or was cancelled, or a missing source being
// located, which the person is told). The window stays open and the next close asks again.
function mayExit(): Promise<boolean> {
  return confirmDocumentMayGo(LOCATING_BEFORE_CLOSE, 'closing');
}

export function createExitFlow(approve: () => Promise<unknown>) {
  let running: Promise<void> | null = null;
  return () => {
    running ??= (async () => {
      try {
        if (await mayExit()) await approve();
      } catch (err) {
        reportError("Couldn't close project: " + errorText(err), '', err, { target: 'quorvane::ui::shell' });
      } finally {
        running = null;
      }
    })();
    return running;
  };
}

export function AppExitGuard() {
  const flow = useRef(createExitFlow(() => invoke('approve_app_exit')));
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      invoke('set_app_exit_guard_ready', { ready: false }).catch((err: unknown) =>
        shellLog.warn('set_app_exit_guard_ready failed', { error: errorText(err) }),
      );
    };
  }, []);
  useNativeEvent<null>(
    'quorvane:request-app-exit',
    () => void flow.current(),
    () => {
      invoke('set_app_exit_guard_ready', { ready: true })
        .then(() => {
          if (!mounted.current) return invoke('set_app_exit_guard_ready', { ready: false });
        })
        .catch((err: unknown) => shellLog.warn('set_app_exit_guard_ready failed', { error: errorText(err) }));
    },
  );
  return null;
}

export function ViewModeClearer() {
  const selectedCount = useLayerStackStore((s) => s.selectedEffectIds.length);
  const mode = useViewModeStore((s) => s.mode);
  useEffect(() => {
    if (selectedCount === 0 && mode !== 'off') useViewModeStore.getState().clear();
  }, [selectedCount, mode]);
  return null;
}

// Whenever the layer list changes, the shapes selected per layer shrink to those that still exist.
export function ShapeSelectionPruner() {
  const items = useLayerStackStore((s) => s.items);
  useEffect(() => useShapeSelectionStore.getState().pruneTo(items), [items]);
  return null;
}

const memoryGuard = createLogger('quorvane::lifecycle::memory-guard');

/** While the page is hidden, the playback frames it cached and the renderer's effect cache go. */
export function releaseCachesWhenHidden(): void {
  if (document.visibilityState !== 'hidden') return;
  useAnimationStore.getState().onCacheInvalidate?.();
  invoke('clear_effect_cache').catch((err: unknown) =>
    memoryGuard.warn('clear_effect_cache failed', { error: errorText(err) }),
  );
  memoryGuard.info('window hidden — released effect caches to reduce memory pressure');
}

export function MemoryGuard() {
  useEffect(() => {
    document.addEventListener('visibilitychange', releaseCachesWhenHidden);
    return () => document.removeEventListener('visibilitychange', releaseCachesWhenHidden);
  }, []);
  return null;
}

function isToggle(el: Element): boolean {
  return (
    el.hasAttribute('aria-pressed') ||
    el.hasAttribute('aria-checked') ||
    el.getAttribute('role') === 'switch' ||
    el.getAttribute('data-tooltip-preserve-on-click') === 'true'
  );
}

export function TooltipCloser() {
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      if (!(event.target instanceof Element)) return;
      const button = event.target.closest('button, [role="button"]');
      if (!button || isToggle(button)) return;
      const trigger = button.closest('.ant-tooltip-open') ?? (button.classList.contains('ant-tooltip-open') ? button : null);
      if (!trigger) return;
      setTimeout(() => {
        trigger.dispatchEvent(new PointerEvent('pointerout', { bubbles: true }));
        trigger.dispatchEvent(new MouseEvent('mouseout', { bubbles: true }));
        trigger.dispatchEvent(new MouseEvent('mouseleave', { bubbles: false }));
      }, 0);
    };
    document.addEventListener('click', onClick, true);
    return () => document.removeEventListener('click', onClick, true);
  }, []);
  return null;
}
