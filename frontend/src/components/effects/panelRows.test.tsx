// @vitest-environment happy-dom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => ({ ...(await import('../../documents/testBridge')).testBridge, Channel: class {} }));
const { handlers, calls } = await import('../../documents/testBridge');
const { useImageStore } = await import('../../stores/imageStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { EffectPanelHost } = await import('./EffectPanelHost');
const { newEffectParameters } = await import('./layerEdits');
const { resetPanelTestState, rowAt, sectionTitles, tooltipAt } = await import('./panelTesting');
const { mapImagePicked } = await import('./MapImagePicker');
const { useSettingsStore } = await import('../../stores/settingsStore');

type P = Record<string, unknown>;
const layer = (type: string, parameters: P) => ({ id: 'L1', kind: 'effect' as const, type, name: 'Layer', enabled: true, opacity: 1, blendMode: 'normal', parameters });
const stored = () => useLayerStackStore.getState().items[0]!.parameters as P;

function show(type: string, parameters: P) {
  useLayerStackStore.setState({ items: [layer(type, parameters)], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
  return render(<EffectPanelHost />).container;
}

const row = rowAt;
const labelOf = (c: HTMLElement, path: string) => row(c, path)?.querySelector('.qv-param-label')?.textContent ?? null;
const tipOf = tooltipAt;
const sliderOf = (c: HTMLElement, path: string) => row(c, path)?.querySelector<HTMLInputElement>('input[type="range"]') ?? null;
const sections = sectionTitles;
const options = (c: HTMLElement, path: string) => {
  fireEvent.click(row(c, path)!.querySelector('[role="combobox"]')!);
  return [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);
};

beforeEach(() => {
  resetPanelTestState();
  handlers.clear();
  calls.length = 0;
  useSettingsStore.setState({ showParameterSliders: true, advancedSections: {}, advancedByDefault: false });
});
afterEach(() => {
  cleanup();
  useImageStore.setState({ originalDimensions: null } as never);
  useSettingsStore.setState({ showParameterSliders: false });
});

describe('compression rows', () => {
  const MODE_ROWS = ['chromaQuality', 'iterations', 'blockJitter', 'blockSize'];
  it.each([
    ['jpeg', null, null],
    ['jpeg_chroma_shift', 'chromaQuality', [1, 100]],
    ['repeat', 'iterations', [1, 20]],
    ['block_jitter', 'blockJitter', [0, 7]],
    ['block_size_override', 'blockSize', [4, 64]],
  ] as const)('mode %s shows %s under "Mode"', (mode, shownRow, range) => {
    const c = show('data_corruption', { ...newEffectParameters('data_corruption', 'compression'), mode, blockJitter: 5 });
    expect(MODE_ROWS.filter((p) => row(c, p))).toEqual(shownRow ? [shownRow] : []);
    expect(sections(c).includes('Mode')).toBe(shownRow !== null);
    expect([sliderOf(c, 'quality')!.min, sliderOf(c, 'quality')!.max]).toEqual(['1', '100']);
    if (shownRow) expect([Number(sliderOf(c, shownRow)!.min), Number(sliderOf(c, shownRow)!.max)]).toEqual(range);
  });

  it('a jitter of 5 (the Phase Glitch value) reads 5, not a percentage', () => {
    const c = show('data_corruption', { ...newEffectParameters('data_corruption', 'compression'), mode: 'block_jitter', blockJitter: 5 });
    expect(sliderOf(c, 'blockJitter')!.value).toBe('5');
  });
});

describe('FFT EQ phase fields', () => {
  it.each([
    ['no scramble, named preset', { preset: 'vintage', phaseScramble: 0 }, false],
    ['scramble above 0', { preset: 'custom', phaseScramble: 0.2 }, true],
    ['phase mosh without scramble', { preset: 'phase_mosh', phaseScramble: 0 }, true],
  ])('%s', (_n, values, shown) => {
    const c = show('fft_eq', { ...newEffectParameters('fft_eq'), bandCount: 7, ...values });
    // The band fields sit in the folded advanced part.
    expect(row(c, 'phaseLowBand')).toBeNull();
    const toggle = c.querySelector<HTMLButtonElement>('button[aria-label="Phase advanced"]');
    expect(toggle !== null).toBe(shown);
    if (toggle) fireEvent.click(toggle);
    expect(['phaseLowBand', 'phaseHighBand', 'phaseSeed'].map((p) => row(c, p) !== null)).toEqual([shown, shown, shown]);
    expect(row(c, 'phaseScramble')).not.toBeNull();
    if (shown) expect(sliderOf(c, 'phaseHighBand')!.max).toBe('7');
  });
});

describe('procedural recipes', () => {
  const proc = (preset: string) => ({ ...newEffectParameters('generative'), mode: 'procedural', preset, proceduralColorMode: 'monochrome' });
  it.each([
    ['custom', true, false],
    ['moire', true, true],
    ['lumaThreshold', false, true],
  ])('preset %s: Output shown %s, expressions locked %s', (preset, output, locked) => {
    const c = show('generative', proc(preset));
    expect(row(c, 'proceduralColorMode') !== null).toBe(output);
    const field = row(c, 'exprR')!.querySelector('input')!;
    expect(field.disabled).toBe(locked);
    expect(sections(c)).toEqual(expect.arrayContaining(['Knobs', 'Expressions']));
  });
});

describe('reaction diffusion', () => {
  const GS = ' Preset is driving Growth Supply and Pattern Decay.'.trim();
  const FN = ' Preset is driving the pulse recovery values.'.trim();
  it.each([
    ['Gray-Scott named', { model: 'gray_scott', preset: 'coral' }, 'feedRate', GS],
    ['Gray-Scott custom', { model: 'gray_scott', preset: 'custom' }, 'killRate', null],
    ['FitzHugh-Nagumo named', { model: 'fitzhugh_nagumo', preset: 'target' }, 'fnEpsilon', FN],
    ['FitzHugh-Nagumo rows keep no Gray-Scott text', { model: 'fitzhugh_nagumo', preset: 'target' }, 'feedRate', null],
  ])('%s', (_n, values, path, tip) => {
    const c = show('reaction_diffusion', { ...newEffectParameters('reaction_diffusion'), ...values });
    expect(tipOf(c, path)).toBe(tip);
  });

  it.each([
    ['Gray-Scott preset blend', 'gray_scott', 'preset_blend', true],
    ['FitzHugh-Nagumo preset blend', 'fitzhugh_nagumo', 'preset_blend', false],
    ['another steer mode', 'gray_scott', 'feed', false],
  ])('Dark and Bright Pattern: %s', (_n, model, modulateMode, shown) => {
    const c = show('reaction_diffusion', { ...newEffectParameters('reaction_diffusion'), model, modulateMode });
    expect([row(c, 'patternMapPresetA') !== null, row(c, 'patternMapPresetB') !== null]).toEqual([shown, shown]);
    if (shown) expect(options(c, 'patternMapPresetB')).toEqual(['Spots', 'Stripes', 'Labyrinth', 'Coral', 'Mitosis', 'Solitons', 'Chaos']);
  });
});

describe('displacement maps', () => {
  it.each([
    ['drops', 'Highlight', 'Meniscus'],
    ['fracture', 'Specular', 'Fresnel'],
  ])('glass labels for %s', (mapSource, specular, fresnel) => {
    const c = show('distortion', { ...newEffectParameters('distortion', 'texture_displacement'), mapSource });
    expect([labelOf(c, 'glassSpecular'), labelOf(c, 'glassFresnel')]).toEqual([specular, fresnel]);
    expect(tipOf(c, 'mapSource')).toBe('Choose the displacement field. Fracture Cells and Water Drops generate built-in refractive height fields.');
  });

  it('an image picked for the map stores the asset source with its facts', async () => {
    handlers.set('plugin:dialog|open', () => '/tmp/maps/ripples.png');
    handlers.set('import_asset_path', () => ({ assetId: 'a9', width: 640, height: 480, mimeType: 'image/png' }));
    const c = show('distortion', { ...newEffectParameters('distortion', 'texture_displacement'), mapSource: 'asset', strength: 3 });
    fireEvent.click([...c.querySelectorAll('button')].find((b) => b.textContent === 'Choose Image…')!);
    await vi.waitFor(() => expect(stored().assetId).toBe('a9'));
    expect(stored()).toMatchObject({ mapSource: 'asset', assetFilename: 'ripples.png', assetWidth: 640, assetHeight: 480, assetMime: 'image/png', strength: 3 });
    expect(mapImagePicked({ mapSource: 'self' }, { id: 'b1', filename: 'x.jpg', mime: 'image/jpeg' }, 'y.jpg')).toEqual({
      mapSource: 'asset', assetId: 'b1', assetFilename: 'x.jpg', assetWidth: 0, assetHeight: 0, assetMime: 'image/jpeg',
    });
  });
});

describe('crop rows', () => {
  it.each([
    ['freeform', { aspectRatioPreset: 'freeform' }, "1.0 covers the full width; 0.5 selects half.", "Crop rect height as a fraction of the input image's height."],
    ['16:9', { aspectRatioPreset: '16:9' }, "Height auto-adjusts to keep the active preset's aspect ratio.", "Width auto-adjusts to keep the active preset's aspect ratio."],
  ])('width and height tooltips with %s', (_n, values, widthEnd, heightEnd) => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 1000 } } as never);
    const c = show('crop', { ...newEffectParameters('crop'), ...values });
    expect([labelOf(c, 'transform.scale.x'), labelOf(c, 'transform.scale.y')]).toEqual(['Width', 'Height']);
    expect(tipOf(c, 'transform.scale.x')!.endsWith(widthEnd)).toBe(true);
    expect(tipOf(c, 'transform.scale.y')!.endsWith(heightEnd)).toBe(true);
    expect(sections(c)).toEqual(expect.arrayContaining(['Composition', 'Canvas', 'Translate', 'Rotate', 'Size', 'Anchor']));
  });
});

describe('sonification sections', () => {
  it.each([
    ['echo', true],
    ['compressor', true],
    ['bass', false],
    ['lowpass', false],
  ])('%s shows "Details": %s', (sub, details) => {
    const c = show('sonification', newEffectParameters('sonification', sub));
    const s = sections(c);
    expect(s).toContain('Effect Type');
    expect(s.includes('Details')).toBe(details);
  });

  it('"Details" collapses the echo rows and keeps the shared ones', () => {
    const c = show('sonification', newEffectParameters('sonification', 'echo'));
    fireEvent.click(c.querySelector('[aria-label="Details collapse"]')!);
    const hidden = (path: string) => row(c, path)!.closest<HTMLElement>('.qv-catalogue-row')!.style.display === 'none';
    expect([hidden('scanDirection'), hidden('inGain'), hidden('decay')]).toEqual([false, true, true]);
  });
});
