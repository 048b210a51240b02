import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../account/testBridge')).bridgeModule);
const { callsOf, handlers, resetBridge } = await import('../account/testBridge');
const client = await import('./analyticsClient');
const { ActivitySampler } = await import('./activitySampler');
const { useSettingsStore, analyticsConsentValid, loadSettings } = await import('../stores/settingsStore');

const REV = '0f8c2a4e-1b2c-4d3e-9f00-aabbccddeeff';
let now = 0;
const settle = () => new Promise((r) => setTimeout(r, 0));

function nativeCollecting(reply: Record<string, unknown> = { enabled: true, excluded: false, configurationToken: '7' }) {
  handlers.set('product_analytics_begin_control', () => 'control-1');
  handlers.set('product_analytics_configure', () => reply);
  handlers.set('product_analytics_set_activity_eligibility', () => null);
  handlers.set('product_analytics_track', () => null);
  handlers.set('product_analytics_flush', () => null);
}

async function enabledClient() {
  nativeCollecting();
  await client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: null });
  expect(client.isAnalyticsEnabled()).toBe(true);
}

const tracked = () => callsOf('product_analytics_track').map((c) => c.args.event as { event_type: string; properties: Record<string, unknown> });

beforeEach(() => {
  resetBridge();
  now = 100_000;
  client.resetAnalyticsClientForTests(() => now);
});

describe('consent in the settings store', () => {
  it('turning the switch off clears the fields and on makes a new revision', () => {
    const s = useSettingsStore.getState();
    s.setShareUsageAnalytics(true);
    const first = useSettingsStore.getState().usageAnalyticsConsentRevision;
    expect(analyticsConsentValid(useSettingsStore.getState())).toBe(true);
    useSettingsStore.getState().setShareUsageAnalytics(true);
    expect(useSettingsStore.getState().usageAnalyticsConsentRevision).toBe(first);
    useSettingsStore.getState().setShareUsageAnalytics(false);
    expect(useSettingsStore.getState()).toMatchObject({
      shareUsageAnalytics: false,
      usageAnalyticsDisclosureVersion: null,
      usageAnalyticsConsentRevision: null,
    });
    useSettingsStore.getState().setShareUsageAnalytics(true);
    expect(useSettingsStore.getState().usageAnalyticsConsentRevision).not.toBe(first);
  });
});

describe('stored consent', () => {
  it.each([
    ['is kept when whole', '2026-10-20', REV, true],
    ['of another disclosure version loads as none', '2026-10-21', REV, false],
    ['with an upper-case revision loads as none', '2026-10-20', REV.toUpperCase(), false],
  ])('%s', (_name, version, revision, kept) => {
    const loaded = loadSettings({ shareUsageAnalytics: true, usageAnalyticsDisclosureVersion: version, usageAnalyticsConsentRevision: revision });
    const fields = [loaded.shareUsageAnalytics, loaded.usageAnalyticsDisclosureVersion, loaded.usageAnalyticsConsentRevision];
    expect(fields).toEqual(kept ? [true, version, revision] : [false, null, null]);
  });
});

describe('configuration', () => {
  it('sends the request and keeps the token of an enabled reply', async () => {
    await enabledClient();
    expect(callsOf('product_analytics_configure')[0].args).toEqual({
      enabled: true,
      consentRevision: REV,
      accountId: null,
      controlId: 'control-1',
      requestRevision: 1,
      disclosureVersion: '2026-10-20',
    });
  });

  it.each([
    ['excluded', { enabled: true, excluded: true, configurationToken: '7' }],
    ['empty token', { enabled: true, excluded: false, configurationToken: '' }],
    ['disabled', { enabled: false, excluded: false, configurationToken: '7' }],
  ])('a reply that is %s leaves the client disabled', async (_name, reply) => {
    nativeCollecting(reply);
    await client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: null });
    expect(client.isAnalyticsEnabled()).toBe(false);
    await client.trackAnalyticsEvent({ event_type: 'project_saved', properties: {} });
    expect(tracked()).toEqual([]);
  });

  it('an invalid consent revision asks for no collection', async () => {
    nativeCollecting();
    await client.configureAnalytics({ enabled: true, consentRevision: REV.toUpperCase(), accountId: null });
    expect(callsOf('product_analytics_configure')[0].args).toMatchObject({ enabled: false, consentRevision: null });
    expect(client.isAnalyticsEnabled()).toBe(false);
  });

  it('a reply to an older request is dropped', async () => {
    nativeCollecting();
    const first = client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: null });
    const second = client.configureAnalytics({ enabled: false, consentRevision: null, accountId: null });
    await Promise.all([first, second]);
    expect(callsOf('product_analytics_configure').map((c) => c.args.requestRevision)).toEqual([2]);
    expect(client.isAnalyticsEnabled()).toBe(false);
  });

  it.each([
    ['fails', () => { throw new Error('no'); }],
    ['answers an empty id', () => ''],
  ])('when begin control %s analytics stays off for the page', async (_name, begin) => {
    nativeCollecting();
    handlers.set('product_analytics_begin_control', begin);
    await client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: null });
    handlers.set('product_analytics_begin_control', () => 'control-2');
    await client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: 'a' });
    expect(callsOf('product_analytics_begin_control')).toHaveLength(1);
    expect(callsOf('product_analytics_configure')).toHaveLength(0);
    expect(client.isAnalyticsEnabled()).toBe(false);
  });

  it('stopAnalytics disables and drops the token', async () => {
    await enabledClient();
    client.stopAnalytics();
    expect(client.isAnalyticsEnabled()).toBe(false);
  });
});

