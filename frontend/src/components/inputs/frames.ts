// At most one delivery per display frame. A value pushed while the delivery gate is idle and
// nothing was delivered since the last animation frame goes out at once: waiting for the next
// frame would only add latency. Otherwise the newest value waits for the next animation frame;
// while the frame of an earlier delivery is still being made (the delivery gate is busy), it
// waits for that frame instead, so a drag keeps one change in the making and the page does no
// work for the values in between; a value never waits longer than `GATE_HOLD_LIMIT_MS`.
// Without a gate every value waits for the next animation frame.

/** What the drag deliveries wait for: the maker of the frames that show their values. */
export interface DeliveryGate {
  /** Whether the frame of an earlier delivery is still being made. */
  busy(): boolean;
  /** Calls `listener` once the gate is no longer busy; answers how to stop waiting. */
  whenIdle(listener: () => void): () => void;
}

/** The longest a drag value waits for a busy gate before it is delivered all the same. */
export const GATE_HOLD_LIMIT_MS = 250;

let gate: DeliveryGate | null = null;

/** Installs the gate the drag deliveries wait for (null: none, each frame delivers). */
export function setDeliveryGate(next: DeliveryGate | null): void {
  gate = next;
}

export class FrameCoalescer<T> {
  private pending = false;
  private value: T | undefined;
  private handle: number | null = null;
  private stopWaiting: (() => void) | null = null;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  /** The animation frame after a delivery: values pushed before it wait for it. */
  private mark: number | null = null;
  private readonly onFrame = () => {
    this.handle = null;
    this.deliverOrWait();
  };
  private readonly onMark = () => {
    this.mark = null;
  };
  private readonly onGateIdle = () => {
    this.stopWaiting = null;
    this.flush();
  };

  constructor(private readonly deliver: (value: T) => void) {}

  push(value: T): void {
    this.value = value;
    this.pending = true;
    if (this.handle !== null || this.stopWaiting !== null) return;
    if (this.mark === null && gate !== null && !gate.busy()) {
      this.flush();
      return;
    }
    this.handle = requestFrame(this.onFrame);
  }

  flush(): void {
    this.stop();
    if (!this.pending) return;
    const value = this.value as T;
    this.pending = false;
    this.value = undefined;
    if (this.mark === null) this.mark = requestFrame(this.onMark);
    this.deliver(value);
  }

  cancel(): void {
    this.stop();
    this.pending = false;
    this.value = undefined;
  }

  private deliverOrWait(): void {
    const g = gate;
    if (!g || !g.busy()) {
      this.flush();
      return;
    }
    this.stopWaiting = g.whenIdle(this.onGateIdle);
    this.holdTimer = setTimeout(() => {
      this.holdTimer = null;
      this.flush();
    }, GATE_HOLD_LIMIT_MS);
  }

  private stop(): void {
    if (this.handle !== null) cancelFrame(this.handle);
    this.handle = null;
    this.stopWaiting?.();
    this.stopWaiting = null;
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }
}

function requestFrame(cb: () => void): number {
  return typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number);
}

function cancelFrame(h: number): void {
  if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(h);
  else clearTimeout(h);
}
