import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { setLogForwarder } from '../../shell/logger';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { addStockMedia, addStockModel, cancelModelDownload } from './add';
import { acceptedStockCredit, categoryTree, modelPageUrl, passesLoaded, pickResolution, sentFilters, DEFAULT_FILTERS, DEFAULT_LOADED, type StockItem, type StockModel } from './model';
import { resetModelCaches, useStockMediaStore, useStockModelStore } from './stores';

setLogForwarder(async () => null);

const item = (id: number, over: Partial<StockItem> = {}): StockItem => ({
  id,
  kind: 'photo',
  title: `Photo ${id}`,
  width: 1920,
  height: 1080,
  duration: null,
  thumbnailUrl: 'data:image/png;base64,',
  previewUrl: 'data:image/png;base64,',
  downloadUrl: `https://cdn.example/${id}.jpg`,
  creator: 'Ana',
  creatorUrl: 'https://pixabay.com/users/ana-1/',
  sourceUrl: `https://pixabay.com/photos/${id}/`,
  ...over,
});
const searches = () => calls.filter((c) => c.name === 'search_stock_media');

beforeEach(() => {
  resetBridge();
  resetModelCaches();
  useStockMediaStore.setState({ items: [], page: 0, hasMore: false, expiresAt: 0, selectedId: null, query: '', kind: 'photo', category: null, loading: false, filters: { ...DEFAULT_FILTERS }, loadedFilters: { ...DEFAULT_LOADED } });
  useStockModelStore.setState({ download: null });
  useImageStore.setState({ originalImageData: null, imagePath: null });
  useLayerStackStore.setState({ items: [] });
  useProjectStore.setState({ currentProject: null });
});

