// Adding a catalogue entry to the stack: a command entry runs its command; an endpoint adds
// an effect of its type with its sub-effect key and patch and is remembered as recently used.
import { newEffectParameters as definitionParameters, subEffectKeyOf } from '../components/effects/layerEdits';
import { addEffectLayer } from '../layers/actions';
import { getCommand, runCommand } from '../shell/commands';
import { notify } from '../shell/notify';
import { fullScaleCanvasSize } from '../stores/canvasSize';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { setEffectEndpointValidator, useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { flatLeaf, isValidStoredEndpointId, resolveEndpoint, subEffectParameters, type ResolvedEndpoint } from './catalogue';

// Stored favourites and recents are cleaned by the catalogue's rule on every load.
setEffectEndpointValidator(isValidStoredEndpointId);

/** The parameters a new effect of this endpoint starts with. */
export function newEffectParameters(r: ResolvedEndpoint): Record<string, unknown> {
  // The definition's defaults and sub-effect defaults first, the endpoint's key and patch last.
  // An entry that names no sub-effect of an umbrella starts in the one its defaults select, with
  // that sub-effect's defaults (as its Reset gives and as the layer reads when it is opened again).
  const key = r.subEffectKey ?? subEffectKeyOf(r.type, definitionParameters(r.type));
  const parameters = definitionParameters(r.type, key, { ...subEffectParameters(r.type, key), ...r.parameterPatch });
  if (r.type === 'resolution') {
    // The current output size, in full-scale pixels as the layer stores its size.
    const size = fullScaleCanvasSize(useImageStore.getState());
    if (size) Object.assign(parameters, { width: size.width, height: size.height });
  }
  return parameters;
}

export async function addCatalogueEntry(id: string): Promise<boolean> {
  const leaf = flatLeaf(id);
  if (leaf?.entry.kind === 'command') {
    // A command whose feature has not landed says so instead of doing nothing.
    if (!getCommand(leaf.entry.commandId)) {
      notify('info', `${leaf.entry.label} is not available yet`);
      return false;
    }
    return runCommand(leaf.entry.commandId);
  }
  return addEndpoint(id);
}

export function addEndpoint(id: string): boolean {
  const resolved = resolveEndpoint(id);
  if (!resolved) return false;
  const layer = addEffectLayer({ type: resolved.type, parameters: newEffectParameters(resolved) });
  const selected = useLayerStackStore.getState().selectedEffectId;
  const family = flatLeaf(id)?.family;
  const offered = !family?.animationOnly || useTimelineStore.getState().isAnimationMode;
  if (layer && selected === layer.id && layer.type === resolved.type && isValidStoredEndpointId(id) && offered) {
    useSettingsStore.getState().recordRecentEffectEndpoint(id);
  }
  return layer !== null;
}
