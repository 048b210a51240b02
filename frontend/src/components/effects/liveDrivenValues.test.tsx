// @vitest-environment happy-dom
// An animated control while live audio drives its region: the panel shows each new live value
// as it arrives, on a paused timeline too, and the sampled value again once the values stop.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
import { beginLiveObservations, endLiveObservations, observeLiveAudio } from '../../audio/drivers/liveObservations';
import { clearLaneValues, publishLaneValues } from '../../audio/live/liveLaneValues';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { EffectPanelHost } from './EffectPanelHost';
import { resetAnimatedPanelState } from './animatedPanelTesting';

const threshold: StackItem = { id: 'fx', kind: 'effect', type: 'filter', name: 'T', enabled: true, parameters: { effectType: 'threshold', threshold: 128 } };

installAnimation();
const store = () => useAnimationStore.getState();

beforeEach(() => resetAnimatedPanelState(1));
afterEach(cleanup);

const live = (value: number) => ({ instanceId: 'R', targetId: 'fx', parameterPath: 'threshold', value });
const sources: [string, (value: number) => void, () => void][] = [
  ['the page Live lane', (v) => publishLaneValues([live(v)]), clearLaneValues],
  [
    'a native Live run',
    (v) => {
      beginLiveObservations(3, { bindings: [{ instanceId: 'R', targetId: 'fx', parameterPath: 'threshold' }] });
      expect(observeLiveAudio(3, 1, [live(v)])).toBeNull();
    },
    () => endLiveObservations(3),
  ],
];

describe('live-driven values in the panel', () => {
  it.each(sources)('follows the values of %s on a paused timeline', (_n, send, stop) => {
    const track = store().addTrack('fx', 'threshold');
    store().addKeyframe(track.id, 0, 0, 'linear');
    store().addKeyframe(track.id, 2, 100, 'linear');
    store().addRegion({ trackId: track.id, id: 'R', presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 2, baselineValue: 0, overflow: 'clamp', loop: false });
    useLayerStackStore.setState({ items: [threshold], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
    render(<EffectPanelHost />);
    const shown = () => (screen.getAllByLabelText('Threshold').find((e) => e.getAttribute('role') === 'button') as HTMLInputElement).value;
    expect(shown()).toBe('50');
    act(() => send(200));
    expect(shown()).toBe('200');
    act(() => send(201));
    expect(shown()).toBe('201');
    act(() => stop());
    expect(shown()).toBe('50');
  });
});
