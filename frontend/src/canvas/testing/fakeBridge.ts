// A scripted stand-in for the native side in the canvas tests: each command answers what
// its handler returns (or throws), and every call is recorded.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

export const fake = {
  calls: [] as FakeCall[],
  handlers: new Map<string, Handler>(),
  capabilities: { sharedBuffers: false, nativePresenter: false },
  listeners: new Map<string, Set<(e: { event: string; payload: unknown }) => void>>(),
  reset() {
    this.calls = [];
    this.handlers.clear();
    this.listeners.clear();
  },
  on(name: string, handler: Handler) {
    this.handlers.set(name, handler);
  },
  named(name: string) {
    return this.calls.filter((c) => c.name === name);
  },
  emit(event: string, payload: unknown) {
    for (const l of this.listeners.get(event) ?? []) l({ event, payload });
  },
};

export const bridgeModule = {
  capabilities: fake.capabilities,
  invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    fake.calls.push({ name, args });
    const handler = fake.handlers.get(name);
    if (!handler) {
      if (name === 'log_from_frontend') return null;
      return null;
    }
    return handler(args);
  }),
  listen: vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    let set = fake.listeners.get(event);
    if (!set) fake.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }),
};

/** A render answer: 18-byte header (kind 0 by default) and solid pixels. */
export function renderAnswer(
  width: number,
  height: number,
  generation: number,
  options: { kind?: number; tail?: number; colorSpace?: number; fill?: number[] } = {},
): ArrayBuffer {
  const kind = options.kind ?? 0;
  const tail = options.tail ?? (kind <= 1 ? width * height * 4 : kind === 2 ? 1 : 0);
  const bytes = new Uint8Array(18 + tail);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, options.colorSpace ?? 0);
  view.setBigUint64(9, BigInt(generation), true);
  view.setUint8(17, kind);
  const fill = options.fill ?? [10, 20, 30, 255];
  for (let i = 18; i + 3 < bytes.length; i += 4) bytes.set(fill, i);
  return bytes.buffer;
}

/** A 9-byte-header frame. */
export function plainFrame(width: number, height: number, fill: number[], colorSpace = 0): ArrayBuffer {
  const bytes = new Uint8Array(9 + width * height * 4);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, colorSpace);
  for (let i = 9; i < bytes.length; i += 4) bytes.set(fill, i);
  return bytes.buffer;
}
