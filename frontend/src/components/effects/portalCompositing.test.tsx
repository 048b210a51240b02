// @vitest-environment happy-dom
// A portal's output composites with a blend mode and an opacity of its own, its input with
// neither, and no portal has channel opacity: the footer offers what the portal has, and its
// edits land in the layer store, are undone and reach the renderer.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../canvas/testing/fakeBridge')).bridgeModule);

import { fake, renderAnswer } from '../../canvas/testing/fakeBridge';
import { renderStack, resetRenderClientForTests } from '../../canvas/renderClient';
import { setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../../history/historyStore';
import { setLogForwarder } from '../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { EffectPanelHost } from './EffectPanelHost';
import { updateLayerCompositeFields, type CompositeFields } from './layerEdits';
import { historyLabels } from './panelTesting';

const portalIn = (): StackItem => ({ kind: 'portal', id: 'pin', role: 'input', pairId: 'p', colorId: 'sage', name: 'Portal A Input', enabled: true, order: 0 });
const blur = (): StackItem => ({ kind: 'effect', id: 'fx', type: 'blur', name: 'Blur', enabled: true, order: 1, opacity: 1, blendMode: 'normal', parameters: { radius: 0.2 } });
const portalOut = (): StackItem => ({
  kind: 'portal',
  id: 'pout',
  role: 'output',
  pairId: 'p',
  colorId: 'sage',
  name: 'Portal A Output',
  enabled: true,
  order: 2,
  blendMode: 'multiply',
  opacity: 0.5,
});

const items = () => useLayerStackStore.getState().items;
const byId = (id: string) => items().find((i) => i.id === id)!;
const composite = (id: string) => {
  const { blendMode, opacity, channelOpacity } = byId(id);
  return { blendMode, opacity, channelOpacity };
};

function show(selected: string) {
  useLayerStackStore.setState({ selectedEffectIds: [selected], selectedEffectId: selected });
  return render(<EffectPanelHost />);
}

beforeEach(() => {
  setLogForwarder(async () => {});
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(items()) }) as unknown as HistorySnapshot,
    applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone((s as unknown as { items: StackItem[] }).items)),
  });
  useLayerStackStore.setState({ items: [portalIn(), blur(), portalOut()], selectedEffectIds: [], selectedEffectId: null });
  useHistoryStore.getState().clearHistory();
  useHistoryStore.getState().resetHistory();
  fake.reset();
  resetRenderClientForTests();
});
afterEach(cleanup);

const untouched = { pin: { blendMode: undefined, opacity: undefined, channelOpacity: undefined }, fx: { blendMode: 'normal', opacity: 1, channelOpacity: undefined } };

