// Frames of the timeline kept in memory for replay: key frames rendered in batches with
// `render_animation_preview_frames`, each standing for the frames of one frame step, within
// the byte budget of the settings.
import { invoke } from '../../bridge';
import type { FrameColorSpace } from '../../canvas/frameHeader';
import { toImageData } from '../../canvas/frameHeader';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notifyWithActions } from '../../shell/notify';
import { useDialogStore } from '../../stores/dialogStore';
import { projectForRenderer } from '../sampling';
import { formatGib } from './playbackSettings';

const log = createLogger('quorvane::ui::timeline');

export const CACHE_BATCH = 12;
export const SHARED_CACHE_BATCH = 8;
export const CACHE_FAILED = 'Animation cache failed — playback will re-render each frame';

export interface CachedFrame {
  frameNumber: number;
  timestamp: number;
  image: ImageData;
  bytes: number;
}

/** What the cache was built for; another identity empties it. */
export interface CacheIdentity {
  projectId: string;
  scale: number;
  sourceGeneration: number;
  frameStep: number;
  frameTotal: number;
}

export class FrameCache {
  frames: CachedFrame[] = [];
  private byNumber = new Map<number, CachedFrame>();
  bytesUsed = 0;
  identity: CacheIdentity | null = null;
  /**
   * Set when caching paused (the budget was reached, or pixels could not be allocated): no new
   * frames are cached into these frames; dropping them (an edit, another identity) resumes it.
   */
  paused: 'full' | 'out-of-memory' | null = null;

  clear(): void {
    this.frames = [];
    this.byNumber.clear();
    this.bytesUsed = 0;
    this.identity = null;
    this.paused = null;
  }

  /** Keeps the frames when `identity` is the one they were built for, else empties the cache for it. */
  adopt(identity: CacheIdentity): void {
    const i = this.identity;
    if (
      i &&
      i.projectId === identity.projectId &&
      i.scale === identity.scale &&
      i.sourceGeneration === identity.sourceGeneration &&
      i.frameStep === identity.frameStep &&
      i.frameTotal === identity.frameTotal
    ) {
      return;
    }
    this.clear();
    this.identity = identity;
  }

  store(frame: CachedFrame): void {
    if (this.byNumber.has(frame.frameNumber)) return;
    this.frames.push(frame);
    this.frames.sort((a, b) => a.frameNumber - b.frameNumber);
    this.byNumber.set(frame.frameNumber, frame);
    this.bytesUsed += frame.bytes;
  }

  /** The key frames the cache must hold: 0, s, 2s, … below the frame count. */
  keyFrames(): number[] {
    const i = this.identity;
    if (!i) return [];
    const out: number[] = [];
    for (let n = 0; n < i.frameTotal; n += i.frameStep) out.push(n);
    return out;
  }

  /** The cached frame that stands for frame `n` (the key frame of its step). */
  lookup(n: number): CachedFrame | null {
    const step = this.identity?.frameStep ?? 1;
    return this.byNumber.get(n - (n % step)) ?? null;
  }

  has(n: number): boolean {
    return this.byNumber.has(n);
  }

  /** The share of key frames held, 0..1. */
  coverage(): number {
    const keys = this.keyFrames();
    return keys.length ? keys.filter((k) => this.byNumber.has(k)).length / keys.length : 0;
  }

  complete(identity?: Pick<CacheIdentity, 'scale'>): boolean {
    if (!this.identity || (identity && identity.scale !== this.identity.scale)) return false;
    const keys = this.keyFrames();
    return keys.length > 0 && keys.every((k) => this.byNumber.has(k));
  }
}

// ---- The preview-frame batch ----------------------------------------------------------------

export interface BatchFrame {
  frameNumber: number;
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  pixels: Uint8ClampedArray;
}

export type SharedSlotCopy = (token: { generation: number; slot: number; width: number; height: number; colorSpace: FrameColorSpace }) => Uint8ClampedArray | null;

