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

/** A drawn parameter row of a panel, by its parameter path. */
export const rowAt = (c: HTMLElement, path: string) => c.querySelector<HTMLElement>(`.qv-param-row[data-parameter-path="${path}"]`);
/** The tooltip of a row's label (null without one). */
export const tooltipAt = (c: HTMLElement, path: string) => rowAt(c, path)?.querySelector('.qv-param-label')?.getAttribute('title') ?? null;
/** The section headers drawn, in order, without their chevrons. */
export const sectionTitles = (c: HTMLElement) => [...c.querySelectorAll('.qv-section-divider .qv-section-title')].map((e) => e.textContent?.replace(/^[▾▸]/, ''));
