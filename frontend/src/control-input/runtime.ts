// The mapping runtime: applies the controller's values to the layer stack (one "Controller
// adjustment" step per gesture) and runs transport actions, while control is enabled and the
// editor is idle.
import { setPlaybackFacts } from '../canvas/autoRender';
import { controllableTarget, valueToDriven, drivenToValue, type AnimationProjectView, type ParameterTarget } from '../config/controllableTargets';
import { updateEffect, locate, type EffectPatch, type Located } from '../components/effects/layerEdits';
import { updateSceneAndNode, updateSceneNode } from '../components/effects/scene3d/sceneEdits';
import { isSceneNode } from '../config/controlCatalogue';
import { useHistoryStore } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { frameCount } from '../timeline/sampling';
import { relatedPaths, withPathValue } from '../timeline/valuePaths';
import type { ControlBinding, TransportAction } from './bindings';
import { runBatch, statusOf, type BindingState, type EngineView, type MappingStatus, type TargetNow } from './engine';
import { isValidEvent, BATCH_ERROR, MAX_BATCH, type SequencedEvent } from './events';
import { InputRegionEngines } from './regionEngines';
import { layerValue } from './regions';
import { useControlMappingStore } from './mappingStore';
import type { ControlInputSession } from './session';

export const GESTURE_MS = 300;
export const RUNTIME_ERRORS = {
  owner: 'Controller mapping runtime already has an editor owner',
  busy: 'The editor is busy or unavailable for controller mappings',
  unhealthy: 'Enable healthy MIDI or OSC input before applying mappings',
  changed: 'The input session or editor changed while applying mappings',
  target: 'A controller target changed or received an unsupported value',
} as const;

export type RuntimePhase = 'off' | 'arming' | 'on' | 'suspended';

// Raised by every batch of controller input that control takes: a frame rendered before it may
// lack the values it set (a region's value applies in the render, not in the stack), so outside
// still mode such a frame is not shown as the current one.
let midiEpoch = 0;
function controllerInputTaken(): void {
  midiEpoch += 1;
  setPlaybackFacts({ midiEpoch });
}

/** Extra conditions that make the editor busy (exports, modal edits, relinks). */
export const busyHooks: (() => boolean)[] = [];

export function editorBusy(): boolean {
  const p = useProjectStore.getState();
  const h = useHistoryStore.getState();
  return !p.currentProject || p.isLoading || h.isApplying || h.modalEditDepth > 0 || busyHooks.some((hook) => hook());
}

/**
 * The animation project as mappings see it: a parameter that a keyframe track or a preset
 * region drives (on its own path, or on a path above or below it) is the animation's, not a
 * controller's. In the played modes the track's value wins over the layer's, so a controller
 * writing the layer would change nothing that shows.
 */
export function mappingAnimationView(): AnimationProjectView | null {
  const p = useTimelineStore.getState().project;
  if (!p) return null;
  const driven = (itemId: string, path: string) =>
    p.tracks.some((t) => t.effectId === itemId && relatedPaths(t.parameterPath, path) && (t.keyframes.length > 0 || p.presetInstances.some((r) => r.trackId === t.id)));
  return { isDriven: driven };
}

/** The controllable target of a parameter binding with its current value, when it accepts control now. */
export function parameterNow(b: ControlBinding): (TargetNow & { target: ParameterTarget }) | null {
  if (b.target.kind !== 'parameter') return null;
  const mode = useTimelineStore.getState().previewMode;
  if (mode === 'animation' || !useProjectStore.getState().currentProject) return null;
  const stack = useLayerStackStore.getState().items;
  const t = controllableTarget(stack, b.target.effectId, b.target.parameterPath, mappingAnimationView(), b.target.valueOptions);
  const at = t && locate(stack, b.target.effectId);
  if (!t || !at) return null;
  if (b.range && (b.range.min < t.min || b.range.max > t.max || b.range.discrete !== t.discrete)) return null;
  return { target: t, min: t.min, max: t.max, discrete: t.discrete, value: valueToDriven(t, layerValue(at.item, b.target.parameterPath)) };
}

// The layer fields a controller sets on a layer itself; a 3D scene node has none.
const LAYER_FIELD = /^(?:enabled|opacity|mask\.invert|channelOpacity\.\w+)$/;

