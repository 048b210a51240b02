// @vitest-environment happy-dom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { EffectPanelHost } from './EffectPanelHost';

afterEach(cleanup);

function showLayer(type: string, parameters: Record<string, unknown>) {
  const item: StackItem = { id: 'L1', kind: 'effect', type, name: 'Layer', enabled: true, opacity: 1, blendMode: 'normal', parameters };
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}

const shownSource = (container: HTMLElement, field: string) => {
  const row = container.querySelector(`.qv-effect-field[data-parameter-path="${field}"]`);
  return row?.querySelector('[role="combobox"]')?.textContent ?? null;
};
const invertShown = (container: HTMLElement, field: string) => {
  const toggle = container.querySelector(`[data-parameter-path="${field}.invert"] [role="switch"]`);
  return toggle ? toggle.getAttribute('aria-checked') === 'true' : null;
};

// A field the effect always reads shows, while its parameters hold none, the field the effect
// then uses (the long shadow casts from dark pixels, bokeh focuses on a centred radial ramp, a
// drop shadow is cast by the layer's alpha); only a field the effect may go without shows None.
describe('field rows of absent fields', () => {
  it('show the field the effect reads, or None where it goes without one', () => {
    const cases: [string, string, string, string, boolean | null][] = [
      ['surface', 'long_shadow', 'casterField', 'Source Luminance', true],
      ['surface', 'bokeh', 'depthField', 'Procedural', false],
      ['layer_style', 'drop_shadow', 'casterField', 'Source Alpha', false],
      ['distortion', 'wave', 'regionField', 'None', null],
    ];
    const shown = cases.map(([type, sub, field]) => {
      const { container } = showLayer(type, { effectType: sub });
      const out = [type, sub, field, shownSource(container, field), invertShown(container, field)];
      cleanup();
      return out;
    });
    expect(shown).toEqual(cases);
  });
});
