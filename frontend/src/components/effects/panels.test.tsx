// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EFFECT_DEFINITIONS } from '../../effects/definitions';
import { setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../../history/historyStore';
import { clearLogRing, recentLogRecords, setLogForwarder } from '../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useImageStore } from '../../stores/imageStore';
import { candidatePanels } from '../../config/controlCatalogue';
import { visibleRecords } from './CataloguePanel';
import type { CatalogueRecord } from '../../config/controlCatalogueTypes';
import { compressionReading, cropReading, displacementReading, fftEqReading, generativeReading, reactionDiffusionReading, sonificationReading, type RowReading } from './panelRows';
import { evaluateCondition } from './conditions';
import { EffectPanelHost } from './EffectPanelHost';
import { newEffectParameters } from './layerEdits';
import { augmentModeTag, conditionEnv, gradientMapLabel, lockedPositionsText, noParametersText, pixelSortModeRule } from './panels';

const RENDERED = new Set(['SliderInput', 'PercentInput', 'AngleInput', 'SliderInputWithUnit', 'SelectInput', 'SwitchInput', 'ColorInput', 'CompositeControl', 'EffectFieldControls', 'TextAreaInput', 'Input', 'ExpressionRow', 'GradientPaletteEditor']);

function show(item: StackItem, extra: StackItem[] = []) {
  useLayerStackStore.setState({ items: [item, ...extra], selectedEffectIds: [item.id], selectedEffectId: item.id });
  return render(<EffectPanelHost />);
}

const layer = (type: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem => ({
  id: 'L1',
  kind: 'effect',
  type,
  name: 'Layer',
  enabled: true,
  opacity: 1,
  blendMode: 'normal',
  parameters,
  ...extra,
});

beforeEach(() => {
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as unknown as HistorySnapshot,
    applySnapshot: async () => {},
  });
  useHistoryStore.getState().resetHistory();
  clearLogRing();
  setLogForwarder(async () => {});
});
afterEach(cleanup);

describe('conditions', () => {
  const env = (params: Record<string, unknown>, names: Record<string, unknown> = {}) => ({ type: 'texture', params, defaults: { background: 'input' }, names: { subType: params.effectType, ...names } });
  it.each([
    ['subType === "halftone"', { effectType: 'halftone' }, true],
    ['(subType === "a" or subType === "b")', { effectType: 'b' }, true],
    ['(effect.parameters.printColorMode ?? "mono") === "duotone" and subType === "halftone"', { effectType: 'halftone' }, false],
    ['(effect.parameters.printColorMode ?? "mono") === "duotone" and subType === "halftone"', { effectType: 'halftone', printColorMode: 'duotone' }, true],
    ['(p.bloom ?? 0.3) > 0', {}, true],
    ['(params.background ?? defaults.background) === "solid"', {}, false],
    ['["tint", "edges"].includes(outputMode)', { outputMode: 'edges' }, true],
    ['EffectType.TEXTURE', {}, true],
    ['EffectType.TEMPORAL_SLIT_SCAN', {}, false],
    ['!(params.fitToSize ?? true)', {}, false],
    ['isSplinePathMode and pathSection.advanced', {}, false],
  ])('%s with %j is %s', (src, params, expected) => {
    expect(evaluateCondition(src, env(params))).toBe(expected);
  });
});

