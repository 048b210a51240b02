import { create } from 'zustand';
import { isSourceTransitionActive } from '../canvas/sourceTransition';
import { maskOf } from '../layers/model';
import { createLogger } from '../shell/logger';
import type { CanvasResize, RgbaBytes } from '../stores/imageStore';
import type { StackItem } from '../stores/layerStackStore';

// The linear undo history of whole-document snapshots.

const log = createLogger('quorvane::ui::history');

export const HISTORY_LIMIT = 100;
export const SNAPSHOT_WARN_LAYERS = 50;
export const SNAPSHOT_WARN_CHARS = 1_048_576;

export interface AudioInputEdit {
  offsetSec: number;
  /** Absent while the input leaves the field out (at its default). */
  clipStartSec?: number;
  clipEndSec: number;
  gain: number;
  muted: boolean;
  fadeInSec?: number;
  fadeOutSec?: number;
}

export interface HistorySnapshot {
  items: StackItem[];
  selectedEffectId: string | null;
  selectedEffectIds: string[];
  imagePath: string | null;
  imageDimensions: { width: number; height: number } | null;
  /** The canvas resizes made since the image was read from `imagePath` (none when absent). */
  sourceResizes?: CanvasResize[];
  canvasBackground: RgbaBytes | null;
  projectName: string | null;
  controlBindings: unknown;
  audioDriverRegenerationPending: boolean;
  audioInputEdits: Record<string, AudioInputEdit>;
  /** The whole mix's timing, volume and beat settings (none without audio). */
  audioMixEdits?: unknown;
  animation: { project: unknown };
}

export interface AudioClipStructureChange {
  before: unknown;
  after: unknown;
}

export interface HistoryEntry {
  snapshot: HistorySnapshot;
  label: string;
  timestamp: number;
  coalesceKey: string | null;
  audioClipStructureChange?: AudioClipStructureChange;
}

export type HistoryLifecycleEvent = 'undo' | 'redo' | 'history-apply';

// How the history reads the document and puts a snapshot back; the documents module
// installs the real ones (see documents/historyBinding.ts).
export interface HistoryBinding {
  takeSnapshot: () => HistorySnapshot;
  applySnapshot: (snapshot: HistorySnapshot, options: { keepLiveSelection: boolean }) => Promise<void>;
  applyAudioClipStructure?: (side: unknown) => void;
  onUndoRedo?: () => void;
  /** Called after an edit recorded its step (the document changed). */
  onRecorded?: () => void;
}

// User-timing measures of the two costly steps, for profiles and benchmarks.
export const CAPTURE_MEASURE = 'quorvane:history-capture';
export const APPLY_MEASURE = 'quorvane:history-apply';

function measureSince(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // no user timing here
  }
}

export function emptySnapshot(): HistorySnapshot {
  return {
    items: [],
    selectedEffectId: null,
    selectedEffectIds: [],
    imagePath: null,
    imageDimensions: null,
    sourceResizes: [],
    canvasBackground: null,
    projectName: null,
    controlBindings: null,
    audioDriverRegenerationPending: false,
    audioInputEdits: {},
    animation: { project: null },
  };
}

let binding: HistoryBinding = {
  takeSnapshot: emptySnapshot,
  applySnapshot: async () => {},
};

export function setHistoryBinding(next: HistoryBinding): void {
  binding = next;
}

export function getHistoryBinding(): HistoryBinding {
  return binding;
}

const lifecycleListeners = new Set<(event: HistoryLifecycleEvent) => void>();

export function onHistoryLifecycle(listener: (event: HistoryLifecycleEvent) => void): () => void {
  lifecycleListeners.add(listener);
  return () => lifecycleListeners.delete(listener);
}

export function notifyHistoryLifecycle(event: HistoryLifecycleEvent): void {
  for (const listener of [...lifecycleListeners]) {
    try {
      listener(event);
    } catch (err) {
      log.warn('history lifecycle listener threw', { event, error: String(err) });
    }
  }
}

export interface HistoryState {
  current: HistoryEntry | null;
  undoStack: HistoryEntry[];
  redoStack: HistoryEntry[];
  modalEditDepth: number;
  activeModalEditLabel: string | null;
  isApplying: boolean;
  canUndo: boolean;
  canRedo: boolean;
  capture: (snapshot: HistorySnapshot, label: string, coalesceKey?: string | null, extra?: Partial<HistoryEntry>) => void;
  recordHistoryStep: (label: string, coalesceKey?: string | null, extra?: Partial<HistoryEntry>) => void;
  undo: () => Promise<void>;
  redo: () => Promise<void>;
  resetHistory: (label?: string, reason?: string) => void;
  clearHistory: (reason?: string) => void;
  beginModalEdit: (label: string) => () => void;
  /** Rewrites every entry's snapshot (used after a relink moved a source file). */
  rewriteSnapshots: (rewrite: (snapshot: HistorySnapshot) => HistorySnapshot) => void;
}

