// The commands that act on the canvas, registered with the application's command registry.
import { registerCommand, type Command } from '../shell/commands';
import { useImageStore } from '../stores/imageStore';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';
import { useViewModeStore } from '../stores/viewModeStore';
import { getZoomControls, renderManually } from './canvasControls';
import { useRenderStateStore } from './renderStateStore';

const hasImage = () => useImageStore.getState().originalImageData !== null;
const hasSelection = () => useLayerStackStore.getState().selectedEffectId !== null;

/** A mask folder is selected, or the selected layer carries a mask. */
export function hasMaskTarget(
  { selectedEffectId, items }: { selectedEffectId: string | null; items: StackItem[] } = useLayerStackStore.getState(),
): boolean {
  if (!selectedEffectId) return false;
  if (selectedEffectId.startsWith('mask:')) return true;
  const item = findItem(items, selectedEffectId);
  return !!item && (item.mask != null || (item.maskChildren?.length ?? 0) > 0);
}

export function canvasCommands(): Command[] {
  const view = ['View'];
  return [
    {
      id: 'view.renderFullQuality',
      label: 'Render at Full Quality',
      shortcut: 'CmdOrCtrl+R',
      // A held key renders once: each repeat after a render ended would render it all again.
      repeatable: false,
      menuPath: [...view, 'Render at Full Quality'],
      enabled: () =>
        hasImage() && useTimelineStore.getState().previewMode !== 'realtime' && !useRenderStateStore.getState().isRendering,
      handler: () => renderManually(1),
    },
    {
      id: 'view.fitToScreen',
      label: 'Fit to Screen',
      shortcut: 'CmdOrCtrl+0',
      menuPath: [...view, 'Fit to Screen'],
      enabled: hasImage,
      handler: () => getZoomControls()?.fitToScreen({ animate: true, fillWhenFit: true }),
    },
    {
      id: 'view.zoomIn',
      label: 'Zoom In',
      shortcut: 'CmdOrCtrl+=',
      menuPath: [...view, 'Zoom In'],
      enabled: hasImage,
      handler: () => getZoomControls()?.zoomIn(),
    },
    {
      id: 'view.zoomOut',
      label: 'Zoom Out',
      shortcut: 'CmdOrCtrl+-',
      menuPath: [...view, 'Zoom Out'],
      enabled: hasImage,
      handler: () => getZoomControls()?.zoomOut(),
    },
    {
      id: 'view.toggleUpTo',
      label: 'Preview Stack Up To Selection',
      shortcut: '\\',
      // A toggle: the repeats of a held key would switch it back and forth.
      repeatable: false,
      menuPath: [...view, 'Preview Stack Up To Selection'],
      enabled: () => hasImage() && hasSelection(),
      handler: () => useViewModeStore.getState().toggle('upTo'),
    },
    {
      id: 'view.toggleSolo',
      label: 'Solo Selected Layer',
      shortcut: 'I',
      // A toggle: the repeats of a held key would switch it back and forth.
      repeatable: false,
      menuPath: [...view, 'Solo Selected Layer'],
      enabled: () => hasImage() && hasSelection(),
      handler: () => useViewModeStore.getState().toggle('solo'),
    },
    {
      id: 'view.clearViewMode',
      label: 'Clear View Mode',
      shortcut: 'Escape',
      enabled: () => useViewModeStore.getState().mode !== 'off',
      handler: () => useViewModeStore.getState().clear(),
    },
    {
      id: 'mask.quickMaskToggle',
      label: 'Quick Mask Preview',
      shortcut: 'Q',
      // A toggle: the repeats of a held key would switch it back and forth.
      repeatable: false,
      menuPath: [...view, 'Quick Mask Preview'],
      enabled: () => hasImage() && hasMaskTarget(),
      handler: () => {
        const s = useImageStore.getState();
        s.setQuickMaskActive(!s.quickMaskActive);
      },
    },
  ];
}

/** Registers the canvas commands (after the shell's own, which they replace). */
export function registerCanvasCommands(): () => void {
  const removals = canvasCommands().map((c) => registerCommand(c));
  return () => removals.forEach((r) => r());
}
