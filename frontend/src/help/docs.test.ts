import { beforeEach, describe, expect, it, vi } from 'vitest';

const opened = vi.hoisted(() => ({ urls: [] as string[], fail: null as string | null }));
vi.mock('../bridge', () => ({
  invoke: async (name: string, args: { url: string }) => {
    if (name !== 'plugin:opener|open_url') return null;
    if (opened.fail) throw opened.fail;
    opened.urls.push(args.url);
    return null;
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { DOCUMENTATION_MAP, SECTION_KEYS, catalogueDocKeys, documentationUrl, openDocumentation } = await import('./docs');
const { FLAT_LEAVES } = await import('../effects/catalogue');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

const SITE = 'https://docs.quorvane.app';

beforeEach(() => {
  opened.urls = [];
  opened.fail = null;
  useErrorBannerStore.setState({ entries: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('documentation links', () => {
  it.each([
    [{ nodeId: 'effects.glitch.pixel_sort' }, '/reference/effects/glitch/pixel-sort'],
    [{ nodeId: 'effects.layer.filter.blur.filter.gaussian_blur' }, '/reference/effects/layer/filter/blur/filter/gaussian-blur'],
    [{ sectionId: 'midi-osc' }, '/reference/midi-osc'],
    [{ nodeId: 'effects.temporal_pixel_sort', sectionId: 'audio' }, '/reference/effects/temporal-pixel-sort'],
    [{ nodeId: 'effects.no_such_effect' }, '/reference'],
    [{ sectionId: 'Canvas' }, '/reference'],
    [{}, '/reference'],
  ])('%o opens %s', async (target, path) => {
    await openDocumentation(target);
    expect(opened.urls).toEqual([SITE + path]);
  });

  it('maps the thirty sections and every documentation key of the catalogue, each once', () => {
    const keys = catalogueDocKeys();
    expect(new Set(keys).size).toBe(keys.length);
    expect(SECTION_KEYS).toHaveLength(30);
    expect(DOCUMENTATION_MAP.size).toBe(30 + keys.length);
    for (const leaf of FLAT_LEAVES) {
      const own = (leaf.entry as { docKey?: string }).docKey;
      if (own) expect(DOCUMENTATION_MAP.has(`effects.${own}`)).toBe(true);
    }
    for (const key of keys) expect(documentationUrl(`effects.${key}`)).not.toBe(`${SITE}/reference`);
  });

  it('a failed open is reported', async () => {
    opened.fail = 'Not allowed to open url';
    await openDocumentation({ sectionId: 'tips' });
    const entries = useErrorBannerStore.getState().entries;
    expect(entries.map((e) => [e.title, e.detail])).toEqual([["Couldn't open online documentation", 'Not allowed to open url']]);
  });
});
