// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => {
  const { fakeBridge } = await import('./fakeBridge');
  return { ...fakeBridge, Channel: class { close() {} } };
});

const { handlers, calls, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { ownerOf, resetOwnershipForTests } = await import('./ownership');
const { stopClientWork } = await import('./requests');
const { usePalettePresetsStore } = await import('../components/effects/gradient/palettePresetsStore');
const { useStockMediaStore } = await import('../library/stock/stores');
const { useUserAssetStore } = await import('../library/assets/store');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useAuthStore } = await import('../account/authStore');
const { runClock } = await import('../ai/aiRun');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, params, ctx);
const stops = [{ position: 0, color: '#000000' }, { position: 1, color: '#ffffff' }];

beforeEach(() => {
  resetFakeBridge();
  resetOwnershipForTests();
  handlers.set('list_user_assets', () => []);
  handlers.set('search_stock_models', () => []);
  useUserAssetStore.setState({ assets: [], initialized: false, error: null });
  useStockMediaStore.setState({ items: [], error: null });
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'invert', parameters: { depth: 0.5, invertAlpha: false } }], selectedEffectIds: [] });
  useTimelineStore.setState({ project: null });
  // The AI cases sign in; every other case runs signed out.
  useAuthStore.setState({ session: { status: 'signed_out' } } as never);
});

describe('creative library and AI methods', () => {
  it('fail with the texts of their rows', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['edit_creative_library', { source: 'personal', action: 'update', id: 'a' }, 'Personal assets support add and remove'],
      ['edit_creative_library', { source: 'presets', action: 'add', name: 'Look' }, 'Use create_preset to save a new effect preset'],
      ['edit_creative_library', { source: 'palettes', action: 'duplicate', id: 'p' }, 'Unknown palette action'],
      ['apply_creative_asset', { source: 'personal', id: 'gone' }, 'Personal asset is unavailable'],
      ['apply_creative_asset', { source: 'models', id: 'rock' }, 'Stock model is unavailable'],
      ['apply_creative_asset', { source: 'stock', id: 42 }, 'Browse stock media before choosing its id'],
      ['generate_creative_asset', { input: { operation: 'paint', modelId: 'm', prompt: 'x' }, maxCredits: 5 }, 'Unknown creative generation command: paint'],
      ['generate_creative_asset', { input: { operation: 'image_generate', modelId: 'm', prompt: 'x' }, maxCredits: 5 }, 'Sign in to use quorvane AI.'],
      ['generate_creative_asset', { input: { operation: 'image_generate', modelId: 'm', prompt: 'x' } }, 'maxCredits must be a number'],
    ];
    for (const [method, params, error] of cases) await expect(call(method, params), method).rejects.toThrow(error);
  });

  it('searches stock media with the trimmed query of at most 100 characters and fails with the search error', async () => {
    handlers.set('search_stock_media', () => ({ items: [{ id: 7, kind: 'video' }], hasMore: true, expiresAt: Date.now() + 60_000 }));
    const answer = await call('browse_creative_library', { source: 'videos', query: `  ${'w'.repeat(150)}  `, category: 'nature' });
    expect(calls.find((c) => c.name === 'search_stock_media')?.args).toEqual(expect.objectContaining({ query: 'w'.repeat(100), kind: 'video', category: 'nature', page: 1 }));
    // The result as the page reads it: members the library left out are empty.
    const read = { title: '', width: 0, height: 0, duration: null, thumbnailUrl: '', previewUrl: '', downloadUrl: '', creator: '', creatorUrl: '', sourceUrl: '' };
    expect(answer).toEqual({ items: [{ id: 7, kind: 'video', ...read }], hasMore: true, page: 1 });
    // The answered ids are the ones a stock apply accepts next.
    await expect(call('apply_creative_asset', { source: 'stock', id: 7 })).rejects.toThrow('Create a canvas before adding stock media');

    handlers.set('search_stock_media', () => {
      throw new Error('Stock search is offline');
    });
    await expect(call('browse_creative_library', { source: 'photos', query: 'sea' })).rejects.toThrow('Stock search is offline');
  });

  it('cuts a long stock query at whole characters', async () => {
    handlers.set('search_stock_media', () => ({ items: [], hasMore: false, expiresAt: Date.now() + 60_000 }));
    await call('browse_creative_library', { source: 'photos', query: `${'w'.repeat(99)}😀${'w'.repeat(50)}` });
    expect(calls.find((c) => c.name === 'search_stock_media')?.args.query).toBe(`${'w'.repeat(99)}😀`);
  });

  it('adds, renames and removes palettes, and fails with the user-asset store error', async () => {
    const added = (await call('edit_creative_library', { source: 'palettes', action: 'add', name: 'Night', stops })) as { id: string; palettes: { id: string; name: string }[] };
    expect(added.palettes.find((p) => p.id === added.id)?.name).toBe('Night');
    const renamed = (await call('edit_creative_library', { source: 'palettes', action: 'update', id: added.id, updates: { name: 'Dusk' } })) as { palettes: { id: string; name: string }[] };
    expect(renamed.palettes.find((p) => p.id === added.id)?.name).toBe('Dusk');
    const removed = (await call('edit_creative_library', { source: 'palettes', action: 'remove', id: added.id })) as { palettes: { id: string }[] };
    expect(removed.palettes.some((p) => p.id === added.id)).toBe(false);
    expect(usePalettePresetsStore.getState().palettes.some((p) => p.id === added.id)).toBe(false);

    handlers.set('add_user_asset', () => {
      throw new Error('not an image');
    });
    await expect(call('edit_creative_library', { source: 'personal', action: 'add', path: '/in/notes.txt' })).rejects.toThrow('notes.txt: not an image');
  });

  it('answers the Smart Select model statuses, an unavailable one with its error', async () => {
    handlers.set('smart_mask_status', () => ({ available: true, modelInstalled: true, message: '' }));
    handlers.set('smart_mask_sam_status', () => {
      throw new Error('model missing');
    });
    const answer = (await call('get_creative_models')) as { masks: Record<string, unknown> };
    expect(answer.masks).toEqual({
      all: { available: true, modelInstalled: true, message: '' },
      sam: { available: false, modelInstalled: false, message: 'model missing' },
    });
  });
});