describe('stock search', () => {
  it('takes the failure of the last search away while a new search runs', async () => {
    handlers.set('search_stock_media', () => Promise.reject(new Error('Could not reach the stock media library. Please try again.')));
    await useStockMediaStore.getState().search('red');
    expect(useStockMediaStore.getState().error).toBe('Could not reach the stock media library. Please try again.');
    let answer!: (a: unknown) => void;
    handlers.set('search_stock_media', () => new Promise((r) => (answer = r)));
    const retried = useStockMediaStore.getState().search();
    expect(useStockMediaStore.getState()).toMatchObject({ loading: true, error: null });
    answer({ items: [item(1)], page: 1, expiresAt: Date.now() + 60_000, hasMore: false });
    await retried;
    expect(useStockMediaStore.getState()).toMatchObject({ loading: false, error: null, items: [item(1)] });
  });

  it('sends a long query as its first 100 characters and only the set filters', async () => {
    handlers.set('search_stock_media', () => ({ items: [item(1)], page: 1, expiresAt: Date.now() + 60_000, hasMore: true }));
    useStockMediaStore.setState({ filters: { ...DEFAULT_FILTERS, order: 'latest', minWidth: 800, videoType: 'film' } });
    await useStockMediaStore.getState().search(`  ${'a'.repeat(150)}  `);
    expect(searches()[0].args).toEqual({ query: 'a'.repeat(100), kind: 'photo', category: null, page: 1, filters: { order: 'latest', minWidth: 800 } });
    expect(useStockMediaStore.getState().selectedId).toBe(1);
  });

  // The native search counts characters, not UTF-16 units: half a pair is no text it can read.
  it.each([
    ['a pair across the cut', `${'a'.repeat(99)}😀${'b'.repeat(50)}`, `${'a'.repeat(99)}😀`],
    ['pairs only', '😀'.repeat(120), '😀'.repeat(100)],
  ])('cuts a long query at whole characters: %s', async (_, text, sent) => {
    handlers.set('search_stock_media', () => ({ items: [], page: 1, expiresAt: Date.now() + 60_000, hasMore: false }));
    await useStockMediaStore.getState().search(text);
    expect(searches()[0].args.query).toBe(sent);
  });

  it('never asks for a 22nd page', async () => {
    handlers.set('search_stock_media', ({ page }) => ({ items: [item(page as number)], page, expiresAt: Date.now() + 60_000, hasMore: true }));
    await useStockMediaStore.getState().search('sea');
    for (let i = 0; i < 25; i++) await useStockMediaStore.getState().loadMore();
    expect(searches().map((c) => c.args.page).at(-1)).toBe(21);
    expect(useStockMediaStore.getState()).toMatchObject({ hasMore: false, page: 21 });
    expect(useStockMediaStore.getState().items).toHaveLength(21);
  });

  it('drops an answer that a newer search overtook', async () => {
    let release: (v: unknown) => void = () => {};
    handlers.set('search_stock_media', ({ query }) =>
      query === 'slow' ? new Promise((r) => (release = () => r({ items: [item(9)], page: 1, expiresAt: 1, hasMore: false }))) : { items: [item(2)], page: 1, expiresAt: 1, hasMore: false },
    );
    const slow = useStockMediaStore.getState().search('slow');
    await useStockMediaStore.getState().search('fast');
    release(null);
    await slow;
    expect(useStockMediaStore.getState().items.map((i) => i.id)).toEqual([2]);
  });

  it('searches again instead of selecting an expired result', async () => {
    handlers.set('search_stock_media', () => ({ items: [item(1), item(2)], page: 1, expiresAt: Date.now() - 1, hasMore: false }));
    await useStockMediaStore.getState().search('sea');
    expect(await useStockMediaStore.getState().select(2)).toBe(false);
    expect(searches()).toHaveLength(2);
  });

  it('applying the filter form searches again only for new sent filters or a new box text', async () => {
    handlers.set('search_stock_media', () => ({ items: [item(1)], page: 1, expiresAt: Date.now() + 60_000, hasMore: false }));
    await useStockMediaStore.getState().search('sea');
    const loaded = { ...DEFAULT_LOADED, aspectRatio: '16:9' as const };
    await useStockMediaStore.getState().applyFilters({ ...DEFAULT_FILTERS }, loaded, ' sea ');
    expect(searches()).toHaveLength(1);
    await useStockMediaStore.getState().applyFilters({ ...DEFAULT_FILTERS }, loaded, 'forest ');
    expect(searches().map((c) => c.args.query)).toEqual(['sea', 'forest']);
  });

  it.each([
    ['16:9', { width: 1920, height: 1081 }, true],
    ['16:9', { width: 0, height: 0 }, false],
    ['16:9', { width: 1920, height: 1200 }, false],
    ['vertical', { width: 1080, height: 1920 }, true],
    ['horizontal', { width: 1000, height: 1000 }, false],
  ] as const)('with %s an item of %j passes: %s', (aspectRatio, size, passes) => {
    expect(passesLoaded(item(1, size), { ...DEFAULT_LOADED, aspectRatio })).toBe(passes);
  });

  it('needs a known length for video length bounds', () => {
    const loaded = { ...DEFAULT_LOADED, minDuration: 5, maxDuration: 20 };
    expect([null, 4, 12, 30].map((duration) => passesLoaded(item(1, { kind: 'video', duration }), loaded))).toEqual([false, false, true, false]);
    expect(sentFilters({ ...DEFAULT_FILTERS, color: 'red', videoType: 'film' }, 'video')).toEqual({ videoType: 'film' });
  });
});

describe('stock credits and addresses', () => {
  it.each([
    [{ provider: 'pixabay', id: 5, creator: 'A', creatorUrl: 'https://pixabay.com/users/a/', sourceUrl: 'https://pixabay.com/photos/5/' }, true],
    [{ provider: 'pixabay', id: 0, creator: 'A', creatorUrl: 'https://pixabay.com/u/', sourceUrl: 'https://pixabay.com/p/' }, false],
    [{ provider: 'pixabay', id: 5, creator: 'A', creatorUrl: 'http://pixabay.com/u/', sourceUrl: 'https://pixabay.com/p/' }, false],
    [{ provider: 'pixabay', id: 5, creator: 'A', creatorUrl: 'https://user:pw@pixabay.com/u/', sourceUrl: 'https://pixabay.com/p/' }, false],
    [{ provider: 'pixabay', id: 5, creator: 'A', creatorUrl: 'https://pixabay.com:444/u/', sourceUrl: 'https://pixabay.com/p/' }, false],
    [{ provider: 'pixabay', id: 5, creator: 'A', creatorUrl: 'https://pixabay.com.evil.example/u/', sourceUrl: 'https://pixabay.com/p/' }, false],
  ])('accepts the stored credit %j: %s', (credit, ok) => {
    expect(acceptedStockCredit(credit)).toBe(ok);
  });

  it('keeps a model id as one path segment of its page address', () => {
    const url = new URL(modelPageUrl('x/../y?z'));
    expect([url.host, url.pathname, url.search]).toEqual(['polyhaven.com', '/a/x%2F..%2Fy%3Fz', '']);
  });
});

