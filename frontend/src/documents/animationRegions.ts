// Automatic effect animation regions of a restored document. A region that the effect
// created ("effect-auto") and the user never edited is regenerated when its keyframes no
// longer match what its generator writes today; every other region and keyframe stays.
import { documentParts } from './documentParts';

export interface RegionKeyframe {
  id?: string;
  timestamp?: number;
  value?: unknown;
  interpolation?: string;
  presetInstanceId?: string;
  [member: string]: unknown;
}

export interface RegionTrack {
  id?: string;
  keyframes?: RegionKeyframe[];
  [member: string]: unknown;
}

export interface RegionInstance {
  id?: string;
  trackId?: string;
  source?: string;
  userModified?: boolean;
  [member: string]: unknown;
}

export interface RegionProject {
  tracks?: RegionTrack[];
  presetInstances?: RegionInstance[];
  [member: string]: unknown;
}

const TIME_TOLERANCE = 0.000001;

/** Equal keyframe lists: times within 0.000001 s, the same interpolation and value. */
export function sameKeyframes(a: readonly RegionKeyframe[], b: readonly RegionKeyframe[]): boolean {
  return (
    a.length === b.length &&
    a.every((k, i) => {
      const o = b[i];
      return (
        Math.abs((k.timestamp ?? 0) - (o.timestamp ?? 0)) <= TIME_TOLERANCE &&
        (k.interpolation ?? 'linear') === (o.interpolation ?? 'linear') &&
        JSON.stringify(k.value) === JSON.stringify(o.value)
      );
    })
  );
}

function byTime(a: RegionKeyframe, b: RegionKeyframe): number {
  return (a.timestamp ?? 0) - (b.timestamp ?? 0);
}

/** The project with its untouched automatic regions written as their generators write them. */
export function rederiveAutomaticRegions(project: RegionProject): RegionProject {
  const instances = Array.isArray(project.presetInstances) ? project.presetInstances : [];
  const tracks = Array.isArray(project.tracks) ? project.tracks : [];
  let changed = false;
  const nextTracks = tracks.map((track) => {
    if (!track || !Array.isArray(track.keyframes)) return track;
    let keyframes = track.keyframes;
    for (const instance of instances) {
      if (!instance || instance.trackId !== track.id || instance.source !== 'effect-auto' || instance.userModified === true) continue;
      const generated = documentParts().generateRegionKeyframes(instance, track, project);
      if (!generated) continue;
      const own = keyframes.filter((k) => k?.presetInstanceId === instance.id);
      const wanted = generated.map((k) => ({ ...k, presetInstanceId: instance.id }));
      if (sameKeyframes(own, wanted)) continue;
      keyframes = [...keyframes.filter((k) => k?.presetInstanceId !== instance.id), ...wanted].sort(byTime);
      changed = true;
    }
    return keyframes === track.keyframes ? track : { ...track, keyframes };
  });
  return changed ? { ...project, tracks: nextTracks } : project;
}
