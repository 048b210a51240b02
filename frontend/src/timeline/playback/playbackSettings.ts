// The playback settings as the controller reads them from the settings store.
import { useSettingsStore } from '../../stores/settingsStore';
import type { AnimationProject } from '../types';
import { frameCount } from '../sampling';

export const BYTES_PER_GIB = 1024 ** 3;

/** min(canvasFpsCap, the project's rate), each at least 1. */
export function playbackFps(project: Pick<AnimationProject, 'frameRate'>, cap = useSettingsStore.getState().canvasFpsCap): number {
  const atLeastOne = (v: number) => (Number.isFinite(v) && v >= 1 ? v : 1);
  return Math.min(atLeastOne(cap), atLeastOne(project.frameRate));
}

/** The frames of one pass through the project at the playback rate. */
export function playbackFrameCount(project: AnimationProject, fps: number): number {
  return Math.max(1, frameCount({ duration: project.duration, frameRate: fps, dropLastFrame: project.dropLastFrame }));
}

export function dropFramesEnabled(): boolean {
  return useSettingsStore.getState().realtimePlaybackBehavior === 'drop_frames';
}

export function frameCacheEnabled(): boolean {
  return useSettingsStore.getState().previewFrameCacheEnabled === true;
}

/** The frame cache's byte budget: frameCacheMaxGb GiB. */
export function frameCacheLimitBytes(gib = BYTES_PER_GIB): number {
  return useSettingsStore.getState().frameCacheMaxGb * gib;
}

/** A byte size in GiB with one decimal: "{x.x} GB". */
export function formatGib(bytes: number, gib = BYTES_PER_GIB): string {
  return `${(bytes / gib).toFixed(1)} GB`;
}
