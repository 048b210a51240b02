// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { EffectPanelHost } from './EffectPanelHost';
import { newEffectParameters } from './layerEdits';
import { resetPanelTestState, tooltipAt } from './panelTesting';
import { getPanelDefinition } from './panelDefinitions';
import { cropRule, dimensionLensRule, mapSourceRule, addSeedPoint, fftEqPresetValues, fftEqRule, readBandGains, readSeedPoints, reactionDiffusionRule, resolutionRule, cropScaleFor, aspectRatioOf, compressionRule } from './recipes';
import { panelResetParameters, sonificationParameters } from './resets';
import { withValues } from './CataloguePanel';
import { defaultOfPath } from './layerEdits';
import { PROCEDURAL_RECIPES } from './proceduralRecipes';
import { outputModeOf } from '../../ai/aiLayers';
import { resolveEndpoint } from '../../effects/catalogue';
import { newEffectParameters as endpointParameters } from '../../effects/addEndpoint';

const layer = (type: string, parameters: Record<string, unknown>): StackItem => ({ id: 'L1', kind: 'effect', type, name: 'Layer', enabled: true, opacity: 1, blendMode: 'normal', parameters });
const stored = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;

function show(item: StackItem) {
  useLayerStackStore.setState({ items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}

function pick(label: string, option: string) {
  fireEvent.click(screen.getAllByLabelText(label).find((e) => e.getAttribute('role') === 'combobox')!);
  fireEvent.click(screen.getByRole('option', { name: option }));
}

beforeEach(resetPanelTestState);
afterEach(cleanup);

describe('compression presets', () => {
  it('"Extreme" writes its values; moving "Quality" then shows "Custom"', () => {
    show(layer('data_corruption', newEffectParameters('data_corruption', 'compression')));
    pick('Preset', 'Extreme');
    expect([stored().preset, stored().mode, stored().quality, stored().chromaQuality, stored().iterations]).toEqual(['extreme', 'repeat', 2, 2, 4]);
    const next = compressionRule(withValues(stored(), { quality: 30 }), { quality: 30 });
    expect([next.preset, next.quality]).toEqual(['custom', 30]);
  });

  it('a new compression layer starts at custom JPEG 70 / 50', () => {
    const p = newEffectParameters('data_corruption', 'compression');
    expect([p.preset, p.mode, p.quality, p.chromaQuality, p.iterations]).toEqual(['custom', 'jpeg', 70, 50, 1]);
  });
});

describe('footer reset', () => {
  it('a Corruption layer keeps only its sub-effect key and that sub-effect defaults', () => {
    show(layer('data_corruption', { ...newEffectParameters('data_corruption', 'rgb_shift'), stray: 4, redOffsetX: 99 }));
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(stored()).toEqual({ effectType: 'rgb_shift', ...getPanelDefinition('data_corruption')!.subEffectDefaults!.rgb_shift });
  });

  it.each([
    ['texture dither keeps its method', 'texture', { ...newEffectParameters('texture', 'dither'), method: 'ordered' }, { method: 'ordered', effectType: 'dither' }],
    ['a dimension lens keeps its mode and centres', 'distortion', { effectType: 'dimension_lens', dimensionLensMode: 'spoon', centerX: 0.2, edgeMode: 'wrap' }, { dimensionLensMode: 'spoon', centerX: 0.5, dimensionPower: -72, edgeMode: 'clamp' }],
    ['Select empties its regions over the current values', 'select', { effectType: 'lasso', regions: [{ id: 'a' }], tolerance: 3 }, { effectType: 'lasso', regions: [] }],
  ])('%s', (_n, type, params, expected) => {
    expect(panelResetParameters(type, params)).toMatchObject(expected);
  });

  it.each([
    ['Plasma', { ...newEffectParameters('generative', 'plasma'), patternType: 'plasma', octaves: 9 }],
    ['a procedural recipe', { ...newEffectParameters('generative', 'procedural', { mode: 'procedural', preset: 'moire' }), amount: 0.2 }],
  ])('Generate goes back to a new Perlin Noise layer from %s', (_n, params) => {
    show(layer('generative', params));
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(stored()).toEqual(endpointParameters(resolveEndpoint('generative.perlin')!));
    expect(stored().patternType).toBe('perlin');
  });

  it('Sonification keeps only its shared settings', () => {
    const p = sonificationParameters({ effectType: 'echo', scanDirection: 'vertical', phase: 0.3, delay: 9, stray: 1 }, 'chorus');
    expect(p).toMatchObject({ effectType: 'chorus', scanDirection: 'vertical', ignoreAlpha: true, phase: 0.3 });
    expect(p).not.toHaveProperty('stray');
    expect(p).not.toHaveProperty('processingMode');
  });
});

describe('FFT EQ presets', () => {
  it.each([
    ['wireframe', 7, [0, 0, 1.5, 1.5, 1.5, 1.5, 1.5], [0, 1, 7]],
    ['bright_sharp', 4, [0.5, 1, 1.5, 2], [0, 1, 4]],
    ['flat', 1, [1], [0, 1, 1]],
    ['vintage', 3, [1.4, 1, 0.6], [0, 1, 3]],
    ['phase_mosh', 10, Array(10).fill(1), [1, 4, 8]],
  ] as const)('%s with %i bands', (preset, n, gains, phase) => {
    const v = fftEqPresetValues(preset, n)!;
    expect((v.bandGains as number[]).map((g) => Math.round(g * 1e6) / 1e6)).toEqual(gains);
    expect([v.phaseScramble, v.phaseLowBand, v.phaseHighBand]).toEqual(phase);
  });

  it('a band slider edit makes the preset custom; "Wireframe" then writes 7 band gains', () => {
    show(layer('fft_eq', { ...newEffectParameters('fft_eq'), bandCount: 7 }));
    expect(screen.getAllByLabelText('B7').length).toBeGreaterThan(0);
    pick('Preset', 'Wireframe');
    expect(stored().bandGains).toEqual([0, 0, 1.5, 1.5, 1.5, 1.5, 1.5]);
    const field = screen.getAllByLabelText('B1').find((e) => e.tagName === 'INPUT' && (e as HTMLInputElement).type !== 'range') as HTMLInputElement;
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: '2' } });
    expect([stored().preset, (stored().bandGains as number[])[0]]).toEqual(['custom', 2]);
  });

  // The renderer draws a named preset's own curve over the band count; the sliders show it.
  it.each([
    ['"Vintage Tilt" is written for the new count', 'vintage', fftEqPresetValues('vintage', 14)!.bandGains, [0, 1, 14]],
    ['"Phase Mosh" moves its scrambled bands', 'phase_mosh', Array(14).fill(1), [1, 6, 11]],
    ['"Custom" gains are padded with 1', 'custom', [...fftEqPresetValues('vintage', 10)!.bandGains as number[], 1, 1, 1, 1], [0, 1, 10]],
  ])('Band Count 10 to 14 keeps the preset: %s', (_n, preset, gains, phase) => {
    show(layer('fft_eq', { ...newEffectParameters('fft_eq'), ...fftEqPresetValues('vintage', 10), ...(preset === 'vintage' ? {} : fftEqPresetValues(preset, 10) ?? {}), preset }));
    const field = screen.getAllByLabelText('Band Count').find((e) => e.tagName === 'INPUT' && (e as HTMLInputElement).type !== 'range') as HTMLInputElement;
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: '14' } });
    expect([stored().bandCount, stored().preset, stored().bandGains, stored().phaseScramble, stored().phaseLowBand, stored().phaseHighBand]).toEqual([14, preset, gains, ...phase]);
    expect(screen.getAllByLabelText('B14').length).toBeGreaterThan(0);
  });

  it.each([
    ['a low band above the high band', { phaseLowBand: 8 }, [5, 5]],
    ['a low band below 1', { phaseLowBand: 0 }, [1, 5]],
    ['a high band below the low band', { phaseHighBand: 1 }, [3, 3]],
    ['a high band above the band count', { phaseHighBand: 30 }, [3, 10]],
  ])('clamps %s', (_n, values, bands) => {
    const p = { preset: 'phase_mosh', bandCount: 10, phaseScramble: 1, phaseLowBand: 3, phaseHighBand: 5 };
    const out = fftEqRule({ ...p, ...values }, values);
    expect([out.phaseLowBand, out.phaseHighBand, out.preset]).toEqual([...bands, 'custom']);
  });

  it('reads stored gains as a list of n numbers', () => {
    expect(readBandGains({ 1: 2, 0: 'x', 2: 3 }, 4)).toEqual([1, 2, 3, 1]);
    expect(readBandGains([0.5, 0.5, 0.5], 2)).toEqual([0.5, 0.5]);
  });
});

