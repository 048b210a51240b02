// The records of background work started by automation clients. At most JOB_LIMIT records are
// kept: before a new one is added to a full table the oldest finished records go until there is
// room; running records are never dropped, so the table grows past the limit while they run.
export const JOB_LIMIT = 64;

export type JobState = 'running' | 'completed' | 'failed' | 'cancelled';

export interface JobRecord {
  id: string;
  clientId: string;
  method: string;
  state: JobState;
  startedAt: number;
  progress: number;
  result?: unknown;
  error?: string;
}

export interface JobEntry {
  record: JobRecord;
  cancelled: boolean;
  /** Settles when the job's work has ended. */
  settled: Promise<void>;
}

export class JobTable {
  private readonly entries = new Map<string, JobEntry>();

  add(record: JobRecord, settled: Promise<void>): JobEntry {
    // A table that grew past the limit while its jobs ran comes back to it as they finish.
    while (this.entries.size >= JOB_LIMIT) {
      const oldest = this.oldestFinished();
      if (!oldest) break;
      this.entries.delete(oldest.record.id);
    }
    const entry: JobEntry = { record, cancelled: false, settled };
    this.entries.set(record.id, entry);
    return entry;
  }

  private oldestFinished(): JobEntry | undefined {
    let oldest: JobEntry | undefined;
    for (const e of this.entries.values())
      if (e.record.state !== 'running' && (!oldest || e.record.startedAt < oldest.record.startedAt)) oldest = e;
    return oldest;
  }

  get(id: string): JobEntry | undefined {
    return this.entries.get(id);
  }

  /** The job of that client, or nothing for an unknown id or another client's job. */
  ofClient(id: unknown, clientId: string): JobEntry | undefined {
    const entry = typeof id === 'string' ? this.entries.get(id) : undefined;
    return entry && entry.record.clientId === clientId ? entry : undefined;
  }

  running(clientId?: string): JobEntry[] {
    return [...this.entries.values()].filter(
      (e) => e.record.state === 'running' && (clientId === undefined || e.record.clientId === clientId),
    );
  }

  anyRunning(): boolean {
    for (const e of this.entries.values()) if (e.record.state === 'running') return true;
    return false;
  }

  /**
   * Every running job's progress, from a percentage 0..100, held to 0..1. A stopped job keeps
   * the progress it had when it was stopped: the frames its export still finishes while the
   * stop takes effect are not work the client gets.
   */
  setProgress(percentage: unknown): void {
    const p = typeof percentage === 'number' && Number.isFinite(percentage) ? Math.min(1, Math.max(0, percentage / 100)) : 0;
    for (const e of this.running()) if (!e.cancelled) e.record.progress = p;
  }

  get size(): number {
    return this.entries.size;
  }

  clear(): void {
    this.entries.clear();
  }
}
