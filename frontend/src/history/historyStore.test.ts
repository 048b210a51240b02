import { beforeEach, describe, expect, it } from 'vitest';
import { clearLogRing, recentLogRecords, setLogForwarder } from '../shell/logger';
import type { StackItem } from '../stores/layerStackStore';
import { emptySnapshot, HISTORY_LIMIT, SNAPSHOT_WARN_CHARS, SNAPSHOT_WARN_LAYERS, setHistoryBinding, useHistoryStore, withoutHistory, type HistorySnapshot } from './historyStore';

setLogForwarder(async () => null);

let value = 0;
const applied: number[] = [];

function snap(): HistorySnapshot {
  return { ...emptySnapshot(), items: [{ id: 'l', kind: 'effect', value }] };
}

beforeEach(() => {
  value = 0;
  applied.length = 0;
  setHistoryBinding({
    takeSnapshot: snap,
    applySnapshot: async (s) => {
      value = s.items[0].value as number;
      applied.push(value);
    },
  });
  useHistoryStore.getState().resetHistory();
});

const h = () => useHistoryStore.getState();

function edit(v: number, key?: string) {
  value = v;
  h().recordHistoryStep(`Set ${v}`, key);
}

describe('history', () => {
  it('one coalescing key gives one step however many values pass', async () => {
    for (let v = 1; v <= 40; v++) edit(v, 'param::l::value');
    expect(h().undoStack).toHaveLength(1);
    await h().undo();
    expect(value).toBe(0);
  });

  it('keeps 100 steps after 101 distinct edits', async () => {
    for (let v = 1; v <= HISTORY_LIMIT + 1; v++) edit(v);
    expect(h().undoStack).toHaveLength(HISTORY_LIMIT);
    let steps = 0;
    while (h().canUndo) {
      await h().undo();
      steps++;
    }
    expect(steps).toBe(HISTORY_LIMIT);
    expect(value).toBe(1);
  });

  it('a new edit after an undo empties redo; redo re-applies', async () => {
    edit(1);
    edit(2);
    await h().undo();
    expect(value).toBe(1);
    expect(h().canRedo).toBe(true);
    await h().redo();
    expect(value).toBe(2);
    await h().undo();
    edit(5);
    expect(h().redoStack).toHaveLength(0);
    expect(h().canRedo).toBe(false);
  });

  // The restored state stays an undo point: an edit of the same control after an undo or a
  // redo starts a step of its own instead of overwriting the restored one.
  it.each([
    { name: 'after an undo', moves: ['undo'] as const, restored: 1 },
    { name: 'after an undo and a redo', moves: ['undo', 'undo', 'redo'] as const, restored: 1 },
  ])('an edit with the restored step\'s key $name starts a new step', async ({ moves, restored }) => {
    edit(1, 'param::l::value');
    edit(2, 'param::l::other');
    for (const move of moves) await h()[move]();
    expect(value).toBe(restored);
    edit(3, 'param::l::value');
    edit(4, 'param::l::value');
    await h().undo();
    expect(value).toBe(restored);
    await h().undo();
    expect(value).toBe(0);
  });

  it('undo is unavailable while a modal edit is open', async () => {
    edit(1);
    const end = h().beginModalEdit('Canvas size');
    expect(h().canUndo).toBe(false);
    await h().undo();
    expect(value).toBe(1);
    end();
    end();
    expect(h().modalEditDepth).toBe(0);
    expect(h().canUndo).toBe(true);
  });

  // A reset or a clear closes the modal edits open before it; ending one of them afterwards
  // leaves a modal edit opened after the reset open.
  it.each([['reset', () => h().resetHistory('New project', 'project_created')], ['clear', () => h().clearHistory()]])(
    'a modal edit closed by a %s leaves a later one open when it ends',
    async (_name, close) => {
      const stale = h().beginModalEdit('Brush stroke');
      close();
      edit(1);
      edit(2);
      const end = h().beginModalEdit('Canvas size');
      stale();
      expect(h().modalEditDepth).toBe(1);
      expect(h().canUndo).toBe(false);
      end();
      expect(h().canUndo).toBe(true);
    },
  );

  it('records nothing inside withoutHistory or while applying, sync or async', async () => {
    withoutHistory(() => edit(1));
    await withoutHistory(async () => {
      await Promise.resolve();
      edit(2);
    });
    expect(h().undoStack).toHaveLength(0);
    expect(h().isApplying).toBe(false);
    expect(() => withoutHistory(() => { throw new Error('x'); })).toThrow('x');
    expect(h().isApplying).toBe(false);
  });

  it('overlapping undos and unrecorded actions turn recording back on only when the last ends', async () => {
    const pending: (() => void)[] = [];
    setHistoryBinding({
      takeSnapshot: snap,
      applySnapshot: (s) =>
        new Promise<void>((resolve) =>
          pending.push(() => {
            value = s.items[0].value as number;
            resolve();
          }),
        ),
    });
    edit(1);
    edit(2);
    edit(3);
    const first = h().undo();
    const second = h().undo();
    let release: () => void = () => {};
    const load = withoutHistory(() => new Promise<void>((resolve) => (release = resolve)));
    // They end in the order they began: the first undo, the second, then the load.
    pending.shift()!();
    await first;
    expect(h().isApplying).toBe(true);
    pending.shift()!();
    await second;
    expect(h().isApplying).toBe(true);
    release();
    await load;
    expect(h().isApplying).toBe(false);
    expect(value).toBe(1);
    edit(7);
    expect(h().current?.label).toBe('Set 7');
    expect(h().undoStack).toHaveLength(2);
  });

  it('reset keeps one entry with its label; clear empties everything', () => {
    edit(1);
    h().resetHistory('New project', 'project_created');
    expect(h().current?.label).toBe('New project');
    expect(h().undoStack).toHaveLength(0);
    h().clearHistory();
    expect(h().current).toBeNull();
  });

  describe('warns of a snapshot over 1 MiB of a document of 50 layers or more, wherever they sit', () => {
    // One layer carrying the bulk, the others small; `count` layers in all.
    const layers = (count: number): StackItem[] =>
      Array.from({ length: count }, (_, i) => ({ id: `l${i}`, kind: 'effect', ...(i === 0 ? { text: 'x'.repeat(SNAPSHOT_WARN_CHARS) } : {}) }) as StackItem);
    const host = (inner: StackItem[]): StackItem => ({ id: 'host', kind: 'effect', mask: { id: 'm', children: inner } }) as StackItem;
    const group = (inner: StackItem[]): StackItem => ({ id: 'g', kind: 'group', children: inner }) as StackItem;
    const cases: { where: string; items: StackItem[]; warned: boolean }[] = [
      { where: 'on the stack', items: layers(SNAPSHOT_WARN_LAYERS), warned: true },
      { where: 'in a group', items: [group(layers(SNAPSHOT_WARN_LAYERS - 1))], warned: true },
      { where: 'in the mask of a layer', items: [host(layers(SNAPSHOT_WARN_LAYERS - 1))], warned: true },
      { where: 'one short, in a mask', items: [host(layers(SNAPSHOT_WARN_LAYERS - 2))], warned: false },
    ];
    it.each(cases)('$where', ({ items, warned }) => {
      clearLogRing();
      h().capture({ ...emptySnapshot(), items }, 'Big edit');
      const warnings = recentLogRecords().filter((r) => r.message === 'snapshot size exceeds threshold');
      expect(warnings).toHaveLength(warned ? 1 : 0);
    });
  });
});
