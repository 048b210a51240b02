import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { PANEL_ROWS } from './controlCatalogueData';
import { CATALOGUE, agreedRecord, candidatePanels, controlFacts, displayScaleOf, recordsAt } from './controlCatalogue';
import type { CatalogueRecord } from './controlCatalogueTypes';
import { allTargets, controllableTarget, drivenToValue, valueToDriven } from './controllableTargets';

const fx = (type: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem => ({
  id: 'L',
  kind: 'effect',
  type,
  name: 'Layer',
  parameters,
  ...extra,
});

describe('catalogue counts', () => {
  it('declares 1,761 records from 53 panels, 1,689 of them keyframeable', () => {
    expect(PANEL_ROWS.length).toBe(53);
    expect(PANEL_ROWS.reduce((n, p) => n + p.count, 0)).toBe(1761);
    expect(PANEL_ROWS.reduce((n, p) => n + p.keyframeable, 0)).toBe(1689);
  });

  it.each([
    ['TexturePanel', 145, 142],
    ['FilterPanel', 62, 62],
    ['DataCorruptionPanel', 112, 112],
    ['DitherControls', 43, 41],
    ['ScreensPanel', 64, 60],
    ['SonificationPanel', 46, 44],
    ['TransformInputs', 8, 8],
    ['EffectPanelFooter', 3, 3],
    ['TemporalEffectsPanel', 55, 55],
    ['GenerativePanel', 51, 46],
    ['sections', 32, 32],
    ['PixelStretchPanel', 13, 13],
    ['Scene3DPanel', 103, 103],
    ['ParticlePanel', 54, 49],
  ])('%s holds %i records, %i keyframeable', (name, count, keyframeable) => {
    const rows = CATALOGUE.filter((r) => r.panel === name);
    expect(rows.length).toBe(count);
    expect(rows.filter((r) => r.keyframe).length).toBe(keyframeable);
  });

  it.each([
    ['SliderInput', 593],
    ['PercentInput', 327],
    ['SelectInput', 240],
    ['SliderInputWithUnit', 204],
    ['CompositeControl', 135],
    ['AngleInput', 78],
    ['SwitchInput', 72],
    ['ColorInput', 69],
    ['GradientPaletteEditor', 10],
    ['GradientStops', 10],
    ['EffectFieldControls', 7],
    ['TextAreaInput', 6],
    ['ExpressionRow', 4],
    ['Scene3DLibraryPicker', 3],
    ['KeyframeButton', 2],
    ['Input', 1],
  ])('%s records: %i', (kind, n) => {
    expect(CATALOGUE.filter((r) => r.control === kind).length).toBe(n);
  });

  it('every panel holds the records and keyframeable records it declares', () => {
    expect(CATALOGUE.length).toBe(1761);
    expect(CATALOGUE.filter((r) => r.keyframe).length).toBe(1689);
    for (const p of PANEL_ROWS) expect([p.rows.length, p.rows.filter((r) => r.keyframe).length], p.name).toEqual([p.count, p.keyframeable]);
  });

  it('every percent control and nine percent-style sliders show their fraction x100', () => {
    expect(CATALOGUE.filter((r) => r.control === 'PercentInput' && r.displayScale !== 100)).toEqual([]);
    const sliders = CATALOGUE.filter((r) => r.control === 'SliderInput' && r.displayScale === 100);
    expect(sliders.map((r) => `${r.panel} ${r.path}`)).toHaveLength(9);
    for (const r of sliders) expect(r.suffix, r.path).toBe('%');
  });

  // The renderer reads these phases in turns (0..1), the pixel-sort wobble phase in percent and
  // the wave's phase in degrees.
  it.each([
    ['DistortionPanel', 'tearPhase', 1],
    ['DistortionPanel', 'phoenixPhase', 1],
    ['DitherControls', 'fieldPhase', 1],
    ['ScreensPanel', 'tapePhase', 1],
    ['SonificationPanel', 'phase', 1],
    ['TextPanel', 'scrollPhase', 1],
    ['TexturePanel', 'registrationPhase', 1],
    ['ReactionFusionPanel', 'phase', 1],
    ['TemporalEffectsPanel', 'phase', 1],
    ['ModulationPanel', 'colorPhase', 1],
    ['PixelSortPanel', 'pathWavePhase', 100],
    ['DistortionPanel', 'phase', 360],
  ])('%s %s runs 0..%i', (panel, path, max) => {
    for (const r of recordsAt(panel, path)) expect([r.min, r.max, r.control === 'AngleInput'], `${panel} ${path}`).toEqual([0, max, max === 360]);
  });

  // The pixel sort reads its finishing amounts and its centre in percent (0..100), so these
  // controls store the number they show rather than a fraction of it.
  it.each([
    ['smoothing', 'SliderInput'],
    ['featherOpacity', 'SliderInput'],
    ['intervalShift', 'SliderInput'],
    ['xOrigin', 'CompositeControl'],
    ['yOrigin', 'CompositeControl'],
  ])('PixelSortPanel %s stores percent 0..100', (path, control) => {
    const rows = recordsAt('PixelSortPanel', path);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ control, min: 0, max: 100, suffix: '%' });
    expect(displayScaleOf(rows[0]!)).toBe(1);
    const item = fx('pixel_sort', { pathMode: 'radial', [path]: 40 });
    expect(controllableTarget([item], 'L', path, null)).toMatchObject({ min: 0, max: 100 });
  });

  // The data-corruption effects read the HSV desync hue shift in degrees, use bit planes 0 (the
  // lowest bit) to 7, keep 1 to 8 bits of a channel, smear 1 to 3 wavelet levels and shift the
  // compression blocks by a whole 0 to 7 pixels, so these controls store exactly the number they
  // show and span what the effect uses (keyframes and automatic animations take these ranges).
  it.each([
    ['hueShift', 'hsv_desync', { control: 'SliderInput', min: 0, max: 360, suffix: '°' }, 180],
    ['plane', 'bit_plane', { control: 'SliderInput', min: 0, max: 7, discrete: true }, 0],
    ['redBits', 'bit_crush', { control: 'SliderInput', min: 1, max: 8, discrete: true }, 3],
    ['greenBits', 'bit_crush', { control: 'SliderInput', min: 1, max: 8, discrete: true }, 3],
    ['blueBits', 'bit_crush', { control: 'SliderInput', min: 1, max: 8, discrete: true }, 3],
    ['waveletLevels', 'wavelet_smear', { control: 'SliderInput', min: 1, max: 3, discrete: true }, 3],
    ['blockJitter', 'compression', { control: 'SliderInput', min: 0, max: 7, discrete: true }, 5],
  ] as const)('DataCorruptionPanel %s of %s stores the value it shows', (path, sub, cols, value) => {
    const rows = recordsAt('DataCorruptionPanel', path);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject(cols);
    expect(displayScaleOf(rows[0]!)).toBe(1);
    const item = fx('data_corruption', { effectType: sub, [path]: value });
    expect(controllableTarget([item], 'L', path, null)).toMatchObject({ min: cols.min, max: cols.max, discrete: 'discrete' in cols });
  });

  it('every palette that heads a stops row is a palette editor', () => {
    for (const p of PANEL_ROWS)
      p.rows.forEach((r, i) => {
        if (r.control === 'GradientStops') expect(p.rows[i - 1]?.control, `${p.name} ${p.rows[i - 1]?.path}`).toBe('GradientPaletteEditor');
      });
  });

  it('no panel holds more records than it declares', () => {
    for (const p of PANEL_ROWS) expect(p.rows.length, p.name).toBeLessThanOrEqual(p.count);
  });
});

