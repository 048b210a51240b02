import { useEffect, useRef } from 'react';
import { create } from 'zustand';
import { createLogger, errorFields } from './logger';
import { inClosedDialog } from './openDialog';

// The command registry: every action reachable from a menu, a shortcut or the native menu
// bar, with its label, shortcut, menu path and availability.

const log = createLogger('quorvane::ui::commands');

export interface Command {
  id: string;
  label: string;
  shortcut?: string;
  menuPath?: string[];
  enabled?: () => boolean;
  visible?: () => boolean;
  /** False: the key's own repeats while it is held down do not run it again (default true). */
  repeatable?: boolean;
  /**
   * True: the shortcut's key is kept from the page also while the command is unavailable
   * (outside text fields the key then does nothing rather than the browser's own action).
   */
  keepsKeyWhenDisabled?: boolean;
  handler: () => unknown;
}

interface CommandRegistryState {
  commands: Map<string, Command>;
  version: number;
}

export const useCommandRegistry = create<CommandRegistryState>(() => ({
  commands: new Map(),
  version: 0,
}));

let sortedCache: { commands: Map<string, Command>; list: Command[] } | null = null;

function comparePaths(a: string[] | undefined, b: string[] | undefined): number {
  const pa = a ?? [];
  const pb = b ?? [];
  const n = Math.min(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const c = pa[i].localeCompare(pb[i]);
    if (c !== 0) return c;
  }
  return pa.length - pb.length;
}

/** The registered commands sorted by menu path, label by label in the locale's order. */
export function sortedCommands(): Command[] {
  const { commands } = useCommandRegistry.getState();
  if (sortedCache && sortedCache.commands === commands) return sortedCache.list;
  const list = [...commands.values()].sort((a, b) => comparePaths(a.menuPath, b.menuPath));
  sortedCache = { commands, list };
  return list;
}

export function getCommand(id: string): Command | undefined {
  return useCommandRegistry.getState().commands.get(id);
}

/** Adds a command (replacing one of the same id); answers its removal. */
export function registerCommand(command: Command): () => void {
  const { commands, version } = useCommandRegistry.getState();
  const next = new Map(commands);
  next.set(command.id, command);
  useCommandRegistry.setState({ commands: next, version: version + 1 });
  return () => {
    const state = useCommandRegistry.getState();
    if (state.commands.get(command.id) !== command) return;
    const after = new Map(state.commands);
    after.delete(command.id);
    useCommandRegistry.setState({ commands: after, version: state.version + 1 });
  };
}

/** A rule's answer; a rule that throws answers `fallback` and is logged with `message`. */
export function evaluateRule(rule: (() => boolean) | undefined, message: string, id: string, fallback = false): boolean {
  if (!rule) return true;
  try {
    return rule() !== false;
  } catch (err) {
    log.warn(message, { id, ...errorFields(err) });
    return fallback;
  }
}

export function isCommandEnabled(command: Command): boolean {
  return evaluateRule(command.enabled, 'command enabled() predicate threw — treating as disabled', command.id);
}

/** Runs a command by id: false when unknown, disabled, or its handler threw. */
export async function runCommand(id: string): Promise<boolean> {
  const command = getCommand(id);
  if (!command) {
    log.warn('unknown command id', { id });
    return false;
  }
  if (!isCommandEnabled(command)) return false;
  try {
    await command.handler();
    return true;
  } catch (err) {
    log.error('command handler threw', { id, ...errorFields(err) });
    return false;
  }
}

export interface CommandRow extends Omit<Command, 'enabled' | 'visible' | 'handler'> {
  enabled?: () => boolean;
  visible?: () => boolean;
  handler: () => unknown;
}

/** Registers a command for the view's life; the latest handler and rules are always used. */
export function useCommand(row: CommandRow): void {
  const latest = useRef(row);
  latest.current = row;
  const { id, label, shortcut, repeatable, keepsKeyWhenDisabled } = row;
  const pathKey = row.menuPath?.join('\u0000') ?? null;
  useEffect(() => {
    const menuPath = pathKey === null ? undefined : pathKey.split('\u0000');
    return registerCommand({
      id,
      label,
      shortcut,
      menuPath,
      repeatable,
      keepsKeyWhenDisabled,
      enabled: () => (latest.current.enabled ? latest.current.enabled() : true),
      visible: () => (latest.current.visible ? latest.current.visible() : true),
      handler: () => latest.current.handler(),
    });
  }, [id, label, shortcut, pathKey, repeatable, keepsKeyWhenDisabled]);
  // Rules that read the view's own state change with its renders; a changed answer raises the
  // registry's version so that the native menu follows.
  const availability = useRef<string | null>(null);
  useEffect(() => {
    const answer = (rule: (() => boolean) | undefined) => {
      try {
        return rule ? String(rule() !== false) : 'true';
      } catch {
        return 'false';
      }
    };
    const now = `${answer(latest.current.visible)}|${answer(latest.current.enabled)}`;
    if (availability.current !== null && availability.current !== now) {
      useCommandRegistry.setState((s) => ({ version: s.version + 1 }));
    }
    availability.current = now;
  });
}

// ---- Accelerators ----

