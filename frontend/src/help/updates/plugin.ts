// The framework's updater, process and app plug-ins as the page calls them.
import { Channel, invoke } from '../../bridge';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdateHandle {
  available: boolean;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  downloadAndInstall: (onEvent: (event: DownloadEvent) => void) => Promise<void>;
}

interface CheckAnswer {
  rid: number;
  available?: boolean;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

function isCheckAnswer(answer: unknown): answer is CheckAnswer {
  if (typeof answer !== 'object' || answer === null) return false;
  const a = answer as Partial<Record<keyof CheckAnswer, unknown>>;
  return (
    typeof a.version === 'string' &&
    a.version.trim() !== '' &&
    typeof a.rid === 'number' &&
    Number.isInteger(a.rid) &&
    (a.available === undefined || typeof a.available === 'boolean')
  );
}

/** Asks the update feed for the latest release: a handle, or null when there is none. */
export async function checkUpdate(): Promise<UpdateHandle | null> {
  const answer = await invoke<CheckAnswer | null>('plugin:updater|check', {});
  if (answer === null || answer === undefined) return null;
  if (typeof answer === 'object' && (answer as { available?: unknown }).available === false) return null;
  // An answer without a release's version and handle offers nothing to download: it is a
  // failed check, not an update of no version.
  if (!isCheckAnswer(answer)) throw new Error('The update check answered with no release version or download handle');
  return {
    available: answer.available ?? true,
    currentVersion: answer.currentVersion,
    version: answer.version,
    date: answer.date ?? null,
    body: answer.body ?? null,
    downloadAndInstall: async (onEvent) => {
      const channel = new Channel<DownloadEvent>((message) => onEvent(message));
      try {
        await invoke('plugin:updater|download_and_install', { rid: answer.rid, onEvent: channel });
      } finally {
        channel.close();
      }
    },
  };
}

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}

export async function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}
