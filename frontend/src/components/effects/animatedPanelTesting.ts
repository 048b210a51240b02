// Shared set-up of the panel tests that animate: the panel state of `resetPanelTestState`, every
// section open, and an empty two-second animation in animation mode with the playhead at `time`.
import { useSettingsStore } from '../../stores/settingsStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { resetPanelTestState } from './panelTesting';

export function resetAnimatedPanelState(time = 0): void {
  resetPanelTestState();
  useSettingsStore.setState({ collapsedSections: {} });
  const store = useAnimationStore.getState();
  store.resetProjectState();
  store.setPreviewMode('animation');
  store.setProjectDuration(2);
  store.setCurrentTime(time);
}