export interface Accelerator {
  cmdOrCtrl: boolean;
  cmd: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

export function parseAccelerator(text: string): Accelerator | null {
  const acc: Accelerator = { cmdOrCtrl: false, cmd: false, ctrl: false, shift: false, alt: false, key: '' };
  for (const raw of text.split('+')) {
    const part = raw.trim().toLowerCase();
    if (part === '') continue;
    if (part === 'cmdorctrl' || part === 'commandorcontrol') acc.cmdOrCtrl = true;
    else if (part === 'cmd' || part === 'command' || part === 'meta' || part === 'super') acc.cmd = true;
    else if (part === 'ctrl' || part === 'control') acc.ctrl = true;
    else if (part === 'shift') acc.shift = true;
    else if (part === 'alt' || part === 'option') acc.alt = true;
    else acc.key = part;
  }
  return acc.key === '' ? null : acc;
}

const PHYSICAL_CODES: Record<string, string> = {
  '[': 'BracketLeft',
  ']': 'BracketRight',
  '\\': 'Backslash',
  ';': 'Semicolon',
  "'": 'Quote',
  ',': 'Comma',
  '.': 'Period',
  '/': 'Slash',
};

function codeOfKey(key: string): string | null {
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  return PHYSICAL_CODES[key] ?? null;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function matchesAccelerator(acc: Accelerator, event: KeyLike): boolean {
  if (acc.cmdOrCtrl && !acc.cmd && !acc.ctrl) {
    if (!event.ctrlKey && !event.metaKey) return false;
  } else if (acc.cmd || acc.ctrl) {
    if (event.metaKey !== acc.cmd || event.ctrlKey !== acc.ctrl) return false;
  } else if (event.ctrlKey || event.metaKey) {
    return false;
  }
  if (event.shiftKey !== acc.shift || event.altKey !== acc.alt) return false;
  if ((event.key ?? '').toLowerCase() === acc.key) return true;
  if (acc.alt) {
    const code = codeOfKey(acc.key);
    if (code !== null && event.code === code) return true;
  }
  return false;
}

const acceleratorCache = new Map<string, Accelerator | null>();

function acceleratorOf(text: string): Accelerator | null {
  let acc = acceleratorCache.get(text);
  if (acc === undefined) {
    acc = parseAccelerator(text);
    acceleratorCache.set(text, acc);
  }
  return acc;
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', '']);

/**
 * Whether the key goes to an editable field rather than to shortcuts. A field of a dialog that
 * has closed keeps the focus until the browser moves it, and the keys pressed meanwhile go to the
 * editor: Ctrl+, pressed right after Escape closed the save dialog from its name field reopened
 * nothing.
 */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (inClosedDialog(el)) return false;
  if (el.isContentEditable || el.getAttribute?.('contenteditable') === 'true' || el.getAttribute?.('contenteditable') === '') {
    return true;
  }
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea') {
    const ta = el as HTMLTextAreaElement;
    return !ta.readOnly && !ta.disabled;
  }
  if (tag === 'input') {
    const input = el as HTMLInputElement;
    const type = (input.getAttribute('type') ?? '').toLowerCase();
    return TEXT_INPUT_TYPES.has(type) && !input.readOnly && !input.disabled;
  }
  return false;
}

function firstCommandForKey(event: KeyLike): Command | null {
  for (const command of sortedCommands()) {
    if (!command.shortcut) continue;
    const acc = acceleratorOf(command.shortcut);
    if (!acc) continue;
    if (!evaluateRule(command.visible, 'command visible() predicate threw — skipping', command.id)) continue;
    if (matchesAccelerator(acc, event)) return command;
  }
  return null;
}

/** The command a key event selects, or null. A disabled first match answers null. */
export function commandForKey(event: KeyLike): Command | null {
  const command = firstCommandForKey(event);
  return command && isCommandEnabled(command) ? command : null;
}

// Open and not already closing (a closing pop-up plays its leave motion).
const OPEN_LIBRARY_POPUPS =
  '.ant-dropdown:not(.ant-dropdown-hidden):not([class*="-leave"]), .ant-popover:not(.ant-popover-hidden):not([class*="-leave"])';

/** The window key-down listener of the shortcuts. */
export function handleShortcutKeyDown(event: KeyboardEvent): void {
  try {
    if (isEditableTarget(event.target) || isEditableTarget(document.activeElement)) return;
    // A control that already used the key (an open list closing on Escape) keeps it.
    if (event.defaultPrevented) return;
    // So does an open drop-down menu, popover or colour picker of the view library, which
    // closes on Escape through a window listener of its own.
    if (event.key === 'Escape' && document.querySelector(OPEN_LIBRARY_POPUPS)) return;
    const command = firstCommandForKey(event);
    if (!command) return;
    if (!isCommandEnabled(command)) {
      if (command.keepsKeyWhenDisabled) event.preventDefault();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (event.repeat && command.repeatable === false) return;
    void Promise.resolve()
      .then(() => command.handler())
      .catch((err: unknown) => log.error('command handler threw', { id: command.id, ...errorFields(err) }));
  } catch (err) {
    log.error('keydown handler threw — shortcut dispatch failed', errorFields(err));
  }
}

export function useShortcutDispatcher(): void {
  useEffect(() => {
    window.addEventListener('keydown', handleShortcutKeyDown);
    return () => window.removeEventListener('keydown', handleShortcutKeyDown);
  }, []);
}

/** The label of a shortcut as a menu shows it ("Ctrl+S"). */
export function shortcutLabel(shortcut: string | undefined, mac = false): string {
  if (!shortcut) return '';
  const acc = parseAccelerator(shortcut);
  if (!acc) return '';
  const parts: string[] = [];
  if (acc.cmdOrCtrl) parts.push(mac ? '⌘' : 'Ctrl');
  if (acc.ctrl) parts.push('Ctrl');
  if (acc.cmd) parts.push(mac ? '⌘' : 'Meta');
  if (acc.alt) parts.push(mac ? '⌥' : 'Alt');
  if (acc.shift) parts.push(mac ? '⇧' : 'Shift');
  parts.push(acc.key.length === 1 ? acc.key.toUpperCase() : acc.key.charAt(0).toUpperCase() + acc.key.slice(1));
  return parts.join('+');
}
