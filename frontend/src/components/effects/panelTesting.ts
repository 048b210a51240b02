// Shared set-up of the panel tests: a history that snapshots the layer store, a quiet log.
import { setHistoryBinding, useHistoryStore } from '../../history/historyStore';
import { setLogForwarder } from '../../shell/logger';
import { useLayerStackStore } from '../../stores/layerStackStore';

export function resetPanelTestState(): void {
  setLogForwarder(async () => {});
  setHistoryBinding({ takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as never, applySnapshot: async () => {} });
  useHistoryStore.getState().resetHistory();
}

/** The labels of the steps recorded since the reset. */
export function historyLabels(): string[] {
  const s = useHistoryStore.getState();
  return [...s.undoStack, s.current].filter((e) => e && e.label !== 'Initial state').map((e) => e!.label);
}
