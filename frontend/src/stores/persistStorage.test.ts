// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../account/authStore';
import { usePalettePresetsStore } from '../components/effects/gradient/palettePresetsStore';
import { clearLogRing, recentLogRecords, setLogForwarder } from '../shell/logger';
import { useSettingsStore } from './settingsStore';

setLogForwarder(async () => null);

interface PersistedStore {
  getState: () => object;
  getInitialState: () => object;
  setState: (state: never, replace: true) => void;
  persist: { rehydrate: () => Promise<void>; hasHydrated: () => boolean };
}

// Every store the page keeps in local storage, with a change a user makes to it.
const STORES: [string, PersistedStore, string, () => void][] = [
  ['quorvane-auth', useAuthStore, 'quorvane::ui::auth', () => useAuthStore.getState().resetAuthError()],
  [
    'quorvane-palette-presets',
    usePalettePresetsStore,
    'quorvane::ui::palette-presets',
    () => void usePalettePresetsStore.getState().savePalette('Dusk', [{ position: 0, color: '#102030' }]),
  ],
  ['quorvane-settings', useSettingsStore, 'quorvane::ui::settings', () => useSettingsStore.getState().setThemeMode('light')],
];

const DAMAGED = ['{"state":{"session":{"status":"signed_in"', 'not json at all', '', 'undefined'];

const dataOnly = (state: object) => JSON.parse(JSON.stringify(state)) as unknown;

beforeEach(() => {
  for (const [, store] of STORES) store.setState(store.getInitialState() as never, true);
  localStorage.clear();
  clearLogRing();
  for (const level of ['info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe.each(STORES)('the stored entry "%s"', (key, store, target, change) => {
  it.each(DAMAGED)('a damaged text %j reads as nothing stored, counts as read and is replaced by the next change', async (text) => {
    await store.persist.rehydrate();
    const nothingStored = dataOnly(store.getState());

    localStorage.setItem(key, text);
    await store.persist.rehydrate();
    // Views waiting for the stored state (the usage-analytics sync) go on.
    expect(store.persist.hasHydrated()).toBe(true);
    expect(dataOnly(store.getState())).toEqual(nothingStored);
    const warned = recentLogRecords().filter((r) => r.level === 'warn' && r.target === target);
    expect(warned.map((r) => r.message)).toEqual([expect.stringContaining('unreadable')]);

    change();
    const written = JSON.parse(localStorage.getItem(key) ?? 'null') as { state: object } | null;
    expect(written?.state).toBeTypeOf('object');
    await store.persist.rehydrate();
    expect(store.persist.hasHydrated()).toBe(true);
    expect(recentLogRecords().filter((r) => r.level === 'warn' && r.target === target)).toHaveLength(1);
  });

  it('a storage that refuses writes keeps the change for the session, logs one warning and writes again once it has room', async () => {
    await store.persist.rehydrate();
    const full = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    const warned = () => recentLogRecords().filter((r) => r.level === 'warn' && r.target === target);
    let changed: unknown;
    try {
      expect(change).not.toThrow();
      expect(() => store.setState(store.getState() as never, true)).not.toThrow();
      changed = dataOnly(store.getState());
      expect(warned().map((r) => r.message)).toEqual([expect.stringContaining('could not be written')]);
      expect(localStorage.getItem(key)).toBeNull();
    } finally {
      full.mockRestore();
    }

    store.setState(store.getState() as never, true);
    expect(JSON.parse(localStorage.getItem(key) ?? 'null')?.state).toBeTypeOf('object');
    expect(dataOnly(store.getState())).toEqual(changed);
    expect(warned()).toHaveLength(1);
  });
});