/** Reads the binary batch; a shared-buffer record is copied out of its slot by `copySlot`. */
export function decodePreviewBatch(buffer: ArrayBuffer, copySlot?: SharedSlotCopy): BatchFrame[] {
  const view = new DataView(buffer);
  const need = (at: number, n: number) => {
    if (at + n > buffer.byteLength) throw new Error('preview frame batch is truncated');
  };
  need(0, 4);
  const count = view.getUint32(0, true);
  let at = 4;
  const out: BatchFrame[] = [];
  for (let i = 0; i < count; i += 1) {
    need(at, 9);
    const frameNumber = view.getUint32(at, true);
    const transport = view.getUint8(at + 4);
    const length = view.getUint32(at + 5, true);
    at += 9;
    need(at, length);
    if (transport === 2) {
      if (length < 18) throw new Error('preview frame batch is truncated');
      const generation = Number(view.getBigUint64(at, true));
      const slot = view.getUint8(at + 8);
      const width = view.getUint32(at + 9, true);
      const height = view.getUint32(at + 13, true);
      const colorSpace: FrameColorSpace = view.getUint8(at + 17) === 1 ? 'display-p3' : 'srgb';
      const pixels = copySlot?.({ generation, slot, width, height, colorSpace }) ?? null;
      if (!pixels) throw new Error(`shared preview frame ${frameNumber}: slot missing or generation check failed`);
      out.push({ frameNumber, width, height, colorSpace, pixels });
    } else {
      if (length < 9) throw new Error('preview frame batch is truncated');
      const width = view.getUint32(at, true);
      const height = view.getUint32(at + 4, true);
      const colorSpace: FrameColorSpace = view.getUint8(at + 8) === 1 ? 'display-p3' : 'srgb';
      if (length - 9 !== width * height * 4) throw new Error(`preview frame ${frameNumber} has ${length - 9} pixel bytes for ${width}x${height}`);
      out.push({ frameNumber, width, height, colorSpace, pixels: new Uint8ClampedArray(buffer, at + 9, length - 9) });
    }
    at += length;
  }
  return out;
}

// ---- Budget notices ---------------------------------------------------------------------------

/** "FRAME CACHE IS FULL": the next frame would pass the limit; marks the cache paused and tells the user. */
export function notifyCacheFull(cache: FrameCache, limitBytes: number, gib: number): void {
  cache.paused = 'full';
  notifyWithActions({
    title: 'FRAME CACHE IS FULL',
    description:
      `Using ${formatGib(cache.bytesUsed, gib)} of the ${formatGib(limitBytes, gib)} limit. ` +
      'Playback continues without caching new frames; already-cached frames keep replaying.',
    severity: 'warning',
    key: 'frame-cache-full',
    target: 'quorvane::ui::timeline',
  });
}

/** "FRAME CACHE ALMOST FULL": the cache reached 80 % of its limit. */
export function notifyCacheAlmostFull(cache: FrameCache, limitBytes: number, gib: number): void {
  const percent = Math.round((cache.bytesUsed / limitBytes) * 100);
  notifyWithActions({
    title: 'FRAME CACHE ALMOST FULL',
    description:
      `Using ${formatGib(cache.bytesUsed, gib)} of the ${formatGib(limitBytes, gib)} limit (${percent}%). ` +
      'When full, playback continues without caching new frames.',
    severity: 'warning',
    key: 'frame-cache-almost-full',
    target: 'quorvane::ui::timeline',
    // The cache limit is on the Effects tab.
    actions: [{ label: 'Open Settings', onClick: () => useDialogStore.getState().openSettingsDialog('effects') }],
  });
}

/** "Out of system memory": the pixels of a frame could not be allocated; marks the cache paused and tells the user. */
export function notifyCacheOutOfMemory(cache: FrameCache, limitBytes: number, gib: number): void {
  cache.paused = 'out-of-memory';
  notifyWithActions({
    title: 'Out of system memory',
    description:
      `Frame caching paused — the system ran out of memory before the cache limit (${formatGib(cache.bytesUsed, gib)} cached of the ${formatGib(limitBytes, gib)} cap). ` +
      'Playback continues without caching new frames. Close other applications, lower the render quality, or reduce the cache limit.',
    severity: 'warning',
    key: 'frame-cache-memory',
    target: 'quorvane::ui::timeline',
  });
}

