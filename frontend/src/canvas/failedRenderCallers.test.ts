// A render that fails hands the caller's own frame back (generation 0). The callers that use the
// rendered picture fail with the render's error instead of taking the source frame for it: an
// automation preview or capture, the picture below a layer sent for AI work, a palette extracted
// from a layer's input.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../automation/fakeBridge')).fakeBridge);

const { handlers, callNames, resetFakeBridge } = await import('../automation/fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('../automation/methods');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useToastStore } = await import('../stores/toastStore');
const { renderBelowPng } = await import('../ai/renderBelow');
const { extractPaletteFromInput } = await import('../components/effects/gradient/extractPalette');
const { renderAnswer } = await import('./testing/fakeBridge');

setLogForwarder(async () => null);

const frame = () => ({ width: 2, height: 1, data: new Uint8ClampedArray([1, 2, 3, 255, 4, 5, 6, 255]) });
const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);
const refusal = 'render size 16384x16384 is too large';

beforeEach(() => {
  resetFakeBridge();
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  useImageStore.setState({ originalImageData: frame() as unknown as ImageData, originalDimensions: { width: 2, height: 1 }, previewImageData: null, previewOutputDimensions: null });
  useTimelineStore.setState({ project: null, audioSource: null });
  handlers.set('render_effect_stack', () => {
    throw new Error(refusal);
  });
  handlers.set('resolve_automation_export_path', (a) => `/artifacts/${String(a.basename)}.${String(a.extension)}`);
});

describe('a failed preview render', () => {
  it('fails the method with the render error and shows or writes nothing', async () => {
    for (const method of ['render_preview', 'capture_preview_image', 'run_perf_probe']) {
      resetFakeBridge();
      handlers.set('render_effect_stack', () => {
        throw new Error(refusal);
      });
      await expect(call(method), method).rejects.toThrow(refusal);
      expect(useImageStore.getState().previewImageData, method).toBeNull();
      expect(callNames().filter((n) => n === 'resolve_automation_export_path' || n === 'export_image'), method).toEqual([]);
    }
  });

  it('is not the picture below a layer, nor the input a palette is extracted from', async () => {
    const fx = (id: string) => ({ id, kind: 'effect' as const, type: 'filter', enabled: true, parameters: {} });
    useLayerStackStore.setState({ items: [fx('below'), fx('L')] });
    await expect(renderBelowPng('L')).rejects.toThrow(refusal);

    expect(await extractPaletteFromInput('L', 6, 'median_cut')).toBeNull();
    expect(callNames()).not.toContain('extract_palette_from_rgba');
    expect(JSON.stringify(useToastStore.getState().toasts.at(-1))).toContain(refusal);
  });
});

describe('the render of the layers below', () => {
  const fx = (id: string) => ({ id, kind: 'effect' as const, type: 'filter', enabled: true, parameters: {} });
  // The picture that would be encoded and sent, as the page's canvas receives it.
  const painted: ImageData[] = [];
  const canvas = { width: 0, height: 0, getContext: () => ({ putImageData: (image: ImageData) => painted.push(image) }), toDataURL: () => 'data:image/png;base64,AAAA' };
  beforeEach(() => {
    painted.length = 0;
    useLayerStackStore.setState({ items: [fx('below'), fx('L')] });
    vi.stubGlobal('document', { createElement: () => canvas });
    return () => vi.unstubAllGlobals();
  });

  it('is not cut short by a canvas render started meanwhile', async () => {
    // The native side: a later editor render supersedes every earlier one not made for export
    // (writing a Smart Select pin to the layer starts one while the input is rendered).
    handlers.set('render_effect_stack', (args) => {
      if (args.exportRender !== true) throw new Error('RENDER_CANCELLED:render aborted before effect 1');
      return renderAnswer(2, 1, 9, { fill: [90, 80, 70, 255] });
    });
    const rendered = await renderBelowPng('L');
    expect(rendered).toMatchObject({ width: 2, height: 1 });
    expect(painted.map((image) => Array.from(image.data))).toEqual([[90, 80, 70, 255, 90, 80, 70, 255]]);
  });

  it('fails when cancelled instead of sending the source image', async () => {
    handlers.set('render_effect_stack', () => {
      throw new Error('RENDER_CANCELLED:render aborted before effect 0');
    });
    await expect(renderBelowPng('L')).rejects.toThrow('RENDER_CANCELLED:');
    await expect(renderBelowPng('L', { cropToVisible: true })).rejects.toThrow('RENDER_CANCELLED:');
    expect(painted).toEqual([]);
  });
});
