// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { sha256Hex } from '../canvas/overlays/selectionTools';
import { stableJson } from '../components/effects/paths';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useTimelineStore } from '../stores/timelineStore';
import { cropImage, upstreamHash, upstreamOf, visibleBounds } from './renderBelow';

const fx = (id: string, parameters: Record<string, unknown> = {}): StackItem => ({ id, kind: 'effect', type: 'filter', parameters });
const group = (id: string, children: StackItem[], extra: Partial<StackItem> = {}): StackItem => ({ id, kind: 'group', children, ...extra });
const ids = (items: StackItem[]): unknown => items.map((i) => (i.kind === 'group' ? { [i.id]: ids(i.children ?? []) } : i.id));

const passThrough = group('g', [fx('c1'), fx('L'), fx('c2')], { opacity: 0.5, blendMode: 'multiply', mask: { children: [] } as never });
const STACK: StackItem[] = [fx('base'), fx('a'), passThrough, group('s', [fx('s1'), group('g2', [fx('s2'), fx('L2')])], { selfContained: true, opacity: 0.3 }), fx('top')];

beforeEach(() => {
  useLayerStackStore.setState({ items: STACK });
  useImageStore.setState({ imagePath: '/tmp/src.png' });
  useTimelineStore.setState({ previewMode: 'still', isAnimationMode: false, timeline: { ...useTimelineStore.getState().timeline, currentTime: 0 } });
});

describe('the input of a layer', () => {
  it.each([
    ['a top-level layer', 'a', [ 'base' ], false],
    ['a layer in a pass-through group', 'L', ['base', 'a', { g: ['c1'] }], false],
    ['a layer under a self-contained group', 'L2', [{ s: ['s1', { g2: ['s2'] }] }], true],
    ['a layer not in the stack', 'gone', [], false],
  ])('%s', (_name, id, want, selfContained) => {
    const up = upstreamOf(id);
    expect(ids(up.items)).toEqual(want);
    expect(up.selfContained).toBe(selfContained);
  });

  it('adds none of a group composite on the way and renders a self-contained group as its own output', () => {
    const g = upstreamOf('L').items[2]!;
    expect(g).toMatchObject({ opacity: 1, blendMode: 'normal', enabled: true });
    expect(g.mask).toBeUndefined();
    expect(upstreamOf('L2').items[0]).toMatchObject({ selfContained: true, renderLocalOutput: true, opacity: 1 });
  });

  it('is identified by the source image and the stack, plus the frame of a video below and the time of a timeline in use', async () => {
    const plain = await upstreamHash('a');
    expect(plain).toBe(await sha256Hex(stableJson(['/tmp/src.png', [STACK[0]]])));
    expect(await upstreamHash('a', { sourceFrame: 9 })).toBe(plain);
    expect(await upstreamHash('a', { sourceFrame: 0, timelineTime: 1.5 })).not.toBe(plain);

    useLayerStackStore.setState({ items: [fx('video', { sourceKind: 'video', videoId: 'v1' }), fx('a')] });
    expect(await upstreamHash('a', { sourceFrame: 3 })).not.toBe(await upstreamHash('a', { sourceFrame: 4 }));

    useTimelineStore.setState({ previewMode: 'animation', isAnimationMode: true, timeline: { ...useTimelineStore.getState().timeline, currentTime: 2 } });
    expect(await upstreamHash('a')).toBe(await upstreamHash('a', { sourceFrame: 0, timelineTime: 2 }));
  });

  it('is the same for a blank canvas whether it is new (no path) or reopened (empty path)', async () => {
    useImageStore.setState({ imagePath: null });
    const fresh = await upstreamHash('a');
    useImageStore.setState({ imagePath: '' });
    expect(await upstreamHash('a')).toBe(fresh);
    useImageStore.setState({ imagePath: '/tmp/src.png' });
    expect(await upstreamHash('a')).not.toBe(fresh);
  });

  it('is the same for the stack read back from a saved project, whose objects list their keys in another order', async () => {
    const base: StackItem = { id: 'base', kind: 'effect', type: 'image', name: 'Base Image', locked: true, parameters: { sourceKind: 'image', assetId: 'x', transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0 } } };
    useLayerStackStore.setState({ items: [base, fx('a')] });
    const drawn = await upstreamHash('a');
    const reopened: StackItem = { id: 'base', kind: 'effect', locked: true, name: 'Base Image', parameters: { assetId: 'x', sourceKind: 'image', transform: { rotate: 0, translate: { y: 0.5, x: 0.5 } } }, type: 'image' };
    useLayerStackStore.setState({ items: [reopened, fx('a')] });
    expect(await upstreamHash('a')).toBe(drawn);
    useLayerStackStore.setState({ items: [{ ...reopened, parameters: { ...(reopened.parameters as object), assetId: 'y' } }, fx('a')] });
    expect(await upstreamHash('a')).not.toBe(drawn);
  });
});

describe('the crop to visible pixels', () => {
  const image = (w: number, h: number, opaque: [number, number][]) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (const [x, y] of opaque) data.set([x, y, 7, 255], (y * w + x) * 4);
    return new ImageData(data, w, h);
  };

  it('takes the bounds of the pixels with alpha above 0 and their pixels', () => {
    const img = image(6, 5, [
      [1, 2],
      [4, 3],
    ]);
    const bounds = visibleBounds(img);
    expect(bounds).toEqual({ x: 1, y: 2, width: 4, height: 2 });
    const crop = cropImage(img, bounds!);
    expect([crop.width, crop.height]).toEqual([4, 2]);
    expect(Array.from(crop.data.slice(0, 4))).toEqual([1, 2, 7, 255]);
    expect(Array.from(crop.data.slice((1 * 4 + 3) * 4, (1 * 4 + 3) * 4 + 4))).toEqual([4, 3, 7, 255]);
  });

  it('finds none in a transparent frame', () => {
    expect(visibleBounds(image(3, 3, []))).toBeNull();
  });
});
