// The Canvas Output picture on the browser path: a canvas filling the window (contain fit on
// black) painted with WebGL2 where the probe allows it for the frame's colour space and the
// frame fits its limits, else with a 2D context in that colour space. A change of colour
// space, or of the path a frame's size needs, builds a new canvas.
import { toImageData, type FrameColorSpace } from '../canvas/frameHeader';
import { create2dPresenter, createWebglPresenter, webglShows, type Presenter } from '../canvas/framePresenter';
import type { ErrorIdentity } from './metricsReporter';

export type PaintOutcome = { presenter: 'webgl' | 'canvas2d' } | { error: ErrorIdentity };

export interface PaintableFrame {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  pixels: Uint8ClampedArray;
}

export class OutputPresenter {
  private canvas: HTMLCanvasElement | null = null;
  private painter: Presenter | null = null;
  private kind: 'webgl' | 'canvas2d' | null = null;
  private space: FrameColorSpace | null = null;
  private webglFailed = false;
  private readonly host: HTMLElement;

  constructor(host: HTMLElement) {
    this.host = host;
  }

  /** The canvas painted last (for tests and the window's read-back). */
  get element(): HTMLCanvasElement | null {
    return this.canvas;
  }

  /** Paints `frame`; throws when no canvas could be set up for it. */
  paint(frame: PaintableFrame): PaintOutcome {
    const webgl = this.webglFor(frame);
    if (!this.painter || this.space !== frame.colorSpace || (this.kind === 'webgl') !== webgl) this.build(frame.colorSpace, webgl);
    const canvas = this.canvas!;
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
    }
    const kind = this.kind!;
    try {
      const pixels = new Uint8ClampedArray(frame.pixels.buffer as ArrayBuffer, frame.pixels.byteOffset, frame.pixels.byteLength);
      // Tagged through the frame decoder, so that the presenter knows the colour space even where
      // ImageData cannot carry it.
      const image = toImageData(pixels, frame.width, frame.height, frame.colorSpace, false);
      this.painter!.draw(image);
      return { presenter: kind };
    } catch {
      if (kind === 'webgl') {
        // The next frame is painted in 2D.
        this.webglFailed = true;
        this.painter = null;
        return { error: 'webglPaint' };
      }
      return { error: 'canvas2dPaint' };
    }
  }

  /** Shows black until the next frame. */
  clear(): void {
    this.teardown();
  }

  dispose(): void {
    this.teardown();
  }

  // Whether `frame` is painted with WebGL2: a frame beyond its limits would upload nothing and
  // leave the window black.
  private webglFor(frame: PaintableFrame): boolean {
    return !this.webglFailed && webglShows(frame.width, frame.height, frame.colorSpace);
  }

  private build(space: FrameColorSpace, webgl: boolean): void {
    this.teardown();
    const canvas = document.createElement('canvas');
    canvas.className = 'qv-output-canvas';
    this.host.appendChild(canvas);
    this.canvas = canvas;
    this.space = space;
    if (webgl) {
      try {
        this.painter = createWebglPresenter(canvas);
        this.kind = 'webgl';
        canvas.dataset.presentPath = 'webgl';
        return;
      } catch {
        this.webglFailed = true;
        canvas.remove();
        const fresh = document.createElement('canvas');
        fresh.className = 'qv-output-canvas';
        this.host.appendChild(fresh);
        this.canvas = fresh;
      }
    }
    if (!this.canvas!.getContext('2d', { colorSpace: space })) {
      this.teardown();
      throw new Error('Canvas Output could not create a 2D drawing context');
    }
    this.painter = create2dPresenter(this.canvas!);
    this.kind = 'canvas2d';
    this.canvas!.dataset.presentPath = '2d';
  }

  private teardown(): void {
    this.painter?.dispose();
    this.painter = null;
    this.kind = null;
    this.space = null;
    this.canvas?.remove();
    this.canvas = null;
  }
}
