// A keyframe's value as the parameter's own control shows it: a percent control shows the
// stored fraction times 100 with "%", a scaled slider its stored value times the display
// scale, an angle its degrees with "°", a length its number in the active unit. The keyframe
// inspector and the region inspectors show and take values in these units and keep the
// stored value in the keyframes.
import { controlFacts, displayScaleOf, isSceneNode } from '../config/controlCatalogue';
import { unitPathOf } from '../config/controllableTargets';
import { findItem, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { readPath } from './valuePaths';

export interface ShownForm {
  /** Shown value = stored value x scale. */
  scale: number;
  /** The text after the number ("%", "°", "px"), empty when the control shows none. */
  suffix: string;
  /** The stored values the parameter takes, where a typed value outside them means nothing. */
  bounds?: { min: number; max: number };
}

export const PLAIN_FORM: ShownForm = { scale: 1, suffix: '' };
// A layer's opacity and channel opacities run from 0 to 100 %. The renderer reads an opacity
// above 1 as a percentage (1.5 is 1.5 %), so a typed 150 % is held at 100 % instead.
const PERCENT_FORM: ShownForm = { scale: 100, suffix: '%', bounds: { min: 0, max: 1 } };

// The layer fields that every layer's footer shows as 0..100 % of a stored 0..1.
const isLayerPercentPath = (path: string) => path === 'opacity' || path.startsWith('channelOpacity.');

/** How the control of the item's parameter shows its value. */
export function shownFormOf(item: StackItem | null, path: string): ShownForm {
  if (!item) return PLAIN_FORM;
  if (!isSceneNode(item) && isLayerPercentPath(path)) return PERCENT_FORM;
  const facts = controlFacts(item, path);
  if (!facts) return PLAIN_FORM;
  if (facts.units && facts.units.length > 0) {
    const unit = readPath(item.parameters ?? {}, unitPathOf(facts, path)) ?? facts.unitDefault ?? facts.units[0]!.value;
    return { scale: 1, suffix: typeof unit === 'string' ? unit : '' };
  }
  const suffix = (facts.suffix ?? (facts.control === 'PercentInput' ? '%' : facts.control === 'AngleInput' ? '°' : '')).trim();
  return { scale: displayScaleOf(facts), suffix };
}

/** The stored value shown in the control's units, without the float noise of the scaling. */
export function toShown(stored: number, form: ShownForm): number {
  return form.scale === 1 ? stored : +(stored * form.scale).toPrecision(12);
}

/** A typed value in the control's units, as the layer stores it. */
export function toStored(shown: number, form: ShownForm): number {
  const stored = form.scale === 1 ? shown : +(shown / form.scale).toPrecision(12);
  return form.bounds ? Math.min(form.bounds.max, Math.max(form.bounds.min, stored)) : stored;
}

/** How the control of a track's parameter shows its values, following the layer stack (a
 *  changed unit changes the suffix). */
export function useTrackForm(): (track: { effectId: string; parameterPath: string } | undefined) => ShownForm {
  const items = useLayerStackStore((s) => s.items);
  return (track) => (track ? shownFormOf(findItem(items, track.effectId), track.parameterPath) : PLAIN_FORM);
}
