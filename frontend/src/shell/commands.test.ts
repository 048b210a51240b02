import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  commandForKey,
  isEditableTarget,
  matchesAccelerator,
  parseAccelerator,
  registerCommand,
  runCommand,
  sortedCommands,
  useCommandRegistry,
  type KeyLike,
} from './commands';
import { clearLogRing, recentLogRecords, setLogForwarder } from './logger';

setLogForwarder(async () => null);

function key(k: string, mods: Partial<KeyLike> = {}): KeyLike {
  return { key: k, code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

afterEach(() => {
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
  clearLogRing();
});

describe('accelerators', () => {
  it.each([
    ['CmdOrCtrl+=', key('=', { ctrlKey: true }), true],
    ['CmdOrCtrl+=', key('=', { metaKey: true }), true],
    ['CmdOrCtrl+=', key('='), false],
    ['CmdOrCtrl+S', key('S', { ctrlKey: true }), true],
    ['CmdOrCtrl+S', key('s', { ctrlKey: true, shiftKey: true }), false],
    ['Ctrl+S', key('s', { ctrlKey: true, metaKey: true }), false],
    ['Alt+[', key('„', { altKey: true, code: 'BracketLeft' }), true],
    ['Alt+[', key('x', { altKey: true, code: 'KeyX' }), false],
    ['[', key('„', { code: 'BracketLeft' }), false],
    ['CmdOrCtrl+Alt+1', key('¡', { ctrlKey: true, altKey: true, code: 'Digit1' }), true],
    ['Shift+?', key('?', { shiftKey: true }), true],
    [' cmdorctrl + shift + z ', key('Z', { ctrlKey: true, shiftKey: true }), true],
    ['Delete', key('Delete'), true],
  ])('%s against %o is %s', (text, event, expected) => {
    const acc = parseAccelerator(text);
    expect(acc).not.toBeNull();
    expect(matchesAccelerator(acc!, event)).toBe(expected);
  });

  it('ignores an accelerator without a key and lets the last key win', () => {
    expect(parseAccelerator('Ctrl+Shift')).toBeNull();
    expect(parseAccelerator('Ctrl++')).toBeNull();
    expect(parseAccelerator('A+B')?.key).toBe('b');
  });
});

describe('registry', () => {
  it('sorts by menu path label by label, shorter prefix first, no path first', () => {
    const h = () => {};
    registerCommand({ id: 'c', label: 'c', menuPath: ['File', 'Save'], handler: h });
    registerCommand({ id: 'b', label: 'b', menuPath: ['Edit', 'Undo'], handler: h });
    registerCommand({ id: 'a', label: 'a', menuPath: ['File'], handler: h });
    registerCommand({ id: 'z', label: 'z', handler: h });
    expect(sortedCommands().map((c) => c.id)).toEqual(['z', 'b', 'a', 'c']);
  });

  it('keeps the later of two registrations of one id', async () => {
    const first = vi.fn();
    const second = vi.fn();
    registerCommand({ id: 'x', label: 'X', handler: first });
    registerCommand({ id: 'x', label: 'X', handler: second });
    expect(await runCommand('x')).toBe(true);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });

  it('answers false for unknown, disabled, throwing commands and logs them', async () => {
    registerCommand({ id: 'off', label: 'Off', enabled: () => false, handler: () => {} });
    registerCommand({
      id: 'boom',
      label: 'Boom',
      handler: async () => {
        throw new Error('bad');
      },
    });
    expect(await runCommand('nope')).toBe(false);
    expect(await runCommand('off')).toBe(false);
    expect(await runCommand('boom')).toBe(false);
    const messages = recentLogRecords().map((r) => r.message);
    expect(messages).toContain('unknown command id');
    expect(messages).toContain('command handler threw');
  });

  it('a removal drops only its own registration', () => {
    const remove = registerCommand({ id: 'x', label: 'X', handler: () => {} });
    registerCommand({ id: 'x', label: 'X2', handler: () => {} });
    remove();
    expect(useCommandRegistry.getState().commands.get('x')?.label).toBe('X2');
  });
});

describe('shortcut dispatch', () => {
  it('first match in menu-path order wins; a disabled first match lets the key pass', () => {
    let enabled = true;
    registerCommand({ id: 'second', label: 'B', shortcut: 'CmdOrCtrl+K', menuPath: ['B'], handler: () => {} });
    registerCommand({ id: 'first', label: 'A', shortcut: 'CmdOrCtrl+K', menuPath: ['A'], enabled: () => enabled, handler: () => {} });
    expect(commandForKey(key('k', { ctrlKey: true }))?.id).toBe('first');
    enabled = false;
    expect(commandForKey(key('k', { ctrlKey: true }))).toBeNull();
  });

  it('a throwing enabled rule counts as disabled and a throwing visible rule skips', () => {
    registerCommand({
      id: 'a',
      label: 'A',
      shortcut: 'Q',
      menuPath: ['A'],
      visible: () => {
        throw new Error('v');
      },
      handler: () => {},
    });
    registerCommand({
      id: 'b',
      label: 'B',
      shortcut: 'Q',
      menuPath: ['B'],
      enabled: () => {
        throw new Error('e');
      },
      handler: () => {},
    });
    expect(commandForKey(key('q'))).toBeNull();
    const messages = recentLogRecords().map((r) => r.message);
    expect(messages).toContain('command visible() predicate threw — skipping');
    expect(messages).toContain('command enabled() predicate threw — treating as disabled');
  });

  it('tells editable fields', () => {
    const el = (tag: string, attrs: Record<string, unknown> = {}) =>
      ({
        tagName: tag.toUpperCase(),
        isContentEditable: false,
        readOnly: false,
        disabled: false,
        getAttribute: (n: string) => (attrs[n] as string | undefined) ?? null,
        ...attrs,
      }) as unknown as EventTarget;
    expect(isEditableTarget(el('input'))).toBe(true);
    expect(isEditableTarget(el('input', { type: 'number' }))).toBe(true);
    expect(isEditableTarget(el('input', { type: 'checkbox' }))).toBe(false);
    expect(isEditableTarget(el('input', { readOnly: true }))).toBe(false);
    expect(isEditableTarget(el('textarea', { disabled: true }))).toBe(false);
    expect(isEditableTarget(el('div', { isContentEditable: true }))).toBe(true);
    expect(isEditableTarget(el('button'))).toBe(false);
  });
});
