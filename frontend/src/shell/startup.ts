// Document-level handlers installed before any view exists.
import { useLayerStackStore, findItem } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';
import { useViewModeStore } from '../stores/viewModeStore';
import { createLogger, errorFields } from './logger';
import { errorText, isSilentError } from './commandErrors';
import { reportError, reportWarning } from './notify';
import { startDraggingWindow } from './windowControls';

export const TITLE_BAR_HEIGHT = 32;

const uncaught = createLogger('quorvane::ui::uncaught');

export function contextSnapshot(): Record<string, unknown> {
  const layers = useLayerStackStore.getState();
  const selected = findItem(layers.items, layers.selectedEffectId);
  return {
    selectedEffectId: layers.selectedEffectId,
    selectedKind: selected?.kind ?? null,
    selectedType: selected?.type ?? null,
    previewMode: useTimelineStore.getState().previewMode,
    viewMode: useViewModeStore.getState().mode,
  };
}

const UNCAUGHT_REMEDIATION = "The editor is still running. Copy these details if you'd like to report the issue.";

/** Shows an error that no caller handled on the banner, once per message, over the working page. */
export function reportUncaught(error: unknown): void {
  if (isSilentError(error)) return;
  const detail = errorText(error) || 'Unknown error';
  reportError('Something went wrong', detail, error, {
    dedupKey: `uncaught::${detail}`,
    target: 'quorvane::ui::uncaught',
    remediation: UNCAUGHT_REMEDIATION,
  });
}

function installCatchAll(): void {
  window.addEventListener('error', (event: ErrorEvent) => {
    if (!event.message && !event.error) return;
    uncaught.error('uncaught frontend exception', {
      ...(event.error !== undefined && event.error !== null ? errorFields(event.error) : { error: event.message }),
      source: event.filename,
      line: event.lineno,
      column: event.colno,
      context: contextSnapshot(),
    });
    // Browser notices without a thrown value (a resize observer's skipped delivery) stay in the log.
    if (event.error !== undefined && event.error !== null) reportUncaught(event.error);
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    uncaught.error('unhandled frontend rejection', {
      reason: errorFields(event.reason),
      context: contextSnapshot(),
    });
    reportUncaught(event.reason);
  });
}

const EDITABLE = "input, textarea, [contenteditable]:not([contenteditable='false'])";

function guardAutocorrect(root: ParentNode): void {
  if (root instanceof Element && root.matches(EDITABLE) && root.getAttribute('autocorrect') !== 'off') {
    root.setAttribute('autocorrect', 'off');
  }
  root.querySelectorAll?.(EDITABLE).forEach((el) => {
    if (el.getAttribute('autocorrect') !== 'off') el.setAttribute('autocorrect', 'off');
  });
}

function installAutocorrectGuard(): void {
  guardAutocorrect(document);
  new MutationObserver((mutations) => {
    for (const m of mutations) {
      if (m.type === 'attributes' && m.target instanceof Element) guardAutocorrect(m.target);
      m.addedNodes.forEach((node) => {
        if (node instanceof Element) guardAutocorrect(node);
      });
    }
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['autocorrect', 'contenteditable'],
  });
}

const INTERACTIVE = [
  'button', 'input', 'textarea', 'select', 'a', 'label', 'summary', '[tabindex]',
  "[contenteditable]:not([contenteditable='false'])", '[draggable="true"]',
  ...['button', 'link', 'combobox', 'searchbox', 'textbox', 'slider', 'spinbutton', 'switch', 'tab',
    'checkbox', 'radio', 'menuitem'].map((r) => `[role="${r}"]`),
  '.ant-select', '.ant-cascader', '.ant-input', '.ant-input-number', '.ant-picker', '.ant-color-picker-trigger',
].join(', ');

function installWindowDrag(): void {
  document.addEventListener(
    'mousedown',
    (event: MouseEvent) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      const target = event.target;
      // Drag regions move the window on a single press; a double press toggles maximise.
      const region = target.closest('[data-native-drag-region]');
      if (region) {
        const interactive = target.closest(INTERACTIVE);
        if (event.detail === 1 && (!interactive || !region.contains(interactive))) {
          startDraggingWindow().catch(() => reportWarning('Could not move the app window.'));
        }
        return;
      }
      const header = target.closest('.ant-modal-header, .ant-drawer-header');
      let drag = false;
      if (header) {
        const interactive = target.closest(INTERACTIVE);
        drag = !interactive || !header.contains(interactive);
      } else if (
        event.clientY < TITLE_BAR_HEIGHT &&
        (target.matches('.ant-modal-mask, .ant-modal-wrap, .ant-drawer-mask, .ant-drawer-content-wrapper') ||
          target.classList.contains('ant-modal-wrap'))
      ) {
        drag = true;
      }
      if (!drag) return;
      startDraggingWindow().catch(() => reportWarning('Could not move the app window.'));
    },
    true,
  );
}

export function installDocumentHandlers(): void {
  installCatchAll();
  installAutocorrectGuard();
  installWindowDrag();
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  createLogger('quorvane::ui::boot').info('frontend boot', { userAgent: navigator.userAgent });
}
