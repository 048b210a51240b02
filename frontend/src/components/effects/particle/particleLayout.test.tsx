// @vitest-environment happy-dom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { useSettingsStore } from '../../../stores/settingsStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { newEffectParameters } from '../layerEdits';
import { resetPanelTestState, rowAt, sectionTitles, tooltipAt } from '../panelTesting';
import { PRESET_TOOLTIPS } from './particleLayout';

type P = Record<string, unknown>;
function show(parameters: P) {
  const item = { id: 'P', kind: 'effect' as const, type: 'particle', name: 'Particle', enabled: true, opacity: 1, blendMode: 'normal', parameters };
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['P'], selectedEffectId: 'P' });
  return render(<EffectPanelHost />).container;
}
const row = rowAt;
const tipOf = tooltipAt;
const sections = sectionTitles;
const options = (c: HTMLElement, path: string) => {
  fireEvent.click(row(c, path)!.querySelector('[role="combobox"]')!);
  return [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);
};
// Each row's section: the title of the nearest header before it.
function sectionOfRow(c: HTMLElement, path: string): string | undefined {
  const target = row(c, path)!;
  let title: string | undefined;
  for (const el of c.querySelectorAll('.qv-section-divider, .qv-param-row')) {
    if (el.classList.contains('qv-section-divider')) title = el.textContent?.replace(/^[▾▸]/, '');
    if (el === target) return title;
  }
  return undefined;
}

beforeEach(() => {
  resetPanelTestState();
  // Every section's advanced part open, so all rows are drawn.
  useSettingsStore.setState({ advancedSections: {}, advancedByDefault: true });
});
afterEach(cleanup);

describe('particle sections', () => {
  it.each([
    ['stipple', newEffectParameters('particle', 'stipple_fields'), ['stipplePattern', 'frequency', 'drive']],
    ['cymatic', newEffectParameters('particle', 'cymatic_sand'), ['cymaticPattern', 'frequency', 'drive']],
    ['field', newEffectParameters('particle', 'field'), ['fieldPreset', 'particleShape']],
    ['emitters', newEffectParameters('particle', 'emitters'), ['emitterPattern', 'emission']],
  ])('the %s preset select heads the Field rows', (_n, params, first) => {
    const c = show(params);
    const fieldRows = [...c.querySelectorAll('.qv-param-row')].map((e) => e.getAttribute('data-parameter-path')).filter((path) => path !== null && sectionOfRow(c, path) === 'Field');
    expect(fieldRows.slice(0, first.length)).toEqual(first);
  });

  it.each([
    ['scatter', newEffectParameters('particle', 'scatter'), ['Scatter']],
    ['field (sand, gradient look)', newEffectParameters('particle', 'field'), ['Field', 'Particles', 'Palette', 'Motion']],
    ['emitters (rain, white look)', newEffectParameters('particle', 'emitters'), ['Field', 'Particles', 'Motion']],
  ])('%s', (_n, params, titles) => {
    expect(sections(show(params))).toEqual(titles);
  });

  it('the cymatic field rows sit in "Field" before the particle rows', () => {
    const c = show(newEffectParameters('particle', 'cymatic_sand'));
    expect(['cymaticPattern', 'frequency', 'drive', 'nodeSharpness'].map((p) => sectionOfRow(c, p))).toEqual(['Field', 'Field', 'Field', 'Field']);
    expect(['density', 'turbulence', 'looseGrains'].map((p) => sectionOfRow(c, p))).toEqual(['Particles', 'Motion', 'Motion']);
  });
});

describe('particle tooltips', () => {
  it.each([
    ['field', newEffectParameters('particle', 'field'), 'fieldPreset', PRESET_TOOLTIPS.fieldPreset],
    ['cymatic', newEffectParameters('particle', 'cymatic_sand'), 'cymaticPattern', PRESET_TOOLTIPS.cymaticPattern],
    ['stipple', newEffectParameters('particle', 'stipple_fields'), 'stipplePattern', PRESET_TOOLTIPS.stipplePattern],
    ['emitters', newEffectParameters('particle', 'emitters'), 'emitterPattern', PRESET_TOOLTIPS.emitterPattern],
    ['field shape', newEffectParameters('particle', 'field'), 'particleShape', 'Particle silhouette used by Field presets. Preset follows the selected branch; overrides force grains, discs, or streaks.'],
    ['liquid density', { effectType: 'field', fieldPreset: 'faraday_liquid' }, 'density', 'Liquid film coverage. Lower values expose more of the source.'],
    ['liquid size', { effectType: 'field', fieldPreset: 'faraday_liquid' }, 'particleSize', 'Scale of fine capillary surface detail.'],
    ['sand density has none', newEffectParameters('particle', 'field'), 'density', null],
  ])('%s', (_n, params, path, tip) => {
    expect(tipOf(show(params), path)).toBe(tip);
  });

  it('the cymatic Phase tooltip names the three sand shapes', () => {
    expect(tipOf(show(newEffectParameters('particle', 'cymatic_sand')), 'phase')).toMatch(/^Morphs through three sand shapes at 0%, 33⅓%, and 66⅔%;/);
    expect(tipOf(show(newEffectParameters('particle', 'field')), 'phase')).toBeNull();
  });
});

describe('gradient sources', () => {
  it.each([
    ['sand', { effectType: 'field', fieldPreset: 'sand' }, ['Source Luma', 'Particle ID', 'Field']],
    ['Faraday Liquid', { effectType: 'field', fieldPreset: 'faraday_liquid', colorMode: 'gradient' }, ['Source Luma', 'Field']],
    ['the old stored name of a liquid', { effectType: 'faraday_liquid', colorMode: 'gradient' }, ['Source Luma', 'Field']],
    ['cymatic', { effectType: 'cymatic_sand' }, ['Source Luma', 'Particle ID', 'Field', 'Node']],
    ['stipple', { effectType: 'stipple_fields' }, ['Source Luma', 'Particle ID', 'Field', 'Node', 'Velocity']],
    ['comet emitter', { effectType: 'emitters', emitterPattern: 'comet' }, ['Source Luma', 'Particle ID', 'Field']],
  ])('%s', (_n, params, list) => {
    expect(options(show(params), 'gradientSource')).toEqual(list);
  });
});