describe('record columns', () => {
  const one = (panel: string, path: string, context?: string) =>
    recordsAt(panel, path).find((r) => (context ? r.contexts.join(' ').includes(context) : true))!;

  it.each([
    ['FilterPanel', 'blurRadius', { control: 'SliderInputWithUnit', label: 'Radius', defaultValue: 0.3, keyframe: true, unitDefault: '%', contexts: ['subType === "sharpen"'] }],
    // The blur reads its radius as a whole number of pixels (a fraction fails the render).
    ['FilterPanel', 'radius', { control: 'SliderInput', min: 1, max: 50, step: 1, discrete: true, defaultValue: 5, contexts: ['subType === "blur"'] }],
    ['FilterPanel', 'airbrushGlowTint', { control: 'ColorInput', label: 'Glow Tint', defaultValue: '#ffffff' }],
    ['DataCorruptionPanel', 'redBits', { control: 'SliderInput', label: 'Red Bits', min: 1, max: 8, step: 1, defaultValue: 4 }],
    ['DataCorruptionPanel', 'barInkColor', { contexts: ['(effect.parameters.barMode ?? "lines") === "lines" and subType === "spectral_barcode"'] }],
    ['AiEditPanel', 'effectType', { control: 'SelectInput', keyframe: false, defaultValue: 'edit', options: [{ value: 'edit', label: 'AI Edit' }, { value: 'upscale', label: 'AI Upscale' }] }],
    ['PixelStretchPanel', 'baseEdge', { options: [{ value: 2, label: 'Bottom' }, { value: 0, label: 'Top' }, { value: 3, label: 'Left' }, { value: 1, label: 'Right' }] }],
    ['TexturePanel', 'angle', { control: 'AngleInput', min: 0, max: 360, step: 1, defaultValue: 45 }],
    ['PixelSortPanel', 'pathWidth', { unitDefault: 'px', defaultValue: 24 }],
    ['sections', 'hueSaturation.band', { options: [{ value: 'master', label: 'Master' }, ...['reds', 'yellows', 'greens', 'cyans', 'blues', 'magentas'].map((v) => ({ value: v, label: v.charAt(0).toUpperCase() + v.slice(1), disabled: true }))] }],
    ['GenerativePanel', 'colorB', { control: 'ColorInput', label: 'Color B', contexts: ['patternType === "checker" and mode === "generative"'] }],
    ['GenerativePanel', 'octaves', { contexts: ['(patternType === "perlin" or patternType === "plasma") and mode === "generative"'] }],
    ['EffectPanelFooter', 'enabled', { control: 'KeyframeButton' }],
    ['PixelSortPanel', 'intervalMode', { options: [{ value: 'all', label: 'All' }, { value: 'threshold', label: 'Threshold' }, { value: 'random', label: 'Random' }] }],
    ['PixelSortPanel', 'target', { options: [{ value: 'all', label: 'All' }, { value: 'inclusive', label: 'Inclusive' }, { value: 'exclusive', label: 'Exclusive' }] }],
    ['PixelSortPanel', 'streamlineStyle', { control: 'SelectInput', defaultValue: '', options: [{ value: '', label: 'Standard' }, { value: 'guided', label: 'Guided' }] }],
    ['ReactionDiffusionPanel', 'seedPoints.*.radius', { control: 'SliderInput', label: 'Size', min: 0.005, max: 0.1, step: 0.005 }],
    ['ReactionDiffusionPanel', 'seedPoints.*.polarity', { control: 'SwitchInput', title: 'Inhibit' }],
    ['ReactionDiffusionPanel', 'preset', { defaultValue: 'labyrinth' }],
    ['GenerativePanel', 'scale', { control: 'SliderInput', min: 0.1, max: 4, defaultValue: 1 }],
    ['GenerativePanel', 'amount', { control: 'SliderInput', min: 0, max: 1, defaultValue: 0.5 }],
    ['GenerativePanel', 'seed', { min: 0, max: 99999, discrete: true }],
    ['GenerativePanel', 'proceduralColorMode', { options: [{ value: 'monochrome', label: 'Monochrome' }, { value: 'color', label: 'Color' }] }],
    ['Scene3DPanel', 'primitive', { control: 'Scene3DLibraryPicker', label: 'Shape' }],
    ['Scene3DPanel', 'environment.environmentPreset', { control: 'Scene3DLibraryPicker', label: 'Lighting' }],
    ['Scene3DPanel', 'lockAspect', { control: 'SwitchInput', title: 'Lock aspect ratio' }],
    ['Scene3DPanel', 'environment.gradientColorA', { control: 'ColorInput', label: 'Gradient Start' }],
    ['Scene3DPanel', 'letterCase', { control: 'SelectInput', options: [{ value: 'none', label: 'Normal' }, { value: 'upper', label: 'UPPERCASE' }, { value: 'lower', label: 'lowercase' }, { value: 'title', label: 'Title Case' }] }],
    ['TemporalEffectsPanel', 'mode', { control: 'SelectInput', defaultValue: 'average', options: [{ value: 'average', label: 'Average' }, { value: 'lighten', label: 'Lighten' }, { value: 'additive', label: 'Additive' }], contexts: ['EffectType.TEMPORAL_LONG_EXPOSURE'] }],
    ['PixelSortPanel', 'thresholdUpper', { control: 'SliderInput', label: 'Threshold', min: 0, max: 100, contexts: ['(params.target ?? "all") !== "all"', 'targetSection.advanced'] }],
    ['SurfacePanel', 'lockPositions', { control: 'SwitchInput', label: 'Lock positions', defaultValue: false, contexts: ['subType === "sparkle"'], tooltip: 'Pin sparkle positions across animation frames. Variance / brightness / colour still animate against the locked list.' }],
    ['ParticlePanel', 'colorMode', { options: [['source', 'Source'], ['warm', 'Warm'], ['cool', 'Cool'], ['mono', 'Source Mono'], ['white', 'White'], ['spectrum', 'Spectrum'], ['gradient', 'Gradient']].map(([value, label]) => ({ value, label })) }],
    ['ParticlePanel', 'gradientCycles', { min: 1, max: 12 }],
    ['sections', 'exposure.exposure', { control: 'SliderInput', min: -5, max: 5, step: 0.05, suffix: ' EV' }],
    ['sections', 'levels.inBlack', { control: 'SliderInput', min: 0, max: 254, discrete: true }],
    ['sections', 'levels.gamma', { control: 'SliderInput', min: 0.1, max: 9.99, step: 0.01, defaultValue: 1 }],
    ['sections', 'blackAndWhite.*', { control: 'SliderInput', min: -200, max: 300 }],
    ['sections', 'hueSaturation.hue', { control: 'SliderInput', min: -180, max: 180, suffix: '°' }],
    ['sections', 'selectiveColor.*.cyan', { control: 'SliderInput', min: -100, max: 100 }],
    ['sections', 'photoFilter.tintRed', { control: 'SliderInput', min: 0, max: 255, discrete: true, defaultValue: 234 }],
    ['DistortionPanel', 'dimensionLensMode', { options: [{ value: 'dimension', label: 'Dimension' }, { value: 'observer', label: 'Observer' }, { value: 'spoon', label: 'Spoon' }] }],
    ['Scene3DPanel', 'environment.background', { options: [['input', 'Layer Input'], ['transparent', 'Transparent'], ['solid', 'Solid Color'], ['gradient', 'Gradient'], ['environment', 'Environment']].map(([value, label]) => ({ value, label })) }],
    // Ranges inside the renderer's clamps: sliders where it reads more than a 0..1 fraction.
    ['DistortionPanel', 'starburstGravity', { control: 'SliderInput', min: -1, max: 1 }],
    ['ReactionDiffusionPanel', 'outputGamma', { control: 'SliderInput', min: 0.05, max: 10 }],
    ['PixelSortPanel', 'pathShear', { control: 'SliderInput', min: -300, max: 300, suffix: '%' }],
    ['SurfacePanel', 'longShadowKnee', { control: 'PercentInput', min: 0, max: 50 }],
    // Directions the renderer reads in degrees.
    ['RefractionControls', 'lineDirection', { control: 'AngleInput', min: 0, max: 360 }],
    ['SurfacePanel', 'elevation', { control: 'SliderInput', min: 0, max: 90, suffix: '°', defaultValue: 30 }],
    ['LiquifyControls', 'anchors.*.dx', { control: 'CompositeControl', label: 'ΔX', min: -0.5, max: 0.5, step: 0.005, defaultValue: 0.05 }],
    ['LiquifyControls', 'anchors.*.strength', { control: 'SliderInput', min: -5, max: 5, step: 0.05, defaultValue: 1 }],
    ['PuppetWarpControls', 'pins.*.rotationDeg', { min: -180, max: 180, tooltip: 'Rotation in degrees; in Auto mode this offsets the calculated rotation.' }],
    ['PuppetWarpControls', 'pins.*.depth', { control: 'SliderInput', min: -100, max: 100, step: 1 }],
    ['SelectPanel', 'regions.*.tolerance', { control: 'SliderInput', min: 0, max: 255 }],
    ['SmartMaskPanel', 'featherPx', { control: 'SliderInput', min: 0, max: 64, step: 0.25, suffix: 'px' }],
    ['TransformInputs', 'transform.rotate', { label: 'Angle', min: -360, max: 360, step: 0.1, suffix: '°' }],
    ['TransformInputs', 'transform.translate.x', { min: -2, max: 3, step: 0.001 }],
    ['TransformInputs', 'lockAspect', { control: 'SwitchInput', title: 'Lock aspect ratio', tooltip: "Keep the asset's original aspect ratio while scaling — Sx and Sy stay equal." }],
    ['Scene3DPanel', 'thickness', { control: 'SliderInput', min: 0, max: 5 }],
    ['Scene3DPanel', 'shadowBias', { control: 'SliderInput', min: 0, max: 0.02, step: 0.0005, tooltip: 'Offset against shadow acne on lit surfaces.' }],
    ['Scene3DPanel', 'render.exposure', { control: 'SliderInput', min: -5, max: 5, step: 0.05 }],
    ['FftEqPanel', 'bandCount', { min: 4, max: 24, discrete: true, defaultValue: 10 }],
    ['FftEqPanel', 'bandGains.*', { min: 0, max: 4 }],
    ['AiOutpaintPanel', 'paddingTop', { min: 0, max: 200, displayScale: 100, suffix: '%', defaultValue: 0.25 }],
    ['AiEditPanel', 'seed', { min: 0, max: 99999, discrete: true }],
    ['ResolutionPanel', 'percentage', { control: 'SliderInput', min: 1, max: 300, displayScale: 100, suffix: '%', defaultValue: 1 }],
    ['ResolutionPanel', 'width', { control: 'SliderInput', max: 16384, discrete: true, suffix: 'px' }],
    ['TemporalEffectsPanel', 'linearDistance', { control: 'SliderInputWithUnit', label: 'Distance', contexts: ['warpMode === "linear" and EffectType.TEMPORAL_FEEDBACK_WARP'] }],
    // Members of the native records that no row of the rows' lists names.
    ['DistortionPanel', 'gapColor', { control: 'ColorInput', label: 'Gap Color', allowAlpha: true, defaultValue: [0, 0, 0, 0], contexts: ['subType === "shatter"'] }],
    ['DistortionPanel', 'bevelColor', { control: 'ColorInput', label: 'Bevel Color', allowAlpha: true, defaultValue: [255, 255, 255, 255], contexts: [] }],
    ['ReactionDiffusionPanel', 'centerSeed', { control: 'SwitchInput', title: 'Center Seed', defaultValue: false }],
    ['ReactionDiffusionPanel', 'centerSeedX', { control: 'CompositeControl', label: 'X', min: 0, max: 1, defaultValue: 0.5, contexts: ['params.centerSeed'] }],
    ['ReactionDiffusionPanel', 'centerSeedRadius', { control: 'CompositeControl', label: 'Size', min: 0.005, max: 0.1, defaultValue: 0.02 }],
    ['SurfacePanel', 'starburstRays', { control: 'SliderInput', label: 'Haze Rays', min: 2, max: 16, discrete: true, defaultValue: 6, contexts: ['subType === "lens_flare"'] }],
    ['PixelSortPanel', 'sweepExponent', { control: 'SliderInput', label: 'Exponent', min: 0, max: 4, defaultValue: 0, contexts: ['effect.parameters.pathMode === "sweep"'] }],
    // The kind each panel draws.
    ['EffectPanelFooter', 'channelOpacity.*', { control: 'PercentInput', min: 0, max: 100, displayScale: 100 }],
    ['MaskGroupPanel', 'mask.invert', { control: 'KeyframeButton' }],
    ['AiImagePanel', 'aspectRatio', { control: 'SelectInput' }],
    ['FilterPanel', 'lightAngle', { control: 'CompositeControl', min: 0, max: 360, suffix: '°' }],
    ['ThreeDAugmentPanel', 'ambient', { control: 'CompositeControl', displayScale: 100, suffix: '%' }],
    ['DataCorruptionPanel', 'satScale', { control: 'SliderInput', min: 0, max: 300, displayScale: 100, suffix: '%' }],
    ['PixelSortPanel', 'pathScale', { control: 'SliderInput', min: 0, max: 100, suffix: '%' }],
    ['ColorReplaceControls', 'hueShift', { control: 'SliderInput', min: 0, max: 360, suffix: '°' }],
    ['DistortionPanel', 'tearAngle', { control: 'SliderInput', min: -180, max: 180, suffix: '°' }],
    // Lengths: a unit selector only where the record has a unit member that the renderer reads.
    ['DistortionPanel', 'bulgeRadius', { control: 'SliderInput', min: 0, max: 2 }],
    ['PixelStretchPanel', 'startFeather', { control: 'SliderInputWithUnit', unitParameterPath: 'startFeatherUnit', unitDefault: '%' }],
    ['SonificationPanel', 'frequency', { control: 'SliderInputWithUnit', unitParameterPath: 'frequencyUnit' }],
    ['SurfacePanel', 'ghostSize', { control: 'SliderInputWithUnit', units: [{ value: '%', label: '%', min: 0, max: 20, step: 0.1, precision: 2 }] }],
    // The resolution panel: the scale in the percentage modes, the size in fixed mode.
    ['ResolutionPanel', 'percentage', { contexts: ['(params.mode ?? "percentage") !== "fixed"'] }],
    ['ResolutionPanel', 'height', { contexts: ['(params.mode ?? "percentage") === "fixed"'] }],
  ] as const)('%s %s', (panel, path, cols) => {
    expect(one(panel, path)).toMatchObject(cols);
  });

  // The camera and the key light of a 3D scene edit parameters of the same names.
  it.each([
    ['orbitCamera', 'pitch', { control: 'SliderInput', label: 'Tilt', min: -89, max: 89 }],
    ['orbitCamera', 'distance', { control: 'SliderInput', label: 'Distance', min: 0.01, max: 20, inputMax: 80, defaultValue: 1.20710678 }],
    ['orbitCamera', 'cameraPreset', { control: 'SelectInput', label: 'View', defaultValue: 'custom' }],
    ['directionalLight', 'pitch', { control: 'SliderInput', min: -90, max: 90 }],
    ['directionalLight', 'intensity', { control: 'SliderInput', min: 0, max: 4 }],
  ] as const)('Scene3DPanel %s %s', (node, path, cols) => {
    expect(one('Scene3DPanel', path, `node.nodeType === "${node}"`)).toMatchObject(cols);
  });

  it('a Faraday liquid field has its own Frequency range, found before the row of every mode', () => {
    const farad = fx('particle', { effectType: 'field', fieldPreset: 'faraday_liquid' });
    expect(controlFacts(farad, 'frequency')).toMatchObject({ min: 0.25, max: 24, step: 0.25, defaultValue: 4 });
    expect(controlFacts(fx('particle', { effectType: 'stipple_fields' }), 'frequency')).toMatchObject({ min: 0, max: 10 });
  });

  it('unit rows carry both unit entries with their typed bounds', () => {
    expect(one('FilterPanel', 'blurRadius').units).toEqual([
      { value: '%', label: '%', min: 0, max: 10, step: 0.05, precision: 2 },
      { value: 'px', label: 'px', min: 1, max: 256, step: 1, precision: 1, inputMax: 1000 },
    ]);
    expect(one('DataCorruptionPanel', 'moshBlockSize').units?.map((u) => u.precision)).toEqual([2, 1]);
  });

  it('a select offers the values its renderer reads, the same under each mode that shows it', () => {
    const twirl = recordsAt('DistortionPanel', 'edgeMode').find((r) => r.contexts.join().includes('"twirl"'))!;
    expect(twirl.options?.map((o) => o.value)).toEqual(['clamp', 'wrap', 'mirror', 'transparent']);
    const blends = recordsAt('SurfacePanel', 'blend').map((r) => r.options?.map((o) => o.value));
    expect(blends).toEqual([['screen', 'add', 'multiply', 'replace'], ['screen', 'add']]);
    // Cross-hatching draws its lines on white paper, on black paper or over the source.
    const paper = recordsAt('TexturePanel', 'background').find((r) => r.contexts.join().includes('"cross_hatching"'))!;
    expect(paper.options?.map((o) => o.value)).toEqual(['whitePaper', 'blackPaper', 'transparent']);
    const preset = recordsAt('ReactionDiffusionPanel', 'preset')[0]!;
    expect(preset.options?.map((o) => o.value)).toEqual(expect.arrayContaining(['labyrinth', 'spiral', 'custom']));
  });

  // The polar and warp kernels draw outside the source as clamp, wrap, mirror or transparent;
  // the Droste kernel has no transparent edge (it draws that text as clamp).
  it.each([
    ['twirl', ['clamp', 'wrap', 'mirror', 'transparent']],
    ['tiny_planet', ['clamp', 'wrap', 'mirror', 'transparent']],
    ['droste', ['clamp', 'wrap', 'mirror']],
  ])('the %s "Edge" offers the edges its kernel draws', (effectType, values) => {
    expect(controlFacts(fx('distortion', { effectType }), 'edgeMode')?.options?.map((o) => o.value)).toEqual(values);
  });

  // FORM Displacement names its map sources and FORM textures as the editor shows them.
  it.each([
    ['mapSource', [['self', 'Image'], ['asset', 'Texture Upload'], ['procedural', 'Noise'], ['form', 'Built-in FORM'], ['fracture', 'Fracture Cells'], ['drops', 'Water Drops']]],
    ['formType', [['fbm', 'FBM'], ['curl', 'Curl Field'], ['contours', 'Drops / Contours'], ['ribbons', 'Melt / Ribbons'], ['soap', 'Soap Swirl']]],
  ])('FORM Displacement "%s" offers its values under their labels', (path, options) => {
    const facts = controlFacts(fx('distortion', { effectType: 'texture_displacement', mapSource: 'form' }), path);
    expect(facts?.options?.map((o) => [o.value, o.label])).toEqual(options);
  });

  it('every default lies in its range and every select default among its options', () => {
    for (const r of CATALOGUE) {
      if (typeof r.defaultValue === 'number' && typeof r.min === 'number' && typeof r.max === 'number') {
        const shown = r.defaultValue * (r.control === 'PercentInput' ? 100 : (r.displayScale ?? 1));
        expect(shown, `${r.panel} ${r.path}`).toBeGreaterThanOrEqual(r.min);
        expect(shown, `${r.panel} ${r.path}`).toBeLessThanOrEqual(r.max);
      }
      if (r.units?.length && typeof r.defaultValue === 'number') {
        // A length's default lies in the (typed) range of its default unit.
        const u = r.units.find((e) => e.value === (r.unitDefault ?? '%')) ?? r.units[0]!;
        expect(r.defaultValue, `${r.panel} ${r.path}`).toBeGreaterThanOrEqual(u.inputMin ?? u.min);
        expect(r.defaultValue, `${r.panel} ${r.path}`).toBeLessThanOrEqual(u.inputMax ?? u.max);
      }
      if (r.control === 'SelectInput' && r.options && r.defaultValue !== undefined)
        expect(r.options.map((o) => o.value), `${r.panel} ${r.path}`).toContain(r.defaultValue);
    }
  });
});

