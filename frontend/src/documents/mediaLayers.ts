// Media layers that documents add: layer zero of opened media, dropped images and videos.
import type { StackItem } from '../stores/layerStackStore';

let counter = 0;

export function newLayerId(prefix = 'effect'): string {
  counter += 1;
  return `${prefix}-${Date.now().toString(36)}-${counter.toString(36)}-${Math.random().toString(36).slice(2, 7)}`;
}

export interface AssetMeta {
  id?: string;
  assetId?: string;
  filename?: string;
  width?: number;
  height?: number;
  mime?: string;
  mimeType?: string;
  [member: string]: unknown;
}

// The layer where it is: centred, unturned, unscaled (the renderer's transform record).
export function identityTransform() {
  return { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } };
}

export function imageLayer(asset: AssetMeta, options: { locked?: boolean; name?: string } = {}): StackItem {
  return {
    id: newLayerId(),
    kind: 'effect',
    type: 'image',
    name: options.name ?? (options.locked ? 'Base Image' : 'Image'),
    enabled: true,
    order: 0,
    blendMode: 'normal',
    opacity: 1,
    ...(options.locked ? { locked: true } : {}),
    parameters: {
      sourceKind: 'image',
      assetId: asset.assetId ?? asset.id ?? null,
      assetFilename: asset.filename ?? '',
      assetWidth: asset.width ?? 0,
      assetHeight: asset.height ?? 0,
      assetMime: asset.mimeType ?? asset.mime ?? '',
      transform: identityTransform(),
      lockAspect: false,
    },
  };
}

export interface VideoImport {
  videoId: string;
  meta?: {
    avgFrameRate?: number;
    nbFrames?: number;
    hasAudio?: boolean;
    displayWidth?: number;
    displayHeight?: number;
    durationSecs?: number;
    [member: string]: unknown;
  };
  [member: string]: unknown;
}

export function videoLayer(
  video: VideoImport,
  path: string,
  filename: string,
  options: { locked?: boolean; mime?: string } = {},
): StackItem {
  const meta = video.meta ?? {};
  const frameCount = Math.max(1, Math.round(meta.nbFrames ?? 1));
  return {
    id: newLayerId(),
    kind: 'effect',
    type: 'image',
    name: options.locked ? 'Base Video' : 'Video',
    enabled: true,
    order: 0,
    blendMode: 'normal',
    opacity: 1,
    ...(options.locked ? { locked: true } : {}),
    parameters: {
      sourceKind: 'video',
      assetId: null,
      assetFilename: filename,
      assetWidth: meta.displayWidth ?? 0,
      assetHeight: meta.displayHeight ?? 0,
      assetMime: options.mime ?? '',
      transform: identityTransform(),
      lockAspect: false,
      videoId: video.videoId,
      mediaFps: meta.avgFrameRate ?? 0,
      frameCount,
      videoPath: path,
      videoFilename: filename,
      videoHasAudio: meta.hasAudio ?? false,
      videoMetadata: meta,
      trimInFrame: 0,
      trimInFrameUnit: 'frames',
      trimOutFrame: frameCount,
      trimOutFrameUnit: 'frames',
      videoLoop: false,
      clipVisibilityLinked: true,
      timelineStartSec: 0,
      timelineStartSecUnit: 'seconds',
      videoTimeMode: 'timeline',
      videoPositionSec: 0,
      videoPositionSecUnit: 'seconds',
    },
  };
}

export function parametersOf(item: StackItem): Record<string, unknown> {
  const p = item.parameters;
  return p && typeof p === 'object' ? (p as Record<string, unknown>) : {};
}

/** Every item of the tree, depth first (children and mask children included). */
export function* walkItems(items: StackItem[]): Generator<StackItem> {
  for (const item of items) {
    yield item;
    if (item.children) yield* walkItems(item.children);
    if (item.maskChildren) yield* walkItems(item.maskChildren);
    const mask = item.mask as { children?: StackItem[] } | undefined;
    if (mask?.children) yield* walkItems(mask.children);
  }
}

export function mapItems(items: StackItem[], change: (item: StackItem) => StackItem): StackItem[] {
  return items.map((item) => {
    let next = change(item);
    if (next.children) next = { ...next, children: mapItems(next.children, change) };
    if (next.maskChildren) next = { ...next, maskChildren: mapItems(next.maskChildren, change) };
    const mask = next.mask as { children?: StackItem[] } | undefined;
    if (mask?.children) next = { ...next, mask: { ...mask, children: mapItems(mask.children, change) } };
    return next;
  });
}
