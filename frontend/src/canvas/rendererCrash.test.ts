import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { handleRendererCrash, openLogFolder, resetRendererCrashesForTests } = await import('./rendererCrash');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { walkItems } = await import('../documents/mediaLayers');

type Item = import('../stores/layerStackStore').StackItem;

beforeEach(() => {
  fake.reset();
  resetRendererCrashesForTests();
  useErrorBannerStore.setState({ entries: [] });
});

describe('renderer crashes', () => {
  it('disables every layer and group member from the third crash on, leaving the nodes of a 3D scene as they were', () => {
    const node = { id: 'n', kind: 'effect', nodeType: 'mesh', enabled: true } as Item;
    const group: Item = { id: 'g', kind: 'group', enabled: true, children: [{ id: 'c', kind: 'effect', type: 'glow', enabled: true }] };
    const scene: Item = { id: 's', kind: 'scene3d', enabled: true, children: [node] };
    useLayerStackStore.setState({ items: [group, scene] });
    for (const at of [0, 3000, 6000]) handleRendererCrash({ error: 'RENDERER_CRASH: x', source: 'test' }, at);
    const [g, s] = useLayerStackStore.getState().items;
    expect([g.enabled, g.children![0].enabled, s.enabled]).toEqual([false, false, false]);
    expect(s.children).toEqual([node]);
  });

  it.each([
    ['a mask', (layer: Item): Item => ({ id: 'h', kind: 'effect', type: 'glow', enabled: true, mask: { children: [layer] } })],
    ['an older document\'s mask', (layer: Item): Item => ({ id: 'h', kind: 'effect', type: 'glow', enabled: true, maskChildren: [layer] })],
    ['a mask inside a group', (layer: Item): Item => ({ id: 'g', kind: 'group', enabled: true, children: [{ id: 'h', kind: 'effect', type: 'glow', enabled: true, mask: { children: [layer] } }] })],
  ])('disables the layers inside %s from the third crash on', (_where, holding) => {
    useLayerStackStore.setState({ items: [holding({ id: 'm', kind: 'effect', type: 'glow', enabled: true })] });
    for (const at of [0, 3000, 6000]) handleRendererCrash({ error: 'RENDERER_CRASH: x', source: 'test' }, at);
    const switches = [...walkItems(useLayerStackStore.getState().items)].map((item) => [item.id, item.enabled]);
    expect(switches.filter(([id]) => id === 'm')).toEqual([['m', false]]);
    expect(switches.every(([, enabled]) => enabled === false)).toBe(true);
  });
});

describe('Open log', () => {
  it.each([
    ['the opener refuses the folder', 'get_log_directory', 'plugin:opener|open_path', 'Not allowed to open path /x/logs'],
    ['the folder cannot be named', 'plugin:opener|open_path', 'get_log_directory', 'cannot determine the log folder'],
  ])('tells the user when %s', async (_case, answering, failing, error) => {
    fake.on(answering, () => '/x/logs');
    fake.on(failing, () => {
      throw error;
    });
    await openLogFolder();
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([`Couldn't open the log directory: ${error}`]);
  });

  it('opens the folder the log directory command names', async () => {
    fake.on('get_log_directory', () => '/x/logs');
    await openLogFolder();
    expect(fake.named('plugin:opener|open_path').map((c) => c.args)).toEqual([{ path: '/x/logs' }]);
    expect(useErrorBannerStore.getState().entries).toEqual([]);
  });
});