describe('temporal records', () => {
  // Each temporal type has its own records, in the panel's order, with its record's defaults.
  it.each([
    ['temporal_difference', { threshold: 0.08, gain: 4, blend: 1, colorize: true, invert: false }],
    ['temporal_feedback_warp', { warpMode: 'radial', feedback: 0.72, linearDistance: 4, angle: 0, zoom: 1.015, rotation: 0, decay: 0.96 }],
    ['temporal_rgb_delay', { redLag: 0, greenLag: 0.45, blueLag: 0.85 }],
    ['temporal_pixel_smear', { threshold: 0.08, distance: 4, angle: 0, strength: 0.75, decay: 0.96 }],
    ['temporal_pixel_sort', { threshold: 0.12, interval: 8, direction: 'horizontal', amount: 1, reverse: false }],
    ['temporal_freeze_holdout', { threshold: 0.06, hold: 0.85, refresh: 0, decay: 0.96, invert: false }],
    ['temporal_slit_scan', { orientation: 'horizontal', position: 0.5, width: 0.18, phase: 0, softness: 0.08, blend: 1 }],
    ['temporal_long_exposure', { frames: 8, decay: 0.86, blend: 0.75, mode: 'average', exposure: 1 }],
    ['temporal_frame_echo', { delay: 3, blend: 0.75, decay: 0.86, mode: 'mix' }],
    ['temporal_time_shear', { orientation: 'vertical', depth: 8, amount: 1, phase: 0, blend: 0.75 }],
    ['temporal_phosphor_persistence', { frames: 8, threshold: 0.22, decay: 0.86, intensity: 0.9, blend: 0.75 }],
  ])('%s', (type, defaults) => {
    const own = CATALOGUE.filter((r) => r.panel === 'TemporalEffectsPanel' && r.contexts.some((c) => c.endsWith(`EffectType.${type.toUpperCase()}`)));
    expect(Object.fromEntries(own.map((r) => [r.path, r.defaultValue]))).toEqual(defaults);
    expect(own.map((r) => r.path)).toEqual(Object.keys(defaults));
  });

  it('the generative and the procedural mode each have their own "Phase"', () => {
    expect(recordsAt('GenerativePanel', 'phase').map((r) => r.contexts)).toEqual([['mode === "generative"'], ['mode === "procedural"']]);
  });

  it("a temporal type finds its own records and never another type's", () => {
    expect(controlFacts(fx('temporal_difference', {}), 'feedback')).toBeNull();
    expect(controlFacts(fx('temporal_frame_echo', {}), 'mode')?.options?.map((o) => o.value)).toEqual(['mix', 'lighten', 'difference']);
    expect(controlFacts(fx('temporal_long_exposure', {}), 'mode')?.options?.map((o) => o.value)).toEqual(['average', 'lighten', 'additive']);
    expect(controlFacts(fx('temporal_pixel_sort', {}), 'threshold')?.defaultValue).toBe(0.12);
  });
});

