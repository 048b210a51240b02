// The editor's one control-input session and mapping runtime, kept in step with the project:
// a healthy start saves the connection, a user's stop clears it, and a project change turns
// control off.
import { useSyncExternalStore } from 'react';
import { useProjectStore } from '../stores/projectStore';
import { installControlInput } from './install';
import { useControlMappingStore } from './mappingStore';
import { ControlMappingRuntime } from './runtime';
import { ControlInputSession, isHealthy } from './session';

installControlInput();

export const controlSession = new ControlInputSession();
export const mappingRuntime = new ControlMappingRuntime(controlSession);

// Opening, creating or restoring a project loads it; closing leaves none: control turns off
// then, and the session ends with the project.
let wasLoading = useProjectStore.getState().isLoading;
useProjectStore.subscribe((s) => {
  const loading = s.isLoading && !wasLoading;
  wasLoading = s.isLoading;
  if (!loading && s.currentProject) return;
  mappingRuntime.turnOff();
  if (!s.currentProject && (controlSession.phase === 'running' || controlSession.phase === 'starting')) void controlSession.stop();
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

/** A stop by the user: the saved settings become disconnected and disabled. */
export async function disconnectInputs(): Promise<void> {
  mappingRuntime.turnOff();
  await controlSession.stop();
  useControlMappingStore.getState().updateInputSettings({ connected: false, enabled: false });
}

export function useSessionVersion(): number {
  return useSyncExternalStore(
    (fn) => {
      const a = controlSession.subscribe(fn);
      const b = mappingRuntime.subscribe(fn);
      local.add(fn);
      return () => {
        a();
        b();
        local.delete(fn);
      };
    },
    () => version,
  );
}

let version = 0;
const local = new Set<() => void>();
function bump(): void {
  version += 1;
  for (const fn of local) fn();
}
controlSession.subscribe(() => (version += 1));
mappingRuntime.subscribe(() => (version += 1));

export const LEARN_UNHEALTHY = 'Connect a healthy MIDI input in External Inputs before learning a control.';

let learner: { bindingId: string; toggle: boolean } | null = null;
const receive = controlSession.onEvents;
controlSession.onEvents = (events) => {
  if (!learner) {
    receive(events);
    return;
  }
  const wanted = learner;
  const hit = events.find(({ event: e }) => e.kind === 'midi' && (e.message === 'cc' || (wanted.toggle && e.value > 0)));
  if (!hit || hit.event.kind !== 'midi') return;
  finishLearn();
  const store = useControlMappingStore.getState();
  const b = store.bindings.find((x) => x.id === wanted.bindingId);
  if (!b) return;
  const mode = b.midi?.mode ?? (wanted.toggle ? 'button' : 'absolute');
  store.updateBinding(b.id, {
    ...b,
    midi: { channel: hit.event.channel, message: hit.event.message, number: hit.event.number, mode, ...(b.midi?.sensitivity !== undefined ? { sensitivity: b.midi.sensitivity } : {}) },
  });
};

export function learningBinding(): string | null {
  return learner?.bindingId ?? null;
}

/** Waits for the first MIDI control after a new input boundary and assigns it to the mapping. */
export async function startMidiLearn(bindingId: string, toggle: boolean): Promise<void> {
  if (!controlSession.healthy || !controlSession.status?.midiPortId) throw new Error(LEARN_UNHEALTHY);
  await controlSession.discard();
  learner = { bindingId, toggle };
  mappingRuntime.learning = true;
  bump();
}

export function finishLearn(): void {
  learner = null;
  mappingRuntime.learning = false;
  bump();
}
