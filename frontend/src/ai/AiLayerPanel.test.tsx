// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';

vi.mock('../bridge', async () => (await import('../account/testBridge')).bridgeModule);
const { calls, handlers, resetBridge } = await import('../account/testBridge');
const { AiLayerPanel } = await import('./AiLayerPanel');
const { runClock } = await import('./aiRun');
const { aiSourceIo } = await import('./AiLayerPanel');
const realRender = aiSourceIo.render;
const { mediaHooks } = await import('../components/effects/media/mediaHooks');
const { NO_VISIBLE_UPSTREAM } = await import('./renderBelow');
const { useAuthStore } = await import('../account/authStore');
const { useAiCreditsStore } = await import('../account/creditsStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useToastStore } = await import('../stores/toastStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { updateEffect } = await import('../components/effects/layerEdits');
const { resetPanelTestState } = await import('../components/effects/panelTesting');
const { useImageStore } = await import('../stores/imageStore');
const { sha256Hex } = await import('../canvas/overlays/selectionTools');
const { staleKey } = await import('./aiLayers');
type Params = Record<string, unknown>;

const ACCOUNT = 'acct-1';
const imageModel = (modelId: string, capabilities: object) => ({
  modelId,
  operation: 'image_generate',
  label: modelId,
  description: `${modelId} model`,
  displayOrder: 1,
  supported: true,
  available: true,
  creditPricing: { kind: 'fixed', credits: 4 },
  capabilities: { prompt: { required: true, minLength: 1, maxLength: 1000 }, ...capabilities },
  dimensions: { presets: [{ value: '1:1', label: 'Square', width: 1024, height: 1024 }] },
});
const CATALOG = {
  schemaVersion: 1,
  catalogVersion: 'c',
  pricingVersion: 'p',
  available: true,
  defaults: { image_generate: 'fal:plain' },
  models: [
    imageModel('fal:plain', {}),
    imageModel('fal:seeded', { seed: true }),
    { ...imageModel('fal:clip', {}), operation: 'video_generate' },
    { ...imageModel('fal:out', {}), operation: 'image_outpaint' },
  ],
};
const VIDEO = { videoId: 'video-1', videoPath: '/tmp/gen/quorvane-ai-v.mp4', filename: 'quorvane-ai-v.mp4', mime: 'video/mp4', width: 80, height: 60, fps: 25, frameCount: 25, metadata: { avgFrameRate: 25, nbFrames: 25, displayWidth: 80, displayHeight: 60, hasAudio: false } };

let nextAsset = 0;
function serve() {
  // Each case numbers its results from 1.
  nextAsset = 0;
  const routes: Record<string, () => unknown> = {
    'GET /v1/ai/consent': () => ({ accountId: ACCOUNT, legalVersion: '2026-10-27', accepted: true, adultAttested: true, acceptedAt: 1_700_000_000, documents: { terms: 'https://quorvane.com/terms/', privacy: 'https://quorvane.com/privacy/', eula: 'https://quorvane.com/eula/' } }),
    'GET /v1/ai/catalog': () => CATALOG,
    'GET /v1/ai/wallet': () => ({ availableCredits: 100, reservedCredits: 0, expiringCredits: 0, nextExpiryAt: null, suspendedReason: null, adjustmentDebtCredits: 0 }),
    'GET /v1/ai/jobs': () => ({ jobs: [] }),
    'POST /v1/ai/quotes': () => ({ quoteId: `q-${nextAsset}`, credits: 4, expiresAt: 4_000_000_000, input: {} }),
    'POST /v1/ai/jobs': () => ({ jobId: 'job', status: 'succeeded', chargedCredits: 4, assets: [{ assetId: `remote-${++nextAsset}`, mimeType: 'image/png' }] }),
  };
  handlers.set('ai_credit_request', (a) => {
    const route = routes[`${String(a.method)} ${String(a.path)}`];
    return route ? route() : Promise.reject(new Error('AI_CREDITS_SERVICE_UNAVAILABLE'));
  });
  handlers.set('ai_credit_import_asset', (a) => ({ assetId: `local-${String(a.assetId)}`, width: 1024, height: 1024, filename: 'ai.png', mime: 'image/png' }));
  handlers.set('get_asset_thumbnail', () => 'iVBORw0KGgo=');
  handlers.set('ai_credit_import_video', () => VIDEO);
  handlers.set('ai_credit_upload_source', () => ({ inputAssetId: 'in-1' }));
}

// The panel of the layer in the store, written back through the layer edits as the host does.
function Shown(props: { id?: string }) {
  const find = (list: StackItem[]): StackItem | undefined => list.find((i) => i.id === props.id) ?? list.map((i) => find(i.children ?? [])).find(Boolean);
  const item = useLayerStackStore((s) => (props.id ? find(s.items) : s.items[0])!);
  return <AiLayerPanel itemId={item.id} type={item.type!} parameters={item.parameters as Params} readOnly={false} onUpdate={(next, label) => updateEffect(item.id, { parameters: next }, label)} onUnitChange={() => {}} />;
}
const stored = () => useLayerStackStore.getState().items[0]!.parameters as Params;
const signIn = () => useAuthStore.setState({ session: { status: 'signed_in', provider: 'quorvane', account: { id: ACCOUNT, email: 'a@b.c', displayName: 'A' }, signedInAt: 'x' } });

function showLayer(parameters: Params, type = 'ai_image') {
  useLayerStackStore.setState({ items: [{ id: 'L1', kind: 'effect', type, name: 'AI layer', enabled: true, opacity: 1, blendMode: 'normal', parameters }], selectedEffectIds: ['L1'] } as never);
  render(<Shown />);
}

beforeEach(() => {
  resetBridge();
  resetPanelTestState();
  localStorage.clear();
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAiCreditsStore.getState().clearAccount();
  useToastStore.setState({ toasts: [] });
  useErrorBannerStore.setState({ entries: [] });
  aiSourceIo.render = realRender;
  useProjectStore.setState({ currentProject: { name: 'P' }, projectPath: '/tmp/p.qv' });
  runClock.sleep = async () => {};
  serve();
});
afterEach(cleanup);

describe('AI Image panel', () => {
  it('keeps Generate disabled with the sign-in text while signed out', () => {
    useAuthStore.setState({ session: { status: 'signed_out' } } as never);
    showLayer({ prompt: 'a cat' });
    const generate = screen.getByRole('button', { name: 'Generate' });
    expect(generate).toHaveProperty('disabled', true);
    expect(generate.getAttribute('title')).toBe('Sign in to use quorvane AI.');
    expect(screen.getByLabelText('Credit cost unavailable').textContent).toBe('— credits');
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  });

  it.each([
    ['fal:plain', false],
    ['fal:seeded', true],
  ])('shows a Seed row for %s: %s', async (model, seeded) => {
    signIn();
    showLayer({ model, prompt: 'a cat' });
    expect(await screen.findByLabelText('Estimated cost: 4 credits')).toBeTruthy();
    expect(screen.queryAllByText('Seed').length > 0).toBe(seeded);
  });

  it('reads a drawn seed beyond the slider range and takes one typed up to the largest drawn seed', async () => {
    signIn();
    showLayer({ model: 'fal:seeded', prompt: 'a cat', seed: 1_500_000_000 });
    expect(await screen.findByLabelText('Estimated cost: 4 credits')).toBeTruthy();
    const field = screen.getAllByLabelText('Seed').find((e) => e.tagName === 'INPUT') as HTMLInputElement;
    expect(field.value).toBe('1500000000');
    for (const [typed, kept] of [['2147483647', 2147483647], ['9999999999', 2147483647]] as const) {
      fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
      fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
      fireEvent.change(field, { target: { value: typed } });
      await vi.waitFor(() => expect(stored().seed).toBe(kept));
    }
  });

  it('takes the default model with its defaults when none is chosen', async () => {
    signIn();
    showLayer({ prompt: '' });
    await vi.waitFor(() => expect(stored().model).toBe('fal:plain'));
    expect(screen.getByRole('button', { name: 'Generate' }).getAttribute('title')).toBe('Enter a prompt first.');
  });

  it('generates, keeps the earlier result in the history and restores it from its card', async () => {
    signIn();
    showLayer({ model: 'fal:plain', prompt: 'a cat' });
    await screen.findByLabelText('Estimated cost: 4 credits');
    for (const label of ['Generate', 'Regenerate']) {
      await act(async () => fireEvent.click(screen.getByRole('button', { name: label })));
      await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Regenerate' })).toHaveProperty('disabled', false));
    }
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 1024×1024 image.', 'Generated 1024×1024 image.']);
    expect(stored()).toMatchObject({ assetId: 'local-remote-2', assetWidth: 1024, sourceKind: 'image' });
    expect(screen.getByText('1024×1024')).toBeTruthy();
    expect(calls.filter((c) => c.name === 'ai_credit_request' && c.args.path === '/v1/ai/quotes')[0]!.args.body).not.toHaveProperty('seed');

    fireEvent.click(screen.getByRole('button', { name: 'Previous generations' }));
    const dialog = screen.getByRole('dialog', { name: 'Generation history' });
    const cards = within(dialog).getAllByRole('button', { name: /plain 1024×1024/ });
    expect(cards).toHaveLength(2);
    fireEvent.keyDown(cards[1]!, { key: 'Enter' });
    expect(stored().assetId).toBe('local-remote-1');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the prompt field', () => {
  it('adds the typed prompt to the layer as it is when the delay ends, keeping what changed meanwhile', () => {
    useAuthStore.setState({ session: { status: 'signed_out' } } as never);
    showLayer({ model: 'fal:plain', prompt: 'a cat' });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      fireEvent.change(screen.getByLabelText('Prompt'), { target: { value: 'a dog' } });
      // A result lands on the layer before the typed text is delivered.
      act(() => void updateEffect('L1', { parameters: { ...stored(), assetId: 'arrived', assetWidth: 8 } }));
      act(() => void vi.advanceTimersByTime(300));
    } finally {
      vi.useRealTimers();
    }
    expect(stored()).toMatchObject({ prompt: 'a dog', assetId: 'arrived', assetWidth: 8 });
  });
});

describe('Enter in the prompt', () => {
  // A signed-in person's layer with an empty prompt, its price shown: the prompt field.
  const emptyPromptShown = async () => {
    signIn();
    showLayer({ model: 'fal:plain', prompt: '' });
    await screen.findByLabelText('Estimated cost: 4 credits');
    return screen.getByLabelText('Prompt');
  };
  // The field after "a cat" was typed and Enter pressed, once the generation has ended.
  const generatedWithEnter = async () => {
    const field = await emptyPromptShown();
    fireEvent.change(field, { target: { value: 'a cat' } });
    await act(async () => void fireEvent.keyDown(field, { key: 'Enter' }));
    await vi.waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 1024×1024 image.']));
    return field;
  };

  it('starts a generation with the prompt typed just before, on a layer whose prompt was empty', async () => {
    await generatedWithEnter();
    expect(calls.find((c) => c.name === 'ai_credit_request' && c.args.path === '/v1/ai/quotes')!.args.body).toMatchObject({ prompt: 'a cat' });
  });

  it('starts one generation for a held Enter: the repeats after its run ended start no other and add no line', async () => {
    const field = await generatedWithEnter();
    for (let i = 0; i < 3; i++) {
      let kept = true;
      await act(async () => void (kept = fireEvent.keyDown(field, { key: 'Enter', repeat: true })));
      expect(kept).toBe(false);
    }
    await act(async () => void fireEvent.blur(field));
    expect(calls.filter((c) => c.name === 'ai_credit_request' && c.args.path === '/v1/ai/quotes')).toHaveLength(1);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 1024×1024 image.']);
  });

  it('does not start one with the Enter that ends an input method composition', async () => {
    const field = await emptyPromptShown();
    fireEvent.change(field, { target: { value: 'ねこ' } });
    await act(async () => void fireEvent.keyDown(field, { key: 'Enter', isComposing: true }));
    await act(async () => void fireEvent.blur(field));
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    expect(stored().prompt).toBe('ねこ');
    expect(calls.some((c) => c.name === 'ai_credit_request' && c.args.path === '/v1/ai/quotes')).toBe(false);
  });
});

describe('the history dialog', () => {
  it('shows an entry that lacks its model and prompt, and restores it', () => {
    useAuthStore.setState({ session: { status: 'signed_out' } } as never);
    showLayer({ model: 'fal:plain', prompt: 'a cat', generationHistory: [{ assetId: 'old-1', assetWidth: 64, assetHeight: 32 }] });
    fireEvent.click(screen.getByRole('button', { name: 'Previous generations' }));
    const dialog = screen.getByRole('dialog', { name: 'Generation history' });
    const card = within(dialog).getByRole('button', { name: /64×32/ });
    fireEvent.click(card);
    expect(stored().assetId).toBe('old-1');
  });

  it('keeps the keys pressed in it from the editor behind it; Escape closes it', () => {
    useAuthStore.setState({ session: { status: 'signed_out' } } as never);
    showLayer({ model: 'fal:plain', prompt: 'a cat', generationHistory: [{ assetId: 'old-1', assetWidth: 64, assetHeight: 32 }] });
    fireEvent.click(screen.getByRole('button', { name: 'Previous generations' }));
    const close = within(screen.getByRole('dialog', { name: 'Generation history' })).getByRole('button', { name: 'Close' });
    // The shortcuts listen on the window: Delete there removed the layer whose history is shown.
    const reached: string[] = [];
    const onKey = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', onKey);
    try {
      for (const key of ['Delete', 'Backspace', 'ArrowLeft', ' ']) fireEvent.keyDown(close, { key });
      fireEvent.keyDown(close, { key: 'z', ctrlKey: true });
      expect(reached).toEqual([]);
      fireEvent.keyDown(close, { key: 'Escape' });
      expect(screen.queryByRole('dialog', { name: 'Generation history' })).toBeNull();
    } finally {
      window.removeEventListener('keydown', onKey);
    }
  });
});

describe('a run while the document changes', () => {
  // The job is polled once; before it answers, the document changes as `during` says.
  it.each([
    { name: 'saving the unsaved project under a path and a new name keeps the result', project: { name: 'Shot', id: 'proj-1' }, path: '/tmp/shot.qvane', applied: true },
    { name: 'another unsaved project of the same name gets nothing', project: { name: 'P', id: 'proj-2' }, path: null, applied: false },
  ])('$name', async ({ project, path, applied }) => {
    signIn();
    useProjectStore.setState({ currentProject: { name: 'P', id: 'proj-1' }, projectPath: null });
    showLayer({ model: 'fal:plain', prompt: 'a cat' });
    await screen.findByLabelText('Estimated cost: 4 credits');
    const service = handlers.get('ai_credit_request')!;
    handlers.set('ai_credit_request', (a) => {
      if (a.method === 'POST' && a.path === '/v1/ai/jobs') return { jobId: 'job', status: 'queued', chargedCredits: 0, assets: [] };
      if (a.method === 'GET' && a.path === '/v1/ai/jobs/job') {
        useProjectStore.setState({ currentProject: project, projectPath: path });
        return { jobId: 'job', status: 'succeeded', chargedCredits: 4, assets: [{ assetId: 'remote-9', mimeType: 'image/png' }] };
      }
      return service(a);
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate' })));
    await vi.waitFor(() => expect(useToastStore.getState().toasts).toHaveLength(1));
    expect(useToastStore.getState().toasts[0]!.message).toBe(applied ? 'Generated 1024×1024 image.' : 'Your AI result is ready in Settings → Generative AI → Activity.');
    expect(stored().assetId).toBe(applied ? 'local-remote-9' : undefined);
  });
});

const generate = async (label = 'Generate') => {
  await screen.findByLabelText('Estimated cost: 4 credits');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: label })));
};

