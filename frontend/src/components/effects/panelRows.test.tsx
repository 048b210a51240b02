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
const { EFFECT_DEFINITIONS } = await import('../../effects/definitions');
const { subEffectParameters } = await import('../../effects/catalogue');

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
  useSettingsStore.setState({ showParameterSliders: true, advancedSections: {}, advancedByDefault: false, collapsedSections: {} });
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

  it('an image picked for the map keeps a Linux name holding a backslash whole', async () => {
    handlers.set('plugin:dialog|open', () => '/tmp/AC\\DC/rip\\ples.png');
    handlers.set('import_asset_path', () => ({ assetId: 'a9', width: 640, height: 480, mimeType: 'image/png' }));
    const c = show('distortion', { ...newEffectParameters('distortion', 'texture_displacement'), mapSource: 'asset' });
    fireEvent.click([...c.querySelectorAll('button')].find((b) => b.textContent === 'Choose Image…')!);
    await vi.waitFor(() => expect(stored().assetId).toBe('a9'));
    expect(stored().assetFilename).toBe('rip\\ples.png');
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

describe('section headers', () => {
  const fixed = { mode: 'fixed', width: 640, height: 360 };
  it.each([
    ['resolution', undefined, {}, ['Canvas', 'Resampling']],
    ['resolution', undefined, fixed, ['Aspect Ratio', 'Canvas', 'Resampling']],
    ['resolution', undefined, { fitToSize: false, fillMode: 'solid' }, ['Canvas']],
    ['distortion', 'dimension_lens', {}, ['Lens']],
    ['distortion', 'liquid_glass', {}, ['Glass']],
    ['pixel_sort', undefined, {}, ['Path', 'Target']],
  ] as const)('%s %s %j shows %j', (type, sub, values, titles) => {
    const c = show(type, { ...newEffectParameters(type, sub), ...values });
    expect(sections(c)).toEqual(titles);
  });

  // Which section each row sits in: the nearest header above it.
  const sectionOfRow = (c: HTMLElement, path: string) => {
    const titles = sections(c);
    const dividers = [...c.querySelectorAll('.qv-panel-body .qv-section-divider')];
    const el = row(c, path)!;
    const above = dividers.filter((d) => d.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    return above.length ? titles[dividers.indexOf(above[above.length - 1]!)] : null;
  };

  it.each([
    ['resolution', undefined, { fitToSize: false, fillMode: 'solid' }, { mode: null, percentage: null, fitToSize: 'Canvas', fillColor: 'Canvas' }],
    ['resolution', undefined, fixed, { width: null, height: null, fitToSize: 'Canvas', filter: 'Resampling' }],
    ['distortion', 'dimension_lens', {}, { dimensionRadius: null, edgeMode: null, dimensionLensMode: 'Lens' }],
    ['pixel_sort', undefined, {}, { pathMode: 'Path', target: 'Target', trigger: 'Target' }],
  ] as const)('%s %s %j: rows sit in their sections', (type, sub, values, where) => {
    const c = show(type, { ...newEffectParameters(type, sub), ...values });
    expect(Object.fromEntries(Object.keys(where).map((p) => [p, sectionOfRow(c, p)]))).toEqual(where);
  });

  it('the Dimension Lens "Mode" tells what its profiles do', () => {
    const c = show('distortion', newEffectParameters('distortion', 'dimension_lens'));
    expect(tipOf(c, 'dimensionLensMode')).toBe('Chooses the visible Dimension Lens profile: balanced dimension bend, convex observer magnifier, or concave spoon warp.');
  });

  it('folding a resolution section hides its rows only: the aspect preset and the output readout stay', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 } } as never);
    const c = show('resolution', { ...newEffectParameters('resolution'), ...fixed });
    const hidden = (el: Element | null) => el!.closest<HTMLElement>('[style*="display: none"]') !== null;
    const readout = () => [...c.querySelectorAll('.qv-panel-note')].find((e) => e.textContent?.startsWith('Output: '))!;
    fireEvent.click(c.querySelector('[aria-label="Resampling collapse"]')!);
    fireEvent.click(c.querySelector('[aria-label="Canvas collapse"]')!);
    expect([hidden(row(c, 'filter')), hidden(row(c, 'fitToSize')), hidden(row(c, 'height')), hidden(readout())]).toEqual([true, true, false, false]);
    expect(readout().textContent).toBe('Output: 640 × 360px');
    expect(c.querySelector('[aria-label="Aspect Ratio collapse"]')).not.toBeNull();
    fireEvent.click(c.querySelector('[aria-label="Canvas expand"]')!);
    expect([hidden(row(c, 'fitToSize')), hidden(row(c, 'filter'))]).toEqual([false, true]);
  });
});

