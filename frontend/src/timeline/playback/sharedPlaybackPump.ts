// The shared-buffer playback pump: the native side renders the project's frames in order into
// the page's shared-frame ring and tells the page about each one with an event; the page shows
// the newest pending frame once per display frame and skips a slot it cannot read. The run
// ends with its stopped event (reason "stopped" or "error") or with our stop.
import { invoke, listen } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { projectForRenderer } from '../sampling';
import type { LiveColorSpace, LiveSharedFrameReader } from './liveRenderPump';

const log = createLogger('quorvane::ui::timeline');

export const SHARED_PLAYBACK_FRAME_EVENT = 'quorvane:windows-playback-frame';
export const SHARED_PLAYBACK_STOPPED_EVENT = 'quorvane:windows-playback-stopped';
export const SHARED_PLAYBACK_FALLBACK = 'Windows playback pump stopped; falling back on next play';

/** One frame event of a run, as checked on arrival. */
export interface SharedPlaybackFrame {
  runId: number;
  frameNumber: number;
  timestamp: number;
  generation: number;
  width: number;
  height: number;
  colorSpace: LiveColorSpace;
  slot: number;
  droppedFrames: number;
}

export interface SharedPlaybackEnd {
  reason: 'stopped' | 'error';
  error: string | null;
}

export interface SharedPlaybackPumpOptions {
  project: unknown;
  items: unknown[];
  previewScale: number;
  startFrame: number;
  dropFrames: boolean;
  reader: LiveSharedFrameReader;
  requestFrame: (callback: () => void) => unknown;
  cancelFrame: (id: unknown) => void;
  /** Whether the shown frames should be owned copies (they also go into the frame cache). */
  ownedFrames: () => boolean;
  /** An owned copy could not be allocated; the frame is then shown from its slot. */
  onCopyFailed?: (error: unknown) => void;
  /** `owned` tells an owned copy from an image that shares the slot's memory. */
  onFrame: (frame: SharedPlaybackFrame, image: ImageData, owned: boolean) => void;
  /** The run ended by itself (not by our stop); called at most once. */
  onEnded: (end: SharedPlaybackEnd) => void;
}

export interface SharedPlaybackRun {
  readonly runId: number;
  /** Stops the run; later calls answer the first call's promise. */
  stop(): Promise<void>;
}

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

/** The frame event's payload, or null when a member is missing or out of range. */
export function readSharedPlaybackFrame(payload: unknown): SharedPlaybackFrame | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const { runId, frameNumber, timestamp, generation, width, height, colorSpace, slot } = p;
  const droppedFrames = p.droppedFrames ?? 0;
  if (!isCount(runId) || runId === 0 || !isCount(frameNumber) || !isCount(generation) || !isCount(droppedFrames)) return null;
  if (!isCount(width) || width === 0 || !isCount(height) || height === 0) return null;
  if (!isCount(slot) || slot > 255) return null;
  if (typeof timestamp !== 'number' || !Number.isFinite(timestamp) || timestamp < 0) return null;
  if (colorSpace !== 'srgb' && colorSpace !== 'display-p3') return null;
  return { runId, frameNumber, timestamp, generation, width, height, colorSpace, slot, droppedFrames };
}

function readEnd(payload: unknown): { runId: number; end: SharedPlaybackEnd } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (!isCount(p.runId)) return null;
  const error = typeof p.error === 'string' && p.error !== '' ? p.error : null;
  // Anything but a plain stop is a failure of the run.
  const reason = p.reason === 'stopped' && error === null ? 'stopped' : 'error';
  return { runId: p.runId, end: { reason, error: reason === 'error' ? (error ?? `playback pump ended: ${String(p.reason)}`) : null } };
}

/**
 * Starts a run at `startFrame`; answers null when the host declines (the shared-frame
 * transport is not bound to this page's document). A failed start command throws.
 */
