import { Button, Tooltip } from 'antd';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useErrorBannerStore, type BannerAction, type BannerEntry } from '../stores/errorBannerStore';
import { copyText, formatErrorDetails } from './notify';
import { createLogger } from './logger';

const log = createLogger('quorvane::ui::error-banner');

// Opens the support dialog with an entry; set by the support dialog's host when it is mounted.
// Entries reported before that (an error at start-up) offer "Report this error" once it is set.
let reportHandler: ((entry: BannerEntry) => void) | null = null;
let supportDialogOpen: () => boolean = () => false;
const reportHandlerListeners = new Set<() => void>();
export function setErrorReportHandler(handler: ((entry: BannerEntry) => void) | null, isOpen?: () => boolean) {
  reportHandler = handler;
  supportDialogOpen = isOpen ?? (() => false);
  for (const listener of reportHandlerListeners) listener();
}

function subscribeReportHandler(listener: () => void): () => void {
  reportHandlerListeners.add(listener);
  return () => void reportHandlerListeners.delete(listener);
}

const currentReportHandler = () => reportHandler;

function ActionButton({ entry, action }: { entry: BannerEntry; action: BannerAction }) {
  const [busy, setBusy] = useState(false);
  const dismiss = useErrorBannerStore((s) => s.dismiss);
  const button = (
    <Button
      size="small"
      type={action.primary ? 'primary' : 'default'}
      danger={action.danger}
      loading={busy}
      onClick={async () => {
        setBusy(true);
        try {
          await action.onClick();
          if (entry.severity === 'error') dismiss(entry.id);
        } catch (err) {
          log.error('error action handler threw', { action: action.label, error: String(err) });
        } finally {
          setBusy(false);
        }
      }}
    >
      {action.label}
    </Button>
  );
  return action.tooltip ? <Tooltip title={action.tooltip}>{button}</Tooltip> : button;
}

function CopyButton({ entry }: { entry: BannerEntry }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <Button
      size="small"
      onClick={async () => {
        if (await copyText(formatErrorDetails(entry))) setCopied(true);
      }}
    >
      {copied ? 'Copied' : 'Copy details'}
    </Button>
  );
}

export function ErrorBanner() {
  const entries = useErrorBannerStore((s) => s.entries);
  const lastInsertedId = useErrorBannerStore((s) => s.lastInsertedId);
  const dismiss = useErrorBannerStore((s) => s.dismiss);
  const dismissAll = useErrorBannerStore((s) => s.dismissAll);
  const report = useSyncExternalStore(subscribeReportHandler, currentReportHandler);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (lastInsertedId && entries[0]?.id === lastInsertedId && !supportDialogOpen()) {
      ref.current?.focus({ preventScroll: true });
    }
    // Focus follows only a newly inserted entry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lastInsertedId]);

  if (entries.length === 0) return null;
  return (
    <div className="qv-error-banner" role="alert" tabIndex={-1} ref={ref} data-testid="error-banner">
      {entries.length > 1 && (
        <div className="qv-error-banner-all">
          <Button size="small" onClick={dismissAll}>{`Dismiss all (${entries.length})`}</Button>
        </div>
      )}
      {entries.map((entry) => (
        <div key={entry.id} className={`qv-error-entry qv-error-${entry.severity}`} data-entry-id={entry.id}>
          <div className="qv-error-title">{entry.title}</div>
          {entry.detail && <div className="qv-error-detail">{entry.detail}</div>}
          {entry.remediation && <div className="qv-error-remediation">{entry.remediation}</div>}
          <div className="qv-error-actions">
            {entry.actions.map((action) => (
              <ActionButton key={action.label} entry={entry} action={action} />
            ))}
            <Button size="small" type="text" onClick={() => report?.(entry)} disabled={!report}>
              Report this error
            </Button>
            <CopyButton entry={entry} />
            <Button size="small" danger onClick={() => dismiss(entry.id)}>
              Dismiss
            </Button>
          </div>
        </div>
      ))}
    </div>
  );
}
