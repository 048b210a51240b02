import { useEffect, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { keepBrowserUndoOut } from './dialogKeys';

/**
 * Keys pressed in an open pop-up (a context menu, a cascading effects panel, a quick-controls
 * panel) act on the pop-up only: the editor's shortcuts, the arrow-key nudge and the transport
 * keys on the window never see them (Delete on a menu item also removed the selected layers,
 * Space on one also started playback, the arrows that walk a menu also stepped the playhead).
 * Escape goes on to the pop-up's closing (`usePopupEscape`) and Tab to the browser's focus
 * handling; `passes` hands on keys of the pop-up's own layer that act on the window. Ctrl+Z and
 * the redo keys reach neither the editor's undo nor the browser's, which took the last letter off
 * a Text layer's text behind a context menu (see `keepBrowserUndoOut`).
 */
export function keepKeysInPopup(e: ReactKeyboardEvent, passes?: (e: ReactKeyboardEvent) => boolean): void {
  if (e.key === 'Escape' || e.key === 'Tab') return;
  if (passes?.(e)) return;
  keepBrowserUndoOut(e);
  e.stopPropagation();
}

// The pop-ups open now that close on Escape through `usePopupEscape`.
let openPopups = 0;

/**
 * Escape closes an open pop-up, and only the pop-up. The listener is on the document: after the
 * controls inside it, which keep an Escape they used (an open list closing marks the key used,
 * and the pop-up stays), and before the editor's shortcuts on the window, which leave a key
 * marked used (the Escape that closed a menu also cleared the canvas view mode).
 */
export function usePopupEscape(open: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!open) return;
    openPopups += 1;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      openPopups -= 1;
      document.removeEventListener('keydown', onKey);
    };
  }, [open, onClose]);
}

/**
 * Whether a pop-up that closes on Escape (`usePopupEscape`) is open. A panel under it that also
 * closes on Escape from the document (the details drawer of a library panel) leaves the key to
 * it: the drawer's listener, added first, took the Escape and the layer context menu opened over
 * the drawer stayed open.
 */
export function popupOpen(): boolean {
  return openPopups > 0;
}

/**
 * Gives the focus back to `opener` (the control that had it when the pop-up opened) as the
 * pop-up closes, when the focus is inside `popup` or already dropped to the page: a closing
 * pop-up that holds the focus takes it away with it, and the keys then went to the page. A
 * focus that has moved elsewhere stays there, and an opener no longer in the page gets nothing.
 * `popup` is the pop-up's element, or a selector of its parts where some live in portals.
 */
export function giveFocusBack(opener: HTMLElement | null | undefined, popup: Element | string | null | undefined): void {
  const at = document.activeElement;
  const inside = typeof popup === 'string' ? Boolean(at?.closest(popup)) : (popup?.contains(at) ?? false);
  const inPopup = !at || at === document.body || inside;
  if (opener?.isConnected && inPopup) opener.focus({ preventScroll: true });
}

/**
 * Runs the item chosen in a menu once the key or click that chose it has been handled. A dialog
 * the item opens then comes after the menu's closing: the Enter that chose the item no longer
 * also presses the button the new dialog has just focused (its close button, which closed the
 * dialog or answered its question "Cancel" at once), and a menu still sliding shut no longer
 * takes the dialog's first Escape.
 */
export function afterMenuChoice(run: () => unknown): void {
  setTimeout(() => void run());
}
