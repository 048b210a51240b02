// The editor's one control-input session and mapping runtime, kept in step with the project:
// a healthy start saves the connection, a user's stop clears it, and a project change turns
// control off.
import { useSyncExternalStore } from 'react';
import { errorText } from '../shell/commandErrors';
import { reportError, reportInfo } from '../shell/notify';
import { controllableTarget } from '../config/controllableTargets';
import { useHistoryStore } from '../history/historyStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useAnimationStore } from '../timeline/animationStore';
import { addLiveValueSource } from '../timeline/playback/liveValues';
import { setAnimationSource } from '../components/effects/animationSource';
import { isExternalInputType } from '../timeline/types';
import type { ControlBinding } from './bindings';
import { installControlInput } from './install';
import { learnTexts, learnedEvent, withLearned, type LearnKind, type LearnRequest, type RegionLearn } from './learn';
import { REGION_TEXTS, assignLearned, createInputRegion } from './regions';
import { asControlTarget, mappingFor, newMappingId, useControlMappingStore } from './mappingStore';
import { ControlMappingRuntime, mappingAnimationView } from './runtime';
import { ControlInputSession, isHealthy } from './session';

installControlInput();

export const controlSession = new ControlInputSession();
export const mappingRuntime = new ControlMappingRuntime(controlSession);

// Creating, opening or restoring a project, or opening another source, starts the history
// afresh: control turns off then. Closing leaves no project: control turns off and the session
// ends with it. A save keeps the document: control only pauses while it writes (the editor is
// busy then) and carries on afterwards.
useHistoryStore.subscribe((s, before) => {
  if (s.undoStack.length > 0 || s.redoStack.length > 0 || s.current === before.current) return;
  // A reset leaves one new entry, a clear none; undo and redo keep a stack, and rewritten
  // snapshots (a relinked source) keep their entries' labels and times.
  const now = s.current;
  const was = before.current;
  if (now && was && now.label === was.label && now.timestamp === was.timestamp) return;
  // A drag that changed nothing takes back its step: the entry below it comes back, the
  // document stays.
  if (now && before.undoStack[before.undoStack.length - 1] === now) return;
  mappingRuntime.turnOff();
});
useProjectStore.subscribe((s) => {
  if (s.currentProject) return;
  mappingRuntime.turnOff();
  if (controlSession.phase === 'running' || controlSession.phase === 'starting') void controlSession.stop();
});

// The frame-by-frame Live lane takes the values the region engines produced.
addLiveValueSource((values, project, timeSecs, _nowMs, run) => mappingRuntime.regions.apply(values, project, timeSecs, run));

// A region edit sets a new input boundary, as a mapping edit does.
const inputRegionsOf = (s: ReturnType<typeof useAnimationStore.getState>) => (s.project?.presetInstances ?? []).filter((r) => isExternalInputType(r.presetType));
let lastList = useAnimationStore.getState().project?.presetInstances;
let lastRegions = JSON.stringify(inputRegionsOf(useAnimationStore.getState()));
useAnimationStore.subscribe((s) => {
  // The playhead moves many times a second: only a new region list is looked at.
  if (s.project?.presetInstances === lastList) return;
  lastList = s.project?.presetInstances;
  const key = JSON.stringify(inputRegionsOf(s));
  if (key === lastRegions) return;
  lastRegions = key;
  void mappingRuntime.boundary();
});

let lastEdit = useControlMappingStore.getState().editCount;
useControlMappingStore.subscribe((s) => {
  if (s.editCount === lastEdit) return;
  lastEdit = s.editCount;
  void mappingRuntime.boundary();
});

/** Connects with the given device and port; a healthy start saves them with the project. */
export async function connectInputs(midiDevice: { id: string; name?: string } | null, oscPort: number | null): Promise<void> {
  const project = useProjectStore.getState().currentProject;
  const status = await controlSession.start({ midiPortId: midiDevice?.id ?? null, oscPort, hasProject: !!project });
  if (isHealthy(status))
    useControlMappingStore.getState().updateInputSettings({ connected: true, midiDevice: midiDevice ?? undefined, oscPort: oscPort ?? undefined }, project);
}

