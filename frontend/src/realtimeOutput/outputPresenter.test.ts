// The Canvas Output presenter in a browser whose ImageData and canvases know only sRGB
// (WebKitGTK): a Display P3 frame is painted in 2D with sRGB values.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SrgbOnlyImageData } from '../canvas/testing/srgbOnlyImageData';

describe('Canvas Output presenter in an sRGB-only browser', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('paints a Display P3 frame converted to sRGB', async () => {
    const drawn: number[][] = [];
    const context = {
      getContextAttributes: () => ({}),
      putImageData: (image: ImageData) => drawn.push(Array.from(image.data)),
    };
    const canvas = () => ({ width: 0, height: 0, dataset: {}, remove() {}, getContext: (kind: string) => (kind === '2d' ? context : null) });
    vi.stubGlobal('ImageData', SrgbOnlyImageData);
    vi.stubGlobal('document', { createElement: canvas });
    vi.resetModules();
    const { OutputPresenter } = await import('./outputPresenter');
    const presenter = new OutputPresenter({ appendChild() {} } as unknown as HTMLElement);
    // sRGB red and a half-transparent mid grey in Display P3.
    const pixels = new Uint8ClampedArray([234, 51, 35, 255, 128, 128, 128, 128]);
    expect(presenter.paint({ width: 2, height: 1, colorSpace: 'display-p3', pixels })).toEqual({ presenter: 'canvas2d' });
    expect(drawn).toHaveLength(1);
    drawn[0]!.forEach((v, i) => expect(Math.abs(v - [255, 0, 0, 255, 128, 128, 128, 128][i]!), `byte ${i}: ${v}`).toBeLessThanOrEqual(1));
  });
});
