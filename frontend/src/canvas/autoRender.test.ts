import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, renderAnswer } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { AutoRenderer, setPlaybackFacts } = await import('./autoRender');
const { resetRenderClientForTests } = await import('./renderClient');
const { useRenderStateStore } = await import('./renderStateStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useProjectStore } = await import('../stores/projectStore');
const { FrameCoalescer, setDeliveryGate } = await import('../components/inputs/frames');
const { setManualRender } = await import('./canvasControls');
const { handleRendererCrash, resetRendererCrashesForTests } = await import('./rendererCrash');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');

type Item = import('../stores/layerStackStore').StackItem;
const effect = (id: string, type: string, parameters: Record<string, unknown> = {}): Item => ({
  id, kind: 'effect', type, enabled: true, parameters,
});

const frames: (() => void)[] = [];
const scheduler = {
  request: (cb: () => void) => frames.push(cb),
  cancel: (id: number) => {
    frames[id - 1] = () => {};
  },
  sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)),
};
function flushFrame() {
  const pending = frames.splice(0);
  for (const cb of pending) cb();
}

let renderer: InstanceType<typeof AutoRenderer> | null = null;
let generation = 0;
const source = { width: 100, height: 50, data: new Uint8ClampedArray(100 * 50 * 4) } as unknown as ImageData;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  frames.length = 0;
  generation = 0;
  resetRenderClientForTests();
  const answer = (args: Record<string, unknown>) => renderAnswer(2, 1, ++generation, { tail: 8, fill: [Number(args.scale ?? 0) * 100, 0, 0, 255] });
  fake.on('render_effect_stack', answer);
  fake.on('update_effect_params', (args) => answer({ ...args, scale: args.expectedScale }));
  useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 })], selectedEffectId: null, selectedEffectIds: [] });
  useTimelineStore.setState({ previewMode: 'still', isAnimationMode: false, project: null, timeline: { isPlaying: false, currentTime: 0, loop: true } });
  useProjectStore.setState({ currentProject: null });
  useRenderStateStore.setState({ renderScale: 0.5, sequentialQualityEnabled: false, autoRenderEnabled: true, isRendering: false });
  useImageStore.getState().setOriginalImage(source, null);
});

afterEach(() => {
  setDeliveryGate(null);
  renderer?.dispose();
  renderer = null;
  vi.useRealTimers();
});

const renderScales = () => fake.named('render_effect_stack').map((c) => c.args.scale);

async function settle() {
  for (let i = 0; i < 20; i += 1) {
    flushFrame();
    await vi.advanceTimersByTimeAsync(60);
  }
}

// Every parameter update's answer waits until the test releases it; each request notes the
// frame shown when it went out.
function holdUpdates() {
  const pending: (() => void)[] = [];
  const shownAtSend: unknown[] = [];
  fake.on('update_effect_params', () => {
    shownAtSend.push(useImageStore.getState().previewImageData);
    return new Promise((r) => pending.push(() => r(renderAnswer(2, 1, ++generation, { tail: 8 }))));
  });
  return { pending, shownAtSend };
}

