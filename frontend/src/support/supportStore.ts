// One support report draft at a time, kept across closing the dialog, failed sends and resends.
import { create } from 'zustand';
import { errorText } from '../shell/commandErrors';
import {
  createSupportDraft,
  newRequestId,
  SUPPORT_EMAIL,
  type SupportDraft,
  type SupportDraftOptions,
} from './supportDraft';
import type { SupportTicketReceipt } from './supportSubmission';

export const DELIVERY_UNKNOWN_PREFIX = 'SUPPORT_DELIVERY_UNKNOWN:';

export interface SubmissionError {
  deliveryUnknown: boolean;
  message: string;
}

export type DraftChanges = Partial<Omit<SupportDraft, 'requestId' | 'attachments'>> & {
  attachments?: Partial<SupportDraft['attachments']>;
};

interface SupportState {
  open: boolean;
  draft: SupportDraft | null;
  pendingDraft: SupportDraft | null;
  returnFocus: Element | null;
  submittingRequestId: string | null;
  receipt: SupportTicketReceipt | null;
  submissionError: SubmissionError | null;
  openSupport: (options?: SupportDraftOptions) => void;
  updateDraft: (changes: DraftChanges) => void;
  submitReport: () => Promise<void>;
  startNewDraft: () => void;
  closeSupport: () => void;
  discardDraft: () => void;
  continueDraft: () => void;
  replaceDraft: () => void;
}

export function submissionErrorOf(err: unknown): SubmissionError {
  const text = errorText(err);
  if (text.startsWith(DELIVERY_UNKNOWN_PREFIX)) {
    return {
      deliveryUnknown: true,
      message:
        'Your report may already have been submitted. Keep this draft and choose Retry send to check the same ' +
        `request safely. If delivery stays uncertain, contact ${SUPPORT_EMAIL} with the report reference.`,
    };
  }
  return { deliveryUnknown: false, message: `Could not send the report. ${text} Your draft is still here.` };
}

function hasContent(draft: SupportDraft | null): boolean {
  return draft !== null && (draft.subject.trim() !== '' || draft.message.trim() !== '');
}

function sameDraft(a: SupportDraft, b: SupportDraft): boolean {
  return (
    a.kind === b.kind &&
    a.subject === b.subject &&
    a.message === b.message &&
    a.replyEmail === b.replyEmail &&
    a.attachments.project === b.attachments.project &&
    a.attachments.logs === b.attachments.logs &&
    a.attachments.media === b.attachments.media
  );
}

export const useSupportStore = create<SupportState>((set, get) => ({
  open: false,
  draft: null,
  pendingDraft: null,
  returnFocus: null,
  submittingRequestId: null,
  receipt: null,
  submissionError: null,
  openSupport: (options = {}) => {
    const s = get();
    const fresh = createSupportDraft(options);
    const returnFocus = s.open ? s.returnFocus : document.activeElement;
    if (s.receipt) {
      const asked = options.kind !== undefined || options.error !== undefined;
      set({ open: true, returnFocus, pendingDraft: asked ? fresh : null });
    } else if (hasContent(s.draft)) {
      set({ open: true, returnFocus, pendingDraft: fresh });
    } else {
      set({ open: true, returnFocus, draft: fresh, pendingDraft: null, submissionError: null });
    }
  },
  updateDraft: (changes) => {
    const draft = get().draft;
    if (!draft) return;
    const next: SupportDraft = {
      ...draft,
      ...changes,
      requestId: draft.requestId,
      attachments: { ...draft.attachments, ...changes.attachments },
    };
    if (sameDraft(draft, next)) return;
    set({ draft: { ...next, requestId: newRequestId() }, receipt: null, submissionError: null });
  },
  submitReport: async () => {
    const s = get();
    if (!s.draft || s.submittingRequestId || s.receipt || s.pendingDraft) return;
    const snapshot = s.draft;
    set({ submittingRequestId: snapshot.requestId, submissionError: null });
    try {
      const { submitSupportReport } = await import('./supportSubmission');
      const receipt = await submitSupportReport(snapshot);
      if (get().draft?.requestId === snapshot.requestId) set({ receipt, submissionError: null });
    } catch (err) {
      if (get().draft?.requestId === snapshot.requestId) set({ submissionError: submissionErrorOf(err) });
    } finally {
      if (get().submittingRequestId === snapshot.requestId) set({ submittingRequestId: null });
    }
  },
  startNewDraft: () =>
    set((s) => ({ draft: s.pendingDraft ?? createSupportDraft(), pendingDraft: null, receipt: null, submissionError: null })),
  closeSupport: () => set({ open: false, pendingDraft: null }),
  discardDraft: () => set({ open: false, draft: null, pendingDraft: null, receipt: null, submissionError: null }),
  continueDraft: () => set({ pendingDraft: null }),
  replaceDraft: () => set((s) => ({ draft: s.pendingDraft ?? s.draft, pendingDraft: null, receipt: null, submissionError: null })),
}));
