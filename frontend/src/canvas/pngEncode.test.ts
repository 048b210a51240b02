import { describe, expect, it } from 'vitest';
import { encodePng } from './pngEncode';

function chunks(file: Uint8Array): { type: string; data: Uint8Array }[] {
  const out: { type: string; data: Uint8Array }[] = [];
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  for (let at = 8; at < file.length; ) {
    const len = view.getUint32(at);
    out.push({ type: String.fromCharCode(...file.subarray(at + 4, at + 8)), data: file.slice(at + 8, at + 8 + len) });
    at += 12 + len;
  }
  return out;
}

async function inflate(data: Uint8Array<ArrayBuffer>): Promise<Uint8Array> {
  const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

describe('encodePng', () => {
  it.each([
    ['display-p3', 12],
    ['srgb', 1],
  ] as const)('writes straight RGBA that decodes to the same bytes, tagged %s', async (space, primaries) => {
    const w = 300;
    const h = 250; // more than one stored block
    const pixels = new Uint8Array(w * h * 4);
    for (let i = 0; i < pixels.length; i += 1) pixels[i] = (i * 7 + (i >> 10)) & 0xff;
    const file = await encodePng(pixels, w, h, space);
    const parts = chunks(file);
    expect(parts.map((c) => c.type)).toEqual(['IHDR', 'cICP', 'IDAT', 'IEND']);
    expect(Array.from(parts[0].data)).toEqual([0, 0, 1, 44, 0, 0, 0, 250, 8, 6, 0, 0, 0]);
    expect(Array.from(parts[1].data)).toEqual([primaries, 13, 0, 1]);
    // Unfiltered rows: a 0 filter byte, then the row's bytes as given.
    const raw = await inflate(parts[2].data as Uint8Array<ArrayBuffer>);
    expect(raw.length).toBe((w * 4 + 1) * h);
    for (let y = 0; y < h; y += 1) {
      expect(raw[y * (w * 4 + 1)]).toBe(0);
      expect(raw.subarray(y * (w * 4 + 1) + 1, (y + 1) * (w * 4 + 1))).toEqual(pixels.subarray(y * w * 4, (y + 1) * w * 4));
    }
  });

  it('refuses bytes that do not make the frame', async () => {
    await expect(encodePng(new Uint8Array(10), 2, 2, 'srgb')).rejects.toThrow('10 bytes do not make a 2x2 RGBA frame');
  });
});
