// What the account area keeps running while the editor is mounted: the sign-in callbacks
// that arrive as deep links (queued natively, drained here one drain after another), the
// periodic session refresh, and the "Account" and "Generative AI" tabs of the settings.
import { useEffect } from 'react';
import { invoke, listen } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify } from '../shell/notify';
import { installSettingsTab } from '../settings/SettingsDialog';
import { AccountTab } from './AccountTab';
import { initializeAuthRefresh, useAuthStore } from './authStore';
import { GenerativeAiTab } from './GenerativeAiTab';

const log = createLogger('quorvane::ui::auth');

export const AUTH_CALLBACK_EVENT = 'quorvane:auth-callback';

async function drainOnce(): Promise<void> {
  let urls: unknown;
  try {
    urls = await invoke<unknown>('drain_pending_auth_callbacks');
  } catch (err) {
    log.warn('draining sign-in callbacks failed', { error: errorText(err) });
    return;
  }
  for (const url of Array.isArray(urls) ? urls : []) {
    if (typeof url !== 'string') continue;
    try {
      if (await useAuthStore.getState().completeSignIn(url)) notify('success', 'Signed in to quorvane');
      else notify('error', useAuthStore.getState().error ?? 'Could not complete sign in.');
    } catch (err) {
      notify('error', `Could not complete sign in: ${errorText(err)}`);
    }
  }
}

let drains: Promise<void> = Promise.resolve();

/** Completes the queued sign-in callbacks, after any drain still running. */
export function drainAuthCallbacks(): Promise<void> {
  drains = drains.then(drainOnce);
  return drains;
}

export function AccountListeners() {
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    listen<{ pendingCount?: number }>(AUTH_CALLBACK_EVENT, () => void drainAuthCallbacks()).then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
        void drainAuthCallbacks();
      },
      (err: unknown) => {
        log.error(`failed to subscribe to ${AUTH_CALLBACK_EVENT.replace(/^quorvane:/, '')} event`, { error: errorText(err) });
        void drainAuthCallbacks();
      },
    );
    const stopRefresh = initializeAuthRefresh();
    const removeTabs = [installSettingsTab('account', () => <AccountTab />), installSettingsTab('generative-ai', () => <GenerativeAiTab />)];
    return () => {
      live = false;
      unlisten?.();
      stopRefresh();
      for (const remove of removeTabs) remove();
    };
  }, []);
  return null;
}
