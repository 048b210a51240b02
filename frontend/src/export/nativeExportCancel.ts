// The native cancel stops the session that the running export or retry has begun; one that
// arrives before the run has begun it (its arguments still being read, its folder made) finds
// nothing to stop, or the session of an earlier run, which the new one replaces. A run's first
// progress event shows that its session is there: a cancel asked before it is sent once more then.
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';

const log = createLogger('quorvane::ui::export');

let sessionShown = true;
let cancelOwed = false;

/** A native export or retry is being asked for: its session is not there yet. */
export function nativeExportRequested(): void {
  sessionShown = false;
  cancelOwed = false;
}

/** Sends the native cancel; before the run's first progress it is owed once more. */
export async function cancelNativeExport(): Promise<void> {
  if (!sessionShown) cancelOwed = true;
  await sendCancel();
}

/** The running export told its progress: its session is there, and an owed cancel is sent. */
export function nativeExportProgressed(): void {
  sessionShown = true;
  if (!cancelOwed) return;
  cancelOwed = false;
  void sendCancel();
}

async function sendCancel(): Promise<void> {
  try {
    await invoke('cancel_animation_export');
  } catch (err) {
    log.warn('cancel_animation_export failed', { error: errorText(err) });
  }
}