// ---- Building ---------------------------------------------------------------------------------

export interface CacheBuildRequest {
  cache: FrameCache;
  project: unknown;
  items: unknown[];
  scale: number;
  fps: number;
  limitBytes: number;
  gib: number;
  /** False once the project, stack, scale, source or mode changed, or caching was cancelled. */
  stillWanted: () => boolean;
  /** Copies an owned image (a failure to allocate is the memory failure). */
  allocate?: (frame: BatchFrame) => ImageData;
  sharedTransport?: { copySlot: SharedSlotCopy } | null;
  onProgress?: (done: number, total: number) => void;
}

export type CacheBuildOutcome = 'complete' | 'superseded' | 'full' | 'out-of-memory' | 'failed';

function ownedImage(frame: BatchFrame): ImageData {
  return toImageData(frame.pixels, frame.width, frame.height, frame.colorSpace, true);
}

/** Renders the missing key frames into the cache, batch by batch, until done or stopped. */
export async function buildFrameCache(req: CacheBuildRequest): Promise<CacheBuildOutcome> {
  const { cache } = req;
  const missing = cache.keyFrames().filter((n) => !cache.has(n));
  const total = cache.keyFrames().length;
  let shared = req.sharedTransport ?? null;
  let warned = cache.bytesUsed >= 0.8 * req.limitBytes;
  const allocate = req.allocate ?? ownedImage;
  const project = projectForRenderer(req.project);
  if (cache.paused && missing.length) {
    log.info('frame caching paused; playback continues without caching new frames', { reason: cache.paused });
    return cache.paused;
  }
  try {
    while (missing.length) {
      if (!req.stillWanted()) {
        log.info('frame caching cancelled or superseded');
        return 'superseded';
      }
      const batch = missing.splice(0, shared ? SHARED_CACHE_BATCH : CACHE_BATCH);
      const ask = (viaShared: boolean) =>
        invoke<ArrayBuffer>('render_animation_preview_frames', {
          project,
          items: req.items,
          frameNumbers: batch,
          previewScale: req.scale,
          sharedFrameTransport: viaShared,
        });
      let frames: BatchFrame[];
      try {
        frames = decodePreviewBatch(await ask(shared !== null), shared?.copySlot);
      } catch (error) {
        if (!shared) throw error;
        // A slot could not be read: this batch once more inline, and inline from now on.
        log.warn('shared preview batch failed; caching inline', { error: errorText(error) });
        shared = null;
        frames = decodePreviewBatch(await ask(false));
      }
      if (!req.stillWanted()) {
        log.info('frame caching cancelled or superseded');
        return 'superseded';
      }
      for (const frame of frames) {
        const bytes = frame.width * frame.height * 4;
        if (cache.bytesUsed + bytes > req.limitBytes) {
          notifyCacheFull(cache, req.limitBytes, req.gib);
          return 'full';
        }
        let image: ImageData;
        try {
          image = allocate(frame);
        } catch (error) {
          log.warn('frame cache allocation failed', { error: errorText(error) });
          notifyCacheOutOfMemory(cache, req.limitBytes, req.gib);
          return 'out-of-memory';
        }
        cache.store({ frameNumber: frame.frameNumber, timestamp: frame.frameNumber / req.fps, image, bytes });
        if (!warned && cache.bytesUsed >= 0.8 * req.limitBytes) {
          warned = true;
          notifyCacheAlmostFull(cache, req.limitBytes, req.gib);
        }
      }
      req.onProgress?.(total - missing.length, total);
    }
    return 'complete';
  } catch (error) {
    log.warn('frame cache build failed', { error: errorText(error) });
    notifyWithActions({ title: CACHE_FAILED, description: errorText(error), severity: 'error', key: 'frame-cache-failed', target: 'quorvane::ui::timeline' });
    return 'failed';
  }
}
