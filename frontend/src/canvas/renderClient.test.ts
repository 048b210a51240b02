import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, renderAnswer } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { renderStack, resetRenderClientForTests, waitForRenderIdle, computeOutputSize, checkResolutionCap } =
  await import('./renderClient');
const { prepareStack, cleanParameters, RELIEF_PROFILES } = await import('./stackSerialize');
const { beginSourceTransition } = await import('./sourceTransition');
const { handleRendererCrash, resetRendererCrashesForTests } = await import('./rendererCrash');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useImageStore } = await import('../stores/imageStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { setNotificationPresenter } = await import('../shell/notify');
const { activateNativeOwner, resetNativeOwnershipForTests } = await import('./nativeOwnership');

type Item = import('../stores/layerStackStore').StackItem;

const effect = (id: string, type: string, parameters: Record<string, unknown> = {}, extra: Partial<Item> = {}): Item => ({
  id,
  kind: 'effect',
  type,
  name: id,
  enabled: true,
  parameters,
  ...extra,
});

const ctx = { view: { mode: 'off' as const, anchorEffectId: null }, selectedId: null };
const frame = { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData;

let generation = 0;
beforeEach(() => {
  fake.reset();
  resetRenderClientForTests();
  resetRendererCrashesForTests();
  useErrorBannerStore.setState({ entries: [] });
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  generation = 0;
  const answer = () => renderAnswer(2, 2, ++generation);
  fake.on('render_effect_stack', answer);
  fake.on('update_effect_params', answer);
});

const render = (items: Item[], extra: { forAnimation?: boolean } = {}) => renderStack({ items, scale: 0.5, imageData: frame, ...extra });

describe('chooser', () => {
  it('patches one changed slider against the previous generation', async () => {
    const items = [effect('a', 'filter', { radius: 1 }), effect('b', 'glow', { amount: 0.2 })];
    const first = await render(items);
    expect(first.generation).toBe(1);
    const next = [items[0], { ...items[1], parameters: { amount: 0.3 } }];
    await render(next);
    const updates = fake.named('update_effect_params');
    expect(updates).toHaveLength(1);
    expect(updates[0].args.changes).toEqual([{ layerId: 'b', params: { amount: 0.3 } }]);
    expect(updates[0].args.expectedGeneration).toBe(1);
    expect(updates[0].args.expectedScale).toBe(0.5);
    // An editor frame is kept natively as the last render; an animation frame is quiet.
    expect(updates[0].args.quiet).toBe(false);
    await render(items, { forAnimation: true });
    expect(fake.named('update_effect_params').at(-1)!.args.quiet).toBe(true);
  });

  it('renders fully for five changed effects and for size-changing effects', async () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((id) => effect(id, 'filter', { v: 0 }));
    await render(five);
    await render(five.map((e) => ({ ...e, parameters: { v: 1 } })));
    expect(fake.named('update_effect_params')).toHaveLength(0);
    expect(fake.named('render_effect_stack')).toHaveLength(2);

    const cases: [string, Record<string, unknown>, Record<string, unknown>][] = [
      ['resolution', { percentage: 1 }, { percentage: 0.5 }],
      ['crop', { scaleX: 1 }, { scaleX: 2 }],
      ['ai_outpaint', { outputMode: 'canvas', strength: 1 }, { outputMode: 'canvas', strength: 2 }],
      // Without the member the layer is in its default canvas output mode.
      ['ai_outpaint', { strength: 1 }, { strength: 2 }],
    ];
    for (const [type, before, after] of cases) {
      resetRenderClientForTests();
      fake.calls = [];
      const items = [effect('x', type, before)];
      await render(items);
      await render([{ ...items[0], parameters: after }]);
      expect(fake.named('update_effect_params'), type).toHaveLength(0);
      expect(fake.named('render_effect_stack'), type).toHaveLength(2);
    }
    // In image output mode the outpaint layer keeps the canvas size and is patched.
    resetRenderClientForTests();
    fake.calls = [];
    const image = [effect('x', 'ai_outpaint', { outputMode: 'image', strength: 1 })];
    await render(image);
    await render([{ ...image[0], parameters: { outputMode: 'image', strength: 2 } }]);
    expect(fake.named('update_effect_params')).toHaveLength(1);
  });

  it('renders fully when a blend mode, an opacity or a channel opacity moved along with a parameter', async () => {
    // The parameter update carries parameters only: a compositing change sent with it would
    // be lost and the frame would keep the old blend mode or opacity.
    const group = (id: string, children: Item[], extra: Partial<Item> = {}): Item => ({ id, kind: 'group', name: id, enabled: true, children, ...extra });
    const base = () => [effect('a', 'filter', { v: 0 }, { blendMode: 'normal', opacity: 1, channelOpacity: { red: 1 } }), group('g', [effect('c', 'glow', { v: 0 }, { opacity: 1 })], { opacity: 1 })];
    // [what, the stack after; the parameter of 'a' moves in every case]
    const cases: [string, (items: Item[]) => Item[]][] = [
      ['blend mode of the changed layer', ([a, g]) => [{ ...a, parameters: { v: 1 }, blendMode: 'multiply' }, g]],
      ['opacity of another layer', ([a, g]) => [{ ...a, parameters: { v: 1 } }, { ...g, children: [{ ...g.children![0], opacity: 0.5 }] }]],
      ['opacity of a group', ([a, g]) => [{ ...a, parameters: { v: 1 } }, { ...g, opacity: 0.25 }]],
      ['channel opacity', ([a, g]) => [{ ...a, parameters: { v: 1 }, channelOpacity: { red: 0.5 } }, g]],
    ];
    for (const [what, change] of cases) {
      resetRenderClientForTests();
      fake.calls = [];
      const items = base();
      await render(items);
      await render(change(items));
      expect(fake.named('update_effect_params'), what).toHaveLength(0);
      expect(fake.named('render_effect_stack'), what).toHaveLength(2);
    }
    // A parameter alone is still patched.
    resetRenderClientForTests();
    fake.calls = [];
    const items = base();
    await render(items);
    await render([{ ...items[0], parameters: { v: 1 } }, items[1]]);
    expect(fake.named('update_effect_params')).toHaveLength(1);
  });

  it('changes the shape hash on visibility but neither hash on a rename', () => {
    const items = [effect('a', 'filter', { v: 1 })];
    const base = prepareStack(items, ctx);
    const hidden = prepareStack([{ ...items[0], enabled: false }], ctx);
    const renamed = prepareStack([{ ...items[0], name: 'Other' }], ctx);
    expect(hidden.shapeHash).not.toBe(base.shapeHash);
    expect(renamed.shapeHash).toBe(base.shapeHash);
    expect(renamed.itemsHash).toBe(base.itemsHash);
  });

  it('salts the items hash with the selection only under a view mode or for a select layer', () => {
    const items = [effect('a', 'filter', { v: 1 }), effect('s', 'select'), effect('b', 'glow')];
    const hash = (mode: 'off' | 'solo', selected: string | null) =>
      prepareStack(items, { view: { mode, anchorEffectId: selected }, selectedId: selected }).itemsHash;
    // [mode, one selection, another, whether the hashes differ]
    const cases: ['off' | 'solo', string | null, string, boolean][] = [
      ['off', null, 'a', false],
      ['off', 'a', 'b', false],
      ['off', 'a', 's', true],
      ['solo', 'a', 'b', true],
    ];
    for (const [mode, one, other, differ] of cases) {
      expect(hash(mode, one) !== hash(mode, other), `${mode} ${one} ${other}`).toBe(differ);
    }
  });
});

describe('answers and errors', () => {
  it('reports a malformed answer in the "Render failed" banner and keeps the frame', async () => {
    const cases: [number, number, string][] = [
      [3, 1, 'native render ack length 19 != 18'],
      [7, 0, 'unknown render transport flag: 7'],
    ];
    for (const [kind, tail, message] of cases) {
      useErrorBannerStore.setState({ entries: [] });
      fake.on('render_effect_stack', () => renderAnswer(2, 2, 5, { kind, tail }));
      const result = await render([effect('a', 'filter')]);
      expect(result.imageData).toBe(frame);
      expect(result.generation).toBe(0);
      const [banner] = useErrorBannerStore.getState().entries;
      expect(banner.title).toBe('Render failed');
      expect(banner.detail).toBe(message);
    }
  });

  it('keeps one "Render failed" entry per distinct failure across repeated renders', async () => {
    useErrorBannerStore.setState({ entries: [] });
    for (const kind of [7, 7, 9, 7]) {
      fake.on('render_effect_stack', () => renderAnswer(2, 2, 5, { kind }));
      await render([effect('a', 'filter', { v: kind })]);
    }
    expect(useErrorBannerStore.getState().entries.map((e) => e.detail)).toEqual(['unknown render transport flag: 9', 'unknown render transport flag: 7']);
  });

  it('returns the caller frame as cancelled when a source transition starts meanwhile', async () => {
    let release!: () => void;
    fake.on('render_effect_stack', () => new Promise((r) => (release = () => r(renderAnswer(2, 2, 9)))));
    const pending = render([effect('a', 'filter')]);
    await vi.waitFor(() => expect(fake.named('render_effect_stack')).toHaveLength(1));
    const handle = beginSourceTransition();
    release();
    const result = await pending;
    handle.end();
    expect(result).toMatchObject({ imageData: frame, generation: 0, cancelled: true });
    expect(useErrorBannerStore.getState().entries).toHaveLength(0);
  });

  it('reports a frame as natively presented only for an acknowledgement of the immediate path', async () => {
    resetNativeOwnershipForTests();
    activateNativeOwner(3, 0, 7);
    try {
      const ask = { nativeAckOnly: true, nativePresentImmediate: true };
      // [answer kind, what the caller asked, whether the frame counts as presented, pixels back]
      const cases: [number, Record<string, boolean>, boolean, boolean][] = [
        [3, ask, true, false],
        // Handed back with its pixels: the frame was only parked natively, not shown.
        [1, ask, false, true],
        [3, { nativeAckOnly: true }, false, false],
      ];
      for (const [kind, wish, presented, pixels] of cases) {
        resetRenderClientForTests();
        fake.on('render_effect_stack', () => renderAnswer(2, 2, 5, { kind }));
        const result = await renderStack({ items: [effect('a', 'filter')], scale: 0.5, imageData: frame, ...wish });
        expect(result.generation).toBe(5);
        expect(result.nativePresented).toBe(presented);
        expect(result.imageData !== null).toBe(pixels);
      }
      // An editor (not quiet) update never asks for the acknowledgement path.
      fake.on('update_effect_params', () => renderAnswer(2, 2, 6, { kind: 1 }));
      const update = await renderStack({ items: [effect('a', 'filter', { v: 1 })], scale: 0.5, imageData: frame, ...ask });
      const sent = fake.named('update_effect_params')[0].args;
      expect(sent.presentNative).toBe(true);
      expect(sent.nativeAckOnly).toBeUndefined();
      expect(sent.nativePresentImmediate).toBeUndefined();
      expect(update.nativePresented).toBe(false);
    } finally {
      resetNativeOwnershipForTests();
    }
  });

  it('re-throws renderer crashes', async () => {
    fake.on('render_effect_stack', () => Promise.reject('RENDERER_CRASH: boom'));
    await expect(render([effect('a', 'filter')])).rejects.toBe('RENDERER_CRASH: boom');
  });
});

describe('idle wait', () => {
  it('rejects bad time-outs, times out and aborts with their texts', async () => {
    await expect(waitForRenderIdle({ timeoutMs: -1 })).rejects.toThrow(
      'render benchmark idle timeout must be non-negative',
    );
    let release!: () => void;
    fake.on('render_effect_stack', () => new Promise((r) => (release = () => r(renderAnswer(1, 1, 1)))));
    const pending = render([effect('a', 'filter')]);
    await expect(waitForRenderIdle({ timeoutMs: 5 })).rejects.toThrow('render benchmark idle wait timed out');
    const abort = new AbortController();
    const aborted = waitForRenderIdle({ signal: abort.signal });
    abort.abort();
    await expect(aborted).rejects.toThrow('render benchmark idle wait was cancelled');
    const idle = waitForRenderIdle();
    release();
    await pending;
    await expect(idle).resolves.toBeUndefined();
  });
});

describe('resolution limit', () => {
  it('caps a fixed 20000 px width with a locked aspect and says so', () => {
    const items = [effect('r', 'resolution', { mode: 'fixed', width: 20000, height: 100, lockAspect: true })];
    expect(computeOutputSize(items, { width: 1000, height: 500 }, 1)).toEqual({
      requested: { width: 20000, height: 10000 },
      capped: { width: 16384, height: 8192 },
      wasCapped: true,
      cappedTo: { width: 16384, height: 8192 },
    });
    const shown: { title: string; description?: unknown; key: string }[] = [];
    setNotificationPresenter((r) => shown.push(r));
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 } });
    checkResolutionCap({ items, scale: 1, imageData: null }, false);
    setNotificationPresenter(null);
    expect(shown).toEqual([
      expect.objectContaining({
        title: 'RESOLUTION LIMIT REACHED',
        key: 'resolution-cap-warning',
        description:
          'Requested 20000 × 10000px. The limit is 16384px on the longest edge, so the requested size was capped to 16384 × 8192px.',
      }),
    ]);
  });
});