// Every panel of every definition, for each of its sub-effects, shows exactly the rows whose
// conditions hold.
const NO_PARAMETERS = ['sobel', 'emboss', 'edge_detection', 'prewitt', 'laplace', 'invert', 'solarize'];
// Image correction draws its rows in sections that start collapsed, text hides Phase until it
// scrolls, the brush adds its presets and shows Color only in Paint mode, shapes list their
// rows, media layers show their source and clip, particles lay out per sub-effect and preset, select
// shows its fill colour only in Fill mode, AI layers show the options of their model; their own tests
// cover them.
const OWN_LAYOUT = ['image_correction', 'text', 'brush', 'shape', 'image', 'particle', 'select', 'ai_image', 'ai_video', 'ai_edit', 'ai_outpaint'];
const CASES = EFFECT_DEFINITIONS.filter((d) => !d.aliasOfType && !OWN_LAYOUT.includes(d.type)).flatMap((d) =>
  (d.subEffects?.length ? d.subEffects.map((o) => o.value) : [undefined])
    .filter((sub) => !(d.type === 'filter' && sub && NO_PARAMETERS.includes(sub)))
    .map((sub) => [d.type, sub] as const),
);

const READINGS: Record<string, (p: Record<string, unknown>) => RowReading> = {
  data_corruption: compressionReading,
  fft_eq: fftEqReading,
  reaction_diffusion: reactionDiffusionReading,
  crop: () => cropReading(false),
  distortion: displacementReading,
  sonification: sonificationReading,
  generative: generativeReading,
};

