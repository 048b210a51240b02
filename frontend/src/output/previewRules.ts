// The rules that tie the Canvas Output window and the virtual camera to live mode, run by the
// canvas footer: leaving live mode stops the camera; outside live mode (or without an
// animation project) the editor canvas shows again and the window closes; a window that
// turns open in live mode is refreshed.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { errorText } from '../shell/commandErrors';
import { reportWarning } from '../shell/notify';
import { useImageStore } from '../stores/imageStore';
import { useTimelineStore } from '../stores/timelineStore';
import { canvasOutput, type CanvasOutputController } from './canvasOutput';
import { virtualCamera, type VirtualCamera } from './virtualCamera';

const warn = (title: string) => (error: unknown) => reportWarning(title, errorText(error));

export function useCanvasOutputStatus(output: CanvasOutputController = canvasOutput) {
  return useSyncExternalStore(output.subscribe, output.getStatus);
}

function closeWindow(output: CanvasOutputController): void {
  if (output.status === 'closed' && !output.wanted) return;
  output.setEnabled(false).catch(warn("Couldn't close canvas output window"));
}

/**
 * Wherever no animation project exists the window is closed, also while no canvas footer is
 * shown to run the rules below: the editor page loaded again comes back on the start screen,
 * and a window still open from before would go on showing the old project's last frame.
 */
export function useCanvasOutputClosedWithoutProject(output: CanvasOutputController = canvasOutput): void {
  const hasProject = useTimelineStore((s) => s.project !== null);
  const status = useCanvasOutputStatus(output);
  useEffect(() => {
    if (!hasProject) closeWindow(output);
  }, [hasProject, status, output]);
}

export function useCanvasOutputPreviewRules(
  output: CanvasOutputController = canvasOutput,
  camera: VirtualCamera = virtualCamera,
): void {
  const previewMode = useTimelineStore((s) => s.previewMode);
  const hasProject = useTimelineStore((s) => s.project !== null);
  const status = useCanvasOutputStatus(output);
  const live = previewMode === 'realtime';
  const wasLive = useRef(false);

  useEffect(() => {
    if (wasLive.current && !live) camera.stop().catch(warn("Couldn't stop virtual camera"));
    wasLive.current = live;
  }, [live, camera]);

  useEffect(() => {
    if (live && hasProject) return;
    useImageStore.getState().setEditorPreviewHidden(false);
    closeWindow(output);
    // The status is a dependency: a window that turns open outside live mode (a first read
    // or a state report) is closed as well.
  }, [live, hasProject, status, output]);

  useEffect(() => {
    if (status !== 'open' || !live || !hasProject) return;
    const playing = useTimelineStore.getState().timeline.isPlaying === true;
    output.refresh(playing).catch(warn("Couldn't refresh canvas output window"));
  }, [status, live, hasProject, output]);

  // Closing the editor view stops the camera and closes the window.
  useEffect(
    () => () => {
      if (wasLive.current) camera.stop().catch(warn("Couldn't stop virtual camera"));
      closeWindow(output);
    },
    [output, camera],
  );
}