describe('output size', () => {
  const crop = (scale: { x: number; y: number }, canvasRotate = 'none') =>
    effect('c', 'crop', { transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale, anchor: { x: 0.5, y: 0.5 } }, canvasRotate }, { order: 0 });
  const resolution = (parameters: Record<string, unknown>, order: number) => effect('r', 'resolution', parameters, { order });
  // [stack, source, output size, capped, size named as capped]
  const cases: [string, Item[], { width: number; height: number }, { width: number; height: number }, boolean, { width: number; height: number }][] = [
    ['a crop window shrinks the frame', [crop({ x: 0.5, y: -0.25 })], { width: 1000, height: 400 }, { width: 500, height: 100 }, false, { width: 1000, height: 400 }],
    [
      'a crop before a 300% resolution keeps it under the limit',
      [crop({ x: 0.5, y: 0.5 }), resolution({ percentage: 3 }, 1)],
      { width: 10000, height: 5000 },
      { width: 15000, height: 7500 },
      false,
      { width: 15000, height: 7500 },
    ],
    [
      'a turn after a capped resolution changes the output, not the capped size',
      [resolution({ mode: 'fixed', width: 20000, lockAspect: true }, 0), { ...crop({ x: 1, y: 1 }, 'cw90'), order: 1 }],
      { width: 1000, height: 500 },
      { width: 8192, height: 16384 },
      true,
      { width: 16384, height: 8192 },
    ],
  ];
  it.each(cases)('%s', (_name, items, source, output, wasCapped, cappedTo) => {
    expect(computeOutputSize(items, source, 1)).toMatchObject({ capped: output, wasCapped, cappedTo });
  });

  it('takes a source-percentage resolution of the canvas at the render scale, and warns only where that is capped', () => {
    // 300 % of a 6000 x 100 canvas: 9000 x 150 at the 50 % preview, capped only at full scale.
    const items = [resolution({ mode: 'original', percentage: 3 }, 0)];
    expect(computeOutputSize(items, { width: 6000, height: 100 }, 0.5)).toMatchObject({
      requested: { width: 9000, height: 150 },
      capped: { width: 9000, height: 150 },
      wasCapped: false,
    });
    expect(computeOutputSize(items, { width: 6000, height: 100 }, 1)).toMatchObject({
      requested: { width: 18000, height: 300 },
      capped: { width: 16384, height: 273 },
      wasCapped: true,
    });
    const shown: { description?: unknown }[] = [];
    setNotificationPresenter((r) => shown.push(r));
    useImageStore.setState({ originalDimensions: { width: 6000, height: 100 } });
    checkResolutionCap({ items, scale: 0.5, imageData: null }, false);
    expect(shown).toEqual([]);
    checkResolutionCap({ items, scale: 1, imageData: null }, false);
    setNotificationPresenter(null);
    expect(shown.map((r) => r.description)).toEqual([
      'Requested 18000 × 300px. The limit is 16384px on the longest edge, so the requested size was capped to 16384 × 273px.',
    ]);
  });

  it('names the size the cap gave in the warning', () => {
    const shown: { description?: unknown }[] = [];
    setNotificationPresenter((r) => shown.push(r));
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 } });
    checkResolutionCap({ items: cases[2][1], scale: 1, imageData: null }, false);
    setNotificationPresenter(null);
    expect(shown.map((r) => r.description)).toEqual([
      'Requested 20000 × 10000px. The limit is 16384px on the longest edge, so the requested size was capped to 16384 × 8192px.',
    ]);
  });
});