describe('adding stock media', () => {
  const openImage = (accept: boolean) =>
    vi.fn(async (path: string) => {
      if (!accept) return false;
      useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData, imagePath: path });
      useLayerStackStore.setState({ items: [{ kind: 'effect', id: 'base', type: 'image', locked: true, parameters: { assetId: 'a' } }] });
      return true;
    });

  it.each([true, false])('with no image and no project creates "Untitled Project" (opener accepts: %s)', async (accept) => {
    const created: string[] = [];
    const closed = vi.fn(async () => true);
    useProjectStore.setState({
      createProject: async (name?: string) => {
        created.push(name ?? '');
        useProjectStore.setState({ currentProject: { name: name ?? '' } });
      },
      closeProject: closed,
    });
    handlers.set('download_stock_media', () => '/tmp/stock/7.jpg');
    const openImageByPath = openImage(accept);
    await addStockMedia(item(7), { openImageByPath, openVideoByPath: vi.fn() });
    expect(created).toEqual(['Untitled Project']);
    expect(openImageByPath).toHaveBeenCalledWith('/tmp/stock/7.jpg');
    if (accept) {
      expect(closed).not.toHaveBeenCalled();
      expect(useLayerStackStore.getState().items[0].parameters).toMatchObject({ sourceCredit: { provider: 'pixabay', id: 7, creator: 'Ana' } });
    } else {
      expect(closed).toHaveBeenCalledTimes(1);
    }
  });

  it('closes the project it created when the opener fails', async () => {
    const closed = vi.fn(async () => true);
    useProjectStore.setState({
      createProject: async (name?: string) => useProjectStore.setState({ currentProject: { name: name ?? '' } }),
      closeProject: closed,
    });
    handlers.set('download_stock_media', () => '/tmp/stock/8.jpg');
    const openImageByPath = vi.fn(async () => Promise.reject(new Error('decode failed')));
    await expect(addStockMedia(item(8), { openImageByPath, openVideoByPath: vi.fn() })).rejects.toThrow('decode failed');
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it('refuses when the project changed during the download', async () => {
    useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
    handlers.set('download_stock_media', () => {
      useImageStore.setState({ originalImageData: { width: 8, height: 8 } as ImageData });
      return '/tmp/x.jpg';
    });
    await expect(addStockMedia(item(1))).rejects.toThrow('The project changed during download. Choose Add to project again.');
    expect(calls.some((c) => c.name === 'import_asset_path')).toBe(false);
  });

  it.each([
    ['saved for the first time', (p: Record<string, unknown>) => ({ currentProject: { ...p }, projectPath: '/p/dunes.qvane' }), true],
    ['renamed', (p: Record<string, unknown>) => ({ currentProject: { ...p, name: 'Dunes at dusk' } }), true],
    ['replaced by another project', () => ({ currentProject: { id: 'proj-2', name: 'Untitled Project' } }), false],
  ])('an open project %s during the download', async (_name, change, added) => {
    useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
    useProjectStore.setState({ currentProject: { id: 'proj-1', name: 'Dunes' }, projectPath: null });
    useLayerStackStore.setState({ items: [] });
    handlers.set('download_stock_media', () => {
      useProjectStore.setState(change(useProjectStore.getState().currentProject as Record<string, unknown>) as never);
      return '/tmp/stock/3.jpg';
    });
    handlers.set('import_asset_path', () => ({ assetId: 'a3', width: 8, height: 8, filename: '3.jpg', mime: 'image/jpeg' }));
    const adding = addStockMedia(item(3));
    if (added) await adding;
    else await expect(adding).rejects.toThrow('The project changed during download. Choose Add to project again.');
    expect(useLayerStackStore.getState().items).toHaveLength(added ? 1 : 0);
  });
});