describe('control facts', () => {
  it('a dither texture layer searches only DitherControls; halftone never does', () => {
    expect(candidatePanels('texture', 'dither')).toEqual(['DitherControls']);
    expect(candidatePanels('texture', 'halftone')).toEqual(['TexturePanel']);
    const ditherPath = CATALOGUE.find((r) => r.panel === 'DitherControls' && !recordsAt('TexturePanel', r.path).length)!.path;
    expect(controlFacts(fx('texture', { effectType: 'dither' }), ditherPath)?.panel).toBe('DitherControls');
    expect(controlFacts(fx('texture', { effectType: 'halftone' }), ditherPath)).toBeNull();
  });

  it('"shapes.3.feather" finds "shapes.*.feather" and "shapes.3" nothing', () => {
    expect(controlFacts(fx('shape', {}), 'shapes.3.feather')?.path).toBe('shapes.*.feather');
    expect(controlFacts(fx('shape', {}), 'shapes.3')).toBeNull();
  });

  it('a sub-effect condition picks the row of that sub-effect', () => {
    expect(controlFacts(fx('filter', { effectType: 'sharpen' }), 'threshold')?.contexts).toEqual(['subType === "sharpen"']);
    expect(controlFacts(fx('filter', { effectType: 'threshold' }), 'threshold')?.contexts).toEqual(['subType === "threshold"']);
  });

  const rec = (extra: Partial<CatalogueRecord>): CatalogueRecord => ({ sourceFile: 's', panel: 'P', line: 1, path: 'x', control: 'SliderInput', keyframe: true, contexts: [], min: 0, max: 1, ...extra });
  it.each([
    ['different tooltips answer without one', [rec({ tooltip: 'a' }), rec({ tooltip: 'b' })], { tooltip: undefined, min: 0 }],
    ['different defaults answer without one', [rec({ defaultValue: 1 }), rec({ defaultValue: 0 })], { defaultValue: undefined }],
    ['different ranges answer nothing', [rec({ max: 1 }), rec({ max: 2 })], null],
  ])('%s', (_n, records, expected) => {
    const out = agreedRecord(records);
    if (expected === null) expect(out).toBeNull();
    else {
      expect(out).not.toBeNull();
      for (const [k, v] of Object.entries(expected)) expect((out as unknown as Record<string, unknown>)[k]).toBe(v);
    }
  });
});

