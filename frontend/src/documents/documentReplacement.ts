// Whether the open document is being closed or replaced now, and which document is open. The
// actions that close or replace it mark the time they run; work that would change the document
// meanwhile (an edit, a located source) asks first and is refused, and work that outlives a call
// compares the document it began on with the one open when its answer comes.

// Raised whenever the open document goes or another takes its place: work that outlives a
// call (a save writing its file) compares it before it writes its answer into the store.
let documentEpoch = 0;

/** The count of documents that went or were replaced so far: equal readings are the same document. */
export function currentDocumentEpoch(): number {
  return documentEpoch;
}

/** Marks the open document as gone: work begun on it no longer belongs to the one open. */
export function endDocumentEpoch(): void {
  documentEpoch += 1;
}

// The actions closing or replacing the open document that run now, each from the moment it
// passed the unsaved-changes question until it ended: an edit made meanwhile lands on the
// document that is going (or on one half restored) and goes with it.
let replacements = 0;

/** Whether the open document is being closed or replaced now. */
export function isDocumentReplacing(): boolean {
  return replacements > 0;
}

// Work of the native side that reads the open document while it runs keeps that document: an
// animation export renders every frame from the source picture, the assets and the videos of the
// document open then, so one closed or replaced meanwhile would end up in the file. Each such
// work installs a check that answers why the document must stay while it runs.
const holds = new Set<() => string | null>();

export const EXPORT_HOLDS_DOCUMENT = 'An export is running from this document. Let it finish, or cancel it, before closing or replacing the document.';

/** Installs a check that answers why the open document must stay now, or null. */
export function holdDocumentWhile(check: () => string | null): void {
  holds.add(check);
}

/** Why the open document may not be closed or replaced now, or null when it may. */
export function documentHold(): string | null {
  for (const check of holds) {
    const why = check();
    if (why) return why;
  }
  return null;
}

/**
 * Runs `work`, which closes or replaces the open document, marked as replacing it until it ends.
 * Fails before anything changes while the document is held (see `documentHold`).
 */
export async function replacingDocument<T>(work: () => Promise<T>): Promise<T> {
  const held = documentHold();
  if (held) throw new Error(held);
  replacements += 1;
  try {
    return await work();
  } finally {
    replacements -= 1;
  }
}
