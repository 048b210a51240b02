// The context menus of the layer rows (effect, base layer, 3D scene, portal, group, mask).
import { Menu, type MenuProps } from 'antd';
import { useCallback, useEffect, useRef } from 'react';
import { openDocumentation, openLayerDocumentation } from '../help/docs';
import { giveFocusBack, keepKeysInPopup, usePopupEscape } from '../shell/popupKeys';
import { useDialogStore } from '../stores/dialogStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import * as actions from './actions';
import { allItems, findLayer, isMaskKey, maskOf, type MaskGroup } from './model';
import { canMakeBase } from './operations';
import type { LayerRow } from './rows';

export interface MenuRequest {
  row: LayerRow;
  x: number;
  y: number;
}

type Item = NonNullable<MenuProps['items']>[number];
type Entry = { key: string; label: string; run?: () => unknown; children?: Entry[]; checked?: boolean } | null | false;

function onlyThis(id: string, run: () => unknown): unknown {
  actions.setSelection([id], id);
  return run();
}

function maskEntries(hostId: string, mask: MaskGroup): Entry[] {
  const alpha = mask.interpretation === 'alpha';
  const image = mask.source === 'image';
  return [
    { key: 'mask-disabled', label: 'Disabled', checked: mask.disabled === true, run: () => actions.setMaskDisabled(hostId, !mask.disabled) },
    { key: 'mask-invert', label: 'Invert', checked: mask.invert === true, run: () => actions.setMaskInvert(hostId, !mask.invert) },
    {
      key: 'mask-interpretation',
      label: alpha ? 'Interpretation: Alpha' : 'Interpretation: Luminance',
      children: [
        { key: 'mask-luminance', label: 'Luminance', checked: !alpha, run: () => actions.setMaskInterpretation(hostId, 'luminance') },
        { key: 'mask-alpha', label: 'Alpha', checked: alpha, run: () => actions.setMaskInterpretation(hostId, 'alpha') },
      ],
    },
    {
      key: 'mask-source',
      label: image ? 'Source: Image' : 'Source: Transparent',
      children: [
        { key: 'mask-transparent', label: 'Transparent', checked: !image, run: () => actions.setMaskSource(hostId, 'transparent') },
        { key: 'mask-image', label: 'Image', checked: image, run: () => actions.setMaskSource(hostId, 'image') },
      ],
    },
    { key: 'mask-copy', label: 'Copy Mask', run: () => actions.copyMaskOf(hostId) },
    { key: 'mask-convert', label: 'Convert mask to layer', run: () => actions.convertMask(hostId) },
    { key: 'mask-docs', label: 'Go to masking documentation', run: () => openDocumentation({ sectionId: 'masking' }) },
    { key: 'mask-delete', label: 'Delete mask', run: () => actions.deleteMaskOf(hostId) },
  ];
}

function maskItems(item: StackItem, copied: boolean): Entry[] {
  const mask = maskOf(item);
  if (mask) return [{ key: 'mask', label: 'Mask', children: maskEntries(item.id, mask) }];
  return [
    { key: 'add-mask', label: 'Add Mask', run: () => actions.addMaskTo(item.id) },
    copied && { key: 'paste-mask', label: 'Paste Mask', run: () => void actions.pasteMaskTo(item.id) },
  ];
}

