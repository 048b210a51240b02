// The layers panel: the stack as a tree of rows with selection, visibility, drag and drop
// (pointer after 8 px, or the keyboard: Space, arrows, Space) and the row context menus.
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { lazy, memo, Suspense, useCallback, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { hasMaskTarget } from '../canvas/canvasCommands';
import { iconOfLayer, LineIcon } from '../effects/icons';
import { isEditableTarget, runCommand, getCommand } from '../shell/commands';
import { notify } from '../shell/notify';
import type { SmartPresetRequest } from '../components/effects/group/SmartPresetBuilder';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import * as actions from './actions';
import { STALE_TEXT, useLayerStatusStore } from './layerStatus';
import { LayerContextMenu, type MenuRequest } from './LayerContextMenu';
import { layersById, maskOf } from './model';
import { flattenRows, displayName, type LayerRow } from './rows';
import './layers.css';

/** Panel state another feature drives: the stock-media import status. */
export const useLayersPanelStore = create<{ importingStockMedia: boolean }>(() => ({ importingStockMedia: false }));

const INDENT = 12;

// What a row shows of its layer; a change of anything else (a parameter value) leaves the
// panel as it is.
const SHOWN_MEMBERS = ['id', 'kind', 'type', 'name', 'enabled', 'locked', 'collapsed', 'selfContained', 'presetId'] as const;

function sameMaskAsShown(a: ReturnType<typeof maskOf>, b: ReturnType<typeof maskOf>): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if (k !== 'children' && a[k] !== b[k]) return false;
  return sameStackAsShown(a.children, b.children);
}

function sameItemAsShown(a: StackItem, b: StackItem): boolean {
  if (a === b) return true;
  for (const k of SHOWN_MEMBERS) if (a[k] !== b[k]) return false;
  if (Boolean(a.macro) !== Boolean(b.macro)) return false;
  if (displayName(a) !== displayName(b) || iconOfLayer(a) !== iconOfLayer(b)) return false;
  return sameStackAsShown(a.children ?? [], b.children ?? []) && sameMaskAsShown(maskOf(a), maskOf(b));
}

/** Whether the panel shows two stacks alike: the same rows, names, icons, states and order. */
export function sameStackAsShown(a: readonly StackItem[], b: readonly StackItem[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameItemAsShown(a[i], b[i])) return false;
  return true;
}

/** The stack as the panel last showed it, kept while a new stack shows the same. */
function useShownItems(): StackItem[] {
  const last = useRef<StackItem[] | null>(null);
  const select = useCallback((s: { items: StackItem[] }) => {
    if (last.current === null || !sameStackAsShown(last.current, s.items)) last.current = s.items;
    return last.current;
  }, []);
  return useLayerStackStore(select);
}

function useRows(): LayerRow[] {
  const items = useShownItems();
  const collapsed = useLayerStackStore((s) => s.maskCollapsedItemIds);
  const order = useSettingsStore((s) => s.layerStackOrder);
  return useMemo(() => flattenRows(items, order === 'top-to-bottom' ? 'top-to-bottom' : 'bottom-to-top', collapsed), [items, order, collapsed]);
}

// ---- selection ----

/** The keys held with a click (or with Enter on a focused row) that pick how the selection changes. */
type SelectKeys = Pick<MouseEvent, 'metaKey' | 'ctrlKey' | 'shiftKey'>;

function clickSelect(rows: LayerRow[], id: string, e: SelectKeys): void {
  const { selectedEffectIds, selectedEffectId } = useLayerStackStore.getState();
  if (e.metaKey || e.ctrlKey) {
    const next = selectedEffectIds.includes(id) ? selectedEffectIds.filter((s) => s !== id) : [...selectedEffectIds, id];
    actions.setSelection(next, next.includes(id) ? id : (next.at(-1) ?? null));
    return;
  }
  if (e.shiftKey && selectedEffectId) {
    const ids = rows.filter((r) => r.kind !== 'end').map((r) => r.id);
    const a = ids.indexOf(selectedEffectId);
    const b = ids.indexOf(id);
    if (a >= 0 && b >= 0) {
      const range = ids.slice(Math.min(a, b), Math.max(a, b) + 1);
      actions.setSelection(range, selectedEffectId);
      return;
    }
  }
  if (selectedEffectIds.length === 1 && selectedEffectIds[0] === id) actions.setSelection([]);
  else actions.setSelection([id], id);
}

