// @vitest-environment happy-dom
// The footer's opacity button while the opacity is animated: it shows the opacity at the
// playhead, as the canvas and the popover's slider do, and follows the playhead.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { EffectPanelHost } from './EffectPanelHost';
import { resetAnimatedPanelState } from './animatedPanelTesting';

const footerBlur: StackItem = { id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 0.8, blendMode: 'normal', parameters: { effectType: 'blur' } };
const footerGroup: StackItem = { id: 'G', kind: 'group', name: 'Look', enabled: true, opacity: 0.8, blendMode: 'normal', children: [{ ...footerBlur, id: 'inner' }] };

installAnimation();
const store = () => useAnimationStore.getState();

beforeEach(() => resetAnimatedPanelState(1));
afterEach(cleanup);

describe('footer opacity button', () => {
  it.each([
    ['an effect layer', footerBlur],
    ['a group', footerGroup],
  ])('of %s shows the animated opacity at the playhead', (_n, item) => {
    useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    const { container } = render(<EffectPanelHost />);
    const button = () => container.querySelector('.qv-opacity-button')?.textContent;
    expect(button()).toBe('80%');
    act(() => {
      const track = store().addTrack(item.id, 'opacity');
      store().addKeyframe(track.id, 0, 1, 'linear');
      store().addKeyframe(track.id, 2, 0, 'linear');
    });
    expect(button()).toBe('50%');
    act(() => store().setCurrentTime(1.68));
    expect(button()).toBe('16%');
  });
});
