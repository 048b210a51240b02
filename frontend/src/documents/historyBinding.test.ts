// @vitest-environment happy-dom
// Undo and redo put the timeline's project back; the keyframe and region selection keeps only
// what the restored project still holds.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { decodedColorSpace, toImageData } from '../canvas/frameHeader';
import { SrgbOnlyImageData } from '../canvas/testing/srgbOnlyImageData';
import { recordHistoryStep, useHistoryStore } from '../history/historyStore';
import { canCopyOrCut, hasTimelineSelection } from '../shell/editTargets';
import { setLogForwarder } from '../shell/logger';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from '../timeline/animationStore';
import { installHistoryBinding } from './historyBinding';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
installHistoryBinding();
const store = () => useAnimationStore.getState();
const history = () => useHistoryStore.getState();

beforeEach(() => {
  useLayerStackStore.setState({ items: [{ id: 'a', kind: 'effect', type: 'filter', name: 'A', parameters: { effectType: 'threshold', threshold: 64 } }], selectedEffectIds: [], selectedEffectId: null });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(4);
  history().resetHistory();
});

describe('the timeline selection across undo and redo', () => {
  it('drops keyframes the restored project lacks and keeps those it holds', async () => {
    const track = store().addTrack('a', 'threshold');
    const kept = store().addKeyframe(track.id, 1, 10)!;
    const copy = store().duplicateKeyframe(track.id, kept.id, 2)!;
    const keptRef = { trackId: track.id, keyframeId: kept.id };
    const copyRef = { trackId: track.id, keyframeId: copy.id };
    expect(store().selectedTimelineKeyframes).toEqual([copyRef]);

    await history().undo();
    expect(store().project!.tracks[0].keyframes.map((k) => k.id)).toEqual([kept.id]);
    expect(store().selectedTimelineKeyframes).toEqual([]);
    expect(store().selectedTimelineKeyframe).toBeNull();
    expect(hasTimelineSelection()).toBe(false);
    // The Edit commands act on the layers again.
    useLayerStackStore.setState({ selectedEffectIds: ['a'], selectedEffectId: 'a' });
    expect(canCopyOrCut()).toBe(true);

    await history().redo();
    store().selectKeyframes([keptRef, copyRef]);
    await history().undo();
    expect(store().selectedTimelineKeyframes).toEqual([keptRef]);
    expect(store().selectedTimelineKeyframe).toEqual(keptRef);
  });
});

describe('the timeline selection across undo of many keyframes', () => {
  it('keeps the 3,000 selected keyframes the restored project holds, reading each a few times', async () => {
    const N = 3000;
    const track = store().addTrack('a', 'threshold');
    store().addKeyframes(track.id, Array.from({ length: N }, (_, i) => ({ id: `k${i}`, timestamp: i / 1000, value: i, interpolation: 'linear' as const })));
    recordHistoryStep('Added keyframes');
    const refs = Array.from({ length: N }, (_, i) => ({ trackId: track.id, keyframeId: `k${i}` }));
    store().selectKeyframes(refs);
    store().setKeyframesDisabled(refs.slice(0, 1), true);
    // The project an undo puts back counts the reads of its keyframes' ids.
    let reads = 0;
    const clone = globalThis.structuredClone;
    vi.spyOn(globalThis, 'structuredClone').mockImplementation((value, options) => {
      const out = clone(value, options);
      for (const t of (out as { tracks?: { keyframes: { id: string }[] }[] } | null)?.tracks ?? []) {
        for (const k of t.keyframes) {
          const id = k.id;
          Object.defineProperty(k, 'id', { get: () => ((reads += 1), id), enumerable: true, configurable: true });
        }
      }
      return out;
    });
    try {
      await history().undo();
    } finally {
      vi.mocked(globalThis.structuredClone).mockRestore();
    }
    expect(store().project!.tracks[0].keyframes.some((k) => k.disabled)).toBe(false);
    expect(reads).toBeLessThan(20 * N);
    expect(store().selectedTimelineKeyframes).toEqual(refs);
  });
});