describe('compositing edits of portals', () => {
  it.each<[string, string[], CompositeFields, Record<string, unknown>, [string, string | null] | null]>([
    ['an output blend mode', ['pout'], { blendMode: 'screen' }, { ...untouched, pout: { blendMode: 'screen', opacity: 0.5, channelOpacity: undefined } }, ['Set Portal A Output blend mode to screen', null]],
    ['an output opacity', ['pout'], { opacity: 0.25 }, { ...untouched, pout: { blendMode: 'multiply', opacity: 0.25, channelOpacity: undefined } }, ['Changed Portal A Output opacity to 0.25', 'layer-composite::opacity::pout']],
    ['channel opacity of an output', ['pout'], { channelOpacity: { red: 0.5 } }, { ...untouched, pout: { blendMode: 'multiply', opacity: 0.5, channelOpacity: undefined } }, null],
    ['anything of an input', ['pin'], { blendMode: 'screen', opacity: 0.2 }, { ...untouched, pout: { blendMode: 'multiply', opacity: 0.5, channelOpacity: undefined } }, null],
    [
      'a shared opacity over a layer and both portals',
      ['fx', 'pin', 'pout'],
      { opacity: 0.75 },
      { pin: untouched.pin, fx: { blendMode: 'normal', opacity: 0.75, channelOpacity: undefined }, pout: { blendMode: 'multiply', opacity: 0.75, channelOpacity: undefined } },
      ['Changed 2 layers opacity to 0.75', 'layer-composite::opacity::fx|pout'],
    ],
    [
      'a shared channel over a layer and an output',
      ['fx', 'pout'],
      { channelOpacity: { red: 0.5 } },
      { pin: untouched.pin, fx: { blendMode: 'normal', opacity: 1, channelOpacity: { red: 0.5 } }, pout: { blendMode: 'multiply', opacity: 0.5, channelOpacity: undefined } },
      ['Changed Blur channel opacity', 'layer-composite::channelOpacity::fx'],
    ],
  ])('%s', (_name, ids, fields, expected, step) => {
    expect(updateLayerCompositeFields(ids, fields)).toBe(step !== null);
    expect({ pin: composite('pin'), fx: composite('fx'), pout: composite('pout') }).toEqual(expected);
    const current = useHistoryStore.getState().current;
    expect(step ? [current?.label, current?.coalesceKey ?? null] : historyLabels()).toEqual(step ?? []);
  });

  it('an output edit is undone and rendered with the new compositing', async () => {
    let generation = 0;
    fake.on('render_effect_stack', () => renderAnswer(2, 2, ++generation));
    fake.on('update_effect_params', () => renderAnswer(2, 2, ++generation));
    const frame = { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData;
    const rendered = () => {
      const sent = fake.named('render_effect_stack').at(-1)!.args.items as Record<string, unknown>[];
      const out = sent.find((i) => i.id === 'pout')!;
      return [out.blendMode, out.opacity];
    };
    await renderStack({ items: items(), scale: 0.5, imageData: frame });
    expect(rendered()).toEqual(['multiply', 0.5]);

    updateLayerCompositeFields(['pout'], { blendMode: 'screen', opacity: 0.25 });
    await renderStack({ items: items(), scale: 0.5, imageData: frame });
    expect(fake.named('render_effect_stack')).toHaveLength(2);
    expect(rendered()).toEqual(['screen', 0.25]);

    await useHistoryStore.getState().undo();
    expect(composite('pout')).toMatchObject({ blendMode: 'multiply', opacity: 0.5 });
  });
});

describe('portal footers', () => {
  it("an output's footer sets its blend mode and opacity, has no channels, and resets to normal at full opacity", async () => {
    const { container } = show('pout');
    fireEvent.click(screen.getByRole('combobox', { name: 'Blend mode' }));
    fireEvent.click(screen.getByRole('option', { name: 'Screen' }));
    expect(composite('pout')).toMatchObject({ blendMode: 'screen', opacity: 0.5 });

    fireEvent.click(screen.getByTitle('Opacity and color channels'));
    expect(container.querySelector('[data-parameter-path^="channelOpacity."]')).toBeNull();
    const field = container.querySelector('[data-parameter-path="opacity"] input.qv-number-field')!;
    act(() => {
      fireEvent.wheel(field, { deltaX: -30, deltaY: 0, deltaMode: 1 });
    });
    const edited = byId('pout').opacity as number;
    expect(edited).not.toBe(0.5);

    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(composite('pout')).toMatchObject({ blendMode: 'normal', opacity: 1 });
    expect(historyLabels()).toEqual([
      'Set Portal A Output blend mode to screen',
      `Changed Portal A Output opacity to ${edited.toFixed(2)}`,
      'Reset Portal A Output',
    ]);
    await act(() => useHistoryStore.getState().undo());
    expect(composite('pout')).toMatchObject({ blendMode: 'screen', opacity: edited });
  });

  it("an input's footer offers delete only", () => {
    const { container } = show('pin');
    const footer = container.querySelector('.qv-panel-footer')!;
    expect([...footer.querySelectorAll('button, [role="combobox"]')].map((e) => e.textContent)).toEqual(['Delete']);
  });
});
