// The image a layer reads: the layers below it (at every depth of the groups it sits in)
// rendered at full scale over the source image at the current source frame and timeline time,
// encoded as base-64 PNG, and the identity of that image for stale keys.
import { sha256Hex } from '../canvas/overlays/selectionTools';
import { renderFull } from '../canvas/renderClient';
import { stableJson } from '../components/effects/paths';
import { sourceIdentity } from '../documents/sourceName';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';

export const NO_VISIBLE_UPSTREAM = 'No visible upstream pixels to outpaint.';

const childrenOf = (item: StackItem): StackItem[] => (Array.isArray(item.children) ? item.children : []);

function pathTo(items: StackItem[], id: string): number[] | null {
  for (let i = 0; i < items.length; i += 1) {
    if (items[i]!.id === id) return [i];
    if (items[i]!.kind === 'group') {
      const inner = pathTo(childrenOf(items[i]!), id);
      if (inner) return [i, ...inner];
    }
  }
  return null;
}

// The list up to the path's end: the items before it as they are, the groups on the way holding
// only what lies below the layer and adding nothing of their own composite (opacity, blend,
// mask), since the layer reads the frame before the group's result is composited.
function trimBelow(items: StackItem[], path: number[]): StackItem[] {
  const [at, ...rest] = path;
  const kept = items.slice(0, at);
  if (rest.length === 0) return kept;
  const { mask: _mask, maskChildren: _maskChildren, ...group } = items[at!]!;
  return [...kept, { ...group, enabled: true, opacity: 1, blendMode: 'normal', children: trimBelow(childrenOf(items[at!]!), rest) }];
}

export interface Upstream {
  items: StackItem[];
  /** The layer sits inside a self-contained group: its input starts from a transparent frame. */
  selfContained: boolean;
}

/** The stack whose render is the input of layer `id`. Inside a self-contained group that is
 * the group's own output (its children below the layer) alone. */
export function upstreamOf(id: string, items: StackItem[] = useLayerStackStore.getState().items): Upstream {
  const path = pathTo(items, id);
  if (!path) return { items: [], selfContained: false };
  let deepest = -1;
  let list = items;
  for (let depth = 0; depth < path.length - 1; depth += 1) {
    const item = list[path[depth]!]!;
    if (item.selfContained === true) deepest = depth;
    list = childrenOf(item);
  }
  if (deepest < 0) return { items: trimBelow(items, path), selfContained: false };
  let group = items[path[0]!]!;
  for (let depth = 1; depth <= deepest; depth += 1) group = childrenOf(group)[path[depth]!]!;
  const { mask: _mask, maskChildren: _maskChildren, ...plain } = group;
  const local = { ...plain, enabled: true, order: 0, opacity: 1, blendMode: 'normal', renderLocalOutput: true, children: trimBelow(childrenOf(group), path.slice(deepest + 1)) };
  return { items: [local], selfContained: true };
}

/**
 * The effects of a stack in the order the renderer walks them, for the size their render
 * comes out at: a group hands on the size its children render to, except a self-contained
 * one, whose output is placed back at the size it was given (unless it renders its own
 * output, as the input of a layer inside it does).
 */
export function sizeWalk(items: StackItem[]): StackItem[] {
  const out: StackItem[] = [];
  const walk = (list: StackItem[]) => {
    const enabled = list.filter((i) => i.enabled !== false).sort((a, b) => Number(a.order ?? 0) - Number(b.order ?? 0));
    for (const item of enabled) {
      if (item.kind === 'group') {
        if (item.selfContained !== true || item.renderLocalOutput === true) walk(childrenOf(item));
      } else if (item.kind === 'effect' || item.kind === undefined) out.push({ ...item, order: out.length });
    }
  };
  walk(items);
  return out;
}

/** The stack whose render is the input of layer `id`. */
export function itemsBelow(id: string): StackItem[] {
  return upstreamOf(id).items;
}

export interface SourceMoment {
  sourceFrame: number;
  /** Absent while the still preview is shown outside animation mode. */
  timelineTime?: number;
}

type TimelineState = ReturnType<typeof useTimelineStore.getState>;

