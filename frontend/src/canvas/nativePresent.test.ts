import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './testing/fakeBridge';
import { SrgbOnlyImageData, SrgbRefusingImageData } from './testing/srgbOnlyImageData';

vi.mock('../bridge', () => bridgeModule);

const ownership = await import('./nativeOwnership');
const commands = await import('./nativePresentCommands');
const { NativeCanvasController, PROBE_DELAYS_MS, resetNativePresentForTests, parseCssColor, buildViewportPayload } = await import('./nativePresent');

const frame = (w = 2, h = 1) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4), colorSpace: 'srgb' }) as unknown as ImageData;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  ownership.resetNativeOwnershipForTests();
  commands.resetNativeCommandsForTests();
  resetNativePresentForTests();
});

afterEach(() => vi.useRealTimers());

const pixelSends = () => fake.calls.filter((c) => c.name === 'native_present_frame' || c.name === 'native_present_render_payload');

describe('frame push', () => {
  it('presents a parked generation with a matching owner and sends no pixels', async () => {
    ownership.activateNativeOwner(3, 0, 77);
    fake.on('present_pending_frame', () => true);
    const f = frame();
    ownership.rememberParkedGeneration(f, 42);
    commands.pushNativeFrame(f, 3, 77);
    await vi.runAllTimersAsync();
    expect(fake.named('present_pending_frame')[0].args).toEqual({ generation: 42, lane: 1, expectedSession: 3, expectedHandoffNonce: 77 });
    expect(pixelSends()).toHaveLength(0);
  });

  it('sends only the latest of two pushes made during one in flight', async () => {
    let release!: () => void;
    fake.on('native_present_frame', () => new Promise<void>((r) => (release = r)));
    const [a, b, c] = [frame(), frame(), frame(3, 1)];
    commands.pushNativeFrame(a, 1, 5);
    await vi.advanceTimersByTimeAsync(0);
    commands.pushNativeFrame(b, 1, 5);
    commands.pushNativeFrame(c, 1, 5);
    fake.on('native_present_frame', () => undefined);
    release();
    await vi.runAllTimersAsync();
    const sent = pixelSends().map((s) => new DataView((s.args as unknown as Uint8Array).buffer).getUint32(0, true));
    expect(sent).toEqual([2, 3]);
  });

  it('keeps sends at least 16.7 ms apart under a 60 fps cap', async () => {
    ownership.setNativeFrameCap(60);
    const starts: number[] = [];
    fake.on('native_present_frame', () => void starts.push(performance.now()));
    for (let i = 0; i < 10; i += 1) {
      commands.pushNativeFrame(frame(), 1, 5);
      await vi.advanceTimersByTimeAsync(4);
    }
    await vi.runAllTimersAsync();
    expect(starts.length).toBeGreaterThan(1);
    for (let i = 1; i < starts.length; i += 1) expect(starts[i] - starts[i - 1]).toBeGreaterThanOrEqual(1000 / 60 - 1e-6);
  });

  // A browser without wide-gamut ImageData labels every frame "srgb": one that ignores the
  // colour-space option, and one that refuses it.
  it.each([
    { how: 'ignores', Kind: SrgbOnlyImageData, space: 'display-p3', byte: 1 },
    { how: 'refuses', Kind: SrgbRefusingImageData, space: 'display-p3', byte: 1 },
    { how: 'ignores', Kind: SrgbOnlyImageData, space: 'srgb', byte: 0 },
  ] as const)('sends the decoded colour space ($space) of a frame whose ImageData $how the option', async ({ Kind, space, byte }) => {
    const { toImageData } = await import('./frameHeader');
    vi.stubGlobal('ImageData', Kind);
    try {
      const f = toImageData(new Uint8ClampedArray(8), 2, 1, space);
      expect(f.colorSpace).toBe('srgb');
      commands.pushNativeFrame(f, 1, 5);
      await vi.runAllTimersAsync();
    } finally {
      vi.unstubAllGlobals();
    }
    const [sent] = pixelSends();
    expect(sent.name).toBe('native_present_frame');
    expect((sent.args as unknown as Uint8Array)[8]).toBe(byte);
  });
});