/**
 * A stop by the user: the saved settings become disconnected and disabled at once, in the
 * project open now, before the native side has answered the stop.
 */
export async function disconnectInputs(): Promise<void> {
  mappingRuntime.turnOff();
  useControlMappingStore.getState().updateInputSettings({ connected: false, enabled: false });
  await controlSession.stop();
}

const local = new Set<() => void>();
function subscribeAll(fn: () => void): () => void {
  const a = controlSession.subscribe(fn);
  const b = mappingRuntime.subscribe(fn);
  local.add(fn);
  return () => {
    a();
    b();
    local.delete(fn);
  };
}
function bump(): void {
  for (const fn of local) fn();
}

/**
 * A value read from the session, the runtime and a running learn (a string or number): the
 * view renders again only when it changes, not on every controller event.
 */
export function useSessionValue<T extends string | number>(read: () => T): T {
  return useSyncExternalStore(subscribeAll, read);
}

let learner: LearnRequest | null = null;
const receive = controlSession.onEvents;
controlSession.onEvents = (events) => {
  if (!learner) {
    receive(events);
    return;
  }
  const wanted = learner;
  const hit = learnedEvent(events, wanted);
  if (!hit) return;
  finishLearn();
  if (wanted.region) {
    learnForRegion(wanted.region, wanted.kind, hit);
    return;
  }
  const store = useControlMappingStore.getState();
  try {
    const b = wanted.parameter ? mappingFor(wanted.parameter.effectId, wanted.parameter.path) : store.bindings.find((x) => x.id === wanted.bindingId);
    if (b) store.updateBinding(b.id, withLearned(b, hit, wanted.toggle));
    else if (wanted.parameter) store.addBinding(withLearned(newParameterMapping(wanted.parameter.effectId, wanted.parameter.path, wanted.parameter.valueOptions), hit, wanted.toggle));
    else return;
    reportInfo(learnTexts(wanted.kind).assigned);
  } catch (e) {
    reportError(`Could not learn ${wanted.kind === 'midi' ? 'MIDI' : 'OSC'}`, errorText(e));
  }
};

/** A new enabled mapping over the parameter's whole range, without a source yet. */
function newParameterMapping(effectId: string, path: string, valueOptions?: unknown[]): ControlBinding {
  const t = controllableTarget(useLayerStackStore.getState().items, effectId, path, mappingAnimationView(), valueOptions);
  if (!t) throw new Error(REGION_TEXTS.parameter);
  return { id: newMappingId(), enabled: true, target: asControlTarget(t.target), range: { min: t.min, max: t.max, invert: false, discrete: t.discrete } };
}

export function learning(): LearnRequest | null {
  return learner;
}

/** Starts a learn: checks the editor and the input of its kind, then sets a new input boundary. */
async function beginLearn(request: LearnRequest, liveOnly: boolean): Promise<void> {
  const texts = learnTexts(request.kind);
  if (!useProjectStore.getState().currentProject) throw new Error(texts.noEditor);
  if (liveOnly && useAnimationStore.getState().previewMode !== 'realtime') throw new Error(REGION_TEXTS.liveOnly);
  const status = controlSession.status;
  if (!controlSession.healthy || !(request.kind === 'midi' ? status?.midiPortId : status?.oscPort)) throw new Error(texts.unhealthy);
  await controlSession.discard();
  learner = request;
  mappingRuntime.learning = true;
  bump();
}

/** Waits for the first fitting MIDI control or OSC message after a new input boundary and assigns it to the mapping. */
export async function startLearn(bindingId: string, kind: LearnKind, toggle: boolean): Promise<void> {
  await beginLearn({ bindingId, kind, toggle }, false);
}

/**
 * Learns a MIDI control for a parameter's mapping: the first fitting control after a new input
 * boundary updates the mapping of the parameter, or makes one when none maps it.
 */
