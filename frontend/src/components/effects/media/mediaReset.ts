// The footer's reset of a media layer: the defaults of its kind (image, video or live), keeping
// what the user attached: the asset, its stock credit, the live capture settings and the video
// clip with its trim, loop and timing.
import type { Params } from '../paths';

const KEPT = [
  'sourceKind',
  'assetId',
  'assetFilename',
  'assetWidth',
  'assetHeight',
  'assetMime',
  'sourceCredit',
  'stockCreator',
  'stockSourceUrl',
  'captureKind',
  'captureDeviceId',
  'captureResolution',
  'captureFps',
  'videoId',
  'mediaFps',
  'frameCount',
  'videoPath',
  'videoFilename',
  'videoHasAudio',
  'videoMetadata',
  'trimInFrame',
  'trimInFrameUnit',
  'trimOutFrame',
  'trimOutFrameUnit',
  'videoLoop',
  'clipEndTime',
  'clipVisibilityLinked',
  'timelineStartSec',
  'timelineStartSecUnit',
  'videoTimeMode',
  'videoPositionSec',
  'videoPositionSecUnit',
] as const;

export function mediaResetParameters(current: Params, defaults: Params): Params {
  const out: Params = { ...defaults };
  for (const key of KEPT) if (key in current) out[key] = structuredClone(current[key]);
  return out;
}
