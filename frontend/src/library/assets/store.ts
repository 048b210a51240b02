// The user's asset library as the native side keeps it: one load at a time, per-file
// failures collected, and a retry of exactly the operation that failed.
import { create } from 'zustand';
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { fileNameOf, type UserAsset } from './model';

const log = createLogger('quorvane::ui::assets');
// What removing an asset whose folder is no longer on disk answers.
const GONE_FROM_DISK = 'No such file or directory';

export type FailedOperation = { kind: 'load' } | { kind: 'add'; paths: string[] } | { kind: 'remove'; id: string } | null;

interface UserAssetState {
  assets: UserAsset[];
  initialized: boolean;
  loading: boolean;
  busy: boolean;
  error: string | null;
  failedOperation: FailedOperation;
  load: () => Promise<void>;
  add: (paths: string[]) => Promise<void>;
  remove: (id: string) => Promise<void>;
  retry: () => Promise<void>;
}

let running: Promise<void> | null = null;

export const useUserAssetStore = create<UserAssetState>((set, get) => ({
  assets: [],
  initialized: false,
  loading: false,
  busy: false,
  error: null,
  failedOperation: null,

  load: () => {
    if (running) return running;
    if (get().busy) return Promise.resolve();
    set({ loading: true });
    running = (async () => {
      try {
        const assets = await invoke<UserAsset[]>('list_user_assets');
        set({ assets: Array.isArray(assets) ? assets : [], initialized: true, error: null, failedOperation: null });
      } catch (err) {
        const error = errorText(err);
        log.error('list_user_assets failed', { error });
        set({ initialized: true, error, failedOperation: { kind: 'load' } });
      } finally {
        set({ loading: false });
        running = null;
      }
    })();
    return running;
  },

  add: async (paths) => {
    if (get().busy || get().loading || !paths.length) return;
    set({ busy: true });
    const failed: string[] = [];
    const messages: string[] = [];
    for (const path of paths) {
      try {
        const asset = await invoke<UserAsset>('add_user_asset', { path });
        set({ assets: [asset, ...get().assets] });
      } catch (err) {
        failed.push(path);
        messages.push(`${fileNameOf(path)}: ${errorText(err)}`);
      }
    }
    if (failed.length) log.error('add_user_asset failed', { failed: failed.length });
    set({
      busy: false,
      error: failed.length ? messages.join('\n') : null,
      failedOperation: failed.length ? { kind: 'add', paths: failed } : null,
    });
  },

  remove: async (id) => {
    if (get().busy || get().loading) return;
    set({ busy: true });
    try {
      await invoke('remove_user_asset', { id });
      set({ assets: get().assets.filter((a) => a.id !== id), error: null, failedOperation: null });
    } catch (err) {
      const error = errorText(err);
      // The asset's folder was deleted outside the editor: nothing is left to remove, and the
      // library's listing no longer has the entry either.
      if (error === GONE_FROM_DISK) {
        log.warn('remove_user_asset found the asset already gone', { id });
        set({ assets: get().assets.filter((a) => a.id !== id), error: null, failedOperation: null });
        return;
      }
      log.error('remove_user_asset failed', { error });
      set({ error, failedOperation: { kind: 'remove', id } });
    } finally {
      set({ busy: false });
    }
  },

  retry: async () => {
    const s = get();
    if (s.busy || s.loading || !s.failedOperation) return;
    const op = s.failedOperation;
    if (op.kind === 'load') return s.load();
    if (op.kind === 'add') return s.add(op.paths);
    return s.remove(op.id);
  },
}));
