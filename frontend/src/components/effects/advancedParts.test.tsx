// @vitest-environment happy-dom
// The advanced part of a panel section: folded until asked, remembered per panel and section,
// and the panels that keep rows there.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { AdvancedPart, SectionDivider, SectionScopeContext } from '../inputs';
import { EffectPanelHost } from './EffectPanelHost';
import { newEffectParameters } from './layerEdits';
import { resetPanelTestState, rowAt } from './panelTesting';

type P = Record<string, unknown>;
function show(type: string, parameters: P) {
  const item = { id: 'L1', kind: 'effect' as const, type, name: 'Layer', enabled: true, opacity: 1, blendMode: 'normal', parameters };
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['L1'], selectedEffectId: 'L1' });
  return render(<EffectPanelHost />).container;
}
const stored = () => useLayerStackStore.getState().items[0]!.parameters as P;
const toggle = (title: string) => screen.getByRole('button', { name: `${title} advanced` });
const shown = (c: HTMLElement, paths: string[]) => paths.filter((p) => rowAt(c, p) !== null);

beforeEach(() => {
  resetPanelTestState();
  localStorage.clear();
  useSettingsStore.setState({ advancedSections: {}, advancedByDefault: false, transientAdvancedByDefault: null, collapsedSections: {}, showParameterSliders: false });
});
afterEach(cleanup);

describe('the advanced part of a section', () => {
  function Part() {
    return (
      <SectionScopeContext.Provider value="blur">
        <div>
          <SectionDivider title="Shape" />
          <div className="qv-basic">basic</div>
          <AdvancedPart title="Shape">
            <div className="qv-extra">extra</div>
          </AdvancedPart>
        </div>
      </SectionScopeContext.Provider>
    );
  }

  it.each([
    ['nothing set', {}, false],
    ['advanced by default', { advancedByDefault: true }, true],
    ['an example project open', { transientAdvancedByDefault: true }, true],
    ['a stored fold beats the default', { advancedByDefault: true, advancedSections: { 'blur:Shape': false } }, false],
    ['a stored opening beats the default', { advancedSections: { 'blur:Shape': true } }, true],
    ['another section stored open', { advancedSections: { 'blur:Edge': true, 'sharpen:Shape': true } }, false],
  ])('opens from the settings: %s', (_n, settings, open) => {
    useSettingsStore.setState(settings);
    const c = render(<Part />).container;
    expect(c.querySelector('.qv-extra') !== null).toBe(open);
    expect(toggle('Shape').getAttribute('aria-expanded')).toBe(String(open));
  });

  it('remembers its toggle under the panel and section, in the stored settings', () => {
    const c = render(<Part />).container;
    fireEvent.click(toggle('Shape'));
    expect(c.querySelector('.qv-extra')).not.toBeNull();
    expect(useSettingsStore.getState().advancedSections).toEqual({ 'blur:Shape': true });
    expect(JSON.parse(localStorage.getItem('quorvane-settings')!).state.advancedSections).toEqual({ 'blur:Shape': true });
    cleanup();
    // Drawn again (another layer of the type, a restart): still open; folding is kept too.
    const again = render(<Part />).container;
    expect(again.querySelector('.qv-extra')).not.toBeNull();
    fireEvent.click(toggle('Shape'));
    expect(again.querySelector('.qv-extra')).toBeNull();
    expect(useSettingsStore.getState().advancedSections).toEqual({ 'blur:Shape': false });
  });

  it('folds away with its section', () => {
    useSettingsStore.setState({ advancedByDefault: true });
    const c = render(<Part />).container;
    fireEvent.click(screen.getByRole('button', { name: 'Shape collapse' }));
    expect((c.querySelector('.qv-advanced-part') as HTMLElement).style.display).toBe('none');
    fireEvent.click(screen.getByRole('button', { name: 'Shape expand' }));
    expect((c.querySelector('.qv-advanced-part') as HTMLElement).style.display).toBe('');
  });
});

describe('procedural patterns', () => {
  const custom = { ...newEffectParameters('generative'), mode: 'procedural', preset: 'custom', proceduralColorMode: 'monochrome' };

  it('keep "Seed" (0..99999) in the advanced part of "Knobs"', () => {
    useSettingsStore.setState({ showParameterSliders: true });
    const c = show('generative', custom);
    expect(shown(c, ['scale', 'phase', 'amount', 'seed'])).toEqual(['scale', 'phase', 'amount']);
    fireEvent.click(toggle('Knobs'));
    const slider = rowAt(c, 'seed')!.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect([slider.min, slider.max]).toEqual(['0', '99999']);
    expect(useSettingsStore.getState().advancedSections).toEqual({ 'generative:Knobs': true });
  });

  it('show "alpha" in an empty "A" and send the empty formula as typed', () => {
    const c = show('generative', { ...custom, exprA: '' });
    const a = rowAt(c, 'exprA')!.querySelector('input')!;
    expect([a.value, a.placeholder]).toEqual(['', 'alpha']);
    const r = rowAt(c, 'exprR')!.querySelector('input')!;
    expect(r.placeholder).toBe('');
    cleanup();
    const again = show('generative', custom);
    const field = rowAt(again, 'exprA')!.querySelector('input')!;
    expect(field.value).toBe('1');
    fireEvent.change(field, { target: { value: '' } });
    expect(stored().exprA).toBe('');
  });
});

