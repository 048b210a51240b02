// The preset store: the catalogue the native side keeps, and every action on it with its
// checks. Rule violations set `error` without a call; command failures are logged and kept
// in `error` while the catalogue stays as it was.
import { create } from 'zustand';
import { invoke } from '../../bridge';
import { recordHistoryStep } from '../../history/historyStore';
import { findLayer, isLockedBase } from '../../layers/model';
import { selectedInStackOrder } from '../../layers/operations';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { regionHooks, useAnimationStore } from '../../timeline/animationStore';
import type { AnimationProject } from '../../timeline/types';
import {
  MEDIA_REFUSED,
  animatedIds,
  animationBreaksMediaRule,
  animationForSave,
  breaksMediaRule,
  hasAnimationTracks,
  isSmartPreset,
  keepParameterTargets,
  knobRegionIds,
  macroOf,
  readableFromFile,
  readablePreset,
  renewIds,
  smartSaveGroup,
  stretchRegions,
  unknownEffectType,
  wrapForApply,
  type EffectPreset,
  type Knob,
} from './model';
import { insertSmartPreset } from './smartInsert';
import { appendWithHistory } from '../shared/append';
import { mintId } from '../../timeline/types';

export const log = createLogger('quorvane::ui::presets');

export const TEXTS = {
  noEffects: 'No effects to save.',
  noName: 'Enter a preset name.',
  noMatchingSelected: 'No matching items found for one or more selected layers.',
  noMatching: 'No matching items found in the current stack.',
  builtinEdit: 'Built-in presets cannot be edited. Duplicate the preset first.',
  noLayers: 'This preset has no layers to apply.',
  noProject: 'Open or create a project before applying presets.',
  unknownEffect: (type: string) => `This preset uses an effect this editor does not have ("${type}"), so it cannot be applied.`,
  notFound: (id: string) => `Preset ${id} not found.`,
  unreadableImport: (path: string, name: string) => `Failed to import ${path}: the preset "${name}" holds layers or an animation this editor cannot read. Nothing was imported.`,
};

export interface PresetFields {
  name: string;
  description?: string;
  category?: string;
  tags?: string[];
}

export interface SmartPresetRequest extends PresetFields {
  itemIds: string[];
  knobs?: Knob[];
}

export interface PresetStoreState {
  presets: EffectPreset[];
  loading: boolean;
  initialized: boolean;
  error: string | null;
  loadPresets: () => Promise<void>;
  saveCurrentStack: (fields: PresetFields) => Promise<EffectPreset | null>;
  saveItem: (ids: string | string[], fields: PresetFields) => Promise<EffectPreset | null>;
  saveSmartPreset: (request: SmartPresetRequest) => Promise<EffectPreset | null>;
  updatePreset: (id: string, fields: { name?: string | null; description?: string | null; category?: string | null; tags?: string[] | null }) => Promise<EffectPreset | null>;
  deletePreset: (id: string) => Promise<boolean>;
  applyPreset: (id: string) => Promise<boolean>;
  applySmartPreset: (id: string) => Promise<boolean>;
  duplicatePreset: (id: string) => Promise<EffectPreset | null>;
  importFromFile: (path: string) => Promise<EffectPreset[]>;
  exportToFile: (path: string, ids: string[]) => Promise<number>;
}

const stack = () => useLayerStackStore.getState().items;

/** Whether the first item is the base image: a locked image effect (other locked layers are content). */
export function startsWithBaseImage(items: StackItem[]): boolean {
  return isLockedBase(items) && items[0].type === 'image';
}

/** An open document: a project, or a source image opened on its own. */
export function documentOpen(): boolean {
  return useProjectStore.getState().currentProject !== null || useImageStore.getState().originalImageData !== null;
}

/** Selected items and their subtrees, or the refusal. */
function pickItems(ids: string[]): StackItem[] | string {
  const items = stack();
  if (ids.some((id) => !findLayer(items, id))) return TEXTS.noMatchingSelected;
  const picked = selectedInStackOrder(items, ids);
  return picked.length ? picked : TEXTS.noMatching;
}

function checkFields(items: StackItem[], fields: PresetFields): string | null {
  if (!items.length) return TEXTS.noEffects;
  if (!fields.name.trim()) return TEXTS.noName;
  if (breaksMediaRule(items)) return MEDIA_REFUSED;
  return null;
}

function outgoing(items: StackItem[], fields: PresetFields, extra: Partial<EffectPreset> = {}): EffectPreset {
  return {
    id: '',
    name: fields.name.trim(),
    description: fields.description ?? '',
    builtin: false,
    category: fields.category ?? '',
    tags: fields.tags ?? [],
    items: keepParameterTargets(items),
    createdAt: 0,
    ...extra,
  };
}

