// @vitest-environment happy-dom
// "Add keyframe at playhead" on a transform row, a channel opacity or a mask's invert that the
// layer does not store yet keys the value the control shows; a stored member keys its stored
// value.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
import { resetPanelTestState } from '../components/effects/panelTesting';
import { SHAPE_DEFAULTS } from '../components/effects/shape/shapeModel';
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
      { id: 'bare', kind: 'effect', type: 'shape', name: 'Shape', enabled: true, parameters: { ...SHAPE_DEFAULTS } },
      { id: 'masked', kind: 'effect', type: 'filter', name: 'Filter', enabled: true, parameters: { effectType: 'blur' }, mask: { source: 'image' }, channelOpacity: { green: 0.25 } },
      {
        id: 'kept',
        kind: 'effect',
        type: 'shape',
        name: 'Shape 2',
        enabled: true,
        parameters: { ...SHAPE_DEFAULTS, transform: { translate: { x: 0.25, y: 0.75 }, rotate: 30, scale: { x: 2, y: 3 }, anchor: { x: 0, y: 1 } } },
      },
    ],
  });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(4);
  store().setCurrentTime(1);
});
afterEach(cleanup);

describe('add keyframe at playhead on values the layer does not store yet', () => {
  it.each([
    ['bare', 'transform.translate.x', 0],
    ['bare', 'transform.translate.y', 0],
    ['bare', 'transform.rotate', 0],
    ['bare', 'transform.scale.x', 1],
    ['bare', 'transform.scale.y', 1],
    ['bare', 'transform.anchor.x', 0.5],
    ['bare', 'transform.anchor.y', 0.5],
    ['kept', 'transform.translate.y', 0.75],
    ['kept', 'transform.rotate', 30],
    ['kept', 'transform.scale.x', 2],
    ['kept', 'transform.anchor.x', 0],
    // The footer's channel rows show a channel the layer does not store as 100 %, the mask's
    // Invert switch an unset invert as off.
    ['bare', 'channelOpacity.red', 1],
    ['masked', 'channelOpacity.alpha', 1],
    ['masked', 'channelOpacity.green', 0.25],
    ['masked', 'mask.invert', false],
  ])('layer %s, %s keys %s at the playhead', async (itemId, path, value) => {
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId, path, x: 0, y: 0 } }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await act(async () => {});
    const keys = store().getTrack(itemId, path)?.keyframes ?? [];
    expect(keys.map((k) => [k.timestamp, k.value])).toEqual([[1, value]]);
  });

  it('keys the value an animated parameter shows at the playhead, not the one the layer stores', async () => {
    const t = store().addTrack('kept', 'transform.rotate');
    store().addKeyframe(t.id, 0, 0);
    store().addKeyframe(t.id, 2, 90);
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId: 'kept', path: 'transform.rotate', x: 0, y: 0 } }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await act(async () => {});
    expect(store().getTrack('kept', 'transform.rotate')!.keyframes.map((k) => [k.timestamp, k.value])).toEqual([
      [0, 0],
      [1, 45],
      [2, 90],
    ]);
  });

  it('offers the animation presets for a numeric transform row not stored yet', () => {
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId: 'bare', path: 'transform.rotate', x: 0, y: 0 } }));
    expect(screen.getByRole('menuitem', { name: /^Animation presets/ })).toBeTruthy();
  });
});
