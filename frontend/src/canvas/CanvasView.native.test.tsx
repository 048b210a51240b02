// @vitest-environment happy-dom
// The canvas view with native presentation on, against a stand-in presenter that admits the
// hand-off of the newest viewport and presents the frames of that hand-off.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { CanvasView } = await import('./CanvasView');
const { useImageStore } = await import('../stores/imageStore');
const { useRenderStateStore } = await import('./renderStateStore');
const ownership = await import('./nativeOwnership');
const commands = await import('./nativePresentCommands');
const { resetNativePresentForTests, MONITOR_INTERVAL_MS } = await import('./nativePresent');
const { useCanvasUiStore } = await import('./canvasUiStore');
const { useSettingsStore } = await import('../stores/settingsStore');
const { getZoomControls } = await import('./canvasControls');

const frame = (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4), colorSpace: 'srgb' }) as unknown as ImageData;

/** The presenter's side: session 1, the hand-off of the last viewport, a count of presented frames. */
function standInPresenter() {
  const state = { admitted: 0, presented: 0, sequence: 0 };
  fake.on('set_native_present_enabled', (args) => ({ initialized: args.enabled === true, session: args.enabled ? 1 : 0, epoch: 0 }));
  fake.on('set_native_present_viewport', (args) => void (state.admitted = args.handoffNonce as number));
  const present = () => {
    if (state.admitted === 0) throw new Error('no viewport for this hand-off');
    state.presented = state.admitted;
    state.sequence += 1;
  };
  fake.on('native_present_frame', present);
  fake.on('native_present_render_payload', present);
  fake.on('get_native_present_health', () => ({
    healthy: state.sequence > 0,
    initialized: true,
    session: 1,
    epoch: 0,
    handoffNonce: state.presented,
    revealed: state.sequence > 0,
    presentSequence: state.sequence,
    layerBusy: false,
    admission: { state: 'known', owner: { session: 1, epoch: 0, handoffNonce: state.admitted } },
  }));
  return state;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  fake.reset();
  fake.capabilities.nativePresenter = true;
  ownership.resetNativeOwnershipForTests();
  commands.resetNativeCommandsForTests();
  resetNativePresentForTests();
  // The frames come from the test, not from renders.
  useRenderStateStore.setState({ autoRenderEnabled: false });
  // The page's own painting path: a 2D context that paints nothing.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((type: string) =>
    type === '2d' ? { putImageData: () => undefined } : null) as never);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  fake.capabilities.nativePresenter = false;
});