describe('the first frame of a hand-off', () => {
  // The order in which the native side saw the viewport and the frames.
  function recordOrder() {
    const order: string[] = [];
    let answerViewport!: () => void;
    fake.on('set_native_present_viewport', () => {
      order.push('viewport sent');
      return new Promise<void>((r) => (answerViewport = () => (order.push('viewport answered'), r())));
    });
    fake.on('native_present_frame', (args) => void order.push(`frame ${new DataView((args as unknown as Uint8Array).buffer).getUint32(0, true)}`));
    return { order, answer: () => answerViewport() };
  }
  const sendViewport = (session: number, nonce: number) =>
    commands.noteNativeViewportSent(session, nonce, bridgeModule.invoke('set_native_present_viewport', {}) as Promise<unknown>);

  it('waits for the answer to the viewport of its hand-off, then sends the newest frame', async () => {
    const { order, answer } = recordOrder();
    commands.expectNativeViewport(1, 5);
    commands.pushNativeFrame(frame(2), 1, 5);
    commands.pushNativeFrame(frame(3), 1, 5);
    await vi.runAllTimersAsync();
    expect(order).toEqual([]);
    sendViewport(1, 5);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['viewport sent']);
    answer();
    await vi.runAllTimersAsync();
    expect(order).toEqual(['viewport sent', 'viewport answered', 'frame 3']);
    // Later frames of the hand-off go at once.
    commands.pushNativeFrame(frame(4), 1, 5);
    await vi.runAllTimersAsync();
    expect(order.at(-1)).toBe('frame 4');
  });

  it('lets frames go after a failed viewport, and frames of other hand-offs at once', async () => {
    const sent = () => pixelSends().map((s) => new DataView((s.args as unknown as Uint8Array).buffer).getUint32(0, true));
    commands.expectNativeViewport(1, 5);
    commands.pushNativeFrame(frame(6), 1, 6);
    await vi.runAllTimersAsync();
    expect(sent()).toEqual([6]);
    commands.pushNativeFrame(frame(2), 1, 5);
    commands.noteNativeViewportSent(1, 5, Promise.reject(new Error('refused')));
    await vi.runAllTimersAsync();
    expect(sent()).toEqual([6, 2]);
  });

  it('drops a waiting frame when the coalescer is cleared; a frame pushed afterwards goes', async () => {
    const { order, answer } = recordOrder();
    commands.expectNativeViewport(1, 5);
    commands.pushNativeFrame(frame(2), 1, 5);
    await vi.runAllTimersAsync();
    commands.clearNativeCoalescer();
    commands.pushNativeFrame(frame(3), 1, 5);
    sendViewport(1, 5);
    answer();
    await vi.runAllTimersAsync();
    expect(order).toEqual(['viewport sent', 'viewport answered', 'frame 3']);
  });

  it('a new nonce of the canvas holds its frames until its viewport', async () => {
    const { order, answer } = recordOrder();
    fake.on('set_native_present_enabled', () => ({ initialized: true, session: 4, epoch: 0 }));
    fake.on('get_native_present_health', () => new Promise(() => undefined));
    const controller = new NativeCanvasController();
    controller.update({ enabled: true, canvas: {}, hasImage: true, visible: true });
    await vi.advanceTimersByTimeAsync(0);
    const { session, handoffNonce } = controller.result();
    expect(session).toBe(4);
    commands.pushNativeFrame(frame(2), session, handoffNonce);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual([]);
    sendViewport(session, handoffNonce);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['viewport sent', 'viewport answered', 'frame 2']);
    controller.dispose();
  });
});

describe('clearing pending frames', () => {
  it('rejects a cleared answer with a negative epoch', async () => {
    ownership.activateNativeOwner(2, 1, 9);
    fake.on('clear_pending_native_frame', () => ({ cleared: true, epoch: -1 }));
    await expect(commands.clearPendingNativeFrame(ownership.getNativeOwner()!)).rejects.toThrow(
      'Native presentation clear returned an invalid result',
    );
    fake.on('clear_pending_native_frame', () => ({ cleared: true, epoch: 4 }));
    await expect(commands.clearPendingNativeFrame(ownership.getNativeOwner()!)).resolves.toBe(true);
    expect(ownership.getNativeOwner()!.epoch).toBe(4);
  });
});

