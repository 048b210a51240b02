// External input regions: timeline regions of type "midi-input" or "osc-input" that tie one MIDI
// control or OSC address to an animated parameter for the whole project, in Live mode only.
// This file holds their input records, their checks, and the region edits (add, edit, learn).
import { controllableTarget, valueToDriven, type ParameterTarget } from '../config/controllableTargets';
import { locate } from '../components/effects/layerEdits';
import { isSceneNode } from '../config/controlCatalogue';
import { recordHistoryStep, withoutHistory } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { EXTERNAL_REGENERATE_REFUSED, regionHooks, useAnimationStore } from '../timeline/animationStore';
import { sampleTrack } from '../timeline/sampling';
import { readPath, relatedPaths } from '../timeline/valuePaths';
import { isAudioDriverType, isExternalInputType, mintId, type AnimationProject, type AnimationTrack, type KeyframeRef, type PresetInstance } from '../timeline/types';
import { bindingErrors, type ControlBinding, type ControlMidiSource, type ControlNumericRange } from './bindings';
import type { ControlEvent } from './events';

export type RegionKind = 'midi' | 'osc';
export const KIND_NAME: Record<RegionKind, string> = { midi: 'MIDI', osc: 'OSC' };
export const PRESET_TYPE: Record<RegionKind, string> = { midi: 'midi-input', osc: 'osc-input' };

export interface MidiRegionInput {
  /** The learned control (absent until learned). */
  source?: ControlMidiSource;
  range: ControlNumericRange;
  /** The mode a control learned later takes (the source's own mode once there is one). */
  mode?: ControlMidiSource['mode'];
  sensitivity?: number;
}

export interface OscRegionInput {
  source?: { address: string };
  inputRange: { min: number; max: number };
  range: ControlNumericRange;
}

export const REGION_TEXTS = {
  liveOnly: 'MIDI/OSC animation inputs are available in Live mode only.',
  oneAtATime: 'Select one input region to edit its controls.',
  regionGone: 'Preset region unavailable',
  parameter: 'This parameter is unavailable for external input.',
  duration: 'External inputs need a positive project duration.',
  keyframeChanged: 'The selected keyframe track changed.',
  chooseKeyframe: 'Choose a manual keyframe to replace with an external input.',
  pasteInvalid: 'The copied input region has invalid configuration.',
  oscBounds: 'OSC input bounds must be finite and increasing.',
  oscAddress: 'Use /quorvane/controls/ followed by 1–128 letters, numbers, underscores or hyphens for an OSC input address.',
  unavailable: (k: RegionKind) => `This ${KIND_NAME[k]} input region is unavailable.`,
  range: (k: RegionKind) => `${KIND_NAME[k]} range must fit the parameter's supported range and precision.`,
  added: (k: RegionKind) => `Added ${KIND_NAME[k]} input region`,
  edited: (k: RegionKind) => `Edited ${KIND_NAME[k]} input region`,
  assigned: (k: RegionKind) => `Assigned ${KIND_NAME[k]} input`,
  replaced: (k: RegionKind) => `Replaced keyframe with ${KIND_NAME[k]} input`,
} as const;

export const UNASSIGNED_OSC = '/quorvane/controls/unassigned';
const REGION_ADDRESS = /^\/quorvane\/controls\/[A-Za-z0-9_-]{1,128}$/;

export function isRegionAddress(v: unknown): v is string {
  return typeof v === 'string' && REGION_ADDRESS.test(v);
}

