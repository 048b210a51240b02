import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { getCommand, isEditableTarget, matchesAccelerator, parseAccelerator, type KeyLike } from './commands';
import { inClosedDialog } from './openDialog';

type DialogKey = KeyLike & Pick<Event, 'preventDefault' | 'stopPropagation' | 'target'>;

/**
 * Keeps the browser's own undo and redo from Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y (Cmd on macOS)
 * pressed on a control that is not a text field, where the editor's shortcuts do not get them
 * either. The browser undoes the text typed last anywhere in the page, not only in the focused
 * field: Ctrl+Z on a switch of the settings took the last letter off a Text layer's text behind
 * the dialog. In a text field the key stays the field's own undo.
 */
export function keepBrowserUndoOut(e: DialogKey): void {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || isEditableTarget(e.target)) return;
  const key = e.key.toLowerCase();
  if (key === 'z' || (key === 'y' && !e.shiftKey)) e.preventDefault();
}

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
  keepBrowserUndoOut(e);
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
 * Whether a key is Escape pressed on a select list that is closed. A list closed by a choice is
 * still sliding shut for a moment, and until it is gone it comes before its dialog in the view
 * library's Escape order: the Escape meant for the dialog went to the list, closed already, and the
 * dialog stayed open. An open list keeps its Escape (it closes with it) and never gets here.
 */
export function escapeOnClosedList(e: Pick<KeyboardEvent, 'key' | 'target'>): boolean {
  if (e.key !== 'Escape') return false;
  const el = e.target instanceof Element ? e.target : null;
  return el?.getAttribute('role') === 'combobox' && el.getAttribute('aria-expanded') !== 'true';
}

/**
 * The keys of a dialog of the view library: those pressed on its controls, and those pressed while
 * the dialog itself has the focus, which it takes when its text is clicked (it holds its content
 * and so is outside the scope drawn around that; there Ctrl+Z undid an edit of the project behind
 * the unsaved-changes question). With `onClose`, Escape on a closed select list closes the dialog
 * (see `escapeOnClosedList`).
 */
function DialogKeyScope(props: { passCommands: readonly string[]; onClose?: () => void; children: ReactNode }) {
  const scope = useRef<HTMLDivElement>(null);
  const passCommands = useRef(props.passCommands);
  passCommands.current = props.passCommands;
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useEffect(() => {
    const dialog = scope.current?.closest<HTMLElement>('[role="dialog"]');
    if (!dialog) return;
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (e.target === dialog && !inClosedDialog(dialog)) keepKeysInDialog(e, passCommands.current);
    };
    dialog.addEventListener('keydown', onKeyDown);
    return () => dialog.removeEventListener('keydown', onKeyDown);
  }, []);
  return (
    <div
      ref={scope}
      onKeyDown={(e) => {
        // The focus stays on the control of a closed dialog until the browser moves it: the keys
        // pressed meanwhile go to the editor (Ctrl+, right after Escape closed the settings
        // reopened nothing).
        if (inClosedDialog(scope.current)) return;
        const close = onClose.current;
        if (close && !e.nativeEvent.isComposing && escapeOnClosedList(e)) {
          // Handled here, before the library's Escape order on the window would give it to the list.
          e.preventDefault();
          e.stopPropagation();
          close();
          return;
        }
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

/**
 * A `modalRender` for dialogs whose keys stay in them; see `keepKeysInDialog`. `onClose` is the
 * dialog's own closing, for the Escape pressed on one of its select lists.
 */
export function dialogKeyScope(passCommands: readonly string[] = [], onClose?: () => void): (node: ReactNode) => ReactNode {
  if (passCommands.length === 0 && !onClose) return keepAllKeys;
  return (node) => (
    <DialogKeyScope passCommands={passCommands} onClose={onClose}>
      {node}
    </DialogKeyScope>
  );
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
