// The audio time of a tap, shared by the audio panel's master tempo and the driver editor.
import { useAnimationStore } from '../../timeline/animationStore';
import { currentAudioSource } from '../audioRuntime';
import { liveAudioSession } from '../live/install';

/** The live analysis time in Live mode, else the playhead's time in the project audio. */
export function tapAudioTime(): number {
  const state = useAnimationStore.getState();
  const live = state.previewMode === 'realtime' ? liveAudioSession()?.latest : null;
  if (live) return live.analysisTimeSecs;
  return state.timeline.currentTime + (currentAudioSource()?.offsetSec ?? 0);
}