describe('stock models', () => {
  const model: StockModel = { id: 'chair', title: 'Chair', category: 'furniture/seating', thumbnailUrl: '', description: '', creator: 'Rob', polycount: 1200 };

  it.each([
    [['1k', '4k'], null, '1k'],
    [['1k', '2k', '4k'], null, '2k'],
    [['1k', '4k'], '4k', '4k'],
    [[], null, null],
  ])('variants %j (kept %s) default to %s', (resolutions, kept, expected) => {
    expect(pickResolution(resolutions.map((resolution) => ({ resolution, bytes: 1 })), kept)).toBe(expected);
  });

  it('adds nothing and shows no error when the download is cancelled', async () => {
    useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
    handlers.set('stock_model_variants', () => [{ resolution: '2k', bytes: 10 }]);
    let fail: (e: unknown) => void = () => {};
    handlers.set('import_stock_model', () => new Promise((_, reject) => (fail = reject)));
    handlers.set('cancel_stock_model', () => fail('cancelled'));
    const running = addStockModel(model, 'root');
    await vi.waitFor(() => expect(useStockModelStore.getState().download).not.toBeNull());
    await cancelModelDownload();
    expect(await running).toBe(false);
    expect(useLayerStackStore.getState().items).toEqual([]);
    expect(useStockModelStore.getState().download).toBeNull();
    const imported = calls.find((c) => c.name === 'import_stock_model')!.args;
    expect(imported.resolution).toBe('2k');
    expect(calls.find((c) => c.name === 'cancel_stock_model')!.args).toEqual({ requestId: imported.requestId });
  });

  it('ignores a second add while the first still looks up the model\'s variants', async () => {
    useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
    const answers: ((v: unknown) => void)[] = [];
    handlers.set('stock_model_variants', () => new Promise((r) => answers.push(r)));
    handlers.set('import_stock_model', () => ({ assetId: 'm1', filename: 'chair.glb' }));
    const first = addStockModel(model, 'root');
    const second = addStockModel({ ...model, id: 'table', title: 'Table' }, 'root');
    expect(answers.length).toBeGreaterThan(0);
    for (const answer of answers) answer([{ resolution: '2k', bytes: 10 }]);
    await Promise.all([first, second]);
    expect(calls.filter((c) => c.name === 'import_stock_model').map((c) => c.args.id)).toEqual(['chair']);
    expect(calls.filter((c) => c.name === 'stock_model_variants')).toHaveLength(1);
  });

  it('takes the library\'s own values of a catalogue entry as they come', async () => {
    handlers.set('list_stock_models', () => [
      { id: 'lamp', title: null, category: ['furniture', 'lighting'], tags: null, description: null, creator: '', polycount: null, thumbnailUrl: 't' },
      { id: 'rock', title: 'Rock', category: 'nature', tags: ['a'], description: 'Grey', creator: 'A, B', polycount: '12', thumbnailUrl: 'u' },
      { title: 'no id' },
    ]);
    useStockModelStore.setState({ initialized: false, loading: false, catalog: [], results: [] });
    await useStockModelStore.getState().initialize();
    const { catalog, error } = useStockModelStore.getState();
    expect(error).toBeNull();
    expect(catalog).toEqual([
      { id: 'lamp', title: 'lamp', category: 'furniture/lighting', thumbnailUrl: 't', description: '', creator: '', polycount: null },
      { id: 'rock', title: 'Rock', category: 'nature', thumbnailUrl: 'u', description: 'Grey', creator: 'A, B', polycount: null },
    ]);
    expect(categoryTree(catalog, catalog).map((n) => n.label)).toEqual(['furniture (1)', 'nature (1)']);
  });

  it('counts results under each category of the tree', () => {
    const other = { ...model, id: 'lamp', category: 'furniture/lighting' };
    const rock = { ...model, id: 'rock', category: 'nature' };
    const tree = categoryTree([model, other, rock], [model, other]);
    expect(tree.map((n) => [n.label, n.disabled])).toEqual([
      ['furniture (2)', false],
      ['nature (0)', true],
    ]);
    expect(tree[0].children.map((n) => n.label)).toEqual(['lighting (1)', 'seating (1)']);
  });
});