describe('relief profiles', () => {
  const rows: [string, Item | null, Record<string, unknown>][] = [
    ['generic', effect('p', 'filter'), { resolvedMode: 'relief', resolvedHeightSource: 'luminance' }],
    ['organic', effect('p', 'reaction_diffusion'), { resolvedMode: 'relief', depth: 0.12, smoothness: 0.58 }],
    ['terrain', effect('p', 'generative', { patternType: 'worley' }), { resolvedMode: 'terrain', contrast: 0.62 }],
    ['grid', effect('p', 'texture', { effectType: 'shape_grid' }), { smoothness: 0.12, specular: 0.45 }],
    ['flow', effect('p', 'distortion', { effectType: 'flow_field' }), { resolvedHeightSource: 'edges', depth: 0.095 }],
    ['impasto', effect('p', 'anisotropic_kuwahara'), { resolvedMode: 'impasto', roughness: 0.42 }],
    ['generic', effect('p', 'reaction_diffusion', {}, { enabled: false }), { resolvedMode: 'relief' }],
  ];
  it.each(rows)('%s after %o', (profile, previous, expected) => {
    const augment = effect('aug', 'three_d_augment', { mode: 'auto', heightSource: 'auto', depth: 0.1 });
    const list = previous ? [previous, augment] : [augment];
    const out = cleanParameters(augment, list, list.length - 1, false, ctx);
    expect(out).toMatchObject({ autoProfile: profile, ...expected });
    expect(RELIEF_PROFILES[profile as keyof typeof RELIEF_PROFILES]).toBeDefined();
    if (profile === 'generic') expect(out.autoSourceEffectId).toBeUndefined();
    else expect(out).toMatchObject({ autoSourceEffectId: 'p', autoSourceLabel: 'p' });
  });

  // The renderer reads a missing mode as "auto", as the panel's mode tag does.
  it('takes a relief without a mode as auto', () => {
    const augment = effect('aug', 'three_d_augment', { depth: 0.1 });
    expect(cleanParameters(augment, [effect('p', 'reaction_diffusion'), augment], 1, false, ctx)).toMatchObject({
      autoProfile: 'organic',
      autoSourceEffectId: 'p',
      resolvedMode: 'relief',
      resolvedHeightSource: 'luminance',
      depth: 0.12,
    });
  });

  it('keeps values the user changed and resolves a fixed mode without the auto keys', () => {
    const augment = effect('aug', 'three_d_augment', { mode: 'auto', depth: 0.3, autoSourceLabel: 'old' });
    const out = cleanParameters(augment, [effect('p', 'reaction_fusion'), augment], 1, false, ctx);
    expect(out.depth).toBe(0.3);
    const fixed = effect('f', 'three_d_augment', { mode: 'glass', heightSource: 'auto', autoProfile: 'organic' });
    expect(cleanParameters(fixed, [fixed], 0, false, ctx)).toEqual({
      mode: 'glass',
      heightSource: 'auto',
      resolvedMode: 'glass',
      resolvedHeightSource: 'luminance',
    });
  });
});

