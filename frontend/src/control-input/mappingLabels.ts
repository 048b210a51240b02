// What a mapping row shows of its target and the button behaviours its MIDI control offers.
import { findItem, type StackItem } from '../stores/layerStackStore';
import { TRANSPORT_LABELS, targetKey, type ControlBinding, type ControlTarget } from './bindings';

/** The row's target: its label, or why the parameter cannot be found. */
export function targetLabel(b: ControlBinding, labels: ReadonlyMap<string, string>, stack: StackItem[]): string {
  if (b.target.kind === 'transport') return `Playback · ${TRANSPORT_LABELS[b.target.action]}`;
  const found = labels.get(targetKey(b.target));
  if (found) return found;
  return findItem(stack, b.target.effectId) ? 'Unavailable parameter' : `Unavailable layer · ${b.target.parameterPath}`;
}

/** The button behaviours a toggle target offers, as MIDI modes with their labels. */
export function buttonBehaviors(t: ControlTarget): { mode: 'button' | 'switch'; label: string }[] {
  if (t.kind === 'parameter') return [{ mode: 'button', label: 'Latching button · 0 / 127' }, { mode: 'switch', label: 'Switch · 127 Visible / 0 Hidden' }];
  const play = t.action === 'playPause' || t.action === 'play' || t.action === 'pause';
  return [{ mode: 'button', label: 'Momentary button' }, { mode: 'switch', label: play ? 'Switch · 127 Play / 0 Pause' : 'Switch · 127 On / 0 Off' }];
}
