// Sending a report as a ticket and saving the local bundle; loaded on the first send.
import { invoke } from '../bridge';
import { saveFileDialog } from '../documents/fileDialogs';
import { useProjectStore, type ProjectDocument } from '../stores/projectStore';
import { formatSupportReport, selectionOf, validateSupportDraft, type SupportAttachments, type SupportDraft } from './supportDraft';

export interface SupportTicketReceipt {
  ticketId: string;
  ticketNumber: number;
}

export interface SupportBundleAnswer {
  path: string;
  bytes: number;
  /** The archive names of the entries, in archive order. */
  files: string[];
}

export const NEED_PROJECT = 'Open a project to include its project or media.';

async function projectRecord(
  selection: SupportAttachments,
  changedText: string,
): Promise<{ project: ProjectDocument | null; projectPath: string | null }> {
  if (!selection.project && !selection.media) return { project: null, projectPath: null };
  const store = useProjectStore.getState();
  // An image opened on its own has no project record yet; the record is then built from the
  // open canvas, as a first save would build it.
  const before = store.currentProject;
  const path = store.projectPath;
  const record = await store.collectCurrentState('filepath', path);
  if (!record) throw new Error(NEED_PROJECT);
  const after = useProjectStore.getState();
  if (after.currentProject !== before || after.projectPath !== path) throw new Error(changedText);
  return { project: structuredClone(record), projectPath: path };
}

export async function submitSupportReport(draft: SupportDraft): Promise<SupportTicketReceipt> {
  const invalid = validateSupportDraft(draft);
  if (invalid) throw new Error(invalid);
  const selection = selectionOf(draft);
  const { project, projectPath } = await projectRecord(
    selection,
    'The open project changed. Review the attachments and send again.',
  );
  return invoke<SupportTicketReceipt>('submit_support_ticket', {
    request: {
      requestId: draft.requestId,
      kind: draft.kind,
      subject: draft.subject.trim(),
      message: draft.message.trim(),
      replyEmail: draft.replyEmail.trim(),
    },
    project,
    projectPath,
    selection,
  });
}

export async function saveSupportAttachments(draft: SupportDraft): Promise<SupportBundleAnswer | null> {
  const selection = selectionOf(draft);
  if (!selection.project && !selection.logs && !selection.media) throw new Error('Select at least one attachment.');
  const path = await saveFileDialog({
    title: 'Save support attachments',
    defaultPath: 'quorvane-support.zip',
    filters: [{ name: 'Support attachments', extensions: ['zip'] }],
  });
  if (!path) return null;
  const { project, projectPath } = await projectRecord(selection, 'The open project changed. Save the attachments again.');
  return invoke<SupportBundleAnswer>('save_support_bundle', {
    path,
    project,
    projectPath,
    selection,
    report: formatSupportReport(draft),
  });
}
