// @vitest-environment happy-dom
// Clicking the shown value of an animated parameter: the timeline scrolls its track into view
// and the parameter's animation menu opens below the field.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { useParameterMenuStore } from '../../timeline/menuStore';
import { ParameterMenuHost } from '../../timeline/ParameterMenu';
import { EffectPanelHost } from './EffectPanelHost';
import { resetAnimatedPanelState } from './animatedPanelTesting';
import { keyLight, orbitCamera, testScene } from './scene3d/testScene';

const threshold: StackItem = { id: 'fx', kind: 'effect', type: 'filter', name: 'T', enabled: true, parameters: { effectType: 'threshold', threshold: 128 } };
const scene = testScene([orbitCamera(), keyLight()]);

installAnimation();
const store = () => useAnimationStore.getState();

beforeEach(() => resetAnimatedPanelState());
afterEach(cleanup);

describe('revealing an animated value', () => {
  it.each([
    ['an effect parameter', threshold, null, 'fx', 'threshold', 'Threshold'],
    ['a scene camera parameter', scene, 'Camera', 'cam', 'yaw', 'Orbit'],
    ['a scene setting', scene, 'Render', 'S', 'render.exposure', 'Exposure'],
  ])('shows the track of %s and opens its menu', (_n, item, section, owner, path, label) => {
    const other = store().addTrack(owner, 'unrelated');
    store().addKeyframe(other.id, 0, 1, 'linear');
    const track = store().addTrack(owner, path);
    store().addKeyframe(track.id, 0, 1, 'linear');
    store().addKeyframe(track.id, 2, 2, 'linear');
    useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    render(
      <>
        <EffectPanelHost />
        <ParameterMenuHost />
      </>,
    );
    if (section) fireEvent.click(screen.getByRole('button', { name: `${section} expand` }));
    const field = screen.getAllByLabelText(label).find((e) => e.getAttribute('role') === 'button')!;
    fireEvent.click(field);
    expect(store().timelineTrackReveal?.trackId).toBe(track.id);
    expect(useParameterMenuStore.getState().request).toMatchObject({ itemId: owner, path });
    expect(screen.getByRole('menu')).toBeTruthy();
  });
});
