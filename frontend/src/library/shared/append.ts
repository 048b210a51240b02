// Appends library items to the top level of the stack as one undo step.
import { recordHistoryStep } from '../../history/historyStore';
import { insertAt, renumberOrders, ROOT } from '../../layers/model';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useAnimationStore } from '../../timeline/animationStore';
import type { AnimationProject } from '../../timeline/types';

/**
 * Inserts `added` (at the end of the top level unless `at` says where), selects them,
 * writes the timeline when given and records one history step.
 */
export function appendWithHistory(
  added: StackItem[],
  label: string,
  options: { project?: AnimationProject | null; at?: { container: string; index: number } } = {},
): void {
  const items = useLayerStackStore.getState().items;
  const at = options.at ?? { container: ROOT, index: items.length };
  useLayerStackStore.setState({ items: renumberOrders(insertAt(items, at.container, at.index, added)) });
  const ids = added.map((i) => i.id);
  useLayerStackStore.setState({ selectedEffectIds: ids, selectedEffectId: ids.at(-1) ?? null });
  if (options.project !== undefined) {
    useAnimationStore.setState({ project: options.project });
    useAnimationStore.getState().onCacheInvalidate?.();
  }
  useProjectStore.getState().markDirty();
  recordHistoryStep(label);
}
