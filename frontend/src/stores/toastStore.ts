import { create } from 'zustand';

export type ToastKind = 'success' | 'info' | 'warning' | 'loading';

export interface Toast {
  key: string;
  kind: ToastKind;
  message: string;
  // Seconds; 0 keeps the toast until dismissed.
  duration: number;
}

interface ToastState {
  toasts: Toast[];
  show: (kind: ToastKind, message: string, duration?: number) => string;
  dismiss: (key: string) => void;
}

export const TOAST_SECONDS = 3;
export const WARNING_TOAST_SECONDS = 4;

let counter = 0;
const timers = new Map<string, ReturnType<typeof setTimeout>>();

export function defaultToastSeconds(kind: ToastKind): number {
  if (kind === 'warning') return WARNING_TOAST_SECONDS;
  if (kind === 'loading') return 0;
  return TOAST_SECONDS;
}

export const useToastStore = create<ToastState>((set, get) => ({
  toasts: [],
  show: (kind, message, duration) => {
    counter += 1;
    const key = `${kind}-${counter}`;
    const seconds = duration ?? defaultToastSeconds(kind);
    set({ toasts: [...get().toasts, { key, kind, message, duration: seconds }] });
    if (seconds > 0) {
      timers.set(key, setTimeout(() => get().dismiss(key), seconds * 1000));
    }
    return key;
  },
  dismiss: (key) => {
    const timer = timers.get(key);
    if (timer) clearTimeout(timer);
    timers.delete(key);
    set({ toasts: get().toasts.filter((t) => t.key !== key) });
  },
}));