function patchFor(item: StackItem, path: string, value: unknown): EffectPatch {
  if (path === 'enabled') return { enabled: value === true };
  if (path === 'opacity') return { opacity: value as number };
  if (path === 'mask.invert') return { mask: { ...(item.mask as Record<string, unknown>), invert: value === true } } as EffectPatch;
  const ch = /^channelOpacity\.(\w+)$/.exec(path);
  if (ch) return { channelOpacity: { ...((item.channelOpacity as Record<string, number>) ?? {}), [ch[1]!]: value as number } };
  return { parameters: withPathValue({ ...((item.parameters as Record<string, unknown>) ?? {}) }, path, value) };
}

/**
 * Writes a controller value where the panels write it: a 3D scene node's value into its
 * parameters and a scene's render, environment and camera settings into the scene record (as
 * the scene panel does), a layer field on the layer, any other value into the parameters.
 */
function writeValue(at: Located, path: string, value: unknown, label: string, key: string): boolean {
  const item = at.item;
  const top = path.split('.')[0]!;
  if (isSceneNode(item)) {
    const scene = at.ancestors[at.ancestors.length - 1];
    if (scene?.kind !== 'scene3d') return false;
    const next = withPathValue({ ...((item.parameters as Record<string, unknown>) ?? {}) }, path, value);
    return updateSceneNode(scene.id, item.id, { parameters: { [top]: next[top] } }, label, key);
  }
  if (item.kind === 'scene3d' && !LAYER_FIELD.test(path)) {
    const next = withPathValue({ [top]: (item as Record<string, unknown>)[top] }, path, value);
    return updateSceneAndNode(item.id, { [top]: next[top] }, '', {}, label, key);
  }
  return updateEffect(item.id, patchFor(item, path, value), label, key);
}

/** Playback requests one at a time: a newer request replaces a pending one; a pause cancels a pending play. */
export class TransportQueue {
  private running = false;
  private pending: (() => void) | null = null;
  private pendingPlay = false;

  request(run: () => void, kind: 'play' | 'pause' | 'other'): void {
    if (this.running) {
      if (kind === 'pause' && this.pendingPlay) {
        this.pending = null;
        this.pendingPlay = false;
      }
      this.pending = run;
      this.pendingPlay = kind === 'play';
      return;
    }
    this.running = true;
    queueMicrotask(() => {
      try {
        run();
      } finally {
        this.running = false;
        const next = this.pending;
        this.pending = null;
        this.pendingPlay = false;
        if (next) this.request(next, 'other');
      }
    });
  }
}

export function runTransport(action: TransportAction, active: boolean | undefined, queue: TransportQueue): void {
  const s = () => useTimelineStore.getState();
  const project = s().project;
  if (!project || s().previewMode === 'still') return;
  const seek = (t: number) => () => {
    const playing = s().timeline.isPlaying;
    if (playing) s().pause();
    s().setCurrentTime(t);
    if (playing) s().play();
  };
  switch (action) {
    case 'loop':
      s().setLoop(active ?? !s().timeline.loop);
      return;
    case 'playPause': {
      const play = active ?? !s().timeline.isPlaying;
      queue.request(() => (play ? s().play() : s().pause()), play ? 'play' : 'pause');
      return;
    }
    case 'play':
      queue.request(() => s().play(), 'play');
      return;
    case 'pause':
      queue.request(() => s().pause(), 'pause');
      return;
    case 'stop':
      queue.request(() => {
        s().pause();
        s().setCurrentTime(0);
      }, 'pause');
      return;
    case 'start':
      queue.request(seek(0), 'other');
      return;
    case 'end': {
      const frames = frameCount(project);
      queue.request(seek(Math.max(0, (frames - 1) / Math.max(1, project.frameRate))), 'other');
      return;
    }
    case 'nextFrame':
      queue.request(() => {
        s().pause();
        s().nextFrame();
      }, 'pause');
      return;
    case 'previousFrame':
      queue.request(() => {
        s().pause();
        s().previousFrame();
      }, 'pause');
  }
}

export class ControlMappingRuntime {
  phase: RuntimePhase = 'off';
  error: string | null = null;
  learning = false;
  readonly states = new Map<string, BindingState>();
  /** The engines of the external input regions (Live mode). */
  readonly regions: InputRegionEngines;
  private owner: unknown = null;
  private gesture = 0;
  private lastUpdateAt = -Infinity;
  private listeners = new Set<() => void>();
  private readonly transport = new TransportQueue();

