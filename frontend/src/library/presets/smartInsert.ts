// Inserting a smart preset: its items with fresh ids under one macro group, its knobs
// remapped, and its animation mapped onto the project as one bundle of tracks and regions.
import { walkItems } from '../../documents/mediaLayers';
import { allItems } from '../../layers/model';
import type { StackItem } from '../../stores/layerStackStore';
import { regionHooks, withParameterSteps } from '../../timeline/animationStore';
import { discreteStepOf } from '../../timeline/applyValues';
import { seedingItems } from '../../timeline/automatic';
import { mintId, type AnimationProject, type AnimationTrack, type PresetInstance } from '../../timeline/types';
import {
  animatedIds,
  automaticKnobs,
  macroOf,
  mapAnimation,
  presetRandom,
  remapKnobs,
  renewIds,
  stretchRegions,
  wrapperId,
  type EffectPreset,
  type Knob,
  type Macro,
} from './model';

export interface SmartInsertion {
  items: StackItem[];
  tracks: AnimationTrack[];
  regions: PresetInstance[];
  dropped: number;
}

export interface InsertOptions {
  /** The project the animation lands in (its duration and frame rate), or null. */
  project: Pick<AnimationProject, 'duration' | 'frameRate'> | null;
  anchor: number;
  /** New ids of every kind; the default forms otherwise. */
  mint?: () => string;
}

export function insertSmartPreset(preset: EffectPreset, options: InsertOptions): SmartInsertion {
  const layerIds = new Map<string, string>();
  const mint = options.mint;
  const copy = renewIds(preset.items, layerIds, mint ? () => mint() : undefined);
  // Scene nodes keep their ids inside the copied scene, so their tracks map onto them as they are.
  for (const id of animatedIds(copy)) if (![...layerIds.values()].includes(id)) layerIds.set(id, id);
  const single = copy.length === 1 && macroOf(copy[0]) !== null;
  const items: StackItem[] = single
    ? copy
    : [
        {
          kind: 'group',
          id: mint ? mint() : wrapperId('preset'),
          name: preset.name,
          enabled: true,
          order: 0,
          blendMode: 'normal',
          opacity: 1,
          collapsed: true,
          children: copy,
          macro: { isMacro: true, provenance: { presetName: preset.name } },
        },
      ];
  for (const group of items) {
    const macro = macroOf(group);
    if (!macro) continue;
    group.name = preset.name;
    group.collapsed = true;
    const next: Macro = {
      ...macro,
      provenance: { presetId: preset.id, presetName: preset.name, builtin: preset.builtin },
    };
    if (macro.surfaced) next.surfaced = remapKnobs(macro.surfaced, layerIds, null);
    group.macro = next;
  }
  // Macro groups further down keep their own knobs, moved to the inserted layers as well.
  const nested = allItems(items).filter((i) => !items.includes(i) && macroOf(i)?.surfaced);
  const remapNested = (layers: ReadonlyMap<string, string>, regions: ReadonlyMap<string, string> | null) => {
    for (const group of nested) {
      const macro = macroOf(group)!;
      const knobs = remapKnobs(macro.surfaced ?? [], layers, regions);
      group.macro = { ...macro, ...(knobs.length ? { surfaced: knobs } : {}) };
      if (!knobs.length) delete (group.macro as Macro).surfaced;
    }
  };
  remapNested(layerIds, null);

  let tracks: AnimationTrack[] = [];
  let regions: PresetInstance[] = [];
  let dropped = 0;
  let regionIds = new Map<string, string>();
  const anim = preset.animation;
  if (anim?.tracks?.length && options.project) {
    const D = options.project.duration;
    const mapped = mapAnimation(anim, layerIds, {
      anchor: options.anchor,
      duration: D,
      ...(mint ? { mint: () => mint() } : {}),
    });
    dropped = mapped.dropped;
    regionIds = mapped.regionIds;
    const fps = options.project.frameRate;
    // A track of a built-in or an older preset may carry no step: one of a discrete parameter
    // takes the step of its parameter on the inserted copy.
    const copies = new Map([...walkItems(items)].map((i) => [i.id, i]));
    const stepped = withParameterSteps(mapped, (id, path) => {
      const copy = copies.get(id);
      return copy ? discreteStepOf(copy, path) : regionHooks.stepOf(id, path);
    });
    // The inserted layers are not in the stack yet: the ranges of their parameters, which the
    // regions of a user's preset were made in, are read from the copies. (The regions of the
    // built-in presets are generated as before, without the ranges, which their amplitudes
    // were not chosen for.)
    const seeded = preset.builtin ? [] : [...walkItems(items)].filter((i) => !seedingItems.has(i.id));
    for (const i of seeded) seedingItems.set(i.id, i);
    let stretched: ReturnType<typeof stretchRegions>;
    try {
      stretched = stretchRegions(
        stepped.tracks,
        mapped.regions,
        new Set(mapped.regions.map((r) => r.id)),
        D,
        (t) => ({ fps, range: regionHooks.rangeOf(t.effectId, t.parameterPath), projectDuration: D }),
        mint ?? (() => mintId('keyframe')),
      );
    } finally {
      for (const i of seeded) seedingItems.delete(i.id);
    }
    tracks = stretched.tracks;
    const bundleId = `smart-preset-${Date.now()}-${presetRandom()}`;
    regions = stretched.regions.map((r) => ({ ...r, bundleId, bundleLabel: preset.name }));
  }

  remapNested(new Map([...layerIds.values()].map((v) => [v, v])), regionIds);
  for (const group of items) {
    const macro = macroOf(group);
    if (!macro) continue;
    const own = macro.surfaced ? remapKnobs(macro.surfaced, new Map([...layerIds.values()].map((v) => [v, v])), regionIds) : [];
    const inside = new Set(animatedIds([group]));
    const trackIds = new Set(tracks.filter((t) => inside.has(t.effectId)).map((t) => t.id));
    const automatic = automaticKnobs(regions.filter((r) => trackIds.has(r.trackId))).filter((k) => !own.some((o) => o.id === k.id));
    const knobs: Knob[] = [...automatic, ...own];
    group.macro = { ...macro, ...(knobs.length ? { surfaced: knobs } : {}) };
    if (!knobs.length) delete (group.macro as Macro).surfaced;
  }
  return { items, tracks, regions, dropped };
}
