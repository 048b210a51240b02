// What takes back the history step of a gesture (a drag of a handle, a slider, a stop or a
// keyframe) that was cancelled or ended where it began: the editor keeps a step only for a
// gesture that changed something.
import { sameValue } from '../components/effects/paths';
import { getHistoryBinding, useHistoryStore, type HistoryEntry, type HistorySnapshot } from './historyStore';
import { useProjectStore } from '../stores/projectStore';

/**
 * The history as it was when a drag began, to take back the drag's step when it is
 * cancelled (the cancelled drag then records nothing). A document that had no unsaved
 * changes then has none again, as long as the drag's step is all that was recorded since
 * and the document was neither saved, renamed nor replaced meanwhile.
 */
export function historyMark(): () => void {
  const { current, undoStack, redoStack } = useHistoryStore.getState();
  const project = useProjectStore.getState();
  const clean = !project.isDirty;
  const { currentProject, projectPath } = project;
  return () => {
    const now = useHistoryStore.getState();
    // Nothing recorded, the drag's one step on the history as the drag found it, or its edits
    // merged into the newest step: nothing else changed the document in between.
    const ownSteps = now.current === current || now.undoStack[now.undoStack.length - 1] === current || now.undoStack === undoStack;
    // Undo and Redo are offered again as the restored stacks allow (not while an edit is open).
    const open = now.modalEditDepth > 0;
    useHistoryStore.setState({ current, undoStack, redoStack, canUndo: !open && undoStack.length > 0, canRedo: !open && redoStack.length > 0 });
    // The count of changes goes on: a save under way compares it to know the file is behind.
    const p = useProjectStore.getState();
    if (clean && ownSteps && p.isDirty && p.currentProject === currentProject && p.projectPath === projectPath) p.markClean();
  };
}

/**
 * The history as it was when a drag began, to take back the step the drag recorded under its
 * coalescing key when it ended where it began (a drag that changed nothing is no step). Only
 * while that step is the newest and lies right on the history as the drag found it: a step
 * recorded meanwhile by anything else stays.
 */
export function unchangedDragMark(): (key: string) => void {
  const before = useHistoryStore.getState().current;
  const restore = historyMark();
  return (key) => {
    const now = useHistoryStore.getState();
    if (before === null || now.current === before || now.current?.coalesceKey !== key || now.undoStack[now.undoStack.length - 1] !== before) return;
    restore();
  };
}

/** One gesture of a control whose edits record their own coalesced steps (a slider drag). */
export interface EditGesture {
  /** Runs one of the gesture's edits, noting the step it recorded. */
  edit: (run: () => void) => void;
  /**
   * Ends the gesture. When its value ended where it began (`unchanged`) and the document is
   * as the gesture found it, the step its edits recorded is taken back: the undo and redo
   * stacks are as they were before it.
   */
  end: (unchanged: boolean) => void;
}

interface GestureStart {
  before: HistoryEntry | null;
  undoStack: HistoryEntry[];
  restore: () => void;
  document: HistorySnapshot | null;
}

function documentNow(): HistorySnapshot | null {
  try {
    return getHistoryBinding().takeSnapshot();
  } catch {
    return null;
  }
}

// Two documents alike but for the time of the animation's last change, which every keyframe
// edit stamps anew.
function sameDocument(a: HistorySnapshot, b: HistorySnapshot): boolean {
  const unstamped = (s: HistorySnapshot) => {
    const project = s.animation?.project;
    return project !== null && typeof project === 'object' ? { ...s, animation: { ...s.animation, project: { ...project, updatedAt: null } } } : s;
  };
  return sameValue(unstamped(a), unstamped(b));
}

/** Starts a gesture whose edits go through `edit`; the history is marked at its first edit. */
export function beginEditGesture(): EditGesture {
  let start: GestureStart | null = null;
  // The coalescing key of the newest step the gesture's edits recorded (null: none, or one
  // that merges with nothing).
  let key: string | null = null;
  return {
    edit: (run) => {
      if (!start) {
        const { current, undoStack } = useHistoryStore.getState();
        start = { before: current, undoStack, restore: historyMark(), document: documentNow() };
      }
      const was = useHistoryStore.getState().current;
      try {
        run();
      } finally {
        const now = useHistoryStore.getState().current;
        if (now !== was) key = now?.coalesceKey ?? null;
      }
    },
    end: (unchanged) => {
      const s = start;
      start = null;
      if (!s || !unchanged || key === null || s.before === null || s.document === null) return;
      const now = useHistoryStore.getState();
      if (now.current === s.before || now.current?.coalesceKey !== key) return;
      // The gesture's step lies right on the history as the gesture found it, or its edits
      // merged into the newest step (a second drag of the same control): anything recorded
      // meanwhile by something else stays.
      const own = now.undoStack[now.undoStack.length - 1] === s.before;
      const merged = now.undoStack === s.undoStack && s.before.coalesceKey === key;
      if (!own && !merged) return;
      const document = documentNow();
      if (document === null || !sameDocument(document, s.document)) return;
      s.restore();
    },
  };
}

/** Whether a control's value ended where it began, but for the noise of arithmetic. */
export function sameControlValue(a: number, b: number): boolean {
  return a === b || Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b));
}