describe('control input methods', () => {
  it('connects for the client, stops with the client and disconnects', async () => {
    await expect(call('configure_control_input', { connected: true })).rejects.toThrow('Choose a MIDI device or OSC port before connecting');
    useProjectStore.setState({ currentProject: { name: 'Show' } as never });
    handlers.set('start_control_input', () => ({ running: true, sessionId: 's1', droppedEvents: 0, error: null }));
    const answer = (await call('configure_control_input', { connected: true, oscPort: 9000 })) as Record<string, unknown>;
    expect(calls.find((c) => c.name === 'start_control_input')?.args).toEqual({ config: { oscPort: 9000 } });
    expect(answer).toEqual(expect.objectContaining({ phase: 'running', healthy: true, settings: expect.objectContaining({ connected: true, oscPort: 9000 }) }));
    expect(ownerOf('controlInput')).toBe('client-a');

    await stopClientWork('client-b');
    expect(calls.some((c) => c.name === 'stop_control_input')).toBe(false);
    await stopClientWork('client-a');
    expect(calls.find((c) => c.name === 'stop_control_input')?.args).toEqual({ sessionId: 's1' });

    const off = (await call('configure_control_input', { connected: false })) as Record<string, unknown>;
    expect(off).toEqual(expect.objectContaining({ phase: 'stopped', settings: expect.objectContaining({ connected: false, enabled: false }) }));
  });

  it('makes a connection whose client is stopped while it starts give up, leaving no session running', async () => {
    const { controlSession } = await import('../control-input/controller');
    useProjectStore.setState({ currentProject: { name: 'Show' } as never });
    const session = { running: true, sessionId: 's4', droppedEvents: 0, error: null };
    // The command the stop arrives in, the call, what that command then answers, and the session the start leaves to be stopped (none: it never starts one).
    const cases: [string, Record<string, unknown>, unknown, string | null][] = [
      ['start_control_input', { oscPort: 9002 }, session, 's4'],
      ['list_control_midi_ports', { midiPortId: 'p1' }, [{ id: 'p1', name: 'Pad' }], null],
    ];
    for (const [command, params, answer, stopped] of cases) {
      calls.length = 0;
      handlers.set('start_control_input', () => session);
      let reached!: () => void;
      const atCommand = new Promise<void>((resolve) => (reached = resolve));
      let release!: () => void;
      handlers.set(command, () => {
        reached();
        return new Promise((resolve) => (release = () => resolve(answer)));
      });
      const started = call('configure_control_input', { connected: true, ...params });
      await atCommand;
      await stopClientWork('client-a');
      release();
      await expect(started, command).rejects.toThrow();
      if (stopped) expect(calls.filter((c) => c.name === 'stop_control_input').at(-1)?.args, command).toEqual({ sessionId: stopped });
      else expect(calls.some((c) => c.name === 'start_control_input'), command).toBe(false);
      expect([controlSession.phase, ownerOf('controlInput')], command).toEqual(['stopped', undefined]);
    }
  });

  it('saves a connected MIDI device with the name the port list gives it', async () => {
    useProjectStore.setState({ currentProject: { name: 'Show' } as never });
    handlers.set('start_control_input', () => ({ running: true, sessionId: 's3', droppedEvents: 0, error: null }));
    handlers.set('list_control_midi_ports', () => [{ id: 'p1', name: 'Pad' }]);
    const cases: [string, Record<string, unknown>][] = [
      ['p1', { id: 'p1', name: 'Pad' }],
      ['p9', { id: 'p9' }],
    ];
    try {
      for (const [midiPortId, device] of cases) {
        const answer = (await call('configure_control_input', { connected: true, midiPortId })) as { settings: Record<string, unknown> };
        expect(calls.filter((c) => c.name === 'start_control_input').pop()?.args, midiPortId).toEqual({ config: { midiPortId } });
        expect(answer.settings, midiPortId).toEqual(expect.objectContaining({ connected: true, midiDevice: device }));
      }
    } finally {
      await call('configure_control_input', { connected: false });
    }
  });

  it('answers the session with the input events it received, as a configuration does', async () => {
    const { controlSession } = await import('../control-input/controller');
    useProjectStore.setState({ currentProject: { name: 'Show' } as never });
    const status = { running: true, sessionId: 's2', droppedEvents: 0, error: null };
    handlers.set('start_control_input', () => status);
    await call('configure_control_input', { connected: true, oscPort: 9001 });
    const event = { sequence: 1, event: { kind: 'osc', address: '/quorvane/controls/fade', value: 0.5 } };
    handlers.set('poll_control_input', () => ({ sessionId: 's2', generation: 1, status, events: [event] }));
    try {
      await controlSession.pollOnce();
      const state = (await call('get_control_input_state')) as Record<string, unknown>;
      expect(state).toEqual(expect.objectContaining({ phase: 'running', healthy: true, status, events: [event], bindings: expect.any(Array), settings: expect.objectContaining({ connected: true, oscPort: 9001 }) }));
      expect(((await call('configure_control_input', {})) as Record<string, unknown>).events).toEqual([event]);
    } finally {
      await call('configure_control_input', { connected: false });
    }
  });

  it('creates a MIDI region on a parameter and updates its input', async () => {
    await expect(call('edit_input_region', { kind: 'midi', effectId: 'fx', parameterPath: 'depth' })).rejects.toThrow('No active timeline');
    useTimelineStore.getState().createProject('A', 4, 30);
    useTimelineStore.setState({ previewMode: 'realtime' });
    useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, { id: 'glow', kind: 'effect', type: 'glow', parameters: { intensity: 0.75 } }] });
    const cases: [Record<string, unknown>, string][] = [
      [{ kind: 'midi', effectId: 'gone', parameterPath: 'depth' }, 'LAYER_NOT_FOUND: gone'],
      [{ kind: 'midi', effectId: 'fx', parameterPath: 'parameters.__proto__' }, 'Unknown parameter path'],
      [{ kind: 'osc', id: 'nope', input: {} }, 'This OSC input region is unavailable.'],
      [{ kind: 'midi', effectId: 'fx', parameterPath: 'depth', parameterRange: { min: 1, max: 0 } }, 'Parameter range must have min < max'],
    ];
    for (const [params, error] of cases) await expect(call('edit_input_region', params)).rejects.toThrow(error);

    const range = { min: 0, max: 1, invert: false, discrete: false };
    const source = (channel: number, number: number) => ({ channel, message: 'cc', number, mode: 'absolute' });
    const created = (await call('edit_input_region', { kind: 'midi', effectId: 'glow', parameterPath: 'parameters.intensity', value: 0.25, parameterRange: { min: 0, max: 1 }, input: { source: source(1, 7) } })) as { instance: Record<string, unknown> };
    expect(created.instance).toEqual(expect.objectContaining({ presetType: 'midi-input', startTime: 0, endTime: 4, baselineValue: 0.25, parameterRange: { min: 0, max: 1 }, midiInput: { range, mode: 'absolute', source: source(1, 7) } }));
    const track = useTimelineStore.getState().project!.tracks.find((t) => t.id === created.instance.trackId);
    expect([track?.effectId, track?.parameterPath]).toEqual(['glow', 'intensity']);

    const updated = (await call('edit_input_region', { kind: 'midi', id: created.instance.id, input: { source: source(2, 9), range } })) as { instance: Record<string, unknown> };
    expect(updated.instance).toEqual(expect.objectContaining({ id: created.instance.id, presetType: 'midi-input', midiInput: { source: source(2, 9), range } }));
    const kept = useTimelineStore.getState().project!.tracks.find((t) => t.id === updated.instance.trackId);
    expect([kept?.effectId, kept?.parameterPath]).toEqual(['glow', 'intensity']);
  });
});