describe('renderer crashes', () => {
  it('disables every item after three crashes more than 2 s apart or with different text', () => {
    useLayerStackStore.setState({
      items: [effect('a', 'filter'), { id: 'g', kind: 'group', enabled: true, children: [effect('c', 'glow')] }],
    });
    expect(handleRendererCrash({ error: 'RENDERER_CRASH: x', source: 's' }, 0)).toBe(true);
    expect(handleRendererCrash({ error: 'RENDERER_CRASH: x', source: 's' }, 1500)).toBe(false);
    expect(handleRendererCrash({ error: 'RENDERER_CRASH: y', source: 's' }, 1600)).toBe(true);
    const second = useErrorBannerStore.getState().entries;
    expect(second).toHaveLength(1);
    expect(second[0].title).toBe('Renderer crashed');
    expect(second[0].actions.map((a) => a.label)).toEqual(['Retry render', 'Clear cache', 'Reset stack', 'Open log']);
    expect(useLayerStackStore.getState().items[0].enabled).toBe(true);
    expect(handleRendererCrash({ error: 'RENDERER_CRASH: y', source: 's' }, 3700)).toBe(true);
    const [banner] = useErrorBannerStore.getState().entries;
    expect(banner.title).toBe('Renderer keeps crashing — stack disabled');
    expect(banner.actions.map((a) => a.label)).toEqual(['Open log']);
    const [a, g] = useLayerStackStore.getState().items;
    expect([a.enabled, g.enabled, g.children![0].enabled]).toEqual([false, false, false]);
  });
});