describe('reaction diffusion', () => {
  it('a Gray-Scott labyrinth switched to FitzHugh-Nagumo takes Spiral and keeps its rates', () => {
    const p = { model: 'gray_scott', preset: 'labyrinth', feedRate: 0.029, killRate: 0.057 };
    const next = reactionDiffusionRule({ ...p, model: 'fitzhugh_nagumo' }, { model: 'fitzhugh_nagumo' });
    expect(next).toEqual({ ...p, model: 'fitzhugh_nagumo', preset: 'spiral', fnA: 0.7, fnB: 0.8, fnEpsilon: 0.025, fnCurrent: 0 });
  });

  it('a new layer is Gray-Scott labyrinth with 16 seeds, so "Add Seed" is disabled until one is removed', () => {
    show(layer('reaction_diffusion', newEffectParameters('reaction_diffusion')));
    expect([stored().model, stored().preset, (stored().seedPoints as unknown[]).length]).toEqual(['gray_scott', 'labyrinth', 16]);
    const add = screen.getByRole('button', { name: 'Add Seed' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Remove seed 16' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add Seed' }));
    expect((stored().seedPoints as unknown[]).at(-1)).toEqual({ x: 0.5, y: 0.5, radius: 0.04, polarity: 1 });
    pick('Model', 'FitzHugh-Nagumo');
    fireEvent.click(screen.getAllByLabelText('Preset').find((e) => e.getAttribute('role') === 'combobox')!);
    const list = screen.getAllByRole('listbox').find((l) => l.textContent?.includes('Spiral'))!;
    expect(within(list).getAllByRole('option').map((o) => o.textContent)).toEqual(['Spiral', 'Target', 'Fibrillation', 'Pulses', 'Custom']);
  });

  it('seed points: stored values read clamped, "Add Seed" stops at 16', () => {
    expect(readSeedPoints([{ x: 2, radius: 2, polarity: -3 }])).toEqual([{ x: 1, y: 0.5, radius: 0.5, polarity: -1 }]);
    // A seed stored without a size shows (and keeps, when another field is edited) the size it renders at.
    expect(readSeedPoints([{ x: 0.3 }, [], null])).toEqual([0.3, 0.5, 0.5].map((x) => ({ x, y: 0.5, radius: 0.02, polarity: 1 })));
    const sixteen = Array.from({ length: 16 }, () => ({ x: 0.1, y: 0.1, radius: 0.02, polarity: 1 }));
    expect(addSeedPoint(sixteen)).toBeNull();
    expect(addSeedPoint(sixteen.slice(1))!.at(-1)).toEqual({ x: 0.5, y: 0.5, radius: 0.04, polarity: 1 });
  });
});