describe('generic panels', () => {
  it.each(CASES)('%s %s shows the rows whose conditions hold', (type, sub) => {
    const params = newEffectParameters(type, sub);
    const env = conditionEnv(type, params);
    // The sparkle lock is a capture-and-lock row of its own, above the rows.
    // Panels whose rows follow the layer (a mode's rows, a preset's fields) read them first.
    const adjust = READINGS[type]?.(params).adjust ?? ((r: CatalogueRecord) => r);
    const expected = visibleRecords(candidatePanels(type, sub), env)
      .map(adjust)
      .filter((r): r is CatalogueRecord => r !== null && !r.path.includes('*') && RENDERED.has(r.control) && r.path !== 'lockPositions');
    const { container } = show(layer(type, params));
    const shown = container.querySelectorAll('.qv-panel-body .qv-catalogue-row');
    const pads = expected.filter((r) => r.control === 'CompositeControl' && /(Y|\.y)$/.test(r.path) && expected.some((o) => o.control === 'CompositeControl' && o.path === r.path.replace(/Y$/, 'X').replace(/\.y$/, '.x')));
    expect(shown.length).toBe(expected.length - pads.length);
    for (const r of expected.filter((x) => x.label && x.control !== 'CompositeControl' && x.control !== 'EffectFieldControls')) {
      expect(container.querySelector(`.qv-panel-body [data-parameter-path="${r.path}"]`), `${type} ${sub} ${r.path}`).not.toBeNull();
    }
  });

  it.each([
    ['threshold', ['threshold'], ['lightAngle', 'depth']],
    ['triangulation', ['lightAngle', 'depth', 'pointCount'], ['threshold']],
  ])('a filter in %s mode shows only the every-mode rows its record reads', (sub, shownPaths, hiddenPaths) => {
    const { container } = show(layer('filter', newEffectParameters('filter', sub)));
    for (const path of shownPaths) expect(container.querySelector(`.qv-panel-body [data-parameter-path="${path}"]`), path).not.toBeNull();
    for (const path of hiddenPaths) expect(container.querySelector(`.qv-panel-body [data-parameter-path="${path}"]`), path).toBeNull();
  });

  // Sliders with a display scale show stored x scale and store what is typed / scale.
  it.each([
    ['resolution', { ...newEffectParameters('resolution'), percentage: 0.5 }, 'Scale', 'percentage', '50.00', '150', 1.5],
    ['ai_outpaint', { ...newEffectParameters('ai_outpaint'), paddingTop: 0.25 }, 'Top', 'paddingTop', '25.00', '200', 2],
  ])('%s "%s" shows its fraction in percent', (type, params, label, path, shown, typed, stored) => {
    show(layer(type, params));
    const field = screen.getAllByLabelText(label).find((e) => e.tagName === 'INPUT' && (e as HTMLInputElement).type !== 'range') as HTMLInputElement;
    expect(field.value.replace(/\s/g, '')).toBe(`${shown}%`);
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: typed } });
    expect((useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>)[path]).toBe(stored);
  });

  it('ASCII: "Preset" stores the ramp name; "Characters" edits the custom characters under "Custom" only', () => {
    show(layer('texture', newEffectParameters('texture', 'ascii')));
    expect(screen.queryByLabelText('Characters')).toBeNull();
    fireEvent.click(screen.getByLabelText('Preset'));
    fireEvent.click(screen.getByRole('option', { name: 'Custom' }));
    const field = screen.getByLabelText('Characters') as HTMLInputElement;
    expect([field.value, field.placeholder]).toEqual([' .:-=+*#%@', 'dark → light']);
    fireEvent.change(field, { target: { value: '.#' } });
    const stored = useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
    expect([stored.ramp, stored.charset]).toEqual(['custom', '.#']);
  });

  it('Smart Select: a new layer has no auto-regeneration; the switch stores true or removes the key', () => {
    const params = newEffectParameters('smart_mask');
    expect(params).not.toHaveProperty('autoRegenerate');
    show(layer('smart_mask', params));
    const toggle = screen.getByRole('switch', { name: 'Auto-regenerate on upstream change' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    const stored = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
    fireEvent.click(toggle);
    expect(stored().autoRegenerate).toBe(true);
    fireEvent.click(toggle);
    expect(stored()).not.toHaveProperty('autoRegenerate');
    expect(stored().threshold).toBe(0.5);
  });

  // Native records that keep a colour as four bytes read no hex text: the row shows the bytes
  // as hex and writes bytes back.
  it.each([
    ['texture', 'ascii', 'Foreground', 'fgColor', '#dcdcdc'],
    ['texture', 'ink_bleed', 'Ink', 'inkColor', '#0c0c0e'],
    ['modulation', undefined, 'Line Color', 'lineColor', '#ebeeff'],
  ])('%s %s "%s" stays a byte list', (type, sub, label, path, shown) => {
    const params = newEffectParameters(type, sub);
    show(layer(type, params));
    const hex = screen.getByLabelText(`${label} hex`) as HTMLInputElement;
    expect(hex.value.toLowerCase()).toBe(shown);
    fireEvent.change(hex, { target: { value: '#ff8000' } });
    const stored = (useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>)[path];
    expect(stored).toEqual([255, 128, 0, 255]);
  });

  it.each([
    ['percentage', ['percentage'], ['width', 'height']],
    ['original', ['percentage'], ['width', 'height']],
    ['fixed', ['width', 'height'], ['percentage']],
  ])('resolution in %s mode shows %j and hides %j', (mode, shownPaths, hiddenPaths) => {
    const { container } = show(layer('resolution', { ...newEffectParameters('resolution'), mode }));
    for (const path of shownPaths) expect(container.querySelector(`.qv-panel-body [data-parameter-path="${path}"]`), path).not.toBeNull();
    for (const path of hiddenPaths) expect(container.querySelector(`.qv-panel-body [data-parameter-path="${path}"]`), path).toBeNull();
  });

  it.each([
    [{ width: 0, height: 0 }, { width: 1920, height: 1080 }],
    [{ width: 800, height: 0 }, { width: 800, height: 1080 }],
    [{ width: 640, height: 480 }, { width: 640, height: 480 }],
  ])('a shown fixed-size resolution layer of %j becomes %j on a 1920 x 1080 input', (size, expected) => {
    useImageStore.setState({ originalDimensions: { width: 1920, height: 1080 } });
    try {
      show(layer('resolution', { ...newEffectParameters('resolution'), mode: 'fixed', ...size }));
      expect(useLayerStackStore.getState().items[0]!.parameters).toMatchObject(expected);
    } finally {
      useImageStore.setState({ originalDimensions: null });
    }
  });

  // A field of a composite row shows the stored value in its record's units; the others keep
  // the native record's values and forms.
  it.each([
    ['filter', 'triangulation', {}, 'lightAngle', '135.00°'],
    ['three_d_augment', undefined, {}, 'ambient', '38.00%'],
    ['reaction_diffusion', undefined, { centerSeed: true }, 'centerSeedRadius', '0.0200'],
    ['data_corruption', 'hsv_desync', {}, 'satScale', '100.00%'],
    ['distortion', 'shatter', {}, 'gapColor', '#00000000'],
    ['distortion', 'glass_tiles', {}, 'bevelColor', '#ffffffff'],
  ])('%s %s %j shows %s as %s', (type, sub, extra, path, shown) => {
    const { container } = show(layer(type, { ...newEffectParameters(type, sub), ...extra }));
    const row = `.qv-panel-body [data-parameter-path="${path}"]`;
    const field = (container.querySelector(`${row} input[aria-label$=" hex"]`) ?? container.querySelector(`${row} input:not([type="range"])`)) as HTMLInputElement;
    expect(field, path).not.toBeNull();
    expect(field.value.replace(/\s/g, '').toLowerCase()).toBe(shown);
  });

  it('reaction diffusion shows the centre seed size only while the centre seed is on', () => {
    const { container } = show(layer('reaction_diffusion', newEffectParameters('reaction_diffusion')));
    expect(container.querySelector('[data-parameter-path="centerSeed"]')).not.toBeNull();
    expect(container.querySelector('[data-parameter-path="centerSeedRadius"]')).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Center Seed' }));
    expect((useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>).centerSeed).toBe(true);
    expect(container.querySelector('[data-parameter-path="centerSeedRadius"]')).not.toBeNull();
  });

  it('"Edge Detection has no adjustable parameters"', () => {
    show(layer('filter', { effectType: 'edge_detection' }));
    expect(screen.getByText('Edge Detection has no adjustable parameters')).toBeTruthy();
  });

  it('a temporal edit sets usesTemporalFrames', () => {
    const params = { ...newEffectParameters('temporal_difference') };
    delete params.usesTemporalFrames;
    show(layer('temporal_difference', params));
    const field = screen.getByLabelText('Threshold') as HTMLInputElement;
    fireEvent.wheel(field, { deltaX: -30, deltaY: 0, deltaMode: 1 });
    const stored = useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
    expect(stored.usesTemporalFrames).toBe(true);
  });

  it.each([
    ['temporal_difference', ['threshold', 'gain', 'blend', 'colorize', 'invert'], ['feedback', 'frames']],
    ['temporal_frame_echo', ['delay', 'blend', 'decay', 'mode'], ['threshold', 'exposure']],
    ['temporal_time_shear', ['orientation', 'depth', 'amount', 'phase', 'blend'], ['position', 'decay']],
  ])('%s shows its own rows only', (type, shownPaths, hiddenPaths) => {
    const { container } = show(layer(type, newEffectParameters(type)));
    const paths = [...container.querySelectorAll('.qv-panel-body .qv-catalogue-row [data-parameter-path]')].map((e) => e.getAttribute('data-parameter-path'));
    for (const path of shownPaths) expect(paths, path).toContain(path);
    for (const path of hiddenPaths) expect(paths, path).not.toContain(path);
    expect(newEffectParameters(type)).not.toHaveProperty(hiddenPaths[0]!);
  });

  it.each([
    ['linear', [], ['rainAngle', 'karmanSpacing', 'obstacleRadius', 'sweepMirror', 'sweepExponent'], false],
    ['blast', [], ['rainAngle', 'obstacleRadius'], true],
    ['rain', ['rainAngle', 'rainSeed'], ['karmanSpacing'], false],
    ['karman', ['karmanSpacing', 'karmanOffset'], ['obstacleRadius'], false],
    ['flow_obstacle', ['obstacleRadius'], ['karmanSpacing'], false],
    ['sweep', ['sweepMirror', 'sweepExponent'], ['rainAngle'], false],
  ])('pixel sort in %s mode shows that mode\'s own rows only', (pathMode, shownPaths, hiddenPaths, blastPad) => {
    const { container } = show(layer('pixel_sort', { ...newEffectParameters('pixel_sort'), pathMode }));
    expect(container.textContent?.includes('Blast Origin')).toBe(blastPad);
    for (const path of shownPaths) expect(container.querySelector(`.qv-panel-body [data-parameter-path="${path}"]`), path).not.toBeNull();
    for (const path of hiddenPaths) expect(container.querySelector(`.qv-panel-body [data-parameter-path="${path}"]`), path).toBeNull();
  });

  it('a new pixel sort layer stores an option of each of its selects', () => {
    const params = newEffectParameters('pixel_sort');
    for (const path of ['pathMode', 'sortBy', 'order', 'target', 'trigger', 'intervalMode'])
      expect(candidatePanels('pixel_sort', undefined).flatMap((p) => visibleRecords([p], conditionEnv('pixel_sort', params))).find((r) => r.path === path)?.options?.map((o) => o.value), path).toContain(params[path]);
  });

  it('pixel sort: the "Threshold" range slider sits in the advanced part of a target other than "all" and writes both bounds', () => {
    useSettingsStore.setState({ advancedSections: {}, advancedByDefault: false });
    const params = { ...newEffectParameters('pixel_sort'), target: 'all' };
    show(layer('pixel_sort', params));
    // "all" sorts everything: the target has no advanced part at all.
    expect(screen.queryByRole('button', { name: 'Target advanced' })).toBeNull();
    expect(document.querySelector('.qv-range-slider')).toBeNull();
    cleanup();
    show(layer('pixel_sort', { ...params, target: 'brightness' }));
    expect(document.querySelector('.qv-range-slider')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Target advanced' }));
    expect(document.querySelectorAll('.qv-range-slider')).toHaveLength(1);
    expect(document.querySelector('[data-parameter-path="thresholdUpper"]')).toBeNull();
    const field = screen.getAllByLabelText('Threshold lower').find((e) => e.tagName === 'INPUT')!;
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: '90' } });
    const stored = useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
    expect([stored.thresholdLower, stored.thresholdUpper]).toEqual([75, 90]);
  });

  it('a sparkle layer shows one "Lock positions" row; unlocking empties the stored list', () => {
    show(layer('surface', { ...newEffectParameters('surface', 'sparkle'), lockPositions: true, lockedPositions: [{ x: 1, y: 2 }] }));
    expect(screen.getAllByText('Lock positions')).toHaveLength(1);
    fireEvent.click(screen.getByText('Unlock and discard snapshot'));
    const stored = useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
    expect([stored.lockPositions, stored.lockedPositions]).toEqual([false, []]);
  });

  it.each([
    ['a field mode lifts an untouched 2 % wavelength to 20 %', { pathMode: 'linear', wavelength: 2, wavelengthUnit: '%' }, { pathMode: 'perlin' }, { wavelength: 20, wavelengthUnit: '%' }],
    ['a changed wavelength stays', { pathMode: 'linear', wavelength: 3, wavelengthUnit: '%' }, { pathMode: 'karman' }, { wavelength: 3 }],
    ['from one field mode to another nothing changes', { pathMode: 'perlin', wavelength: 2 }, { pathMode: 'karman' }, { wavelength: 2 }],
    ['"spline" without a width sets 24 px', { pathMode: 'linear' }, { pathMode: 'spline' }, { pathWidth: 24, pathWidthUnit: 'px' }],
    ['"spline" keeps a width', { pathMode: 'linear', pathWidth: 5, pathWidthUnit: '%' }, { pathMode: 'spline' }, { pathWidth: 5, pathWidthUnit: '%' }],
  ])('pixel sort: %s', (_n, prev, change, expected) => {
    expect(pixelSortModeRule(prev, { ...prev, ...change })).toMatchObject(expected);
  });
});