describe('readiness and visibility', () => {
  function scriptedPresenter(sequence: () => number) {
    let nonce = 0;
    fake.on('set_native_present_enabled', ({ enabled }) => ({ initialized: enabled, session: enabled ? 7 : 0, epoch: 0 }));
    fake.on('get_native_present_health', () => ({
      healthy: true,
      initialized: true,
      session: 7,
      epoch: 1,
      handoffNonce: nonce,
      revealed: true,
      presentSequence: sequence(),
      layerBusy: false,
      admission: { state: 'known', owner: { session: 7, epoch: 1, handoffNonce: nonce } },
    }));
    return (n: number) => (nonce = n);
  }

  it('never confirms while the present sequence stays at the baseline and gives up after the eighth delay', async () => {
    const setNonce = scriptedPresenter(() => 5);
    const c = new NativeCanvasController();
    c.onChange = () => setNonce(c.nonce);
    c.update({ enabled: true, canvas: {}, hasImage: true, visible: true });
    await vi.advanceTimersByTimeAsync(0);
    setNonce(c.nonce);
    const total = PROBE_DELAYS_MS.reduce((a, b) => a + b, 0);
    await vi.advanceTimersByTimeAsync(total + 5000);
    expect(fake.named('get_native_present_health')).toHaveLength(PROBE_DELAYS_MS.length + 1);
    expect(c.result()).toMatchObject({ active: false, frameSubmissionEnabled: false, session: 7 });
    c.dispose();
  });

  it('deactivates the owner when hidden and takes a new nonce when shown again', async () => {
    let seq = 5;
    const setNonce = scriptedPresenter(() => seq++);
    const c = new NativeCanvasController();
    c.update({ enabled: true, canvas: {}, hasImage: true, visible: true });
    await vi.advanceTimersByTimeAsync(0);
    setNonce(c.nonce);
    await vi.advanceTimersByTimeAsync(1000);
    expect(c.result().active).toBe(true);
    const first = c.nonce;
    expect(ownership.getNativeOwner()).toEqual({ session: 7, epoch: 1, handoffNonce: first });
    c.update({ visible: false });
    expect(ownership.getNativeOwner()).toBeNull();
    expect(c.result()).toMatchObject({ active: false, handoffNonce: 0 });
    c.update({ visible: true });
    expect(c.nonce).toBeGreaterThan(first);
    c.dispose();
  });

  it('lets go of the producer of its old session when the session ends', async () => {
    let seq = 5;
    const setNonce = scriptedPresenter(() => seq++);
    const c = new NativeCanvasController();
    c.update({ enabled: true, canvas: {}, hasImage: true, visible: true });
    await vi.advanceTimersByTimeAsync(0);
    setNonce(c.nonce);
    await vi.advanceTimersByTimeAsync(1000);
    const owner = { session: 7, epoch: 1, handoffNonce: c.nonce };
    expect(ownership.getProducerOwner()).toEqual(owner);
    c.update({ enabled: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(c.result()).toMatchObject({ session: 0, handoffNonce: 0 });
    expect(ownership.getNativeOwner()).toBeNull();
    expect(ownership.getProducerOwner()).toBeNull();
    c.dispose();
  });
});

describe('viewport message', () => {
  it.each([
    ['#fff', { r: 1, g: 1, b: 1, a: 1 }],
    ['#0f08', { r: 0, g: 1, b: 0, a: 0x88 / 255 }],
    ['#ff000080', { r: 1, g: 0, b: 0, a: 0x80 / 255 }],
    ['rgb(255, 0, 0)', { r: 1, g: 0, b: 0, a: 1 }],
    ['rgba(0 0 255 / 50%)', { r: 0, g: 0, b: 1, a: 0.5 }],
    ['rgb(300, 50%, -4)', { r: 1, g: 0.5, b: 0, a: 1 }],
    ['#12345', null],
    ['blue', null],
  ])('parses %s', (text, expected) => {
    const parsed = parseCssColor(text);
    if (expected === null) expect(parsed).toBeNull();
    else for (const k of ['r', 'g', 'b', 'a'] as const) expect(parsed![k]).toBeCloseTo(expected[k]);
  });

  it('places the canvas in device pixels and falls back on unreadable colours', () => {
    const colors = { background: 'nonsense', grid: '#808080', checkerA: '#222222', checkerB: '#2a2a2a' };
    const p = buildViewportPayload({ x: 0.5, y: 0, width: 100.2, height: 50 }, { x: 10, y: 20, width: 64, height: 32 }, 32, 2, colors);
    expect(p).toMatchObject({ surfaceX: 1, surfaceY: 0, surfaceWidth: 201, surfaceHeight: 100, x: 19, y: 40, width: 128, height: 64 });
    expect(p.checkerCell).toBe(64);
    // Each colour goes as the host reads it: a list of red, green, blue and alpha.
    expect(p.background).toEqual([0, 0, 0, 1]);
    expect(p.gridColor).toEqual([128 / 255, 128 / 255, 128 / 255, 1]);
    const empty = buildViewportPayload({ x: 0, y: 0, width: 0, height: 0 }, null, 0, NaN, colors);
    expect(empty).toMatchObject({ surfaceX: 0, surfaceY: 0, surfaceWidth: 1, surfaceHeight: 1, width: 0, devicePixelRatio: 1, checkerCell: 16 });
  });
});
