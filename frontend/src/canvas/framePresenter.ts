// Painting a frame into the canvas element: a WebGL2 textured quad with nearest filtering
// where WebGL2 works and the frame fits its limits, else a 2D context in the frame's colour
// space. A WebGL failure falls back to 2D for the rest of the page's life. A Display P3 frame
// on a 2D context that cannot hold Display P3 (WebKitGTK) is converted to sRGB before it is
// drawn.
import { createLogger } from '../shell/logger';
import { decodedColorSpace, toImageData, type FrameColorSpace } from './frameHeader';

const log = createLogger('quorvane::ui::canvas');

export type PresentPath = 'native' | 'webgl' | '2d';

interface Probe {
  webgl2: boolean;
  colorSpaceSupported: boolean;
  /** The longest frame edge WebGL2 can show whole here: its texture, renderbuffer and viewport limits. */
  maxFrameEdge: number;
}

let probe: Probe | null = null;
let webglFailed = false;
const loggedCombinations = new Set<string>();

/** The shared WebGL2 probe: one hidden 1 x 1 canvas, created once. */
export function webgl2Probe(): Probe {
  if (probe) return probe;
  probe = { webgl2: false, colorSpaceSupported: false, maxFrameEdge: 0 };
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const gl = canvas.getContext('webgl2');
    if (gl) {
      probe = { webgl2: true, colorSpaceSupported: 'drawingBufferColorSpace' in gl, maxFrameEdge: webglFrameEdgeLimit(gl) };
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    // no WebGL2 here
  }
  return probe;
}

function webglFrameEdgeLimit(gl: WebGL2RenderingContext): number {
  if (typeof gl.getParameter !== 'function') return Number.POSITIVE_INFINITY;
  const viewport = gl.getParameter(gl.MAX_VIEWPORT_DIMS) as ArrayLike<number> | null;
  const edges = [gl.getParameter(gl.MAX_TEXTURE_SIZE), gl.getParameter(gl.MAX_RENDERBUFFER_SIZE), ...Array.from(viewport ?? [])];
  const known = edges.filter((v): v is number => typeof v === 'number' && v > 0);
  return known.length > 0 ? Math.min(...known) : Number.POSITIVE_INFINITY;
}

// A frame beyond the WebGL limits would upload nothing and leave the canvas black.
function fitsWebgl(width: number, height: number): boolean {
  const p = webgl2Probe();
  return width <= p.maxFrameEdge && height <= p.maxFrameEdge;
}

/** Whether WebGL2 here can show a frame of this size and colour space (a failure aside). */
export function webglShows(width: number, height: number, colorSpace: FrameColorSpace): boolean {
  const p = webgl2Probe();
  return p.webgl2 && fitsWebgl(width, height) && (colorSpace === 'srgb' || p.colorSpaceSupported);
}

export function markWebglFailed(): void {
  webglFailed = true;
}

/** The colour space of the frame's pixels: the decoded one first, since a browser without
 *  wide-gamut ImageData labels every frame sRGB. */
export function frameColorSpace(frame: ImageData): FrameColorSpace {
  const decoded = decodedColorSpace(frame);
  if (decoded) return decoded;
  return (frame as { colorSpace?: string }).colorSpace === 'display-p3' ? 'display-p3' : 'srgb';
}

// Display P3 to sRGB: both use the sRGB transfer curve and the D65 white, so the conversion is
// decode, one matrix on linear light, encode (out-of-gamut values clamped).
const [M00, M01, M02] = [1.2249401, -0.2249404, 0];
const [M10, M11, M12] = [-0.0420569, 1.0420571, 0];
const [M20, M21, M22] = [-0.0196376, -0.0786361, 1.0982735];
const ENCODE_STEPS = 16384;
let decodeTable: Float32Array | null = null;
let encodeTable: Uint8Array | null = null;

function conversionTables(): [Float32Array, Uint8Array] {
  if (!decodeTable || !encodeTable) {
    decodeTable = new Float32Array(256);
    for (let i = 0; i < 256; i += 1) {
      const v = i / 255;
      decodeTable[i] = v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    }
    encodeTable = new Uint8Array(ENCODE_STEPS + 1);
    for (let i = 0; i <= ENCODE_STEPS; i += 1) {
      const v = i / ENCODE_STEPS;
      encodeTable[i] = Math.round(255 * (v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055));
    }
  }
  return [decodeTable, encodeTable];
}

/** Converts unpremultiplied Display P3 RGBA8 pixels to sRGB into `out`; alpha is kept. */
export function convertDisplayP3ToSrgb(pixels: Uint8ClampedArray, out: Uint8ClampedArray): void {
  const [decode, encode] = conversionTables();
  const index = (v: number) => encode[v <= 0 ? 0 : v >= 1 ? ENCODE_STEPS : Math.round(v * ENCODE_STEPS)]!;
  for (let i = 0; i < pixels.length; i += 4) {
    const r = decode[pixels[i]!]!;
    const g = decode[pixels[i + 1]!]!;
    const b = decode[pixels[i + 2]!]!;
    out[i] = index(M00 * r + M01 * g + M02 * b);
    out[i + 1] = index(M10 * r + M11 * g + M12 * b);
    out[i + 2] = index(M20 * r + M21 * g + M22 * b);
    out[i + 3] = pixels[i + 3]!;
  }
}

