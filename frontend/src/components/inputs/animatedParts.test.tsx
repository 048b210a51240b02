// @vitest-environment happy-dom
// Controls made of several animatable parts (the two axes of a position pad, the two bounds of
// a range): each part shows its sampled value, reveals its animation, and the whole control
// resets from its row only while nothing in it is animated.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { installAnimation } from '../../timeline/install';
import { useParameterMenuStore } from '../../timeline/menuStore';
import { ParameterMenuHost } from '../../timeline/ParameterMenu';
import { EffectPanelHost } from '../effects/EffectPanelHost';
import { historyLabels, resetPanelTestState } from '../effects/panelTesting';
import { RangeSlider } from './editors';
import { PositionPad } from './PositionPad';
import { ExpressionRow, TextAreaInput } from './TextInputs';
import { ParameterScopeContext, defaultParameterScope, type ParameterScope } from './parameterScope';

installAnimation();
const store = () => useAnimationStore.getState();
const corruption = (): StackItem => ({
  id: 'fx',
  kind: 'effect',
  type: 'data_corruption',
  name: 'C',
  enabled: true,
  parameters: { effectType: 'data_corruption', centerX: 0.2, centerY: 0.4 },
});
const params = () => (useLayerStackStore.getState().items[0] as unknown as { parameters: Record<string, unknown> }).parameters;

beforeEach(() => {
  resetPanelTestState();
  useSettingsStore.setState({ collapsedSections: {}, showParameterSliders: true });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(2);
  store().setCurrentTime(1);
  useLayerStackStore.setState({ items: [corruption()], selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
});
afterEach(() => {
  cleanup();
  useSettingsStore.setState({ showParameterSliders: false });
});

function animateCenterX() {
  const track = store().addTrack('fx', 'centerX');
  store().addKeyframe(track.id, 0, 0.1, 'linear');
  store().addKeyframe(track.id, 2, 0.9, 'linear');
  return track;
}

function drawPanel() {
  render(
    <>
      <EffectPanelHost />
      <ParameterMenuHost />
    </>,
  );
  return { x: screen.getByLabelText('Center X') as HTMLInputElement, pad: screen.getByRole('slider', { name: 'Center' }) };
}

describe('position pad of a panel', () => {
  it('shows the sampled axis value, which reveals the track and opens its menu', () => {
    const track = animateCenterX();
    const { x } = drawPanel();
    expect(x.value).toBe('0.50');
    expect(x.getAttribute('role')).toBe('button');
    fireEvent.click(x);
    expect(store().timelineTrackReveal?.trackId).toBe(track.id);
    expect(useParameterMenuStore.getState().request).toMatchObject({ itemId: 'fx', path: 'centerX' });
  });

  it('resets both axes on a double-click of its row', () => {
    drawPanel();
    fireEvent.doubleClick(screen.getByText('Center'));
    expect(params()).toMatchObject({ centerX: 0.5, centerY: 0.5 });
    expect(historyLabels().at(-1)).toBe('Reset C (2 parameters)');
  });

  it.each([
    ['a double-click of the row', () => fireEvent.doubleClick(screen.getByText('Center'))],
    ['an arrow key on the pad', () => fireEvent.keyDown(screen.getByRole('slider', { name: 'Center' }), { key: 'ArrowRight' })],
  ])('takes no edit from %s while an axis is animated', (_n, act) => {
    animateCenterX();
    drawPanel();
    const before = historyLabels().length;
    act();
    expect(params()).toMatchObject({ centerX: 0.2, centerY: 0.4 });
    expect(historyLabels()).toHaveLength(before);
  });

  it('offers one functions button per axis', () => {
    drawPanel();
    expect(screen.getAllByRole('button', { name: /^Parameter functions for / }).filter((b) => /center[XY]$/.test(b.getAttribute('aria-label')!)).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Parameter functions for centerX',
      'Parameter functions for centerY',
    ]);
  });
});

describe('range of two bounds', () => {
  function drawRange(animatedUpper: boolean) {
    const resets: string[][] = [];
    const reveals: string[] = [];
    const scope: ParameterScope = {
      ...defaultParameterScope,
      effectId: 'fx',
      animationMode: true,
      sample: (p) => (animatedUpper && p === 'thresholdUpper' ? { animated: true, value: 70 } : { animated: false }),
      resetPaths: (p) => resets.push(p),
      revealAnimation: (p) => reveals.push(p),
    };
    render(
      <ParameterScopeContext.Provider value={scope}>
        <RangeSlider lowerPath="thresholdLower" upperPath="thresholdUpper" lower={10} upper={40} onChange={() => {}} />
      </ParameterScopeContext.Provider>,
    );
    return { resets, reveals, upper: document.querySelector<HTMLInputElement>('input[aria-label="Threshold upper"]')! };
  }

  it('shows an animated bound sampled, as a button that reveals it, and locks the range', () => {
    const { resets, reveals, upper } = drawRange(true);
    expect(upper.value).toBe('70.0');
    fireEvent.click(upper);
    expect(reveals).toEqual(['thresholdUpper']);
    fireEvent.doubleClick(screen.getByText('Threshold'));
    expect(resets).toEqual([]);
    expect((screen.getByLabelText('Threshold upper slider') as HTMLInputElement).disabled).toBe(true);
  });

  it('resets both bounds and has one functions button per bound', () => {
    const { resets } = drawRange(false);
    fireEvent.doubleClick(screen.getByText('Threshold'));
    expect(resets).toEqual([['thresholdLower', 'thresholdUpper']]);
    expect(screen.getAllByRole('button', { name: /^Parameter functions for / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Parameter functions for thresholdLower',
      'Parameter functions for thresholdUpper',
    ]);
  });
});

describe('text rows', () => {
  it.each([
    ['a text area', () => <TextAreaInput parameterPath="prompt" label="Prompt" value="a cat" onChange={() => {}} />, 'Prompt'],
    ['an expression', () => <ExpressionRow parameterPath="exprR" letter="R" value="r*2" onChange={() => {}} />, 'R'],
  ])('%s resets from its row but not from its field', (_n, draw, caption) => {
    const resets: string[][] = [];
    render(<ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'fx', resetPaths: (p) => resets.push(p) }}>{draw()}</ParameterScopeContext.Provider>);
    fireEvent.doubleClick(screen.getByRole('textbox'));
    expect(resets).toEqual([]);
    fireEvent.doubleClick(screen.getByText(caption));
    expect(resets).toEqual([[caption === 'R' ? 'exprR' : 'prompt']]);
  });
});

describe('position pad reset paths', () => {
  it.each([
    ['its two axes', 'centerX', 'centerY', [['centerX', 'centerY']]],
    ['nothing for members of a list', 'anchors.2.x', 'anchors.2.y', []],
  ])('a row double-click resets %s', (_n, xPath, yPath, expected) => {
    const resets: string[][] = [];
    render(
      <ParameterScopeContext.Provider value={{ ...defaultParameterScope, effectId: 'fx', resetPaths: (p) => resets.push(p) }}>
        <PositionPad
          label="Spot"
          x={{ label: 'X', value: 0.2, min: 0, max: 1, parameterPath: xPath, onChange: () => {} }}
          y={{ label: 'Y', value: 0.4, min: 0, max: 1, parameterPath: yPath, onChange: () => {} }}
        />
      </ParameterScopeContext.Provider>,
    );
    fireEvent.doubleClick(screen.getByText('Spot'));
    expect(resets).toEqual(expected);
  });
});
