// The reporting surfaces of the page: toasts, notifications with actions, the error banner.
// Every report is logged first; no reporting path throws.
import type { ReactNode } from 'react';
import { useErrorBannerStore, type BannerAction, type BannerEntry } from '../stores/errorBannerStore';
import { useToastStore, type ToastKind } from '../stores/toastStore';
import { parseCodedError } from './commandErrors';
import { recentLogRecords, safeJson, writeLog, type LogFields, type LogRecord } from './logger';

const DEFAULT_TARGET = 'quorvane::error';

export type NotifyKind = 'success' | 'info' | 'warn' | 'error';

export interface NotifyOptions {
  key?: string;
  target?: string;
  fields?: LogFields;
  duration?: number;
}

function logReport(
  level: 'error' | 'warn' | 'info',
  target: string | undefined,
  surface: 'error-banner' | 'toast' | 'notification',
  severity: string,
  title: string,
  detail: string | undefined,
  fields: LogFields | undefined,
  extra?: LogFields,
): void {
  try {
    writeLog(level, target ?? DEFAULT_TARGET, detail || title, {
      ...fields,
      ...extra,
      surface,
      severity,
      title,
    });
  } catch (err) {
    console.error('[quorvane::ui::notify] logging a report failed', err);
  }
}

function toastKind(kind: Exclude<NotifyKind, 'error'>): ToastKind {
  return kind === 'warn' ? 'warning' : kind;
}

export function notify(kind: NotifyKind, message: string, options: NotifyOptions = {}): void {
  if (kind === 'error') {
    pushBanner('error', message, '', undefined, {
      dedupKey: options.key,
      target: options.target,
      fields: options.fields,
    });
    return;
  }
  const severity = toastKind(kind);
  logReport(kind === 'warn' ? 'warn' : 'info', options.target, 'toast', severity, message, undefined, options.fields);
  useToastStore.getState().show(severity, message, options.duration);
}

export interface FatalOptions {
  remediation?: string;
  dedupKey?: string;
  target?: string;
  fields?: LogFields;
  actions?: BannerAction[];
}

function pushBanner(
  severity: 'fatal' | 'error',
  title: string,
  detail: string,
  cause: unknown,
  options: FatalOptions,
): string {
  logReport('error', options.target, 'error-banner', severity, title, detail, options.fields);
  return useErrorBannerStore.getState().push({
    severity,
    title,
    detail,
    cause,
    remediation: options.remediation,
    dedupKey: options.dedupKey,
    actions: options.actions,
  });
}

export function reportFatal(title: string, detail: string, cause?: unknown, options: FatalOptions = {}): string {
  return pushBanner('fatal', title, detail, cause, options);
}

export function reportError(title: string, detail: string, cause?: unknown, options: FatalOptions = {}): string {
  return pushBanner('error', title, detail, cause, options);
}

export function reportWarning(title: string, detail?: string, options: NotifyOptions = {}): void {
  logReport('warn', options.target, 'toast', 'warning', title, detail, options.fields);
  useToastStore.getState().show('warning', detail ? `${title}\n\n${detail}` : title, options.duration);
}

export function reportInfo(title: string, options: NotifyOptions = {}): void {
  logReport('info', options.target, 'toast', 'info', title, undefined, options.fields);
  useToastStore.getState().show('info', title, options.duration);
}

// The banner key of a "Render failed" entry: a render that keeps failing the same way (every
// edit of a stack the renderer refuses) keeps one entry, refreshed, instead of a pile of copies.
export function renderFailureKey(message: string): string {
  return `render-failed::${message}`;
}

// Answers the banner entry's id, or null for a cancelled render, which is never shown.
export function reportRenderFailure(err: unknown, context: { scale?: number; source?: string } = {}): string | null {
  if (parseCodedError(err)?.code === 'RENDER_CANCELLED') return null;
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : safeJson(err);
  const fields: LogFields = {};
  if (context.scale !== undefined) fields.scale = context.scale;
  if (context.source !== undefined) fields.source = context.source;
  return reportError('Render failed', message, err, { target: 'quorvane::ui::render', fields, dedupKey: renderFailureKey(message) });
}

// Notifications with actions, shown by the holder that the editor view mounts.
export interface NotificationAction {
  label: string;
  onClick: () => void | Promise<void>;
  primary?: boolean;
  danger?: boolean;
}