/** Hooks of other areas: told after every reset or clear of the history (usage analytics begins a new project session there). */
export const historyHooks: { onReset: () => void } = { onReset: () => {} };

function derived(s: Pick<HistoryState, 'modalEditDepth' | 'undoStack' | 'redoStack'>) {
  return {
    canUndo: s.modalEditDepth === 0 && s.undoStack.length > 0,
    canRedo: s.modalEditDepth === 0 && s.redoStack.length > 0,
  };
}

function warnWhenLarge(snapshot: HistorySnapshot, label: string): void {
  if (countLayers(snapshot.items) < SNAPSHOT_WARN_LAYERS) return;
  let size = 0;
  try {
    size = JSON.stringify(snapshot).length;
  } catch {
    return;
  }
  if (size > SNAPSHOT_WARN_CHARS) log.warn('snapshot size exceeds threshold', { size, label });
}

// Every layer of the tree: in groups and in the masks of layers too.
function countLayers(items: StackItem[]): number {
  let n = 0;
  for (const item of items) {
    n += 1;
    if (item.children) n += countLayers(item.children);
    if (item.maskChildren) n += countLayers(item.maskChildren);
    const mask = maskOf(item);
    if (mask) n += countLayers(mask.children);
  }
  return n;
}

// Applies and unrecorded actions may overlap (a second undo while the first still reloads
// an image, a load running beside an undo): recording stays off until the last one ends,
// whatever order they end in.
let applyingDepth = 0;

// Counts the resets and clears, which close every open modal edit.
let modalGeneration = 0;

function enterApplying(): void {
  applyingDepth += 1;
  useHistoryStore.setState({ isApplying: true });
}

function leaveApplying(): void {
  applyingDepth = Math.max(0, applyingDepth - 1);
  useHistoryStore.setState({ isApplying: applyingDepth > 0 });
}

