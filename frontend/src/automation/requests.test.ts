import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);
const { handlers, calls, callNames, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const requests = await import('./requests');
const { JobTable, JOB_LIMIT } = await import('./jobs');
const ownership = await import('./ownership');
const { resetRevisionForTests } = await import('./revision');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useAutomationActivityStore } = await import('./activity');
const { installDocumentParts } = await import('../documents/documentParts');

setLogForwarder(async () => null);

const later = () => Date.now() + 60_000;
let sequence = 0;

function request(method: string, params: Record<string, unknown> = {}, clientId = 'client-a', expiresAtUnixMs = later()) {
  sequence += 1;
  return { requestId: `req-${sequence}`, clientId, method, params, expiresAtUnixMs };
}

/** Sends a request and answers what the page replied with. */
async function send(method: string, params: Record<string, unknown> = {}, clientId = 'client-a', expires = later()) {
  const r = request(method, params, clientId, expires);
  await requests.enqueueRequest(r);
  const reply = calls.filter((c) => c.name === 'automation_control_reply' && c.args.requestId === r.requestId).at(-1);
  if (!reply) throw new Error('no reply');
  return reply.args as { result: Record<string, unknown> | null; error: string | null };
}

async function until(check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 10_000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

const dispatched: string[] = [];

beforeEach(() => {
  resetFakeBridge();
  requests.resetRequestsForTests();
  ownership.resetOwnershipForTests();
  resetRevisionForTests();
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  useAutomationActivityStore.setState({ active: null, recent: [] });
  dispatched.length = 0;
  requests.setMethodDispatcher(async (method) => {
    dispatched.push(method);
    if (method === 'add_layer') {
      useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, { id: `l${dispatched.length}`, kind: 'effect' }] });
      return { added: true };
    }
    if (method === 'count') return 42;
    return {};
  });
});

