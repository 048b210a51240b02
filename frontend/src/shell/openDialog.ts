// A dialog that is closing: its motion plays, or it is hidden once that has ended. The focus
// stays on its control until the browser moves it (on the next rendering step, or in some web
// views not before the next click), and the keys pressed meanwhile are no longer the dialog's.
const CLOSED_DIALOG = '[class*="-leave"], [style*="display: none"]';

/** Whether `el` is inside one of `dialogs` (a selector) and that dialog is open, not closing. */
export function inOpenDialog(el: Element | null | undefined, dialogs = '[role="dialog"]'): boolean {
  if (!el?.closest?.(dialogs)) return false;
  return el.closest(CLOSED_DIALOG) === null;
}

/** Whether `el` is inside a dialog that has closed. */
export function inClosedDialog(el: Element | null | undefined): boolean {
  return Boolean(el?.closest?.('[role="dialog"]')) && !inOpenDialog(el);
}
