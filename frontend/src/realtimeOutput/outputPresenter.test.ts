// The Canvas Output presenter in a browser whose ImageData and canvases know only sRGB
// (WebKitGTK): a Display P3 frame is painted in 2D with sRGB values. In a browser whose WebGL
// ends at 8192 pixels, a larger frame is painted in 2D.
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

describe('Canvas Output presenter with WebGL limits', () => {
  afterEach(() => {
    vi.doUnmock('../canvas/framePresenter');
    vi.unstubAllGlobals();
  });

  it('paints a frame beyond the WebGL limits in 2D and goes back to WebGL for one within them', async () => {
    const painted: string[] = [];
    vi.doMock('../canvas/framePresenter', async (importOriginal) => ({
      ...(await importOriginal<typeof import('../canvas/framePresenter')>()),
      createWebglPresenter: () => ({ draw: () => painted.push('webgl'), dispose() {} }),
      create2dPresenter: () => ({ draw: () => painted.push('2d'), dispose() {} }),
    }));
    // The probe's WebGL2 context: textures, renderbuffers and the viewport end at 8192 pixels.
    const gl = {
      drawingBufferColorSpace: 'srgb',
      MAX_TEXTURE_SIZE: 0x0d33,
      MAX_RENDERBUFFER_SIZE: 0x84e8,
      MAX_VIEWPORT_DIMS: 0x0d3a,
      getParameter: (name: number) => (name === 0x0d3a ? new Int32Array([8192, 8192]) : 8192),
      getExtension: () => null,
    };
    const canvas = () => ({ width: 0, height: 0, dataset: {}, remove() {}, getContext: (kind: string) => (kind === 'webgl2' ? gl : {}) });
    vi.stubGlobal('document', { createElement: canvas });
    vi.resetModules();
    const { OutputPresenter } = await import('./outputPresenter');
    const presenter = new OutputPresenter({ appendChild() {} } as unknown as HTMLElement);
    const frame = (width: number, height: number) => ({ width, height, colorSpace: 'srgb' as const, pixels: new Uint8ClampedArray(width * height * 4) });
    const kinds = [frame(8192, 2), frame(8193, 1), frame(1, 8193), frame(4, 4)].map((f) => presenter.paint(f));
    expect(kinds).toEqual([{ presenter: 'webgl' }, { presenter: 'canvas2d' }, { presenter: 'canvas2d' }, { presenter: 'webgl' }]);
    expect(painted).toEqual(['webgl', '2d', '2d', 'webgl']);
  });
});
