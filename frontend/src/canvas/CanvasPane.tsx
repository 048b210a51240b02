// The canvas section of the editor: the canvas view with its commands and dialogs.
import { useEffect } from 'react';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { installCanvasBenchHandle } from './benchHandle';
import { hasMaskTarget, registerCanvasCommands } from './canvasCommands';
import { CanvasView } from './CanvasView';
import { CanvasSizeDialog } from './dialogs/CanvasSizeDialog';
import { NewProjectDialog } from './dialogs/NewProjectDialog';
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

/** Quick mask preview switches off as soon as no mask target is selected. */
function useQuickMaskRule(): void {
  const selected = useLayerStackStore((s) => s.selectedEffectId);
  const items = useLayerStackStore((s) => s.items);
  const active = useImageStore((s) => s.quickMaskActive);
  useEffect(() => {
    if (active && !hasMaskTarget()) useImageStore.getState().setQuickMaskActive(false);
  }, [active, selected, items]);
}

export function CanvasPane({ open }: { open: boolean }) {
  useCanvasCommands();
  useQuickMaskRule();
  return (
    <>
      <RendererCrashListener />
      {open && <CanvasView />}
      <NewProjectDialog />
      <CanvasSizeDialog />
    </>
  );
}
