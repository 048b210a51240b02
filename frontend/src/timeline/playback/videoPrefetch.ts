// Video layers decoded ahead of playback: one plan of source frames per video and layer, in
// the order playback will show them, started with `start_video_prefetch` and kept warm across
// a restart whose plan is unchanged.
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import type { StackItem } from '../../stores/layerStackStore';

const log = createLogger('quorvane::ui::timeline');

export interface VideoPlan {
  videoId: string;
  layerId: string;
  consumerId: string;
  sourceFrames: number[];
  loopPlayback: boolean;
  adaptive: boolean;
  scale: number;
}

function num(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

/** The source frame an image layer playing a video shows at timeline time `t`, or null before it starts. */
export function videoFrameForTime(params: Record<string, unknown>, t: number): number | null {
  let local = t - (num(params.timelineStartSec) ?? 0);
  if (local < 0) return null;
  const fps = num(params.mediaFps) ?? 0;
  const trimIn = Math.max(0, Math.round(num(params.trimInFrame) ?? 0));
  const count = Math.max(0, Math.round(num(params.frameCount) ?? 0));
  const trimOut = num(params.trimOutFrame);
  let end = count;
  if (trimOut !== undefined) end = count === 0 ? Math.round(trimOut) : Math.min(count, Math.round(trimOut));
  if (!(fps > 0)) return trimIn;
  const span = Math.max(end > trimIn ? end - trimIn : 0, 1);
  if (params.videoTimeMode === 'position') local = num(params.videoPositionSec) ?? 0;
  const index = Math.round(fps * Math.max(local, 0));
  if (params.videoLoop === true) return trimIn + (index % span);
  return index < span ? trimIn + index : trimIn + span - 1;
}

/** Every enabled item whose parents are enabled, through groups and enabled masks, in stack order. */
export function enabledItems(items: StackItem[]): StackItem[] {
  const out: StackItem[] = [];
  const walk = (list: StackItem[]) => {
    for (const item of list) {
      if (item.enabled === false) continue;
      out.push(item);
      walk(item.children ?? []);
      walk(item.maskChildren ?? []);
      const mask = item.mask as { children?: StackItem[]; disabled?: boolean } | undefined;
      if (mask && !mask.disabled) walk(mask.children ?? []);
    }
  };
  walk(items);
  return out;
}

/** The enabled image layers that play a video, through groups and masks. */
export function videoLayers(items: StackItem[]): StackItem[] {
  return enabledItems(items).filter((item) => {
    const p = (item.parameters ?? {}) as Record<string, unknown>;
    return item.type === 'image' && p.sourceKind === 'video' && typeof p.videoId === 'string' && p.videoId !== '';
  });
}

/** Whether an enabled image layer shows a live capture (live video), through groups and masks. */
export function hasLiveVideo(items: StackItem[]): boolean {
  return enabledItems(items).some((item) => item.type === 'image' && (item.parameters as Record<string, unknown> | undefined)?.sourceKind === 'live');
}

/**
 * The plans for playback from playback frame `startFrame` of `frameTotal` at `fps`: the
 * source frame of every playback frame from the start to the end, then (when looping) from 0
 * to the start. Repeats stay in the list (the native side drops adjacent ones), so the plan of
 * a looping restart elsewhere is exactly the earlier plan turned round.
 */
export function planVideoPrefetch(
  items: StackItem[],
  options: {
    startFrame: number;
    frameTotal: number;
    fps: number;
    loop: boolean;
    adaptive: boolean;
    scale: number;
    /** A layer's parameters as sampled at a time (keyframed timing moves its source frames). */
    paramsAt?: (layer: StackItem, t: number) => Record<string, unknown>;
  },
): VideoPlan[] {
  const order: number[] = [];
  for (let n = options.startFrame; n < options.frameTotal; n += 1) order.push(n);
  if (options.loop) for (let n = 0; n < options.startFrame; n += 1) order.push(n);
  const plans = new Map<string, VideoPlan>();
  for (const layer of videoLayers(items)) {
    const p = layer.parameters as Record<string, unknown>;
    const videoId = p.videoId as string;
    const key = `${videoId}\u0000${layer.id}`;
    if (plans.has(key)) continue;
    const frames: number[] = [];
    for (const n of order) {
      const t = n / options.fps;
      const f = videoFrameForTime(options.paramsAt ? options.paramsAt(layer, t) : p, t);
      if (f !== null) frames.push(f);
    }
    if (!frames.length) continue;
    plans.set(key, {
      videoId,
      layerId: layer.id,
      // The renderer decodes a layer's frames as the consumer named by the layer's id, so the
      // prefetch is registered under that id: under any other its reader is never told where
      // playback is and stops after its first window.
      consumerId: layer.id,
      sourceFrames: frames,
      loopPlayback: options.loop,
      adaptive: options.adaptive,
      scale: options.scale,
    });
  }
  return [...plans.values()];
}

/** Whether `b` is `a` turned round: the same frames starting elsewhere. */
export function isRotation(a: number[], b: number[]): boolean {
  if (a.length !== b.length) return false;
  const n = a.length;
  if (n === 0) return true;
  for (let start = 0; start < n; start += 1) {
    if (a[start] !== b[0]) continue;
    let i = 1;
    while (i < n && a[(start + i) % n] === b[i]) i += 1;
    if (i === n) return true;
  }
  return false;
}

/** Whether a running prefetch serves `next` unchanged. */
export function samePlan(running: VideoPlan, next: VideoPlan): boolean {
  if (running.videoId !== next.videoId || running.consumerId !== next.consumerId) return false;
  if (running.loopPlayback !== next.loopPlayback || running.adaptive !== next.adaptive || running.scale !== next.scale) return false;
  if (running.sourceFrames.length === next.sourceFrames.length && running.sourceFrames.every((f, i) => f === next.sourceFrames[i])) return true;
  return next.loopPlayback && isRotation(running.sourceFrames, next.sourceFrames);
}

export const VIDEO_PREPARE_FAILED = (reason: string) => `Video playback couldn't prepare its frames: ${reason}`;

/**
 * The running prefetches of playback, by video and layer. Preparing and stopping run one at a
 * time, in the order asked: a restart waits for the prepare before it (and reuses what that
 * started), and a stop asked for while a prepare is still starting prefetches stops them too.
 */
export class VideoPrefetcher {
  private readonly running = new Map<string, VideoPlan>();
  private queue: Promise<unknown> = Promise.resolve();

  private serialised<T>(work: () => Promise<T>): Promise<T> {
    const next = this.queue.then(work);
    this.queue = next.catch(() => undefined);
    return next;
  }

  private static keyOf(plan: VideoPlan): string {
    return `${plan.videoId}\u0000${plan.layerId}`;
  }

  activePlans(): VideoPlan[] {
    return [...this.running.values()];
  }

  /**
   * Makes the running prefetches those of `plans`: unchanged ones are kept, others started,
   * those no longer planned stopped. A failure stops the ones this call started and throws
   * "Video playback couldn't prepare its frames: {reason}".
   */
  prepare(plans: VideoPlan[]): Promise<void> {
    return this.serialised(() => this.prepareNow(plans));
  }

  private async prepareNow(plans: VideoPlan[]): Promise<void> {
    const wanted = new Map(plans.map((p) => [VideoPrefetcher.keyOf(p), p]));
    for (const [key, plan] of [...this.running]) {
      const next = wanted.get(key);
      if (!next || !samePlan(plan, next)) await this.stopOne(key);
    }
    const reused = plans.filter((p) => this.running.has(VideoPrefetcher.keyOf(p)));
    if (reused.length) log.info('reusing warm video prefetchers for playback restart', { count: reused.length });
    const started: string[] = [];
    for (const plan of plans) {
      const key = VideoPrefetcher.keyOf(plan);
      if (this.running.has(key)) continue;
      try {
        await invoke('start_video_prefetch', {
          videoId: plan.videoId,
          consumerId: plan.consumerId,
          sourceFrames: plan.sourceFrames,
          loopPlayback: plan.loopPlayback,
          adaptive: plan.adaptive,
          scale: plan.scale,
        });
      } catch (error) {
        for (const k of started) await this.stopOne(k);
        throw new Error(VIDEO_PREPARE_FAILED(errorText(error)));
      }
      this.running.set(key, plan);
      started.push(key);
    }
  }

  private async stopOne(key: string): Promise<void> {
    const plan = this.running.get(key);
    if (!plan) return;
    this.running.delete(key);
    try {
      await invoke('stop_video_prefetch', { videoId: plan.videoId, consumerId: plan.consumerId });
    } catch (error) {
      log.warn('video prefetch stop failed', { videoId: plan.videoId, error: errorText(error) });
    }
  }

  stopAll(): Promise<void> {
    return this.serialised(async () => {
      for (const key of [...this.running.keys()]) await this.stopOne(key);
    });
  }
}
