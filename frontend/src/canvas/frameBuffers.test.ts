import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '@quorvane/bridge';
import { FrameBufferPool, MAX_FRAME_BUFFERS } from './frameBuffers';

// The real page bridge over a scripted loopback answer: a sized byte body sent in chunks.
function answerWith(bytes: Uint8Array, stated: number, chunk = 1000) {
  const body = new ReadableStream({
    type: 'bytes',
    pull(controller) {
      controller.enqueue(bytes.slice(0, chunk));
      bytes = bytes.subarray(chunk);
      if (bytes.byteLength === 0) controller.close();
    },
  });
  return new Response(body, { headers: { 'content-type': 'application/octet-stream', 'content-length': String(stated) } });
}

const frameOf = (length: number, seed: number) => Uint8Array.from({ length }, (_, i) => (i * 7 + seed) & 255);

function serve(...answers: Response[]) {
  const fetch = vi.fn(async () => answers.shift()!);
  vi.stubGlobal('fetch', fetch);
}

afterEach(() => vi.unstubAllGlobals());

describe('reading a sized answer into a given buffer', () => {
  it.each([
    ['the stated length', 5000, 5000, null],
    ['a short body', 4000, 5000, "the editor's answer ended early"],
    ['a long body', 6000, 5000, "the editor's answer is longer than its stated length"],
  ])('%s', async (_name, sent, stated, error) => {
    const bytes = frameOf(sent, 3);
    serve(answerWith(bytes.slice(), stated));
    const given = new ArrayBuffer(stated);
    const read = invoke<ArrayBuffer>('render_effect_stack', {}, { into: () => given });
    if (error) return expect(read).rejects.toBe(error);
    const answer = await read;
    // The answer is the given memory, moved: the given buffer object is left detached.
    expect(given.byteLength).toBe(0);
    expect(new Uint8Array(answer)).toEqual(bytes);
  });

  it('reads into a new buffer when the given one has another length', async () => {
    serve(answerWith(frameOf(100, 1), 100));
    const given = new ArrayBuffer(99);
    const answer = await invoke<ArrayBuffer>('render_effect_stack', {}, { into: () => given });
    expect(given.byteLength).toBe(99);
    expect(new Uint8Array(answer)).toEqual(frameOf(100, 1));
  });
});

describe('the preview buffer pool', () => {
  // Frames read through the bridge into leases of the pool; `shown` is the canvas's frame.
  let shown: ArrayBuffer | null = null;
  const pool = () => new FrameBufferPool(() => shown);
  async function read(p: FrameBufferPool, length: number, seed: number, sent = length) {
    serve(answerWith(frameOf(sent, seed), length));
    const lease = p.lease();
    try {
      const answer = await invoke<ArrayBuffer>('update_effect_params', {}, { into: lease.into });
      lease.settle(answer);
      return answer;
    } catch (error) {
      lease.settle(null);
      throw error;
    }
  }

  it('makes no buffer per frame: three go round, never the newest or the shown one', async () => {
    const p = pool();
    shown = null;
    const frames: Uint8Array[] = [];
    for (let k = 0; k < 20; k += 1) {
      const answer = await read(p, 4096, k);
      frames.push(new Uint8Array(answer));
      // Every other frame is shown; the others are superseded before they are shown.
      if (k % 2 === 0) shown = answer;
      expect(new Uint8Array(shown!)).toEqual(frameOf(4096, k - (k % 2)));
    }
    expect(p.allocated).toBeLessThanOrEqual(MAX_FRAME_BUFFERS);
    // The newest frame was never overwritten by a later read.
    expect(frames.at(-1)).toEqual(frameOf(4096, 19));
  });

  it('lends distinct buffers to reads under way at once and none past the limit', () => {
    const p = pool();
    shown = null;
    const leases = Array.from({ length: MAX_FRAME_BUFFERS + 1 }, () => p.lease());
    const buffers = leases.map((l) => l.into(64));
    expect(new Set(buffers.slice(0, MAX_FRAME_BUFFERS)).size).toBe(MAX_FRAME_BUFFERS);
    expect(buffers.at(-1)).toBeNull();
    // A superseded request settles its buffer back; the next read takes one that is free.
    leases[0].settle(buffers[0]);
    leases[1].settle(buffers[1]);
    expect(p.lease().into(64)).toBe(buffers[0]);
  });

  it('drops a buffer whose read failed and reads the next answer into a new one', async () => {
    const p = pool();
    shown = null;
    await expect(read(p, 2048, 1, 2000)).rejects.toBe("the editor's answer ended early");
    await read(p, 2048, 2);
    expect(p.allocated).toBe(2);
  });

  it('takes a body of another size into a buffer of that size and lets the old ones go', async () => {
    const p = pool();
    shown = await read(p, 1024, 1);
    await read(p, 1024, 2);
    const large = await read(p, 2048, 3);
    expect(new Uint8Array(large)).toEqual(frameOf(2048, 3));
    shown = large;
    // The 1024-byte buffers are no longer in use: two more large frames fit in the limit.
    await read(p, 2048, 4);
    await read(p, 2048, 5);
    expect(p.allocated).toBe(5);
    await read(p, 2048, 6);
    expect(p.allocated).toBe(5);
  });
});
