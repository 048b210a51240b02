// The "External inputs" entries of a parameter's animation menu in Live mode: add a MIDI or OSC
// input region, or open the existing ones; a colour offers them per channel.
import { controllableTarget } from '../config/controllableTargets';
import { errorText } from '../shell/commandErrors';
import { reportError } from '../shell/notify';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from '../timeline/animationStore';
import { KIND_NAME, createInputRegion, regionKind, type RegionKind } from './regions';

export interface MenuEntry {
  label: string;
  onSelect?: () => void;
  children?: MenuEntry[];
}

const CHANNELS = [
  ['red', 'Red'],
  ['green', 'Green'],
  ['blue', 'Blue'],
  ['alpha', 'Alpha'],
] as const;

const seconds = (t: number) => `${t.toFixed(2)}s`;

function entriesForPath(effectId: string, path: string): MenuEntry[] {
  const s = useAnimationStore.getState();
  const track = s.getTrack(effectId, path);
  const regions = track ? (s.project?.presetInstances ?? []).filter((r) => r.trackId === track.id) : [];
  return (['midi', 'osc'] as RegionKind[]).map((kind) => {
    const name = KIND_NAME[kind];
    const mine = regions.filter((r) => regionKind(r) === kind);
    const open = (id: string) => () => useAnimationStore.getState().selectRegions([id]);
    if (mine.length === 1) return { label: `Edit ${name} input`, onSelect: open(mine[0]!.id) };
    if (mine.length > 1)
      return { label: `Edit ${name} input`, children: mine.map((r) => ({ label: `${r.name ?? `${name} input`} (${seconds(r.startTime)} – ${seconds(r.endTime)})`, onSelect: open(r.id) })) };
    return {
      label: `${name} input`,
      onSelect: () => {
        try {
          const made = createInputRegion(kind, effectId, path);
          useAnimationStore.getState().selectRegions([made.id]);
        } catch (e) {
          reportError(`Could not add ${name} input`, errorText(e));
        }
      },
    };
  });
}

/** The menu's "External inputs" group, or none outside Live mode and for parameters no input can drive. */
export function externalInputMenu(effectId: string, path: string): MenuEntry[] {
  if (useAnimationStore.getState().previewMode !== 'realtime') return [];
  const stack = useLayerStackStore.getState().items;
  if (controllableTarget(stack, effectId, path, null)) return [{ label: 'External inputs', children: entriesForPath(effectId, path) }];
  const channels = CHANNELS.filter(([c]) => controllableTarget(stack, effectId, `${path}.$${c}`, null));
  if (!channels.length) return [];
  return [{ label: 'External inputs', children: channels.map(([c, label]) => ({ label, children: entriesForPath(effectId, `${path}.$${c}`) })) }];
}