describe('the seed a result stores', () => {
  // The quote answers the seed the run uses; `typed` is a seed the user sets while it is out.
  it.each([
    ['the drawn seed of a layer without one', 0, undefined, 4242],
    ['the seed the user set while the run was out', 5, 7, 7],
  ])('keeps %s', async (_name, seedAtStart, typed, kept) => {
    signIn();
    const service = handlers.get('ai_credit_request')!;
    handlers.set('ai_credit_request', (a) => {
      if (a.method !== 'POST' || a.path !== '/v1/ai/quotes') return service(a);
      if (typed !== undefined) updateEffect('L1', { parameters: { ...stored(), seed: typed } });
      return { quoteId: 'q-seed', credits: 4, expiresAt: 4_000_000_000, input: { seed: seedAtStart || 4242 } };
    });
    showLayer({ model: 'fal:seeded', prompt: 'a cat', seed: seedAtStart });
    await generate();
    await vi.waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 1024×1024 image.']));
    expect(stored().seed).toBe(kept);
    expect((stored().generationHistory as Params[])[0]).toMatchObject({ seed: seedAtStart || 4242 });
  });
});

describe('AI Video panel', () => {
  it('takes a video result as a clip over all its frames with its visibility region, and shows its controls', async () => {
    signIn();
    const linked: [string, boolean, Params | undefined, unknown][] = [];
    vi.spyOn(mediaHooks, 'setClipVisibility').mockImplementation((id, on, params) => void linked.push([id, on, params, stored().videoId]));
    showLayer({ videoModel: 'fal:clip', prompt: 'a wave' }, 'ai_video');
    await generate();
    await vi.waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 80×60 video.']));
    const want = { sourceKind: 'video', videoId: 'video-1', videoPath: VIDEO.videoPath, videoFilename: VIDEO.filename, mediaFps: 25, frameCount: 25, trimInFrame: 0, trimOutFrame: 25, videoLoop: false, clipVisibilityLinked: true, assetWidth: 80, assetHeight: 60, videoMetadata: VIDEO.metadata };
    expect(stored()).toMatchObject(want);
    // The region is made from the result before the step that stores it.
    expect(linked).toEqual([['L1', true, expect.objectContaining(want), undefined]]);
    expect(screen.getByText('80×60')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Regenerate' })).toBeTruthy();
    expect(screen.getAllByText('Trim Start').length).toBeGreaterThan(0);
    expect(screen.getByText('Metadata')).toBeTruthy();
  });
});

describe('a generated video kept by the project', () => {
  // The import writes the video to the per-user temporary folder; only a layer marked as
  // embedded takes the file into the saved project archive.
  it('marks the AI Video result to travel inside the project archive', async () => {
    signIn();
    showLayer({ videoModel: 'fal:clip', prompt: 'a wave' }, 'ai_video');
    await generate();
    await vi.waitFor(() => expect(stored().videoId).toBe('video-1'));
    expect(stored()).toMatchObject({ videoPath: VIDEO.videoPath, generatedVideoEmbedded: true });
  });
});

describe('the model choices', () => {
  it('lists an unsupported model and a stored model the catalogue lacks disabled, each with the text that says why', async () => {
    signIn();
    const service = handlers.get('ai_credit_request')!;
    const retired = { ...imageModel('fal:retired', {}), displayOrder: 2, supported: false };
    handlers.set('ai_credit_request', (a) => (a.method === 'GET' && a.path === '/v1/ai/catalog' ? { ...CATALOG, models: [...CATALOG.models, retired] } : service(a)));
    showLayer({ model: 'fal:gone', prompt: 'a cat' });
    await vi.waitFor(() => expect(useAiCreditsStore.getState().catalog).not.toBeNull());
    fireEvent.click(screen.getByRole('combobox', { name: 'Model' }));
    const options = screen.getAllByRole('option').map((o) => [o.textContent, o.getAttribute('aria-disabled') === 'true', o.getAttribute('title')]);
    expect(options).toEqual([
      ['Unavailable model', true, 'Choose another model to generate.'],
      ['fal:plain', false, 'fal:plain model'],
      ['fal:seeded', false, 'fal:seeded model'],
      ['fal:retired', true, 'This model is unavailable.'],
    ]);
  });
});

describe('the Generate tooltip without a chosen model', () => {
  it('asks for a model once the catalogue is loaded when it names no default for the layer', async () => {
    signIn();
    // The catalogue lists a video model but no default one for videos.
    showLayer({ prompt: 'a wave' }, 'ai_video');
    await vi.waitFor(() => expect(useAiCreditsStore.getState().catalog).not.toBeNull());
    const generate = screen.getByRole('button', { name: 'Generate' });
    expect(generate).toHaveProperty('disabled', true);
    expect(generate.getAttribute('title')).toBe('Pick a model');
  });
});

describe('the Generate tooltip of a layer that reads the image below', () => {
  it.each([
    ['without a source image', false, 'Load an image first.'],
    ['with a source image the model prices', true, undefined],
  ])('%s', async (_name, withSource, tooltip) => {
    signIn();
    useImageStore.setState({ originalImageData: withSource ? ({ width: 100, height: 100 } as ImageData) : null });
    const service = handlers.get('ai_credit_request')!;
    const editModel = { ...imageModel('fal:edit', {}), operation: 'image_edit', creditPricing: { kind: 'output_pixels', tiers: [{ maxPixels: 4_000_000, credits: 6 }] } };
    handlers.set('ai_credit_request', (a) => (a.method === 'GET' && a.path === '/v1/ai/catalog' ? { ...CATALOG, models: [...CATALOG.models, editModel] } : service(a)));
    showLayer({ effectType: 'edit', model: 'fal:edit', prompt: 'make it red' }, 'ai_edit');
    await vi.waitFor(() => expect(useAiCreditsStore.getState().wallet).not.toBeNull());
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Generate' }).getAttribute('title') ?? undefined).toBe(tooltip);
  });
});

describe('AI Edit and AI Outpaint panels', () => {
  beforeEach(() => {
    signIn();
    useImageStore.setState({ originalImageData: { width: 1000, height: 1000 } as ImageData, imagePath: '/tmp/src.png' });
  });

  it('marks an edit stale when its prompt changes by one character and clears the mark when changed back', async () => {
    const params = { effectType: 'edit', model: 'fal:edit', prompt: 'make it red', assetId: 'a1', assetWidth: 1000, assetHeight: 1000 };
    const lastCacheKey = staleKey('edit', await sha256Hex(JSON.stringify(['/tmp/src.png', []])), params);
    showLayer({ ...params, lastCacheKey }, 'ai_edit');
    const note = 'Upstream or prompt changed since the last generation. Click Regenerate to refresh.';
    const setPrompt = (prompt: string) => act(() => void updateEffect('L1', { parameters: { ...stored(), prompt } }));
    await act(async () => {});
    expect(screen.queryByText(note)).toBeNull();
    setPrompt('make it red!');
    expect(await screen.findByText(note)).toBeTruthy();
    setPrompt('make it red');
    await vi.waitFor(() => expect(screen.queryByText(note)).toBeNull());
  });

  it('does not mark a fresh edit stale when its run drew the seed it stores', async () => {
    const service = handlers.get('ai_credit_request')!;
    const editModel = { ...imageModel('fal:edit', { seed: true }), operation: 'image_edit' };
    handlers.set('ai_credit_request', (a) => (a.method === 'GET' && a.path === '/v1/ai/catalog' ? { ...CATALOG, models: [...CATALOG.models, editModel] } : service(a)));
    aiSourceIo.render = async () => ({ imageB64: 'AAAA', width: 1000, height: 1000 });
    showLayer({ effectType: 'edit', model: 'fal:edit', prompt: 'make it red' }, 'ai_edit');
    await generate();
    await vi.waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 1024×1024 edit.']));
    expect(stored().seed).toEqual(expect.any(Number));
    expect(stored().lastCacheKey).toBe(staleKey('edit', await sha256Hex(JSON.stringify(['/tmp/src.png', []])), stored()));
    await act(async () => {});
    expect(screen.queryByText('Upstream or prompt changed since the last generation. Click Regenerate to refresh.')).toBeNull();
  });

  it('marks an edit stale when a layer below changed while its source was rendered', async () => {
    const service = handlers.get('ai_credit_request')!;
    const editModel = { ...imageModel('fal:edit', {}), operation: 'image_edit' };
    handlers.set('ai_credit_request', (a) => (a.method === 'GET' && a.path === '/v1/ai/catalog' ? { ...CATALOG, models: [...CATALOG.models, editModel] } : service(a)));
    const below = { id: 'B', kind: 'effect', type: 'resolution', name: 'Resolution', enabled: true, opacity: 1, blendMode: 'normal', parameters: { mode: 'percentage', percentage: 50 } };
    const layer = { id: 'L1', kind: 'effect', type: 'ai_edit', name: 'AI layer', enabled: true, opacity: 1, blendMode: 'normal', parameters: { effectType: 'edit', model: 'fal:edit', prompt: 'make it red' } };
    useLayerStackStore.setState({ items: [below, layer], selectedEffectIds: ['L1'] } as never);
    // The user changes the layer below while the image it made is being rendered for the run.
    aiSourceIo.render = async () => {
      updateEffect('B', { parameters: { mode: 'percentage', percentage: 75 } });
      return { imageB64: 'AAAA', width: 500, height: 500 };
    };
    render(<Shown id="L1" />);
    await generate();
    await vi.waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Generated 1024×1024 edit.']));
    expect(await screen.findByText('Upstream or prompt changed since the last generation. Click Regenerate to refresh.')).toBeTruthy();
  });

  it('places an outpaint source cropped to its visible pixels where the crop found it', async () => {
    aiSourceIo.render = async () => ({ imageB64: 'AAAA', width: 100, height: 50, cropOffset: { x: 12, y: 7 } });
    showLayer({ model: 'fal:out', prompt: 'more sky', outputMode: 'image' }, 'ai_outpaint');
    await generate();
    await vi.waitFor(() => expect(stored().assetId).toBe('local-remote-' + nextAsset));
    const placed = { outpaintSourceWidth: 100, outpaintSourceHeight: 50, outpaintOffsetX: 25, outpaintOffsetY: 13, outpaintCanvasOffsetX: 12, outpaintCanvasOffsetY: 7 };
    expect(stored()).toMatchObject(placed);
    expect((stored().generationHistory as Params[])[0]).toMatchObject(placed);
  });

  it('says so and asks for no quote when no upstream pixel is visible', async () => {
    aiSourceIo.render = async () => {
      throw new Error(NO_VISIBLE_UPSTREAM);
    };
    showLayer({ model: 'fal:out', prompt: 'more sky' }, 'ai_outpaint');
    await generate();
    await vi.waitFor(() => expect(useErrorBannerStore.getState().entries.map((e) => e.title)).toEqual([NO_VISIBLE_UPSTREAM]));
    expect(calls.some((c) => c.args.path === '/v1/ai/quotes')).toBe(false);
  });

  const triple = { id: 'R', kind: 'effect', type: 'resolution', name: 'Resolution', enabled: true, opacity: 1, blendMode: 'normal', parameters: { mode: 'percentage', percentage: 3 } };
  const folder = (id: string, children: unknown[], extra: Params = {}) => ({ id, kind: 'group', name: id, enabled: true, opacity: 1, blendMode: 'normal', children, ...extra });
  it.each([
    ['the source image', (l: unknown) => [l], '~3 credits'],
    ['a resolution change to 300 % below', (l: unknown) => [triple, l], '~6 credits'],
    ['a resolution change to 300 % inside a group below', (l: unknown) => [folder('G', [triple]), l], '~6 credits'],
    ['a resolution change to 300 % before it in its own group', (l: unknown) => [folder('G', [triple, l])], '~6 credits'],
    ['a resolution change to 300 % inside a self-contained group below', (l: unknown) => [folder('G', [triple], { selfContained: true }), l], '~3 credits'],
    ['a resolution change to 300 % inside a disabled group below', (l: unknown) => [folder('G', [triple], { enabled: false }), l], '~3 credits'],
  ])('prices an upscale of %s by the size the layers below render to', async (_name, stack, shown) => {
    const service = handlers.get('ai_credit_request')!;
    const upModel = {
      ...imageModel('fal:up', {}),
      operation: 'image_upscale',
      capabilities: { prompt: false, scale: { values: [2], default: 2 } },
      creditPricing: { kind: 'output_pixels', tiers: [{ maxPixels: 1_000_000, credits: 3 }, { maxPixels: 4_000_000, credits: 6 }] },
    };
    handlers.set('ai_credit_request', (a) => (a.method === 'GET' && a.path === '/v1/ai/catalog' ? { ...CATALOG, models: [...CATALOG.models, upModel] } : service(a)));
    useImageStore.setState({ originalImageData: { width: 320, height: 200 } as ImageData });
    const layer = { id: 'L1', kind: 'effect', type: 'ai_edit', name: 'AI layer', enabled: true, opacity: 1, blendMode: 'normal', parameters: { effectType: 'upscale', model: 'fal:up', upscaleScale: 2 } };
    useLayerStackStore.setState({ items: stack(layer), selectedEffectIds: ['L1'] } as never);
    render(<Shown id="L1" />);
    await vi.waitFor(() => expect(screen.getByLabelText(/^(Estimated cost: \d+ credits|Credit cost unavailable)$/).textContent).toBe(shown));
  });

  it('shows the outpaint target of an aspect ratio and moves the anchor', () => {
    showLayer({ model: 'fal:out', sizeMode: 'aspect', targetAspectPreset: '16:9', targetAspectOrientation: 'landscape', targetAnchor: 'cl' }, 'ai_outpaint');
    expect(screen.getByText('Target: 1778 × 1000px')).toBeTruthy();
    const grid = screen.getByRole('radiogroup', { name: 'Anchor position' });
    expect(within(grid).getByRole('radio', { name: 'Left' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(within(grid).getByRole('radio', { name: 'Top' }));
    expect(stored().targetAnchor).toBe('tc');
  });
});
