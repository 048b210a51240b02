// @vitest-environment happy-dom
// Every entry of the animation menu that starts a parameter's track makes it with the
// parameter's discrete step, so that its sampled values stay on the parameter's grid.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
import { resetPanelTestState } from '../components/effects/panelTesting';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { installAnimation } from './install';
import { useParameterMenuStore } from './menuStore';
import { ParameterMenuHost } from './ParameterMenu';

installAnimation();
const store = () => useAnimationStore.getState();

beforeEach(() => {
  resetPanelTestState();
  useLayerStackStore.setState({
    items: [
      { id: 'a', kind: 'effect', type: 'filter', name: 'A', enabled: true, parameters: { effectType: 'threshold', threshold: 64 } },
      { id: 'b', kind: 'effect', type: 'filter', name: 'B', enabled: true, parameters: { effectType: 'threshold', threshold: 10 } },
    ],
  });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(4);
  store().setCurrentTime(1);
});

// Copies a keyframe, or a preset region, of A's threshold.
const copyKeyframe = () => {
  const t = store().addTrack('a', 'threshold', 1);
  const k = store().addKeyframe(t.id, 3, 200)!;
  store().copyKeyframes([{ trackId: t.id, keyframeId: k.id }]);
};
const copyRegion = () => store().copyRegions([store().applyPreset('a', 'threshold', 'pulse', 64).id]);
afterEach(cleanup);

describe('tracks started from the animation menu', () => {
  it.each([
    ['Add keyframe at playhead', () => {}],
    ['Paste keyframe', copyKeyframe],
    ['Paste preset region (Pulse)', copyRegion],
  ])('%s makes the track with the discrete step', async (entry, copy) => {
    copy();
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId: 'b', path: 'threshold', x: 0, y: 0 } }));
    fireEvent.click(screen.getByRole('menuitem', { name: entry }));
    await act(async () => {});
    const track = store().getTrack('b', 'threshold');
    expect(track?.step).toBe(1);
    expect(track!.keyframes.length).toBeGreaterThan(0);
  });
});
