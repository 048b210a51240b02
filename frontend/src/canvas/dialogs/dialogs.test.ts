import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, plainFrame } from '../testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

const np = await import('./newProjectModel');
const cs = await import('./canvasSizeModel');
const { colorBytes, isHeavy } = await import('./sizeMath');
const { useImageStore } = await import('../../stores/imageStore');
const { useHistoryStore } = await import('../../history/historyStore');
const { useErrorBannerStore } = await import('../../stores/errorBannerStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');

const noSource = { size: null, background: null };
const image = (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4), colorSpace: 'srgb' }) as unknown as ImageData;

beforeEach(() => {
  fake.reset();
  useImageStore.getState().clearImage();
  useHistoryStore.getState().resetHistory('Start');
  useErrorBannerStore.setState({ entries: [] });
  useLayerStackStore.setState({ items: [] });
});

describe('size rules of both dialogs', () => {
  it('takes 1000 × 1000 to 1000 × 563 with "16:9" and to 563 × 1000 in portrait', () => {
    let n = { ...np.initialNewProject(), width: 1000, height: 1000 };
    n = np.newProject.chooseAspect(n, '16:9');
    expect([n.width, n.height]).toEqual([1000, 563]);
    n = np.newProject.setOrientation(n, 'portrait');
    expect([n.width, n.height]).toEqual([563, 1000]);

    let c = cs.initialCanvasSize(noSource);
    c = cs.canvasSize.chooseAspect(c, '16:9', noSource);
    c = cs.canvasSize.typeWidth(c, 1000, noSource);
    expect([c.width, c.height]).toEqual([1000, 563]);
    c = cs.canvasSize.setOrientation(c, 'portrait');
    expect([c.width, c.height]).toEqual([563, 1000]);
  });

  it('requires a name and warns of heavy canvases past 4096 × 4096', () => {
    expect(np.validateNewProject({ ...np.initialNewProject(), name: '  ' })).toBe('Project name is required');
    expect(np.validateNewProject(np.initialNewProject())).toBeNull();
    expect(isHeavy({ width: 4097, height: 4096 })).toBe(true);
    expect(isHeavy({ width: 4096, height: 4096 })).toBe(false);
  });
});

