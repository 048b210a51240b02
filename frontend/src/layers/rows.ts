// Display names of layers and the flattened rows of the layers panel.
import type { StackItem } from '../stores/layerStackStore';
import { subEffectKeyOfLayer } from '../effects/catalogue';
import { getEffectDefinition } from '../effects/definitions';
import { ROOT, maskKey, maskOf, type MaskGroup } from './model';
import { sceneName } from './sceneName';

export type StackOrder = 'bottom-to-top' | 'top-to-bottom';

const MEDIA_NAMES = new Set(['Base Image', 'Base Video', 'Image', 'Video', 'Live Video', 'Media']);
const TRAIL_NAMES = new Set(['Optics', 'Motion Trails', 'Temporal Motion Trails']);

function params(item: StackItem): Record<string, unknown> {
  return (item.parameters as Record<string, unknown> | undefined) ?? {};
}

export function displayName(item: StackItem): string {
  const name = typeof item.name === 'string' ? item.name : '';
  if (item.kind === 'group') return name.trim() || 'Group';
  if (item.kind === 'portal') return name || (item.role === 'output' ? 'Portal Output' : 'Portal Input');
  if (item.kind === 'scene3d') return sceneName(item);
  const p = params(item);
  if (item.type === 'image') {
    if (name && !MEDIA_NAMES.has(name)) return name;
    const kind = p.sourceKind;
    if (kind === 'live') return 'Live Video';
    if (kind === 'video') return item.locked ? 'Base Video' : 'Video';
    if (item.locked) return 'Base Image';
    return kind === 'image' || p.assetId || p.assetPath ? 'Image' : 'Media';
  }
  if (item.type === 'surface' && p.effectType === 'motion_trails' && p.usesTemporalFrames === true) {
    return name && !TRAIL_NAMES.has(name) ? name : 'Temporal Motion Trails';
  }
  const def = getEffectDefinition(item.type);
  const options = def?.subEffects ?? [];
  if (name && name !== def?.label && !options.some((o) => o.label === name)) return name;
  const key = subEffectKeyOfLayer(item);
  const option = options.find((o) => o.value === key);
  return option?.label ?? def?.label ?? String(item.type ?? '').replace(/_/g, ' ');
}

export type LayerRow =
  | { kind: 'item'; id: string; parentId: string | null; depth: number; item: StackItem; posInSet: number; setSize: number }
  | { kind: 'mask'; id: string; parentId: string | null; depth: number; hostId: string; hostName: string; mask: MaskGroup }
  | { kind: 'end'; id: string; parentId: string | null; depth: number; container: string };

/**
 * Rows of the tree for display: each level from its last item to its first for
 * "bottom-to-top", in array order otherwise; a mask folder row follows its host (after an
 * expanded group's children), its layers follow unless collapsed; end rows close every
 * expanded group and mask and the stack ("root::end").
 */
export function flattenRows(items: StackItem[], order: StackOrder, maskCollapsedIds: readonly string[] = []): LayerRow[] {
  const rows: LayerRow[] = [];
  const ordered = (list: StackItem[]) => (order === 'bottom-to-top' ? [...list].reverse() : list);
  const level = (list: StackItem[], parentId: string | null, depth: number) => {
    const shown = ordered(list);
    for (let i = 0; i < shown.length; i++) {
      const item = shown[i];
      rows.push({ kind: 'item', id: item.id, parentId, depth, item, posInSet: i + 1, setSize: shown.length });
      const expandedGroup = item.kind === 'group' && !item.collapsed;
      if (expandedGroup) {
        level(item.children ?? [], item.id, depth + 1);
      }
      const mask = maskOf(item);
      if (mask) {
        const inside = expandedGroup && (item.children?.length ?? 0) > 0;
        const maskDepth = inside ? depth + 1 : depth;
        const id = maskKey(item.id);
        rows.push({ kind: 'mask', id, parentId, depth: maskDepth, hostId: item.id, hostName: displayName(item), mask });
        if (!maskCollapsedIds.includes(item.id)) {
          level(mask.children, id, maskDepth + 1);
          rows.push({ kind: 'end', id: `${id}::end`, parentId: id, depth: maskDepth + 1, container: id });
        }
      }
      if (expandedGroup) rows.push({ kind: 'end', id: `${item.id}::end`, parentId: item.id, depth: depth + 1, container: item.id });
    }
  };
  level(items, null, 0);
  rows.push({ kind: 'end', id: 'root::end', parentId: null, depth: 0, container: ROOT });
  return rows;
}