export interface NotificationRequest {
  key: string;
  title: string;
  description?: ReactNode;
  actions: NotificationAction[];
  severity: 'success' | 'info' | 'warning';
  duration: number;
}

type NotificationPresenter = (request: NotificationRequest) => void;
let presenter: NotificationPresenter | null = null;
const waiting: NotificationRequest[] = [];

export function setNotificationPresenter(next: NotificationPresenter | null): void {
  presenter = next;
  if (next) for (const request of waiting.splice(0)) next(request);
}

export interface NotifyWithActionsOptions {
  title: string;
  description?: string;
  actions?: NotificationAction[];
  severity?: 'success' | 'info' | 'warning' | 'warn' | 'error';
  key?: string;
  duration?: number;
  target?: string;
  fields?: LogFields;
}

export function notifyWithActions(options: NotifyWithActionsOptions): string {
  const severity = options.severity ?? 'error';
  const key = options.key ?? `notification-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
  const actions = options.actions ?? [];
  if (severity === 'error') {
    pushBanner('error', options.title, options.description ?? '', undefined, {
      dedupKey: key,
      target: options.target,
      fields: { ...options.fields, has_actions: actions.length > 0 },
      actions,
    });
    return key;
  }
  const normalized = severity === 'warn' ? 'warning' : severity;
  logReport(
    normalized === 'warning' ? 'warn' : 'info',
    options.target,
    'notification',
    normalized,
    options.title,
    options.description,
    options.fields,
    { has_actions: actions.length > 0 },
  );
  const request: NotificationRequest = {
    key,
    title: options.title,
    description: options.description,
    actions,
    severity: normalized,
    duration: options.duration ?? 0,
  };
  if (presenter) presenter(request);
  else waiting.push(request);
  return key;
}

// The text that "Copy details" puts on the clipboard.
export const COPIED_LOG_RECORDS = 100;

function causeText(cause: unknown): string {
  if (cause === undefined || cause === null) return '';
  if (cause instanceof Error) return cause.stack || `${cause.name}: ${cause.message}`;
  if (typeof cause === 'string') return cause;
  if (typeof cause === 'object' && 'name' in cause && 'message' in cause) {
    const c = cause as { stack?: unknown; name: unknown; message: unknown };
    if (typeof c.stack === 'string' && c.stack) return c.stack;
    return `${String(c.name)}: ${String(c.message)}`;
  }
  try {
    const json = JSON.stringify(cause, null, 2);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain text
  }
  return String(cause);
}

// Control characters of a record's text as the native log writes them (\n, \r, \t, else
// \u{hex}), so that a line break in a message cannot start a record line of its own.
function escapeControls(text: string): string {
  return text.replace(/[\u0000-\u001f\u007f]/g, (c) =>
    c === '\n' ? '\\n' : c === '\r' ? '\\r' : c === '\t' ? '\\t' : `\\u{${c.charCodeAt(0).toString(16)}}`,
  );
}

function recordLine(r: LogRecord): string {
  const fields = r.fields ? ` ${safeJson(r.fields)}` : '';
  return `[${new Date(r.ts).toISOString()}] ${r.level.toUpperCase()} ${escapeControls(r.target)}: ${escapeControls(r.message)}${fields}`;
}

export function formatErrorDetails(entry: BannerEntry, records: readonly LogRecord[] = recentLogRecords()): string {
  const lines = [`[${new Date(entry.timestamp).toISOString()}] ${entry.severity.toUpperCase()}: ${entry.title}`];
  if (entry.detail) lines.push('', entry.detail);
  if (entry.remediation) lines.push('', `Remediation: ${entry.remediation}`);
  const cause = causeText(entry.cause);
  if (cause) lines.push('', 'Cause:', cause);
  if (records.length > 0) {
    const latest = records.slice(-COPIED_LOG_RECORDS);
    lines.push('', `Recent log (last ${latest.length} records):`, ...latest.map(recordLine));
  }
  return lines.join('\n');
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch (err) {
    writeLog('warn', 'quorvane::ui::clipboard', 'clipboard write failed; using the copy command', {
      error: String(err),
    });
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;
  } catch (err) {
    console.warn('[quorvane::ui::clipboard] copy failed', err);
    return false;
  }
}