function toggleVisibility(item: StackItem): void {
  const { selectedEffectIds } = useLayerStackStore.getState();
  const enabled = item.enabled === false;
  const ids = selectedEffectIds.includes(item.id) && selectedEffectIds.length > 1 ? selectedEffectIds : [item.id];
  actions.setEnabledFor(ids, enabled);
}

// ---- rows ----

/** Enter on a focused row selects it as a click does; keys pressed on its buttons stay theirs. */
function selectOnEnter(e: KeyboardEvent, id: string, onClick: (id: string, e: SelectKeys) => void): void {
  if (e.key !== 'Enter' || e.target !== e.currentTarget || e.repeat) return;
  e.preventDefault();
  onClick(id, e);
}

interface RowProps {
  row: LayerRow;
  top: number;
  selected: boolean;
  onClick: (id: string, e: SelectKeys) => void;
  onMenu: (row: LayerRow, e: MouseEvent) => void;
}

function visibilityLabel(item: StackItem): string {
  if (item.locked) return 'Layer visibility locked';
  const hidden = item.enabled === false;
  if (item.kind === 'group') return hidden ? 'Show group' : 'Hide group';
  return hidden ? 'Show layer' : 'Hide layer';
}

function StatusBadges({ item }: { item: StackItem }) {
  const keyframed = useLayerStatusStore((s) => s.keyframedIds.includes(item.id));
  const stale = useLayerStatusStore((s) => s.staleIds.includes(item.id));
  const work = useLayerStatusStore((s) => s.work[item.id]);
  const animated = useTimelineStore((s) => s.previewMode !== 'still');
  const staleText = stale && item.type ? STALE_TEXT[item.type] : undefined;
  return (
    <>
      {keyframed && animated && (
        <span className="qv-layer-badge-icon" role="img" aria-label="Has keyframes" title="Has keyframes">
          ◆
        </span>
      )}
      {staleText && (
        <span className="qv-layer-badge" title={staleText}>
          STALE
        </span>
      )}
      {work && (
        <span className="qv-layer-spinner" role="status" aria-label={work === 'processing' ? 'Processing layer' : 'Rendering layer'} />
      )}
    </>
  );
}

// A row re-renders when its layer, place or selection changes, not when the list is rebuilt.
const sameRow = (a: RowProps, b: RowProps) =>
  a.top === b.top &&
  a.selected === b.selected &&
  a.onClick === b.onClick &&
  a.onMenu === b.onMenu &&
  a.row.id === b.row.id &&
  a.row.depth === b.row.depth &&
  (a.row.kind !== 'item' || b.row.kind !== 'item' || (a.row.posInSet === b.row.posInSet && a.row.setSize === b.row.setSize)) &&
  (a.row.kind === 'item' && b.row.kind === 'item' ? a.row.item === b.row.item : a.row === b.row);

