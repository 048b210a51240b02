// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../account/testBridge')).bridgeModule);
const { callsOf, handlers, resetBridge } = await import('../account/testBridge');
const client = await import('./analyticsClient');
const { UsageAnalyticsSync } = await import('./UsageAnalyticsSync');
const { useSettingsStore } = await import('../stores/settingsStore');
const { useAuthStore } = await import('../account/authStore');

const signedIn = { status: 'signed_in' as const, provider: 'quorvane' as const, account: { id: 'acct-1', email: 'a@b.cd', displayName: 'A' }, signedInAt: 'x' };

beforeEach(() => {
  resetBridge();
  client.resetAnalyticsClientForTests();
  handlers.set('product_analytics_begin_control', () => 'c');
  handlers.set('product_analytics_configure', () => ({ enabled: true, excluded: false, configurationToken: '3' }));
  handlers.set('product_analytics_set_activity_eligibility', () => null);
  useSettingsStore.getState().setShareUsageAnalytics(false);
  useAuthStore.setState({ session: { status: 'signed_out' } });
});
afterEach(() => cleanup());

it('follows consent and sign-in, and stops when unmounted', async () => {
  const view = render(<UsageAnalyticsSync />);
  await act(async () => {});
  await act(async () => useSettingsStore.getState().setShareUsageAnalytics(true));
  await act(async () => useAuthStore.setState({ session: signedIn as never }));
  await act(async () => useSettingsStore.getState().setShareUsageAnalytics(false));
  const sent = callsOf('product_analytics_configure').map((c) => [c.args.enabled, c.args.accountId]);
  expect(sent).toEqual([[false, null], [true, null], [true, 'acct-1'], [false, 'acct-1']]);
  expect(callsOf('product_analytics_begin_control')).toHaveLength(1);
  view.unmount();
  expect(client.isAnalyticsEnabled()).toBe(false);
});

it('a history reset begins a new project session', async () => {
  const { useHistoryStore } = await import('../history/historyStore');
  handlers.set('product_analytics_track', () => null);
  handlers.set('product_analytics_flush', () => null);
  render(<UsageAnalyticsSync />);
  await act(async () => useSettingsStore.getState().setShareUsageAnalytics(true));
  client.recordProjectCreated();
  client.markProjectEdited();
  act(() => useHistoryStore.getState().resetHistory('Loaded image', 'image_opened'));
  expect(client.captureAnalyticsSnapshot()).toMatchObject({ editedSinceOpen: false, editRevision: 0 });
  // The session's project is gone from the eligibility until a source or an edit brings it back.
  expect(callsOf('product_analytics_set_activity_eligibility').at(-1)?.args.eligible).toBe(false);
});