export function choosePresentPath(frame: ImageData | null, nativeActive: boolean): PresentPath {
  const p = webgl2Probe();
  const colorSpace = frame ? frameColorSpace(frame) : 'srgb';
  const fits = !frame || fitsWebgl(frame.width, frame.height);
  let path: PresentPath = '2d';
  if (nativeActive) path = 'native';
  else if (!webglFailed && webglShows(frame?.width ?? 0, frame?.height ?? 0, colorSpace)) path = 'webgl';
  const key = JSON.stringify([path, colorSpace, p.webgl2, p.colorSpaceSupported, webglFailed, fits]);
  if (!loggedCombinations.has(key)) {
    loggedCombinations.add(key);
    log.info('canvas present path selected', {
      path,
      frame_color_space: colorSpace,
      webgl2: p.webgl2,
      color_space_supported: p.colorSpaceSupported,
      webgl_failed: webglFailed,
      frame_within_webgl_limits: fits,
    });
  }
  return path;
}

export interface Presenter {
  draw(frame: ImageData): void;
  dispose(): void;
}

const VERTEX = `#version 300 es
in vec2 position;
out vec2 uv;
void main() {
  uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
  gl_Position = vec4(position, 0.0, 1.0);
}`;

const FRAGMENT = `#version 300 es
precision mediump float;
in vec2 uv;
uniform sampler2D frame;
out vec4 color;
void main() { color = texture(frame, uv); }`;

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error('WebGL shader creation failed');
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) ?? 'shader');
  return shader;
}

export function createWebglPresenter(canvas: HTMLCanvasElement): Presenter {
  const gl = canvas.getContext('webgl2', {
    alpha: true,
    premultipliedAlpha: false,
    antialias: false,
    depth: false,
    stencil: false,
    preserveDrawingBuffer: false,
  });
  if (!gl) throw new Error('WebGL2 context unavailable');
  let lost = false;
  let texture: WebGLTexture | null = null;
  let textureSize = '';
  let last: ImageData | null = null;

  const build = () => {
    const program = gl.createProgram();
    if (!program) throw new Error('WebGL program creation failed');
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) ?? 'link');
    gl.useProgram(program);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const location = gl.getAttribLocation(program, 'position');
    gl.enableVertexAttribArray(location);
    gl.vertexAttribPointer(location, 2, gl.FLOAT, false, 0, 0);
    texture = gl.createTexture();
    textureSize = '';
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  };

  // The upload and the draw go to the GPU as soon as they are made: a fence makes the driver
  // submit them (a flush alone leaves them recorded until the frame is read), so they run
  // while the page goes on. Otherwise the compositor's take of the frame (with software
  // compositing a read-back, at the next frame update on the page's main thread) runs the
  // whole draw and holds the page meanwhile.
  const submit = () => {
    const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    if (fence) gl.deleteSync(fence);
  };

  const draw = (frame: ImageData) => {
    last = frame;
    if (lost) return;
    const space = frameColorSpace(frame);
    if ('drawingBufferColorSpace' in gl && gl.drawingBufferColorSpace !== space) {
      gl.drawingBufferColorSpace = space;
      textureSize = '';
    }
    gl.viewport(0, 0, frame.width, frame.height);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    const size = `${frame.width}x${frame.height}`;
    if (size !== textureSize) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, frame.width, frame.height, 0, gl.RGBA, gl.UNSIGNED_BYTE, frame.data);
      textureSize = size;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, frame.width, frame.height, gl.RGBA, gl.UNSIGNED_BYTE, frame.data);
    }
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    submit();
  };

  const onLost = (event: Event) => {
    event.preventDefault();
    lost = true;
    log.warn('WebGL canvas context lost');
  };
  const onRestored = () => {
    lost = false;
    try {
      build();
      if (last) draw(last);
      log.info('WebGL canvas context restored');
    } catch (error) {
      markWebglFailed();
      log.error('WebGL canvas restore failed', { error: String(error) });
    }
  };
  canvas.addEventListener('webglcontextlost', onLost);
  canvas.addEventListener('webglcontextrestored', onRestored);
  build();
  return {
    draw,
    dispose() {
      canvas.removeEventListener('webglcontextlost', onLost);
      canvas.removeEventListener('webglcontextrestored', onRestored);
    },
  };
}

export function create2dPresenter(canvas: HTMLCanvasElement): Presenter {
  let context: CanvasRenderingContext2D | null = null;
  let contextSpace: FrameColorSpace | null = null;
  // Whether the context holds Display P3 pixels (a browser may give an sRGB one whatever was asked).
  let holdsP3 = false;
  let scratch: ImageData | null = null;
  return {
    draw(frame) {
      const space = frameColorSpace(frame);
      if (!context || contextSpace !== space) {
        context = canvas.getContext('2d', { colorSpace: space }) ?? canvas.getContext('2d');
        contextSpace = space;
        holdsP3 = context?.getContextAttributes?.()?.colorSpace === 'display-p3';
      }
      if (!context) return;
      if (space === 'display-p3' && !holdsP3) {
        if (!scratch || scratch.width !== frame.width || scratch.height !== frame.height) {
          scratch = toImageData(new Uint8ClampedArray(frame.width * frame.height * 4), frame.width, frame.height, 'srgb', false);
        }
        convertDisplayP3ToSrgb(frame.data, scratch.data);
        context.putImageData(scratch, 0, 0);
        return;
      }
      context.putImageData(frame, 0, 0);
    },
    dispose() {},
  };
}

/** The presenter for a path, falling back to 2D when WebGL cannot start. */
export function createPresenter(canvas: HTMLCanvasElement, path: PresentPath): Presenter | null {
  if (path === 'native') return null;
  if (path === 'webgl') {
    try {
      return createWebglPresenter(canvas);
    } catch (error) {
      markWebglFailed();
      log.warn('WebGL canvas presenter failed; drawing in 2D', { error: String(error) });
      return null;
    }
  }
  return create2dPresenter(canvas);
}
