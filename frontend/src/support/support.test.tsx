// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../account/testBridge')).bridgeModule);
const { callsOf, handlers, resetBridge } = await import('../account/testBridge');
const draftMod = await import('./supportDraft');
const { useSupportStore } = await import('./supportStore');
const { SupportDialog } = await import('./SupportDialog');
const { useAuthStore } = await import('../account/authStore');
const { useProjectStore } = await import('../stores/projectStore');
const { createSupportDraft, formatSupportReport, validateSupportDraft } = draftMod;

const ACCOUNT = { id: 'acct-1', email: 'ada@example.com', displayName: 'Ada' };
const ERROR = { title: 'Render failed', severity: 'error', timestamp: Date.UTC(2026, 11, 29, 1, 2, 3, 4), detail: 'GPU lost' };

function resetSupport() {
  useSupportStore.setState({ open: false, draft: null, pendingDraft: null, returnFocus: null, submittingRequestId: null, receipt: null, submissionError: null });
}

beforeEach(() => {
  resetBridge();
  resetSupport();
  useAuthStore.setState({ session: { status: 'signed_out' } });
  // No canvas is open: no project record can be built.
  useProjectStore.setState({ currentProject: null, projectPath: null, collectCurrentState: async () => null });
});
afterEach(() => cleanup());

