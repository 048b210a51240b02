// Support report drafts: the template a new report starts from, the page's checks and the text
// form that "Copy report" and the local bundle carry.
export type SupportKind = 'bug' | 'question' | 'account' | 'feature';

export const SUPPORT_KINDS: { kind: SupportKind; label: string }[] = [
  { kind: 'bug', label: 'Bug report' },
  { kind: 'question', label: 'How-to question' },
  { kind: 'account', label: 'Account / licensing' },
  { kind: 'feature', label: 'Feature request' },
];

export const APP_VERSION = '1.4.3';
export const SUPPORT_EMAIL = 'support@quorvane.app';

export interface SupportAttachments {
  project: boolean;
  logs: boolean;
  media: boolean;
}

export interface SupportDraft {
  requestId: string;
  kind: SupportKind;
  subject: string;
  message: string;
  replyEmail: string;
  attachments: SupportAttachments;
}

export interface SupportErrorInfo {
  title: string;
  severity: string;
  timestamp: number;
  detail?: string;
}

export interface SupportDraftOptions {
  kind?: SupportKind;
  error?: SupportErrorInfo;
}

export function operatingSystemName(platform: string = typeof navigator !== 'undefined' ? navigator.platform : ''): string {
  const p = platform.toLowerCase();
  if (p.startsWith('win')) return 'Windows';
  if (p.startsWith('mac') || p.includes('darwin')) return 'macOS';
  if (p.includes('linux')) return 'Linux';
  return 'Unknown';
}

export function newRequestId(): string {
  return crypto.randomUUID().toLowerCase();
}

export function createSupportDraft(options: SupportDraftOptions = {}, platform?: string): SupportDraft {
  const kind: SupportKind = options.error ? 'bug' : (options.kind ?? 'bug');
  const lines =
    kind === 'bug'
      ? ['Steps to reproduce:', '', 'Expected behavior:', '', 'Actual behavior:', '']
      : ['', '', ''];
  lines.push(`App: quorvane ${APP_VERSION}`, `Operating system: ${operatingSystemName(platform)}`);
  const error = options.error;
  if (error) {
    lines.push('', `Error: ${error.title}`, `Severity: ${error.severity}`, `Occurred: ${new Date(error.timestamp).toISOString()}`);
    if (error.detail) lines.push(error.detail);
  }
  return {
    requestId: newRequestId(),
    kind,
    subject: error ? Array.from(error.title).slice(0, 200).join('') : '',
    message: lines.join('\n'),
    replyEmail: '',
    attachments: { project: false, logs: true, media: false },
  };
}

function codePoints(text: string): number {
  return Array.from(text).length;
}

const SUBJECT_CONTROL = /[\u0000-\u001f\u007f]/;
const MESSAGE_CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validateSupportDraft(draft: Pick<SupportDraft, 'subject' | 'message' | 'replyEmail'>): string | null {
  const subject = draft.subject.trim();
  const message = draft.message.trim();
  const reply = draft.replyEmail.trim();
  if (codePoints(subject) < 2) return 'Enter a subject with at least 2 characters.';
  if (codePoints(subject) > 200) return 'Keep the subject within 200 characters.';
  if (SUBJECT_CONTROL.test(subject)) return 'Keep the subject on one line without control characters.';
  if (codePoints(message) < 2) return 'Enter a message with at least 2 characters.';
  if (codePoints(message) > 30_000) return 'Keep the message within 30,000 characters.';
  if (MESSAGE_CONTROL.test(message)) return 'Remove control characters from the message.';
  if (reply !== '' && (reply.length > 254 || !EMAIL.test(reply))) return 'Enter a valid reply email address.';
  return null;
}

export function kindLabel(kind: SupportKind): string {
  return SUPPORT_KINDS.find((k) => k.kind === kind)?.label ?? kind;
}

export function formatSupportReport(draft: SupportDraft): string {
  return `[quorvane ${kindLabel(draft.kind)}] ${draft.subject}\n\n${draft.message}\n\nReport reference: ${draft.requestId}`;
}

export function selectionOf(draft: SupportDraft): SupportAttachments {
  const a = draft.attachments;
  return { project: a.project === true, logs: a.logs === true, media: a.media === true };
}
