import { describe, expect, it } from 'vitest';
import { decodePlainFrame, decodeRenderAnswer } from './frameHeader';

function renderAnswer(width: number, height: number, kind: number, tail: number, cs = 0, gen = 7n) {
  const bytes = new Uint8Array(18 + tail);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, cs);
  view.setBigUint64(9, gen, true);
  view.setUint8(17, kind);
  for (let i = 18; i < bytes.length; i += 1) bytes[i] = i & 0xff;
  return bytes.buffer;
}

describe('render answer', () => {
  it('decodes inline pixels with the header fields', () => {
    const a = decodeRenderAnswer(renderAnswer(2, 1, 0, 8, 1, 2n ** 40n));
    expect(a).toMatchObject({ width: 2, height: 1, colorSpace: 'display-p3', generation: 2 ** 40 });
    expect(a.kind).toBe(0);
    expect(Array.from(a.pixels!)).toEqual([18, 19, 20, 21, 22, 23, 24, 25]);
    expect(decodeRenderAnswer(renderAnswer(1, 1, 1, 4)).nativeDeferred).toBe(true);
    expect(decodeRenderAnswer(renderAnswer(4, 4, 2, 1)).slot).toBe(18);
    expect(decodeRenderAnswer(renderAnswer(4, 4, 3, 0))).toMatchObject({ pixels: null, nativeDeferred: true });
  });

  it.each([
    [3, 1, 'native render ack length 19 != 18'],
    [2, 2, 'shared render ack length 20 != 19'],
    [7, 0, 'unknown render transport flag: 7'],
    [0, 3, 'render answer pixel length 3 != 64 (4x4)'],
  ])('kind %i with %i trailing bytes fails', (kind, tail, message) => {
    expect(() => decodeRenderAnswer(renderAnswer(4, 4, kind, tail))).toThrow(message);
  });
});

describe('plain frame', () => {
  it('decodes the nine-byte header', () => {
    const bytes = new Uint8Array(9 + 4);
    new DataView(bytes.buffer).setUint32(0, 1, true);
    new DataView(bytes.buffer).setUint32(4, 1, true);
    bytes.set([1, 2, 3, 4], 9);
    expect(decodePlainFrame(bytes)).toMatchObject({ width: 1, height: 1, colorSpace: 'srgb' });
    expect(() => decodePlainFrame(bytes.subarray(0, 12))).toThrow('frame answer pixel length 3 != 4');
  });
});
