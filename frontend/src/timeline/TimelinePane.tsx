// The timeline pane under the canvas, the playback commands of the command registry (the
// canvas footer's transport and the "Playback" menu) and the parameter animation menu.
import { AudioTimelineRows } from '../audio/AudioTimelineRows';
import { AudioDriverDialog } from '../audio/drivers/AudioDriverDialog';
import { installProjectAudio } from '../audio/install';
import { installLiveAudio } from '../audio/live/install';
import { useCommand } from '../shell/commands';
import { useImageStore } from '../stores/imageStore';
import { useAnimationStore } from './animationStore';
import { installTimelineBenchHandle } from './benchHandle';
import { installAnimation } from './install';
import { installAutomaticAnimation } from './automatic';
import { installLayerAnimation } from './layerAnimation';
import { installLinkedClips } from './linkedClip';
import { PasteAnimationDialog } from './PasteAnimationDialog';
import { ParameterMenuHost } from './ParameterMenu';
import { TimelineView } from './TimelineView';

installAnimation();
installTimelineBenchHandle();
installLayerAnimation();
installAutomaticAnimation();
installLinkedClips();
installProjectAudio();
installLiveAudio();

const s = () => useAnimationStore.getState();
const animating = () => s().isAnimationMode && s().project !== null && useImageStore.getState().originalImageData !== null;
const notCaching = () => animating() && !s().isCachedPlaybackActive;

function PlaybackCommands() {
  useCommand({ id: 'playback.toggle', label: 'Play / Pause', menuPath: ['Playback', 'Play / Pause'], enabled: animating, handler: () => s().togglePlayPause() });
  useCommand({ id: 'playback.stop', label: 'Stop', menuPath: ['Playback', 'Stop'], enabled: animating, handler: () => s().stop() });
  useCommand({ id: 'playback.previousFrame', label: 'Previous Frame', menuPath: ['Playback', 'Previous Frame'], enabled: notCaching, handler: () => s().previousFrame() });
  useCommand({ id: 'playback.nextFrame', label: 'Next Frame', menuPath: ['Playback', 'Next Frame'], enabled: notCaching, handler: () => s().nextFrame() });
  useCommand({
    id: 'playback.toggleLoop',
    label: 'Toggle Timeline Loop',
    menuPath: ['Playback', 'Toggle Timeline Loop'],
    enabled: () => s().previewMode === 'animation' && s().project !== null,
    handler: () => s().setLoop(!s().timeline.loop),
  });
  return null;
}

/** Mounted by the layout: the commands and the menu always, the view in the timeline pane. */
export function AnimationHost() {
  return (
    <>
      <PlaybackCommands />
      <ParameterMenuHost />
      <PasteAnimationDialog />
      <AudioDriverDialog />
    </>
  );
}

export function TimelinePane() {
  return (
    <>
      <TimelineView />
      <AudioTimelineRows />
    </>
  );
}
