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