describe('tracking', () => {
  it('flushes after saves and exports only', async () => {
    await enabledClient();
    await client.trackAnalyticsEvent({ event_type: 'media_import_completed', properties: { media_kind: 'image' } });
    expect(callsOf('product_analytics_flush')).toHaveLength(0);
    await client.trackAnalyticsEvent({ event_type: 'project_saved', properties: {} });
    expect(callsOf('product_analytics_flush')).toHaveLength(1);
    expect(callsOf('product_analytics_track')[0].args.configurationToken).toBe('7');
  });

  it('tracks nothing during a guided tour and sends eligibility false', async () => {
    await enabledClient();
    client.recordProjectCreated();
    client.setAnalyticsTourActive(true);
    await client.trackAnalyticsEvent({ event_type: 'project_saved', properties: {} });
    client.recordProjectCreated();
    await settle();
    expect(tracked().map((e) => e.event_type)).toEqual(['project_created']);
    expect(callsOf('product_analytics_set_activity_eligibility').at(-1)?.args.eligible).toBe(false);
  });

  it('records project creation with its origin and initiator', async () => {
    await enabledClient();
    client.recordProjectCreated({ origin: 'media', initiatedBy: 'automatic' });
    client.recordProjectOpened('saved');
    await settle();
    expect(tracked()).toEqual([
      { event_type: 'project_created', properties: { origin: 'media', initiated_by: 'automatic' } },
      { event_type: 'project_opened', properties: { origin: 'saved', initiated_by: 'user' } },
    ]);
  });

  it.each([
    ['a user\'s image with no project', false, {}, [['project_created', 'media'], ['media_import_completed', 'image']]],
    ['into an open project', true, {}, [['media_import_completed', 'image']]],
    ['a preset demo photograph', false, { origin: 'example', recordProject: false }, []],
    ['an example of the editor\'s own', false, { origin: 'example', initiatedBy: 'automatic' }, [['project_created', 'example']]],
  ] as const)('a source opened as %s', async (_name, hadProject, options, events) => {
    await enabledClient();
    client.recordSourceOpened('image', hadProject, options);
    client.recordSourceOpenFailed(options);
    await settle();
    const failed = (options as { initiatedBy?: string }).initiatedBy === 'automatic' ? [] : [['operation_failed', 'media_import']];
    expect(tracked().map((e) => [e.event_type, e.properties.origin ?? e.properties.media_kind ?? e.properties.operation])).toEqual([
      ...events,
      ...failed,
    ]);
  });

  it('an import into the project records its kind, or a decode failure that goes on', async () => {
    await enabledClient();
    await expect(client.recordedImport('video', async () => 'layer')).resolves.toBe('layer');
    await expect(client.recordedImport('image', async () => Promise.reject(new Error('bad file')))).rejects.toThrow('bad file');
    await settle();
    expect(tracked()).toEqual([
      { event_type: 'media_import_completed', properties: { media_kind: 'video' } },
      { event_type: 'operation_failed', properties: { operation: 'media_import', error_code: 'decode' } },
    ]);
  });

  it('records one save of an unchanged project within 30 s but every first save', async () => {
    await enabledClient();
    client.recordProjectCreated();
    client.markProjectEdited();
    client.recordProjectSaved(true, client.captureAnalyticsSnapshot());
    client.recordProjectSaved(true, client.captureAnalyticsSnapshot());
    client.recordProjectSaved(false, client.captureAnalyticsSnapshot());
    now += 29_999;
    client.recordProjectSaved(false, client.captureAnalyticsSnapshot());
    now += 1;
    client.recordProjectSaved(false, client.captureAnalyticsSnapshot());
    await settle();
    const saves = tracked().filter((e) => e.event_type === 'project_saved');
    expect(saves.map((e) => e.properties.first_save)).toEqual([true, true, false]);
    expect(saves[0].properties.edited_since_open).toBe(true);
  });

  it('a save or export started before a consent change records nothing', async () => {
    await enabledClient();
    client.recordProjectCreated();
    const snapshot = client.captureAnalyticsSnapshot();
    await client.configureAnalytics({ enabled: true, consentRevision: REV, accountId: 'acct' });
    client.recordProjectSaved(true, snapshot);
    client.recordExportCompleted('image', 'png', 2, snapshot);
    await settle();
    expect(tracked().map((e) => e.event_type)).toEqual(['project_created']);
  });

  it('records an export with its duration bucket', async () => {
    await enabledClient();
    client.recordExportCompleted('video', 'mp4', 75, client.captureAnalyticsSnapshot());
    await settle();
    expect(tracked()[0]).toEqual({
      event_type: 'export_completed',
      properties: { media_kind: 'video', format: 'mp4', duration_bucket: '1_5m', edited_since_open: false },
    });
  });
});

