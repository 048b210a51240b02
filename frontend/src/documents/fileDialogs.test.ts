// One file dialog at a time: a picker asked for while another is still up (the second click of
// a double click on Open Project, New from media or an effect's file button) shows nothing and
// answers as cancelled; once the first has answered, or failed, the next one is asked for.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./testBridge')).testBridge);
const { handlers, calls } = await import('./testBridge');
const { setLogForwarder } = await import('../shell/logger');
const { openFileDialog, saveFileDialog } = await import('./fileDialogs');
const { pickMediaAsNewDocument, pickProject } = await import('./openMedia');

setLogForwarder(async () => null);

const OPEN = 'plugin:dialog|open';
const SAVE = 'plugin:dialog|save';
const dialogCalls = () => calls.filter((c) => c.name === OPEN || c.name === SAVE).map((c) => c.name);

// The first picker stays up until `answer` is called with what the person chose.
let answer: (value: unknown) => void = () => {};
let fail: (error: unknown) => void = () => {};

beforeEach(() => {
  handlers.clear();
  calls.length = 0;
  let first = true;
  for (const name of [OPEN, SAVE]) {
    handlers.set(name, () => {
      if (!first) return name === OPEN ? ['/second.png'] : '/second.png';
      first = false;
      return new Promise((resolve, reject) => {
        answer = resolve;
        fail = reject;
      });
    });
  }
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

const open = () => openFileDialog({ title: 'Open' });
const save = () => saveFileDialog({ defaultPath: 'shot.png' });

describe('a file dialog asked for while another is up', () => {
  it.each([
    ['an open after an open', open, open, OPEN, []],
    ['a save after an open', open, save, OPEN, null],
    ['an open after a save', save, open, SAVE, []],
    ['a save after a save', save, save, SAVE, null],
  ] as const)('%s answers as cancelled without a second chooser', async (_what, first, second, shown, cancelled) => {
    const up = first();
    await vi.waitFor(() => expect(dialogCalls()).toEqual([shown]));
    await expect(second()).resolves.toEqual(cancelled);
    expect(dialogCalls()).toEqual([shown]);
    answer(shown === OPEN ? ['/chosen.png'] : '/chosen.png');
    await expect(up).resolves.toEqual(shown === OPEN ? ['/chosen.png'] : '/chosen.png');
  });

  it('a double click on Open Project or New from media shows one chooser; the next click after it answered shows another', async () => {
    const firstPick = pickProject();
    await vi.waitFor(() => expect(dialogCalls()).toEqual([OPEN]));
    await expect(pickProject()).resolves.toBe(false);
    await expect(pickMediaAsNewDocument()).resolves.toBe(false);
    expect(dialogCalls()).toEqual([OPEN]);
    answer(null);
    await expect(firstPick).resolves.toBe(false);
    await expect(open()).resolves.toEqual(['/second.png']);
    expect(dialogCalls()).toEqual([OPEN, OPEN]);
  });

  it('a chooser that failed lets the next one show', async () => {
    const up = save();
    await vi.waitFor(() => expect(dialogCalls()).toEqual([SAVE]));
    await expect(open()).resolves.toEqual([]);
    fail('the window did not answer in time');
    await expect(up).rejects.toBe('the window did not answer in time');
    await expect(save()).resolves.toBe('/second.png');
    expect(dialogCalls()).toEqual([SAVE, SAVE]);
  });
});
