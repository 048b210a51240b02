// When the effects browser is usable: a source image is loaded (and no export runs; the
// export flow reports that through `setExportRunning`).
import { create } from 'zustand';
import { useImageStore } from '../stores/imageStore';

export const useExportRunningStore = create<{ running: boolean }>(() => ({ running: false }));

export function setExportRunning(running: boolean): void {
  useExportRunningStore.setState({ running });
}

export function hasSourceImage(): boolean {
  return useImageStore.getState().originalImageData !== null;
}

export function effectsEditable(): boolean {
  return hasSourceImage() && !useExportRunningStore.getState().running;
}

export function useEffectsEditable(): boolean {
  const image = useImageStore((s) => s.originalImageData !== null);
  const exporting = useExportRunningStore((s) => s.running);
  return image && !exporting;
}