export const useHistoryStore = create<HistoryState>((set, get) => {
  const move = async (direction: 'undo' | 'redo') => {
    notifyHistoryLifecycle(direction);
    const s = get();
    const allowed = direction === 'undo' ? s.canUndo : s.canRedo;
    if (!allowed || !s.current) return;
    // While the source is replaced (a project or media opening) the steps still held belong to
    // the document going away: applying one would mix it into the one coming in.
    if (isSourceTransitionActive()) {
      log.info(`${direction} refused while the source is replaced`, { label: s.current.label });
      return;
    }
    const from = direction === 'undo' ? [...s.undoStack] : [...s.redoStack];
    const to = direction === 'undo' ? [...s.redoStack] : [...s.undoStack];
    const next = from.pop() as HistoryEntry;
    const old = s.current;
    to.push(old);
    const stacks = direction === 'undo' ? { undoStack: from, redoStack: to } : { undoStack: to, redoStack: from };
    // A restored state is a step of its own: the next edit, even of the control that made
    // this step, starts a new one instead of overwriting it.
    set({ current: { ...next, coalesceKey: null }, ...stacks, ...derived({ ...get(), ...stacks }) });
    enterApplying();
    const started = performance.now();
    try {
      if (direction === 'undo' && old.audioClipStructureChange) {
        binding.applyAudioClipStructure?.(old.audioClipStructureChange.before);
      }
      if (direction === 'redo' && next.audioClipStructureChange) {
        binding.applyAudioClipStructure?.(next.audioClipStructureChange.after);
      }
      const applying = binding.applySnapshot(next.snapshot, { keepLiveSelection: direction === 'undo' });
      // The work done in this turn: everything when no image is reloaded; the views then
      // update on their own.
      measureSince(APPLY_MEASURE, started);
      await applying;
    } finally {
      leaveApplying();
    }
    binding.onUndoRedo?.();
    const after = get();
    log.info(direction, { label: next.label, undoDepth: after.undoStack.length, redoDepth: after.redoStack.length });
  };

  return {
    current: null,
    undoStack: [],
    redoStack: [],
    modalEditDepth: 0,
    activeModalEditLabel: null,
    isApplying: false,
    canUndo: false,
    canRedo: false,

    capture: (snapshot, label, coalesceKey = null, extra = {}) => {
      const entry: HistoryEntry = { ...extra, snapshot, label, timestamp: Date.now(), coalesceKey: coalesceKey ?? null };
      warnWhenLarge(snapshot, label);
      const s = get();
      if (!s.current) {
        set({ current: entry, undoStack: [], redoStack: [], ...derived({ ...s, undoStack: [], redoStack: [] }) });
        return;
      }
      if (entry.coalesceKey !== null && entry.coalesceKey === s.current.coalesceKey) {
        set({ current: entry, redoStack: [], ...derived({ ...s, redoStack: [] }) });
        return;
      }
      const undoStack = [...s.undoStack, s.current];
      if (undoStack.length > HISTORY_LIMIT) undoStack.splice(0, undoStack.length - HISTORY_LIMIT);
      set({ current: entry, undoStack, redoStack: [], ...derived({ ...s, undoStack, redoStack: [] }) });
    },

    recordHistoryStep: (label, coalesceKey = null, extra) => {
      if (get().isApplying) return;
      const started = performance.now();
      let snapshot: HistorySnapshot;
      try {
        snapshot = binding.takeSnapshot();
      } catch (err) {
        // Recording never fails the edit that asked for it.
        log.warn('history snapshot failed', { label, error: String(err) });
        return;
      }
      get().capture(snapshot, label, coalesceKey, extra);
      measureSince(CAPTURE_MEASURE, started);
      binding.onRecorded?.();
    },

    undo: () => move('undo'),
    redo: () => move('redo'),

    resetHistory: (label = 'Initial state', reason = 'app_boot') => {
      const s = get();
      const previous = { undoDepth: s.undoStack.length, redoDepth: s.redoStack.length };
      let snapshot: HistorySnapshot;
      try {
        snapshot = binding.takeSnapshot();
      } catch (err) {
        log.warn('history snapshot failed', { label, error: String(err) });
        snapshot = emptySnapshot();
      }
      const current: HistoryEntry = { snapshot, label, timestamp: Date.now(), coalesceKey: null };
      modalGeneration += 1;
      set({
        current,
        undoStack: [],
        redoStack: [],
        modalEditDepth: 0,
        activeModalEditLabel: null,
        canUndo: false,
        canRedo: false,
      });
      log.info('history_reset', { reason, label, ...previous });
      historyHooks.onReset();
    },

    clearHistory: (reason = 'project_closed') => {
      const s = get();
      const previous = { undoDepth: s.undoStack.length, redoDepth: s.redoStack.length };
      modalGeneration += 1;
      set({
        current: null,
        undoStack: [],
        redoStack: [],
        modalEditDepth: 0,
        activeModalEditLabel: null,
        canUndo: false,
        canRedo: false,
      });
      log.info('history_cleared', { reason, ...previous });
      historyHooks.onReset();
    },

    beginModalEdit: (label) => {
      const depth = get().modalEditDepth + 1;
      set({ modalEditDepth: depth, activeModalEditLabel: label, ...derived({ ...get(), modalEditDepth: depth }) });
      const opened = modalGeneration;
      let ended = false;
      return () => {
        // A reset or a clear closed it already: ending it then would close a modal edit
        // opened after the reset instead.
        if (ended || opened !== modalGeneration) return;
        ended = true;
        const left = Math.max(0, get().modalEditDepth - 1);
        set({
          modalEditDepth: left,
          activeModalEditLabel: left === 0 ? null : get().activeModalEditLabel,
          ...derived({ ...get(), modalEditDepth: left }),
        });
      };
    },

    rewriteSnapshots: (rewrite) => {
      const s = get();
      const map = (e: HistoryEntry): HistoryEntry => ({ ...e, snapshot: rewrite(e.snapshot) });
      set({
        current: s.current ? map(s.current) : null,
        undoStack: s.undoStack.map(map),
        redoStack: s.redoStack.map(map),
      });
    },
  };
});

/** Records one history step (does nothing while a snapshot is applied). */
export function recordHistoryStep(label: string, coalesceKey?: string | null, extra?: Partial<HistoryEntry>): void {
  useHistoryStore.getState().recordHistoryStep(label, coalesceKey, extra);
}

/** Runs `action` with recording off, turning it back on when the last such action has ended. */
export function withoutHistory<T>(action: () => T): T {
  enterApplying();
  let result: T;
  try {
    result = action();
  } catch (err) {
    leaveApplying();
    throw err;
  }
  if (result instanceof Promise) {
    return result.finally(leaveApplying) as T;
  }
  leaveApplying();
  return result;
}
