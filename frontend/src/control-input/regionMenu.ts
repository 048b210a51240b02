// The external-input entries of the menus: a parameter's animation menu in Live mode adds a
// MIDI or OSC input region, learns one from the controller, or opens the existing ones, and
// outside Live mode learns or removes the MIDI control of the parameter's mapping (a colour
// offers them per channel); the timeline's keyframe and region menus replace a manual keyframe
// or a preset region with an input region.
import { COLOR_CHANNELS, controllableTarget } from '../config/controllableTargets';
import { errorText } from '../shell/commandErrors';
import { reportError } from '../shell/notify';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from '../timeline/animationStore';
import { isExternalInputType, type AnimationProject, type KeyframeRef } from '../timeline/types';
import { finishLearn, learning, startParameterLearn, startRegionLearn } from './controller';
import { learnTexts } from './learn';
import { mappingFor, useControlMappingStore } from './mappingStore';
import { KIND_NAME, REGION_TEXTS, createInputRegion, regionKind, replaceRegionWithInput, type RegionKind } from './regions';

export interface MenuEntry {
  label: string;
  onSelect?: () => void;
  disabled?: boolean;
  title?: string;
  children?: MenuEntry[];
}

const KINDS: RegionKind[] = ['midi', 'osc'];

/** Runs a region edit of a menu entry and selects the region it made; a refusal is shown. */
function making(kind: RegionKind, verb: string, make: () => { id: string }): () => void {
  return () => {
    try {
      useAnimationStore.getState().selectRegions([make().id]);
    } catch (e) {
      reportError(`Could not ${verb} ${KIND_NAME[kind]} input`, errorText(e));
    }
  };
}

/** True while a learn runs that makes a region of this kind for this parameter. */
function learningFor(effectId: string, path: string, kind: RegionKind): boolean {
  const l = learning();
  return !!l && l.kind === kind && !l.region?.regionId && l.region?.effectId === effectId && l.region?.path === path;
}

function learnEntry(effectId: string, path: string, kind: RegionKind, valueOptions?: unknown[]): MenuEntry {
  if (learningFor(effectId, path, kind)) return { label: learnTexts(kind).cancel, onSelect: finishLearn };
  return {
    label: `Learn ${KIND_NAME[kind]} input`,
    onSelect: () =>
      void startRegionLearn({ effectId, path, ...(valueOptions ? { valueOptions } : {}) }, kind, path === 'enabled').catch((e) => reportError(`Could not learn ${KIND_NAME[kind]}`, errorText(e))),
  };
}


const seconds = (t: number) => `${t.toFixed(2)}s`;

function entriesForPath(effectId: string, path: string, valueOptions?: unknown[]): MenuEntry[] {
  const s = useAnimationStore.getState();
  const track = s.getTrack(effectId, path);
  const regions = track ? (s.project?.presetInstances ?? []).filter((r) => r.trackId === track.id) : [];
  return KINDS.flatMap((kind): MenuEntry[] => {
    const name = KIND_NAME[kind];
    const mine = regions.filter((r) => regionKind(r) === kind);
    const open = (id: string) => () => useAnimationStore.getState().selectRegions([id]);
    if (mine.length === 1) return [{ label: `Edit ${name} input`, onSelect: open(mine[0]!.id) }];
    if (mine.length > 1)
      return [{ label: `Edit ${name} input`, children: mine.map((r) => ({ label: `${r.name ?? `${name} input`} (${seconds(r.startTime)} – ${seconds(r.endTime)})`, onSelect: open(r.id) })) }];
    const add = () => createInputRegion(kind, effectId, path, valueOptions ? { valueOptions } : {});
    return [{ label: `${name} input`, onSelect: making(kind, 'add', add) }, learnEntry(effectId, path, kind, valueOptions)];
  });
}

