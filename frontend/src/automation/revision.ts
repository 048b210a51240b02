// The project revision that automation clients read and send back as `expectedRevision`: 0
// when the page loads, raised by one for each change of the layer list, the timeline's
// animation project, audio source or video source, the control bindings or control-input
// settings, the source image or canvas background, or the project path or record. Counting
// starts with the first request of the page load.
import { documentParts } from '../documents/documentParts';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';

let revision = 0;
let tracking: (() => void) | null = null;
let bindings: unknown;
let controlInput: unknown;

function watch<S>(store: { subscribe: (l: (s: S, p: S) => void) => () => void }, pick: (s: S) => unknown[]): () => void {
  return store.subscribe((s, p) => {
    const now = pick(s);
    const before = pick(p);
    if (now.some((v, i) => v !== before[i])) revision += 1;
  });
}

// What the control records hold, for comparing them: the area that keeps them answers a fresh
// copy on every read, so only their content tells whether they changed.
function contentOf(value: unknown): unknown {
  try {
    return JSON.stringify(value);
  } catch {
    return value;
  }
}

// The control bindings live in the document's parts, which have no subscription: they are
// compared whenever the revision is read.
function checkControls(): void {
  const parts = documentParts();
  const b = contentOf(parts.getControlBindings());
  const i = contentOf(parts.getControlInput());
  if (b !== bindings || i !== controlInput) {
    bindings = b;
    controlInput = i;
    revision += 1;
  }
}

/** Starts counting (once per page load). */
export function startRevisionTracking(): void {
  if (tracking) return;
  const parts = documentParts();
  bindings = contentOf(parts.getControlBindings());
  controlInput = contentOf(parts.getControlInput());
  const stops = [
    watch(useLayerStackStore, (s) => [s.items]),
    watch(useTimelineStore, (s) => [s.project, s.audioSource, s.videoSource]),
    watch(useImageStore, (s) => [s.originalImageData, s.canvasBackground]),
    watch(useProjectStore, (s) => [s.projectPath, s.currentProject]),
  ];
  tracking = () => stops.forEach((stop) => stop());
}

export function currentRevision(): number {
  if (tracking) checkControls();
  return revision;
}

export function resetRevisionForTests(): void {
  tracking?.();
  tracking = null;
  revision = 0;
}
