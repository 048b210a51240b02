// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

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

describe('the activity sampler while consented', () => {
  const signedOut = { status: 'signed_out' as const };
  const source = { width: 1, height: 1, data: new Uint8ClampedArray(4) } as unknown as ImageData;
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // 10 s of editing are held when the session changes; the next sample, with the source
  // gone, would flush them as "1_15s". A reset sampler holds nothing and starts over.
  it.each([
    ['is reset by signing in', signedOut, signedIn, []],
    ['is reset by signing out', signedIn, signedOut, []],
    ['keeps its activity without a sign-in change', signedOut, signedOut, [['workflow_activity', '1_15s']]],
  ] as const)('%s', async (_name, before, after, expected) => {
    const { useImageStore } = await import('../stores/imageStore');
    vi.useFakeTimers();
    client.resetAnalyticsClientForTests(() => Date.now());
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    handlers.set('product_analytics_track', () => null);
    handlers.set('product_analytics_flush', () => null);
    useAuthStore.setState({ session: before as never });
    useSettingsStore.getState().setShareUsageAnalytics(true);
    useImageStore.setState({ imageData: source });
    render(<UsageAnalyticsSync />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(client.isAnalyticsEnabled()).toBe(true);
    client.markProjectEdited();
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    await act(async () => useAuthStore.setState({ session: after as never }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(client.isAnalyticsEnabled()).toBe(true);
    useImageStore.setState({ imageData: null });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    const events = callsOf('product_analytics_track').map((c) => c.args.event as { event_type: string; properties: { duration_bucket?: string } });
    expect(events.map((e) => [e.event_type, e.properties.duration_bucket])).toEqual(expected);
    const accounts = callsOf('product_analytics_configure').map((c) => c.args.accountId);
    expect(accounts.at(-1)).toBe(after.status === 'signed_in' ? 'acct-1' : null);
  });
});
