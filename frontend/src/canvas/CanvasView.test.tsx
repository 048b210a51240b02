// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { CanvasView } = await import('./CanvasView');
const { getZoomControls } = await import('./canvasControls');
const { useImageStore } = await import('../stores/imageStore');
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
});
