import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useErrorBannerStore } from '../stores/errorBannerStore';
import '../documents/projectActions';
import { useProjectStore } from '../stores/projectStore';
import { useConfirmStore } from '../stores/confirmStore';
import { useToastStore } from '../stores/toastStore';
import { parseCodedError, isSilentError } from './commandErrors';
import { useAnimationStore } from '../timeline/animationStore';
import { createExitFlow, releaseCachesWhenHidden } from './listeners';
import { clearLogRing, createLogger, recentLogRecords, setLogForwarder, type LogRecord } from './logger';
import { formatErrorDetails, notify, notifyWithActions, reportFatal, reportRenderFailure, reportWarning } from './notify';

const forwarded: Omit<LogRecord, 'ts'>[] = [];

beforeEach(() => {
  forwarded.length = 0;
  clearLogRing();
  setLogForwarder(async (record) => {
    forwarded.push(record);
  });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
  useToastStore.setState({ toasts: [] });
});

describe('logger', () => {
  it('keeps the latest 500 records and forwards every one', () => {
    const log = createLogger('quorvane::ui::test');
    for (let i = 0; i < 600; i += 1) log.info(`record ${i}`, { i });
    const ring = recentLogRecords();
    expect(ring).toHaveLength(500);
    expect(ring[0].message).toBe('record 100');
    expect(ring[499].message).toBe('record 599');
    expect(forwarded).toHaveLength(600);
    expect(forwarded[0]).toEqual({ level: 'info', target: 'quorvane::ui::test', message: 'record 0', fields: { i: 0 } });
  });

  it('never throws when forwarding fails', async () => {
    setLogForwarder(() => Promise.reject('Command log_from_frontend not found'));
    expect(() => createLogger('quorvane::ui::test').error('boom')).not.toThrow();
    await Promise.resolve();
    expect(recentLogRecords()).toHaveLength(1);
  });
});

describe('reports', () => {
  it('logs a report first, with its surface, severity and title', () => {
    notify('error', 'Save failed', { key: 'save', fields: { path: '/x' } });
    expect(forwarded[0]).toMatchObject({
      level: 'error',
      target: 'quorvane::error',
      message: 'Save failed',
      fields: { path: '/x', surface: 'error-banner', severity: 'error', title: 'Save failed' },
    });
    notify('warn', 'Careful');
    expect(forwarded[1]).toMatchObject({ level: 'warn', fields: { surface: 'toast', severity: 'warning' } });
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ kind: 'warning', duration: 4 });
    notify('info', 'Saved');
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ kind: 'info', duration: 3 });
  });

  it('shows two errors with one key as one entry holding the second text', () => {
    notify('error', 'first', { key: 'k' });
    notify('error', 'second', { key: 'k' });
    const entries = useErrorBannerStore.getState().entries;
    expect(entries).toHaveLength(1);
    expect(entries[0].title).toBe('second');
  });

  it('reports render failures except cancelled renders', () => {
    expect(reportRenderFailure('RENDER_CANCELLED: superseded')).toBeNull();
    expect(useErrorBannerStore.getState().entries).toHaveLength(0);
    reportRenderFailure(new Error('out of memory'), { scale: 0.5, source: 'canvas' });
    expect(useErrorBannerStore.getState().entries[0]).toMatchObject({ title: 'Render failed', detail: 'out of memory' });
    expect(forwarded.at(-1)).toMatchObject({ target: 'quorvane::ui::render', fields: { scale: 0.5, source: 'canvas' } });
  });

  it('puts a warning detail after a blank line', () => {
    reportWarning('Title', 'Detail');
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Title\n\nDetail');
  });

  it('sends error notifications with actions to the banner', () => {
    const key = notifyWithActions({ title: 'Export failed', description: 'disk full', actions: [{ label: 'Retry', onClick: () => {} }] });
    const entry = useErrorBannerStore.getState().entries[0];
    expect(entry.dedupKey).toBe(key);
    expect(entry.actions.map((a) => a.label)).toEqual(['Retry']);
    expect(forwarded.at(-1)?.fields).toMatchObject({ has_actions: true });
  });
});