describe('panel texts', () => {
  const below = (type: string, parameters: Record<string, unknown>) => ({ id: 'B', kind: 'effect' as const, type, name: 'Fusion Below', enabled: true, parameters });
  it.each([
    [{ mode: 'auto' }, below('reaction_fusion', {}), 'Auto: Fusion Below above'],
    [{ mode: 'auto' }, below('filter', { effectType: 'invert' }), 'Auto: generic image relief'],
    [{ mode: 'auto' }, undefined, 'Auto: generic image relief'],
    [{ mode: 'auto' }, { ...below('reaction_fusion', {}), enabled: false }, 'Auto: generic image relief'],
    [{ mode: 'glass' }, below('reaction_fusion', {}), 'Manual: Glass'],
  ])('3D augment mode %j over %j reads %s', (params, layerBelow, text) => {
    expect(augmentModeTag(params, layerBelow as never, (m) => m.charAt(0).toUpperCase() + m.slice(1))).toBe(text);
  });

  it.each([
    [{ colorSpace: 'rgb' }, 'Changed gradient blend space'],
    [{ alphaMode: 'cutout' }, 'Changed gradient alpha mode'],
    [{ loopMode: 'repeat' }, 'Changed gradient looping'],
    [{ strength: 0.5 }, undefined],
  ])('gradient map %j is labelled %s', (values, label) => expect(gradientMapLabel(values)).toBe(label));

  it('gradient map "Cycles" shows only while it loops', () => {
    const { container, unmount } = show(layer('gradient_map', { loopMode: 'none' }));
    expect(container.querySelector('[data-parameter-path="cycles"]')).toBeNull();
    unmount();
    const again = show(layer('gradient_map', { loopMode: 'mirror', cycles: 3 }));
    expect(again.container.querySelector('[data-parameter-path="cycles"]')).not.toBeNull();
  });

  it.each([
    [1, 'Locked 1 position'],
    [7, 'Locked 7 positions'],
  ])('%i locked sparkle positions read %s', (n, text) => expect(lockedPositionsText(n)).toBe(text));

  it.each([
    ['edge_detection', 'Edge Detection has no adjustable parameters'],
    ['sobel', 'Sobel has no adjustable parameters'],
  ])('%s', (mode, text) => expect(noParametersText(mode)).toBe(text));
});

