import type { ReactNode } from 'react';
import { create } from 'zustand';

export type ConfirmAnswer = 'ok' | 'cancel' | 'keep' | 'extra';

export interface ConfirmProps {
  title: ReactNode;
  content: ReactNode;
  okText?: string;
  cancelText?: string;
  keepText?: string;
  extraText?: string;
  extraDanger?: boolean;
  okDanger?: boolean;
  okDisabled?: boolean;
}

interface Pending {
  props: ConfirmProps;
  resolve: (answer: ConfirmAnswer) => void;
}

interface ConfirmState {
  open: boolean;
  props: ConfirmProps | null;
  pending: Pending | null;
  queue: Pending[];
  ask: (props: ConfirmProps) => Promise<ConfirmAnswer>;
  answer: (answer: ConfirmAnswer) => void;
}

// A question asked while another is open waits in a queue; every caller gets an answer.
export const useConfirmStore = create<ConfirmState>((set, get) => ({
  open: false,
  props: null,
  pending: null,
  queue: [],
  ask: (props) =>
    new Promise<ConfirmAnswer>((resolve) => {
      const item: Pending = {
        props: { okText: 'OK', cancelText: 'Cancel', extraDanger: true, ...props },
        resolve,
      };
      if (get().pending) set({ queue: [...get().queue, item] });
      else set({ open: true, props: item.props, pending: item });
    }),
  answer: (answer) => {
    const { pending, queue } = get();
    if (!pending) return;
    const [next, ...rest] = queue;
    if (next) set({ open: true, props: next.props, pending: next, queue: rest });
    else set({ open: false, props: null, pending: null, queue: [] });
    pending.resolve(answer);
  },
}));

export function confirmDialog(props: ConfirmProps): Promise<ConfirmAnswer> {
  return useConfirmStore.getState().ask(props);
}