  constructor(
    private readonly session: ControlInputSession,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.regions = new InputRegionEngines(session, () => this.phase === 'on');
    session.onEvents = (events) => this.receive(events);
    session.activeMappings = () => this.phase === 'on' && (useControlMappingStore.getState().bindings.some((b) => b.enabled) || this.regions.anyLearned());
    const stopped = session.onStopped;
    session.onStopped = (error) => {
      stopped(error);
      this.turnOff();
    };
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  claim(owner: unknown): void {
    if (this.owner !== null && this.owner !== owner) throw new Error(RUNTIME_ERRORS.owner);
    this.owner = owner;
  }

  release(owner: unknown): void {
    if (this.owner !== owner) return;
    this.owner = null;
    this.turnOff();
  }

  /** Turns control on: an idle editor, a healthy session and an input boundary with no edit meanwhile. */
  async enable(): Promise<void> {
    if (editorBusy()) throw new Error(RUNTIME_ERRORS.busy);
    if (!this.session.healthy) throw new Error(RUNTIME_ERRORS.unhealthy);
    this.phase = 'arming';
    this.error = null;
    this.changed();
    const sessionId = this.session.sessionId;
    try {
      for (let round = 0; round < 8; round += 1) {
        const edits = useControlMappingStore.getState().editCount;
        await this.session.discard();
        if (useControlMappingStore.getState().editCount === edits) break;
      }
      if (this.phase !== 'arming' || editorBusy() || !this.session.healthy || this.session.sessionId !== sessionId) throw new Error(RUNTIME_ERRORS.changed);
    } catch (e) {
      if (this.phase === 'arming') this.phase = 'off';
      this.changed();
      throw e;
    }
    this.states.clear();
    this.regions.boundary();
    this.phase = 'on';
    this.changed();
  }

  turnOff(): void {
    if (this.phase === 'off') return;
    this.phase = 'off';
    this.states.clear();
    this.regions.reset();
    this.changed();
  }

  /** Sets a new input boundary after a mapping edit (pending events from before are dropped). */
  async boundary(): Promise<void> {
    this.states.clear();
    this.regions.boundary();
    if (this.phase === 'on' && this.session.healthy) await this.session.discard().catch(() => {});
  }

  private view(): EngineView {
    return {
      parameter: (b) => parameterNow(b),
      transportEligible: () => !!useTimelineStore.getState().project && useTimelineStore.getState().previewMode !== 'still' && !!useProjectStore.getState().currentProject,
    };
  }

  statusOf(b: ControlBinding): MappingStatus {
    const eligible = b.target.kind === 'transport' ? this.view().transportEligible() : parameterNow(b) !== null;
    return statusOf(b, this.states.get(b.id), eligible);
  }

  /** Runs one batch of events (also used directly by tests). */
  receive(events: SequencedEvent[]): void {
    if (this.phase === 'on' && (editorBusy() || this.learning)) {
      this.phase = 'suspended';
      this.changed();
    } else if (this.phase === 'suspended' && !editorBusy() && !this.learning) {
      this.phase = 'on';
      this.changed();
    }
    if (this.phase !== 'on') return;
    const batch = events.map((e) => e.event);
    // A faulty batch changes neither the mappings nor the regions.
    if (batch.length > MAX_BATCH || !batch.every(isValidEvent)) throw new Error(BATCH_ERROR);
    if (batch.length) controllerInputTaken();
    const bindings = useControlMappingStore.getState().bindings;
    const result = runBatch(bindings, this.states, batch, this.view());
    this.regions.receive(batch);
    if (result.updates.size) this.apply(result.updates);
    for (const t of result.transport) runTransport(t.action, t.active, this.transport);
    this.changed();
  }

  private apply(updates: Map<string, { binding: ControlBinding; value: number }>): void {
    const at = this.now();
    if (at - this.lastUpdateAt > GESTURE_MS) this.gesture += 1;
    this.lastUpdateAt = at;
    for (const { binding, value } of updates.values()) {
      const now = parameterNow(binding);
      const stack = useLayerStackStore.getState().items;
      const found = binding.target.kind === 'parameter' ? locate(stack, binding.target.effectId) : null;
      if (!now || !found || value < now.min - 1e-9 || value > now.max + 1e-9 || binding.target.kind !== 'parameter') {
        this.stopWith(RUNTIME_ERRORS.target);
        return;
      }
      if (!writeValue(found, binding.target.parameterPath, drivenToValue(now.target, value), 'Controller adjustment', `controller-gesture-${this.gesture}`)) {
        this.stopWith(RUNTIME_ERRORS.target);
        return;
      }
      // The target keeps the value as it stores it (a colour's alpha as a byte): that value is
      // the controller's own, not a move made elsewhere, and keeps the control picked up.
      const stored = parameterNow(binding);
      const state = this.states.get(binding.id);
      if (stored && state) state.expectedValue = stored.value;
    }
  }

  private stopWith(message: string): void {
    this.turnOff();
    this.error = message;
    this.changed();
  }
}