describe('particle sections', () => {
  it.each([
    ['emitters', newEffectParameters('particle', 'emitters'), 'Field', ['emitterPattern', 'emission'], ['life', 'gravity', 'depth']],
    ['cymatic', newEffectParameters('particle', 'cymatic_sand'), 'Field', ['cymaticPattern', 'frequency', 'drive'], ['waveMix', 'nodeSharpness', 'settling']],
    ['stipple', newEffectParameters('particle', 'stipple_fields'), 'Field', ['stipplePattern', 'frequency', 'drive'], ['fieldSource', 'waveMix']],
    ['particles', newEffectParameters('particle', 'field'), 'Particles', ['density', 'particleSize', 'colorMode'], ['opacity', 'sourceInfluence']],
    ['palette', { ...newEffectParameters('particle', 'field'), colorMode: 'gradient' }, 'Palette', [], ['gradientSource', 'colorSpace', 'gradientOffset', 'gradientCycles', 'gradientLoopMode']],
    ['motion', newEffectParameters('particle', 'field'), 'Motion', ['phase', 'speed'], ['turbulence', 'coherence', 'angle', 'seed']],
    ['scatter', newEffectParameters('particle', 'scatter'), 'Scatter', ['scatterAmount', 'scatterMode'], ['reassembly', 'spread', 'gapMode', 'seed']],
  ])('%s: the advanced rows show once the part is open', (_n, params, section, basic, advanced) => {
    const c = show('particle', params);
    expect(shown(c, [...basic, ...advanced])).toEqual(basic);
    fireEvent.click(toggle(section));
    expect(shown(c, [...basic, ...advanced])).toEqual([...basic, ...advanced]);
  });

  it.each([
    ['explode', true, []],
    ['gravity', true, []],
    ['directional', false, ['angle']],
    ['noise', false, ['noiseScale']],
  ])('scatter %s: Center %s, mode rows %j', (mode, center, rows) => {
    useSettingsStore.setState({ advancedByDefault: true });
    const c = show('particle', { ...newEffectParameters('particle', 'scatter'), scatterMode: mode });
    expect(c.querySelector('.qv-advanced-part input[aria-label="Center X"]') !== null).toBe(center);
    expect(shown(c, ['angle', 'noiseScale'])).toEqual(rows);
    expect(shown(c, ['reassembly', 'spread', 'gapMode', 'seed'])).toHaveLength(4);
  });

  it('draws the part after the other rows of its section (Center comes first in the catalogue)', () => {
    useSettingsStore.setState({ advancedByDefault: true });
    const c = show('particle', { ...newEffectParameters('particle', 'field'), fieldPreset: 'quantum' });
    const order = [...c.querySelectorAll('.qv-section-divider, .qv-param-row, .qv-advanced-toggle')].map((e) =>
      e.classList.contains('qv-section-divider') ? `| ${e.textContent?.replace(/^[▾▸]/, '')}` : ((e as HTMLElement).dataset.parameterPath ?? e.getAttribute('aria-label')),
    );
    expect(order.slice(0, 4)).toEqual(['| Field', 'fieldPreset', 'particleShape', 'Field advanced']);
    const part = c.querySelector('.qv-advanced-part')!;
    expect(part.querySelector('input[aria-label="Center X"]')).not.toBeNull();
  });
});

describe('other panels with an advanced part', () => {
  it('FFT EQ: the phase band fields, only while the phase is scrambled', () => {
    const c = show('fft_eq', { ...newEffectParameters('fft_eq'), phaseScramble: 0.5 });
    expect(shown(c, ['phaseScramble', 'phaseLowBand'])).toEqual(['phaseScramble']);
    fireEvent.click(toggle('Phase'));
    expect(shown(c, ['phaseLowBand', 'phaseHighBand', 'phaseSeed'])).toHaveLength(3);
  });

  it('pixel sort: the spline rows in the advanced part of "Path"', () => {
    const linear = show('pixel_sort', newEffectParameters('pixel_sort'));
    expect(screen.queryByRole('button', { name: 'Path advanced' })).toBeNull();
    expect(rowAt(linear, 'pathWidth')).toBeNull();
    cleanup();
    const c = show('pixel_sort', { ...newEffectParameters('pixel_sort'), pathMode: 'spline' });
    expect(shown(c, ['pathWidth', 'pathDirection', 'pathFalloff'])).toEqual([]);
    fireEvent.click(toggle('Path'));
    expect(shown(c, ['pathWidth', 'pathDirection', 'pathFalloff'])).toEqual(['pathWidth', 'pathDirection', 'pathFalloff']);
    expect(useSettingsStore.getState().advancedSections).toEqual({ 'pixel_sort:Path': true });
  });

  it('pixel stretch: corners and edge handles as "{name} x" and "{name} y" rows', () => {
    const c = show('pixel_stretch', newEffectParameters('pixel_stretch'));
    expect(rowAt(c, 'corners.0.x')).toBeNull();
    fireEvent.click(toggle('Handles'));
    const labels = [...c.querySelectorAll('.qv-advanced-part .qv-param-label')].map((e) => e.textContent);
    expect(labels).toHaveLength(24);
    expect([labels[0], labels[1], labels[7], labels[8], labels[23]]).toEqual(['TL x', 'TL y', 'BL y', 'Top 1 x', 'Left 2 y']);
    const field = rowAt(c, 'corners.1.y')!.querySelector<HTMLInputElement>('input.qv-number-field')!;
    expect(field.value).toBe('0.2500');
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: '1.4' } });
    const corners = stored().corners as { x: number; y: number }[];
    expect(corners).toEqual([{ x: 0.35, y: 0.25 }, { x: 0.65, y: 1.4 }, { x: 0.65, y: 0.75 }, { x: 0.35, y: 0.75 }]);
    expect(stored().startFeather).toBe(0);
  });
});
