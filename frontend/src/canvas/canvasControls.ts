// What the mounted canvas view offers the rest of the page: the zoom controls and manual
// render for the application commands, and the live frame sink for live playback.

export interface ZoomControls {
  fitToScreen: (options?: { animate?: boolean; fillWhenFit?: boolean }) => void;
  zoomIn: () => void;
  zoomOut: () => void;
}

export interface LiveFrameSink {
  /** Paints the frame synchronously; false when the canvas is gone or presented natively. */
  presentFrame: (frame: ImageData) => boolean;
}

let zoomControls: ZoomControls | null = null;
let manualRender: ((scale?: number) => Promise<void>) | null = null;
let liveSink: LiveFrameSink | null = null;

export function setZoomControls(controls: ZoomControls | null): void {
  zoomControls = controls;
}

export function getZoomControls(): ZoomControls | null {
  return zoomControls;
}

export function setManualRender(render: ((scale?: number) => Promise<void>) | null): void {
  manualRender = render;
}

export function renderManually(scale?: number): Promise<void> {
  return manualRender ? manualRender(scale) : Promise.resolve();
}

/** Registers the one live frame sink; answers its removal. */
export function registerLiveFrameSink(sink: LiveFrameSink): () => void {
  liveSink = sink;
  return () => {
    if (liveSink === sink) liveSink = null;
  };
}

/** The registered live frame sink, or null while no canvas view is mounted. */
export function liveFrameSink(): LiveFrameSink | null {
  return liveSink;
}

export function presentLiveFrame(frame: ImageData): boolean {
  return liveSink ? liveSink.presentFrame(frame) : false;
}
