// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FLAT_LEAVES } from '../../../effects/catalogue';
import { getEffectDefinition } from '../../../effects/definitions';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { newEffectParameters } from '../layerEdits';
import { historyLabels, resetPanelTestState } from '../panelTesting';
import { keepRegions } from '../panels';
import { definitionOptions, switcherLevels } from './modeSwitcher';

const layer = (type: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem => ({
  id: 'L1', kind: 'effect', type, name: 'Layer', enabled: true, opacity: 1, blendMode: 'normal', parameters, ...extra,
});

function show(item: StackItem) {
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}

const stored = () => useLayerStackStore.getState().items[0]!;

function choose(section: string, option: string) {
  const switcher = document.querySelector('.qv-mode-switcher') as HTMLElement;
  const box = within(switcher).getAllByRole('combobox').find((b) => b.closest('.qv-section')?.textContent?.includes(section))!;
  fireEvent.click(box);
  fireEvent.click(screen.getByRole('option', { name: option }));
}

beforeEach(resetPanelTestState);
afterEach(cleanup);

describe('mode switcher', () => {
  it('switches a Gaussian Blur to Box Blur: all filter parameters become Box Blur defaults, the given name stays', () => {
    show(layer('filter', { ...newEffectParameters('filter', 'gaussian_blur'), radius: 17, extraKey: 1 }, { name: 'Soft background' }));
    choose('Blur', 'Box Blur');
    expect(stored().parameters).toEqual(newEffectParameters('filter', 'box_blur'));
    expect(stored().name).toBe('Soft background');
    expect(historyLabels()).toHaveLength(1);
  });

  it('switches an Oil Painter to Toon across types: filter, renamed, one step', () => {
    show(layer('anisotropic_kuwahara', newEffectParameters('anisotropic_kuwahara'), { name: 'Oil Painter' }));
    choose('Paint', 'Toon');
    expect([stored().type, stored().name, (stored().parameters as Record<string, unknown>).effectType]).toEqual(['filter', 'Filter', 'toon']);
    expect(historyLabels()).toEqual(['Switched effect to Filter']);
  });

  it('does not switch a locked layer', () => {
    show(layer('anisotropic_kuwahara', newEffectParameters('anisotropic_kuwahara'), { locked: true }));
    const box = within(document.querySelector('.qv-mode-switcher') as HTMLElement).getAllByRole('combobox')[0]!;
    expect(box.hasAttribute('disabled')).toBe(true);
    expect(stored().type).toBe('anisotropic_kuwahara');
  });

  it('shows no switcher for an entry outside every mode folder, although its type has sub-effects', () => {
    const leaf = FLAT_LEAVES.find((l) => l.entry.kind === 'effect' && !l.folders.some((f) => f.panelMode) && (getEffectDefinition(l.entry.type)?.subEffects?.length ?? 0) > 1 && !l.entry.modeItems?.length)!;
    expect(leaf).toBeDefined();
    const e = leaf.entry as { type: string; subEffectKey?: string; parameterPatch: Record<string, unknown> };
    const item = layer(e.type, newEffectParameters(e.type, e.subEffectKey, e.parameterPatch));
    expect(switcherLevels(item, definitionOptions(e.type))).toEqual([]);
  });

  const OPTIONS = [
    { value: 'one', label: 'One', type: 'uncatalogued', subEffectKey: 'one' },
    { value: 'two', label: 'Two', type: 'uncatalogued', subEffectKey: 'two' },
  ];
  it.each([
    ['a Blur folder entry', layer('filter', newEffectParameters('filter', 'box_blur')), [], [['Blur', 'Effect', 'box_blur']]],
    ['a type without catalogue entries, two options', layer('uncatalogued', { effectType: 'two' }), OPTIONS, [['Effect Type', 'Effect', 'two']]],
    ['a type without catalogue entries, one option', layer('uncatalogued', { effectType: 'one' }), OPTIONS.slice(0, 1), []],
  ] as const)('levels of %s', (_n, item, fallback, expected) => {
    const levels = switcherLevels(item, [...fallback]).map((l) => [l.title, l.label, l.value]);
    expect(levels).toEqual(expected);
  });

  it('keeps the Select regions on a same-type switch', () => {
    expect(keepRegions({ regions: [{ id: 'r' }], tolerance: 9 }, { effectType: 'lasso', regions: [] })).toEqual({ effectType: 'lasso', regions: [{ id: 'r' }] });
  });
});