describe('creative generation', () => {
  const ACCOUNT = 'acct-1';
  const MODEL = {
    modelId: 'fal:flux',
    operation: 'image_generate',
    label: 'Flux',
    description: 'Fast images',
    displayOrder: 1,
    supported: true,
    available: true,
    creditPricing: { kind: 'output_pixels', tiers: [{ maxPixels: 2_000_000, credits: 8 }] },
    capabilities: { prompt: { required: true, minLength: 1, maxLength: 2000 } },
    dimensions: { presets: [{ value: '1:1', label: 'Square', width: 1024, height: 1024 }] },
  };

  /** The AI service as a script; `onPoll` runs at each poll of the job. */
  function serve(onPoll: () => Promise<void> | void = () => {}) {
    const routes: Record<string, () => unknown> = {
      'GET /v1/ai/consent': () => ({ accountId: ACCOUNT, legalVersion: '2026-10-27', accepted: true, adultAttested: true, acceptedAt: 1_700_000_000, documents: { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' } }),
      'GET /v1/ai/catalog': () => ({ schemaVersion: 1, catalogVersion: 'c', pricingVersion: 'p', available: true, defaults: { image_generate: 'fal:flux' }, models: [MODEL] }),
      'POST /v1/ai/quotes': () => ({ quoteId: 'q-1', credits: 8, expiresAt: Math.floor(Date.now() / 1000) + 300 }),
      'GET /v1/ai/wallet': () => ({ availableCredits: 100, reservedCredits: 0, expiringCredits: 0, nextExpiryAt: null, suspendedReason: null, adjustmentDebtCredits: 0 }),
      'POST /v1/ai/jobs': () => ({ jobId: 'job-1', status: 'queued', chargedCredits: 0, assets: [] }),
      'GET /v1/ai/jobs/job-1': () => ({ jobId: 'job-1', status: 'succeeded', chargedCredits: 8, assets: [{ assetId: 'remote-1' }] }),
      'POST /v1/ai/jobs/job-1/cancel': () => ({ jobId: 'job-1', status: 'cancelled' }),
    };
    handlers.set('ai_credit_request', async (a) => {
      const key = `${String(a.method)} ${String(a.path)}`;
      if (key === 'GET /v1/ai/jobs/job-1') await onPoll();
      const route = routes[key];
      if (!route) throw new Error('AI_CREDITS_SERVICE_UNAVAILABLE');
      return route();
    });
    handlers.set('ai_credit_import_asset', () => ({ assetId: 'local-1', width: 64, height: 64, filename: 'ai.png', mime: 'image/png' }));
  }
  const generate = (maxCredits: number) => call('generate_creative_asset', { input: { operation: 'image_generate', modelId: 'fal:flux', prompt: 'a cat' }, maxCredits });
  const cancelCalls = () => calls.filter((c) => c.name === 'ai_credit_request' && c.args.path === '/v1/ai/jobs/job-1/cancel');

  beforeEach(() => {
    useAuthStore.setState({ session: { status: 'signed_in', provider: 'quorvane', account: { id: ACCOUNT, email: 'a@b.c', displayName: 'A' }, signedInAt: 'x' } } as never);
    runClock.sleep = async () => {};
  });

  it('imports the result within the credit cap and refuses a price above it', async () => {
    serve();
    expect(await generate(8)).toEqual({ asset: expect.objectContaining({ assetId: 'local-1', creditsCharged: 8 }) });
    await expect(generate(5)).rejects.toThrow('AI_CREDITS_PRICE_CHANGED');
  });

  it.each([
    ['saved', () => ({ currentProject: { id: 'proj-1', name: 'Dunes' }, projectPath: '/p/dunes.qvane' }), null],
    ['replaced by another project', () => ({ currentProject: { id: 'proj-2', name: 'Untitled Project' }, projectPath: null }), 'AI_CREDITS_CONTEXT_CHANGED'],
  ])('goes on while the open project is %s during the job', async (_name, change, error) => {
    useProjectStore.setState({ currentProject: { id: 'proj-1', name: 'Dunes' }, projectPath: null });
    serve(() => useProjectStore.setState(change() as never));
    if (error) await expect(generate(8)).rejects.toThrow(error);
    else expect(await generate(8)).toEqual({ asset: expect.objectContaining({ assetId: 'local-1' }) });
  });

  it("stops when its client's work is stopped, and not for another client", async () => {
    let polls = 0;
    serve(async () => {
      polls += 1;
      await stopClientWork(polls === 1 ? 'client-b' : 'client-a');
    });
    handlers.set('ai_credit_request', ((inner) => async (a: Record<string, unknown>) => {
      const answer = await inner!(a);
      // The job runs until the second poll; the client's stop comes at that poll.
      return a.path === '/v1/ai/jobs/job-1' && polls < 2 ? { jobId: 'job-1', status: 'running', chargedCredits: 0, assets: [] } : answer;
    })(handlers.get('ai_credit_request')));
    await expect(generate(8)).rejects.toThrow('GENAI_CANCELLED:Request cancelled');
    expect(polls).toBe(2);
    expect(cancelCalls()).toHaveLength(1);
  });
});
