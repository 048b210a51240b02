import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../documents/testBridge');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useAnimationStore } = await import('./animationStore');
const { renderAnimationFrame } = await import('./frameRenderer');
const { installAnimation } = await import('./install');
const { animationSource } = await import('../components/effects/animationSource');

// A sigma keyed from 0 at 0 s to 30 at 1 s on a 30 fps timeline: frame n holds sigma n.
function setUp(frameStep: number, playhead: number) {
  useAnimationStore.getState().createProject('Steps', 1, 30);
  const project = useAnimationStore.getState().project!;
  useAnimationStore.setState({
    isAnimationMode: true,
    previewMode: 'animation',
    project: {
      ...project,
      frameStep,
      tracks: [
        {
          id: 'T',
          effectId: 'L',
          parameterPath: 'sigma',
          keyframes: [
            { id: 'a', timestamp: 0, value: 0, interpolation: 'linear' },
            { id: 'b', timestamp: 1, value: 30, interpolation: 'linear' },
          ],
        },
      ],
    },
    timeline: { ...useAnimationStore.getState().timeline, currentTime: playhead },
  });
  const items = [{ id: 'L', kind: 'effect' as const, type: 'filter', name: 'Blur', parameters: { effectType: 'gaussian_blur', sigma: 0 } }];
  useLayerStackStore.setState({ items });
  return items;
}

describe('the frame shown at the playhead', () => {
  installAnimation();

  beforeEach(() => {
    calls.length = 0;
    handlers.clear();
    // An answer the render client refuses: the request it sent is what is looked at.
    handlers.set('render_effect_stack', () => new Uint8Array(0));
  });

  it.each([
    // Ones: every frame is its own; 0.5 s is frame 15.
    ['on ones', 1, 0.5, 15],
    // Twos: frame 15 shows frame 14, as the frame cache and the export render it.
    ['on twos', 2, 0.5, 14],
    ['on fours', 4, 0.35, 8],
  ])('%s, the canvas renders and the panel shows the frame of the step', async (_what, step, playhead, frame) => {
    const items = setUp(step, playhead);
    await renderAnimationFrame({ items, scale: 1, imageData: null, time: playhead }).catch(() => {});
    const sent = calls.find((c) => c.name === 'render_effect_stack')!.args as { items: { parameters: { sigma: number } }[]; timelineTime: number };
    expect(sent.timelineTime).toBeCloseTo(frame / 30, 9);
    expect(sent.items[0]!.parameters.sigma).toBeCloseTo(frame, 9);
    const shown = animationSource.sample('L', 'sigma') as { value: number };
    expect(shown.value).toBeCloseTo(frame, 9);
  });
});