describe('duration buckets', () => {
  it.each([
    [0.4, 'lt1s'], [Number.NaN, 'lt1s'], [1, '1_10s'], [9.99, '1_10s'], [10, '10_60s'],
    [59.9, '10_60s'], [60, '1_5m'], [75, '1_5m'], [300, 'gte5m'],
  ])('an export of %s s is %s', (seconds, bucket) => {
    expect(client.exportDurationBucket(seconds)).toBe(bucket);
  });

  it.each([[1000, '1_15s'], [15_000, '1_15s'], [15_001, '16_30s'], [30_000, '16_30s'], [30_001, '31_60s']])(
    '%s ms of activity is %s',
    (ms, bucket) => expect(client.activityDurationBucket(ms)).toBe(bucket),
  );
});

describe('ActivitySampler', () => {
  const editing = (t: number) => ({
    now: t, visible: true, sourceOpen: true, mode: 'still' as const, playing: false,
    canvasOutputActive: false, lastEditAt: t, automatic: false,
  });

  it('36 s of editing every 5 s emits one 16_30s event at 30,000 ms', () => {
    const emitted: unknown[] = [];
    const sampler = new ActivitySampler((e) => emitted.push({ at: t, e }));
    let t = 0;
    for (t = 0; t <= 36_000; t += 5_000) sampler.sample(editing(t));
    expect(emitted).toEqual([
      { at: 30_000, e: { event_type: 'workflow_activity', properties: { mode: 'still', activity_kind: 'editing', duration_bucket: '16_30s' } } },
    ]);
  });

  it('a gap over 15 s discards the accumulated time', () => {
    const emitted: unknown[] = [];
    const sampler = new ActivitySampler((e) => emitted.push(e));
    sampler.sample(editing(0));
    sampler.sample(editing(5_000));
    sampler.sample(editing(20_001));
    sampler.flush();
    expect(emitted).toEqual([]);
  });

  it('flushes on a change of mode and emits nothing under 1 s', () => {
    const emitted: { properties: Record<string, unknown> }[] = [];
    const sampler = new ActivitySampler((e) => emitted.push(e));
    sampler.sample(editing(0));
    sampler.sample(editing(5_000));
    sampler.sample({ ...editing(5_999), mode: 'video' });
    sampler.flush();
    expect(emitted.map((e) => [e.properties.mode, e.properties.duration_bucket])).toEqual([['still', '1_15s']]);
  });

  it.each([
    ['live playback with Canvas Output active', { mode: 'live' as const, playing: true, canvasOutputActive: true, lastEditAt: -Infinity }, 0],
    ['live playback in the editor only', { mode: 'live' as const, playing: true, canvasOutputActive: false, lastEditAt: -Infinity }, 1],
    ['a hidden page', { visible: false }, 0],
    ['an automatic session', { automatic: true }, 0],
  ])('%s', (_name, change, count) => {
    const emitted: unknown[] = [];
    const sampler = new ActivitySampler((e) => emitted.push(e));
    for (let t = 0; t <= 30_000; t += 5_000) sampler.sample({ ...editing(t), ...change });
    expect(emitted).toHaveLength(count);
  });
});
