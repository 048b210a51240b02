// One delivery per display frame: the newest value waits for the next animation frame.
export class FrameCoalescer<T> {
  private pending: { value: T } | null = null;
  private handle: number | null = null;

  constructor(private readonly deliver: (value: T) => void) {}

  push(value: T): void {
    this.pending = { value };
    if (this.handle === null) this.handle = requestFrame(() => this.flush());
  }

  flush(): void {
    if (this.handle !== null) cancelFrame(this.handle);
    this.handle = null;
    const p = this.pending;
    this.pending = null;
    if (p) this.deliver(p.value);
  }

  cancel(): void {
    if (this.handle !== null) cancelFrame(this.handle);
    this.handle = null;
    this.pending = null;
  }
}

function requestFrame(cb: () => void): number {
  return typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number);
}

function cancelFrame(h: number): void {
  if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(h);
  else clearTimeout(h);
}
