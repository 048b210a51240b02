// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, UpdateHandle } from './plugin';

// The framework's plug-ins, scripted per test.
const plugin = vi.hoisted(() => ({
  check: vi.fn<() => Promise<UpdateHandle | null>>(),
  relaunch: vi.fn(async () => {}),
  version: vi.fn(async () => '1.4.3'),
}));
vi.mock('./plugin', () => ({ checkUpdate: plugin.check, relaunch: plugin.relaunch, appVersion: plugin.version }));
// The native answer to the updater's check, for the tests that run the real plug-in wrapper.
const bridge = vi.hoisted(() => ({ checkAnswer: null as unknown }));
vi.mock('../../bridge', () => ({
  invoke: async (name: string) => (name === 'plugin:updater|check' ? bridge.checkAnswer : null),
  Channel: class {
    close() {}
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
}));

const { useUpdateStore, checkForUpdates, checkForUpdatesCommand, installUpdate, startAutomaticUpdateCheck, resetAutomaticUpdateCheck, AUTO_CHECK_DELAY_MS } =
  await import('./updateStore');
const { UpdateBanner, UpdateRows } = await import('./UpdateViews');
const { useSettingsStore } = await import('../../stores/settingsStore');
const { useProjectStore } = await import('../../stores/projectStore');
const { useToastStore } = await import('../../stores/toastStore');
const { useErrorBannerStore } = await import('../../stores/errorBannerStore');
const { setLogForwarder } = await import('../../shell/logger');
const { EXPORT_HOLDS_DOCUMENT, holdDocumentWhile } = await import('../../documents/documentReplacement');
setLogForwarder(async () => null);

// An export that renders from the open document, running while `exporting` is set.
let exporting = false;
holdDocumentWhile(() => (exporting ? EXPORT_HOLDS_DOCUMENT : null));

type Install = (onEvent: (e: DownloadEvent) => void) => Promise<void>;
function handle(install: Install): UpdateHandle {
  return { available: true, currentVersion: '1.4.3', version: '1.5.0', downloadAndInstall: install };
}

// A button by its text (a button that was busy keeps its spinner's label while it fades).
function button(text: string): HTMLButtonElement {
  return screen.getByText(text).closest('button') as HTMLButtonElement;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  plugin.check.mockReset();
  plugin.relaunch.mockClear();
  exporting = false;
  useUpdateStore.getState().reset();
  useToastStore.setState({ toasts: [] });
  useErrorBannerStore.setState({ entries: [] });
  resetAutomaticUpdateCheck();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('update checks', () => {
  it('a second "Check for Updates…" while one runs answers skipped and shows nothing', async () => {
    const answer = deferred<UpdateHandle | null>();
    plugin.check.mockReturnValueOnce(answer.promise);
    const first = checkForUpdatesCommand();
    expect(await checkForUpdates()).toEqual({ status: 'skipped' });
    answer.resolve(null);
    await first;
    expect(plugin.check).toHaveBeenCalledTimes(1);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['You’re on the latest version']);
    expect(useUpdateStore.getState().newVersion).toBe('');
  });

  it('a failed check reports the error and keeps it for the settings rows', async () => {
    plugin.check.mockRejectedValueOnce('Command plugin:updater|check is not available in this build');
    await checkForUpdatesCommand();
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([
      "Couldn't check for updates: Command plugin:updater|check is not available in this build",
    ]);
    render(<UpdateRows />);
    expect(screen.getByText('Command plugin:updater|check is not available in this build')).toBeTruthy();
    expect(useUpdateStore.getState().checking).toBe(false);
  });

  it.each([
    ['a text', 'error', 'garbage'],
    ['an object without a version', 'error', { rid: 2 }],
    ['an empty version', 'error', { rid: 2, version: '', currentVersion: '1.4.3' }],
    ['a release without its download handle', 'error', { version: '1.5.0', currentVersion: '1.4.3' }],
    ['a release', 'available', { rid: 2, version: '1.5.0', currentVersion: '1.4.3' }],
    ['a release marked not available', 'none', { rid: 2, version: '1.5.0', currentVersion: '1.4.3', available: false }],
    ['nothing', 'none', null],
  ] as const)('the updater answering %s: the check says %s', async (_name, status, answer) => {
    const { checkUpdate } = await vi.importActual<typeof import('./plugin')>('./plugin');
    plugin.check.mockImplementation(checkUpdate);
    bridge.checkAnswer = answer;
    await checkForUpdatesCommand();
    render(<UpdateBanner />);
    const s = useUpdateStore.getState();
    const errors = useErrorBannerStore.getState().entries.map((e) => e.title);
    if (status === 'error') {
      expect(errors).toEqual(["Couldn't check for updates: The update check answered with no release version or download handle"]);
      expect([s.available, s.newVersion]).toEqual([null, null]);
      expect(screen.queryByText('Update available')).toBeNull();
    } else if (status === 'available') {
      expect(errors).toEqual([]);
      expect(s.newVersion).toBe('1.5.0');
      expect(screen.getByText('Update available')).toBeTruthy();
    } else {
      expect(errors).toEqual([]);
      expect([s.available, s.newVersion]).toEqual([null, '']);
      expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['You’re on the latest version']);
    }
  });

  it.each([
    // [setting at launch, changes after launch (ms, value), checks run]
    ['off, turned on later', false, [[5000, true]], 1],
    ['off, on, then off and on again', false, [[1000, true], [5000, false], [6000, true]], 1],
    ['on, turned off within 3 s', true, [[1000, false], [2000, true]], 0],
    ['on, left alone', true, [], 1],
  ] as const)('the automatic check: %s', async (_name, atLaunch, changes, checks) => {
    vi.useFakeTimers();
    plugin.check.mockResolvedValue(null);
    useSettingsStore.getState().setAutoCheckUpdates(atLaunch);
    const stop = startAutomaticUpdateCheck();
    let now = 0;
    for (const [at, value] of changes) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      useSettingsStore.getState().setAutoCheckUpdates(value);
    }
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 4);
    expect(plugin.check).toHaveBeenCalledTimes(checks);
    stop();
  });

  it('the launch check waits 3 s', async () => {
    vi.useFakeTimers();
    plugin.check.mockResolvedValue(null);
    useSettingsStore.getState().setAutoCheckUpdates(true);
    const stop = startAutomaticUpdateCheck();
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS - 1);
    expect(plugin.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(plugin.check).toHaveBeenCalledTimes(1);
    expect(useUpdateStore.getState().currentVersion).toBe('1.4.3');
    stop();
  });
});

