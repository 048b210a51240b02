// @vitest-environment happy-dom
// The timeline's layer rows follow the direction of the layer list ("Layer stack order").
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogForwarder } from '../shell/logger';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useAnimationStore } from './animationStore';
import { TimelineView } from './TimelineView';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
const store = () => useAnimationStore.getState();
const layer = (id: string) => ({ id, kind: 'effect' as const, type: 'filter', name: id, parameters: { threshold: 64 } });

beforeEach(() => {
  useSettingsStore.getState().setLayerStackOrder('bottom-to-top');
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(10);
});

afterEach(() => {
  cleanup();
  useSettingsStore.getState().setLayerStackOrder('bottom-to-top');
});

const headers = () => screen.getAllByRole('button', { name: / - Filter \(1\)$/ }).map((b) => b.textContent?.replace(/^\W+/, '').split(' - ')[0]);

describe('timeline rows in the layer stack order', () => {
  it('lists the animated layers as the layer list does, whatever order they were animated in, and follows a change of the setting', () => {
    // Bottom to top in the stack: Base, then a group holding Inner, then Top; Top is animated first.
    useLayerStackStore.setState({
      items: [layer('Base'), { id: 'g', kind: 'group', name: 'Group', collapsed: true, children: [layer('Inner')] }, layer('Top')],
    });
    for (const id of ['Top', 'Base', 'Inner']) store().addKeyframe(store().addTrack(id, 'threshold').id, 1, 10);
    render(<TimelineView />);
    expect(headers()).toEqual(['Top', 'Inner', 'Base']);
    act(() => useSettingsStore.getState().setLayerStackOrder('top-to-bottom'));
    expect(headers()).toEqual(['Base', 'Inner', 'Top']);
  });
});
