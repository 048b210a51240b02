// Page logging: one logger per target, the latest 500 records kept in memory, every record
// printed to the browser console and forwarded to the native log with `log_from_frontend`.
import { invoke } from '../bridge';

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';
export type LogFields = Record<string, unknown>;

export interface LogRecord {
  ts: number;
  level: LogLevel;
  target: string;
  message: string;
  fields: LogFields | null;
}

export const LOG_RING_CAPACITY = 500;

const ring: LogRecord[] = [];
type Forwarder = (record: Omit<LogRecord, 'ts'>) => Promise<unknown>;
let forwarder: Forwarder = (record) => invoke('log_from_frontend', { record });

export function setLogForwarder(next: Forwarder): void {
  forwarder = next;
}

export function recentLogRecords(): readonly LogRecord[] {
  return ring;
}

export function clearLogRing(): void {
  ring.length = 0;
}

export function writeLog(
  level: LogLevel,
  target: string,
  message: string,
  fields?: LogFields | null,
): void {
  const record: LogRecord = { ts: Date.now(), level, target, message, fields: fields ?? null };
  ring.push(record);
  if (ring.length > LOG_RING_CAPACITY) ring.splice(0, ring.length - LOG_RING_CAPACITY);

  const prefix = `[${target}]`;
  const args = record.fields ? [prefix, message, record.fields] : [prefix, message];
  if (typeof console !== 'undefined') {
    if (level === 'trace' || level === 'debug') console.debug(...args);
    else if (level === 'info') console.info(...args);
    else if (level === 'warn') console.warn(...args);
    else console.error(...args);
  }

  try {
    forwarder({ level, target, message, fields: record.fields }).catch((err: unknown) => {
      console.warn('[quorvane::ui::log] log_from_frontend failed', err);
    });
  } catch (err) {
    console.warn('[quorvane::ui::log] log_from_frontend failed', err);
  }
}

export interface Logger {
  trace(message: string, fields?: LogFields): void;
  debug(message: string, fields?: LogFields): void;
  info(message: string, fields?: LogFields): void;
  warn(message: string, fields?: LogFields): void;
  error(message: string, fields?: LogFields): void;
}

export function createLogger(target: string): Logger {
  return {
    trace: (m, f) => writeLog('trace', target, m, f),
    debug: (m, f) => writeLog('debug', target, m, f),
    info: (m, f) => writeLog('info', target, m, f),
    warn: (m, f) => writeLog('warn', target, m, f),
    error: (m, f) => writeLog('error', target, m, f),
  };
}

// A thrown value as log fields: name, message and stack of an Error, else its text.
export function errorFields(err: unknown): LogFields {
  if (err instanceof Error) return { name: err.name, message: err.message, stack: err.stack };
  return { error: typeof err === 'string' ? err : safeJson(err) };
}

export function safeJson(value: unknown, indent?: number): string {
  try {
    return JSON.stringify(value, null, indent) ?? String(value);
  } catch {
    return String(value);
  }
}