export async function startParameterLearn(effectId: string, path: string, valueOptions?: unknown[]): Promise<void> {
  // A parameter the timeline animates takes no mapping: refused before the learn takes a control.
  if (!mappingFor(effectId, path) && mappingAnimationView()?.isDriven(effectId, path)) throw new Error(REGION_TEXTS.parameter);
  await beginLearn({ bindingId: mappingFor(effectId, path)?.id ?? '', parameter: { effectId, path, ...(valueOptions ? { valueOptions } : {}) }, kind: 'midi', toggle: path === 'enabled' }, false);
}

function learnForRegion(region: RegionLearn, kind: LearnKind, hit: Parameters<typeof assignLearned>[2]): void {
  try {
    if (region.regionId) assignLearned(region.regionId, kind, hit);
    else
      createInputRegion(kind, region.effectId ?? '', region.path ?? '', {
        learned: hit,
        ...(region.replaceKeyframe ? { replaceKeyframe: region.replaceKeyframe } : {}),
        ...(region.valueOptions ? { valueOptions: region.valueOptions } : {}),
      });
    reportInfo(learnTexts(kind).assigned);
  } catch (e) {
    reportError(`Could not learn ${kind === 'midi' ? 'MIDI' : 'OSC'}`, errorText(e));
  }
}

/**
 * Learns the control of an input region (Live mode): the first fitting event after a new input
 * boundary is assigned to the region, or makes a region for the parameter when none is named.
 */
export async function startRegionLearn(region: RegionLearn, kind: LearnKind, toggle: boolean): Promise<void> {
  await beginLearn({ bindingId: '', region: { ...region }, kind, toggle }, true);
}

export function finishLearn(): void {
  learner = null;
  mappingRuntime.learning = false;
  bump();
}

// A learn for a mapping or a region that is gone (removed, undone, its project closed) ends:
// nothing shows it or can cancel it any more, and it would take the next controller message
// from the mappings only to assign it to nothing.
function endOrphanedLearn(): void {
  const l = learner;
  if (!l) return;
  const regionId = l.region?.regionId;
  const gone = regionId
    ? !useAnimationStore.getState().project?.presetInstances.some((r) => r.id === regionId)
    : !l.parameter && !l.region && !useControlMappingStore.getState().bindings.some((b) => b.id === l.bindingId);
  if (gone) finishLearn();
}
useControlMappingStore.subscribe(endOrphanedLearn);
useAnimationStore.subscribe(endOrphanedLearn);

// A learn waits on the input boundary of its own session: once that session ends (stopped by
// the user or failed) the learn ends too, so the first message of a later session reaches the
// mappings rather than being taken as a source nobody is learning any more.
const stoppedBeforeLearn = controlSession.onStopped;
controlSession.onStopped = (error) => {
  stoppedBeforeLearn(error);
  if (learner) finishLearn();
};

// The parameter panels offer a parameter's functions button when it has a MIDI mapping, and
// draw it in the accent colour while it has one or a learn of it runs.
function learnsParameter(effectId: string, path: string): boolean {
  const l = learner;
  if (!l) return false;
  if (l.parameter) return l.parameter.effectId === effectId && l.parameter.path === path;
  if (l.region?.regionId) {
    const region = useAnimationStore.getState().project?.presetInstances.find((r) => r.id === l.region?.regionId);
    const track = region && useAnimationStore.getState().project?.tracks.find((t) => t.id === region.trackId);
    return Boolean(track && track.effectId === effectId && track.parameterPath === path);
  }
  if (l.region) return l.region.effectId === effectId && l.region.path === path;
  const t = useControlMappingStore.getState().bindings.find((b) => b.id === l.bindingId)?.target;
  return Boolean(t && t.kind === 'parameter' && t.effectId === effectId && t.parameterPath === path);
}
let midiVersion = 0;
setAnimationSource({
  hasMidiBinding: (effectId, path) => Boolean(mappingFor(effectId, path)?.midi),
  isBeingLearnt: learnsParameter,
  subscribeMidiBindings: (onChange) => {
    const fn = () => {
      midiVersion += 1;
      onChange();
    };
    const unsubscribe = useControlMappingStore.subscribe(fn);
    local.add(fn);
    return () => {
      unsubscribe();
      local.delete(fn);
    };
  },
  midiBindingsVersion: () => midiVersion,
});
