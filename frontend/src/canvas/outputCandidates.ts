// Frames offered to the Canvas Output window while the live preview is not playing: a
// render may carry a candidate id, which the caller later resolves as accepted (the frame
// became the editor's preview and was published) or rejected.
import { invoke } from '../bridge';
import { createLogger } from '../shell/logger';

const log = createLogger('quorvane::ui::render');

let accepting = false;
let counter = 0;
const pageToken = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

export function setOutputCandidatesAccepted(on: boolean): void {
  accepting = on;
}

/** A new candidate id, or null while the Canvas Output takes none. */
export function newOutputCandidate(): string | null {
  if (!accepting) return null;
  counter += 1;
  return `${pageToken}-${counter.toString(36)}`;
}

interface Resolution {
  candidate: string;
  accepted: boolean;
}

let inFlight = false;
let pending: Resolution | null = null;
let epoch: { invokeRejections: number; acceptedCandidateMisses: number } | null = null;
const idleWaiters: (() => void)[] = [];

function releaseIdle(): void {
  if (inFlight || pending) return;
  for (const waiter of idleWaiters.splice(0)) waiter();
}

async function send(resolution: Resolution): Promise<void> {
  inFlight = true;
  try {
    const answer = await invoke<boolean>('resolve_realtime_output_frame', { ...resolution });
    if (resolution.accepted && answer === false) {
      if (epoch) epoch.acceptedCandidateMisses += 1;
      log.debug('accepted realtime output candidate was not resolved', { candidate: resolution.candidate });
    }
  } catch (error) {
    if (epoch) epoch.invokeRejections += 1;
    log.debug('could not resolve realtime output candidate', { candidate: resolution.candidate, error: String(error) });
  } finally {
    inFlight = false;
    const next = pending;
    pending = null;
    if (next) void send(next);
    else releaseIdle();
  }
}

/** Queues a resolution: one in flight, one pending place (acceptances win the place). */
export function resolveOutputCandidate(candidate: string | null | undefined, accepted: boolean): void {
  if (!candidate) return;
  const resolution = { candidate, accepted };
  if (!inFlight) {
    void send(resolution);
    return;
  }
  if (accepted || pending === null || !pending.accepted) pending = resolution;
}

export function openCandidateFailureEpoch(): void {
  if (epoch) throw new Error('a realtime output candidate failure epoch is already active');
  epoch = { invokeRejections: 0, acceptedCandidateMisses: 0 };
}

export function closeCandidateFailureEpoch(): { invokeRejections: number; acceptedCandidateMisses: number } {
  const counts = epoch ?? { invokeRejections: 0, acceptedCandidateMisses: 0 };
  epoch = null;
  return counts;
}

/** Calls back once no resolution is in flight or pending. */
export function whenCandidatesIdle(callback: () => void): void {
  idleWaiters.push(callback);
  releaseIdle();
}