describe('canvas size dialog', () => {
  it('starts at 1920 × 1080 landscape without a source and caps typed sides at 16384', () => {
    const c = cs.initialCanvasSize(noSource);
    expect(c).toMatchObject({ width: 1920, height: 1080, orientation: 'landscape', anchor: 'cc', fillMode: 'transparent' });
    expect(cs.canvasSize.typeWidth(c, 20000, noSource).width).toBe(16384);
  });

  it('locks no ratio while a side is empty, so the other side stays as it is', () => {
    let c = cs.initialCanvasSize(noSource);
    c = cs.canvasSize.typeWidth(c, NaN, noSource);
    c = cs.canvasSize.setLocked(c, true);
    c = cs.canvasSize.typeWidth(c, 1000, noSource);
    expect([c.width, c.height]).toEqual([1000, 1080]);
  });

  it('closes without a native call or history entry when nothing changed', async () => {
    useImageStore.getState().setOriginalImage(image(40, 30), '/tmp/a.png');
    const before = useHistoryStore.getState().undoStack.length;
    expect(await cs.applyCanvasSize(cs.initialCanvasSize(cs.currentSource()))).toEqual({ closed: true });
    expect(fake.calls.filter((c) => c.name !== 'log_from_frontend')).toHaveLength(0);
    expect(useHistoryStore.getState().undoStack.length).toBe(before);
  });

  it('keeps a translucent background as it is when only the size changes, and sees no change when nothing changed', async () => {
    useImageStore.getState().setOriginalImage(image(4, 2), '/tmp/a.png');
    useImageStore.getState().setCanvasBackground([255, 0, 0, 128]);
    const steps = useHistoryStore.getState().undoStack.length;
    expect(await cs.applyCanvasSize(cs.initialCanvasSize(cs.currentSource()))).toEqual({ closed: true });
    expect(fake.calls.filter((c) => c.name !== 'log_from_frontend')).toHaveLength(0);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps);
    fake.on('resize_canvas_extend', () => plainFrame(6, 2, [9, 9, 9, 255]));
    expect(await cs.applyCanvasSize({ ...cs.initialCanvasSize(cs.currentSource()), width: 6 })).toEqual({ closed: true });
    expect(fake.named('set_canvas_background')).toHaveLength(0);
    expect(useImageStore.getState().canvasBackground).toEqual([255, 0, 0, 128]);
  });

  it('fills a blank canvas with a new background as one "Canvas Size" step', async () => {
    useImageStore.getState().setOriginalImage(image(4, 2), null);
    const before = useHistoryStore.getState().undoStack.length;
    const state = { ...cs.initialCanvasSize(cs.currentSource()), background: 'solid' as const, backgroundColor: '#336699' };
    expect(await cs.applyCanvasSize(state)).toEqual({ closed: true });
    expect(fake.named('set_canvas_background')[0].args).toEqual({ color: [0x33, 0x66, 0x99, 255] });
    expect(fake.named('resize_canvas_extend')).toHaveLength(0);
    const s = useImageStore.getState();
    expect(Array.from(s.originalImageData!.data.slice(0, 4))).toEqual([0x33, 0x66, 0x99, 255]);
    expect(s.canvasBackground).toEqual([0x33, 0x66, 0x99, 255]);
    const history = useHistoryStore.getState();
    expect(history.undoStack.length).toBe(before + 1);
    expect(history.current?.label).toBe('Canvas Size');
  });

  it.each([
    { size: { width: 50, height: 30 }, shown: '+10 × 0 px' },
    { size: { width: 30, height: 25 }, shown: '-10 × -5 px' },
    { size: { width: NaN, height: 30 }, shown: '—' },
    { size: { width: 40, height: NaN }, shown: '—' },
  ])('shows the change from 40 × 30 to $size.width × $size.height as $shown', ({ size, shown }) => {
    expect(cs.deltaText(size, { width: 40, height: 30 })).toBe(shown);
  });

  it('reads colour texts as bytes, anything malformed as opaque black', () => {
    expect(colorBytes('#12345')).toEqual([0, 0, 0, 255]);
    expect(colorBytes('ff000080')).toEqual([255, 0, 0, 128]);
    expect(colorBytes('#00ff00')).toEqual([0, 255, 0, 255]);
  });

  it.each([
    { failing: 'resize_canvas_extend', width: 6 },
    { failing: 'set_canvas_background', width: 4 },
  ])('leaves the blank canvas and history as they were when $failing fails', async ({ failing, width }) => {
    useImageStore.getState().setOriginalImage(image(4, 2), null);
    const before = useImageStore.getState().originalImageData;
    const steps = useHistoryStore.getState().undoStack.length;
    fake.on(failing, () => Promise.reject('native side unavailable'));
    const state = { ...cs.initialCanvasSize(cs.currentSource()), width, background: 'solid' as const, backgroundColor: '#ff0000' };
    expect(await cs.applyCanvasSize(state)).toEqual({ closed: false, error: 'native side unavailable' });
    const s = useImageStore.getState();
    expect(s.originalImageData).toBe(before);
    expect(s.canvasBackground).toBeNull();
    expect(useHistoryStore.getState().undoStack.length).toBe(steps);
  });

  it('keeps page and native at the new size when the background fails after the resize', async () => {
    useImageStore.getState().setOriginalImage(image(4, 2), '/tmp/a.png');
    fake.on('resize_canvas_extend', () => plainFrame(6, 2, [9, 9, 9, 255]));
    fake.on('set_canvas_background', () => Promise.reject('background store unavailable'));
    const state = { ...cs.initialCanvasSize(cs.currentSource()), width: 6, background: 'solid' as const, backgroundColor: '#ff0000' };
    const outcome = await cs.applyCanvasSize(state);
    expect(outcome).toEqual({ closed: false, error: 'background store unavailable' });
    const s = useImageStore.getState();
    expect(s.originalDimensions).toEqual({ width: 6, height: 2 });
    expect(s.imagePath).toBe('/tmp/a.png');
    expect(s.canvasBackground).toBeNull();
    expect(useHistoryStore.getState().current?.label).toBe('Canvas Size');
    expect(useErrorBannerStore.getState().entries[0].title).toBe("Couldn't resize canvas: background store unavailable");
  });
  // The base layer draws its asset, not the source: the resized canvas becomes that asset.
  const baseLayer = { id: 'base', kind: 'effect' as const, type: 'image', name: 'Base Image', locked: true, parameters: { sourceKind: 'image', assetId: 'file', assetFilename: 'a.png', assetWidth: 4, assetHeight: 2, assetMime: 'image/jpeg' } };
  const overLayer = { id: 'over', kind: 'effect' as const, type: 'image', name: 'Image', parameters: { sourceKind: 'image', assetId: 'other' } };
  it.each([
    { what: 'stored', store: (): unknown => ({ assetId: 'resized' }), outcome: { closed: true }, base: { ...baseLayer.parameters, assetId: 'resized', assetWidth: 6, assetHeight: 2, assetMime: 'image/png' } },
    { what: 'refused', store: (): unknown => Promise.reject('asset store full'), outcome: { closed: false, error: 'asset store full' }, base: baseLayer.parameters },
  ])('draws the resized canvas on the base image layer as one step (asset $what)', async ({ store, outcome, base }) => {
    useImageStore.getState().setOriginalImage(image(4, 2), '/tmp/a.png');
    useLayerStackStore.setState({ items: [baseLayer, overLayer] });
    fake.on('resize_canvas_extend', () => plainFrame(6, 2, [9, 8, 7, 255]));
    fake.on('import_asset_bytes', store);
    expect(await cs.applyCanvasSize({ ...cs.initialCanvasSize(cs.currentSource()), width: 6 })).toEqual(outcome);
    const [call] = fake.named('import_asset_bytes');
    expect((call.args.bytes as number[]).slice(0, 8)).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const [first, second] = useLayerStackStore.getState().items;
    expect(first).toMatchObject({ id: 'base', name: 'Base Image', locked: true });
    expect(first.parameters).toEqual(base);
    expect(second).toBe(overLayer);
    // The resize itself stands either way: the source and the one step.
    expect(useImageStore.getState().originalDimensions).toEqual({ width: 6, height: 2 });
    expect(useHistoryStore.getState().current?.label).toBe('Canvas Size');
  });
});
