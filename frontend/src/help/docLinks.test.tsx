// @vitest-environment happy-dom
// The documentation links of the layers panel's context menus open the page of the layer's
// effect, and the masking section from a mask's menu.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const opened = vi.hoisted(() => ({ urls: [] as string[] }));
vi.mock('../bridge', () => ({
  invoke: async (name: string, args: { url: string }) => {
    if (name === 'plugin:opener|open_url') opened.urls.push(args.url);
    return null;
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { LayersPanel } = await import('../layers/LayersPanel');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useToastStore } = await import('../stores/toastStore');
const { setLogForwarder } = await import('../shell/logger');
setLogForwarder(async () => null);

const SITE = 'https://docs.quorvane.app';

beforeEach(() => {
  opened.urls = [];
  useToastStore.setState({ toasts: [] });
  useLayerStackStore.setState({
    items: [
      { kind: 'effect', id: 'blur', type: 'filter', name: 'Soft', enabled: true, parameters: { effectType: 'gaussian_blur' } },
      { kind: 'effect', id: 'sort', type: 'pixel_sort', name: 'Sorted', enabled: true, parameters: {}, mask: { id: 'm', children: [] } },
    ],
    selectedEffectId: null,
    selectedEffectIds: [],
    maskCollapsedItemIds: [],
  });
});
afterEach(cleanup);

describe('documentation links of the layers panel', () => {
  it.each([
    ['Soft', 'Documentation', '/reference/effects/layer/filter/blur/filter/gaussian-blur'],
    ['Sorted', 'Documentation', '/reference/effects/glitch/pixel-sort'],
    ['Mask of Sorted', 'Go to masking documentation', '/reference/masking'],
  ])('the menu of %s: "%s" opens %s', async (row, item, path) => {
    render(<LayersPanel />);
    fireEvent.contextMenu(screen.getByRole('treeitem', { name: row }));
    fireEvent.click(await screen.findByText(item));
    await waitFor(() => expect(opened.urls).toEqual([SITE + path]));
    expect(useToastStore.getState().toasts).toEqual([]);
  });
});
