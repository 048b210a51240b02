import { describe, expect, it, vi } from 'vitest';

// The store reads the page's local storage once, when its module loads; this page has one
// from the start.
const storage = vi.hoisted(() => {
  const data = new Map<string, string>();
  const local: Storage = {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, String(v)),
  };
  (globalThis as { localStorage?: Storage }).localStorage = local;
  return local;
});

import { setLogForwarder } from '../shell/logger';
import { useSettingsStore } from './settingsStore';

setLogForwarder(async () => null);

describe('settings kept in local storage', () => {
  it('reads a stored state and writes every change back', async () => {
    storage.setItem('quorvane-settings', JSON.stringify({ state: { accentMode: 'cyan', themeMode: 'light' }, version: 0 }));
    await useSettingsStore.persist.rehydrate();
    expect(useSettingsStore.persist.hasHydrated()).toBe(true);
    expect(useSettingsStore.getState()).toMatchObject({ accentMode: 'amber', themeMode: 'light' });
    useSettingsStore.getState().setCanvasFpsCap(30);
    expect(JSON.parse(storage.getItem('quorvane-settings') ?? 'null').state.canvasFpsCap).toBe(30);
  });

  it('an entry written under another version number is read field by field, not dropped', async () => {
    useSettingsStore.setState({ themeMode: 'dark', accentMode: 'amber', legalConsentAcceptedVersion: null });
    const state = { themeMode: 'light', accentMode: 'rose', legalConsentAcceptedVersion: '2026-10-27', frameCacheMaxGb: 'lots' };
    storage.setItem('quorvane-settings', JSON.stringify({ state, version: 7 }));
    await useSettingsStore.persist.rehydrate();
    expect(useSettingsStore.getState()).toMatchObject({
      themeMode: 'light',
      accentMode: 'rose',
      legalConsentAcceptedVersion: '2026-10-27',
      frameCacheMaxGb: 8,
    });
  });

  it('members a newer version wrote survive the next write; obsolete ones and unreadable known fields do not', async () => {
    const newer = { canvasZoomMemory: { 'doc-1': 2.5 }, timelineSnap: false };
    const state = { ...newer, themeMode: 'light', gpuResidency: true, frameCacheMaxGb: 'lots', transientAdvancedByDefault: true };
    storage.setItem('quorvane-settings', JSON.stringify({ state, version: 3 }));
    await useSettingsStore.persist.rehydrate();
    useSettingsStore.getState().setCanvasFpsCap(30);
    const written = JSON.parse(storage.getItem('quorvane-settings') ?? 'null').state;
    expect(written).toMatchObject({ ...newer, themeMode: 'light', canvasFpsCap: 30, frameCacheMaxGb: 8 });
    expect(written).not.toHaveProperty('gpuResidency');
    expect(written).not.toHaveProperty('transientAdvancedByDefault');
    // They stay for the writes after it too, and an entry without them leaves none behind.
    useSettingsStore.getState().setThemeMode('system');
    expect(JSON.parse(storage.getItem('quorvane-settings') ?? 'null').state).toMatchObject(newer);
    storage.setItem('quorvane-settings', JSON.stringify({ state: { themeMode: 'dark' }, version: 0 }));
    await useSettingsStore.persist.rehydrate();
    useSettingsStore.getState().setCanvasFpsCap(60);
    expect(JSON.parse(storage.getItem('quorvane-settings') ?? 'null').state).not.toHaveProperty('timelineSnap');
  });

  it.each([['{"state":{"themeMode":"light"'], ['not json at all'], ['']])(
    'a damaged stored text %j loads the defaults, counts as read and is replaced by the next change',
    async (text) => {
      useSettingsStore.setState({ themeMode: 'dark', canvasFpsCap: 60 });
      storage.setItem('quorvane-settings', text);
      await useSettingsStore.persist.rehydrate();
      // Views that wait for the stored settings (the analytics consent sync) go on.
      expect(useSettingsStore.persist.hasHydrated()).toBe(true);
      expect(useSettingsStore.getState().themeMode).toBe('dark');
      useSettingsStore.getState().setThemeMode('system');
      expect(JSON.parse(storage.getItem('quorvane-settings') ?? 'null').state.themeMode).toBe('system');
    },
  );
});