describe('automation requests', () => {
  it('refuses a request whose deadline has passed with nothing but the reply', async () => {
    for (const expires of [Date.now() - 1, 1.5, Number.NaN]) {
      resetFakeBridge();
      const reply = await send('status', {}, 'client-a', expires);
      expect(reply).toEqual(expect.objectContaining({ result: null, error: 'REQUEST_EXPIRED: No action was started' }));
      expect(callNames()).toEqual(['automation_control_reply']);
    }
    expect(dispatched).toEqual([]);
  });

  it('fails with the bridge error when the request is no longer pending', async () => {
    handlers.set('begin_automation_request', () => Promise.reject('CONTROL_STOPPED: Request cancelled'));
    expect((await send('status')).error).toBe('CONTROL_STOPPED: Request cancelled');
    expect(dispatched).toEqual([]);
  });

  it('checks expectedRevision against the revision raised by each change', async () => {
    expect((await send('add_layer', { expectedRevision: 0 })).result).toEqual({ added: true, revision: 1 });
    const conflict = await send('add_layer', { expectedRevision: 0 });
    expect(conflict.error).toBe('REVISION_CONFLICT: Expected 0, current 1; read the project again');
    expect(useLayerStackStore.getState().items).toHaveLength(1);
    expect((await send('add_layer', { expectedRevision: 1 })).result?.revision).toBe(2);
    expect(dispatched).toEqual(['add_layer', 'add_layer']);
  });

  it('counts a change of the control mappings once, though their keeper answers a fresh copy on each read', async () => {
    let bindings = [{ id: 'm1', source: { kind: 'midi', cc: 1 } }];
    let input = { midiEnabled: false };
    const restore = installDocumentParts({
      getControlBindings: () => structuredClone(bindings),
      getControlInput: () => ({ ...input }),
    });
    try {
      expect((await send('status')).result?.revision).toBe(0);
      expect((await send('status', { expectedRevision: 0 })).result).toEqual({ revision: 0 });
      bindings = [...bindings, { id: 'm2', source: { kind: 'midi', cc: 2 } }];
      expect((await send('status', { expectedRevision: 0 })).error).toBe(
        'REVISION_CONFLICT: Expected 0, current 1; read the project again',
      );
      input = { midiEnabled: true };
      expect((await send('status', { expectedRevision: 2 })).result).toEqual({ revision: 2 });
      expect((await send('status', { expectedRevision: 2 })).result).toEqual({ revision: 2 });
    } finally {
      restore();
    }
  });

  it('answers a method that returns no object as value and revision', async () => {
    expect((await send('count')).result).toEqual({ value: 42, revision: 0 });
  });

  it('replies to a method that answers at once before the work its edit queued runs', async () => {
    const order: string[] = [];
    handlers.set('automation_control_reply', (args) => void order.push(args.error === null ? 'reply' : `reply ${String(args.error)}`));
    requests.setMethodDispatcher((method) => {
      // what a store edit queues: the views' re-render, the canvas's render request
      queueMicrotask(() => order.push('queued work'));
      if (method === 'bad_key') throw new Error('Unknown parameter a.b; read effect details first');
      return { item: 1 };
    });
    for (const method of ['update_effect_params', 'bad_key']) {
      order.length = 0;
      const reply = await send(method);
      expect(order).toEqual([reply.error === null ? 'reply' : `reply ${reply.error}`, 'queued work']);
    }
    expect(order).toEqual(['reply Unknown parameter a.b; read effect details first', 'queued work']);
    expect((await send('update_effect_params')).result).toEqual({ item: 1, revision: 0 });
  });

  it('runs a background export as a job that can be watched, blocks edits and is cancelled by cancel_job', async () => {
    let failExport: (e: unknown) => void = () => {};
    requests.setMethodDispatcher(async (method) => {
      dispatched.push(method);
      if (method !== 'export_animation_file') return {};
      return new Promise((_resolve, reject) => (failExport = reject));
    });
    handlers.set('cancel_animation_export', () => failExport(new Error('Export cancelled')));
    const started = await send('export_animation_file', { format: 'mp4' });
    const job = started.result as { id: string; state: string; progress: number };
    expect(job).toEqual(expect.objectContaining({ state: 'running', progress: 0, method: 'export_animation_file', clientId: 'client-a' }));
    expect(calls.find((c) => c.name === 'retain_mcp_job')?.args).toEqual({ requestId: expect.any(String), jobId: job.id });
    await until(() => dispatched.includes('export_animation_file'), 'the export to start');

    requests.jobTable().setProgress(40);
    expect((await send('get_job', { jobId: job.id })).result).toEqual(expect.objectContaining({ id: job.id, progress: 0.4, state: 'running' }));
    expect((await send('get_job', { jobId: job.id }, 'client-b')).error).toBe('JOB_NOT_FOUND');
    expect((await send('add_effect', { endpointId: 'filter.invert' })).error).toBe(
      'BUSY: Wait for or cancel the current MCP export job before editing',
    );
    expect((await send('status')).error).toBeNull();

    const cancelled = await send('cancel_job', { jobId: job.id });
    expect(cancelled.result).toEqual(expect.objectContaining({ id: job.id, state: 'cancelled', error: 'Control stopped' }));
    expect(callNames()).toContain('finish_mcp_job');
    expect((await send('add_effect')).error).toBeNull();
  });

  it('leaves a job unstarted when its client is stopped before it begins', async () => {
    const started = await send('export_animation_file');
    const id = (started.result as { id: string }).id;
    await requests.stopClientWork('client-a');
    expect(dispatched).toEqual([]);
    expect(requests.jobTable().get(id)?.record).toEqual(expect.objectContaining({ state: 'cancelled', error: 'Control stopped' }));
    expect(calls.find((c) => c.name === 'finish_mcp_job')?.args).toEqual({ jobId: id });
  });

  it('records the finished requests newest first', async () => {
    await send('count');
    await send('status', { expectedRevision: 9 });
    expect(useAutomationActivityStore.getState()).toEqual(
      expect.objectContaining({ active: null, recent: [expect.objectContaining({ method: 'status', ok: false }), expect.objectContaining({ method: 'count', ok: true })] }),
    );
  });

  it('keeps handling later requests after an event that could not be handled', async () => {
    await requests.enqueueRequest(null as unknown as Parameters<typeof requests.enqueueRequest>[0]);
    expect((await send('count')).result).toEqual({ value: 42, revision: 0 });
  });

  it.each([
    ['pausing playback', 'pausePlayback'],
    ['restoring the native presentation', 'restoreNativePresent'],
  ] as const)('finishes stopping a client when %s throws', async (_what, failing) => {
    const saved = { pausePlayback: ownership.stopActions.pausePlayback, restoreNativePresent: ownership.stopActions.restoreNativePresent };
    const done: string[] = [];
    ownership.stopActions.pausePlayback = () => void done.push('pausePlayback');
    ownership.stopActions.restoreNativePresent = () => void done.push('restoreNativePresent');
    ownership.stopActions[failing] = () => {
      throw new Error('not available');
    };
    try {
      ownership.markOwner('playback', 'client-a');
      ownership.markOwner('nativePresentOverride', 'client-a');
      await expect(requests.stopClientWork('client-a')).resolves.toBeUndefined();
      expect(done).toEqual(['pausePlayback', 'restoreNativePresent'].filter((s) => s !== failing));
      expect([ownership.ownerOf('playback'), ownership.ownerOf('nativePresentOverride')]).toEqual([undefined, undefined]);
    } finally {
      Object.assign(ownership.stopActions, saved);
    }
  });

  it("stops only the named client's monitoring, camera, Canvas Output and live video", async () => {
    const stoppedVideo: string[] = [];
    const liveVideo = ownership.stopActions.liveVideo;
    ownership.stopActions.liveVideo = async (id) => void stoppedVideo.push(id);
    try {
      ownership.markOwner('monitoring', 'client-a');
      ownership.markOwner('virtualCamera', 'client-a');
      ownership.markOwner('canvasOutput', 'client-a');
      ownership.markOwner('controlInput', 'client-b');
      ownership.markLiveVideoOwner('layer-1', 'client-a');
      ownership.markLiveVideoOwner('layer-2', 'client-b');
      await requests.stopClientWork('client-a');
      expect(calls).toEqual([
        { name: 'stop_live_audio', args: {} },
        { name: 'set_virtual_camera_enabled', args: { enabled: false } },
        { name: 'set_realtime_output_enabled', args: { enabled: false } },
      ]);
      expect(stoppedVideo).toEqual(['layer-1']);
      expect(ownership.ownerOf('controlInput')).toBe('client-b');
      expect(ownership.liveVideoLayersOf('client-b')).toEqual(['layer-2']);
    } finally {
      ownership.stopActions.liveVideo = liveVideo;
    }
  });
});

