// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { setLogForwarder } from '../../shell/logger';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { DEFAULT_FILTERS, DEFAULT_LOADED } from './model';
import { StockMediaPanel } from './StockMediaPanel';
import { useStockMediaStore } from './stores';

setLogForwarder(async () => null);

beforeEach(() => {
  resetBridge();
  handlers.set('search_stock_media', ({ page }) => ({ items: [], page, expiresAt: Date.now() + 60_000, hasMore: false }));
  handlers.set('list_stock_models', () => []);
  useStockMediaStore.setState({ items: [], query: '', kind: 'photo', category: null, initialized: false, filters: { ...DEFAULT_FILTERS }, loadedFilters: { ...DEFAULT_LOADED } });
});
afterEach(cleanup);

it('switching from photos to videos searches for the text in the box', () => {
  render(<StockMediaPanel />);
  fireEvent.change(screen.getByLabelText('Search stock media'), { target: { value: 'waterfall' } });
  fireEvent.click(screen.getByRole('tab', { name: 'Videos' }));
  expect(calls.filter((c) => c.name === 'search_stock_media').at(-1)?.args).toMatchObject({ query: 'waterfall', kind: 'video' });
});
