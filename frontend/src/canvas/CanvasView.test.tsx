// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { CanvasView } = await import('./CanvasView');
const { getZoomControls } = await import('./canvasControls');
const imageStore = await import('../stores/imageStore');
const { useImageStore } = imageStore;
const { useRenderStateStore } = await import('./renderStateStore');

const frame = (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4), colorSpace: 'srgb' }) as unknown as ImageData;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  // The frames come from the test, not from renders.
  useRenderStateStore.setState({ autoRenderEnabled: false });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((type: string) =>
    type === '2d' ? { putImageData: () => undefined } : null) as never);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  useImageStore.getState().clearImage();
});

describe('canvas view', () => {
  it('keeps a zoom animation running for its whole length when a second one starts during the first', async () => {
    const view = render(<CanvasView />);
    act(() => useImageStore.getState().setOriginalImage(frame(8, 4), null));
    const content = () => view.container.querySelector<HTMLElement>('.qv-canvas-content')!;
    act(() => getZoomControls()!.zoomIn());
    expect(content().style.transition).toContain('200ms');
    await act(() => vi.advanceTimersByTimeAsync(150));
    act(() => getZoomControls()!.zoomIn());
    // 250 ms after the first click, 100 ms into the second animation.
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(content().style.transition).toContain('200ms');
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(content().style.transition).toBe('');
    // Unmounting during an animation leaves no timer behind.
    act(() => getZoomControls()!.zoomOut());
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('fits on a double-click beside the picture, not on one on the picture', async () => {
    const view = render(<CanvasView />);
    act(() => useImageStore.getState().setOriginalImage(frame(8, 4), null));
    const area = view.getByTestId('canvas-area');
    const canvas = view.container.querySelector('.qv-canvas-element')!;
    const zoom = () => useImageStore.getState().zoom;
    const fitted = zoom();
    act(() => getZoomControls()!.zoomIn());
    await act(() => vi.advanceTimersByTimeAsync(250));
    const zoomed = zoom();
    expect(zoomed).not.toBeCloseTo(fitted, 6);
    // The press on the picture captures the pointer: the browser delivers the release, the
    // clicks and the double-click to the area.
    const doubleClick = (pressed: Element) => {
      for (let detail = 1; detail <= 2; detail += 1) {
        fireEvent.pointerDown(pressed, { button: 0, pointerId: 1 });
        fireEvent.pointerUp(area, { button: 0, pointerId: 1 });
        fireEvent.click(area, { detail });
      }
      fireEvent.doubleClick(area, { detail: 2 });
    };
    act(() => doubleClick(canvas));
    expect(zoom()).toBe(zoomed);
    act(() => doubleClick(area));
    expect(zoom()).toBeCloseTo(fitted, 9);
  });

  describe('a view read from a project', () => {
    // The area's resize observers, called by the test as the browser would after a layout.
    let observers: (() => void)[];
    beforeEach(() => {
      observers = [];
      vi.stubGlobal(
        'ResizeObserver',
        class {
          constructor(callback: () => void) {
            observers.push(callback);
          }
          observe() {}
          disconnect() {}
        },
      );
    });
    afterEach(() => vi.unstubAllGlobals());
    const areaResized = () => act(() => observers.forEach((callback) => callback()));
    const view = () => {
      const s = useImageStore.getState();
      return { zoom: s.zoom, panX: s.panX, panY: s.panY };
    };

    it.each([
      ['after the first paint', false],
      ['before the first paint', true],
    ])('holds through the paints and area resizes of the opening when restored %s', (_, early) => {
      render(<CanvasView />);
      act(() => {
        useImageStore.getState().setOriginalImage(frame(640, 360), 'view.qvane');
        if (early) useImageStore.getState().restoreView({ zoom: 1.5, panX: 12, panY: 34 });
      });
      areaResized();
      if (!early) act(() => useImageStore.getState().restoreView({ zoom: 1.5, panX: 12, panY: 34 }));
      expect(view()).toEqual({ zoom: 1.5, panX: 12, panY: 34 });
      // The half-size preview keeps the size on screen; the zoom of the source stays the same.
      act(() => void useImageStore.getState().setPreview(frame(320, 180), 0.5));
      areaResized();
      expect(view().zoom).toBeCloseTo(3, 9);
      const { sourceZoom } = imageStore;
      expect(sourceZoom(useImageStore.getState())).toBeCloseTo(1.5, 9);
      // A window resize is the person's: it fits, and area resizes fit again from then on.
      act(() => void window.dispatchEvent(new Event('resize')));
      act(() => vi.runAllTimers());
      const fitted = view();
      expect(fitted.zoom).not.toBeCloseTo(3, 3);
      act(() => getZoomControls()!.zoomIn());
      areaResized();
      expect(view()).toEqual(fitted);
    });

    it('is not held by an image reopened from the same file, whose first paint fits', () => {
      render(<CanvasView />);
      act(() => useImageStore.getState().setOriginalImage(frame(640, 360), 'a.png'));
      const fitted = view();
      act(() => void useImageStore.getState().setPreview(frame(320, 180), 0.5));
      act(() => useImageStore.getState().clearImage());
      act(() => useImageStore.getState().setOriginalImage(frame(640, 360), 'a.png'));
      expect(view()).toEqual(fitted);
    });
  });
});
