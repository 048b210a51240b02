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

/** Runs `work`, which closes or replaces the open document, marked as replacing it until it ends. */
export async function replacingDocument<T>(work: () => Promise<T>): Promise<T> {
  replacements += 1;
  try {
    return await work();
  } finally {
    replacements -= 1;
  }
}
