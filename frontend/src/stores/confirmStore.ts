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
  question: number;
}

interface ConfirmState {
  open: boolean;
  props: ConfirmProps | null;
  pending: Pending | null;
  queue: Pending[];
  // The number of the question shown (0 while none): a button answers only its own question,
  // so a click meant for one that has just been answered never answers the next in the queue.
  question: number;
  ask: (props: ConfirmProps) => Promise<ConfirmAnswer>;
  answer: (answer: ConfirmAnswer, question?: number) => void;
}

let asked = 0;

// A question asked while another is open waits in a queue; every caller gets an answer.
export const useConfirmStore = create<ConfirmState>((set, get) => ({
  open: false,
  props: null,
  pending: null,
  queue: [],
  question: 0,
  ask: (props) =>
    new Promise<ConfirmAnswer>((resolve) => {
      const item: Pending = {
        props: { okText: 'OK', cancelText: 'Cancel', extraDanger: true, ...props },
        resolve,
        question: ++asked,
      };
      if (get().pending) set({ queue: [...get().queue, item] });
      else set({ open: true, props: item.props, pending: item, question: item.question });
    }),
  answer: (answer, question) => {
    const { pending, queue } = get();
    if (!pending || (question !== undefined && question !== pending.question)) return;
    const [next, ...rest] = queue;
    if (next) set({ open: true, props: next.props, pending: next, queue: rest, question: next.question });
    else set({ open: false, props: null, pending: null, queue: [], question: 0 });
    pending.resolve(answer);
  },
}));

export function confirmDialog(props: ConfirmProps): Promise<ConfirmAnswer> {
  return useConfirmStore.getState().ask(props);
}