/** Outside Live mode: learn the MIDI control of the parameter's mapping, or remove it. */
function mappingEntries(effectId: string, path: string, valueOptions?: unknown[]): MenuEntry[] {
  const b = mappingFor(effectId, path);
  const l = learning();
  const here = !!l && l.kind === 'midi' && (l.parameter ? l.parameter.effectId === effectId && l.parameter.path === path : !!b && l.bindingId === b.id);
  const learn: MenuEntry = here
    ? { label: learnTexts('midi').cancel, onSelect: finishLearn }
    : { label: b?.midi ? 'Relearn MIDI input' : 'Learn MIDI input', onSelect: () => void startParameterLearn(effectId, path, valueOptions).catch((e) => reportError('Could not learn MIDI', errorText(e))) };
  if (!b?.midi) return [learn];
  // The MIDI side goes; a mapping without an OSC side goes with it.
  const remove = () => {
    const store = useControlMappingStore.getState();
    const { midi: _midi, ...rest } = b;
    try {
      if (b.osc) store.updateBinding(b.id, rest);
      else store.removeBinding(b.id);
    } catch (e) {
      reportError('Could not remove MIDI input', errorText(e));
    }
  };
  return [learn, { label: 'Remove MIDI input', onSelect: remove }];
}

/**
 * The menu's "External inputs" group: input regions in Live mode, the parameter's mapping
 * outside it; none for parameters no input can drive. A picker passes its enabled choices,
 * which an input then steps through by index.
 */
export function externalInputMenu(effectId: string, path: string, valueOptions?: unknown[]): MenuEntry[] {
  const entries = useAnimationStore.getState().previewMode === 'realtime' ? entriesForPath : mappingEntries;
  const stack = useLayerStackStore.getState().items;
  if (controllableTarget(stack, effectId, path, null, valueOptions)) return [{ label: 'External inputs', children: entries(effectId, path, valueOptions) }];
  const channels = COLOR_CHANNELS.filter(([c]) => controllableTarget(stack, effectId, `${path}.$${c}`, null));
  if (!channels.length) return [];
  return [{ label: 'External inputs', children: channels.map(([c, label]) => ({ label, children: entries(effectId, `${path}.$${c}`) })) }];
}

/**
 * The keyframe menu's "Replace with MIDI input" / "Replace with OSC input" (Live mode): one
 * manual keyframe becomes an input region over the project on its parameter.
 */
export function keyframeInputEntries(refs: KeyframeRef[], project: AnimationProject): MenuEntry[] {
  if (useAnimationStore.getState().previewMode !== 'realtime') return [];
  const ref = refs.length === 1 ? refs[0]! : null;
  const track = ref && project.tracks.find((t) => t.id === ref.trackId);
  const key = track?.keyframes.find((k) => k.id === ref!.keyframeId);
  const manual = !!key && !key.presetInstanceId;
  return KINDS.map((kind) => ({
    label: `Replace with ${KIND_NAME[kind]} input`,
    disabled: !manual,
    title: manual ? undefined : REGION_TEXTS.chooseKeyframe,
    onSelect: making(kind, 'replace with', () => createInputRegion(kind, track!.effectId, track!.parameterPath, { replaceKeyframe: ref! })),
  }));
}

/**
 * The region menu's "Replace with MIDI input" / "Replace with OSC input" (in "Replace with…"):
 * one preset region gives way to an input region over the project on its parameter.
 */
export function regionInputEntries(ids: string[], project: AnimationProject): MenuEntry[] {
  const live = useAnimationStore.getState().previewMode === 'realtime';
  const region = ids.length === 1 ? project.presetInstances.find((r) => r.id === ids[0]) : undefined;
  const usable = live && !!region && !isExternalInputType(region.presetType);
  return KINDS.map((kind) => ({
    label: `Replace with ${KIND_NAME[kind]} input`,
    disabled: !usable,
    title: live ? undefined : REGION_TEXTS.liveOnly,
    onSelect: making(kind, 'replace with', () => replaceRegionWithInput(region!.id, kind)),
  }));
}
