// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useHistoryStore } from '../../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { EffectPanelHost } from '../EffectPanelHost';
import { newEffectParameters } from '../layerEdits';
import { historyLabels, resetPanelTestState } from '../panelTesting';
import { FIELD_PRESETS } from './particleData';
import { particleRowShown, cymaticPatternPatch, emitterPatternOf, emitterPatternPatch, fieldPresetPatch, particleShownValue, particleSubEffect, stipplePatternPatch } from './particlePresets';

const field = () => newEffectParameters('particle', 'field');

beforeEach(resetPanelTestState);
afterEach(cleanup);

describe('particle presets', () => {
  it('"Quantum" after "Sand" on an untouched layer takes the whole Quantum look; an edited density stays', () => {
    const untouched = fieldPresetPatch(field(), 'quantum');
    expect([untouched.density, untouched.palette, untouched.stops, untouched.blendStyle]).toEqual([0.46, 'aurora', [], 'screen']);
    const edited = fieldPresetPatch({ ...field(), density: 0.9 }, 'quantum');
    expect(edited).not.toHaveProperty('density');
    expect([edited.palette, edited.blendStyle, edited.speed]).toEqual(['aurora', 'screen', 0.58]);
  });

  it('edited stops keep the colouring; Faraday Liquid still sets the gradient source to field', () => {
    const p = { ...field(), stops: [{ color: '#FF0000', position: 0 }], gradientSource: 'particle_id' };
    const flow = fieldPresetPatch(p, 'flow');
    for (const k of ['palette', 'colorMode', 'gradientSource', 'stops']) expect(flow).not.toHaveProperty(k);
    expect(fieldPresetPatch(p, 'faraday_liquid').gradientSource).toBe('field');
  });

  it('a cymatic pattern writes its field shape only', () => {
    expect(Object.keys(cymaticPatternPatch('bass_rings')).sort()).toEqual(['cymaticPattern', 'drive', 'frequency', 'nodeSharpness', 'settling', 'waveMix']);
  });

  it('a stipple size changed in % keeps size and unit while an untouched density follows', () => {
    const p = { ...newEffectParameters('particle', 'stipple_fields'), particleSize: 0.5, particleSizeUnit: '%' };
    const patch = stipplePatternPatch(p, 'topographic_noise');
    expect(patch).not.toHaveProperty('particleSize');
    expect(patch).not.toHaveProperty('particleSizeUnit');
    expect(patch.density).toBe(0.9);
  });

  it('an emitter still on the weather family look takes the comet look', () => {
    const p = { ...newEffectParameters('particle', 'emitters'), emitterPattern: 'snow' };
    const patch = emitterPatternPatch(p, 'comet');
    expect([patch.palette, patch.density, patch.colorMode, patch.trailLength]).toEqual(['ember', 0.34, 'gradient', 0.95]);
  });

  it.each([
    [{ effectType: 'sand' }, 'field'],
    [{ effectType: 'faraday_liquid' }, 'field'],
    [{ effectType: 'weather', weatherPattern: 'snow' }, 'emitters'],
    [{ effectType: 'trails' }, 'emitters'],
    [{ effectType: 'cymatic_sand' }, 'cymatic_sand'],
  ])('%j counts as %s', (p, sub) => {
    expect(particleSubEffect(p)).toBe(sub);
  });

  it.each([
    [{ effectType: 'field', fieldPreset: 'embers' }, 'gravity', 0.35],
    [{ effectType: 'emitters', emitterPattern: 'comet' }, 'density', 0.34],
    [{ effectType: 'cymatic_sand' }, 'turbulence', 0.12],
    [{ effectType: 'cymatic_sand', cymaticPattern: 'bass_rings' }, 'frequency', 2.5],
    [{ effectType: 'stipple_fields' }, 'velocitySize', 0.28],
    [{ effectType: 'scatter' }, 'density', 0.55],
    [{ effectType: 'field', fieldPreset: 'dust', density: 0.1 }, 'density', 0.1],
  ])('an unset control of %j shows %s = %s', (p, key, value) => {
    expect(particleShownValue(p, key)).toBe(value);
  });

  it('a layer stored as "weather" with "snow" shows the emitter panel with "Snow"', () => {
    const item: StackItem = { id: 'L1', kind: 'effect', type: 'particle', name: 'P', enabled: true, opacity: 1, blendMode: 'normal', parameters: { effectType: 'weather', weatherPattern: 'snow' } };
    expect(emitterPatternOf(item.parameters as Record<string, unknown>)).toBe('snow');
    useLayerStackStore.setState({ items: [item], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
    render(<EffectPanelHost />);
    expect(screen.getAllByRole('combobox').some((b) => b.textContent?.includes('Snow'))).toBe(true);
  });

  it('each preset pick is a "Picked {label}" step of its own, never merged', () => {
    const item: StackItem = { id: 'L1', kind: 'effect', type: 'particle', name: 'P', enabled: true, opacity: 1, blendMode: 'normal', parameters: field() };
    useLayerStackStore.setState({ items: [item], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
    render(<EffectPanelHost />);
    for (const name of ['magnetic_filings', 'sand', 'magnetic_filings']) {
      fireEvent.click(screen.getAllByRole('combobox').find((b) => b.getAttribute('aria-label') === 'Preset')!);
      fireEvent.click(screen.getByRole('option', { name: FIELD_PRESETS[name]!.label }));
    }
    expect(historyLabels()).toEqual(['Picked Magnetic Filings', 'Picked Sand', 'Picked Magnetic Filings']);
    expect(useHistoryStore.getState().current!.coalesceKey).toBeNull();
  });

  it.each([
    [{ effectType: 'field', fieldPreset: 'faraday_liquid' }, ['glow', 'centerX'], ['particleShape', 'quality', 'gravity', 'emission']],
    [{ effectType: 'sand' }, ['gravity', 'depth', 'particleShape', 'palette'], ['glow', 'centerX', 'velocitySize']],
    [{ effectType: 'emitters', emitterPattern: 'orbit_trails' }, ['glow', 'centerX', 'trailLength', 'emission'], ['life', 'gravity', 'depth', 'reassembly']],
    [{ effectType: 'emitters', emitterPattern: 'snow' }, ['gravity', 'depth', 'life'], ['glow', 'trailLength', 'palette']],
    [{ effectType: 'cymatic_sand' }, ['looseGrains', 'centerX'], ['speed', 'coherence', 'angle', 'frequency']],
    [{ effectType: 'stipple_fields', fieldSource: 'source_luma' }, ['velocitySize', 'frequency', 'waveMix'], ['centerX', 'looseGrains']],
  ])('%j shows %j and hides %j', (p, shown, hidden) => {
    for (const path of shown) expect(particleRowShown(p, path), path).toBe(true);
    for (const path of hidden) expect(particleRowShown(p, path), path).toBe(false);
  });

  it('scatter shows its Scatter rows only', () => {
    const item: StackItem = { id: 'L1', kind: 'effect', type: 'particle', name: 'P', enabled: true, opacity: 1, blendMode: 'normal', parameters: newEffectParameters('particle', 'scatter') };
    useLayerStackStore.setState({ items: [item], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
    const { container } = render(<EffectPanelHost />);
    const paths = [...container.querySelectorAll('.qv-panel-body [data-parameter-path]')].map((e) => e.getAttribute('data-parameter-path'));
    expect(paths).toContain('scatterAmount');
    expect(paths).not.toContain('density');
  });
});