const ItemRow = memo(function ItemRow({ row, top, selected, onClick, onMenu }: RowProps) {
  const item = (row as Extract<LayerRow, { kind: 'item' }>).item;
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: row.id, disabled: item.locked === true });
  const hidden = item.enabled === false;
  const isGroup = item.kind === 'group';
  const icon = item.kind === 'effect' ? iconOfLayer(item) : item.kind === 'portal' ? 'interface.portal_layer' : item.kind === 'scene3d' ? 'interface.scene3d' : null;
  const name = displayName(item);
  return (
    <div
      ref={setNodeRef}
      className={`qv-layer-row${selected ? ' qv-selected' : ''}${hidden ? ' qv-hidden' : ''}${isDragging ? ' qv-dragging' : ''}`}
      style={{ top, paddingLeft: 6 + row.depth * INDENT, transform: CSS.Translate.toString(transform), transition }}
      data-row-id={row.id}
      data-tour-id="layer-row"
      {...attributes}
      {...listeners}
      onKeyDown={(e) => {
        listeners?.onKeyDown?.(e);
        if (!isDragging) selectOnEnter(e, row.id, onClick);
      }}
      // A locked layer does not move but stays selectable.
      aria-disabled={undefined}
      role="treeitem"
      aria-selected={selected}
      aria-label={name}
      aria-level={row.depth + 1}
      aria-posinset={(row as Extract<LayerRow, { kind: 'item' }>).posInSet}
      aria-setsize={(row as Extract<LayerRow, { kind: 'item' }>).setSize}
      aria-expanded={isGroup ? !item.collapsed : undefined}
      onClick={(e) => onClick(row.id, e)}
      onContextMenu={(e) => onMenu(row, e)}
    >
      {isGroup ? (
        <button
          type="button"
          className="qv-layer-icon-button"
          aria-label={item.collapsed ? 'Expand group' : 'Collapse group'}
          title={item.selfContained ? 'Self-contained group' : undefined}
          onClick={(e) => {
            e.stopPropagation();
            actions.toggleGroupCollapsed(item.id);
          }}
          onPointerDown={(e) => e.stopPropagation()}
          onKeyDown={(e) => (e.key === ' ' || e.key === 'Enter') && e.stopPropagation()}
        >
          <LineIcon iconKey={item.selfContained ? 'interface.self_contained_folder' : 'interface.folder'} size={16} />
        </button>
      ) : (
        <span className="qv-layer-icon">
          <LineIcon iconKey={icon} size={16} />
        </span>
      )}
      <span className="qv-layer-name">{name}</span>
      {isGroup && item.macro ? <span className="qv-layer-badge">Smart preset</span> : null}
      {isGroup && !item.macro && item.presetId ? <span className="qv-layer-badge">Preset</span> : null}
      <StatusBadges item={item} />
      {item.locked ? (
        <span className="qv-layer-badge-icon" aria-label="Locked layer" title="Locked layer" role="img">
          <LineIcon iconKey="interface.lock" size={14} />
        </span>
      ) : null}
      <button
        type="button"
        className="qv-layer-icon-button qv-layer-visibility"
        data-tour-id="layer-visibility-toggle"
        aria-label={visibilityLabel(item)}
        title={visibilityLabel(item)}
        disabled={item.locked === true}
        onClick={(e) => {
          e.stopPropagation();
          toggleVisibility(item);
        }}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => (e.key === ' ' || e.key === 'Enter') && e.stopPropagation()}
      >
        <LineIcon iconKey={hidden ? 'interface.hidden' : 'interface.visible'} size={16} />
      </button>
    </div>
  );
}, sameRow);

const MaskRow = memo(function MaskRow({ row, top, selected, onClick, onMenu }: RowProps) {
  const r = row as Extract<LayerRow, { kind: 'mask' }>;
  const { setNodeRef } = useDroppable({ id: row.id });
  const collapsed = useLayerStackStore((s) => s.maskCollapsedItemIds.includes(r.hostId));
  const disabled = r.mask.disabled === true;
  return (
    <div
      ref={setNodeRef}
      className={`qv-layer-row qv-mask-row${selected ? ' qv-selected' : ''}${disabled ? ' qv-hidden' : ''}`}
      style={{ top, paddingLeft: 6 + row.depth * INDENT }}
      role="treeitem"
      tabIndex={0}
      aria-selected={selected}
      aria-label={`Mask of ${r.hostName}`}
      aria-level={row.depth + 1}
      aria-expanded={!collapsed}
      data-row-id={row.id}
      data-tour-id="mask-folder-row"
      onKeyDown={(e) => selectOnEnter(e, row.id, onClick)}
      onClick={(e) => onClick(row.id, e)}
      onContextMenu={(e) => onMenu(row, e)}
    >
      <button
        type="button"
        className="qv-layer-icon-button"
        aria-label={collapsed ? 'Expand mask folder' : 'Collapse mask folder'}
        onClick={(e) => {
          e.stopPropagation();
          actions.toggleMaskFolder(r.hostId);
        }}
      >
        <LineIcon iconKey="interface.mask" size={16} />
      </button>
      <span className="qv-layer-name">Mask</span>
      <button
        type="button"
        className="qv-layer-icon-button qv-layer-visibility"
        aria-label={disabled ? 'Enable mask' : 'Disable mask'}
        title={disabled ? 'Enable mask' : 'Disable mask'}
        onClick={(e) => {
          e.stopPropagation();
          actions.setMaskDisabled(r.hostId, !disabled);
        }}
      >
        <LineIcon iconKey={disabled ? 'interface.hidden' : 'interface.visible'} size={16} />
      </button>
    </div>
  );
}, sameRow);

function EndRow({ row, top }: { row: LayerRow; top: number }) {
  const { setNodeRef, isOver } = useDroppable({ id: row.id });
  return <div ref={setNodeRef} className={`qv-layer-end${isOver ? ' qv-over' : ''}`} style={{ top, left: row.depth * INDENT }} aria-hidden="true" />;
}

// ---- header ----

