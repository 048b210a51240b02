// @vitest-environment happy-dom
// "Paste keyframe" of a parameter's animation menu asks how the copied time fits when the
// keyframe was copied on a timeline of another length.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { documentParts } from '../documents/documentParts';
import { useHistoryStore } from '../history/historyStore';
import { setLogForwarder } from '../shell/logger';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { useParameterMenuStore } from './menuStore';
import { ParameterMenuHost } from './ParameterMenu';
import { PasteAnimationDialog } from './PasteAnimationDialog';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
const store = () => useAnimationStore.getState();

beforeEach(() => {
  useHistoryStore.getState().clearHistory();
  useLayerStackStore.setState({
    items: [
      { id: 'a', kind: 'effect', type: 'filter', name: 'A', parameters: { effectType: 'threshold', threshold: 64 } },
      { id: 'b', kind: 'effect', type: 'filter', name: 'B', parameters: { effectType: 'threshold', threshold: 10 } },
    ],
  });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(4);
  // A keyframe at 3 s copied on the 4 s timeline.
  const t = store().addTrack('a', 'threshold');
  const k = store().addKeyframe(t.id, 3, 200)!;
  store().copyKeyframes([{ trackId: t.id, keyframeId: k.id }]);
});

afterEach(() => {
  documentParts().setVideoSource(null);
  cleanup();
  vi.restoreAllMocks();
});

function pasteOnB() {
  render(
    <>
      <ParameterMenuHost />
      <PasteAnimationDialog />
    </>,
  );
  act(() => useParameterMenuStore.setState({ request: { itemId: 'b', path: 'threshold', x: 0, y: 0 } }));
  fireEvent.click(screen.getByRole('menuitem', { name: 'Paste keyframe' }));
}

const pastedTimes = () => store().getTrack('b', 'threshold')?.keyframes.map((k) => k.timestamp) ?? null;

describe('Paste keyframe from the animation menu', () => {
  it('pastes at the copied time without a question when the lengths agree', async () => {
    pasteOnB();
    await act(async () => {});
    expect(screen.queryByText('Paste animation')).toBeNull();
    expect(pastedTimes()).toEqual([3]);
    expect(store().getTrack('b', 'threshold')!.keyframes[0].value).toBe(200);
  });

  it.each([
    { button: 'Fit to Timeline', times: [6], duration: 8 },
    { button: 'Keep Timing', times: [3], duration: 8 },
    { button: 'Resize Project', times: [3], duration: 4 },
  ])('on an 8 s project $button pastes at $times in a $duration s project', async ({ button, times, duration }) => {
    store().setProjectDuration(8);
    pasteOnB();
    await screen.findByText('The copied animation comes from a 4s timeline. This project is 8s.');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: button })));
    expect(pastedTimes()).toEqual(times);
    expect(store().project!.duration).toBe(duration);
    expect(useHistoryStore.getState().current?.label).toBe('Pasted keyframe on threshold');
  });

  it('with a base video on the canvas the project cannot be resized', async () => {
    const path = '/media/clip.mp4';
    documentParts().setVideoSource({ videoId: 'v1', path, filename: 'clip.mp4', width: 8, height: 8, frameRate: 30, frameCount: 240, duration: 8, hasAudio: false, trimIn: 0, trimOut: 240 });
    useLayerStackStore.setState({
      items: [{ id: 'base', kind: 'effect', type: 'image', name: 'Base', locked: true, parameters: { sourceKind: 'video', videoPath: path } }, ...useLayerStackStore.getState().items],
    });
    store().setProjectDuration(8);
    pasteOnB();
    await screen.findByText("The base video controls this project's length, so resizing is unavailable.");
    expect(screen.getByRole('button', { name: 'Resize Project' })).toHaveProperty('disabled', true);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Keep Timing' })));
    expect(pastedTimes()).toEqual([3]);
    expect(store().project!.duration).toBe(8);
  });

  it('a cancelled question pastes nothing and creates no track', async () => {
    store().setProjectDuration(8);
    pasteOnB();
    await screen.findByText('Paste animation');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Close' })));
    expect(pastedTimes()).toBeNull();
  });
});
