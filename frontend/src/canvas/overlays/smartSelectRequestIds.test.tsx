// @vitest-environment happy-dom
// The panel's Smart Select runs and the canvas pins' updates under one host, which cancels by
// request id. Alone in its file, so both kinds of run start from the first id there is.
import { afterEach, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../documents/testBridge');
const { bindHistoryToLayers } = await import('./overlayTestSupport');
const { updateSmartSelect } = await import('./SelectionTools');
const { generateSmartSelect, cancelSmartSelect } = await import('../../components/effects/select/SmartSelectPanel');
const { modelIdOf } = await import('../../components/effects/select/selectModel');
const { upstreamHash } = await import('../../ai/renderBelow');
const { smartSelectKeys } = await import('./selectionTools');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useImageStore } = await import('../../stores/imageStore');

afterEach(() => {
  handlers.clear();
  calls.length = 0;
});

it('the panel’s Cancel stops its own run, not a canvas pin update running beside it', async () => {
  bindHistoryToLayers();
  const pin1 = { id: 'p1', op: 'add', x: 0.5, y: 0.5 };
  const pin2 = { id: 'p2', op: 'add', x: 0.25, y: 0.25 };
  useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
  useLayerStackStore.setState({
    items: [{ id: 'sm', kind: 'effect', type: 'smart_mask', name: 'Smart Select', enabled: true, parameters: { mode: 'cutout', regionMode: 'sam', samPrompts: [pin1] } }],
    selectedEffectIds: ['sm'],
  } as never);
  // The image is prepared already: both runs go straight to their prediction.
  const prepared = (await smartSelectKeys(await upstreamHash('sm'), modelIdOf({ regionMode: 'sam' }), [])).prepared;
  const item = useLayerStackStore.getState().items[0]!;
  useLayerStackStore.setState({ items: [{ ...item, parameters: { ...(item.parameters as object), samPreparedCacheKey: prepared } }] });

  // The host: a request is registered under its id until it answers; a second registration
  // under the same id replaces the first, and a cancel stops the one registered.
  const running = new Map<unknown, { reject: (e: Error) => void; resolve: (v: unknown) => void }>();
  const pending: { resolve: (v: unknown) => void }[] = [];
  handlers.set('smart_mask_sam_predict', (args) => {
    const id = (args.request as Record<string, unknown>).requestId;
    return new Promise((resolve, reject) => {
      running.set(id, { resolve, reject });
      pending.push({ resolve });
    });
  });
  handlers.set('cancel_smart_mask_request', (args) => {
    const run = running.get(args.requestId);
    running.delete(args.requestId);
    run?.reject(new Error('SMART_MASK_CANCELLED:request cancelled'));
    return run !== undefined;
  });
  const predictions = () => calls.filter((c) => c.name === 'smart_mask_sam_predict');

  const panel = generateSmartSelect('sm');
  await vi.waitFor(() => expect(predictions()).toHaveLength(1));
  const canvas = updateSmartSelect('sm', [pin1, pin2], 'Added Smart Select pin');
  await vi.waitFor(() => expect(predictions()).toHaveLength(2));
  cancelSmartSelect('sm');
  for (const p of pending) p.resolve({ assetId: 'matte', assetMeta: { width: 4, height: 4, filename: 'm.png', mime: 'image/png' }, cacheKey: 'k' });
  await Promise.all([panel, canvas]);

  expect(useLayerStackStore.getState().items[0]!.parameters).toMatchObject({ samPrompts: [pin1, pin2], assetId: 'matte' });
  const ids = predictions().map((c) => (c.args.request as Record<string, unknown>).requestId);
  expect(new Set(ids).size).toBe(2);
});