function groupButtonLabel(items: StackItem[], ids: string[]): { label: string; ungroup: string | null; enabled: boolean } {
  // The selected layers looked up in one walk of the stack.
  const byId = ids.length ? layersById(items) : new Map<string, StackItem>();
  const layers = ids.map((id) => (id ? (byId.get(id) ?? null) : null)).filter((i): i is StackItem => i !== null);
  if (layers.length === 1 && layers[0].kind === 'group') return { label: 'Ungroup', ungroup: layers[0].id, enabled: true };
  if (layers.length > 1) return { label: `Group ${layers.length} selected layers into a folder`, ungroup: null, enabled: true };
  return { label: 'Group selected layer into a folder', ungroup: null, enabled: layers.length === 1 };
}

function PanelHeader() {
  const group = useLayerStackStore(useShallow((s) => groupButtonLabel(s.items, s.selectedEffectIds)));
  const importing = useLayersPanelStore((s) => s.importingStockMedia);
  const quickMask = useImageStore((s) => s.quickMaskActive);
  // The toggle acts while its command can: an image loaded and a layer with a mask, or a mask
  // folder, selected.
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const maskTarget = useLayerStackStore((s) => hasMaskTarget(s));
  return (
    <div className="qv-layers-header">
      <span className="qv-layers-title">Layers</span>
      {importing && (
        <span className="qv-layers-status" role="status" aria-label="Importing stock media">
          Importing…
        </span>
      )}
      <span className="qv-layers-spacer" />
      <button
        type="button"
        className="qv-layers-tool"
        aria-label="Quick mask preview"
        data-tour-id="quick-mask-toggle"
        aria-pressed={quickMask}
        title="Quick mask preview · Q"
        disabled={!quickMask && !(hasImage && maskTarget)}
        onClick={() => {
          if (getCommand('mask.quickMaskToggle')) void runCommand('mask.quickMaskToggle');
          else notify('info', 'Quick mask preview is not available yet');
        }}
      >
        <LineIcon iconKey="interface.mask" size={16} />
      </button>
      <button type="button" className="qv-layers-tool" aria-label="Add portal split" title="Add portal split" onClick={() => actions.addPortalSplit()}>
        <LineIcon iconKey="interface.portal_layer" size={16} />
      </button>
      <button
        type="button"
        className="qv-layers-tool"
        aria-label={group.label}
        title={group.label}
        disabled={!group.enabled}
        onClick={() => (group.ungroup ? actions.ungroupLayer(group.ungroup) : actions.groupSelected())}
      >
        <LineIcon iconKey="interface.folder" size={16} />
      </button>
    </div>
  );
}

// ---- the "Save Smart Preset" dialog ----

// Loaded the first time it opens.
const SmartPresetBuilder = lazy(() => import('../components/effects/group/SmartPresetBuilder').then((m) => ({ default: m.SmartPresetBuilder })));

async function saveSmartPreset(request: SmartPresetRequest): Promise<{ name: string } | { error?: string }> {
  const { usePresetStore } = await import('../library/presets/presetStore');
  // The dialog's notes are the preset's description.
  const { notes, ...fields } = request;
  const saved = await usePresetStore.getState().saveSmartPreset({ ...fields, ...(notes ? { description: notes } : {}) });
  return saved ? { name: saved.name } : { error: usePresetStore.getState().error ?? undefined };
}

const closeSmartPresetBuilder = () => useDialogStore.getState().setSmartPresetBuilderItemIds(null);

/** The builder over the layers chosen with "Save as Smart Preset…", while they are chosen. */
function SmartPresetDialog() {
  const ids = useDialogStore((s) => s.smartPresetBuilderItemIds);
  if (!ids) return null;
  // Keys pressed in the dialog stay in it: Delete or Backspace on one of its buttons must not
  // remove the layers being saved, nor reach the editor's shortcuts behind it.
  return (
    <div onKeyDown={(e) => e.stopPropagation()}>
      <Suspense fallback={null}>
        <SmartPresetBuilder key={ids.join('|')} itemIds={ids} onClose={closeSmartPresetBuilder} save={saveSmartPreset} />
      </Suspense>
    </div>
  );
}

// ---- panel ----

const ROW_HEIGHT = 28;
const END_HEIGHT = 6;
const OVERSCAN_PX = 400;

const rowHeight = (r: LayerRow) => (r.kind === 'end' ? END_HEIGHT : ROW_HEIGHT);

/**
 * The rows inside the list's viewport (with some margin), placed at their offsets, so a long
 * stack costs what its visible rows cost. Without a measured viewport every row is placed.
 */
