// Files dragged onto the window, and documents the operating system opened with the program.
import { create } from 'zustand';
import { recordedImport } from '../analytics/analyticsClient';
import { invoke, listen } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify } from '../shell/notify';
import { useImageStore } from '../stores/imageStore';
import { fileKindOf, fileNameOf, mimeOfImage, type FileKind } from './fileKinds';
import { addEffectLayer } from '../layers/actions';
import { addImportedModelScene, type ModelImport } from '../components/effects/scene3d/addScene';
import type { StackItem } from '../stores/layerStackStore';
import { imageLayer, parametersOf, videoLayer, type AssetMeta, type VideoImport } from './mediaLayers';
import { openByPath } from './openMedia';
import { forSameDocument } from './projectActions';

const log = createLogger('quorvane::ui::drop');

export type DropPhase = 'ready' | 'blocked' | 'importing';
export interface DropFeedback {
  phase: DropPhase;
  label: string;
}

export const OVERLAY_LINGER_MS = 350;
const COUNTED: FileKind[] = ['project', 'image', 'video', 'lut', 'model'];

const hasSource = () => useImageStore.getState().originalImageData !== null;

/** What the overlay shows for the dragged paths, or null for no overlay. */
export function dropFeedbackFor(paths: string[], sourceOpen = hasSource()): DropFeedback | null {
  const kinds = paths.map(fileKindOf).filter((k): k is FileKind => k !== null && COUNTED.includes(k));
  if (kinds.length === 0) return null;
  if (!sourceOpen && kinds.every((k) => k === 'lut' || k === 'model')) {
    return { phase: 'blocked', label: 'Open a project to add LUTs or 3D models' };
  }
  if (kinds.length === 1 && kinds[0] === 'project') return { phase: 'ready', label: 'Drop to open project' };
  return { phase: 'ready', label: sourceOpen ? 'Drop to import' : 'Drop to create a project' };
}

interface DropState {
  feedback: DropFeedback | null;
  running: number;
  importing: boolean;
  setFeedback: (f: DropFeedback | null) => void;
}

export const useDropStore = create<DropState>((set) => ({
  feedback: null,
  running: 0,
  importing: false,
  setFeedback: (feedback) => set({ feedback }),
}));

function addLayer(layer: StackItem): void {
  addEffectLayer({ type: layer.type ?? 'image', name: layer.name, parameters: parametersOf(layer) });
}

/**
 * The document a drop was made onto went (closed or replaced) while one of its files was read,
 * or is being closed or replaced when the file's answer comes.
 */
class DropTargetGone extends Error {}

/** `answer` once it has come, as long as the document it is for is still the open one and stays. */
const forDropDocument = <T>(answer: Promise<T>): Promise<T> => forSameDocument(answer, () => new DropTargetGone());

async function addLayerFromFile(path: string, kind: FileKind): Promise<void> {
  if (kind === 'lut' || kind === 'model') {
    if (!hasSource()) throw new Error('Open a project before dropping a LUT or 3D model.');
    if (kind === 'lut') {
      const probe = await forDropDocument(invoke<{ path: string; title?: string; size?: number; kind?: string }>('probe_cube_file', { path }));
      addEffectLayer({
        type: 'lut',
        parameters: { preset: 'custom', customPath: path, customInfo: { title: probe.title, size: probe.size, kind: probe.kind } },
      });
    } else {
      // A model becomes a 3D scene layer holding the imported mesh.
      const meta = await forDropDocument(invoke<ModelImport>('import_model_asset_path', { path }));
      addImportedModelScene({ ...meta, filename: meta.filename || fileNameOf(path) });
    }
    return;
  }
  if (kind === 'project' || ((kind === 'image' || kind === 'video') && !hasSource())) {
    await openByPath(path);
    return;
  }
  if (kind === 'video') {
    const video = await forDropDocument(recordedImport('video', () => invoke<VideoImport>('import_video_layer', { path })));
    addLayer(videoLayer(video, path, fileNameOf(path)));
    return;
  }
  if (kind === 'image') {
    const asset = await forDropDocument(recordedImport('image', () => invoke<AssetMeta>('import_asset_path', { path })));
    addLayer(imageLayer({ ...asset, mime: asset.mime ?? mimeOfImage(path) }));
  }
}

let dropChain: Promise<void> = Promise.resolve();
let lingerTimer: ReturnType<typeof setTimeout> | null = null;

