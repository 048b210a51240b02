// The native live-audio program of a Live start: every enabled audio-driver region whose track's
// owner is visible in the stack the run plays (enabled, inside enabled parents and masks), with
// the parameter's catalogue range. A refused program stops the start with the builder's text.
import { projectNativeProgram, type NativeLiveAudioProgram } from '../../audio/drivers/nativeProgram';
import type { StackItem } from '../../stores/layerStackStore';
import { regionHooks } from '../animationStore';
import { isAudioDriverType, type AnimationProject } from '../types';
import { enabledItems } from './videoPrefetch';

/** Whether the project holds an enabled audio-driver region. */
export function hasDriverRegions(project: Pick<AnimationProject, 'presetInstances'>): boolean {
  return (project.presetInstances ?? []).some((r) => isAudioDriverType(r.presetType) && !r.disabled);
}

/** The program of a Live start over `items`; null when the project has no driver region. */
export function liveStartProgram(
  project: Pick<AnimationProject, 'tracks' | 'presetInstances' | 'frameRate' | 'duration'>,
  items: StackItem[],
): { program: NativeLiveAudioProgram } | { error: string } | null {
  if (!hasDriverRegions(project)) return null;
  const visible = new Set(enabledItems(items).map((item) => item.id));
  return projectNativeProgram(project, (id) => visible.has(id), (id, path) => regionHooks.rangeOf(id, path));
}
