import { create } from 'zustand';

export type BannerSeverity = 'fatal' | 'error';

export interface BannerAction {
  label: string;
  onClick: () => void | Promise<void>;
  primary?: boolean;
  danger?: boolean;
  tooltip?: string;
}

export interface BannerEntry {
  id: string;
  severity: BannerSeverity;
  title: string;
  detail: string;
  remediation?: string;
  cause?: unknown;
  dedupKey?: string;
  actions: BannerAction[];
  timestamp: number;
}

export type NewBannerEntry = Omit<BannerEntry, 'id' | 'timestamp' | 'actions'> & {
  actions?: BannerAction[];
};

interface ErrorBannerState {
  entries: BannerEntry[];
  // The id of the entry most recently put first; the banner takes focus when it changes.
  lastInsertedId: string | null;
  push: (entry: NewBannerEntry) => string;
  dismiss: (id: string) => void;
  dismissAll: () => void;
}

let counter = 0;

function newId(now: number): string {
  counter += 1;
  return `error-${counter}-${now.toString(36)}`;
}

export const useErrorBannerStore = create<ErrorBannerState>((set, get) => ({
  entries: [],
  lastInsertedId: null,
  push: (input) => {
    const now = Date.now();
    const entries = get().entries;
    const existing = input.dedupKey
      ? entries.findIndex((e) => e.dedupKey === input.dedupKey)
      : -1;
    if (existing >= 0) {
      const old = entries[existing];
      // A fatal entry stays as it was until dismissed.
      if (old.severity === 'fatal') return old.id;
      const replaced: BannerEntry = { ...input, actions: input.actions ?? [], id: old.id, timestamp: now };
      const next = entries.slice();
      next[existing] = replaced;
      set({ entries: next });
      return old.id;
    }
    const entry: BannerEntry = { ...input, actions: input.actions ?? [], id: newId(now), timestamp: now };
    set({ entries: [entry, ...entries], lastInsertedId: entry.id });
    return entry.id;
  },
  dismiss: (id) => set({ entries: get().entries.filter((e) => e.id !== id) }),
  dismissAll: () => set({ entries: [] }),
}));
