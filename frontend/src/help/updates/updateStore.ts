// The update store and its actions: one check at a time, the download with its progress, the
// relaunch (after the unsaved-changes question), and the automatic check a few seconds after
// the editor mounts.
import { create } from 'zustand';
import { confirmDocumentMayGo, LOCATING_BEFORE_UPDATE, toldWhileHeld } from '../../documents/projectActions';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notify } from '../../shell/notify';
import { useSettingsStore } from '../../stores/settingsStore';
import { appVersion, checkUpdate, relaunch, type UpdateHandle } from './plugin';

const log = createLogger('quorvane::updater');

export interface UpdateState {
  available: UpdateHandle | null;
  checking: boolean;
  downloading: boolean;
  downloadProgress: number | null;
  installError: string | null;
  checkError: string | null;
  newVersion: string | null;
  currentVersion: string | null;
  dismissed: boolean;
  setAvailable: (handle: UpdateHandle | null, version: string) => void;
  setChecking: (checking: boolean) => void;
  setDownloading: (downloading: boolean) => void;
  setDownloadProgress: (progress: number | null) => void;
  setInstallError: (error: string | null) => void;
  setCheckError: (error: string | null) => void;
  setCurrentVersion: (version: string | null) => void;
  dismiss: () => void;
  reset: () => void;
}

const INITIAL = {
  available: null,
  checking: false,
  downloading: false,
  downloadProgress: null,
  installError: null,
  checkError: null,
  newVersion: null,
  currentVersion: null,
  dismissed: false,
};

export const useUpdateStore = create<UpdateState>((set) => ({
  ...INITIAL,
  setAvailable: (available, newVersion) => set({ available, newVersion, dismissed: false, installError: null, checkError: null }),
  setChecking: (checking) => set({ checking }),
  setDownloading: (downloading) => set({ downloading }),
  setDownloadProgress: (downloadProgress) => set({ downloadProgress }),
  setInstallError: (installError) => set({ installError }),
  setCheckError: (checkError) => set({ checkError }),
  setCurrentVersion: (currentVersion) => set({ currentVersion }),
  dismiss: () => set({ dismissed: true, installError: null }),
  reset: () => set(INITIAL),
}));

export type CheckResult =
  | { status: 'skipped' }
  | { status: 'available'; update: UpdateHandle }
  | { status: 'none' }
  | { status: 'error'; error: string };

export async function checkForUpdates(): Promise<CheckResult> {
  const store = useUpdateStore.getState();
  // While a download runs its handle stays: a check that found nothing would take away the
  // banner, and with it the Retry of a download that then fails.
  if (store.checking || store.downloading) return { status: 'skipped' };
  store.setChecking(true);
  store.setCheckError(null);
  try {
    const update = await checkUpdate();
    if (update && update.available) {
      log.info('update available', { version: update.version });
      useUpdateStore.getState().setAvailable(update, update.version);
      return { status: 'available', update };
    }
    log.info('no update available');
    // A download started while this check ran keeps its handle, as above.
    if (useUpdateStore.getState().downloading) return { status: 'none' };
    // As for a found release, the error of an earlier install goes with its handle: the rows
    // would otherwise show "Up to date" beside the failure of an update no longer offered.
    useUpdateStore.getState().setAvailable(null, '');
    return { status: 'none' };
  } catch (err) {
    const error = errorText(err);
    log.warn('update check failed', { error });
    useUpdateStore.getState().setCheckError(error);
    return { status: 'error', error };
  } finally {
    useUpdateStore.getState().setChecking(false);
  }
}

export async function installUpdate(): Promise<void> {
  const { available, downloading } = useUpdateStore.getState();
  if (!available || downloading) return;
  // Installing ends the program: an export rendering from the open document would be cut off
  // before its file is written. The person is told, and nothing is downloaded.
  if (toldWhileHeld()) return;
  useUpdateStore.setState({ downloading: true, downloadProgress: 0, installError: null });
  let length = 0;
  let received = 0;
  try {
    await available.downloadAndInstall((event) => {
      if (event.event === 'Started') {
        length = event.data.contentLength ?? 0;
        log.info('update download started', { contentLength: length });
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength;
        if (length > 0) useUpdateStore.getState().setDownloadProgress(Math.round((received / length) * 100));
      } else if (event.event === 'Finished') {
        log.info('update download finished');
        useUpdateStore.getState().setDownloadProgress(100);
      }
    });
    // The relaunch does not pass through the exit question, so unsaved changes are asked
    // about here; keeping them, or a missing source being located (the person is told),
    // postpones the relaunch.
    // An export begun during the download (or while the question was open) postpones it too.
    if (!(await confirmDocumentMayGo(LOCATING_BEFORE_UPDATE, 'closing')) || toldWhileHeld()) {
      log.info('update relaunch postponed');
      useUpdateStore.setState({ downloading: false, downloadProgress: null });
      return;
    }
    await relaunch();
  } catch (err) {
    const error = errorText(err);
    log.warn('update install failed', { error });
    useUpdateStore.setState({ downloading: false, downloadProgress: null, installError: error });
  }
}

/** The Help menu's "Check for Updates…": a toast for no update, the error for a failure; an
 * update found shows the banner. */
export async function checkForUpdatesCommand(): Promise<void> {
  const result = await checkForUpdates();
  if (result.status === 'none') notify('info', 'You’re on the latest version');
  else if (result.status === 'error') notify('error', `Couldn't check for updates: ${result.error}`, { target: 'quorvane::updater' });
}

export const AUTO_CHECK_DELAY_MS = 3000;

// One automatic check per page load: scheduled the first time the setting is on after mount;
// turning the setting off before it runs cancels it for the rest of the page load.
const auto = { scheduled: false, timer: null as ReturnType<typeof setTimeout> | null };

/** Reads the running version and arms the automatic check; answers the teardown. */
export function startAutomaticUpdateCheck(): () => void {
  appVersion().then(
    (v) => useUpdateStore.getState().setCurrentVersion(v),
    () => undefined,
  );
  const consider = (on: boolean) => {
    if (on && !auto.scheduled) {
      auto.scheduled = true;
      auto.timer = setTimeout(() => {
        auto.timer = null;
        void checkForUpdates();
      }, AUTO_CHECK_DELAY_MS);
    } else if (!on && auto.timer !== null) {
      clearTimeout(auto.timer);
      auto.timer = null;
    }
  };
  consider(useSettingsStore.getState().autoCheckUpdates);
  const unsubscribe = useSettingsStore.subscribe((s, prev) => {
    if (s.autoCheckUpdates !== prev.autoCheckUpdates) consider(s.autoCheckUpdates);
  });
  return () => {
    unsubscribe();
    if (auto.timer !== null) {
      clearTimeout(auto.timer);
      auto.timer = null;
      auto.scheduled = false;
    }
  };
}

/** For tests: a fresh page load. */
export function resetAutomaticUpdateCheck(): void {
  if (auto.timer !== null) clearTimeout(auto.timer);
  auto.scheduled = false;
  auto.timer = null;
}