describe('aspect ratios', () => {
  const input = { width: 1000, height: 1000 };
  it('fixed "16:9" on 1000 x 1000 gives 1000 x 563, "Portrait" then 563 x 1000', () => {
    const base = { mode: 'fixed', width: 1000, height: 1000, aspectRatioPreset: 'freeform', aspectOrientation: 'landscape' };
    const wide = resolutionRule(base, { ...base, aspectRatioPreset: '16:9' }, { aspectRatioPreset: '16:9' }, input);
    expect([wide.width, wide.height, wide.lockAspect]).toEqual([1000, 563, false]);
    const tall = resolutionRule(wide, { ...wide, aspectOrientation: 'portrait' }, { aspectOrientation: 'portrait' }, input);
    expect([tall.width, tall.height]).toEqual([563, 1000]);
    const edited = resolutionRule(tall, { ...tall, width: 900 }, { width: 900 }, input);
    expect([edited.width, edited.height]).toEqual([900, 1600]);
  });

  it.each([
    ['square', 'landscape', { width: 1600, height: 900 }, { x: 900 / 1600, y: 1 }],
    ['4:3', 'portrait', { width: 1000, height: 1000 }, { x: 0.75, y: 1 }],
    ['original', 'landscape', { width: 1600, height: 900 }, { x: 1, y: 1 }],
  ])('crop %s %s fits transform.scale', (preset, orientation, size, scale) => {
    const s = cropScaleFor(aspectRatioOf(preset, orientation, size)!, size);
    expect([s.x, s.y].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([scale.x, scale.y].map((v) => Math.round(v * 1e6) / 1e6));
  });
});

describe('procedural recipes', () => {
  it('a named recipe brings its formulas and knobs; "Custom" starts from the Interference Fringe ones', () => {
    const moire = newEffectParameters('generative', 'procedural', { mode: 'procedural', preset: 'moire', proceduralColorMode: 'monochrome' });
    expect([moire.exprA, moire.amount, moire.exprR]).toEqual(['1', 0.9, PROCEDURAL_RECIPES.moire!.exprR]);
    expect(PROCEDURAL_RECIPES.radialRings!.exprB).toContain('- phase * tau + 4.18879)');
    const custom = newEffectParameters('generative', 'procedural', { mode: 'procedural', preset: 'custom', proceduralColorMode: 'monochrome' });
    expect([custom.preset, custom.exprR]).toEqual(['custom', PROCEDURAL_RECIPES.interference!.exprR]);
  });

  it('the double-click default of a formula under a named recipe is the recipe value', () => {
    const item = layer('generative', { mode: 'procedural', preset: 'scanlines', exprG: 'x' });
    expect(defaultOfPath(item, 'exprG')).toBe(PROCEDURAL_RECIPES.scanlines!.exprG);
  });
});

describe('warp recipes', () => {
  it('a Dimension Lens profile writes its seven values and keeps the centre and edge mode', () => {
    const p = { effectType: 'dimension_lens', dimensionLensMode: 'spoon', centerX: 0.3, edgeMode: 'wrap' };
    const next = dimensionLensRule(p, { dimensionLensMode: 'spoon' });
    expect(next).toMatchObject({ dimensionRadius: 0.44, dimensionSmoothness: 0.28, dimensionPower: -72, dimensionScale: 0.72, dimensionDispersion: 0.1, dimensionSpecular: 0.55, dimensionRim: 0.44, centerX: 0.3, centerY: 0.5, edgeMode: 'wrap' });
    expect(dimensionLensRule({ ...p, dimensionLensMode: 'odd' }, { dimensionLensMode: 'odd' }).dimensionPower).toBe(68);
  });

  it.each([
    ['drops', { displaceMode: 'gradient', strength: 3.5, strengthUnit: '%', smoothingUnit: '%', glassLightAngle: 315 }],
    ['form', { displaceMode: 'curl', formType: 'contours', liquidity: 4 }],
    ['self', { mapSource: 'self' }],
  ])('map source %s writes its set', (src, expected) => {
    expect(mapSourceRule({ mapSource: src }, { mapSource: src })).toMatchObject(expected);
  });
});

describe('aspect ratio sections', () => {
  it('Resolution "16:9" then "Portrait" on a 1000 x 1000 input, and Crop "4:3" fits the crop scale', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 1000 } } as never);
    const view = show(layer('resolution', { ...newEffectParameters('resolution'), mode: 'fixed', width: 1000, height: 1000 }));
    pick('Preset', '16:9');
    expect([stored().width, stored().height, stored().aspectRatioPreset]).toEqual([1000, 563, '16:9']);
    pick('Orientation', 'Portrait');
    expect([stored().width, stored().height]).toEqual([563, 1000]);
    expect(screen.getByText('Output: 563 × 1000px')).toBeDefined();
    view.unmount();
    show(layer('crop', newEffectParameters('crop')));
    pick('Preset', '4:3');
    expect((stored().transform as { scale: unknown }).scale).toEqual({ x: 1, y: 0.75 });
    const linked = cropRule({ ...stored(), transform: { scale: { x: 0.5, y: 0.75 } } }, { 'transform.scale.x': 0.5 }, { width: 1000, height: 1000 });
    expect((linked.transform as { scale: unknown }).scale).toEqual({ x: 0.5, y: 0.375 });
  });

  it('Resolution with "Fit to Size" off offers "Fill"; "Solid Colour" stores solid and shows its "Color"', () => {
    const view = show(layer('resolution', { ...newEffectParameters('resolution'), fitToSize: true }));
    expect(screen.queryByText('Fill', { exact: true })).toBeNull();
    expect(tooltipAt(view.container, 'fitToSize')).toBe('ON (default): resample the existing pixels to the new size. OFF: keep the existing pixels at their original size and fill the surrounding canvas.');
    view.unmount();
    show(layer('resolution', { ...newEffectParameters('resolution'), fitToSize: false, fillMode: 'odd' }));
    const fill = screen.getAllByLabelText('Fill').find((e) => e.getAttribute('role') === 'combobox')!;
    expect(fill.textContent).toBe('Transparent');
    expect(screen.queryByText('Color', { exact: true })).toBeNull();
    fireEvent.click(fill);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Transparent', 'Solid Colour', 'Clamp Edges', 'Mirror']);
    fireEvent.click(screen.getByRole('option', { name: 'Solid Colour' }));
    expect(stored().fillMode).toBe('solid');
    expect(screen.getByText('Color', { exact: true })).toBeDefined();
  });
});

describe('new AI Outpaint layers', () => {
  it('place their result as an image, while a stored layer without an output reads as the canvas', () => {
    expect(newEffectParameters('ai_outpaint').outputMode).toBe('image');
    expect(outputModeOf({})).toBe('canvas');
  });
});
