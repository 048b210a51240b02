// @vitest-environment happy-dom
// Renders in flight while the page goes away (a reload or a navigation): the requests the page
// aborts end quietly, and a host that is really gone is still reported.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { renderStack, resetRenderClientForTests } = await import('./renderClient');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { clearLogRing, recentLogRecords } = await import('../shell/logger');

const frame = { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData;
const items = [{ id: 'a', kind: 'effect' as const, type: 'filter', name: 'a', enabled: true, parameters: {} }];
const FAILED_FETCH = 'the editor is not reachable: Failed to fetch';

type Leave = 'pagehide' | 'beforeunload' | 'beforeunload held' | null;
function leave(how: Leave): void {
  if (how === 'pagehide') window.dispatchEvent(new Event('pagehide'));
  if (how === 'beforeunload') window.dispatchEvent(new Event('beforeunload', { cancelable: true }));
  if (how === 'beforeunload held') {
    const hold = (event: Event) => event.preventDefault();
    window.addEventListener('beforeunload', hold);
    window.dispatchEvent(new Event('beforeunload', { cancelable: true }));
    window.removeEventListener('beforeunload', hold);
  }
}

beforeEach(() => {
  fake.reset();
  resetRenderClientForTests();
  useErrorBannerStore.setState({ entries: [] });
  clearLogRing();
});
// The page is shown again (as after a return from the back-forward cache).
afterEach(() => {
  window.dispatchEvent(new Event('pageshow'));
});

describe('a render in flight while the page goes away', () => {
  it.each<[string, Leave, unknown, string | null]>([
    ['a reload: the aborted request ends quietly', 'pagehide', FAILED_FETCH, null],
    ['a navigation asked for: the aborted request ends quietly', 'beforeunload', FAILED_FETCH, null],
    ['a reload while the answer is read: the aborted read ends quietly', 'beforeunload', new TypeError('network error'), null],
    ['an aborted request ends quietly', null, new DOMException('The user aborted a request.', 'AbortError'), null],
    ['an unreachable editor while the page stays is reported', null, FAILED_FETCH, FAILED_FETCH],
    ['a navigation a handler held back leaves an unreachable editor reported', 'beforeunload held', FAILED_FETCH, FAILED_FETCH],
    ["the renderer's own failure during a reload is still reported", 'pagehide', 'render refused', 'render refused'],
  ])('%s', async (_name, how, failure, reported) => {
    const fails: (() => void)[] = [];
    fake.on('render_effect_stack', () => new Promise((_resolve, reject) => fails.push(() => reject(failure))));
    const clientReported = renderStack({ items, scale: 0.5, imageData: frame });
    const callerReported = renderStack({ items, scale: 0.5, imageData: frame, errorReporting: 'caller' });
    await vi.waitFor(() => expect(fake.named('render_effect_stack')).toHaveLength(2));
    leave(how);
    for (const fail of fails) fail();
    const [client, caller] = await Promise.all([clientReported, callerReported]);
    const banners = useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail]);
    const logged = recentLogRecords().filter((r) => r.level === 'error').map((r) => r.message);
    if (reported === null) {
      expect([client.cancelled, client.failure, caller.cancelled, caller.failure, banners, logged]).toEqual([true, undefined, true, undefined, [], []]);
    } else {
      expect([client.cancelled, client.failure, caller.cancelled, caller.failure, banners, logged]).toEqual([undefined, reported, undefined, reported, [['Render failed', reported]], [reported]]);
    }
  });
});