function entriesFor(row: LayerRow, items: StackItem[], selection: string[], copiedMask: boolean): Entry[] {
  if (row.kind === 'mask') return maskEntries(row.hostId, row.mask);
  if (row.kind !== 'item') return [];
  const item = row.item;
  const ids = selection.includes(item.id) ? selection.filter((id) => !isMaskKey(id)) : [item.id];
  const n = ids.length;
  const many = n > 1;
  const enabled = item.enabled !== false;
  const toggle = () => actions.setEnabledFor(ids, !enabled);
  const masks = maskItems(item, copiedMask);
  const reset = { key: 'reset', label: 'Reset', run: () => actions.resetLayers(ids) };
  const docs = { key: 'docs', label: 'Documentation', run: () => openLayerDocumentation(item) };

  if (item.kind === 'group') {
    const children = allItems(item.children ?? []);
    const effects = children.filter((c) => c.kind === 'effect').length;
    return [
      { key: 'toggle', label: enabled ? 'Disable Group' : 'Enable Group', run: toggle },
      { key: 'ungroup', label: 'Ungroup', run: () => actions.ungroupLayer(item.id) },
      { key: 'duplicate', label: 'Duplicate Group', run: () => actions.duplicateSelected([item.id]) },
      { ...reset, label: effects === 0 ? 'Reset' : `Reset (${effects} ${effects === 1 ? 'effect' : 'effects'})`, run: () => actions.resetLayers([item.id]) },
      ...masks,
      { key: 'self-contained', label: 'Self-contained', checked: item.selfContained === true, run: () => actions.setSelfContained(item.id, !item.selfContained) },
      {
        key: 'delete',
        label: children.length ? `Delete Group + ${children.length} Children…` : 'Delete Group',
        run: () => actions.removeSelected([item.id]),
      },
    ];
  }
  if (item.kind === 'portal') {
    return [
      { key: 'cut', label: 'Cut Portal Pair', run: () => onlyThis(item.id, actions.cutSelected) },
      { key: 'copy', label: 'Copy Portal Pair', run: () => onlyThis(item.id, actions.copySelected) },
      { key: 'paste', label: 'Paste', run: () => void actions.pasteCopiedLayers() },
      // "Mask" of a masked portal sits here; "Add Mask" and "Paste Mask" after the duplicate.
      ...(maskOf(item) ? masks : []),
      { key: 'toggle', label: enabled ? 'Disable' : 'Enable', run: toggle },
      { key: 'group', label: 'Group This Layer', run: () => actions.groupSelected([item.id]) },
      { key: 'duplicate', label: 'Duplicate Portal Pair', run: () => actions.duplicateSelected([item.id]) },
      ...(maskOf(item) ? [] : masks),
      { key: 'delete', label: 'Delete Portal Pair', run: () => actions.removeSelected([item.id]) },
    ];
  }
  if (item.kind === 'scene3d') {
    return [
      ...(maskOf(item) ? masks : []),
      { key: 'toggle', label: many ? `${enabled ? 'Disable' : 'Enable'} ${n} Layers` : enabled ? 'Disable' : 'Enable', run: toggle },
      { key: 'group', label: many ? `Group ${n} Layers` : 'Group This Layer', run: () => actions.groupSelected(ids) },
      { key: 'duplicate', label: many ? `Duplicate ${n} Layers` : 'Duplicate', run: () => actions.duplicateSelected(ids) },
      reset,
      ...(maskOf(item) ? [] : masks),
      { key: 'delete', label: many ? `Delete ${n} Layers` : 'Delete', run: () => actions.removeSelected(ids) },
    ];
  }
  if (item.locked && items[0]?.id === item.id) {
    return [
      { key: 'unlock', label: 'Convert to regular layer', run: () => actions.setLockedFor(item.id, false) },
      reset,
      ...masks,
      docs,
      { key: 'delete-base', label: 'Delete Layer 0…', run: () => actions.deleteBaseLayer() },
    ];
  }
  const makeBase = canMakeBase(items, item.id);
  return [
    ...(maskOf(item) ? masks : []),
    { key: 'toggle', label: many ? `${enabled ? 'Disable' : 'Enable'} ${n} Effects` : enabled ? 'Disable' : 'Enable', run: toggle },
    { key: 'group', label: many ? `Group ${n} Effects` : 'Group This Effect', run: () => actions.groupSelected(ids) },
    { key: 'duplicate', label: many ? `Duplicate ${n} Effects` : 'Duplicate', run: () => actions.duplicateSelected(ids) },
    reset,
    ...(maskOf(item) ? [] : masks),
    makeBase && { key: 'make-base', label: 'Make base layer', run: () => actions.makeBase(item.id) },
    docs,
    { key: 'preset', label: many ? `Save ${n} Layers as Preset…` : 'Save as Preset…', run: () => useDialogStore.getState().openPresetsDialog(ids) },
    { key: 'smart-preset', label: many ? `Save ${n} Layers as Smart Preset…` : 'Save as Smart Preset…', run: () => useDialogStore.getState().setSmartPresetBuilderItemIds(ids) },
    { key: 'cut', label: 'Cut', run: () => actions.cutSelected() },
    { key: 'copy', label: 'Copy', run: () => actions.copySelected() },
    { key: 'paste', label: 'Paste', run: () => void actions.pasteCopiedLayers() },
    { key: 'delete', label: many ? `Delete ${n} Effects` : 'Delete', run: () => actions.removeSelected(ids) },
  ];
}

