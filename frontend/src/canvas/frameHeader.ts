// Decoders of the two binary frame answers of the native side.
//
// Render answer (`render_effect_stack`, `update_effect_params`): an 18-byte little-endian
// header, width u32 at 0, height u32 at 4, colour-space byte at 8 (0 sRGB, anything else
// Display P3), generation u64 at 9 and a transport kind at 17, then by kind:
//   0 RGBA8 pixels; 1 pixels, also handed to the native presenter;
//   2 one byte: the shared-buffer slot holding the pixels; 3 nothing (native presenter).
// Plain frame answer: a 9-byte header (width u32, height u32, colour-space byte), pixels.

export type FrameColorSpace = 'srgb' | 'display-p3';

export const RENDER_HEADER_BYTES = 18;
export const PLAIN_FRAME_HEADER_BYTES = 9;

export interface RenderAnswer {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  generation: number;
  kind: 0 | 1 | 2 | 3;
  /** RGBA8 pixels for kinds 0 and 1 (a view into the answer). */
  pixels: Uint8ClampedArray | null;
  /** The shared-buffer slot for kind 2. */
  slot: number | null;
  /** True when the native presenter has the frame (kinds 1 and 3). */
  nativeDeferred: boolean;
}

export interface PlainFrame {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  pixels: Uint8ClampedArray;
}

function bytesOf(answer: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) {
    return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  }
  throw new Error('render answer is not binary');
}

function colorSpaceOf(byte: number): FrameColorSpace {
  return byte === 0 ? 'srgb' : 'display-p3';
}

function pixelsAfter(bytes: Uint8Array, offset: number, width: number, height: number, what: string) {
  const expected = width * height * 4;
  const length = bytes.byteLength - offset;
  if (length !== expected) {
    throw new Error(`${what} pixel length ${length} != ${expected} (${width}x${height})`);
  }
  return new Uint8ClampedArray(bytes.buffer, bytes.byteOffset + offset, expected);
}

export function decodeRenderAnswer(answer: ArrayBuffer | ArrayBufferView): RenderAnswer {
  const bytes = bytesOf(answer);
  if (bytes.byteLength < RENDER_HEADER_BYTES) {
    throw new Error(`render answer length ${bytes.byteLength} < ${RENDER_HEADER_BYTES}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const colorSpace = colorSpaceOf(view.getUint8(8));
  const generation = Number(view.getBigUint64(9, true));
  const kind = view.getUint8(17);
  const base = { width, height, colorSpace, generation };
  switch (kind) {
    case 0:
    case 1:
      return {
        ...base,
        kind,
        pixels: pixelsAfter(bytes, RENDER_HEADER_BYTES, width, height, 'render answer'),
        slot: null,
        nativeDeferred: kind === 1,
      };
    case 2:
      if (bytes.byteLength !== RENDER_HEADER_BYTES + 1) {
        throw new Error(`shared render ack length ${bytes.byteLength} != 19`);
      }
      return { ...base, kind, pixels: null, slot: view.getUint8(18), nativeDeferred: false };
    case 3:
      if (bytes.byteLength !== RENDER_HEADER_BYTES) {
        throw new Error(`native render ack length ${bytes.byteLength} != 18`);
      }
      return { ...base, kind, pixels: null, slot: null, nativeDeferred: true };
    default:
      throw new Error(`unknown render transport flag: ${kind}`);
  }
}

export function decodePlainFrame(answer: ArrayBuffer | ArrayBufferView): PlainFrame {
  const bytes = bytesOf(answer);
  if (bytes.byteLength < PLAIN_FRAME_HEADER_BYTES) {
    throw new Error(`frame answer length ${bytes.byteLength} < ${PLAIN_FRAME_HEADER_BYTES}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  return {
    width,
    height,
    colorSpace: colorSpaceOf(view.getUint8(8)),
    pixels: pixelsAfter(bytes, PLAIN_FRAME_HEADER_BYTES, width, height, 'frame answer'),
  };
}

// The colour space each decoded frame was made in. A browser without wide-gamut ImageData
// (WebKitGTK) labels every ImageData "srgb", whatever its pixels are: the native presenter
// must still be told the frame's own colour space.
const decodedColorSpaces = new WeakMap<ImageData, FrameColorSpace>();

/** The colour space `frame` was decoded in by `toImageData`, if it was made there. */
export function decodedColorSpace(frame: ImageData): FrameColorSpace | undefined {
  return decodedColorSpaces.get(frame);
}

/** A decoded frame as page ImageData tagged with its colour space; `copy` makes it own its bytes. */
export function toImageData(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
  colorSpace: FrameColorSpace,
  copy = true,
): ImageData {
  let data = pixels;
  if (copy) {
    data = new Uint8ClampedArray(pixels.byteLength);
    data.set(pixels);
  }
  if (typeof ImageData === 'undefined') {
    // Outside a browser (node tests) a plain record of the same shape stands in.
    return { data, width, height, colorSpace } as unknown as ImageData;
  }
  let image: ImageData;
  try {
    image = new ImageData(data as Uint8ClampedArray<ArrayBuffer>, width, height, { colorSpace });
  } catch {
    image = new ImageData(data as Uint8ClampedArray<ArrayBuffer>, width, height);
  }
  decodedColorSpaces.set(image, colorSpace);
  return image;
}
