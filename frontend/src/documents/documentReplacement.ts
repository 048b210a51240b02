// Whether the open document is being closed or replaced now. The actions that do it mark the
// time they run; work that would change the document meanwhile (an edit, a located source)
// asks first and is refused.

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
