// Hands timeline playback to the playback controller: the store's play and pause drive it,
// every edit and every other change of the stack as shown drops the cached frames, a new
// playback rate, project length or frame step retunes the running play, and the loop switch
// holds for the running play.
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { onSourceTransition } from '../../canvas/sourceTransition';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import { playbackDriver, useAnimationStore } from '../animationStore';
import { PlaybackController, browserEnvironment, type PlaybackEnvironment } from './playbackController';

let controller: PlaybackController | null = null;
const detach: (() => void)[] = [];

export function playbackController(): PlaybackController | null {
  return controller;
}

export function installPlayback(env: PlaybackEnvironment = browserEnvironment()): PlaybackController {
  if (controller) return controller;
  const c = new PlaybackController(env);
  controller = c;
  // A timeline already playing on the store's own timer: the timer stops, and the controller
  // plays on from the playhead.
  const playing = useAnimationStore.getState().timeline.isPlaying;
  if (playing) useAnimationStore.getState().pause();
  playbackDriver.current = {
    play: () => void c.play(),
    pause: () => c.pause(),
  };
  useAnimationStore.setState({
    onCacheInvalidate: () => {
      c.invalidateCache();
      c.followAnimationEdit();
    },
  });
  detach.push(
    useSettingsStore.subscribe((s, prior) => {
      if (s.canvasFpsCap !== prior.canvasFpsCap) void c.retune();
      if (s.previewFrameCacheEnabled !== prior.previewFrameCacheEnabled && !s.previewFrameCacheEnabled) c.invalidateCache();
      if (s.frameCacheMaxGb !== prior.frameCacheMaxGb) c.followCacheLimit();
    }),
    useAnimationStore.subscribe((s, prior) => {
      const p = s.project;
      const was = prior.project;
      if (p?.frameRate !== was?.frameRate || p?.duration !== was?.duration || Boolean(p?.dropLastFrame) !== Boolean(was?.dropLastFrame) || p?.frameStep !== was?.frameStep) void c.retune();
      if (s.timeline.loop !== prior.timeline.loop) c.followLoop();
      // Video and Live play by routes of their own: a switch while playing plays on by the new one.
      if (s.previewMode !== prior.previewMode) c.followPreviewMode();
      // A seek while playing restarts playback there, keeping the video prefetch warm.
      if (s.timelineSeekRevision !== prior.timelineSeekRevision && s.timeline.isPlaying && c.isRunning()) void c.play();
      if (s.project?.id !== prior.project?.id || (s.previewMode === 'still' && prior.previewMode !== 'still')) c.releaseWarmPrefetch();
    }),
    useLayerStackStore.subscribe((s, prior) => {
      if (s.items === prior.items) {
        // Another layer selected can show the stack otherwise: a view mode's anchor, a crop.
        if (s.selectedEffectId !== prior.selectedEffectId) c.followShownStack();
        return;
      }
      // An edit of the stack is an edit: the frames rendered from the old stack are dropped.
      c.invalidateCache();
      if (c.isRunning()) {
        c.streamPumpEdits();
        void c.refreshPrefetch();
      }
    }),
    useViewModeStore.subscribe((s, prior) => {
      if (s.mode !== prior.mode) c.followShownStack();
    }),
    useRenderStateStore.subscribe((s, prior) => {
      if (s.renderScale === prior.renderScale) return;
      c.invalidateCache();
      c.followRenderScale();
    }),
    onSourceTransition((phase) => {
      if (phase === 'start') c.invalidateCache();
    }),
  );
  if (playing) useAnimationStore.getState().play();
  return c;
}

/** Gives playback back to the store's own timer (tests start from a fresh page). */
export function uninstallPlayback(): void {
  const playing = controller !== null && useAnimationStore.getState().timeline.isPlaying;
  controller?.dispose();
  controller = null;
  playbackDriver.current = null;
  for (const off of detach.splice(0)) off();
  useAnimationStore.setState({ onCacheInvalidate: null });
  // A timeline that was playing goes on playing on the store's own timer.
  if (playing) {
    useAnimationStore.setState((s) => ({ timeline: { ...s.timeline, isPlaying: false } }));
    useAnimationStore.getState().play();
  }
}
