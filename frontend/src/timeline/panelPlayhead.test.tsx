// @vitest-environment happy-dom
// The effect panel while the playhead moves: an animated parameter's field shows the value at
// the playhead (the field follows the playhead itself; the panel around it does not).
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EffectPanelHost } from '../components/effects/EffectPanelHost';
import { setLogForwarder } from '../shell/logger';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { installAnimation } from './install';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
installAnimation();
const store = () => useAnimationStore.getState();

beforeEach(() => {
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'T', parameters: { effectType: 'threshold', threshold: 128 } }] });
  useLayerStackStore.getState().select(['fx']);
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(2);
  const track = store().addTrack('fx', 'threshold');
  store().addKeyframe(track.id, 0, 0, 'linear');
  store().addKeyframe(track.id, 2, 200, 'linear');
  store().setCurrentTime(0);
});

afterEach(() => cleanup());

describe('effect panel during playback', () => {
  it('shows the animated value at each playhead time', () => {
    render(<EffectPanelHost />);
    const field = () => screen.getByLabelText('Threshold') as HTMLInputElement;
    expect(Number(field().value)).toBe(0);
    for (const [t, shown] of [
      [0.5, 50],
      [1, 100],
      [1.5, 150],
    ]) {
      act(() => store().setPlaybackClockTime(t));
      expect(Number(field().value)).toBeCloseTo(shown, 6);
    }
  });
});
