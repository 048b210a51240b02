// The "Contact support" dialog over the support store's one draft.
import { Alert, Button, Checkbox, Input, Modal, Select, Space, Tooltip, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { useAuthStore } from '../account/authStore';
import { copyText } from '../shell/notify';
import { useImageStore } from '../stores/imageStore';
import { formatSupportReport, SUPPORT_KINDS, type SupportAttachments, type SupportKind } from './supportDraft';
import { useSupportStore } from './supportStore';
import { dialogKeyScope } from '../shell/dialogKeys';
import './support.css';

const ATTACHMENTS: { key: keyof SupportAttachments; label: string; tooltip: string; needsImage: boolean }[] = [
  { key: 'logs', label: 'Logs', tooltip: 'Latest app log as a text file', needsImage: false },
  { key: 'project', label: 'Project', tooltip: 'Current layers, settings and animation as a text file', needsImage: true },
  {
    key: 'media',
    label: 'Project media',
    tooltip:
      'PNG, JPEG, WebP, GIF and WAV files used by the project. Videos, models, SVGs and LUTs cannot be attached. PNG and JPEG images may be optimized by support.',
    needsImage: true,
  },
];

type CopyState = { requestId: string; ok: boolean } | null;

export function SupportDialog() {
  const s = useSupportStore();
  const session = useAuthStore((a) => a.session);
  const imageLoaded = useImageStore((i) => i.imageData !== null && i.originalDimensions !== null);
  const [copying, setCopying] = useState(false);
  const [copied, setCopied] = useState<CopyState>(null);
  const email = session.status === 'signed_in' ? session.account.email : null;
  const { draft, receipt, submittingRequestId, pendingDraft } = s;

  useEffect(() => {
    if (email !== null && draft && !receipt && !submittingRequestId && draft.replyEmail !== email) {
      s.updateDraft({ replyEmail: email });
    }
  }, [email, draft, receipt, submittingRequestId, s]);

  useEffect(() => setCopied(null), [s.open, draft?.requestId]);

  const busy = copying || submittingRequestId !== null;
  const shownCopy = copied && draft && copied.requestId === draft.requestId && !pendingDraft ? copied : null;

  const copy = async () => {
    if (!draft) return;
    const requestId = draft.requestId;
    setCopying(true);
    const ok = await copyText(formatSupportReport(draft)).catch(() => false);
    setCopying(false);
    const now = useSupportStore.getState();
    if (now.open && now.draft?.requestId === requestId && !now.pendingDraft) setCopied({ requestId, ok });
  };

  let body: React.ReactNode = null;
  let footer: React.ReactNode = null;
  if (receipt && !pendingDraft) {
    body = (
      <p>
        {`Ticket #${receipt.ticketNumber} submitted. Replies will be sent to ${draft?.replyEmail ?? ''}.`}
      </p>
    );
    footer = (
      <Space>
        <Button onClick={s.startNewDraft}>New report</Button>
        <Button type="primary" onClick={s.closeSupport}>
          Close
        </Button>
      </Space>
    );
  } else if (pendingDraft) {
    body = (
      <div>
        <p>You already have a support draft. Continue it or replace it with this request?</p>
        <Space>
          <Button type="primary" onClick={s.continueDraft}>
            Continue draft
          </Button>
          <Button danger onClick={s.replaceDraft}>
            Replace draft
          </Button>
        </Space>
      </div>
    );
  } else if (draft) {
    const error = s.submissionError;
    body = (
      <div className="qv-support-form">
        <label>
          <span>Request type</span>
          <Select<SupportKind>
            aria-label="Request type"
            value={draft.kind}
            disabled={busy}
            options={SUPPORT_KINDS.map((k) => ({ value: k.kind, label: k.label }))}
            onChange={(kind) => s.updateDraft({ kind })}
          />
        </label>
        <label>
          <span>Reply email</span>
          <Input
            type="email"
            aria-label="Reply email"
            maxLength={254}
            readOnly={email !== null}
            disabled={busy}
            value={draft.replyEmail}
            onChange={(e) => s.updateDraft({ replyEmail: e.target.value })}
          />
          <Typography.Text type="secondary">
            {email !== null
              ? 'Replies use your quorvane account email.'
              : 'Enter an email for replies. You can send without signing in.'}
          </Typography.Text>
        </label>
        <label>
          <span>Subject</span>
          <Input
            aria-label="Subject"
            disabled={busy}
            value={draft.subject}
            onChange={(e) => s.updateDraft({ subject: e.target.value })}
          />
        </label>
        <label>
          <span>Message and report preview</span>
          <Input.TextArea
            aria-label="Message and report preview"
            className="qv-support-message"
            rows={6}
            disabled={busy}
            value={draft.message}
            onChange={(e) => s.updateDraft({ message: e.target.value })}
          />
          <Typography.Text type="secondary">
            Review the report and remove private details before sharing. Maximum 30,000 characters.
          </Typography.Text>
        </label>
        <fieldset>
          <legend>Attachments</legend>
          <Space>
            {ATTACHMENTS.map((a) => (
              <Tooltip key={a.key} title={a.tooltip}>
                <Checkbox
                  checked={draft.attachments[a.key]}
                  // Without an image nothing can be added, but a box ticked while one was open
                  // can still be cleared: the draft would otherwise never send.
                  disabled={busy || (a.needsImage && !imageLoaded && !draft.attachments[a.key])}
                  onChange={(e) => s.updateDraft({ attachments: { [a.key]: e.target.checked } })}
                >
                  {a.label}
                </Checkbox>
              </Tooltip>
            ))}
          </Space>
          <Typography.Text type="secondary">
            {(imageLoaded ? '' : 'Open a project to include its project or media. ') +
              'Selected attachments are uploaded only when you choose Send report. Files may contain private paths, prompts, or media. Maximum: 10 files, 20 MiB total.'}
          </Typography.Text>
        </fieldset>
        {error && (
          <Alert
            type="error"
            showIcon
            title={error.message + (error.deliveryUnknown ? ` Report reference: ${draft.requestId}.` : '')}
          />
        )}
        {shownCopy && (
          <Alert
            type={shownCopy.ok ? 'success' : 'error'}
            title={
              shownCopy.ok ? 'Report copied.' : 'Could not copy the report. You can select and copy the message below.'
            }
          />
        )}
      </div>
    );
    footer = (
      <div className="qv-support-footer">
        <Typography.Text type="secondary">Send report creates a support ticket. Replies arrive by email.</Typography.Text>
        <Space>
          <Button danger disabled={busy} onClick={s.discardDraft}>
            Discard draft
          </Button>
          <Button disabled={busy} onClick={() => void copy()}>
            Copy report
          </Button>
          <Button
            type="primary"
            disabled={copying}
            loading={submittingRequestId !== null}
            onClick={() => void s.submitReport()}
          >
            {error?.deliveryUnknown ? 'Retry send' : 'Send report'}
          </Button>
        </Space>
      </div>
    );
  }

  return (
    <Modal
      modalRender={dialogKeyScope([], s.closeSupport)}
      open={s.open}
      title="Contact support"
      width={600}
      centered
      zIndex={2000}
      footer={footer}
      onCancel={s.closeSupport}
      afterOpenChange={(open) => {
        const target = useSupportStore.getState().returnFocus;
        if (!open && target instanceof HTMLElement && target.isConnected) target.focus();
      }}
      destroyOnHidden
    >
      {body}
    </Modal>
  );
}
