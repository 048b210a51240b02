// The WebGL presenter hands each frame's upload and draw to the GPU when it paints, not when the
// compositor next takes the frame: otherwise, with software compositing, the whole draw runs in
// the compositor's read-back on the page's main thread and holds the page meanwhile.
import { describe, expect, it } from 'vitest';
import { toImageData } from './frameHeader';
import { createWebglPresenter } from './framePresenter';

const SYNC_GPU_COMMANDS_COMPLETE = 0x9117;

/** A WebGL2 context that records its calls; constants are their upper-case names. */
function recordingCanvas() {
  const calls: { name: string; args: unknown[]; result?: unknown }[] = [];
  let fences = 0;
  const gl = new Proxy({} as Record<string | symbol, unknown>, {
    has: () => false,
    get(_target, name) {
      if (typeof name !== 'string') return undefined;
      if (name === 'SYNC_GPU_COMMANDS_COMPLETE') return SYNC_GPU_COMMANDS_COMPLETE;
      if (/^[A-Z0-9_]+$/.test(name)) return name;
      return (...args: unknown[]) => {
        const call: { name: string; args: unknown[]; result?: unknown } = { name, args };
        calls.push(call);
        if (name === 'fenceSync') call.result = { fence: (fences += 1) };
        else if (name === 'getShaderParameter' || name === 'getProgramParameter') call.result = true;
        else if (name.startsWith('create')) call.result = { made: name };
        else if (name === 'getAttribLocation') call.result = 0;
        return call.result;
      };
    },
  });
  const canvas = { getContext: () => gl, addEventListener: () => {}, removeEventListener: () => {} };
  return { canvas: canvas as unknown as HTMLCanvasElement, calls };
}

describe('the WebGL presenter', () => {
  it('submits every frame it draws and keeps no fence', () => {
    const { canvas, calls } = recordingCanvas();
    const presenter = createWebglPresenter(canvas);
    const frame = toImageData(new Uint8ClampedArray(4 * 4 * 4), 4, 4, 'srgb');
    for (const _ of [1, 2, 3]) {
      calls.length = 0;
      presenter.draw(frame);
      const names = calls.map((c) => c.name);
      const drawn = names.indexOf('drawArrays');
      expect(drawn).toBeGreaterThanOrEqual(0);
      // After the draw: a fence for the commands so far, the flush that sends them, and the
      // fence given back.
      expect(names.slice(drawn + 1)).toEqual(['fenceSync', 'flush', 'deleteSync']);
      const fence = calls[drawn + 1]!;
      expect(fence.args).toEqual([SYNC_GPU_COMMANDS_COMPLETE, 0]);
      expect(calls[drawn + 3]!.args).toEqual([fence.result]);
    }
  });
});
