// The local-storage entry of a persisted store, kept as JSON. A stored text that cannot be
// read (a damaged or hand-edited entry that is not JSON) reads as nothing: the store's
// defaults apply, the store still counts as read (views waiting for it go on), a warning is
// logged, and the next change writes a sound entry over it. A change that cannot be written
// (the storage is full or refuses writes) still applies for this session: the caller's work
// goes on, and one warning is logged until a write succeeds again.
import { createJSONStorage, type PersistStorage, type StateStorage, type StorageValue } from 'zustand/middleware';
import { errorFields, type Logger } from '../shell/logger';

type Read<S> = StorageValue<S> | null | PromiseLike<StorageValue<S> | null>;

const isPromiseLike = <T>(v: unknown): v is PromiseLike<T> =>
  typeof (v as PromiseLike<T> | null)?.then === 'function';

/** JSON storage over `getStorage` whose unreadable entries read as nothing; `message` is the
 * warning logged (with the entry's key and the error) when one is met. Undefined when the
 * storage itself is unavailable, as `createJSONStorage`. */
export function readableJSONStorage<S>(
  getStorage: () => StateStorage,
  log: Logger,
  message: string,
): PersistStorage<S> | undefined {
  const json = createJSONStorage<S>(getStorage);
  if (!json) return undefined;
  let writeFailed = false;
  return {
    ...json,
    setItem: (name, value) => {
      try {
        const written = json.setItem(name, value);
        writeFailed = false;
        return written;
      } catch (err) {
        if (!writeFailed) {
          log.warn('stored entry could not be written — change kept for this session', { key: name, ...errorFields(err) });
        }
        writeFailed = true;
      }
    },
    getItem: (name): Read<S> => {
      const unreadable = (err: unknown) => {
        log.warn(message, { key: name, ...errorFields(err) });
        return null;
      };
      try {
        const read = json.getItem(name);
        return isPromiseLike<StorageValue<S> | null>(read) ? Promise.resolve(read).catch(unreadable) : read;
      } catch (err) {
        return unreadable(err);
      }
    },
  };
}