describe('drafts', () => {
  it('a bug draft from an error carries the template and the error lines', () => {
    const d = createSupportDraft({ error: ERROR }, 'Linux x86_64');
    expect(d.kind).toBe('bug');
    expect(d.subject).toBe('Render failed');
    expect(d.requestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(d.attachments).toEqual({ project: false, logs: true, media: false });
    expect(d.message).toBe(
      [
        'Steps to reproduce:', '', 'Expected behavior:', '', 'Actual behavior:', '',
        'App: quorvane 1.4.3', 'Operating system: Linux', '',
        'Error: Render failed', 'Severity: error', 'Occurred: 2026-12-29T01:02:03.004Z', 'GPU lost',
      ].join('\n'),
    );
    expect(createSupportDraft({ kind: 'question' }, 'MacIntel').message).toBe('\n\n\nApp: quorvane 1.4.3\nOperating system: macOS');
    expect(createSupportDraft({ error: { ...ERROR, title: '😀'.repeat(250) } }).subject).toBe('😀'.repeat(200));
  });

  const ok = { subject: 'Crash', message: 'It broke', replyEmail: '' };
  it.each([
    [{ subject: ' a ' }, 'Enter a subject with at least 2 characters.'],
    [{ subject: 'x'.repeat(201) }, 'Keep the subject within 200 characters.'],
    [{ subject: 'a\tb' }, 'Keep the subject on one line without control characters.'],
    [{ message: 'x' }, 'Enter a message with at least 2 characters.'],
    [{ message: 'x'.repeat(30_001) }, 'Keep the message within 30,000 characters.'],
    [{ message: 'a\u000bb' }, 'Remove control characters from the message.'],
    [{ replyEmail: 'a@b' }, 'Enter a valid reply email address.'],
    [{ replyEmail: 'a@.b' }, 'Enter a valid reply email address.'],
    [{ replyEmail: `${'a'.repeat(250)}@b.cd` }, 'Enter a valid reply email address.'],
    [{ subject: 'x', message: 'x' }, 'Enter a subject with at least 2 characters.'],
    [{ subject: 'x'.repeat(200), message: 'a\tb\r\nc'.padEnd(30_000, 'x'), replyEmail: 'a@b.cd' }, null],
    [{ subject: '😀😀' }, null],
  ])('%j gives %s', (change, expected) => {
    expect(validateSupportDraft({ ...ok, ...change })).toBe(expected);
  });

  it('formats the report text', () => {
    const d = { ...createSupportDraft({ kind: 'feature' }), subject: 'More', message: 'Please' };
    expect(formatSupportReport(d)).toBe(`[quorvane Feature request] More\n\nPlease\n\nReport reference: ${d.requestId}`);
  });
});

describe('support store', () => {
  it('an edit after a delivery-unknown error gives a new ID and "Send report" again', async () => {
    handlers.set('submit_support_ticket', () => { throw new Error('SUPPORT_DELIVERY_UNKNOWN: timed out'); });
    useSupportStore.getState().openSupport({ kind: 'question' });
    useSupportStore.getState().updateDraft({ subject: 'Hello', message: 'How do I?' });
    render(<SupportDialog />);
    const first = useSupportStore.getState().draft!.requestId;
    await act(() => useSupportStore.getState().submitReport());
    expect(useSupportStore.getState().submissionError?.deliveryUnknown).toBe(true);
    expect(screen.getByRole('button', { name: /Retry send/ })).toBeTruthy();
    expect(screen.getByText(new RegExp(`Report reference: ${first}\\.`))).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Subject'), { target: { value: 'Hello!' } });
    expect(useSupportStore.getState().draft!.requestId).not.toBe(first);
    expect(screen.getByRole('button', { name: /Send report/ })).toBeTruthy();
  });

  it('a banner entry over a draft asks to continue or replace, and replacing takes the error', () => {
    useSupportStore.getState().openSupport({ kind: 'question' });
    useSupportStore.getState().openSupport({ error: ERROR });
    render(<SupportDialog />);
    expect(screen.getByText('You already have a support draft. Continue it or replace it with this request?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Replace draft' }));
    const d = useSupportStore.getState().draft!;
    expect(d.kind).toBe('bug');
    expect(d.subject).toBe('Render failed');
    expect(d.message.endsWith('Error: Render failed\nSeverity: error\nOccurred: 2026-12-29T01:02:03.004Z\nGPU lost')).toBe(true);
  });

  it('a signed-in reply field shows the account e-mail and is read-only', () => {
    useAuthStore.setState({ session: { status: 'signed_in', provider: 'quorvane', account: ACCOUNT, signedInAt: 'x' } as never });
    useSupportStore.getState().openSupport();
    render(<SupportDialog />);
    const field = screen.getByLabelText('Reply email') as HTMLInputElement;
    expect(field.value).toBe('ada@example.com');
    expect(field.readOnly).toBe(true);
    expect(screen.getByText('Replies use your quorvane account email.')).toBeTruthy();
  });

  it('without an image, Project and Project media cannot be ticked, but a ticked one can be cleared', () => {
    // No image is loaded (the image store's initial state).
    useSupportStore.getState().openSupport();
    useSupportStore.getState().updateDraft({ attachments: { project: true } });
    render(<SupportDialog />);
    const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
    expect(box('Project media').disabled).toBe(true);
    expect(box('Project').disabled).toBe(false);
    fireEvent.click(box('Project'));
    expect(useSupportStore.getState().draft?.attachments).toEqual({ project: false, logs: true, media: false });
    expect(box('Project').disabled).toBe(true);
  });

  it('logs only with no project sends no project record', async () => {
    handlers.set('submit_support_ticket', () => ({ ticketId: 'T-1', ticketNumber: 42 }));
    useSupportStore.getState().openSupport();
    useSupportStore.getState().updateDraft({ subject: ' Crash ', message: 'It broke', replyEmail: 'me@x.io ' });
    await useSupportStore.getState().submitReport();
    const args = callsOf('submit_support_ticket')[0].args;
    expect(args).toMatchObject({ project: null, projectPath: null, selection: { project: false, logs: true, media: false } });
    expect(args.request).toMatchObject({ subject: 'Crash', replyEmail: 'me@x.io' });
    render(<SupportDialog />);
    expect(screen.getByText('Ticket #42 submitted. Replies will be sent to me@x.io .')).toBeTruthy();
  });

  it('closing while sending keeps the send and shows its outcome at the next opening', async () => {
    let answer!: (v: unknown) => void;
    handlers.set('submit_support_ticket', () => new Promise((r) => (answer = r)));
    useSupportStore.getState().openSupport();
    useSupportStore.getState().updateDraft({ subject: 'Crash', message: 'It broke' });
    const sending = useSupportStore.getState().submitReport();
    await vi.waitFor(() => expect(callsOf('submit_support_ticket')).toHaveLength(1));
    useSupportStore.getState().closeSupport();
    answer({ ticketId: 'T-9', ticketNumber: 9 });
    await sending;
    useSupportStore.getState().openSupport();
    expect(useSupportStore.getState()).toMatchObject({ open: true, receipt: { ticketNumber: 9 }, pendingDraft: null });
  });

  it.each([
    ['sends', 'submit_support_ticket', async () => useSupportStore.getState().submitReport()],
    [
      'saves',
      'save_support_bundle',
      async () => (await import('./supportSubmission')).saveSupportAttachments(useSupportStore.getState().draft!),
    ],
  ] as const)('an image open without a project record %s the record built from the canvas', async (_name, command, run) => {
    const record = { name: 'Untitled Project', media: { primary: { path: '/pics/cat.png' } } };
    useProjectStore.setState({ collectCurrentState: async () => record as never });
    handlers.set('submit_support_ticket', () => ({ ticketId: 'T-2', ticketNumber: 2 }));
    handlers.set('plugin:dialog|save', () => '/tmp/quorvane-support.zip');
    handlers.set('save_support_bundle', () => ({ path: '/tmp/quorvane-support.zip', bytes: 1, files: 3 }));
    useSupportStore.getState().openSupport();
    useSupportStore.getState().updateDraft({ subject: 'Crash', message: 'It broke', attachments: { project: true } });
    await run();
    expect(useSupportStore.getState().submissionError).toBeNull();
    expect(callsOf(command)[0]?.args).toMatchObject({ project: record, projectPath: null, selection: { project: true } });
  });

  it('a failed send keeps the draft and says why', async () => {
    handlers.set('submit_support_ticket', () => { throw new Error('Too many support requests.'); });
    useSupportStore.getState().openSupport();
    useSupportStore.getState().updateDraft({ subject: 'Crash', message: 'It broke', attachments: { project: true } });
    await useSupportStore.getState().submitReport();
    expect(useSupportStore.getState().submissionError).toEqual({
      deliveryUnknown: false,
      message: 'Could not send the report. Open a project to include its project or media. Your draft is still here.',
    });
    expect(callsOf('submit_support_ticket')).toHaveLength(0);
  });
});