export const usePresetStore = create<PresetStoreState>((set, get) => {
  /** Keeps a failure; one equal to the kept error is raised anew, so that it is reported again. */
  const raise = (error: string) => {
    if (get().error === error) set({ error: null });
    set({ error });
  };
  /** Records a rule violation; answers null for the callers' returns. */
  const refuse = (text: string): null => {
    raise(text);
    return null;
  };
  const fail = (action: string, err: unknown) => {
    const error = errorText(err);
    log.error(`${action} failed`, { error });
    raise(error);
  };
  // The load in flight, and a count of the changes this page made to the stored catalogue: a
  // catalogue read while a change was on its way may lack it, so the load reads it again.
  let loading: Promise<void> | null = null;
  let changes = 0;
  const changed = (next: Partial<PresetStoreState>) => {
    changes += 1;
    set(next);
  };
  const store = async (preset: EffectPreset, action: string): Promise<EffectPreset | null> => {
    try {
      const saved = readablePreset(await invoke<EffectPreset>('save_preset', { preset }));
      changed({ presets: [...get().presets.filter((p) => p.id !== saved.id), saved], error: null });
      return saved;
    } catch (err) {
      fail(action, err);
      return null;
    }
  };
  const find = (id: string) => get().presets.find((p) => p.id === id) ?? null;
  /** The checks before applying; the refusal text, or null. */
  const applyRefusal = (preset: EffectPreset | null, id: string): string | null => {
    if (!preset) return TEXTS.notFound(id);
    if (!preset.items?.length) return TEXTS.noLayers;
    if (breaksMediaRule(preset.items) || animationBreaksMediaRule(preset.animation)) return MEDIA_REFUSED;
    const unknown = unknownEffectType(preset.items);
    if (unknown !== null) return TEXTS.unknownEffect(unknown);
    if (!documentOpen()) return TEXTS.noProject;
    return null;
  };

  return {
    presets: [],
    loading: false,
    initialized: false,
    error: null,

    // A second call while a load runs waits for that load instead of starting another.
    loadPresets: () => {
      if (loading) return loading;
      if (get().loading) return Promise.resolve();
      set({ loading: true });
      const run = (async () => {
        try {
          for (;;) {
            const seen = changes;
            const presets = await invoke<EffectPreset[]>('get_presets');
            if (changes !== seen) continue;
            set({ presets: Array.isArray(presets) ? presets.map(readablePreset) : [], loading: false, initialized: true, error: null });
            return;
          }
        } catch (err) {
          set({ loading: false, initialized: true });
          fail('loadPresets', err);
        } finally {
          loading = null;
        }
      })();
      loading = run;
      return run;
    },

    saveCurrentStack: async (fields) => {
      let items = stack();
      if (startsWithBaseImage(items)) items = items.slice(1);
      const refusal = checkFields(items, fields);
      if (refusal) return refuse(refusal);
      return store(outgoing(items, fields), 'saveCurrentStack');
    },

    saveItem: async (ids, fields) => {
      const picked = pickItems(Array.isArray(ids) ? ids : [ids]);
      if (typeof picked === 'string') return refuse(picked);
      const refusal = checkFields(picked, fields);
      if (refusal) return refuse(refusal);
      return store(outgoing(picked, fields), 'saveItem');
    },

    saveSmartPreset: async (request) => {
      const picked = pickItems(request.itemIds);
      if (typeof picked === 'string') return refuse(picked);
      const refusal = checkFields(picked, request);
      if (refusal) return refuse(refusal);
      const group = smartSaveGroup(picked, request.name.trim(), request.knobs);
      const layerIds = new Set(animatedIds(picked));
      const animation = animationForSave(useAnimationStore.getState().project, layerIds);
      const preset: EffectPreset = {
        ...outgoing([], request),
        items: [group],
        ...(animation ? { animation } : {}),
      };
      return store(preset, 'saveSmartPreset');
    },

    updatePreset: async (id, fields) => {
      const preset = find(id);
      if (!preset) return refuse(TEXTS.notFound(id));
      if (preset.builtin) return refuse(TEXTS.builtinEdit);
      if (typeof fields.name === 'string' && !fields.name.trim()) return refuse(TEXTS.noName);
      try {
        const updated = readablePreset(await invoke<EffectPreset>('update_preset', {
          id,
          name: typeof fields.name === 'string' ? fields.name.trim() : null,
          description: fields.description ?? null,
          category: fields.category ?? null,
          tags: fields.tags ?? null,
        }));
        changed({ presets: get().presets.map((p) => (p.id === id ? updated : p)), error: null });
        return updated;
      } catch (err) {
        fail('updatePreset', err);
        return null;
      }
    },

    deletePreset: async (id) => {
      const preset = find(id);
      if (!preset || preset.builtin) return false;
      try {
        await invoke('delete_preset', { id });
        changed({ presets: get().presets.filter((p) => p.id !== id), error: null });
        return true;
      } catch (err) {
        fail('deletePreset', err);
        return false;
      }
    },

    applyPreset: async (id) => {
      const preset = find(id);
      const refusal = applyRefusal(preset, id);
      if (refusal) return refuse(refusal) ?? false;
      if (isSmartPreset(preset!)) return get().applySmartPreset(id);
      const fresh = wrapForApply(renewIds(preset!.items, new Map()), preset!.name);
      const n = preset!.items.length;
      appendWithHistory([fresh], `Applied preset "${preset!.name}"${n > 1 ? ` (${n} layers)` : ''}`);
      set({ error: null });
      return true;
    },

    applySmartPreset: async (id) => {
      const preset = find(id);
      const refusal = applyRefusal(preset, id);
      if (refusal) return refuse(refusal) ?? false;
      const anim = useAnimationStore.getState();
      let project: AnimationProject | null | undefined = undefined;
      if (hasAnimationTracks(preset!)) {
        project = anim.project;
        if (!project) {
          project = anim.createProject();
          const wanted = preset!.animation!.duration;
          if (Number.isFinite(wanted) && wanted > project.duration) project = { ...project, duration: wanted };
        }
      }
      const inserted = insertSmartPreset(preset!, { project: project ?? null, anchor: project ? anim.timeline.currentTime : 0 });
      if (project) {
        project = {
          ...project,
          tracks: [...project.tracks, ...inserted.tracks],
          presetInstances: [...project.presetInstances, ...inserted.regions],
          updatedAt: new Date().toISOString(),
        };
        if (inserted.dropped > 0) {
          log.warn('smart preset dropped unmapped tracks', { presetId: preset!.id, droppedTrackCount: inserted.dropped });
        }
      }
      appendWithHistory(inserted.items, `Inserted smart preset "${preset!.name}"`, { project });
      set({ error: null });
      return true;
    },

    duplicatePreset: async (id) => {
      const preset = find(id);
      if (!preset) return refuse(TEXTS.notFound(id));
      const copy: EffectPreset = {
        id: '',
        name: `${preset.name} (Copy)`,
        description: preset.description,
        builtin: false,
        category: preset.category,
        tags: [...(preset.tags ?? [])],
        items: structuredClone(preset.items),
        ...(preset.animation ? { animation: structuredClone(preset.animation) } : {}),
        ...(preset.demoImage ? { demoImage: preset.demoImage } : {}),
        createdAt: 0,
      };
      return store(copy, 'duplicatePreset');
    },

    importFromFile: async (path) => {
      try {
        const imported = await invoke<EffectPreset[]>('import_presets_from_file', { path });
        const list = Array.isArray(imported) ? imported : [];
        // A file whose presets hold no readable layers (another program's, or damaged) is refused
        // whole: what the native side stored of it is taken out again.
        const unreadable = list.find((p) => !readableFromFile(p));
        if (unreadable) {
          for (const p of list) await invoke('delete_preset', { id: p.id });
          changes += 1;
          fail('importFromFile', TEXTS.unreadableImport(path, String(unreadable.name)));
          return [];
        }
        changed({ presets: [...get().presets, ...list], error: null });
        return list;
      } catch (err) {
        fail('importFromFile', err);
        return [];
      }
    },

    exportToFile: async (path, ids) => {
      try {
        const count = await invoke<number>('export_presets_to_file', { path, ids });
        set({ error: null });
        return typeof count === 'number' ? count : 0;
      } catch (err) {
        fail('exportToFile', err);
        return 0;
      }
    },
  };
});

/** Stretches every region that a smart-preset group's knobs drive over the whole project. */
export function fitSmartPresetToTimeline(groupId: string): boolean {
  const group = findLayer(stack(), groupId);
  const project = useAnimationStore.getState().project;
  if (!group || !macroOf(group) || !project) return false;
  const ids = knobRegionIds(group);
  const targets = project.presetInstances.filter((r) => ids.has(r.id));
  if (!targets.length) return false;
  const D = project.duration;
  const { tracks, regions } = stretchRegions(
    project.tracks,
    project.presetInstances,
    new Set(targets.map((r) => r.id)),
    D,
    (t) => ({ fps: project.frameRate, range: regionHooks.rangeOf(t.effectId, t.parameterPath), projectDuration: D }),
    () => mintId('keyframe'),
  );
  useAnimationStore.setState({ project: { ...project, tracks, presetInstances: regions, updatedAt: new Date().toISOString() } });
  useAnimationStore.getState().onCacheInvalidate?.();
  useProjectStore.getState().markDirty();
  recordHistoryStep('Fit smart preset to timeline');
  return true;
}
