import { describe, expect, it } from 'vitest';
import { setLogForwarder } from '../shell/logger';
import { loadSettings, settingsDefaults, useSettingsStore } from './settingsStore';

setLogForwarder(async () => null);

describe('settings loading', () => {
  it.each([
    [{ accentMode: 'cyan' }, 'accentMode', 'amber'],
    [{ accentMode: 'magenta' }, 'accentMode', 'amber'],
    [{ accentMode: 'rose' }, 'accentMode', 'rose'],
    [{ previewPlaybackMode: 'batched' }, 'previewPlaybackMode', 'frame_by_frame'],
    [{ frameCacheMaxGb: 500 }, 'frameCacheMaxGb', 128],
    [{ layerStackOrder: 'topFirst' }, 'layerStackOrder', 'bottom-to-top'],
    [{ showAudioTracks: 'yes' }, 'showAudioTracks', true],
    [{ defaultRenderQuality: 0.3 }, 'defaultRenderQuality', 1],
  ])('%o loads %s as %o', (stored, field, expected) => {
    expect(loadSettings(stored)[field as keyof ReturnType<typeof loadSettings>]).toEqual(expected);
  });

  it('drops obsolete fields, cleans effect lists and resets invalid consent', () => {
    const recents = Array.from({ length: 20 }, (_, i) => `fx.${i % 15}`);
    const out = loadSettings({
      gpuResidency: true,
      audioSectionCollapsed: true,
      recentEffectEndpointIds: recents,
      favoriteEffectEndpointIds: ['a', 'a', 3, 'b'],
      shareUsageAnalytics: true,
      usageAnalyticsDisclosureVersion: '2026-10-20',
      usageAnalyticsConsentRevision: 'not-a-uuid',
    }) as unknown as Record<string, unknown>;
    expect(out.gpuResidency).toBeUndefined();
    expect(out.audioSectionCollapsed).toBeUndefined();
    expect(out.recentEffectEndpointIds).toEqual(Array.from({ length: 12 }, (_, i) => `fx.${i}`));
    expect(out.favoriteEffectEndpointIds).toEqual(['a', 'b']);
    expect(out.shareUsageAnalytics).toBe(false);
    expect(out.usageAnalyticsDisclosureVersion).toBeNull();
  });

  it('keeps valid consent', () => {
    const rev = '123e4567-e89b-42d3-a456-426614174000';
    const out = loadSettings({
      shareUsageAnalytics: true,
      usageAnalyticsDisclosureVersion: '2026-10-20',
      usageAnalyticsConsentRevision: rev,
    });
    expect(out.usageAnalyticsConsentRevision).toBe(rev);
  });

  it('has the documented defaults', () => {
    const d = settingsDefaults();
    expect(d.accentMode).toBe('amber');
    expect(d.layerStackOrder).toBe('bottom-to-top');
    expect(d.showAudioTracks).toBe(true);
    expect(d.frameCacheMaxGb).toBe(8);
  });
});

describe('settings setters', () => {
  it.each([
    [200, 128],
    [2.6, 3],
    [0, 1],
    [Number.NaN, 8],
  ])('setFrameCacheMaxGb(%s) stores %s', (typed, stored) => {
    useSettingsStore.getState().setFrameCacheMaxGb(typed);
    expect(useSettingsStore.getState().frameCacheMaxGb).toBe(stored);
  });

  it('keeps recents newest first without duplicates, at most 12', () => {
    const s = useSettingsStore.getState();
    for (let i = 0; i < 14; i++) s.recordRecentEffectEndpoint(`e${i}`);
    s.recordRecentEffectEndpoint('e5');
    const list = useSettingsStore.getState().recentEffectEndpointIds;
    expect(list[0]).toBe('e5');
    expect(list).toHaveLength(12);
    expect(new Set(list).size).toBe(12);
  });
});

describe('export preferences', () => {
  it.each([
    ['/home/me/shots/a.png', '/home/me/shots'],
    ['/home/me/AC\\DC/out\\1.png', '/home/me/AC\\DC'],
    ['C:\\Users\\me\\a.png', 'C:\\Users\\me'],
    ['/a.png', '/'],
    ['C:\\a.png', 'C:\\'],
    ['a.png', '/kept'],
  ])('a still exported to %s remembers the folder %s', (path, folder) => {
    useSettingsStore.setState({ exportPreferences: { stillFormat: 'png', animationFormat: 'mp4', stillFolder: '/kept' } });
    useSettingsStore.getState().recordSuccessfulStillExport('jpeg', 90, path);
    expect(useSettingsStore.getState().exportPreferences).toMatchObject({ stillFormat: 'jpeg', stillQuality: 90, stillFolder: folder });
  });
});