function toMenu(entries: Entry[], runs: Map<string, () => unknown>): Item[] {
  return entries
    .filter((e): e is Exclude<Entry, null | false> => Boolean(e))
    .map((e) => {
      if (e.children) return { key: e.key, label: e.label, children: toMenu(e.children, runs) };
      if (e.run) runs.set(e.key, e.run);
      return { key: e.key, label: e.checked ? `✓ ${e.label}` : e.label };
    });
}

// The menu and its submenus, which open in a portal of their own.
const MENU_PARTS = '.qv-layer-menu, .ant-menu-submenu-popup';

export function LayerContextMenu({ request, onClose }: { request: MenuRequest; onClose: () => void }) {
  const items = useLayerStackStore((s) => s.items);
  const selection = useLayerStackStore((s) => s.selectedEffectIds);
  const copiedMask = useLayerStackStore((s) => s.maskGroupClipboard !== null);
  const ref = useRef<HTMLDivElement>(null);
  // Where the focus was when the menu took it (the layer's row): Escape gives it back there
  // instead of dropping it to the page with the closing menu.
  const opener = useRef<HTMLElement | null>(null);
  const runs = new Map<string, () => unknown>();
  const row = request.row;
  const live = row.kind === 'item' ? findLayer(items, row.id) : null;
  const current: LayerRow = row.kind === 'item' && live ? { ...row, item: live } : row;
  const menuItems = toMenu(entriesFor(current, items, selection, copiedMask), runs);
  useEffect(() => {
    const away = (e: PointerEvent) => {
      const inMenu = (e.target as Element | null)?.closest?.(MENU_PARTS);
      if (!inMenu) onClose();
    };
    window.addEventListener('pointerdown', away, true);
    if (opener.current === null && document.activeElement instanceof HTMLElement && document.activeElement !== document.body) {
      opener.current = document.activeElement;
    }
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => window.removeEventListener('pointerdown', away, true);
  }, [onClose]);
  const closeByEscape = useCallback(() => {
    giveFocusBack(opener.current, MENU_PARTS);
    onClose();
  }, [onClose]);
  usePopupEscape(true, closeByEscape);
  return (
    // Submenus open in a portal of the menu, whose keys still bubble through this element.
    <div
      ref={ref}
      className="qv-layer-menu"
      style={{ left: request.x, top: request.y }}
      onKeyDown={(e) => {
        // The Enter that chose an item is used up here: a dialog the item opens (the question of
        // "Delete Layer 0…") takes the focus at once, and the key went on to press the button
        // focused there, which closed the question as "Cancel".
        if (e.key === 'Enter') e.preventDefault();
        keepKeysInPopup(e);
      }}
    >
      <Menu
        mode="vertical"
        selectable={false}
        items={menuItems}
        onClick={({ key }) => {
          onClose();
          void runs.get(String(key))?.();
        }}
      />
    </div>
  );
}