describe('controllable targets', () => {
  it.each([
    ['a percent control of 0..100 is a 0..1 target', fx('matte', { effectType: 'luma_key', softness: 0.2 }), 'softness', { min: 0, max: 1, valueKind: 'number', label: 'Layer / Softness' }],
    ['a list member in its unit', fx('shape', { shapes: [{ feather: 0.2 }, {}, {}, { feather: 0.5, featherUnit: '%' }] }), 'shapes.3.feather', { min: 0, max: 10, valueKind: 'number', label: 'Layer / Feather' }],
    ['a transform angle', fx('text', { transform: { rotate: 10 } }), 'transform.rotate', { min: -360, max: 360, label: 'Layer / Angle' }],
    ['a text size in %', fx('text', { fontSizePx: 12.8, fontSizeUnit: '%' }), 'fontSizePx', { min: 0.5, max: 200 }],
    ['visibility', fx('filter', {}), 'enabled', { min: 0, max: 1, discrete: true, valueKind: 'boolean', label: 'Layer / Visibility' }],
    ['a channel opacity', fx('filter', {}), 'channelOpacity.green', { label: 'Layer / Green channel opacity' }],
    ['a three-number colour channel', fx('filter', { effectType: 'airbrush', airbrushGlowTint: [255, 255, 255] }), 'airbrushGlowTint.$red', { min: 0, max: 255, discrete: true, label: 'Layer / Glow Tint / Red' }],
    ['a unit slider in px', fx('filter', { effectType: 'sharpen', blurRadius: 4, blurRadiusUnit: 'px' }), 'blurRadius', { min: 1, max: 256 }],
    ['an image correction level', fx('image_correction', { brightnessContrast: { brightness: 10, contrast: 0 } }), 'brightnessContrast.brightness', { min: -100, max: 100, label: 'Layer / Brightness' }],
    ['a pixel-sort height in px', fx('pixel_sort', { amplitude: 40, amplitudeUnit: 'px' }), 'amplitude', { min: 0, max: 256 }],
    ['the pixel-sort streamline style', fx('pixel_sort', { streamlineStyle: 'guided' }), 'streamlineStyle', { min: 0, max: 1, valueKind: 'option', options: ['', 'guided'] }],
    // Scaled sliders: shown 1..300 % and 0..200 %, driven as the stored fractions.
    ['a resolution scale', fx('resolution', { mode: 'percentage', percentage: 1 }), 'percentage', { min: 0.01, max: 3, label: 'Layer / Scale' }],
    ['an outpaint padding', fx('ai_outpaint', { paddingLeft: 0.25 }), 'paddingLeft', { min: 0, max: 2 }],
    ['a forward-warp displacement', fx('distortion', { effectType: 'liquify', anchors: [{ kind: 'forward_warp', dx: 0.05 }] }), 'anchors.0.dx', { min: -0.5, max: 0.5, label: 'Layer / ΔX' }],
    ['the displacement of an anchor stored by index', fx('distortion', { effectType: 'liquify', anchors: { 0: { kind: 'forward_warp', dy: 0 } } }), 'anchors.0.dy', { min: -0.5, max: 0.5 }],
    // The warp quad's points reach half a frame past each edge, as the panel's handle rows do.
    ['a warp-quad corner', fx('pixel_stretch', { corners: [{ x: 0.35, y: 0.25 }, { x: 0.65, y: 1.4 }] }), 'corners.1.y', { min: -0.5, max: 1.5, discrete: false }],
    ['a warp-quad edge handle', fx('pixel_stretch', { edgeHandles: [{ x: -0.2, y: 0.25 }] }), 'edgeHandles.0.x', { min: -0.5, max: 1.5, discrete: false }],
  ])('%s', (_n, item, path, expected) => {
    expect(controllableTarget([item], 'L', path, null)).toMatchObject(expected);
  });

  it.each([
    ['the alpha of a three-number colour', fx('filter', { effectType: 'airbrush', airbrushGlowTint: [255, 255, 255] }), 'airbrushGlowTint.$alpha'],
    ['a blend-mode path', fx('layer_style', { effectType: 'drop_shadow', blendMode: 'multiply' }), 'blendMode'],
    ['the displacement of a twirl anchor', fx('distortion', { effectType: 'liquify', anchors: [{ kind: 'twirl', dx: 0.05 }] }), 'anchors.0.dx'],
    ['liquify anchor 32', fx('distortion', { effectType: 'liquify', anchors: Array.from({ length: 33 }, () => ({ x: 0.5 })) }), 'anchors.32.x'],
    ['a locked layer', fx('filter', { effectType: 'gaussian_blur', sigma: 2 }, { locked: true }), 'sigma'],
  ])('none for %s', (_n, item, path) => {
    expect(controllableTarget([item], 'L', path, null)).toBeNull();
  });

  it.each([
    ['a nameless layer by its definition', fx('pixel_sort', {}, { name: '' }), 'enabled', 'Pixel Sorting / Visibility'],
    ['an umbrella layer never renamed by its sub-effect', fx('filter', { effectType: 'gaussian_blur' }, { name: 'Filter' }), 'enabled', 'Gaussian Blur / Visibility'],
    ['a nameless group', { id: 'L', kind: 'group', name: '', opacity: 1, children: [] } as StackItem, 'opacity', 'Group / Opacity'],
    ['a nameless portal output', { id: 'L', kind: 'portal', role: 'output', name: '', opacity: 1 } as StackItem, 'opacity', 'Portal Output / Opacity'],
  ])('names %s as the layers panel does', (_n, item, path, label) => {
    expect(controllableTarget([item], 'L', path, null)?.label).toBe(label);
  });

  it('none for a path that keyframes already drive', () => {
    const item = fx('filter', { effectType: 'gaussian_blur', sigma: 2 });
    expect(controllableTarget([item], 'L', 'sigma', null)).not.toBeNull();
    expect(controllableTarget([item], 'L', 'sigma', { isDriven: (_id, p) => p === 'sigma' })).toBeNull();
  });

  it('driven values convert to booleans and options', () => {
    const t = controllableTarget([fx('filter', { effectType: 'triangulation', style: 'flat' })], 'L', 'style', null)!;
    expect(t).toMatchObject({ valueKind: 'option', min: 0, max: 1, options: ['flat', 'pyramids'] });
    expect(drivenToValue(t, 0.6)).toBe('pyramids');
    expect(drivenToValue(controllableTarget([fx('filter', {})], 'L', 'enabled', null)!, 0.5)).toBe(true);
  });

  // The reaction-diffusion reader takes a seed point's polarity as a number only.
  it('a seed point\'s "Inhibit" switch is driven as the polarity its row stores', () => {
    const seeds = [{ x: 0.5, y: 0.5, radius: 0.04, polarity: 1 }, { x: 0.2, y: 0.3, radius: 0.04, polarity: -1 }];
    const targetOf = (i: number) => controllableTarget([fx('reaction_diffusion', { seedPoints: seeds })], 'L', `seedPoints.${i}.polarity`, null)!;
    expect(targetOf(0)).toMatchObject({ valueKind: 'boolean', min: 0, max: 1, discrete: true });
    expect([drivenToValue(targetOf(0), 1), drivenToValue(targetOf(0), 0.2)]).toEqual([-1, 1]);
    expect([valueToDriven(targetOf(0), 1), valueToDriven(targetOf(1), -1)]).toEqual([0, 1]);
  });
});