describe('installing', () => {
  it('a failed install leaves Retry and Retry Download, and a successful retry relaunches', async () => {
    const install = vi
      .fn<Install>()
      .mockRejectedValueOnce(new Error('signature mismatch'))
      .mockImplementationOnce(async (on) => {
        on({ event: 'Started', data: { contentLength: 10 } });
        on({ event: 'Progress', data: { chunkLength: 10 } });
        on({ event: 'Finished' });
      });
    plugin.check.mockResolvedValueOnce(handle(install));
    useUpdateStore.getState().setCurrentVersion('1.4.3');
    await checkForUpdates();
    render(
      <>
        <UpdateBanner />
        <UpdateRows />
      </>,
    );
    expect(screen.getByText('Update available')).toBeTruthy();
    expect(screen.getAllByText('1.4.3 → 1.5.0')).toHaveLength(2);
    await act(async () => button('Update now').click());
    expect(screen.getByText('Update failed')).toBeTruthy();
    expect(screen.getAllByText('signature mismatch').length).toBeGreaterThan(0);
    expect(button('Retry Download')).toBeTruthy();
    expect(plugin.relaunch).not.toHaveBeenCalled();
    await act(async () => button('Retry').click());
    expect(install).toHaveBeenCalledTimes(2);
    expect(plugin.relaunch).toHaveBeenCalledTimes(1);
    expect(useUpdateStore.getState().installError).toBeNull();
  });

  it('a check that then finds nothing takes the failed install’s error away with its handle', async () => {
    plugin.check.mockResolvedValueOnce(handle(async () => Promise.reject(new Error('signature mismatch'))));
    useUpdateStore.getState().setCurrentVersion('1.4.3');
    await checkForUpdates();
    await installUpdate();
    expect(useUpdateStore.getState().installError).toBe('signature mismatch');
    // The feed no longer offers the release.
    plugin.check.mockResolvedValueOnce(null);
    render(<UpdateRows />);
    await act(async () => button('Check for Updates').click());
    expect(screen.getByText('Up to date')).toBeTruthy();
    expect(screen.queryByText('signature mismatch')).toBeNull();
    expect(screen.queryByText('Retry Download')).toBeNull();
  });

  it('a check asked for during a download leaves the download and its Retry in place', async () => {
    const done = deferred<void>();
    const install = vi.fn<Install>(async () => {
      await done.promise;
      throw new Error('download interrupted');
    });
    plugin.check.mockResolvedValueOnce(handle(install));
    await checkForUpdates();
    render(<UpdateBanner />);
    let installing!: Promise<void>;
    act(() => {
      installing = installUpdate();
    });
    // The feed no longer lists the release while it downloads.
    plugin.check.mockResolvedValue(null);
    await act(async () => checkForUpdatesCommand());
    expect(plugin.check).toHaveBeenCalledTimes(1);
    expect(useToastStore.getState().toasts).toEqual([]);
    expect(button('Downloading…')).toBeTruthy();
    done.resolve();
    await act(async () => installing);
    expect(screen.getByText('Update failed')).toBeTruthy();
    expect(screen.getByText('download interrupted')).toBeTruthy();
    expect(button('Retry')).toBeTruthy();
  });

  it('a download started while a check runs keeps its banner when the check then finds nothing', async () => {
    const done = deferred<void>();
    plugin.check.mockResolvedValueOnce(
      handle(async () => {
        await done.promise;
        throw new Error('download interrupted');
      }),
    );
    await checkForUpdates();
    render(<UpdateBanner />);
    // The feed hangs on a second check; meanwhile "Update now" starts the download.
    const answer = deferred<UpdateHandle | null>();
    plugin.check.mockReturnValueOnce(answer.promise);
    const checking = checkForUpdates();
    let installing!: Promise<void>;
    act(() => {
      installing = installUpdate();
    });
    answer.resolve(null);
    await act(async () => checking);
    expect(button('Downloading…')).toBeTruthy();
    done.resolve();
    await act(async () => installing);
    expect(screen.getByText('Update failed')).toBeTruthy();
    expect(button('Retry')).toBeTruthy();
  });

  it('a download of unknown length shows no percent until Finished', async () => {
    let emit: (e: DownloadEvent) => void = () => {};
    const done = deferred<void>();
    plugin.check.mockResolvedValueOnce(
      handle(async (on) => {
        emit = on;
        await done.promise;
      }),
    );
    await checkForUpdates();
    render(<UpdateBanner />);
    let installing!: Promise<void>;
    act(() => {
      installing = installUpdate();
    });
    act(() => {
      emit({ event: 'Started', data: { contentLength: null } });
      emit({ event: 'Progress', data: { chunkLength: 4096 } });
    });
    expect(button('Downloading…')).toBeTruthy();
    expect(document.querySelector('.ant-progress')).toBeNull();
    act(() => emit({ event: 'Finished' }));
    expect(useUpdateStore.getState().downloadProgress).toBe(100);
    expect(document.querySelector('.ant-progress')).not.toBeNull();
    done.resolve();
    await act(async () => installing);
  });

  it.each([
    ['keeping the changes postpones the relaunch', false, 0],
    ['saving or discarding them relaunches', true, 1],
  ])('asks about unsaved changes before relaunching: %s', async (_name, proceed, relaunches) => {
    const asked: (string | undefined)[] = [];
    const confirm = useProjectStore.getState().confirmDiscardOrSave;
    useProjectStore.setState({
      confirmDiscardOrSave: async (word?: string) => {
        asked.push(word);
        return proceed;
      },
    });
    try {
      plugin.check.mockResolvedValueOnce(handle(async () => {}));
      await checkForUpdates();
      await installUpdate();
    } finally {
      useProjectStore.setState({ confirmDiscardOrSave: confirm });
    }
    expect(asked).toEqual(['closing']);
    expect(plugin.relaunch).toHaveBeenCalledTimes(relaunches);
    // The program restarts while still downloading; a postponed relaunch leaves "Update now".
    expect(useUpdateStore.getState()).toMatchObject({ downloading: proceed, installError: null });
  });

  it.each([
    ['running when "Update now" is pressed: nothing is downloaded', true, 0],
    ['begun during the download: the restart waits', false, 1],
  ])('an export %s', async (_name, atClick, downloads) => {
    const install = vi.fn<Install>(async () => {
      exporting = true;
    });
    plugin.check.mockResolvedValueOnce(handle(install));
    await checkForUpdates();
    exporting = atClick;
    render(<UpdateBanner />);
    await act(async () => button('Update now').click());
    expect(install).toHaveBeenCalledTimes(downloads);
    expect(plugin.relaunch).not.toHaveBeenCalled();
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([EXPORT_HOLDS_DOCUMENT]);
    // Once the export has finished, "Update now" installs and restarts.
    expect(useUpdateStore.getState()).toMatchObject({ downloading: false, installError: null });
    exporting = false;
    install.mockImplementation(async () => {});
    await act(async () => button('Update now').click());
    expect(plugin.relaunch).toHaveBeenCalledTimes(1);
  });

  it('a known length reports whole percents of the received bytes', async () => {
    const seen: (number | null)[] = [];
    plugin.check.mockResolvedValueOnce(
      handle(async (on) => {
        on({ event: 'Started', data: { contentLength: 3 } });
        for (let i = 0; i < 3; i++) {
          on({ event: 'Progress', data: { chunkLength: 1 } });
          seen.push(useUpdateStore.getState().downloadProgress);
        }
      }),
    );
    await checkForUpdates();
    await installUpdate();
    expect(seen).toEqual([33, 67, 100]);
  });
});