describe('panel host', () => {
  it('with nothing selected says so', () => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    render(<EffectPanelHost />);
    expect(screen.getByText('No effect selected')).toBeTruthy();
    expect(screen.getByText('Click an icon on the left or select a layer')).toBeTruthy();
  });

  it('a type without a definition shows "Panel unavailable" and logs the missing registration', () => {
    show(layer('mystery_effect', { strength: 3 }, { name: 'Odd' }));
    expect(screen.getByText('Panel unavailable')).toBeTruthy();
    expect(screen.getByText('Odd does not have editable controls in this build. Rendering still uses the layer settings saved with the project.')).toBeTruthy();
    expect(recentLogRecords().some((r) => r.message === 'effect panel registration missing')).toBe(true);
  });

  it('a locked layer is read-only and offers "Convert to regular layer"', () => {
    show(layer('filter', { effectType: 'gaussian_blur', sigma: 2 }, { locked: true }));
    expect(screen.getByText('Layer is locked')).toBeTruthy();
    expect(screen.getByText('Convert to regular layer')).toBeTruthy();
    expect((screen.getByLabelText('Sigma') as HTMLInputElement).disabled).toBe(true);
  });

  // A layer of a locked base layer's mask is locked with its host: the button unlocks the host.
  it('"Convert to regular layer" on a layer of a locked layer\'s mask unlocks the host, in one step', () => {
    const maskLayer = { ...layer('filter', { effectType: 'gaussian_blur', sigma: 3 }), id: 'M1', name: 'Soft' };
    const base = layer('filter', { effectType: 'gaussian_blur', sigma: 2 }, { locked: true, mask: { id: 'mask-1', children: [maskLayer] } });
    useLayerStackStore.setState({ items: [base], selectedEffectIds: ['M1'], selectedEffectId: 'M1' });
    render(<EffectPanelHost />);
    expect((screen.getByLabelText('Sigma') as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Convert to regular layer'));
    expect(useLayerStackStore.getState().items[0]!.locked).toBe(false);
    expect(useHistoryStore.getState().current?.label).toBe('Unlocked Layer');
    expect(screen.queryByText('Layer is locked')).toBeNull();
    expect((screen.getByLabelText('Sigma') as HTMLInputElement).disabled).toBe(false);
  });

  it.each([
    ['one type', 'filter', 'Editing 2 layers — parameter changes apply to all selected layers.'],
    ['mixed types', 'glow', 'Mixed types — select one layer for parameter editing'],
  ])('a multi-selection of %s shows its bar', (_n, otherType, text) => {
    const a = layer('filter', { effectType: 'gaussian_blur', sigma: 2 });
    const b = { ...layer(otherType, { effectType: 'gaussian_blur', sigma: 3 }), id: 'L2' };
    useLayerStackStore.setState({ items: [a, b], selectedEffectIds: ['L1', 'L2'], selectedEffectId: 'L1' });
    render(<EffectPanelHost />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('a double-click reset on a multi-selection of one type resets every selected layer in one step, locked layers aside', () => {
    const blur = (id: string, sigma: number, extra: Partial<StackItem> = {}) => ({ ...layer('filter', { effectType: 'gaussian_blur', sigma, radius: 4 }, extra), id });
    const items = [blur('L1', 5), blur('L2', 7), blur('L3', 2), blur('L4', 9, { locked: true })];
    useLayerStackStore.setState({ items, selectedEffectIds: ['L1', 'L2', 'L3', 'L4'], selectedEffectId: 'L1' });
    render(<EffectPanelHost />);
    fireEvent.doubleClick(screen.getByText('Sigma'));
    const after = useLayerStackStore.getState().items.map((i) => (i.parameters as Record<string, unknown>).sigma);
    expect(after).toEqual([2, 2, 2, 9]);
    expect(useLayerStackStore.getState().items.every((i) => (i.parameters as Record<string, unknown>).radius === 4)).toBe(true);
    expect(useHistoryStore.getState().current?.label).toBe('Reset parameters on 2 layers');
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it('renames on Enter and cancels on Escape', () => {
    show(layer('filter', { effectType: 'gaussian_blur', sigma: 2 }, { name: 'Blur' }));
    fireEvent.doubleClick(screen.getByTitle('Double-click to rename'));
    const input = screen.getByLabelText('Layer name');
    fireEvent.change(input, { target: { value: 'Soft' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(useLayerStackStore.getState().items[0]!.name).toBe('Soft');
    expect(useHistoryStore.getState().current?.label).toBe('Renamed effect to "Soft"');
    fireEvent.doubleClick(screen.getByTitle('Double-click to rename'));
    fireEvent.change(screen.getByLabelText('Layer name'), { target: { value: 'Other' } });
    fireEvent.keyDown(screen.getByLabelText('Layer name'), { key: 'Escape' });
    expect(useLayerStackStore.getState().items[0]!.name).toBe('Soft');
  });

  it('renames a group that sits in a layer\'s mask', () => {
    const inner: StackItem = { id: 'G1', kind: 'group', name: 'Shapes', enabled: true, children: [] };
    const host = layer('filter', { effectType: 'gaussian_blur' }, { name: 'Soft', mask: { id: 'm1', children: [inner] } });
    useLayerStackStore.setState({ items: [host], selectedEffectIds: ['G1'], selectedEffectId: 'G1' });
    render(<EffectPanelHost />);
    fireEvent.doubleClick(screen.getByTitle('Double-click to rename'));
    const input = screen.getByLabelText('Layer name');
    fireEvent.change(input, { target: { value: 'Cutout' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    const mask = useLayerStackStore.getState().items[0]!.mask as { children: StackItem[] };
    expect(mask.children[0]!.name).toBe('Cutout');
  });

  const image = (id: string, extra: Partial<StackItem> = {}) => ({ ...layer('image', { sourceKind: 'image' }, { name: '', ...extra }), id });
  it.each([
    ['the first image layer of a stack without a base', [layer('filter', { effectType: 'invert' }), image('I1')], 'I1', true],
    ['a second image layer', [image('I1'), image('I2')], 'I2', false],
    ['an image layer above the base layer', [image('B', { locked: true }), image('I1')], 'I1', false],
  ])('"Make base layer" is offered for %s', (_n, items, id, offered) => {
    useLayerStackStore.setState({ items, selectedEffectIds: [id], selectedEffectId: id });
    render(<EffectPanelHost />);
    expect(screen.queryByText('Make base layer') !== null).toBe(offered);
  });

  it('a mask being edited shows "{layer} mask" and closes back to its layer', () => {
    const host = layer('filter', { effectType: 'gaussian_blur' }, { name: 'Soft', mask: { children: [] } });
    useLayerStackStore.setState({ items: [host], selectedEffectIds: ['mask:L1'], selectedEffectId: 'mask:L1' });
    render(<EffectPanelHost />);
    expect(screen.getByText('Soft mask')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Close mask panel'));
    expect(useLayerStackStore.getState().selectedEffectId).toBe('L1');
  });

  it('footer offers the twelve blend modes', () => {
    show(layer('filter', { effectType: 'gaussian_blur', sigma: 2 }));
    fireEvent.click(screen.getByLabelText('Blend mode'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Normal', 'Multiply', 'Screen', 'Overlay', 'Darken', 'Lighten', 'Color Dodge', 'Color Burn', 'Hard Light', 'Soft Light', 'Difference', 'Exclusion']);
    fireEvent.click(screen.getByText('Screen'));
    expect(useLayerStackStore.getState().items[0]!.blendMode).toBe('screen');
    expect(useHistoryStore.getState().current?.label).toBe('Set Layer blend mode to screen');
  });
});

describe('edits of an item transform', () => {
  const typeInto = (name: string, text: string) => {
    const el = screen.getByRole('textbox', { name });
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(el, { target: { value: text } });
  };
  const stack = () => structuredClone(useLayerStackStore.getState().items);

  // Position X typed, then the angle typed twice: the angle's two values are one step, and the
  // position stays a step of its own under it.
  it.each([['text'], ['image'], ['ai_image']])('each transform control of a %s layer is its own undo step', async (type) => {
    setHistoryBinding({
      takeSnapshot: () => ({ items: stack() }) as unknown as HistorySnapshot,
      applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
    });
    show(layer(type, newEffectParameters(type)));
    useHistoryStore.getState().resetHistory();
    const before = stack();
    typeInto('Position X', '0.2');
    const moved = stack();
    typeInto('Angle', '30');
    typeInto('Angle', '45');
    expect(useHistoryStore.getState().undoStack).toHaveLength(2);
    await useHistoryStore.getState().undo();
    expect(stack()).toEqual(moved);
    await useHistoryStore.getState().undo();
    expect(stack()).toEqual(before);
    await useHistoryStore.getState().redo();
    expect(stack()).toEqual(moved);
  });

  // A shape layer draws its shapes where their own rows put them; it has no layer transform.
  it('a shape layer shows no transform block', () => {
    show(layer('shape', newEffectParameters('shape')));
    expect(screen.getByText('Add Shape')).toBeTruthy();
    for (const name of ['Position X', 'Angle', 'Scale X']) expect(screen.queryByRole('textbox', { name })).toBeNull();
  });
});