/** Handles the files of a drop one after another, after any earlier drop. */
export function handleDrop(paths: string[]): Promise<void> {
  const feedback = dropFeedbackFor(paths);
  useDropStore.getState().setFeedback(null);
  if (!feedback || feedback.phase !== 'ready') return dropChain;
  if (lingerTimer) clearTimeout(lingerTimer);
  useDropStore.setState({ running: useDropStore.getState().running + 1, importing: true });
  const run = async () => {
    for (const path of paths) {
      const kind = fileKindOf(path);
      if (!kind || kind === 'preset') continue;
      try {
        await addLayerFromFile(path, kind);
      } catch (err) {
        if (err instanceof DropTargetGone) {
          // The files were meant for that document; none of the rest goes into another one.
          log.info('drop ended: its document was closed or replaced', { path, left: paths.length - paths.indexOf(path) - 1 });
          return;
        }
        notify('error', `Couldn't import dropped file: ${errorText(err)}`);
      }
    }
  };
  dropChain = dropChain.then(run).finally(() => {
    const running = useDropStore.getState().running - 1;
    useDropStore.setState({ running });
    if (running === 0) {
      lingerTimer = setTimeout(() => useDropStore.setState({ importing: false }), OVERLAY_LINGER_MS);
    }
  });
  return dropChain;
}

export interface WindowDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
}

export const WINDOW_DROP_EVENT = 'window:file-drop';

export function onWindowDropEvent(event: WindowDropEvent): void {
  if (event.type === 'enter') useDropStore.getState().setFeedback(dropFeedbackFor(event.paths ?? []));
  else if (event.type === 'leave') useDropStore.getState().setFeedback(null);
  else if (event.type === 'drop') void handleDrop(event.paths ?? []);
}

// ---- Documents opened by the operating system ----

// Preset files go through the preset store when it is present.
export const presetImport = {
  importFromFile: async (path: string): Promise<number> => {
    const answer = await invoke<unknown>('import_presets_from_file', { path });
    if (Array.isArray(answer)) return answer.length;
    const count = (answer as { imported?: number; count?: number } | null)?.imported ?? (answer as { count?: number } | null)?.count;
    return typeof count === 'number' ? count : 1;
  },
};

async function openDrainedPath(path: string): Promise<void> {
  const kind = fileKindOf(path);
  if (kind === 'preset') {
    // A preset file is imported into the preset store only; it never opens as a document.
    try {
      const count = await presetImport.importFromFile(path);
      notify('success', count === 1 ? 'Preset imported' : `${count} presets imported`);
    } catch (err) {
      notify('error', `Couldn't import preset file: ${errorText(err)}`);
    }
    return;
  }
  if (kind === 'project' || kind === 'image' || kind === 'video') {
    await openByPath(path).catch((err: unknown) => log.warn('document open failed', { path, error: errorText(err) }));
    return;
  }
  notify('warn', 'Unsupported quorvane document');
}

let drainChain: Promise<void> = Promise.resolve();

export function drainDocumentOpens(): Promise<void> {
  drainChain = drainChain.then(async () => {
    let paths: string[] = [];
    try {
      const answer = await invoke<unknown>('drain_pending_document_opens');
      paths = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === 'string') : [];
    } catch (err) {
      log.warn('drain_pending_document_opens failed', { error: errorText(err) });
      return;
    }
    for (const path of paths) await openDrainedPath(path);
  });
  return drainChain;
}

/** Subscribes to document opens and drains the queue once subscribed (or when that failed). */
export function startDocumentOpenListener(): () => void {
  let unlisten: (() => void) | null = null;
  let disposed = false;
  listen('quorvane:document-open', () => void drainDocumentOpens())
    .then((off) => {
      if (disposed) off();
      else unlisten = off;
    })
    .catch((err: unknown) => log.error('failed to subscribe to document-open event', { error: errorText(err) }))
    .finally(() => {
      if (!disposed) void drainDocumentOpens();
    });
  return () => {
    disposed = true;
    unlisten?.();
  };
}

export function startWindowDropListener(): () => void {
  let unlisten: (() => void) | null = null;
  let disposed = false;
  listen<WindowDropEvent>(WINDOW_DROP_EVENT, (e) => onWindowDropEvent(e.payload))
    .then((off) => {
      if (disposed) off();
      else unlisten = off;
    })
    .catch((err: unknown) => log.error(`failed to subscribe to ${WINDOW_DROP_EVENT} event`, { error: errorText(err) }));
  return () => {
    disposed = true;
    unlisten?.();
  };
}