function momentOf(t: TimelineState): SourceMoment {
  const tl = t.timeline as { currentFrame?: unknown; currentTime?: unknown };
  const sourceFrame = typeof tl.currentFrame === 'number' ? tl.currentFrame : 0;
  if (t.previewMode === 'still' && !t.isAnimationMode) return { sourceFrame };
  return { sourceFrame, timelineTime: typeof tl.currentTime === 'number' ? tl.currentTime : 0 };
}

/** The source frame and timeline time the canvas renders now. */
export const sourceMoment = (): SourceMoment => momentOf(useTimelineStore.getState());

/** The source moment as a text that changes when it does, for a panel's effect dependencies. */
export const useSourceMomentText = (): string => useTimelineStore((t) => JSON.stringify(momentOf(t)));

const hasVideo = (items: StackItem[]): boolean =>
  items.some((i) => (i.parameters as { sourceKind?: unknown } | undefined)?.sourceKind === 'video' || hasVideo(childrenOf(i)));

/** The identity of the image a layer reads: the source image, the stack below the layer and,
 * when they matter, the source frame (a video below) and the timeline time (timeline in use). */
export function upstreamHash(layerId: string, moment: SourceMoment = sourceMoment()): Promise<string> {
  const up = upstreamOf(layerId);
  const when: Record<string, number> = {};
  if (hasVideo(up.items)) when.sourceFrame = moment.sourceFrame;
  if (moment.timelineTime !== undefined) when.timelineTime = moment.timelineTime;
  const source = sourceIdentity(useImageStore.getState().imagePath);
  // Keys sorted: a stack read back from a saved project lists them in another order.
  return sha256Hex(stableJson([source, up.items, ...(Object.keys(when).length ? [when] : [])]));
}

export interface RenderedSource {
  imageB64: string;
  width: number;
  height: number;
  /** Where the crop to visible pixels starts in the layer's input (self-contained groups). */
  cropOffset?: { x: number; y: number };
}

/** The bounds of the pixels whose alpha is above 0, or null when none is. */
export function visibleBounds(image: ImageData): { x: number; y: number; width: number; height: number } | null {
  const { width, height, data } = image;
  let left = width;
  let right = -1;
  let top = height;
  let bottom = -1;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (data[(y * width + x) * 4 + 3] === 0) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      bottom = y;
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

/** The image data of a rectangle of `image`. */
export function cropImage(image: ImageData, r: { x: number; y: number; width: number; height: number }): ImageData {
  const out = new Uint8ClampedArray(r.width * r.height * 4);
  for (let y = 0; y < r.height; y += 1) {
    const from = ((r.y + y) * image.width + r.x) * 4;
    out.set(image.data.subarray(from, from + r.width * 4), y * r.width * 4);
  }
  return new ImageData(out, r.width, r.height);
}

function pngBase64(image: ImageData): string {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d')!.putImageData(image, 0, 0);
  const url = canvas.toDataURL('image/png');
  return url.slice(url.indexOf(',') + 1);
}

/** Renders the input of layer `layerId`; with `cropToVisible`, a layer inside a self-contained
 * group gets it cropped to its visible pixels ("No visible upstream pixels to outpaint." when
 * none is). Fails with "No source image loaded." when there is nothing to render. */
export async function renderBelowPng(layerId: string, options: { cropToVisible?: boolean } = {}): Promise<RenderedSource> {
  const source = useImageStore.getState().originalImageData;
  if (!source) throw new Error('No source image loaded.');
  const up = upstreamOf(layerId);
  // A fresh frame: a canvas render started meanwhile does not supersede it, and a cancelled
  // render fails instead of handing back the source image as if it were the picture below.
  const r = await renderFull({ items: up.items, scale: 1, imageData: source, ...sourceMoment(), requireFreshFrame: true, errorReporting: 'caller' });
  // A failed render hands back the source image, which is not what the layers below make.
  if (r.failure !== undefined) throw new Error(r.failure);
  if (!r.imageData) throw new Error('No source image loaded.');
  let image = r.imageData;
  let cropOffset: { x: number; y: number } | undefined;
  if (options.cropToVisible && up.selfContained) {
    const bounds = visibleBounds(image);
    if (!bounds) throw new Error(NO_VISIBLE_UPSTREAM);
    image = cropImage(image, bounds);
    cropOffset = { x: bounds.x, y: bounds.y };
  }
  return { imageB64: pngBase64(image), width: image.width, height: image.height, ...(cropOffset ? { cropOffset } : {}) };
}