describe('canvas view with native presentation', () => {
  it('keeps its canvas element and hand-off once the presenter confirms, and hands it the frames of later edits', async () => {
    const presenter = standInPresenter();
    const view = render(<CanvasView />);
    await act(async () => {
      useImageStore.setState({ originalImageData: frame(4, 2), imageData: frame(4, 2) });
      await vi.advanceTimersByTimeAsync(500);
    });
    // The presenter confirms once a frame of the hand-off is presented after its first read.
    const canvas = () => view.container.querySelector('canvas')!;
    for (let i = 0; i < 3; i += 1) {
      await act(async () => {
        useImageStore.setState({ imageData: frame(4, 2) });
        await vi.advanceTimersByTimeAsync(1000);
      });
    }
    expect(canvas().dataset.presentPath).toBe('native');
    // Nothing of the page covers the surface: the element is hidden, its ancestors up to the
    // root element are transparent.
    expect(canvas().style.visibility).toBe('hidden');
    for (let el = canvas().parentElement; el; el = el.parentElement) expect(el.style.background).toBe('transparent');
    const confirmed = { element: canvas(), nonce: presenter.admitted, sequence: presenter.sequence };
    expect(confirmed.nonce).toBeGreaterThan(0);

    // Edits after that: each frame goes to the presenter under the same hand-off, through the
    // monitor's reads, and the page stays native on the same element.
    for (let edit = 0; edit < 3; edit += 1) {
      await act(async () => {
        useImageStore.setState({ imageData: frame(4, 2) });
        await vi.advanceTimersByTimeAsync(MONITOR_INTERVAL_MS + 100);
      });
    }
    expect(canvas()).toBe(confirmed.element);
    expect(canvas().dataset.presentPath).toBe('native');
    expect(presenter.admitted).toBe(confirmed.nonce);
    expect(presenter.presented).toBe(confirmed.nonce);
    expect(presenter.sequence).toBe(confirmed.sequence + 3);
    const nonces = new Set(fake.named('set_native_present_viewport').map((c) => c.args.handoffNonce));
    expect(nonces.size).toBe(1);
  });

  /** Mounts the view and shows frames of `make` until the presenter has confirmed its hand-off. */
  async function viewPresentedNatively(make: () => ImageData) {
    standInPresenter();
    const view = render(<CanvasView />);
    await act(async () => {
      useImageStore.setState({ originalImageData: make(), imageData: make() });
      await vi.advanceTimersByTimeAsync(500);
    });
    for (let i = 0; i < 3; i += 1) {
      await act(async () => {
        useImageStore.setState({ imageData: make() });
        await vi.advanceTimersByTimeAsync(1000);
      });
    }
    const canvas = view.container.querySelector('canvas')!;
    expect(canvas.dataset.presentPath).toBe('native');
    return canvas;
  }

  it('sizes its element and fits a frame of another shape while the frames are presented natively', async () => {
    const canvas = await viewPresentedNatively(() => frame(4, 2));
    const before = { panX: useImageStore.getState().panX, panY: useImageStore.getState().panY };
    await act(async () => {
      useImageStore.setState({ imageData: frame(2, 4) });
      await vi.advanceTimersByTimeAsync(100);
    });
    // The native surface follows the element, and the overlays the displayed size.
    expect([canvas.width, canvas.height, canvas.style.width, canvas.style.height]).toEqual([2, 4, '2px', '4px']);
    expect(useCanvasUiStore.getState().displayedSize).toEqual({ width: 2, height: 4 });
    expect({ panX: useImageStore.getState().panX, panY: useImageStore.getState().panY }).not.toEqual(before);
  });

  it('keeps the page transparent over the native surface when the canvas colours change', async () => {
    const canvas = await viewPresentedNatively(() => frame(4, 2));
    const area = canvas.closest<HTMLElement>('.qv-canvas-area')!;
    expect(area.style.background).toBe('transparent');
    // The presenter paints the new colours itself (they go with the viewport message); the
    // page's area would cover its picture.
    await act(async () => {
      useSettingsStore.getState().set({ canvasMode: 'custom', canvasBackgroundCustom: '#334455' });
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(canvas.dataset.presentPath).toBe('native');
    for (let el = canvas.parentElement; el; el = el.parentElement) expect(el.style.background).toBe('transparent');
    const viewports = fake.named('set_native_present_viewport');
    expect((viewports.at(-1)!.args.payload as { background: number[] }).background).toEqual([0x33 / 255, 0x44 / 255, 0x55 / 255, 1]);
    // Once the page paints again (the editor canvas is hidden for the Canvas Output), the area
    // has its colour back.
    await act(async () => {
      useImageStore.setState({ editorPreviewHidden: true });
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(canvas.dataset.presentPath).not.toBe('native');
    expect(area.style.background).toBe('#334455');
  });

  it('tells the presenter the new canvas colours when the system theme follows the OS into light', async () => {
    // A stand-in for the colour-scheme query (other queries match nothing); the OS starts dark.
    const scheme = { dark: true, listeners: new Set<() => void>() };
    vi.stubGlobal('matchMedia', (text: string) => {
      const isScheme = text.includes('prefers-color-scheme: dark');
      return {
        get matches() {
          return isScheme && scheme.dark;
        },
        media: text,
        addEventListener: (_: string, l: () => void) => void (isScheme && scheme.listeners.add(l)),
        removeEventListener: (_: string, l: () => void) => void scheme.listeners.delete(l),
      };
    });
    useSettingsStore.getState().set({ themeMode: 'system', canvasMode: 'theme' });
    try {
      await viewPresentedNatively(() => frame(4, 2));
      const lastBackground = () => (fake.named('set_native_present_viewport').at(-1)!.args.payload as { background: number[] }).background;
      expect(lastBackground()).toEqual([0, 0, 0, 1]);
      await act(async () => {
        scheme.dark = false;
        for (const l of [...scheme.listeners]) l();
        await vi.advanceTimersByTimeAsync(20);
      });
      expect(lastBackground()).toEqual([0xf5 / 255, 0xf5 / 255, 0xf5 / 255, 1]);
    } finally {
      useSettingsStore.getState().set({ themeMode: 'dark' });
      vi.unstubAllGlobals();
    }
  });

  it('tells the presenter where the canvas ends up after an animated zoom', async () => {
    const canvas = await viewPresentedNatively(() => frame(4, 2));
    const at = (x: number, width: number) =>
      vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: x, top: 10, width, height: width / 2, right: x + width, bottom: 10 + width / 2, x, y: 10 } as DOMRect);
    const lastRect = () => {
      const p = fake.named('set_native_present_viewport').at(-1)!.args.payload as { x: number; width: number };
      return [p.x, p.width];
    };
    // The zoom's first frame: the content's transform has only begun its transition.
    at(100, 40);
    await act(async () => {
      getZoomControls()!.zoomIn();
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(lastRect()).toEqual([100, 40]);
    // The transition moves the canvas without resizing anything; at its end it sits elsewhere.
    at(80, 80);
    await act(async () => {
      canvas.closest('.qv-canvas-content')!.dispatchEvent(new Event('transitionend', { bubbles: true }));
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(lastRect()).toEqual([80, 80]);
  });

  it('samples the frame pixel under a press over the hidden canvas while the frames are presented natively', async () => {
    // Pixel (3, 1) is red.
    const canvas = await viewPresentedNatively(() => {
      const f = frame(4, 2);
      f.data.set([200, 10, 20, 255], (1 * 4 + 3) * 4);
      return f;
    });
    vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 40, height: 20, right: 40, bottom: 20, x: 0, y: 0 } as DOMRect);
    const sampled: number[][] = [];
    act(() => useCanvasUiStore.getState().set({ colorSampler: (rgba) => void sampled.push(rgba) }));
    fireEvent.pointerDown(canvas.parentElement!, { clientX: 35, clientY: 15, button: 0 });
    act(() => useCanvasUiStore.getState().set({ colorSampler: null }));
    expect(sampled).toEqual([[200, 10, 20, 255]]);
  });

  it('tells the presenter the device pixel ratio after each change of it, not only the first', async () => {
    // A stand-in for the browser's resolution queries: a query matches only its own ratio and
    // reports a change when the ratio moves onto or off it.
    const queries: { ratio: number; matches: boolean; listeners: Set<() => void> }[] = [];
    vi.stubGlobal('matchMedia', (text: string) => {
      const ratio = Number(/resolution: ([\d.]+)dppx/.exec(text)?.[1]);
      const q = { ratio, matches: ratio === window.devicePixelRatio, listeners: new Set<() => void>() };
      queries.push(q);
      return { matches: q.matches, media: text, addEventListener: (_: string, l: () => void) => q.listeners.add(l), removeEventListener: (_: string, l: () => void) => q.listeners.delete(l) };
    });
    const setRatio = (ratio: number) => {
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: ratio });
      for (const q of queries) {
        const matches = q.ratio === ratio;
        if (matches === q.matches) continue;
        q.matches = matches;
        for (const l of [...q.listeners]) l();
      }
    };
    setRatio(1);
    try {
      await viewPresentedNatively(() => frame(4, 2));
      const lastRatio = () => (fake.named('set_native_present_viewport').at(-1)!.args.payload as { devicePixelRatio: number }).devicePixelRatio;
      for (const ratio of [2, 3, 1.5]) {
        await act(async () => {
          setRatio(ratio);
          await vi.advanceTimersByTimeAsync(20);
        });
        expect(lastRatio()).toBe(ratio);
      }
    } finally {
      setRatio(1);
      vi.unstubAllGlobals();
    }
  });
});
