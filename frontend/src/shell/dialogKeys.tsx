import type { KeyboardEvent, ReactNode } from 'react';
import { getCommand, matchesAccelerator, parseAccelerator } from './commands';

/**
 * Keys pressed in a modal dialog act on the dialog only: the editor's shortcuts, the arrow-key
 * nudge and the transport keys behind it never see them (Delete on a button of a dialog removed
 * the selected layers of the open project). Escape and Tab go on to the dialog's own closing and
 * focus handling, and the shortcuts of `passCommands` (commands that act on the open dialog) go
 * on to the shortcut dispatcher. Escape is marked as used, so the dispatcher leaves it to the
 * dialog (closing a dialog also cleared the canvas view mode behind it).
 */
export function keepKeysInDialog(e: KeyboardEvent, passCommands: readonly string[] = []): void {
  if (e.key === 'Escape') {
    e.preventDefault();
    return;
  }
  if (e.key === 'Tab') return;
  for (const id of passCommands) {
    const shortcut = getCommand(id)?.shortcut;
    const acc = shortcut ? parseAccelerator(shortcut) : null;
    if (acc && matchesAccelerator(acc, e)) return;
  }
  e.stopPropagation();
}

function keepAllKeys(node: ReactNode): ReactNode {
  return <div onKeyDown={(e) => keepKeysInDialog(e)}>{node}</div>;
}

/** A `modalRender` for dialogs whose keys stay in them; see `keepKeysInDialog`. */
export function dialogKeyScope(passCommands: readonly string[] = []): (node: ReactNode) => ReactNode {
  if (passCommands.length === 0) return keepAllKeys;
  return (node) => <div onKeyDown={(e) => keepKeysInDialog(e, passCommands)}>{node}</div>;
}

/**
 * The `tooltip` of a slider in a modal dialog: none (the number field beside it shows the value).
 * The view library's value tip is open while the slider has the focus or the pointer, and an open
 * tip comes before the dialog in the library's Escape order without closing on Escape itself: the
 * Escape that should close the dialog did nothing.
 */
export const NO_SLIDER_TIP = { formatter: null } as const;

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Tab and Shift+Tab in a modal dialog of the editor's own (one drawn over a backdrop) go round
 * its controls: from the last to the first and back. Tab does not leave the dialog for the
 * controls behind its backdrop, where the keys acted on the editor and Escape no longer closed it.
 */
export function keepTabInDialog(e: KeyboardEvent, dialog: HTMLElement | null): void {
  if (e.key !== 'Tab' || !dialog) return;
  const controls = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
  if (controls.length === 0) return;
  // The dialog itself (focused when it opens) counts as before its first control.
  const at = controls.indexOf(document.activeElement as HTMLElement);
  if (e.shiftKey ? at <= 0 : at < 0 || at === controls.length - 1) {
    e.preventDefault();
    controls[e.shiftKey ? controls.length - 1 : 0]!.focus();
  }
}