describe('undo past the start of Video mode', () => {
  it('puts back the empty project Video mode began with, not a timeline without one', async () => {
    store().resetProjectState();
    history().resetHistory('Loaded image a.png', 'image_opened');
    store().setPreviewMode('animation');
    const made = store().project!;
    store().setProjectFrameRate(30);

    await history().undo();
    const back = store().project;
    expect(back && { id: back.id, duration: back.duration, frameRate: back.frameRate, frameStep: back.frameStep, tracks: back.tracks, presetInstances: back.presetInstances }).toEqual({
      id: made.id,
      duration: 3,
      frameRate: 60,
      frameStep: 1,
      tracks: [],
      presetInstances: [],
    });
    await history().redo();
    expect(store().project!.frameRate).toBe(30);

    // In Still mode the document has no timeline, and undo leaves it without one.
    store().setPreviewMode('still');
    await history().undo();
    expect(store().project).toBeNull();
  });
});

describe('the layer selection across undo', () => {
  const threshold = { id: 't', kind: 'effect' as const, type: 'filter', name: 'T', parameters: { effectType: 'threshold' } };
  const masked = () => [
    { id: 'a', kind: 'effect' as const, type: 'filter', name: 'A', parameters: { effectType: 'invert' }, mask: { id: 'mask-1', children: [{ ...threshold }] } },
    { id: 'b', kind: 'effect' as const, type: 'filter', name: 'B', parameters: { effectType: 'sobel' } },
  ];

  it.each([
    // A mask folder the restored stack still has stays selected, as a layer would.
    { what: 'the mask folder of a host that keeps its mask', live: ['mask:a'], after: ['mask:a'] },
    { what: 'a layer and a mask folder', live: ['b', 'mask:a'], after: ['b', 'mask:a'] },
    // The restored stack has no mask on B: the selection of the restored step comes back.
    { what: 'the mask folder of a host without a mask', live: ['mask:b'], after: ['t'] },
  ])('keeps the live selection of $what only while it names what the stack holds', async ({ live, after }) => {
    useLayerStackStore.setState({ items: masked(), selectedEffectIds: ['t'], selectedEffectId: 't' });
    history().resetHistory();
    const withMaskOnB = masked().map((i) => (i.id === 'b' ? { ...i, enabled: false, mask: { id: 'mask-2', children: [] } } : { ...i }));
    useLayerStackStore.setState({ items: withMaskOnB });
    history().recordHistoryStep('Disabled B');
    useLayerStackStore.setState({ selectedEffectIds: live, selectedEffectId: live.at(-1)! });

    await history().undo();
    expect(useLayerStackStore.getState().items.find((i) => i.id === 'b')!.enabled).toBeUndefined();
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(after);
    expect(useLayerStackStore.getState().selectedEffectId).toBe(after.at(-1));
  });
});

describe('the canvas background across undo', () => {
  // A browser without wide-gamut ImageData (WebKitGTK) labels every frame "srgb": the frame
  // made again for the restored background keeps the colour space of the pixels, which the
  // native presenter is told.
  it.each([
    ['a blank canvas', ''],
    ['a photo', '/photos/a.png'],
  ])('keeps the Display P3 pixels of %s in Display P3', async (_, imagePath) => {
    vi.stubGlobal('ImageData', SrgbOnlyImageData);
    try {
      const frame = toImageData(new Uint8ClampedArray(8), 2, 1, 'display-p3');
      useImageStore.setState({ originalImageData: frame, imagePath, originalDimensions: { width: 2, height: 1 }, sourceResizes: [], canvasBackground: null });
      history().resetHistory();
      useImageStore.getState().setCanvasBackground([255, 0, 0, 255]);
      recordHistoryStep('Canvas background');
      await history().undo();
      const restored = useImageStore.getState().originalImageData!;
      expect(useImageStore.getState().canvasBackground).toBeNull();
      expect(restored).not.toBe(frame);
      expect(decodedColorSpace(restored)).toBe('display-p3');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
