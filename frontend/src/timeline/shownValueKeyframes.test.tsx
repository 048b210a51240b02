// @vitest-environment happy-dom
// "Add keyframe at playhead" on a transform row that the layer does not store yet keys the
// value the row shows; a stored member keys its stored value.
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

describe('add keyframe at playhead on transform rows', () => {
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
  ])('layer %s, %s keys %s at the playhead', async (itemId, path, value) => {
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId, path, x: 0, y: 0 } }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add keyframe at playhead' }));
    await act(async () => {});
    const keys = store().getTrack(itemId, path)?.keyframes ?? [];
    expect(keys.map((k) => [k.timestamp, k.value])).toEqual([[1, value]]);
  });

  it('offers the animation presets for a numeric transform row not stored yet', () => {
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId: 'bare', path: 'transform.rotate', x: 0, y: 0 } }));
    expect(screen.getByRole('menuitem', { name: /^Animation presets/ })).toBeTruthy();
  });
});