describe('preview buffers', () => {
  // A bridge that reads each answer into the buffer the client hands over, as the page's does.
  function readIntoGiven() {
    const plain = bridgeModule.invoke.getMockImplementation()!;
    bridgeModule.invoke.mockImplementation(async (name: string, args?: Record<string, unknown>, options?: unknown) => {
      const answer = (await plain(name, args)) as ArrayBuffer;
      const given = (options as { into?: (n: number) => ArrayBuffer | null } | undefined)?.into?.(answer.byteLength);
      if (!given) return answer;
      new Uint8Array(given).set(new Uint8Array(answer));
      return given;
    });
    return () => bridgeModule.invoke.mockImplementation(plain);
  }
  const shownFill = () => Array.from(useImageStore.getState().previewImageData!.data.slice(0, 4));

  it('paints each frame from a few reused buffers, never the shown one, and a superseded read keeps the shown frame', async () => {
    const restore = readIntoGiven();
    try {
      const buffers = new Set<ArrayBufferLike>();
      let fill = 0;
      fake.on('render_effect_stack', () => renderAnswer(2, 2, ++generation, { fill: [++fill, 0, 0, 255] }));
      fake.on('update_effect_params', () => renderAnswer(2, 2, ++generation, { fill: [++fill, 0, 0, 255] }));
      for (let k = 0; k < 8; k += 1) {
        const result = await renderStack({ items: [effect('a', 'filter', { v: k })], scale: 0.5, imageData: frame, previewBuffers: true });
        buffers.add(result.imageData!.data.buffer);
        useImageStore.getState().setPreview(result.imageData, 0.5);
        expect(shownFill()).toEqual([fill, 0, 0, 255]);
      }
      expect(buffers.size).toBeLessThanOrEqual(3);
      // Without the option every answer keeps its own buffer.
      const own = await renderStack({ items: [effect('a', 'filter', { v: 7 })], scale: 0.5, imageData: frame });
      expect(buffers.has(own.imageData!.data.buffer)).toBe(false);

      const shownBefore = shownFill();
      let release!: () => void;
      fake.on('update_effect_params', () => new Promise((r) => (release = () => r(renderAnswer(2, 2, ++generation, { fill: [99, 0, 0, 255] })))));
      const pending = renderStack({ items: [effect('a', 'filter', { v: 100 })], scale: 0.5, imageData: frame, previewBuffers: true });
      await vi.waitFor(() => expect(release).toBeDefined());
      const handle = beginSourceTransition();
      release();
      expect(await pending).toMatchObject({ cancelled: true });
      handle.end();
      expect(shownFill()).toEqual(shownBefore);
    } finally {
      restore();
    }
  });
});
