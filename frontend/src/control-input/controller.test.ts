import { afterEach, describe, expect, it } from 'vitest';
import { historyMark } from '../history/gestureHistory';
import { useHistoryStore } from '../history/historyStore';
import { useProjectStore } from '../stores/projectStore';
import { mappingRuntime } from './controller';

describe('control and the open document', () => {
  afterEach(() => mappingRuntime.turnOff());
  // An open project with its history, and control on.
  const turnedOn = () => {
    useProjectStore.setState({ currentProject: { name: 'p' } as never, isLoading: false });
    useHistoryStore.getState().resetHistory();
    mappingRuntime.phase = 'on';
  };

  it('stays on through a save, which only keeps the editor busy while it writes, through undo and a relink; a close turns it off', async () => {
    turnedOn();
    useHistoryStore.getState().rewriteSnapshots((snapshot) => ({ ...snapshot }));
    useHistoryStore.getState().recordHistoryStep('Controller adjustment');
    await useHistoryStore.getState().undo();
    useProjectStore.setState({ isLoading: true });
    useProjectStore.setState({ isLoading: false, isDirty: false });
    expect(mappingRuntime.phase).toBe('on');
    useProjectStore.setState({ currentProject: null });
    expect(mappingRuntime.phase).toBe('off');
  });

  it('stays on when a drag that changed nothing takes back its step, also the first of a fresh history', () => {
    turnedOn();
    const restore = historyMark();
    useHistoryStore.getState().recordHistoryStep('Changed Blur: amount to 40', 'drag::1');
    restore();
    expect(useHistoryStore.getState().undoStack).toEqual([]);
    expect(mappingRuntime.phase).toBe('on');
  });

  it.each<[string, () => void]>([
    ['a new or opened document (its history starts afresh)', () => useHistoryStore.getState().resetHistory('New project', 'project_created')],
    ['another source (the history is cleared)', () => useHistoryStore.getState().clearHistory('source_replaced')],
  ])('turns off for %s', (_name, change) => {
    turnedOn();
    change();
    expect(mappingRuntime.phase).toBe('off');
  });
});