export function regionKind(r: Pick<PresetInstance, 'presetType'>): RegionKind | null {
  return r.presetType === 'midi-input' ? 'midi' : r.presetType === 'osc-input' ? 'osc' : null;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The region's input record of its kind, when it has one. */
export function inputOf(r: PresetInstance): MidiRegionInput | OscRegionInput | null {
  const kind = regionKind(r);
  const v = kind === 'midi' ? r.midiInput : kind === 'osc' ? r.oscInput : null;
  return isRecord(v) ? (v as unknown as MidiRegionInput | OscRegionInput) : null;
}

/** The MIDI mode a region's control uses (its source's, else the one kept for learning). */
export function midiModeOf(input: MidiRegionInput, toggle: boolean): ControlMidiSource['mode'] {
  return input.source?.mode ?? input.mode ?? (toggle ? 'switch' : 'absolute');
}

/**
 * The value an item holds at a path, where the panels keep it: a layer's own fields (with their
 * defaults) on the layer, a 3D scene's render, environment and camera settings on the scene
 * record, and everything else, every path of a 3D scene node included, in the parameters.
 */
export function layerValue(item: StackItem, path: string): unknown {
  if (!isSceneNode(item)) {
    if (path === 'enabled') return item.enabled !== false;
    if (path === 'opacity') return typeof item.opacity === 'number' ? item.opacity : 1;
    if (path === 'mask.invert') return (item.mask as { invert?: unknown } | undefined)?.invert === true;
    const ch = /^channelOpacity\.(\w+)$/.exec(path);
    if (ch) {
      const v = (item.channelOpacity as Record<string, unknown> | undefined)?.[ch[1]!];
      return typeof v === 'number' ? v : 1;
    }
  }
  const record = item.kind === 'scene3d' ? item : (item.parameters ?? {});
  const colour = /^(.*)\.\$(red|green|blue|alpha)$/.exec(path);
  if (colour) return colourChannel(readPath(record, colour[1]!), colour[2]!);
  return readPath(record, path);
}

const CHANNEL_INDEX: Record<string, number> = { red: 0, green: 1, blue: 2, alpha: 3 };

/** One channel of a stored colour ("#rgb[a]", "#rrggbb[aa]" or 3–4 bytes): a byte, alpha as 0–1. */
export function colourChannel(colour: unknown, name: string): number | undefined {
  const channel = CHANNEL_INDEX[name];
  if (channel === undefined) return undefined;
  let bytes: number[] | null = null;
  if (Array.isArray(colour) && (colour.length === 3 || colour.length === 4) && colour.every((b) => typeof b === 'number')) bytes = [...(colour as number[])];
  else if (typeof colour === 'string' && /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(colour)) {
    let digits = colour.slice(1);
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
    bytes = Array.from({ length: digits.length / 2 }, (_, k) => parseInt(digits.slice(2 * k, 2 * k + 2), 16));
  }
  if (!bytes) return undefined;
  const b = bytes[channel] ?? 255;
  return channel === 3 ? b / 255 : b;
}

/** What an input region drives, as its parameter target now (null when not controllable). */
export function regionTarget(stack: StackItem[], track: Pick<AnimationTrack, 'effectId' | 'parameterPath'>, r: PresetInstance): ParameterTarget | null {
  const options = Array.isArray(r.controlValueOptions) ? (r.controlValueOptions as unknown[]) : undefined;
  return controllableTarget(stack, track.effectId, track.parameterPath, null, options);
}

/**
 * Why a region's input cannot drive its parameter (the refusal text), or null when it can.
 * An unlearned source is not a fault: `bindingOf` then gives no binding.
 */
export function inputProblem(kind: RegionKind, input: unknown, target: ParameterTarget): string | null {
  if (!isRecord(input)) return REGION_TEXTS.range(kind);
  const range = input.range as ControlNumericRange | undefined;
  const probe = { id: 'region', enabled: true, target: target.target, range } as ControlBinding;
  if (bindingErrors([probe]).length) return REGION_TEXTS.range(kind);
  if (!range || range.min < target.min || range.max > target.max || range.discrete !== target.discrete) return REGION_TEXTS.range(kind);
  if (kind === 'osc') {
    const ir = input.inputRange;
    if (!isRecord(ir) || typeof ir.min !== 'number' || typeof ir.max !== 'number' || !Number.isFinite(ir.min) || !Number.isFinite(ir.max) || !(ir.min < ir.max))
      return REGION_TEXTS.oscBounds;
    const source = input.source;
    if (source !== undefined && (!isRecord(source) || !isRegionAddress(source.address))) return REGION_TEXTS.oscAddress;
    return null;
  }
  const source = input.source;
  if (source !== undefined && (bindingErrors([{ ...probe, midi: source as ControlMidiSource }]).length || !onlyModeMembers(source))) return 'invalid MIDI source, mode or sensitivity.';
  return null;
}

// A region's MIDI source holds only the members of its mode, as the project file keeps it (a
// sensitivity only for a relative encoder): the file refuses any other.
const MIDI_MEMBERS = new Set(['mode', 'channel', 'message', 'number']);
const MIDI_MEMBERS_RELATIVE = new Set([...MIDI_MEMBERS, 'sensitivity']);
function onlyModeMembers(source: unknown): boolean {
  if (!isRecord(source)) return false;
  const allowed = source.mode === 'relative' ? MIDI_MEMBERS_RELATIVE : MIDI_MEMBERS;
  return Object.entries(source).every(([k, v]) => v === undefined || allowed.has(k));
}

/** The region as a binding for the engine, or null while it is unlearned or invalid. */
export function bindingOf(r: PresetInstance, track: AnimationTrack, target: ParameterTarget): ControlBinding | null {
  const kind = regionKind(r);
  const input = inputOf(r);
  if (!kind || !input || !input.source || inputProblem(kind, input, target)) return null;
  const options = target.target.valueOptions as (number | string)[] | undefined;
  const base: ControlBinding = {
    id: r.id,
    enabled: r.disabled !== true,
    target: { kind: 'parameter', effectId: track.effectId, parameterPath: track.parameterPath, ...(options ? { valueOptions: options } : {}) },
    range: input.range,
  };
  return kind === 'midi' ? { ...base, midi: (input as MidiRegionInput).source } : { ...base, osc: (input as OscRegionInput).source };
}

/**
 * An OSC event at a region's address, its value mapped from the region's input range onto 0–1
 * (the engine clamps it there). Values at or beyond the bounds map to the bounds first, so that
 * a very narrow range cannot overflow the quotient; a range wider than the largest number is
 * measured in halves.
 */
export function oscOntoUnit(e: ControlEvent, input: OscRegionInput): ControlEvent {
  if (e.kind !== 'osc') return e;
  const { min, max } = input.inputRange;
  if (e.value <= min) return { ...e, value: 0 };
  if (e.value >= max) return { ...e, value: 1 };
  const width = max - min;
  const value = Number.isFinite(width) ? (e.value - min) / width : (e.value / 2 - min / 2) / (max / 2 - min / 2);
  return { ...e, value };
}

/** True when the region breaks the overlap rule against another external or audio-driver region. */
export function breaksOverlap(p: AnimationProject, r: PresetInstance): boolean {
  const track = p.tracks.find((t) => t.id === r.trackId);
  if (!track) return true;
  return p.presetInstances.some((o) => {
    if (o.id === r.id || !(isExternalInputType(o.presetType) || isAudioDriverType(o.presetType))) return false;
    const ot = p.tracks.find((t) => t.id === o.trackId);
    return !!ot && ot.effectId === track.effectId && relatedPaths(ot.parameterPath, track.parameterPath) && o.startTime < r.endTime && r.startTime < o.endTime;
  });
}

/** The parameter's driven value at time `t`: the track sampled there, else the layer's own value. */
export function valueAt(stack: StackItem[], track: AnimationTrack, target: ParameterTarget, t: number): number {
  const sampled = sampleTrack(track, t);
  if (sampled !== undefined) return valueToDriven(target, sampled);
  const at = locate(stack, track.effectId);
  return valueToDriven(target, at ? layerValue(at.item, track.parameterPath) : undefined);
}

function requireLive(): AnimationProject {
  const s = useAnimationStore.getState();
  if (s.previewMode !== 'realtime' || !s.project) throw new Error(REGION_TEXTS.liveOnly);
  return s.project;
}

function defaultRange(t: ParameterTarget): ControlNumericRange {
  return { min: t.min, max: t.max, invert: false, discrete: t.discrete };
}

export interface CreateOptions {
  /** A selected manual keyframe the new region replaces. */
  replaceKeyframe?: KeyframeRef;
  /** A control learned for the new region. */
  learned?: ControlEvent;
  /** Gives a new OSC region the address "/quorvane/controls/{region id}". */
  ownAddress?: boolean;
  history?: string;
  /** A picker's choices: the region drives the parameter by their index. */
  valueOptions?: unknown[];
}

/** The MIDI input record with a learned control; the control keeps the region's mode. */
export function withLearnedMidi(input: MidiRegionInput, e: Extract<ControlEvent, { kind: 'midi' }>, toggle: boolean): MidiRegionInput {
  const mode = midiModeOf(input, toggle);
  const sensitivity = input.source?.sensitivity ?? input.sensitivity;
  return { ...input, source: { channel: e.channel, message: e.message, number: e.number, mode, ...(mode === 'relative' && sensitivity !== undefined ? { sensitivity } : {}) } };
}

function learnedInput(kind: RegionKind, input: MidiRegionInput | OscRegionInput, e: ControlEvent, toggle: boolean): MidiRegionInput | OscRegionInput {
  if (kind === 'osc' && e.kind === 'osc') return { ...(input as OscRegionInput), source: { address: e.address } };
  if (kind === 'midi' && e.kind === 'midi') return withLearnedMidi(input as MidiRegionInput, e, toggle);
  return input;
}

/**
 * Adds an input region for a parameter in Live mode: the whole project, the current value as
 * its baseline, the parameter's range, the track made when missing.
 */
export function createInputRegion(kind: RegionKind, effectId: string, path: string, options: CreateOptions = {}): PresetInstance {
  const project = requireLive();
  const stack = useLayerStackStore.getState().items;
  const target = controllableTarget(stack, effectId, path, null, options.valueOptions);
  const at = locate(stack, effectId);
  const value = target && at ? valueToDriven(target, layerValue(at.item, path)) : NaN;
  if (!target || !Number.isFinite(value)) throw new Error(REGION_TEXTS.parameter);
  if (!(project.duration > 0)) throw new Error(REGION_TEXTS.duration);
  const store = () => useAnimationStore.getState();
  const existing = store().getTrack(effectId, path);
  const replace = options.replaceKeyframe;
  if (replace) {
    if (!existing || existing.id !== replace.trackId) throw new Error(REGION_TEXTS.keyframeChanged);
    const key = existing.keyframes.find((k) => k.id === replace.keyframeId);
    if (!key || key.presetInstanceId) throw new Error(REGION_TEXTS.chooseKeyframe);
  }
  const id = mintId('preset');
  const toggle = path === 'enabled';
  let input: MidiRegionInput | OscRegionInput =
    kind === 'midi'
      ? { range: defaultRange(target), mode: toggle ? 'switch' : 'absolute' }
      : { inputRange: { min: 0, max: 1 }, range: defaultRange(target), ...(options.ownAddress ? { source: { address: `/quorvane/controls/${id}` } } : {}) };
  if (options.learned) input = learnedInput(kind, input, options.learned, toggle);
  const region = withoutHistory(() => {
    const track = existing ?? store().addTrack(effectId, path, undefined, layerValue(at!.item, path));
    try {
      return store().addRegion({
        id,
        trackId: track.id,
        presetType: PRESET_TYPE[kind],
        parameters: {},
        startTime: 0,
        endTime: project.duration,
        baselineValue: value,
        parameterRange: { min: target.min, max: target.max },
        overflow: 'clamp',
        loop: false,
        ...(target.options ? { controlValueOptions: structuredClone(target.options) } : {}),
        [kind === 'midi' ? 'midiInput' : 'oscInput']: input,
      });
    } catch (e) {
      if (!existing) store().removeTrack(track.id);
      throw e;
    } finally {
      if (replace && store().project?.presetInstances.some((r) => r.id === id)) store().removeKeyframe(replace.trackId, replace.keyframeId);
    }
  });
  recordHistoryStep(options.history ?? (replace ? REGION_TEXTS.replaced(kind) : options.learned ? REGION_TEXTS.assigned(kind) : REGION_TEXTS.added(kind)));
  return region;
}

/**
 * Replaces a preset region with an input region on its parameter, in one history step: the
 * region and its keyframes go, and the input region spans the project. A refusal leaves the
 * project as it was.
 */
export function replaceRegionWithInput(id: string, kind: RegionKind): PresetInstance {
  const before = requireLive();
  const old = before.presetInstances.find((r) => r.id === id);
  const track = old && before.tracks.find((t) => t.id === old.trackId);
  if (!old || !track) throw new Error(REGION_TEXTS.regionGone);
  if (isExternalInputType(old.presetType)) throw new Error(EXTERNAL_REGENERATE_REFUSED);
  withoutHistory(() => useAnimationStore.getState().deleteRegions([id]));
  try {
    return createInputRegion(kind, track.effectId, track.parameterPath);
  } catch (e) {
    useAnimationStore.setState({ project: before });
    throw e;
  }
}

/** Replaces the input record of an input region, checked against its parameter first. */
export function editInputRegion(id: string, kind: RegionKind, input: MidiRegionInput | OscRegionInput, label: string = REGION_TEXTS.edited(kind)): void {
  const project = requireLive();
  const region = project.presetInstances.find((r) => r.id === id);
  const track = region && project.tracks.find((t) => t.id === region.trackId);
  const target = region && track ? regionTarget(useLayerStackStore.getState().items, track, region) : null;
  if (!region || regionKind(region) !== kind || !track || !target) throw new Error(REGION_TEXTS.unavailable(kind));
  const problem = inputProblem(kind, input, target);
  if (problem) throw new Error(problem);
  const member = kind === 'midi' ? 'midiInput' : 'oscInput';
  if (JSON.stringify(region[member]) === JSON.stringify(input)) return;
  const next: AnimationProject = { ...project, presetInstances: project.presetInstances.map((r) => (r.id === id ? { ...r, [member]: structuredClone(input) } : r)), updatedAt: new Date().toISOString() };
  useAnimationStore.setState({ project: next });
  useProjectStore.getState().markDirty();
  recordHistoryStep(label, label === REGION_TEXTS.edited(kind) ? `preset-instance::${id}::input` : null);
}

/** Gives an existing region the control learned for it ("Assigned {MIDI} input"). */
export function assignLearned(id: string, kind: RegionKind, e: ControlEvent): void {
  const region = useAnimationStore.getState().project?.presetInstances.find((r) => r.id === id);
  const input = region && inputOf(region);
  const track = region && useAnimationStore.getState().project?.tracks.find((t) => t.id === region.trackId);
  if (!region || !input || !track) throw new Error(REGION_TEXTS.unavailable(kind));
  const toggle = track.parameterPath === 'enabled';
  editInputRegion(id, kind, learnedInput(kind, input, e, toggle), REGION_TEXTS.assigned(kind));
}

// A pasted input region keeps its input only where that input can drive the new parameter, and
// is made there as a new one is: in Live mode, over the whole project, from the current value.
regionHooks.pastedInput = (region, track) => {
  const project = requireLive();
  if (!(project.duration > 0)) throw new Error(REGION_TEXTS.duration);
  const kind = regionKind(region);
  const stack = useLayerStackStore.getState().items;
  const target = regionTarget(stack, track, region);
  const at = locate(stack, track.effectId);
  const value = target && at ? valueToDriven(target, layerValue(at.item, track.parameterPath)) : NaN;
  if (!kind || !target || !Number.isFinite(value) || inputProblem(kind, inputOf(region), target)) throw new Error(REGION_TEXTS.pasteInvalid);
  return { startTime: 0, endTime: project.duration, baselineValue: value, parameterRange: { min: target.min, max: target.max } };
};
