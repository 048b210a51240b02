import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { staleKey } from '../ai/aiLayers';
import { upstreamHash } from '../ai/renderBelow';
import { matteCacheKey } from '../components/effects/select/selectModel';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { staleLayerIds, staleMarksSettled, useLayerStatusStore } from './layerStatus';

const staleFixtureLayer = (id: string, type: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem => ({
  id,
  kind: 'effect',
  type,
  name: id,
  enabled: true,
  opacity: 1,
  blendMode: 'normal',
  parameters,
  ...extra,
});

const editParams = { model: 'fal:edit', prompt: 'a red door', seed: 7, assetId: 'asset-e' };
const outpaintParams = { model: 'fal:outpaint', prompt: 'more sky', assetId: 'asset-o', outputMode: 'image' };
const matteParams = { regionMode: 'auto', assetId: 'asset-m' };

const editStaleLayer = (id: string, patch: Record<string, unknown>) =>
  useLayerStackStore.setState((s) => ({ items: s.items.map((i) => (i.id === id ? { ...i, parameters: { ...(i.parameters as object), ...patch } } : i)) }));

// A stack whose three generated results were made, bottom up, from the inputs they hold now.
async function freshStaleFixture(): Promise<void> {
  useLayerStackStore.setState({
    items: [
      staleFixtureLayer('B', 'filter', { effectType: 'blur', blurRadius: 2 }, { order: 0 }),
      staleFixtureLayer('E', 'ai_edit', { ...editParams }, { order: 1 }),
      staleFixtureLayer('O', 'ai_outpaint', { ...outpaintParams }, { order: 2 }),
      staleFixtureLayer('M', 'smart_mask', { ...matteParams }, { order: 3 }),
    ],
  });
  editStaleLayer('E', { lastCacheKey: staleKey('edit', await upstreamHash('E'), editParams) });
  editStaleLayer('O', { lastCacheKey: staleKey('outpaint', await upstreamHash('O'), outpaintParams) });
  editStaleLayer('M', { lastCacheKey: matteCacheKey(await upstreamHash('M'), matteParams) });
}

beforeEach(async () => {
  useImageStore.setState({ imagePath: '/photos/door.png' });
  useLayerStatusStore.setState({ staleIds: [] });
  await freshStaleFixture();
});
afterEach(() => useImageStore.setState({ imagePath: null }));

describe('stale generated results', () => {
  it.each([
    ['nothing changed', [], () => {}],
    // A result reads everything below it, generated layers included.
    ['the edit prompt changed', ['E', 'O', 'M'], () => editStaleLayer('E', { prompt: 'a blue door' })],
    ['the outpaint padding changed', ['O', 'M'], () => editStaleLayer('O', { paddingTop: 0.5 })],
    ['the matte model changed', ['M'], () => editStaleLayer('M', { modelId: 'other-matte-v2' })],
    ['a layer below all of them changed', ['E', 'O', 'M'], () => editStaleLayer('B', { blurRadius: 3 })],
    ['the source image changed', ['E', 'O', 'M'], () => useImageStore.setState({ imagePath: '/photos/other.png' })],
  ] as [string, string[], () => void][])('when %s the stale layers are %j', async (_name, expected, change) => {
    change();
    expect((await staleLayerIds()).sort()).toEqual([...expected].sort());
  });

  it('a layer without a result is never stale', async () => {
    editStaleLayer('M', { assetId: undefined, modelId: 'other-matte-v2' });
    expect(await staleLayerIds()).toEqual([]);
  });

  it('the layers panel marks follow the stack while the panel watches them', async () => {
    const stop = useLayerStatusStore.subscribe(() => {});
    try {
      await staleMarksSettled();
      expect(useLayerStatusStore.getState().staleIds).toEqual([]);
      editStaleLayer('O', { prompt: 'more sea' });
      await staleMarksSettled();
      expect(useLayerStatusStore.getState().staleIds).toEqual(['O', 'M']);
      editStaleLayer('O', { prompt: 'more sky' });
      await staleMarksSettled();
      expect(useLayerStatusStore.getState().staleIds).toEqual([]);
    } finally {
      stop();
    }
  });
});
