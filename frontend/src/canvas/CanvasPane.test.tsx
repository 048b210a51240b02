// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { CanvasPane } = await import('./CanvasPane');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');

afterEach(() => cleanup());

const masked = { id: 'm', kind: 'effect', type: 'image', name: 'Photo', parameters: {}, mask: { id: 'k', children: [] } };
const plain = { id: 'p', kind: 'effect', type: 'blur', name: 'Blur', parameters: { radius: 1 } };

describe('canvas pane', () => {
  it('switches the quick mask off once no mask target is selected, without re-rendering on stack edits', async () => {
    useLayerStackStore.setState({ items: [masked, plain] as never, selectedEffectId: 'm', selectedEffectIds: ['m'] });
    useImageStore.setState({ quickMaskActive: true });
    let commits = 0;
    await act(async () => {
      render(
        <Profiler id="pane" onRender={() => (commits += 1)}>
          <CanvasPane open={false} />
        </Profiler>,
      );
    });
    const before = commits;
    // Edits that keep a mask target selected leave the preview on and the pane alone.
    for (const radius of [2, 3, 4]) {
      act(() => useLayerStackStore.setState({ items: [masked, { ...plain, parameters: { radius } }] as never }));
    }
    expect(useImageStore.getState().quickMaskActive).toBe(true);
    expect(commits).toBe(before);
    act(() => useLayerStackStore.setState({ selectedEffectId: 'p', selectedEffectIds: ['p'] }));
    expect(useImageStore.getState().quickMaskActive).toBe(false);
    // Turned on again without a mask target, it goes off at once.
    act(() => useImageStore.setState({ quickMaskActive: true }));
    expect(useImageStore.getState().quickMaskActive).toBe(false);
  });
});