describe('automatic renderer', () => {
  it('climbs the ladder in order and abandons it on a change during a step', async () => {
    useRenderStateStore.setState({ sequentialQualityEnabled: true });
    renderer = new AutoRenderer(scheduler);
    await settle();
    expect(renderScales()).toEqual([0.1, 0.25, 0.5]);
    expect(useImageStore.getState().previewScale).toBe(0.5);

    fake.calls = [];
    let release: (() => void) | null = null;
    fake.on('render_effect_stack', (args) => {
      if (args.scale !== 0.25 || release) return renderAnswer(2, 1, ++generation, { tail: 8 });
      return new Promise((r) => (release = () => r(renderAnswer(2, 1, ++generation, { tail: 8 }))));
    });
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 }), effect('b', 'glow')] });
    await settle();
    expect(renderScales()).toEqual([0.1, 0.25]);
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 }), effect('c', 'glow')] });
    release!();
    await settle();
    // The 0.25 result is dropped; the new ladder starts over from the bottom.
    expect(renderScales()).toEqual([0.1, 0.25, 0.1, 0.25, 0.5]);
    expect(useRenderStateStore.getState().isRendering).toBe(false);
  });

  it('renders one slider change once at the current scale', async () => {
    useRenderStateStore.setState({ sequentialQualityEnabled: true });
    renderer = new AutoRenderer(scheduler);
    await settle();
    fake.calls = [];
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 2 })] });
    await settle();
    expect(fake.named('render_effect_stack')).toHaveLength(0);
    expect(fake.named('update_effect_params').map((c) => c.args.expectedScale)).toEqual([0.5]);
  });

  it('shows a frame whose parameters moved during its render, then renders the current values', async () => {
    renderer = new AutoRenderer(scheduler);
    await settle();
    fake.calls = [];
    const { pending, shownAtSend } = holdUpdates();
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 2 })] });
    await settle();
    const before = useImageStore.getState().previewImageData;
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 3 })] });
    pending.shift()!();
    await settle();
    // The v: 2 frame is shown although v is 3 by now, while the rerun's v: 3 is in flight; the
    // rerun's request went out before that frame was shown, so the two overlap.
    expect(pending).toHaveLength(1);
    expect(useImageStore.getState().previewImageData).not.toBe(before);
    expect(shownAtSend).toEqual([before, before]);
    pending.shift()!();
    await settle();
    const sent = fake.named('update_effect_params').map((c) => JSON.stringify(c.args.changes));
    expect(sent).toHaveLength(2);
    expect(sent[1]).toContain('"v":3');
    expect(useRenderStateStore.getState().isRendering).toBe(false);
  });

  it('keeps a drag to one change in flight: the newest value goes out when the run ends, before its frame is shown', async () => {
    renderer = new AutoRenderer(scheduler);
    await settle();
    fake.calls = [];
    const { pending, shownAtSend } = holdUpdates();
    setDeliveryGate(renderer.deliveryGate);
    const drag = new FrameCoalescer<number>((v) => useLayerStackStore.setState({ items: [effect('a', 'filter', { v })] }));
    const before = useImageStore.getState().previewImageData;
    drag.push(2);
    await vi.advanceTimersByTimeAsync(16);
    expect(pending).toHaveLength(1);
    expect(renderer.deliveryGate.busy()).toBe(true);
    for (let v = 3; v <= 9; v += 1) {
      drag.push(v);
      await vi.advanceTimersByTimeAsync(16);
    }
    // Nothing reaches the stack while the first change renders.
    expect(useLayerStackStore.getState().items[0].parameters).toEqual({ v: 2 });
    pending.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(pending).toHaveLength(1);
    expect(shownAtSend).toEqual([before, before]);
    expect(useImageStore.getState().previewImageData).not.toBe(before);
    pending.shift()!();
    await settle();
    const sent = fake.named('update_effect_params').map((c) => (c.args.changes as { params: { v: number } }[])[0].params.v);
    expect(sent).toEqual([2, 9]);
    expect(renderer.deliveryGate.busy()).toBe(false);
  });

  it('holds drag deliveries during a run of one scale only: a change still abandons a ladder', async () => {
    useRenderStateStore.setState({ sequentialQualityEnabled: true });
    renderer = new AutoRenderer(scheduler);
    const release: (() => void)[] = [];
    fake.on('render_effect_stack', () => new Promise((r) => release.push(() => r(renderAnswer(2, 1, ++generation, { tail: 8 })))));
    flushFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(renderScales()).toEqual([0.1]);
    expect(renderer.deliveryGate.busy()).toBe(false);
    release.shift()!();
    fake.on('render_effect_stack', (args) => renderAnswer(2, 1, ++generation, { tail: 8, fill: [Number(args.scale) * 100, 0, 0, 255] }));
    await settle();
    const { pending } = holdUpdates();
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 2 })] });
    await vi.advanceTimersByTimeAsync(0);
    expect(pending).toHaveLength(1);
    expect(renderer.deliveryGate.busy()).toBe(true);
    pending.shift()!();
    await settle();
    expect(renderer.deliveryGate.busy()).toBe(false);
  });

  it('renders a drag back to the last shown value while another value renders as a parameter change, not a ladder', async () => {
    useRenderStateStore.setState({ sequentialQualityEnabled: true });
    renderer = new AutoRenderer(scheduler);
    await settle();
    fake.calls = [];
    const { pending } = holdUpdates();
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 2 })] });
    await settle();
    expect(pending).toHaveLength(1);
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 })] });
    await settle();
    pending.shift()!();
    await settle();
    pending.shift()?.();
    await settle();
    expect(renderScales()).toEqual([]);
    const sent = fake.named('update_effect_params').map((c) => (c.args.changes as { params: { v: number } }[])[0].params.v);
    expect(sent).toEqual([2, 1]);
  });

  it('shows a still frame whose render outlived a move of the playhead, which a still frame does not depend on', async () => {
    renderer = new AutoRenderer(scheduler);
    await settle();
    fake.calls = [];
    const { pending } = holdUpdates();
    const before = useImageStore.getState().previewImageData;
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 2 })] });
    await settle();
    useTimelineStore.setState({ timeline: { isPlaying: false, currentTime: 2, loop: true } });
    pending.shift()!();
    await settle();
    expect(pending).toHaveLength(0);
    expect(useImageStore.getState().previewImageData).not.toBe(before);
  });

  it('clears the rendering flag of the run in flight on unmount, also after a change scheduled a frame', async () => {
    renderer = new AutoRenderer(scheduler);
    fake.on('render_effect_stack', () => new Promise(() => undefined));
    flushFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(useRenderStateStore.getState().isRendering).toBe(true);
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 }), effect('b', 'glow')] });
    expect(frames).toHaveLength(1);
    renderer.dispose();
    renderer = null;
    expect(useRenderStateStore.getState().isRendering).toBe(false);
  });

  it.each(['Retry render', 'Clear cache'])('renders the unchanged stack again when the crash banner offers "%s"', async (label) => {
    resetRendererCrashesForTests();
    useErrorBannerStore.setState({ entries: [] });
    const mounted = new AutoRenderer(scheduler);
    renderer = mounted;
    setManualRender((scale) => mounted.runSingle(scale, false));
    await settle();
    fake.calls = [];
    handleRendererCrash({ error: 'RENDERER_CRASH: boom', source: 'test' }, 0);
    const [banner] = useErrorBannerStore.getState().entries;
    await banner.actions.find((a) => a.label === label)!.onClick();
    await settle();
    setManualRender(null);
    expect(fake.calls.map((c) => c.name).filter((n) => n !== 'log_from_frontend')).toEqual(['clear_effect_cache', 'render_effect_stack']);
  });

  it('reports a failed render once under its own source, and nothing for a render the editor has moved past', async () => {
    renderer = new AutoRenderer(scheduler);
    await settle();
    const banners = () => useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail]);
    const reportedSources = () =>
      fake.named('log_from_frontend').map((c) => JSON.stringify(c.args)).filter((t) => t.includes('Render failed')).map((t) => t.match(/useAutoRender\.\w+|renderingService\.\w+/)?.[0]);
    useErrorBannerStore.setState({ entries: [] });
    fake.calls = [];
    fake.on('render_effect_stack', () => {
      throw new Error('render size 16384x16384 is too large');
    });
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 }), effect('b', 'glow')] });
    await settle();
    expect(banners()).toEqual([['Render failed', 'render size 16384x16384 is too large']]);
    expect(reportedSources()).toEqual(['useAutoRender.sequential']);

    // A render that fails after a newer edit: the edit's own render follows, nothing is reported.
    useErrorBannerStore.setState({ entries: [] });
    fake.calls = [];
    let fail!: () => void;
    fake.on('render_effect_stack', () => new Promise((_, reject) => (fail = () => reject(new Error('stale failure')))));
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 }), effect('c', 'glow')] });
    await settle();
    fake.on('render_effect_stack', () => renderAnswer(2, 1, ++generation, { tail: 8 }));
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 1 }), effect('d', 'glow')] });
    fail();
    await settle();
    expect(banners()).toEqual([]);
    expect(reportedSources()).toEqual([]);
    expect(fake.named('render_effect_stack')).toHaveLength(2);
    expect(useImageStore.getState().previewScale).toBe(0.5);
  });

  it('keeps one banner entry for a render that keeps failing the same way', async () => {
    renderer = new AutoRenderer(scheduler);
    await settle();
    useErrorBannerStore.setState({ entries: [] });
    let message = 'SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU';
    fake.on('render_effect_stack', () => {
      throw new Error(message);
    });
    for (const v of [1, 2, 3]) {
      useLayerStackStore.setState({ items: [effect('a', 'filter', { v }), effect('b', 'glow')] });
      await settle();
    }
    const entries = () => useErrorBannerStore.getState().entries.map((e) => e.detail);
    expect(fake.named('render_effect_stack').length).toBeGreaterThanOrEqual(3);
    expect(entries()).toEqual([message]);
    // Another failure is an entry of its own.
    message = 'render size 16384x16384 is too large';
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 4 }), effect('b', 'glow')] });
    await settle();
    expect(entries()).toEqual([message, 'SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU']);
  });

  type Sent = { id: string; children?: { id: string }[]; mask?: { children?: { id: string }[] } };
  it.each<[string, (layers: Item[]) => Item, (item: Sent) => { id: string }[] | undefined]>([
    ['a group', (layers) => ({ id: 'g', kind: 'group', enabled: true, children: layers }), (item) => item.children],
    ['a mask', (layers) => ({ ...effect('g', 'glow'), mask: { children: layers } }), (item) => item.mask?.children],
  ])('renders without the selected crop in %s and what follows it', async (_where, holding, inside) => {
    const holder = holding([effect('c1', 'glow'), effect('crop', 'crop'), effect('c2', 'glow')]);
    useLayerStackStore.setState({ items: [effect('a', 'filter'), holder, effect('z', 'glow')], selectedEffectId: 'crop', selectedEffectIds: ['crop'] });
    renderer = new AutoRenderer(scheduler);
    await settle();
    const [call] = fake.named('render_effect_stack');
    const items = call.args.items as Sent[];
    expect(items.map((i) => i.id)).toEqual(['a', 'g']);
    expect(inside(items[1])!.map((i) => i.id)).toEqual(['c1']);
  });

  it('renders the playhead frame in animation mode and nothing while it plays', async () => {
    const project = { name: 'P' };
    useProjectStore.setState({ currentProject: project });
    useTimelineStore.setState({ previewMode: 'animation', isAnimationMode: true, project: { fps: 30 } as never, timeline: { isPlaying: false, currentTime: 1.5 } as never });
    renderer = new AutoRenderer(scheduler);
    await settle();
    const [call] = fake.named('render_effect_stack');
    expect(call.args).toMatchObject({ forAnimation: true, seedParamMirror: true, timelineTime: 1.5 });
    // An edit of the animation at the playhead renders the frame again.
    fake.calls = [];
    useTimelineStore.setState({ project: { fps: 30, tracks: [] } as never });
    await settle();
    expect(fake.named('render_effect_stack')).toHaveLength(1);
    fake.calls = [];
    useTimelineStore.setState({ timeline: { isPlaying: true, currentTime: 2 } as never });
    useLayerStackStore.setState({ items: [effect('a', 'filter', { v: 5 })] });
    await settle();
    expect(fake.calls.filter((c) => c.name.includes('effect'))).toHaveLength(0);
  });

  it('shows each new live capture frame in Live mode while the timeline does not play, at the current scale only', async () => {
    useRenderStateStore.setState({ sequentialQualityEnabled: true });
    useTimelineStore.setState({ previewMode: 'realtime', timeline: { isPlaying: false, currentTime: 0, loop: true } as never });
    let frameRevision = 0;
    const nextFrame = () => setPlaybackFacts({ liveCaptureFrameRevision: ++frameRevision });
    renderer = new AutoRenderer(scheduler);
    await settle();
    expect(renderScales()).toEqual([0.1, 0.25, 0.5]);

    fake.calls = [];
    nextFrame();
    await settle();
    nextFrame();
    await settle();
    expect(renderScales()).toEqual([0.5, 0.5]);
    expect(fake.named('update_effect_params')).toHaveLength(0);

    // Frames that arrive while a render is in flight are shown by one more render.
    fake.calls = [];
    let release: (() => void) | null = null;
    fake.on('render_effect_stack', (args) => {
      if (release) return renderAnswer(2, 1, ++generation, { tail: 8, fill: [Number(args.scale) * 100, 0, 0, 255] });
      return new Promise((r) => (release = () => r(renderAnswer(2, 1, ++generation, { tail: 8 }))));
    });
    nextFrame();
    flushFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(release).not.toBeNull();
    nextFrame();
    nextFrame();
    release!();
    await settle();
    expect(renderScales()).toEqual([0.5, 0.5]);

    // While the timeline plays, and in still mode, the playback route owns the canvas.
    for (const state of [
      { previewMode: 'realtime' as const, timeline: { isPlaying: true, currentTime: 0, loop: true } as never },
      { previewMode: 'still' as const, timeline: { isPlaying: false, currentTime: 0, loop: true } as never },
    ]) {
      useTimelineStore.setState(state);
      await settle();
      fake.calls = [];
      nextFrame();
      await settle();
      expect(fake.calls.filter((c) => c.name.includes('effect'))).toHaveLength(0);
    }
  });
});
