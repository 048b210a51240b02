// The canvas section of the editor: the canvas view with its commands and dialogs.
import { useEffect } from 'react';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { installCanvasBenchHandle } from './benchHandle';
import { hasMaskTarget, registerCanvasCommands } from './canvasCommands';
import { CanvasView } from './CanvasView';
import { CanvasSizeDialog } from './dialogs/CanvasSizeDialog';
import { NewProjectDialog } from './dialogs/NewProjectDialog';
import { CanvasOverlayHost } from './overlays/CanvasOverlayHost';
import { RendererCrashListener } from './RendererCrashListener';

function useCanvasCommands(): void {
  useEffect(() => {
    installCanvasBenchHandle();
    // Registered after the shell's first registrations, which these replace.
    let remove: (() => void) | null = null;
    const timer = setTimeout(() => (remove = registerCanvasCommands()), 0);
    return () => {
      clearTimeout(timer);
      remove?.();
    };
  }, []);
}

/**
 * Quick mask preview switches off as soon as no mask target is selected. It watches the stores
 * itself: a pane that re-rendered with every stack edit would re-render the canvas, its
 * overlays and dialogs with it.
 */
function useQuickMaskRule(): void {
  useEffect(() => {
    const check = () => {
      if (useImageStore.getState().quickMaskActive && !hasMaskTarget()) useImageStore.getState().setQuickMaskActive(false);
    };
    check();
    const offLayers = useLayerStackStore.subscribe((s, p) => {
      if (s.items !== p.items || s.selectedEffectId !== p.selectedEffectId) check();
    });
    const offImage = useImageStore.subscribe((s, p) => {
      if (s.quickMaskActive !== p.quickMaskActive) check();
    });
    return () => {
      offLayers();
      offImage();
    };
  }, []);
}

/** The canvas frame cap follows the project frame rate whenever that changes. */
function useFpsCapFollowsProject(): void {
  const rate = useTimelineStore((s) => (s.project as { frameRate?: unknown } | null)?.frameRate);
  useEffect(() => {
    if (typeof rate === 'number' && Number.isFinite(rate) && rate > 0) useSettingsStore.getState().set({ canvasFpsCap: rate });
  }, [rate]);
}

export function CanvasPane({ open }: { open: boolean }) {
  useCanvasCommands();
  useQuickMaskRule();
  useFpsCapFollowsProject();
  return (
    <>
      <RendererCrashListener />
      {open && <CanvasView overlays={<CanvasOverlayHost />} />}
      <NewProjectDialog />
      <CanvasSizeDialog />
    </>
  );
}
