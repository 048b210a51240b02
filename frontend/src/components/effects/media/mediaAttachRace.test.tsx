// @vitest-environment happy-dom
// A video import that answers after its media layer was removed attaches nothing: no clip region
// is left behind in the timeline for a layer that no longer exists.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../../documents/testBridge');
const { resetPanelTestState } = await import('../panelTesting');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { useAnimationStore } = await import('../../../timeline/animationStore');
const { installAnimation } = await import('../../../timeline/install');
const { installLinkedClips } = await import('../../../timeline/linkedClip');
const { EffectPanelHost } = await import('../EffectPanelHost');

installAnimation();
installLinkedClips();

const mediaLayer = (sourceKind: string) =>
  ({ id: 'gone', kind: 'effect', type: 'image', name: 'Media', enabled: true, opacity: 1, blendMode: 'normal', parameters: { sourceKind, assetId: null } }) as const;

// The answer of one command, held back until the test releases it.
function heldAnswer(command: string) {
  let release: (answer: unknown) => void = () => {};
  handlers.set(command, () => new Promise((resolve) => (release = resolve)));
  return (answer: unknown) => release(answer);
}

beforeEach(() => {
  resetPanelTestState();
  handlers.clear();
  calls.length = 0;
  useAnimationStore.getState().resetProjectState();
  useAnimationStore.getState().setProjectDuration(10);
});
afterEach(cleanup);

describe('a video import that answers after its layer was removed', () => {
  it('attaches nothing and leaves no clip region', async () => {
    handlers.set('plugin:dialog|open', () => ['/clips/take.mp4']);
    const release = heldAnswer('import_video_layer');
    useLayerStackStore.setState({ items: [mediaLayer('video')], selectedEffectIds: ['gone'], selectedEffectId: 'gone' });
    render(<EffectPanelHost />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose file…' })));
    expect(calls.some((c) => c.name === 'import_video_layer')).toBe(true);
    act(() => useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null }));
    await act(async () => release({ videoId: 'vid-1', meta: { avgFrameRate: 10, nbFrames: 20, hasAudio: false, displayWidth: 64, displayHeight: 36 } }));
    expect(useLayerStackStore.getState().items).toEqual([]);
    const project = useAnimationStore.getState().project;
    expect(project?.tracks.filter((t) => t.effectId === 'gone') ?? []).toEqual([]);
    expect(project?.presetInstances ?? []).toEqual([]);
  });
});
