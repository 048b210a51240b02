// The one shared-frame reader of the page, registered by the canvas presentation layer when
// the host posts shared frame buffers; the live render pump reads its slots through it.
import type { LiveSharedFrameReader } from './liveRenderPump';

let sharedReader: LiveSharedFrameReader | null = null;

/** Registers the one shared-frame reader; answers its removal. */
export function registerLiveSharedFrameReader(reader: LiveSharedFrameReader): () => void {
  sharedReader = reader;
  return () => {
    if (sharedReader === reader) sharedReader = null;
  };
}

export function liveSharedFrameReader(): LiveSharedFrameReader | null {
  return sharedReader;
}