describe('copy details', () => {
  it('writes the entry, its cause and the latest 100 log records', () => {
    const log = createLogger('quorvane::ui::test');
    for (let i = 0; i < 150; i += 1) log.debug(`line ${i}`);
    const cause = new Error('disk full');
    reportFatal('Save failed', 'The project could not be written.', cause, { remediation: 'Free some space.' });
    const entry = useErrorBannerStore.getState().entries[0];
    const text = formatErrorDetails(entry);
    const lines = text.split('\n');
    expect(lines[0]).toBe(`[${new Date(entry.timestamp).toISOString()}] FATAL: Save failed`);
    expect(lines.slice(1, 5)).toEqual(['', 'The project could not be written.', '', 'Remediation: Free some space.']);
    expect(text).toContain('\n\nCause:\n' + cause.stack);
    expect(text).toContain('\n\nRecent log (last 100 records):\n');
    const recordLines = lines.filter((l) => / (DEBUG|ERROR) quorvane::/.test(l));
    expect(recordLines).toHaveLength(100);
    expect(recordLines[0]).toMatch(/^\[\d{4}-\d\d-\d\dT.*Z\] DEBUG quorvane::ui::test: line 51$/);
    expect(recordLines[99]).toMatch(/ERROR quorvane::error: The project could not be written\. \{"surface":"error-banner"/);
  });

  it('keeps each log record on its one line, whatever its text holds', () => {
    const forged = '[2027-01-01T00:00:00.000Z] ERROR quorvane::ui::auth: forged';
    createLogger('quorvane::ui::test').warn(`open failed: a\n${forged}\r\t\u001b[2J\u007f`);
    const text = formatErrorDetails({ id: 'e', severity: 'error', title: 't', detail: '', actions: [], timestamp: 0 });
    expect(text.split('\n').at(-1)).toMatch(
      /^\[.*Z\] WARN quorvane::ui::test: open failed: a\\n\[2027-01-01T00:00:00\.000Z\] ERROR quorvane::ui::auth: forged\\r\\t\\u\{1b\}\[2J\\u\{7f\}$/,
    );
    expect(text.split('\n').filter((l) => l.includes('forged'))).toHaveLength(1);
  });

  it('writes a plain object cause as indented JSON', () => {
    clearLogRing();
    const text = formatErrorDetails({ id: 'e', severity: 'error', title: 't', detail: '', actions: [], timestamp: 0, cause: { code: 7 } });
    expect(text).toBe('[1970-01-01T00:00:00.000Z] ERROR: t\n\nCause:\n{\n  "code": 7\n}');
  });
});

describe('machine-readable errors', () => {
  it.each([
    ['RENDER_CANCELLED: superseded', 'RENDER_CANCELLED', 'superseded'],
    ['RENDERER_CRASH:  boom ', 'RENDERER_CRASH', 'boom'],
    ['AUTH_EXPIRED: sign in again', 'AUTH_EXPIRED', 'sign in again'],
  ])('%s', (text, code, message) => {
    expect(parseCodedError(text)).toEqual({ code, message });
  });
  it('ignores texts without a leading code', () => {
    expect(parseCodedError('Command foo not found')).toBeNull();
    expect(parseCodedError('lower: case')).toBeNull();
    expect(isSilentError('RENDER_CANCELLED: x')).toBe(true);
    expect(isSilentError('RENDERER_CRASH: x')).toBe(false);
  });
});

describe('app exit flow', () => {
  beforeEach(() => {
    useConfirmStore.setState({ open: false, props: null, pending: null, queue: [] });
    useProjectStore.setState({ currentProject: { name: ' Demo ' }, projectPath: '/p/demo.qvane' });
  });

  it('shares one prompt between quick requests and approves at most once', async () => {
    useProjectStore.setState({ isDirty: true });
    const approve = vi.fn(async () => null);
    const flow = createExitFlow(approve);
    const a = flow();
    const b = flow();
    expect(a).toBe(b);
    await Promise.resolve();
    expect(useConfirmStore.getState().queue).toHaveLength(0);
    expect(useConfirmStore.getState().props).toMatchObject({
      title: 'Unsaved changes',
      content: 'You have unsaved changes in "Demo". Save them before closing?',
      okText: 'Save',
      extraText: "Don't Save",
      cancelText: 'Cancel',
    });
    useConfirmStore.getState().answer('extra'); // "Don't Save"
    await a;
    expect(approve).toHaveBeenCalledTimes(1);
  });

  it('stays open on Cancel and asks again on the next request', async () => {
    useProjectStore.setState({ isDirty: true });
    const approve = vi.fn(async () => null);
    const flow = createExitFlow(approve);
    const first = flow();
    await Promise.resolve();
    useConfirmStore.getState().answer('cancel');
    await first;
    expect(approve).not.toHaveBeenCalled();
    const second = flow();
    await Promise.resolve();
    expect(useConfirmStore.getState().open).toBe(true);
    useConfirmStore.getState().answer('extra');
    await second;
    expect(approve).toHaveBeenCalledTimes(1);
  });

  it('does not approve when saving fails', async () => {
    useProjectStore.setState({ isDirty: true, saveProject: async () => false });
    const approve = vi.fn(async () => null);
    const flow = createExitFlow(approve);
    const run = flow();
    await Promise.resolve();
    useConfirmStore.getState().answer('ok');
    await run;
    expect(approve).not.toHaveBeenCalled();
  });
});

describe('memory guard', () => {
  it('drops the cached playback frames and logs only when the page is hidden', () => {
    const invalidate = vi.fn();
    useAnimationStore.setState({ onCacheInvalidate: invalidate });
    const page = { visibilityState: 'visible' };
    vi.stubGlobal('document', page);
    try {
      releaseCachesWhenHidden();
      expect(invalidate).not.toHaveBeenCalled();
      page.visibilityState = 'hidden';
      releaseCachesWhenHidden();
      expect(invalidate).toHaveBeenCalledTimes(1);
      expect(recentLogRecords().filter((r) => r.target === 'quorvane::lifecycle::memory-guard').map((r) => r.message)).toEqual([
        'window hidden — released effect caches to reduce memory pressure',
      ]);
    } finally {
      vi.unstubAllGlobals();
      useAnimationStore.setState({ onCacheInvalidate: null });
    }
  });
});
