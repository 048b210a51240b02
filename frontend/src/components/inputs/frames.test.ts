import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameCoalescer, GATE_HOLD_LIMIT_MS, setDeliveryGate } from './frames';

const FRAME_MS = 16;

function fakeGate(busy: boolean) {
  const listeners = new Set<() => void>();
  const gate = {
    busy,
    listeners,
    busyNow: () => gate.busy,
    idle() {
      gate.busy = false;
      for (const l of [...listeners]) {
        listeners.delete(l);
        l();
      }
    },
  };
  setDeliveryGate({ busy: gate.busyNow, whenIdle: (l) => (listeners.add(l), () => listeners.delete(l)) });
  return gate;
}

let delivered: number[] = [];
const coalescer = () => new FrameCoalescer<number>((v) => delivered.push(v));

beforeEach(() => {
  vi.useFakeTimers();
  delivered = [];
});

afterEach(() => {
  setDeliveryGate(null);
  vi.useRealTimers();
});

describe('frame coalescer', () => {
  it('delivers the newest value once per frame', () => {
    const c = coalescer();
    c.push(1);
    c.push(2);
    expect(delivered).toEqual([]);
    vi.advanceTimersByTime(FRAME_MS);
    c.push(3);
    vi.advanceTimersByTime(FRAME_MS);
    vi.advanceTimersByTime(FRAME_MS);
    expect(delivered).toEqual([2, 3]);
  });

  it('holds the newest value while the gate is busy and delivers it when the gate goes idle', () => {
    const gate = fakeGate(true);
    const c = coalescer();
    c.push(1);
    vi.advanceTimersByTime(FRAME_MS);
    c.push(2);
    c.push(3);
    vi.advanceTimersByTime(5 * FRAME_MS);
    expect(delivered).toEqual([]);
    expect(gate.listeners.size).toBe(1);
    gate.idle();
    expect(delivered).toEqual([3]);
    // An idle gate lets the next frame deliver.
    c.push(4);
    vi.advanceTimersByTime(FRAME_MS);
    expect(delivered).toEqual([3, 4]);
  });

  it('delivers a held value after the hold limit and stops waiting on the gate', () => {
    const gate = fakeGate(true);
    const c = coalescer();
    c.push(7);
    vi.advanceTimersByTime(FRAME_MS + GATE_HOLD_LIMIT_MS - 1);
    expect(delivered).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(delivered).toEqual([7]);
    expect(gate.listeners.size).toBe(0);
  });

  it('delivers at once through an idle gate, then at most once per frame', () => {
    fakeGate(false);
    const c = coalescer();
    c.push(1);
    expect(delivered).toEqual([1]);
    c.push(2);
    c.push(3);
    expect(delivered).toEqual([1]);
    vi.advanceTimersByTime(FRAME_MS);
    expect(delivered).toEqual([1, 3]);
    // Delivered in this frame: the next value waits for the next frame.
    c.push(4);
    expect(delivered).toEqual([1, 3]);
    vi.advanceTimersByTime(FRAME_MS);
    expect(delivered).toEqual([1, 3, 4]);
    // A frame without a delivery: the next value goes out at once again.
    vi.advanceTimersByTime(FRAME_MS);
    c.push(5);
    expect(delivered).toEqual([1, 3, 4, 5]);
  });

  it.each([
    ['flush', (c: FrameCoalescer<number>) => c.flush(), [5]],
    ['cancel', (c: FrameCoalescer<number>) => c.cancel(), []],
  ])('%s of a held value ends the wait at once', (_name, end, expected) => {
    const gate = fakeGate(true);
    const c = coalescer();
    c.push(5);
    vi.advanceTimersByTime(FRAME_MS);
    end(c);
    expect(delivered).toEqual(expected);
    expect(gate.listeners.size).toBe(0);
    gate.idle();
    vi.advanceTimersByTime(GATE_HOLD_LIMIT_MS);
    expect(delivered).toEqual(expected);
  });
});