describe('generate rows', () => {
  const field = (c: HTMLElement, label: string) => c.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
  const rowsAt = (c: HTMLElement, path: string) => c.querySelectorAll(`.qv-panel-body [data-parameter-path="${path}"]`).length;
  const proc = { mode: 'procedural', preset: 'custom', proceduralColorMode: 'monochrome' };
  it.each([
    ['perlin', {}, ['featureSize'], ['startX', 'centerX', 'scale', 'amount', 'exprR', 'proceduralColorMode']],
    ['gradient', {}, ['startX', 'endX'], ['centerX', 'edgeX', 'scale', 'exprR']],
    ['gradient', { gradientMode: 'reflected' }, ['startX', 'endX'], ['centerX', 'edgeX']],
    ['gradient', { gradientMode: 'conic' }, ['centerX', 'edgeX'], ['startX', 'endX']],
    ['checker', {}, ['tileSize'], ['startX', 'centerX', 'scale', 'exprR']],
    ['perlin', proc, ['scale', 'amount', 'exprR', 'proceduralColorMode'], ['startX', 'centerX', 'featureSize']],
  ] as const)('%s %j shows the rows its pattern reads', (sub, values, shown, hidden) => {
    const c = show('generative', { ...newEffectParameters('generative', sub, { patternType: sub }), ...values });
    for (const path of shown) expect(rowsAt(c, path), path).toBeGreaterThan(0);
    for (const path of hidden) expect(rowsAt(c, path), path).toBe(0);
    // One "Seed" at most, whichever record draws it.
    expect(rowsAt(c, 'seed')).toBeLessThanOrEqual(1);
  });

  it.each([
    [{}, { 'Start X': '0.20', 'Start Y': '0.50', 'End X': '0.80', 'End Y': '0.50' }],
    [{ gradientMode: 'radial' }, { 'Center X': '0.50', 'Center Y': '0.50', 'Edge X': '1.00', 'Edge Y': '0.50' }],
    [{ gradientMode: 'radial', edgeX: 0.75 }, { 'Edge X': '0.75' }],
  ])('a gradient %j shows the points the ramp is drawn with', (values, fields) => {
    // A layer that stores no points is drawn with the renderer's.
    const stored = Object.fromEntries(Object.entries(newEffectParameters('generative', 'gradient', { patternType: 'gradient' })).filter(([k]) => !/^(start|end|center|edge)[XY]$/.test(k)));
    const c = show('generative', { ...stored, ...values });
    for (const [label, text] of Object.entries(fields)) expect(field(c, label)?.value, label).toBe(text);
  });
});

describe('one control per parameter', () => {
  const drawn = (c: HTMLElement) => {
    const byPath = new Map<string, string[]>();
    for (const r of c.querySelectorAll<HTMLElement>('.qv-panel-body .qv-param-row[data-parameter-path]'))
      byPath.set(r.dataset.parameterPath!, [...(byPath.get(r.dataset.parameterPath!) ?? []), r.querySelector('.qv-param-label')?.textContent ?? '']);
    return byPath;
  };
  const CASES = [...new Set(EFFECT_DEFINITIONS.filter((d) => !d.aliasOfType).flatMap((d) => (d.subEffects?.length ? d.subEffects.map((o) => `${d.type}/${o.value}`) : [`${d.type}/`])))].map(
    (k) => k.split('/') as [string, string],
  );

  it.each(CASES)('a new %s %s layer draws each parameter once', (type, sub) => {
    const c = show(type, newEffectParameters(type, sub || undefined, sub ? subEffectParameters(type, sub) : {}));
    expect([...drawn(c)].filter(([, labels]) => labels.length > 1)).toEqual([]);
  });

  // The generated map's size, rotation and drift go by the name of the chosen map source.
  it.each([
    ['self', { procScale: ['Scale'], formRotation: ['FORM Rotation'], flowDepth: ['Flow Range'] }],
    ['procedural', { procScale: ['Scale'], formRotation: ['FORM Rotation'], flowDepth: ['Flow Range'] }],
    ['form', { procScale: ['Scale'], formRotation: ['FORM Rotation'], flowDepth: ['Flow Range'] }],
    ['fracture', { procScale: ['Cell Size'], formRotation: ['Grain'], flowDepth: ['Flow Range'] }],
    ['drops', { procScale: ['Radius'], formRotation: ['FORM Rotation'], flowDepth: ['Drift'] }],
  ])('FORM Displacement with the %s map', (mapSource, labels) => {
    const c = show('distortion', { ...newEffectParameters('distortion', 'texture_displacement'), mapSource });
    const byPath = drawn(c);
    expect(Object.fromEntries(Object.keys(labels).map((p) => [p, byPath.get(p)]))).toEqual(labels);
  });

  it.each([
    ['reaction_diffusion', { outputMap: 'composite_v' }, 'compositeOpacity', ['Pattern Amount']],
    ['reaction_diffusion', { outputMap: 'edges' }, 'compositeOpacity', ['Edge Amount']],
    ['reaction_diffusion', { outputMap: 'displace' }, 'compositeOpacity', ['Displace Strength']],
    ['reaction_fusion', { outputMode: 'tint' }, 'compositeColor', ['Tint']],
    ['reaction_fusion', { outputMode: 'duotone' }, 'compositeColor', ['High']],
    ['reaction_fusion', { outputMode: 'duotone' }, 'duotoneColor', ['Low']],
    ['reaction_fusion', { outputMode: 'edges' }, 'duotoneColor', []],
    ['surface', { effectType: 'glow' }, 'intensity', ['Intensity']],
  ] as const)('%s %j draws %s as %j', (type, values, path, labels) => {
    const c = show(type, { ...newEffectParameters(type, type === 'surface' ? values.effectType : undefined), ...values });
    expect(drawn(c).get(path) ?? []).toEqual(labels);
  });

  it('a sub-effect\'s own row shows its own default where the layer stores none', () => {
    const { intensity: _drop, ...rest } = newEffectParameters('surface', 'glow');
    const c = show('surface', rest);
    expect(c.querySelector<HTMLInputElement>('.qv-panel-body [data-parameter-path="intensity"] input.qv-number-field')!.value.replace(/\s/g, '')).toBe('75.00%');
  });
});