describe('job table', () => {
  const record = (i: number, state: 'running' | 'completed') => ({ id: `j${i}`, clientId: 'c', method: 'm', state, startedAt: i, progress: 0 });

  it('drops the oldest finished record for the 65th and none while all run', () => {
    const table = new JobTable();
    for (let i = 0; i < JOB_LIMIT; i++) table.add(record(i, i === 3 || i === 7 ? 'completed' : 'running'), Promise.resolve());
    table.add(record(100, 'running'), Promise.resolve());
    expect([table.size, table.get('j3'), table.get('j7')?.record.id]).toEqual([JOB_LIMIT, undefined, 'j7']);

    const running = new JobTable();
    for (let i = 0; i < JOB_LIMIT + 1; i++) running.add(record(i, 'running'), Promise.resolve());
    expect(running.size).toBe(JOB_LIMIT + 1);
  });

  it('comes back to the limit once records of a table that grew past it have finished', () => {
    const table = new JobTable();
    for (let i = 0; i < JOB_LIMIT + 2; i++) table.add(record(i, 'running'), Promise.resolve());
    for (const id of ['j5', 'j1', 'j9']) table.get(id)!.record.state = 'completed';
    table.add(record(200, 'running'), Promise.resolve());
    expect([table.size, table.get('j1'), table.get('j5'), table.get('j9'), table.get('j200')?.record.id]).toEqual([
      JOB_LIMIT,
      undefined,
      undefined,
      undefined,
      'j200',
    ]);
  });
});
