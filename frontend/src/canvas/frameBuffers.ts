// Reused answer buffers for the canvas preview's frames. A 1080p render answer is 8 MB; a new
// buffer for each one makes the page's garbage collector run a full collection every few
// frames. The preview's renders instead read their answers into a few buffers of the answer's
// length that go round: a buffer is read into again only when its frame is no longer in use,
// that is when it is neither being read into, nor the newest frame handed out (which its
// caller may not have shown yet), nor the frame the canvas shows now.

/** At most this many buffers are kept (the one read into, the newest, the one shown). */
export const MAX_FRAME_BUFFERS = 3;

interface Entry {
  buffer: ArrayBuffer;
  reading: boolean;
}

/** A lease on one buffer for one answer: `into` hands it to the read, `settle` takes it back. */
export interface FrameBufferLease {
  /** For the bridge: the buffer to read an answer of `length` bytes into, or null for a new one. */
  into(length: number): ArrayBuffer | null;
  /** The read ended: `answer` is what it returned (the same memory, moved), or null when it failed. */
  settle(answer: ArrayBuffer | null): void;
}

export class FrameBufferPool {
  private entries: Entry[] = [];
  private newest: ArrayBuffer | null = null;
  private allocations = 0;

  /** `inUse` names the buffer of the frame the canvas shows now (null when none). */
  constructor(private readonly inUse: () => ArrayBufferLike | null) {}

  /** How many buffers the pool has made so far. */
  get allocated(): number {
    return this.allocations;
  }

  lease(): FrameBufferLease {
    let taken: Entry | null = null;
    let settled = false;
    return {
      into: (length) => {
        if (taken || settled) return null;
        taken = this.take(length);
        return taken?.buffer ?? null;
      },
      settle: (answer) => {
        if (settled) return;
        settled = true;
        const entry = taken;
        if (!entry) return;
        entry.reading = false;
        if (answer && (answer === entry.buffer || entry.buffer.byteLength === 0)) {
          // The answer is the entry's memory (a byte reader moves it into a new buffer object).
          entry.buffer = answer;
          this.newest = answer;
        } else if (!answer) {
          // A read that failed may have moved the buffer away: the entry goes with it.
          this.drop(entry);
        }
      },
    };
  }

  private take(length: number): Entry | null {
    // Buffers of another length belong to frames of another size: those no longer in use go.
    const shown = this.inUse();
    this.entries = this.entries.filter(
      (e) => e.buffer.byteLength === length || e.reading || e.buffer === shown || e.buffer === this.newest,
    );
    const free = this.entries.find(
      (e) => !e.reading && e.buffer.byteLength === length && e.buffer !== shown && e.buffer !== this.newest,
    );
    if (free) {
      free.reading = true;
      return free;
    }
    if (this.entries.length >= MAX_FRAME_BUFFERS) return null;
    const entry = { buffer: new ArrayBuffer(length), reading: true };
    this.allocations += 1;
    this.entries.push(entry);
    return entry;
  }

  private drop(entry: Entry): void {
    this.entries = this.entries.filter((e) => e !== entry);
  }
}