describe('3D scenes and their nodes', () => {
  const node = (id: string, kind: string, nodeType: string, name: string, parameters: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    ({ id, kind, nodeType, name, enabled: true, parameters, ...extra }) as unknown as StackItem;
  const cam = node('cam', 'camera', 'orbitCamera', 'Camera', { yaw: 0, pitch: 6, distance: 2.25, fov: 45 });
  const spare = node('cam2', 'camera', 'orbitCamera', 'Spare', { yaw: 0 });
  const off = node('cam3', 'camera', 'orbitCamera', 'Off', { yaw: 0 }, { enabled: false });
  const key = node('key', 'light', 'directionalLight', 'Key Light', { yaw: -25, pitch: 45, intensity: 0.18, color: '#ffffff' });
  const cube = node('obj', 'object', 'primitiveMesh', 'Cube', { edgeSegments: 4, roughness: 0.58, lockAspect: false, opacity: 1, baseColor: '#ffffff' });
  const plane = node('plane', 'object', 'imagePlane', 'Image Plane', { opacity: 1 });
  const clips = [{ index: 0, name: 'Walk', duration: 2 }, { index: 1, name: 'Run', duration: 3.5 }];
  const model = node('model', 'object', 'importedMesh', 'Robot', { modelAnimations: clips, animationClip: 1, animationTime: 0, modelMaterials: [{ index: 0, name: 'Body' }, { index: 1, name: 'Glass' }], materialSlot: 0 });
  const scene = {
    id: 'S',
    kind: 'scene3d',
    name: 'Stage',
    enabled: true,
    opacity: 1,
    cameraId: 'cam',
    render: { exposure: 0 },
    environment: { ambientIntensity: 0.85, backgroundColor: '#000000' },
    children: [cam, spare, off, key, cube, plane, model],
  } as unknown as StackItem;
  const SURFACE = 'src/config/scene3dControlSurface';

  it.each([
    ['the orbit camera', cam, 'yaw', { label: 'Orbit', min: -180, max: 180, keyframe: true, sourceFile: SURFACE }],
    ['the camera target', cam, 'targetZ', { min: -10, max: 10, sourceFile: SURFACE }],
    ['the key light', key, 'pitch', { min: -90, max: 90, sourceFile: SURFACE }],
    ['the scene ambient', scene, 'environment.ambientIntensity', { min: 0, max: 2, sourceFile: SURFACE }],
    ['a light colour', key, 'color', { control: 'ColorInput', panel: 'Scene3DPanel' }],
    ['an object material', cube, 'roughness', { label: 'Roughness', min: 0, max: 1, panel: 'Scene3DPanel' }],
    ['a whole-number object member', cube, 'edgeSegments', { discrete: true, step: 1, panel: 'Scene3DPanel' }],
    ["an object's aspect lock", cube, 'lockAspect', { control: 'SwitchInput', panel: 'Scene3DPanel' }],
    ['the scene exposure', scene, 'render.exposure', { min: -5, max: 5, panel: 'Scene3DPanel' }],
    ["the clips of a model", model, 'animationClip', { options: [{ value: 0, label: 'Walk' }, { value: 1, label: 'Run' }] }],
    ["the material slots of a model", model, 'materialSlot', { options: [{ value: 0, label: 'Body' }, { value: 1, label: 'Glass' }] }],
    ['the time of the selected clip', model, 'animationTime', { min: 0, max: 3.5 }],
    ['the enabled cameras of the scene', scene, 'cameraId', { options: [{ value: 'cam', label: 'Camera' }, { value: 'cam2', label: 'Spare' }] }],
  ])('%s has its control facts', (_n, item, path, expected) => {
    expect(controlFacts(item, path)).toMatchObject(expected);
  });

  it.each([
    ['a node path on the scene', scene, 'roughness'],
    ['a scene path on a node', cube, 'render.exposure'],
  ])('no facts for %s', (_n, item, path) => {
    expect(controlFacts(item, path)).toBeNull();
  });

  it.each([
    ['a camera slider', 'cam', 'distance', { label: 'Camera / Distance', min: 0.01, max: 20, valueKind: 'number' }],
    ['a whole-number object member', 'obj', 'edgeSegments', { min: 1, max: 16, discrete: true }],
    ["an image plane's own opacity", 'plane', 'opacity', { label: 'Image Plane / Opacity', min: 0, max: 1 }],
    ['a model clip', 'model', 'animationClip', { valueKind: 'option', min: 0, max: 1, options: [0, 1] }],
    ['an object colour channel', 'obj', 'baseColor.$green', { label: 'Cube / Base Color / Green', min: 0, max: 255 }],
    ['the scene exposure', 'S', 'render.exposure', { label: 'Stage / Exposure', min: -5, max: 5 }],
    ['the scene camera', 'S', 'cameraId', { valueKind: 'option', options: ['cam', 'cam2'] }],
    ['the scene opacity', 'S', 'opacity', { label: 'Stage / Opacity' }],
    ['a scene channel opacity', 'S', 'channelOpacity.blue', { label: 'Stage / Blue channel opacity', min: 0, max: 1, discrete: false, valueKind: 'number' }],
  ])('%s is a controllable target', (_n, id, path, expected) => {
    expect(controllableTarget([scene], id, path, null)).toMatchObject(expected);
  });

  it.each([
    ['camera', 'cam', 'enabled'],
    ['camera', 'cam', 'opacity'],
    ['object', 'obj', 'enabled'],
    ['object', 'obj', 'channelOpacity.red'],
  ])('the %s node offers no layer field (%s.%s)', (_n, id, path) => {
    expect(controllableTarget([scene], id, path, null)).toBeNull();
  });

  it("an opacity target belongs to the node's parameter and tells the node type", () => {
    const a = controllableTarget([scene], 'plane', 'opacity', null)!;
    const b = controllableTarget([scene], 'obj', 'opacity', null)!;
    expect(a.revision).toContain('SliderInput');
    expect(a.revision).not.toBe(b.revision);
  });

  it("lists the scene's own settings and its nodes' parameters, without node layer fields", () => {
    const paths = allTargets([scene], null, 'still').map((t) => `${t.target.effectId}:${t.target.parameterPath}`);
    expect(paths).toEqual(expect.arrayContaining(['S:render.exposure', 'S:environment.ambientIntensity', 'S:cameraId', 'S:enabled', 'cam:yaw', 'key:intensity', 'obj:edgeSegments', 'obj:baseColor.$red', 'plane:opacity']));
    expect(paths.filter((p) => /^(cam|key|obj|plane|model):(enabled|opacity|channelOpacity)/.test(p))).toEqual(['obj:opacity', 'plane:opacity']);
  });
});

describe('option labels', () => {
  const labels = (panel: string, path: string) => Object.fromEntries(recordsAt(panel, path)[0]!.options!.map((o) => [o.value, o.label]));

  it.each([
    ['DitherControls', 'kernel', { floyd_steinberg: 'Floyd Steinberg', sierra3: 'Sierra3', sierra_lite: 'Sierra Lite' }],
    ['PixelSortPanel', 'pathMode', { linearSpiral: 'Linear Spiral', image_isophote: 'Image Isophote', zigzag: 'Zigzag' }],
    ['PixelSortPanel', 'sortBy', { brightness: 'Brightness', random: 'Random' }],
    ['ReactionDiffusionPanel', 'outputMap', { composite_v: 'Composite V', masked_source: 'Masked Source' }],
    // Labels that the panels' own Parts give.
    ['LutPanel', 'preset', { kodakTriX400: 'Kodak Tri-X 400', dayForNight: 'Day for Night', custom: 'Custom…' }],
    ['TextPanel', 'anchor', { topleft: 'Top Left', bottomright: 'Bottom Right' }],
    // Told labels stay as told.
    ['ResolutionPanel', 'filter', { nearest: 'Nearest', triangle: 'Bilinear', lanczos3: 'Lanczos' }],
  ])('%s %s', (panel, path, expected) => expect(labels(panel, path)).toMatchObject(expected));

  it('no select of any panel shows a raw value for a label', () => {
    const raw = CATALOGUE.flatMap((r) => (r.options ?? []).filter((o) => typeof o.value === 'string' && /[_a-z]/.test(o.value) && o.label === o.value).map((o) => `${r.panel} ${r.path} ${o.value}`));
    expect(raw).toEqual([]);
  });
});
