// The answer of `take_realtime_output_frame`: empty when nothing newer waits, otherwise an
// 18-byte little-endian header (width u32, height u32, colour-space byte, sequence u64,
// transport byte) followed by RGBA8 pixels (transport 0) or one shared-buffer slot byte
// (transport 2).
import type { FrameColorSpace } from '../canvas/frameHeader';

export const FRAME_HEADER_BYTES = 18;
export const SHARED_ACK_BYTES = 19;

export type FrameAnswer =
  | {
      transport: 'inline';
      width: number;
      height: number;
      colorSpace: FrameColorSpace;
      sequence: number;
      pixels: Uint8ClampedArray;
    }
  | {
      transport: 'shared';
      width: number;
      height: number;
      colorSpace: FrameColorSpace;
      sequence: number;
      slot: number;
    };

export function bytesOfAnswer(answer: unknown): Uint8Array {
  if (answer === null || answer === undefined) return new Uint8Array(0);
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  throw new Error('realtime output frame answer is not binary');
}

function colorSpaceOf(tag: number): FrameColorSpace {
  if (tag === 0) return 'srgb';
  if (tag === 1) return 'display-p3';
  throw new Error(`unknown realtime output colour-space tag: ${tag}`);
}

/** The frame of an answer, or null for an empty one (nothing newer). */
export function parseFrameAnswer(answer: unknown): FrameAnswer | null {
  const bytes = bytesOfAnswer(answer);
  if (bytes.byteLength === 0) return null;
  if (bytes.byteLength < FRAME_HEADER_BYTES) {
    throw new Error('realtime output frame is shorter than its 18-byte header');
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const colorSpace = colorSpaceOf(view.getUint8(8));
  const rawSequence = view.getBigUint64(9, true);
  if (rawSequence < 1n || rawSequence > BigInt(Number.MAX_SAFE_INTEGER)) {
    throw new Error(`invalid realtime output frame sequence: ${rawSequence}`);
  }
  const sequence = Number(rawSequence);
  if (width * height <= 0) throw new Error(`invalid realtime output frame dimensions: ${width} x ${height}`);
  const transport = view.getUint8(17);
  if (transport === 0) {
    const expected = FRAME_HEADER_BYTES + width * height * 4;
    if (bytes.byteLength !== expected) {
      throw new Error(`realtime output frame length ${bytes.byteLength} != ${expected}`);
    }
    const pixels = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset + FRAME_HEADER_BYTES, width * height * 4);
    return { transport: 'inline', width, height, colorSpace, sequence, pixels };
  }
  if (transport === 2) {
    if (bytes.byteLength !== SHARED_ACK_BYTES) {
      throw new Error(`realtime output shared acknowledgement length ${bytes.byteLength} != ${SHARED_ACK_BYTES}`);
    }
    return { transport: 'shared', width, height, colorSpace, sequence, slot: bytes[FRAME_HEADER_BYTES] };
  }
  throw new Error(`unknown realtime output transport tag: ${transport}`);
}
