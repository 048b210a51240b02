// The canvas presenters in a browser whose ImageData and canvases know only sRGB (WebKitGTK):
// a Display P3 frame still takes the path for its own colour space and reaches the screen in
// sRGB values, not as P3 values read as sRGB.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SrgbOnlyImageData } from './testing/srgbOnlyImageData';

function fakeCanvas(contextSpace: 'srgb' | 'display-p3' | undefined, webgl: { drawingBufferColorSpace?: string } | null) {
  const drawn: Uint8ClampedArray[] = [];
  const context = {
    getContextAttributes: () => (contextSpace ? { colorSpace: contextSpace } : {}),
    putImageData: (image: ImageData) => drawn.push(new Uint8ClampedArray(image.data)),
  };
  const canvas = {
    width: 1,
    height: 1,
    getContext: (kind: string) => (kind === '2d' ? context : webgl ? { ...webgl, getExtension: () => null } : null),
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, drawn };
}

async function load(webgl: { drawingBufferColorSpace?: string } | null) {
  vi.resetModules();
  vi.stubGlobal('document', { createElement: () => fakeCanvas(undefined, webgl).canvas });
  const header = await import('./frameHeader');
  const presenter = await import('./framePresenter');
  return { ...header, ...presenter };
}

// sRGB red, Display P3 green (outside sRGB: clamped), mid grey and a half-transparent blue as
// the renderer answers them in Display P3, and their sRGB values.
const P3_PIXELS = [234, 51, 35, 255, 0, 255, 0, 255, 128, 128, 128, 255, 0, 0, 245, 128];
const SRGB_PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 128, 128, 128, 255, 0, 0, 255, 128];

describe('frame presenters in an sRGB-only browser', () => {
  beforeEach(() => {
    vi.stubGlobal('ImageData', SrgbOnlyImageData);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('sends a Display P3 frame to the 2D path when the drawing-buffer colour space cannot be set', async () => {
    const m = await load({});
    const frame = m.toImageData(new Uint8ClampedArray(P3_PIXELS), 2, 2, 'display-p3');
    expect(m.frameColorSpace(frame)).toBe('display-p3');
    expect(m.choosePresentPath(frame, false)).toBe('2d');
  });

  it('draws a Display P3 frame converted to sRGB on a 2D context that holds only sRGB', async () => {
    const m = await load(null);
    const { canvas, drawn } = fakeCanvas(undefined, null);
    const frame = m.toImageData(new Uint8ClampedArray(P3_PIXELS), 2, 2, 'display-p3');
    const presenter = m.create2dPresenter(canvas);
    presenter.draw(frame);
    presenter.draw(frame);
    expect(drawn).toHaveLength(2);
    for (const pixels of drawn) {
      Array.from(pixels).forEach((v, i) => expect(Math.abs(v - SRGB_PIXELS[i]!), `byte ${i}: ${v}`).toBeLessThanOrEqual(1));
    }
    // The frame itself keeps its Display P3 values.
    expect(Array.from(frame.data)).toEqual(P3_PIXELS);
  });
});

describe('frames beyond the WebGL limits', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  // A context whose textures and viewport end at 8192 pixels (software GL and many integrated
  // GPUs) and whose renderbuffers end at 16384.
  const limited = {
    drawingBufferColorSpace: 'srgb',
    MAX_TEXTURE_SIZE: 0x0d33,
    MAX_RENDERBUFFER_SIZE: 0x84e8,
    MAX_VIEWPORT_DIMS: 0x0d3a,
    getParameter(name: number) {
      if (name === 0x0d33) return 8192;
      if (name === 0x84e8) return 16384;
      if (name === 0x0d3a) return new Int32Array([8192, 8192]);
      return null;
    },
  };

  it.each([
    [8192, 8192, 'webgl'],
    [8193, 100, '2d'],
    [100, 8193, '2d'],
    [16384, 4096, '2d'],
  ] as const)('a %i x %i frame is painted on the %s path', async (width, height, path) => {
    const m = await load(limited);
    const frame = m.toImageData(new Uint8ClampedArray(width * height * 4), width, height, 'srgb');
    expect(m.choosePresentPath(frame, false)).toBe(path);
  });
});
