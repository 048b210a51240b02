// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { setLogForwarder } from '../../shell/logger';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { DEFAULT_FILTERS, DEFAULT_LOADED } from './model';
import { StockMediaPanel } from './StockMediaPanel';
import { useImageStore } from '../../stores/imageStore';
import { resetModelCaches, useStockMediaStore, useStockModelStore } from './stores';

setLogForwarder(async () => null);

beforeEach(() => {
  resetBridge();
  resetModelCaches();
  handlers.set('search_stock_media', ({ page }) => ({ items: [], page, expiresAt: Date.now() + 60_000, hasMore: false }));
  handlers.set('list_stock_models', () => []);
  useStockMediaStore.setState({ items: [], query: '', kind: 'photo', category: null, initialized: false, filters: { ...DEFAULT_FILTERS }, loadedFilters: { ...DEFAULT_LOADED } });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const CHAIR = { id: 'chair', title: 'Chair', category: 'furniture', thumbnailUrl: '', description: '', creator: 'Rob', polycount: null };

/** The chair model with texture variants of `resolutions`, a source image and a canvas under every point; answers the canvas. */
function chairOverCanvas(resolutions: string[], bytes: number): HTMLElement {
  handlers.set('list_stock_models', () => [CHAIR]);
  handlers.set('stock_model_variants', () => resolutions.map((resolution) => ({ resolution, bytes })));
  handlers.set('import_stock_model', () => ({ assetId: 'm1', filename: 'chair.glb' }));
  useStockModelStore.setState({ initialized: false, loading: false, catalog: [], results: [], download: null, selectedId: null });
  useStockMediaStore.setState({ importing: false });
  useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
  const canvas = document.createElement('div');
  canvas.setAttribute('data-tour-id', 'canvas');
  document.body.appendChild(canvas);
  vi.spyOn(document, 'elementFromPoint').mockReturnValue(canvas);
  return canvas;
}

/** Drags a card onto the canvas with the primary button. */
async function dragOntoCanvas(card: HTMLElement): Promise<void> {
  fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
  fireEvent.pointerMove(card, { clientX: 40, clientY: 40 });
  await act(async () => {
    window.dispatchEvent(new PointerEvent('pointerup', { clientX: 40, clientY: 40 }));
  });
}

it('switching from photos to videos searches for the text in the box', () => {
  render(<StockMediaPanel />);
  fireEvent.change(screen.getByLabelText('Search stock media'), { target: { value: 'waterfall' } });
  fireEvent.click(screen.getByRole('tab', { name: 'Videos' }));
  expect(calls.filter((c) => c.name === 'search_stock_media').at(-1)?.args).toMatchObject({ query: 'waterfall', kind: 'video' });
});

it('a model card opens the 3D preview on a double click and imports the model when dragged onto the canvas', async () => {
  const canvas = chairOverCanvas(['2k'], 10);
  render(<StockMediaPanel />);
  fireEvent.click(screen.getByRole('tab', { name: '3D models' }));
  const card = await screen.findByRole('listitem', { name: 'Chair' });
  fireEvent.doubleClick(card);
  await waitFor(() => expect(calls.find((c) => c.name === 'load_stock_model_preview')?.args).toMatchObject({ id: 'chair' }));
  await dragOntoCanvas(card);
  await waitFor(() => expect(calls.find((c) => c.name === 'import_stock_model')?.args).toMatchObject({ id: 'chair', resolution: '2k' }));
  canvas.remove();
});

it('a failed model download offers Retry in the details, which downloads again and leaves the focus on "Add to project"', async () => {
  handlers.set('list_stock_models', () => [CHAIR]);
  handlers.set('stock_model_variants', () => [{ resolution: '2k', bytes: 10 }]);
  let failures = 1;
  let finish = () => {};
  const second = new Promise((resolve) => (finish = () => resolve({ assetId: 'm1', filename: 'chair.glb' })));
  handlers.set('import_stock_model', () => (failures-- > 0 ? Promise.reject('connection reset') : second));
  useStockModelStore.setState({ initialized: false, loading: false, catalog: [], results: [], download: null, selectedId: null });
  useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
  render(<StockMediaPanel />);
  fireEvent.click(screen.getByRole('tab', { name: '3D models' }));
  fireEvent.click(await screen.findByRole('listitem', { name: 'Chair' }));
  const add = await screen.findByRole('button', { name: 'Add to project' });
  await waitFor(() => expect((add as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(add);
  const alert = await screen.findByText('connection reset');
  // Retry by keyboard: the alert goes with the button, and the focus stays in the details on
  // "Add to project", which stays focusable while the model downloads.
  const retry = within(alert.closest('[role="alert"]') as HTMLElement).getByRole('button', { name: 'Retry' });
  retry.focus();
  fireEvent.click(retry);
  await waitFor(() => expect(calls.filter((c) => c.name === 'import_stock_model')).toHaveLength(2));
  await waitFor(() => expect(screen.queryByText('connection reset')).toBeNull());
  expect(document.activeElement).toBe(add);
  expect([(add as HTMLButtonElement).disabled, add.getAttribute('aria-busy')]).toEqual([false, 'true']);
  finish();
  await waitFor(() => expect(add.getAttribute('aria-busy')).toBe('false'));
});

it('keeps a chosen texture resolution for its own model only', async () => {
  handlers.set('list_stock_models', () =>
    ['chair', 'table'].map((id) => ({ id, title: id, category: 'furniture', thumbnailUrl: '', description: '', creator: 'Rob', polycount: null })),
  );
  handlers.set('stock_model_variants', () => ['1k', '2k', '4k'].map((resolution) => ({ resolution, bytes: 1 })));
  useStockModelStore.setState({ initialized: false, loading: false, catalog: [], results: [], download: null, selectedId: null });
  render(<StockMediaPanel />);
  fireEvent.click(screen.getByRole('tab', { name: '3D models' }));
  const resolution = async () => {
    const select = (await screen.findByRole('combobox', { name: 'Model texture resolution' })) as HTMLSelectElement;
    await waitFor(() => expect(select.disabled).toBe(false));
    return select;
  };
  fireEvent.click(await screen.findByRole('listitem', { name: 'chair' }));
  fireEvent.change(await resolution(), { target: { value: '4k' } });
  fireEvent.click(screen.getByRole('listitem', { name: 'table' }));
  await waitFor(async () => expect((await resolution()).value).toBe('2k'));
  fireEvent.click(screen.getByRole('listitem', { name: 'table' }));
  fireEvent.click(screen.getByRole('listitem', { name: 'chair' }));
  await waitFor(async () => expect((await resolution()).value).toBe('4k'));
});

it.each([' ', 'Enter'])('selects a focused model card with %j and keeps the key from the editor behind it (Space started the timeline)', async (key) => {
  handlers.set('list_stock_models', () => [CHAIR]);
  handlers.set('stock_model_variants', () => [{ resolution: '2k', bytes: 10 }]);
  useStockModelStore.setState({ initialized: false, loading: false, catalog: [], results: [], download: null, selectedId: null });
  render(<StockMediaPanel />);
  fireEvent.click(screen.getByRole('tab', { name: '3D models' }));
  const card = await screen.findByRole('listitem', { name: 'Chair' });
  const reached: string[] = [];
  const listener = (e: KeyboardEvent) => reached.push(e.key);
  window.addEventListener('keydown', listener);
  try {
    fireEvent.keyDown(card, { key, code: key === ' ' ? 'Space' : key });
  } finally {
    window.removeEventListener('keydown', listener);
  }
  expect(useStockModelStore.getState().selectedId).toBe('chair');
  expect(reached).toEqual([]);
});

it('a model dragged onto the canvas while its details show takes the resolution chosen there', async () => {
  const canvas = chairOverCanvas(['1k', '2k', '4k'], 1);
  try {
    render(<StockMediaPanel />);
    fireEvent.click(screen.getByRole('tab', { name: '3D models' }));
    const card = await screen.findByRole('listitem', { name: 'Chair' });
    fireEvent.click(card);
    const select = (await screen.findByRole('combobox', { name: 'Model texture resolution' })) as HTMLSelectElement;
    await waitFor(() => expect(select.disabled).toBe(false));
    fireEvent.change(select, { target: { value: '4k' } });
    await dragOntoCanvas(card);
    await waitFor(() => expect(calls.find((c) => c.name === 'import_stock_model')?.args).toMatchObject({ id: 'chair', resolution: '4k' }));
  } finally {
    canvas.remove();
  }
});

// The native side passes the stock library's JSON on as it came: the panel keeps working on
// what it can read of it, and reports an answer without a list of items as invalid.
it.each([
  {
    what: 'members of the wrong types',
    items: [
      { id: 7, kind: 'photo', title: { text: 'Lake' }, width: '1920', height: 1080, duration: null, thumbnailUrl: 5, creator: ['A'] },
      { id: 10, kind: 'photo', title: 'Forest', width: 640, height: 480, duration: null },
    ],
    cards: ['', 'Forest'],
    error: null,
  },
  {
    what: 'entries that are no results',
    items: [null, { id: '8', kind: 'photo', title: 'Id as text' }, { id: 9, kind: 'sound', title: 'Unknown kind' }, { id: 10, kind: 'photo', title: 'Forest' }],
    cards: ['Forest'],
    error: null,
  },
  { what: 'items that are no list', items: 5, cards: [], error: 'Stock media returned an invalid response.' },
])('reads an answer with $what', async ({ items, cards, error }) => {
  handlers.set('search_stock_media', ({ page }) => ({ items, page, expiresAt: Date.now() + 60_000, hasMore: false }));
  render(<StockMediaPanel />);
  const panel = screen.getByRole('region', { name: 'Stock media library' });
  await waitFor(() => expect(useStockMediaStore.getState()).toMatchObject({ initialized: true, loading: false }));
  const grid = within(panel).queryByRole('list', { name: 'Stock media results' });
  const shown = grid ? within(grid).getAllByRole('listitem').map((c) => c.textContent) : [];
  expect(shown.map((t) => t?.replace(/\d+ × \d+$/, ''))).toEqual(cards);
  if (error) expect(within(panel).getByRole('alert').textContent).toContain(error);
  else expect(within(panel).queryByRole('alert')).toBeNull();
});
