// The binding engines of the external input regions: in Live mode, while control is on and the
// session is healthy, each learned, valid region whose input side is connected is driven by an
// engine of its own (the mapping rules: pickup, relative encoders, switches). Once an engine has
// produced a value, that value replaces the track's value in every frame of the frame-by-frame
// Live lane, until the run, the session, the project, the stack or the mode changes.
import { subEffectOf } from '../config/controlCatalogue';
import { drivenToValue, type ParameterTarget } from '../config/controllableTargets';
import { walkItems } from '../documents/mediaLayers';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from '../timeline/animationStore';
import type { SampledValues } from '../timeline/applyValues';
import { liveRun } from '../timeline/playback/liveValues';
import type { AnimationProject, AnimationTrack, PresetInstance } from '../timeline/types';
import type { ControlBinding } from './bindings';
import { freshState, runBatch, statusOf, type BindingState, type MappingStatus } from './engine';
import type { ControlEvent } from './events';
import { bindingOf, breaksOverlap, inputOf, oscOntoUnit, regionKind, regionTarget, valueAt, type OscRegionInput, type RegionKind } from './regions';
import type { ControlInputSession } from './session';

/** One region as its engine sees it now. */
export interface RegionEngine {
  region: PresetInstance;
  kind: RegionKind;
  track: AnimationTrack;
  target: ParameterTarget | null;
  binding: ControlBinding | null;
  /** The engine takes events now. */
  eligible: boolean;
}

interface Produced {
  effectId: string;
  path: string;
  /** The driven number (booleans 0/1, options by index). */
  driven: number;
  /** The value as the parameter stores it. */
  value: unknown;
  /** The Live run it came in for (`liveRun.current` then). */
  run: number;
}

// A layer's effect is its type and, for a type of several effects, the one chosen (Sharpen or
// Wireframe of a filter): a parameter of one effect means nothing to another.
function stackKey(items: StackItem[]): string {
  return Array.from(walkItems(items), (it) => `${it.id}:${String(it.kind)}:${String(it.type ?? '')}:${subEffectOf(it) ?? ''}`).join(',');
}

export class InputRegionEngines {
  readonly states = new Map<string, BindingState>();
  readonly produced = new Map<string, Produced>();
  private run: number | null = null;
  private context: string | null = null;

  constructor(
    private readonly session: ControlInputSession,
    /** Whether control is on (enabled and not suspended). */
    private readonly controlOn: () => boolean,
  ) {
    // A mode or project change ends the values even when it is undone before the next frame.
    useAnimationStore.subscribe((a, before) => {
      if (a.previewMode !== before.previewMode || a.project?.id !== before.project?.id) this.reset();
    });
  }

  /** Forgets every engine's state and value. */
  reset(): void {
    this.states.clear();
    this.produced.clear();
  }

  /** A new input boundary: pickup starts again, values already produced stay. */
  boundary(): void {
    this.states.clear();
  }

  // The session, the project, the stack's structure and the mode: a change of any ends the values.
  private follow(): void {
    const a = useAnimationStore.getState();
    const key = JSON.stringify([this.session.sessionId, a.project?.id ?? null, a.previewMode, stackKey(useLayerStackStore.getState().items)]);
    if (key !== this.context) {
      this.context = key;
      this.reset();
    }
  }

  /** Every input region of the project with what drives it now. */
  engines(): RegionEngine[] {
    const a = useAnimationStore.getState();
    const p = a.project;
    if (!p) return [];
    const stack = useLayerStackStore.getState().items;
    const live = a.previewMode === 'realtime';
    const healthy = this.session.healthy && this.controlOn();
    const status = this.session.status;
    const t = a.timeline.currentTime;
    const out: RegionEngine[] = [];
    for (const region of p.presetInstances) {
      const kind = regionKind(region);
      const track = kind && p.tracks.find((o) => o.id === region.trackId);
      if (!kind || !track) continue;
      const target = regionTarget(stack, track, region);
      const binding = target && bindingOf(region, track, target);
      const connected = kind === 'midi' ? !!status?.midiPortId : !!status?.oscPort;
      const eligible = live && healthy && connected && !!binding && binding.enabled && !breaksOverlap(p, region) && t >= region.startTime && t <= region.endTime;
      out.push({ region, kind, track, target, binding, eligible });
    }
    return out;
  }

  /** True when some region would take events now (the session then polls at the fast rate). */
  anyLearned(): boolean {
    const a = useAnimationStore.getState();
    return a.previewMode === 'realtime' && !!a.project?.presetInstances.some((r) => regionKind(r) && !r.disabled && inputOf(r)?.source);
  }

  /** The status of every input region, by region id. */
  statuses(): Map<string, MappingStatus> {
    const out = new Map<string, MappingStatus>();
    for (const e of this.engines()) out.set(e.region.id, e.binding ? statusOf(e.binding, this.states.get(e.region.id), e.eligible) : e.region.disabled ? 'disabled' : 'blocked');
    return out;
  }

  statusOf(regionId: string): MappingStatus | null {
    return this.statuses().get(regionId) ?? null;
  }

  /** Runs one (already checked) batch through every eligible region's engine. */
  receive(events: readonly ControlEvent[]): void {
    this.follow();
    const stack = useLayerStackStore.getState().items;
    const t = useAnimationStore.getState().timeline.currentTime;
    for (const e of this.engines()) {
      if (!e.eligible || !e.binding || !e.target) continue;
      const target = e.target;
      const last = this.produced.get(e.region.id);
      // The baseline is the value the engine last produced, else the track's value at the playhead.
      const baseline = last?.driven ?? valueAt(stack, e.track, target, t);
      const mine = e.kind === 'osc' ? events.map((ev) => oscOntoUnit(ev, inputOf(e.region) as OscRegionInput)) : events;
      if (!this.states.has(e.region.id)) this.states.set(e.region.id, freshState());
      const result = runBatch([e.binding], this.states, [...mine], {
        parameter: () => ({ min: target.min, max: target.max, discrete: target.discrete, value: baseline }),
        transportEligible: () => false,
      });
      const update = result.updates.get(e.region.id);
      if (update)
        this.produced.set(e.region.id, { effectId: e.track.effectId, path: e.track.parameterPath, driven: update.value, value: drivenToValue(target, update.value), run: liveRun.current });
    }
  }

  /**
   * The Live lane's source: writes the produced region values into one frame's sampled values
   * (a colour channel joins the colour's other channels as animated).
   */
  apply(values: SampledValues, project: AnimationProject, timeSecs: number, run: number): void {
    this.follow();
    if (run !== this.run) {
      // A new run starts from the tracks again: what earlier runs produced ends, and so does
      // every engine's state but that of a value produced for this run between its play and
      // this first frame.
      this.run = run;
      for (const [id, v] of this.produced) if (v.run !== run) this.produced.delete(id);
      for (const id of [...this.states.keys()]) if (!this.produced.has(id)) this.states.delete(id);
    }
    for (const [id, v] of this.produced) {
      const region = project.presetInstances.find((r) => r.id === id);
      if (!region || region.disabled || timeSecs < region.startTime || timeSecs > region.endTime) continue;
      let entry = values.get(v.effectId);
      if (!entry) values.set(v.effectId, (entry = new Map()));
      entry.set(v.path, v.value as never);
    }
  }
}
