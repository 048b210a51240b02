// The source-transition lock: while the source image is being replaced (opening or creating
// a project, loading an image, resizing or blanking the canvas) no render may publish.
// Renders take the current source epoch as their token and check it after every await.

export const SOURCE_TRANSITION_BUSY = 'A source image transition is already in progress';
export const SOURCE_TRANSITION_OWNERSHIP = 'Source render transition ownership differs';
export const RENDER_CANCELLED_SOURCE = 'RENDER_CANCELLED: source image is being replaced';

export type SourceTransitionPhase = 'start' | 'end';
export type SourceTransitionListener = (phase: SourceTransitionPhase, epoch: number) => void;

/** The handle that ends the transition it began; ending twice is harmless. */
export interface SourceTransitionHandle {
  end(): void;
  readonly ended: boolean;
}

let epoch = 0;
let owner: object | null = null;
const listeners = new Set<SourceTransitionListener>();

function notify(phase: SourceTransitionPhase): void {
  for (const listener of [...listeners]) listener(phase, epoch);
}

export function getSourceEpoch(): number {
  return epoch;
}

export function isSourceTransitionActive(): boolean {
  return owner !== null;
}

export function onSourceTransition(listener: SourceTransitionListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function endTransition(token: object): void {
  if (owner !== token) throw new Error(SOURCE_TRANSITION_OWNERSHIP);
  owner = null;
  epoch += 1;
  notify('end');
}

export function beginSourceTransition(): SourceTransitionHandle {
  if (owner !== null) throw new Error(SOURCE_TRANSITION_BUSY);
  const token = {};
  let ended = false;
  const handle: SourceTransitionHandle = {
    end() {
      if (ended) return;
      endTransition(token);
      ended = true;
    },
    get ended() {
      return ended;
    },
  };
  owner = token;
  epoch += 1;
  try {
    notify('start');
  } catch (error) {
    handle.end();
    throw error;
  }
  return handle;
}

// Changes of the source still on their way that take no transition of their own (an undo
// reading an earlier picture again); the page's history installs them.
let pendingSourceWork: () => Promise<void> = () => Promise.resolve();

export function setPendingSourceWork(pending: () => Promise<void>): void {
  pendingSourceWork = pending;
}

/**
 * Settles once those changes have answered. A document that replaces or closes the open one
 * waits for it first, so that a late answer for the earlier document cannot land on the page or
 * the native side after the new document set its own.
 */
export function pendingSourceWorkSettled(): Promise<void> {
  return pendingSourceWork();
}

/** Ends a transition by a handle; a handle of another transition is refused. */
export function endSourceTransition(handle: SourceTransitionHandle): void {
  handle.end();
}

/** Runs `work` inside a transition and always ends it. */
export async function withSourceTransition<T>(work: () => Promise<T> | T): Promise<T> {
  const handle = beginSourceTransition();
  try {
    return await work();
  } finally {
    handle.end();
  }
}

export function isRenderTokenCurrent(token: number): boolean {
  return owner === null && epoch === token;
}

/** Throws the cancellation error when a render's token went stale. */
export function checkRenderToken(token: number): void {
  if (!isRenderTokenCurrent(token)) throw new Error(RENDER_CANCELLED_SOURCE);
}
