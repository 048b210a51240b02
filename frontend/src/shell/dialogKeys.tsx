import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { getCommand, matchesAccelerator, parseAccelerator, type KeyLike } from './commands';

type DialogKey = KeyLike & Pick<Event, 'preventDefault' | 'stopPropagation'>;

/**
 * Keys pressed in a modal dialog act on the dialog only: the editor's shortcuts, the arrow-key
 * nudge and the transport keys behind it never see them (Delete on a button of a dialog removed
 * the selected layers of the open project). Escape and Tab go on to the dialog's own closing and
 * focus handling, and the shortcuts of `passCommands` (commands that act on the open dialog) go
 * on to the shortcut dispatcher. Escape is marked as used, so the dispatcher leaves it to the
 * dialog (closing a dialog also cleared the canvas view mode behind it).
 */
export function keepKeysInDialog(e: DialogKey, passCommands: readonly string[] = []): void {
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

/**
 * Tab on the last control of a modal dialog of the view library goes round to its first control.
 * The library pulls the focus back only when it lands on a control behind the dialog; the dialog
 * is the last thing in the page, so Tab from its last control left the focus on the page itself,
 * where the next key (Ctrl+Z, Space) acted on the editor behind the open dialog. Shift+Tab, which
 * lands on a control behind the dialog, is left to the library.
 */
function keepTabAtDialogEnd(e: KeyboardEvent<HTMLElement>): void {
  if (e.key !== 'Tab' || e.shiftKey || e.defaultPrevented) return;
  const controls = focusableControls(e.currentTarget);
  if (controls.length === 0 || document.activeElement !== controls[controls.length - 1]) return;
  e.preventDefault();
  controls[0]!.focus();
}

/**
 * The keys of a dialog of the view library: those pressed on its controls, and those pressed while
 * the dialog itself has the focus, which it takes when its text is clicked (it holds its content
 * and so is outside the scope drawn around that; there Ctrl+Z undid an edit of the project behind
 * the unsaved-changes question).
 */
function DialogKeyScope(props: { passCommands: readonly string[]; children: ReactNode }) {
  const scope = useRef<HTMLDivElement>(null);
  const passCommands = useRef(props.passCommands);
  passCommands.current = props.passCommands;
  useEffect(() => {
    const dialog = scope.current?.closest<HTMLElement>('[role="dialog"]');
    if (!dialog) return;
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (e.target === dialog) keepKeysInDialog(e, passCommands.current);
    };
    dialog.addEventListener('keydown', onKeyDown);
    return () => dialog.removeEventListener('keydown', onKeyDown);
  }, []);
  return (
    <div
      ref={scope}
      onKeyDown={(e) => {
        keepTabAtDialogEnd(e);
        keepKeysInDialog(e, passCommands.current);
      }}
    >
      {props.children}
    </div>
  );
}

const NO_COMMANDS: readonly string[] = [];

function keepAllKeys(node: ReactNode): ReactNode {
  return <DialogKeyScope passCommands={NO_COMMANDS}>{node}</DialogKeyScope>;
}

/** A `modalRender` for dialogs whose keys stay in them; see `keepKeysInDialog`. */
export function dialogKeyScope(passCommands: readonly string[] = []): (node: ReactNode) => ReactNode {
  if (passCommands.length === 0) return keepAllKeys;
  return (node) => <DialogKeyScope passCommands={passCommands}>{node}</DialogKeyScope>;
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

// The controls of a dialog that Tab reaches, in page order (hidden ones left out).
function focusableControls(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/**
 * Tab and Shift+Tab in a modal dialog of the editor's own (one drawn over a backdrop) go round
 * its controls: from the last to the first and back. Tab does not leave the dialog for the
 * controls behind its backdrop, where the keys acted on the editor and Escape no longer closed it.
 */
export function keepTabInDialog(e: KeyboardEvent, dialog: HTMLElement | null): void {
  if (e.key !== 'Tab' || !dialog) return;
  const controls = focusableControls(dialog);
  if (controls.length === 0) return;
  // The dialog itself (focused when it opens) counts as before its first control.
  const at = controls.indexOf(document.activeElement as HTMLElement);
  if (e.shiftKey ? at <= 0 : at < 0 || at === controls.length - 1) {
    e.preventDefault();
    controls[e.shiftKey ? controls.length - 1 : 0]!.focus();
  }
}