export async function startSharedPlaybackPump(options: SharedPlaybackPumpOptions): Promise<SharedPlaybackRun | null> {
  // Events may come before the start's answer: the listeners go first, the newest frame is kept.
  let runId = 0;
  let pending: SharedPlaybackFrame | null = null;
  const earlyEnds = new Map<number, SharedPlaybackEnd>();
  let finished = false;
  let displayFrame: unknown = null;
  let stopping: Promise<void> | null = null;
  const unlisten: (() => void)[] = [];

  const release = () => {
    finished = true;
    if (displayFrame !== null) options.cancelFrame(displayFrame);
    displayFrame = null;
    pending = null;
    for (const u of unlisten.splice(0)) u();
  };

  const ended = (end: SharedPlaybackEnd) => {
    if (finished) return;
    release();
    if (end.reason === 'error') log.warn('shared playback pump stopped', { runId, error: end.error });
    options.onEnded(end);
  };

  const present = () => {
    displayFrame = null;
    if (finished) return;
    const frame = pending;
    pending = null;
    if (frame && frame.runId === runId) {
      const token = { generation: frame.generation, slot: frame.slot, width: frame.width, height: frame.height, colorSpace: frame.colorSpace };
      let image: ImageData | null = null;
      let owned = false;
      if (options.ownedFrames()) {
        try {
          image = options.reader.copySlot(token);
          owned = true;
        } catch (error) {
          options.onCopyFailed?.(error);
        }
      }
      if (!owned) {
        // A read that throws is a slot that cannot be read: skipped, and the display goes on.
        try {
          const read = options.reader.readSlot(token);
          if (read.kind === 'frame') image = read.image;
        } catch (error) {
          log.warn('shared playback slot read failed', { frameNumber: frame.frameNumber, slot: frame.slot, error: errorText(error) });
        }
      }
      if (image) options.onFrame(frame, image, owned);
      else log.info('shared playback frame skipped: its slot could not be read', { frameNumber: frame.frameNumber, slot: frame.slot });
    }
    if (!finished) displayFrame = options.requestFrame(present);
  };

  try {
    unlisten.push(
      await listen<unknown>(SHARED_PLAYBACK_FRAME_EVENT, (e) => {
        const frame = readSharedPlaybackFrame(e.payload);
        if (!frame) {
          log.warn('shared playback pump sent an invalid frame event');
          return;
        }
        if (runId !== 0 && frame.runId !== runId) return;
        // Only the newest pending frame is shown; an older one waiting is passed over.
        pending = frame;
      }),
    );
    unlisten.push(
      await listen<unknown>(SHARED_PLAYBACK_STOPPED_EVENT, (e) => {
        const stopped = readEnd(e.payload);
        if (!stopped) return;
        if (runId === 0) earlyEnds.set(stopped.runId, stopped.end);
        else if (stopped.runId === runId) ended(stopped.end);
      }),
    );
    const answer = await invoke<unknown>('start_windows_shared_playback_pump', {
      project: projectForRenderer(options.project),
      items: options.items,
      previewScale: options.previewScale,
      startFrame: options.startFrame,
      dropFrames: options.dropFrames,
      documentGeneration: options.reader.documentGeneration(),
    });
    const a = (answer ?? {}) as { started?: unknown; runId?: unknown };
    if (a.started !== true) {
      release();
      return null;
    }
    if (!isCount(a.runId) || a.runId === 0) throw new Error('Windows playback pump returned an invalid run id');
    runId = a.runId;
  } catch (error) {
    release();
    throw error;
  }

  const run: SharedPlaybackRun = {
    runId,
    stop() {
      stopping ??= (async () => {
        const wasFinished = finished;
        release();
        if (wasFinished) return;
        try {
          await invoke('stop_windows_shared_playback_pump', { runId });
        } catch (error) {
          log.warn('shared playback pump stop failed', { runId, error: errorText(error) });
        }
      })();
      return stopping;
    },
  };
  const early = earlyEnds.get(runId);
  if (early) {
    ended(early);
    return run;
  }
  displayFrame = options.requestFrame(present);
  return run;
}
