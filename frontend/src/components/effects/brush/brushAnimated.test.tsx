// @vitest-environment happy-dom
// Painting with keyframed brush settings: in animation mode the brush paints what the panel
// shows at the playhead (the track's value), and its ring follows the playhead.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { installAnimation } from '../../../timeline/install';
import { resetAnimatedPanelState } from '../animatedPanelTesting';
import { newEffectParameters } from '../layerEdits';
import { historyLabels } from '../panelTesting';
import { BrushPaintOverlay } from './BrushPaintOverlay';
import type { Dab } from './brushModel';

installAnimation();
const store = () => useAnimationStore.getState();
const canvas = { width: 200, height: 100 };
const view = { originX: 0, originY: 0, scale: 1 };
const brush: StackItem = { id: 'P', kind: 'effect', type: 'brush', name: 'Paint', enabled: true, opacity: 1, blendMode: 'normal', parameters: { ...newEffectParameters('brush'), defaultSize: 8 } };
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const strokes = () => (useLayerStackStore.getState().items[0]!.parameters as { strokes: Dab[] }).strokes;

beforeEach(() => {
  resetAnimatedPanelState(1);
  useLayerStackStore.setState({ items: [brush], selectedEffectIds: ['P'], selectedEffectId: 'P' });
});
afterEach(() => {
  cleanup();
  store().setPreviewMode('still');
  store().resetProjectState();
});

// A track from `from` at 0 s to `to` at 2 s; the playhead stands at 1 s.
function keyframe(path: string, from: unknown, to: unknown) {
  const track = store().addTrack('P', path);
  store().addKeyframe(track.id, 0, from, 'linear');
  store().addKeyframe(track.id, 2, to, 'linear');
}

function click(x: number, y: number) {
  const overlay = screen.getByTestId('brush-overlay');
  fireEvent.pointerDown(overlay, { button: 0, pointerId: 1, clientX: x, clientY: y });
  fireEvent.pointerUp(overlay, { pointerId: 1, clientX: x, clientY: y });
}

describe('painting with keyframed brush settings', () => {
  it.each<[string, unknown, unknown, Partial<Dab>]>([
    ['defaultSize', 10, 30, { size: 20 }],
    ['defaultOpacity', 0, 1, { opacity: 0.5 }],
    ['defaultHardness', 0.2, 0.6, { hardness: 0.4 }],
  ])('a keyframed %s paints with the value at the playhead', (path, from, to, dab) => {
    keyframe(path, from, to);
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    click(50, 50);
    expect(strokes()).toHaveLength(1);
    const painted = strokes()[0]!;
    for (const [key, value] of Object.entries(dab)) expect(painted[key as keyof Dab]).toBeCloseTo(value as number, 6);
  });

  it('sizes the ring by the keyframed size and follows the playhead', () => {
    keyframe('defaultSize', 10, 30);
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    fireEvent.pointerMove(screen.getByTestId('brush-overlay'), { pointerId: 1, clientX: 50, clientY: 50 });
    const ring = () => (document.querySelector('.qv-brush-ring') as HTMLElement).style.width;
    // 20 % of the shorter side (100 px) is a radius of 20 px.
    expect(ring()).toBe('40px');
    act(() => store().setCurrentTime(2));
    expect(ring()).toBe('60px');
  });
});

describe('brush keys over a keyframed setting', () => {
  it('a key on a keyframed setting changes nothing and records nothing; the others still work', () => {
    keyframe('defaultSize', 10, 30);
    render(<BrushPaintOverlay canvas={canvas} view={view} />);
    fireEvent.keyDown(window, { key: ']' });
    expect(params().defaultSize).toBe(8);
    expect(historyLabels()).not.toContain('Brush size');
    fireEvent.keyDown(window, { key: '5' });
    expect(params().defaultOpacity).toBe(0.5);
    expect(historyLabels().at(-1)).toBe('Brush opacity');
  });
});
