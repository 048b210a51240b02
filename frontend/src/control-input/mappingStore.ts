// The project's control mappings and control-input settings. Every edit replaces the whole
// (validated, frozen) list, records its history step and signals a mapping edit.
import { create } from 'zustand';
import { recordHistoryStep } from '../history/historyStore';
import { useProjectStore } from '../stores/projectStore';
import type { ParameterTarget } from '../config/controllableTargets';
import { isValidInputSettings, validatedBindings, type ControlBinding, type ControlTarget, type ProjectControlInput } from './bindings';

export const DEFAULT_INPUT_SETTINGS: ProjectControlInput = Object.freeze({ connected: false, enabled: false });

export interface ControlMappingState {
  bindings: readonly ControlBinding[];
  inputSettings: ProjectControlInput;
  /** Raised by every mapping edit (the runtime sets a new input boundary). */
  editCount: number;
  updateInputSettings: (partial: Partial<ProjectControlInput>, projectId?: unknown) => void;
  setInputSettingsFromProject: (settings: unknown) => void;
  addBinding: (binding: ControlBinding) => void;
  updateBinding: (id: string, binding: ControlBinding) => void;
  removeBinding: (id: string) => void;
  setBindingsFromProject: (bindings: unknown) => void;
}

function commit(bindings: readonly ControlBinding[], label: string): void {
  useControlMappingStore.setState((s) => ({ bindings, editCount: s.editCount + 1 }));
  recordHistoryStep(label);
  useProjectStore.getState().markDirty();
}

export const useControlMappingStore = create<ControlMappingState>((set, get) => ({
  bindings: Object.freeze([]),
  inputSettings: DEFAULT_INPUT_SETTINGS,
  editCount: 0,
  updateInputSettings: (partial, projectId) => {
    const project = useProjectStore.getState().currentProject;
    if (!project || (projectId !== undefined && projectId !== project)) return;
    const before = get().inputSettings;
    const next: ProjectControlInput = { ...before, ...partial };
    for (const k of Object.keys(next) as (keyof ProjectControlInput)[]) if (next[k] === undefined) delete next[k];
    if (JSON.stringify(next) === JSON.stringify(before) || !isValidInputSettings(next)) return;
    set({ inputSettings: Object.freeze(next) });
    useProjectStore.getState().markDirty();
  },
  setInputSettingsFromProject: (settings) => {
    set({ inputSettings: isValidInputSettings(settings) ? Object.freeze({ ...settings }) : DEFAULT_INPUT_SETTINGS });
  },
  addBinding: (binding) => commit(validatedBindings([...get().bindings, binding]), 'Added control mapping'),
  updateBinding: (id, binding) => {
    const list = get().bindings;
    const at = list.findIndex((b) => b.id === id);
    if (at < 0) throw new Error('Control mapping is unavailable.');
    if (binding.id !== id) throw new Error("A control mapping's identity cannot be changed.");
    if (JSON.stringify(list[at]) === JSON.stringify(binding)) return;
    commit(validatedBindings(list.map((b, i) => (i === at ? binding : b))), 'Updated control mapping');
  },
  removeBinding: (id) => {
    const list = get().bindings;
    if (!list.some((b) => b.id === id)) throw new Error('Control mapping is unavailable.');
    commit(validatedBindings(list.filter((b) => b.id !== id)), 'Removed control mapping');
  },
  setBindingsFromProject: (bindings) => {
    set((s) => ({ bindings: validatedBindings(bindings ?? []), editCount: s.editCount + 1 }));
  },
}));

/** A parameter target as a mapping's target (picker choices kept as numbers or strings). */
export function asControlTarget(t: ParameterTarget['target']): ControlTarget {
  const { valueOptions, ...rest } = t;
  return valueOptions ? { ...rest, valueOptions: valueOptions as (number | string)[] } : rest;
}

let idCounter = 0;
export function newMappingId(): string {
  idCounter += 1;
  return `m${Date.now().toString(36)}${idCounter}`;
}

/** The mapping whose target is the parameter, when there is one. */
export function mappingFor(effectId: string, path: string): ControlBinding | undefined {
  return useControlMappingStore
    .getState()
    .bindings.find((b) => b.target.kind === 'parameter' && b.target.effectId === effectId && b.target.parameterPath === path);
}