function useVisibleRows(rows: LayerRow[], listRef: RefObject<HTMLDivElement | null>, keep: string | null) {
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const update = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    update();
    el.addEventListener('scroll', update, { passive: true });
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      ro?.disconnect();
    };
  }, [listRef, rows.length === 1]);
  const offsets = useMemo(() => {
    const out = new Array<number>(rows.length + 1);
    out[0] = 0;
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + rowHeight(rows[i]);
    return out;
  }, [rows]);
  const total = offsets[rows.length];
  if (view.height === 0) return { total, placed: rows.map((row, i) => ({ row, top: offsets[i] })) };
  const from = view.top - OVERSCAN_PX;
  const to = view.top + view.height + OVERSCAN_PX;
  // The first row that ends after `from`.
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= from) lo = mid + 1;
    else hi = mid;
  }
  const placed: { row: LayerRow; top: number }[] = [];
  for (let i = lo; i < rows.length && offsets[i] < to; i++) placed.push({ row: rows[i], top: offsets[i] });
  // A dragged row stays mounted while it is scrolled away.
  if (keep && !placed.some((p) => p.row.id === keep)) {
    const i = rows.findIndex((r) => r.id === keep);
    if (i >= 0) placed.push({ row: rows[i], top: offsets[i] });
  }
  return { total, placed };
}

export function LayersPanel() {
  const rows = useRows();
  const selectedIds = useLayerStackStore((s) => s.selectedEffectIds);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, {
      coordinateGetter: sortableKeyboardCoordinates,
      keyboardCodes: { start: ['Space'], cancel: ['Escape'], end: ['Space'] },
    }),
  );
  const selected = useMemo(() => new Set(selectedIds), [selectedIds]);
  const sortableIds = useMemo(() => rows.filter((r) => r.kind === 'item').map((r) => r.id), [rows]);
  const onClick = useCallback((id: string, e: SelectKeys) => clickSelect(rowsRef.current, id, e), []);
  const onMenu = useCallback((row: LayerRow, e: MouseEvent) => {
    e.preventDefault();
    const { selectedEffectIds } = useLayerStackStore.getState();
    if (!selectedEffectIds.includes(row.id)) actions.setSelection([row.id], row.id);
    setMenu({ row, x: e.clientX, y: e.clientY });
  }, []);
  const onDragEnd = useCallback((e: DragEndEvent) => {
    setDragging(null);
    if (e.over && e.active.id !== e.over.id) actions.moveRow(rowsRef.current, String(e.active.id), String(e.over.id));
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.key !== 'Delete' && e.key !== 'Backspace') || isEditableTarget(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    actions.deleteSelection();
  };
  const { total, placed } = useVisibleRows(rows, listRef, dragging);
  const empty = rows.length === 1;
  return (
    <div className="qv-layers-panel" data-tour-id="layers-panel" onKeyDown={onKeyDown}>
      <PanelHeader />
      {empty ? (
        <div className="qv-layers-empty">
          <div className="qv-layers-empty-title">No effects added yet</div>
          <div className="qv-layers-empty-text">Click an icon on the left to add an effect</div>
        </div>
      ) : (
        <DndContext
          sensors={sensors}
          collisionDetection={closestCenter}
          onDragStart={(e) => setDragging(String(e.active.id))}
          onDragCancel={() => setDragging(null)}
          onDragEnd={onDragEnd}
        >
          <SortableContext items={sortableIds} strategy={verticalListSortingStrategy}>
            <div ref={listRef} className="qv-layers-list" role="tree" aria-label="Layers" aria-multiselectable="true">
              <div className="qv-layers-canvas" style={{ height: total }}>
                {placed.map(({ row, top }) =>
                  row.kind === 'item' ? (
                    <ItemRow key={row.id} row={row} top={top} selected={selected.has(row.id)} onClick={onClick} onMenu={onMenu} />
                  ) : row.kind === 'mask' ? (
                    <MaskRow key={row.id} row={row} top={top} selected={selected.has(row.id)} onClick={onClick} onMenu={onMenu} />
                  ) : (
                    <EndRow key={row.id} row={row} top={top} />
                  ),
                )}
              </div>
            </div>
          </SortableContext>
        </DndContext>
      )}
      {menu && <LayerContextMenu request={menu} onClose={() => setMenu(null)} />}
      <SmartPresetDialog />
    </div>
  );
}
