// Mounts the support dialog and connects its openers: the error banner's "Report this error",
// the settings dialog's "Contact Support" button and the Help menu.
import { useEffect } from 'react';
import { errorText } from '../shell/commandErrors';
import { setErrorReportHandler } from '../shell/ErrorBanner';
import { notify } from '../shell/notify';
import { settingsHooks } from '../settings/SettingsDialog';
import type { BannerEntry } from '../stores/errorBannerStore';
import { createSupportDraft, type SupportKind } from './supportDraft';
import { SupportDialog } from './SupportDialog';
import { useSupportStore } from './supportStore';

export function openSupportDialog(kind?: SupportKind): void {
  useSupportStore.getState().openSupport(kind ? { kind } : {});
}

export function reportBannerEntry(entry: BannerEntry): void {
  useSupportStore.getState().openSupport({
    error: { title: entry.title, severity: entry.severity, timestamp: entry.timestamp, detail: entry.detail || undefined },
  });
}

/** The Help menu's "Save diagnostic logs…": a logs-only bundle at a path the user picks. */
export async function saveDiagnosticLogs(): Promise<void> {
  const draft = { ...createSupportDraft({ kind: 'bug' }), subject: 'Diagnostic logs' };
  draft.attachments = { project: false, logs: true, media: false };
  try {
    const { saveSupportAttachments } = await import('./supportSubmission');
    const answer = await saveSupportAttachments(draft);
    if (answer) notify('success', `Diagnostic logs saved to ${answer.path}`);
  } catch (err) {
    notify('error', `Could not save diagnostic logs: ${errorText(err)}`);
  }
}

export function SupportHost() {
  useEffect(() => {
    const previous = settingsHooks.openSupportDialog;
    settingsHooks.openSupportDialog = () => openSupportDialog();
    setErrorReportHandler(reportBannerEntry, () => useSupportStore.getState().open);
    return () => {
      settingsHooks.openSupportDialog = previous;
      setErrorReportHandler(null);
    };
  }, []);
  return <SupportDialog />;
}
