// @vitest-environment happy-dom
// The animation export as an automation job, driven through the page's listener: a stop that
// comes while the job prepares, or before the host has begun its export session, ends the export.
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);
const { handlers, calls, emit, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { AutomationControlListener } = await import('./AutomationControl');
const requests = await import('./requests');
const { resetOwnershipForTests } = await import('./ownership');
const { useSettingsStore } = await import('../stores/settingsStore');
const { useImageStore } = await import('../stores/imageStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useProjectStore } = await import('../stores/projectStore');
const { closeProject } = await import('../documents/projectActions');
const { openByPath } = await import('../documents/openMedia');
const { EXPORT_HOLDS_DOCUMENT } = await import('../documents/documentReplacement');

setLogForwarder(async () => null);

interface Held<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (err: unknown) => void;
}

/** A host answer the test gives when it chooses. */
function held<T>(): Held<T> {
  let resolve: (value: T) => void = () => {};
  let reject: (err: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

type Reply = { result: Record<string, unknown> | null; error: string | null };

let sequence = 0;
// Answers still held when a test ends are released, so that stopping control at its end finds
// no job waiting on them.
const releaseAtEnd: (() => void)[] = [];

/** Sends a request through the page's listener; the promise settles with the page's reply. */
async function send(method: string, params: Record<string, unknown> = {}): Promise<() => Promise<Reply>> {
  sequence += 1;
  const requestId = `req-${sequence}`;
  await act(async () => {
    emit('quorvane:automation-request', { requestId, clientId: 'agent', method, params, expiresAtUnixMs: Date.now() + 60_000 });
  });
  return async () => {
    await waitFor(() => expect(calls.some((c) => c.name === 'automation_control_reply' && c.args.requestId === requestId)).toBe(true));
    return calls.find((c) => c.name === 'automation_control_reply' && c.args.requestId === requestId)!.args as Reply;
  };
}

async function startExportJob(): Promise<string> {
  const job = (await (await send('export_animation_file', { format: 'mp4' }))()).result as { id: string; state: string };
  expect(job.state).toBe('running');
  return job.id;
}

const count = (name: string) => calls.filter((c) => c.name === name).length;
const called = (name: string) => waitFor(() => expect(count(name)).toBeGreaterThan(0));
const recordOf = (jobId: string) => requests.jobTable().get(jobId)?.record;

/** Stops the job the way the client asked: `cancel_job`, or the bridge's stop of the client. */
async function stopJob(how: 'cancel_job' | 'client stop', jobId: string): Promise<() => Promise<unknown>> {
  if (how === 'cancel_job') {
    const reply = await send('cancel_job', { jobId });
    return async () => (await reply()).result;
  }
  await act(async () => emit('quorvane:mcp-stop', { clientId: 'agent' }));
  return async () => {
    await waitFor(() => expect(recordOf(jobId)?.state).not.toBe('running'));
    return recordOf(jobId);
  };
}

beforeEach(async () => {
  resetFakeBridge();
  requests.resetRequestsForTests();
  resetOwnershipForTests();
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  useImageStore.setState({
    originalImageData: { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData,
    originalDimensions: { width: 2, height: 2 },
    previewOutputDimensions: null,
  });
  useTimelineStore.setState({ project: null, audioSource: null });
  useTimelineStore.getState().createProject('A', 4, 30);
  handlers.set('get_supported_codecs', () => ['h264']);
  handlers.set('resolve_automation_export_path', (a) => `/artifacts/${String(a.basename)}.${String(a.extension)}`);
  useSettingsStore.setState({ aiToolControlEnabled: true });
  render(<AutomationControlListener />);
  await waitFor(() => expect(calls.some((c) => c.name === 'set_automation_control_enabled' && c.args.enabled === true)).toBe(true));
});

afterEach(async () => {
  for (const release of releaseAtEnd.splice(0)) release();
  useSettingsStore.setState({ aiToolControlEnabled: false });
  await waitFor(() => expect(calls.filter((c) => c.name === 'set_automation_control_enabled').at(-1)?.args.enabled).toBe(false));
  cleanup();
});

describe('animation export jobs', () => {
  it.each([
    ['the codec check', 'cancel_job', 'get_supported_codecs', ['h264']],
    ['the codec check', 'client stop', 'get_supported_codecs', ['h264']],
    ['the output path', 'cancel_job', 'resolve_automation_export_path', '/artifacts/animation.mp4'],
    ['the output path', 'client stop', 'resolve_automation_export_path', '/artifacts/animation.mp4'],
  ] as const)('never start the export when stopped during %s by %s', async (_step, how, command, answer) => {
    const step = held<unknown>();
    handlers.set(command, () => step.promise);
    releaseAtEnd.push(() => step.resolve(answer));
    const jobId = await startExportJob();
    await called(command);

    const stopped = await stopJob(how, jobId);
    // The stop has reached the point where it waits for the job to end.
    await called('cancel_animation_export');
    step.resolve(answer);

    expect(await stopped()).toEqual(expect.objectContaining({ id: jobId, state: 'cancelled', error: 'Control stopped' }));
    expect(count('export_animation')).toBe(0);
    await waitFor(() => expect(calls.some((c) => c.name === 'finish_mcp_job' && c.args.jobId === jobId)).toBe(true));
  });

  it('cancel an export stopped before its session began again at its first progress', async () => {
    // The host's export: its cancel stops only a session that has begun.
    const run = held<unknown>();
    let sessionBegun = false;
    handlers.set('export_animation', () => run.promise);
    handlers.set('cancel_animation_export', () => {
      if (sessionBegun) run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled', frames_dir: null }));
      return null;
    });
    releaseAtEnd.push(() => run.reject(new Error('test ended')));
    const jobId = await startExportJob();
    await called('export_animation');

    const stopped = await stopJob('cancel_job', jobId);
    await called('cancel_animation_export');
    expect(recordOf(jobId)?.state).toBe('running');

    sessionBegun = true;
    await act(async () => emit('animation:progress', { currentFrame: 1, totalFrames: 4, percentage: 25, status: 'rendering' }));
    await waitFor(() => expect(count('cancel_animation_export')).toBe(2));
    expect(await stopped()).toEqual(expect.objectContaining({ id: jobId, state: 'cancelled', error: 'Control stopped' }));
  });

  it.each(['cancel_job', 'client stop'] as const)('keep the progress a job had when stopped by %s', async (how) => {
    // The export's workers still finish the frames they were rendering while the stop takes
    // effect, up to the last one.
    const run = held<unknown>();
    handlers.set('export_animation', () => run.promise);
    releaseAtEnd.push(() => run.reject(new Error('test ended')));
    const jobId = await startExportJob();
    await called('export_animation');
    await act(async () => emit('animation:progress', { currentFrame: 1, totalFrames: 4, percentage: 25, status: 'rendering' }));

    const stopped = await stopJob(how, jobId);
    await called('cancel_animation_export');
    for (const currentFrame of [3, 4]) {
      await act(async () => emit('animation:progress', { currentFrame, totalFrames: 4, percentage: currentFrame * 25, status: 'rendering' }));
    }
    expect(recordOf(jobId)?.progress).toBe(0.25);
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled', frames_dir: null }));
    expect(await stopped()).toEqual(expect.objectContaining({ id: jobId, state: 'cancelled', progress: 0.25 }));
  });

  it('send no cancel at the progress of an export that was not stopped', async () => {
    const run = held<unknown>();
    handlers.set('export_animation', () => run.promise);
    releaseAtEnd.push(() => run.resolve(null));
    const jobId = await startExportJob();
    await called('export_animation');

    await act(async () => emit('animation:progress', { currentFrame: 2, totalFrames: 4, percentage: 50, status: 'rendering' }));
    expect((await (await send('get_job', { jobId }))()).result).toEqual(expect.objectContaining({ state: 'running', progress: 0.5 }));
    run.resolve(null);
    await waitFor(() => expect(recordOf(jobId)?.state).toBe('completed'));
    expect(count('cancel_animation_export')).toBe(0);
  });

  it('keep the document open while the export runs: closing it or opening another is refused until the job ends', async () => {
    const run = held<unknown>();
    handlers.set('export_animation', () => run.promise);
    releaseAtEnd.push(() => run.resolve(null));
    useProjectStore.setState({ currentProject: { name: 'Shot' } as never, projectPath: '/p/shot.qvane', isDirty: false, isExample: false, error: null });
    useErrorBannerStore.setState({ entries: [] });
    const jobId = await startExportJob();
    await called('export_animation');

    expect(await closeProject()).toBe(false);
    expect(await openByPath('/in/other.qvane')).toBe(false);
    expect(count('close_current_project') + count('load_project') + count('clear_image_state')).toBe(0);
    expect(useProjectStore.getState().currentProject?.name).toBe('Shot');
    expect(useImageStore.getState().originalImageData).not.toBeNull();
    expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toContain(EXPORT_HOLDS_DOCUMENT);

    run.resolve(null);
    await waitFor(() => expect(recordOf(jobId)?.state).toBe('completed'));
    expect(await closeProject()).toBe(true);
    expect(count('close_current_project')).toBe(1);
  });
});
