import { beforeEach, describe, expect, it, vi } from 'vitest';

// The native side as far as pasting needs it: the asset store and the loaded video sources,
// which closing or replacing the document empties.
const host = { assets: new Set<string>(), videos: new Set<string>() };
vi.mock('../bridge', () => ({
  invoke: async (name: string, args: Record<string, string>) => {
    if (name === 'get_asset_meta') return host.assets.has(args.assetId) ? { assetId: args.assetId } : null;
    if (name === 'get_video_working_path') {
      if (!host.videos.has(args.videoId)) throw `video source not loaded: ${args.videoId}`;
      return `/media/${args.videoId}.mp4`;
    }
    return null;
  },
  listen: async () => () => {},
  capabilities: {},
}));

const { copyCommand, pasteCommand } = await import('./commandsShell');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useHistoryStore, setHistoryBinding, emptySnapshot } = await import('../history/historyStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { setLogForwarder } = await import('./logger');
const actions = await import('../layers/actions');
import type { StackItem } from '../stores/layerStackStore';
setLogForwarder(async () => null);

const image: StackItem = {
  id: 'img',
  kind: 'effect',
  type: 'image',
  name: 'Image',
  enabled: true,
  order: 0,
  parameters: { sourceKind: 'image', assetId: 'asset-sha256-red', assetFilename: 'red.png', assetWidth: 200, assetHeight: 120 },
};
const video: StackItem = {
  id: 'vid',
  kind: 'effect',
  type: 'image',
  name: 'Video',
  enabled: true,
  order: 0,
  parameters: { sourceKind: 'video', videoId: 'video-1', videoPath: '/media/clip.mp4', videoFilename: 'clip.mp4' },
};
const blur: StackItem = { id: 'blur', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, order: 0, parameters: {} };
// An image layer inside a group, with an image-mapped effect in its mask.
const grouped: StackItem = {
  id: 'grp',
  kind: 'group',
  name: 'Group 1',
  enabled: true,
  children: [{ ...blur, id: 'inner', mask: { id: 'mask-1', children: [{ ...blur, id: 'field', parameters: { displacementMapAssetId: 'asset-sha256-map' } }] } } as StackItem],
};

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  setHistoryBinding({ takeSnapshot: () => ({ ...emptySnapshot(), items: useLayerStackStore.getState().items }), applySnapshot: async () => {} });
  useTimelineStore.getState().setPreviewMode('still');
  useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
});

/** Copies the layer in a document whose stores hold its media, then switches to a document
 * whose stores hold `kept`, and pastes there. */
async function copyThenPasteElsewhere(layer: StackItem, kept: { assets?: string[]; videos?: string[] }) {
  host.assets = new Set(['asset-sha256-red', 'asset-sha256-map']);
  host.videos = new Set(['video-1']);
  useLayerStackStore.setState({ items: [layer], selectedEffectId: layer.id, selectedEffectIds: [layer.id], layerClipboard: [] });
  copyCommand(false);
  host.assets = new Set(kept.assets ?? []);
  host.videos = new Set(kept.videos ?? []);
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  useHistoryStore.getState().resetHistory();
  await pasteCommand();
}

describe('pasting layers into another document', () => {
  const cases: [string, StackItem, string, { assets?: string[]; videos?: string[] }][] = [
    ['an image layer', image, '"red.png"', { assets: ['asset-sha256-red'] }],
    ['a video layer', video, '"clip.mp4"', { videos: ['video-1'] }],
    ['a group whose mask layer needs a map asset', grouped, '"asset-sha256-map"', { assets: ['asset-sha256-map'] }],
  ];
  it.each(cases)('refuses %s whose media is gone, naming it, and pastes it once the media is there', async (_what, layer, named, kept) => {
    await copyThenPasteElsewhere(layer, {});
    expect(useLayerStackStore.getState().items).toEqual([]);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    const [entry] = useErrorBannerStore.getState().entries;
    expect(entry?.title).toBe("Couldn't paste layers");
    expect(entry?.detail).toContain(named);

    useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
    await copyThenPasteElsewhere(layer, kept);
    const items = useLayerStackStore.getState().items;
    expect(items).toHaveLength(1);
    expect(items[0].kind === 'group' ? items[0].children?.length : items[0].parameters).toEqual(layer.kind === 'group' ? 1 : layer.parameters);
    expect(useErrorBannerStore.getState().entries).toEqual([]);
  });
});

describe('pasting a mask into another document', () => {
  const { copyMaskOf, pasteMaskTo } = actions;
  // A layer whose mask holds a picture layer, and a layer without a mask to paste it onto.
  const masked: StackItem = { ...blur, id: 'masked', mask: { id: 'mask-2', children: [{ ...image, id: 'mask-image' }] } } as StackItem;
  const target: StackItem = { ...blur, id: 'target' };

  async function copyMaskThenPasteElsewhere(kept: string[]) {
    host.assets = new Set(['asset-sha256-red']);
    useLayerStackStore.setState({ items: [masked], selectedEffectId: null, selectedEffectIds: [], maskGroupClipboard: null });
    copyMaskOf('masked');
    host.assets = new Set(kept);
    useLayerStackStore.setState({ items: [target], selectedEffectId: null, selectedEffectIds: [] });
    useHistoryStore.getState().resetHistory();
    return pasteMaskTo('target');
  }

  it('refuses a mask whose layers need media that is gone, naming it, and pastes it once the media is there', async () => {
    expect(await copyMaskThenPasteElsewhere([])).toBe(false);
    expect(useLayerStackStore.getState().items).toEqual([target]);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    const [entry] = useErrorBannerStore.getState().entries;
    expect(entry?.title).toBe("Couldn't paste mask");
    expect(entry?.detail).toContain('"red.png"');

    useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
    expect(await copyMaskThenPasteElsewhere(['asset-sha256-red'])).toBe(true);
    const pasted = useLayerStackStore.getState().items[0].mask as { children: StackItem[] } | undefined;
    expect(pasted?.children.map((c) => c.parameters)).toEqual([image.parameters]);
    expect(useErrorBannerStore.getState().entries).toEqual([]);
  });
});
