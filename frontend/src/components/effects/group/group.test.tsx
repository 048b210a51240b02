// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useHistoryStore } from '../../../history/historyStore';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { maskKey } from '../../../layers/model';
import { EffectPanelHost } from '../EffectPanelHost';
import { historyValueText } from '../layerEdits';
import { historyLabels, resetPanelTestState } from '../panelTesting';
import { useAnimationStore } from '../../../timeline/animationStore';
import { applyKnob, groupEditLabel, maskEditLabel, MASK_DEFAULTS, targetValue } from './groupEdits';

const blur: StackItem = { id: 'B', kind: 'effect', type: 'blur', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: { radius: 0.2 } };
const group = (extra: Partial<StackItem> = {}): StackItem => ({ id: 'G', kind: 'group', name: 'Look', enabled: true, opacity: 1, blendMode: 'normal', children: [blur], ...extra });
const knobbed = () =>
  group({
    macro: { surfaced: [{ id: 'k1', label: 'Amount', value: 0, control: { kind: 'float', min: 0, max: 1 }, targets: [{ kind: 'param', childEffectId: 'B', parameterPath: 'radius', scale: 2, offset: 0.1 }] }] },
  });
function show(items: StackItem[], selected: string) {
  useLayerStackStore.setState({ items, selectedEffectIds: [selected], selectedEffectId: selected });
  return render(<EffectPanelHost />);
}
const steps = historyLabels;
const first = () => useLayerStackStore.getState().items[0]!;

beforeEach(() => {
  resetPanelTestState();
});
afterEach(cleanup);

describe('group edits', () => {
  it.each([
    [{ name: 'New' }, 'Renamed group to "New"', 'group-field::G::name'],
    [{ enabled: false }, 'Disabled group "Look"', null],
    [{ opacity: 0.5001 }, 'Changed group "Look" opacity to 0.50', 'group-field::G::opacity'],
    [{ opacity: 1 }, 'Changed group "Look" opacity to 1', 'group-field::G::opacity'],
    [{ selfContained: false }, 'Made group "Look" pass-through', null],
    [{ resolutionSource: 'media' }, 'Set group "Look" resolution source to first media layer', null],
    [{ opacity: 0.5, enabled: true }, 'Updated group "Look"', null],
  ])('%j is labelled %s', (patch, label, key) => expect(groupEditLabel(group(), patch)).toEqual({ label, key }));

  it('writes value x scale + offset to each target in one step and keeps the knob value', () => {
    expect([targetValue({ kind: 'param' }, true), targetValue({ kind: 'param', scale: 2, offset: 0.1 }, 0.4)]).toEqual([1, 0.9]);
    useLayerStackStore.setState({ items: [knobbed()] });
    applyKnob('G', 'k1', 0.4);
    const g = first();
    expect(g.children![0]!.parameters).toEqual({ radius: 0.9 });
    expect((g.macro as { surfaced: { value: number }[] }).surfaced[0]!.value).toBe(0.4);
    expect(steps()).toEqual(['Adjusted Amount']);
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('macro-G-k1');
  });

  // The automatic "Strength" knob of an inserted animated look scales its regions' amplitude.
  it('writes a preset-region target into the region, in the same one step', () => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.createProject('Test', 2, 30);
    const region = anim.applyPreset('B', 'radius', 'lfo-sine', 0.2);
    const before = useAnimationStore.getState().project!.tracks.find((t) => t.id === region.trackId)!.keyframes;
    useHistoryStore.getState().clearHistory();
    const amplitude = Number(region.parameters.amplitude);
    const surfaced = [{ id: 'strength', label: 'Strength', value: 1, control: { kind: 'float', min: -3, max: 3 }, targets: [{ kind: 'presetParam', instanceId: region.id, paramName: 'amplitude', scale: amplitude, offset: 0 }] }];
    useLayerStackStore.setState({ items: [group({ macro: { surfaced } })] });
    expect(applyKnob('G', 'strength', 2)).toBe(true);
    const after = useAnimationStore.getState().project!;
    expect(after.presetInstances.find((r) => r.id === region.id)!.parameters.amplitude).toBeCloseTo(amplitude * 2);
    // The region's keyframes follow its new amplitude.
    expect(after.tracks.find((t) => t.id === region.trackId)!.keyframes).not.toEqual(before);
    expect(steps()).toEqual(['Adjusted Strength']);
  });

  it('labels mask edits by what differs and records nothing for an unchanged value', () => {
    expect(maskEditLabel(MASK_DEFAULTS, { source: 'transparent' })).toBeNull();
    expect(maskEditLabel(MASK_DEFAULTS, { source: 'image' })?.label).toBe('Mask source → Image');
    expect(maskEditLabel({ ...MASK_DEFAULTS, invert: true, source: 'image' }, MASK_DEFAULTS)?.label).toBe('Reset mask settings');
  });
});

describe('group panels', () => {
  // The field delivers its value when it is left, typed into or not.
  it('records no step when a knob field is left at the value its targets hold, and one when typed', () => {
    const g = knobbed();
    const held = (k: number, radius: number) => {
      const surfaced = (g.macro as { surfaced: { value: number }[] }).surfaced;
      return { ...g, macro: { surfaced: [{ ...surfaced[0]!, value: k }] }, children: [{ ...blur, parameters: { radius } }] };
    };
    const { container } = show([held(0.4, 0.9)], 'G');
    const field = container.querySelector<HTMLInputElement>('input.qv-number-field[aria-label="Amount"]')!;
    const click = () => {
      fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
      fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    };
    click();
    fireEvent.blur(field);
    expect(steps()).toEqual([]);
    // A target changed since: the same knob value writes it again.
    useLayerStackStore.setState({ items: [held(0.4, 0.3)] });
    click();
    fireEvent.blur(field);
    expect(first().children![0]!.parameters).toEqual({ radius: 0.9 });
    click();
    fireEvent.change(field, { target: { value: '0.5' } });
    fireEvent.blur(field);
    expect(first().children![0]!.parameters).toEqual({ radius: 1.1 });
    // Both writes of the knob make one step.
    expect(steps()).toEqual(['Adjusted Amount']);
  });

  it('renames a group from the panel header as a group edit, the renames of one group making one step', () => {
    show([group()], 'G');
    for (const name of ['Glow', 'Glow 2']) {
      fireEvent.doubleClick(screen.getByTitle('Double-click to rename'));
      fireEvent.change(screen.getByLabelText('Layer name'), { target: { value: name } });
      fireEvent.keyDown(screen.getByLabelText('Layer name'), { key: 'Enter' });
    }
    expect(first().name).toBe('Glow 2');
    expect(steps()).toEqual(['Renamed group to "Glow 2"']);
    expect(useHistoryStore.getState().current?.coalesceKey).toBe('group-field::G::name');
  });

  it('hides "Resolution source" when "Self-contained" goes off and keeps its value', () => {
    const { container } = show([group({ selfContained: true, resolutionSource: 'canvas' })], 'G');
    expect(screen.getByRole('combobox', { name: 'Resolution source' })).toBeTruthy();
    expect(screen.getByText('1 effect inside this folder.')).toBeTruthy();
    fireEvent.click(container.querySelector('[role="switch"]')!);
    expect(first()).toMatchObject({ selfContained: false, resolutionSource: 'canvas' });
    expect(screen.queryByRole('combobox', { name: 'Resolution source' })).toBeNull();
    expect(steps()).toEqual(['Made group "Look" pass-through']);
  });

  it('focuses the Invert switch on opening, records nothing when a mask source is set to its value, and deleting a mask keeps the host', () => {
    const host: StackItem = { ...blur, mask: { id: 'm', children: [], source: 'transparent', interpretation: 'luminance', invert: false, disabled: false } };
    show([host], maskKey('B'));
    expect(screen.getByRole('region', { name: 'Mask group settings' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('switch', { name: 'Invert' }));
    fireEvent.click(screen.getByRole('combobox', { name: 'Source' }));
    fireEvent.click(screen.getByRole('option', { name: 'Transparent' }));
    expect(steps()).toEqual([]);
    fireEvent.click(screen.getByRole('combobox', { name: 'Source' }));
    fireEvent.click(screen.getByRole('option', { name: 'Image' }));
    expect(steps()).toEqual(['Mask source → Image']);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(first().id).toBe('B');
    expect(first().mask).toBeUndefined();
    expect(steps().at(-1)).toBe('Removed mask');
  });

  const wheelOpacity = (c: HTMLElement) => {
    fireEvent.click(screen.getByTitle('Opacity and color channels'));
    const field = c.querySelector('[data-parameter-path="opacity"] input.qv-number-field')!;
    act(() => {
      fireEvent.wheel(field, { deltaX: -30, deltaY: 0, deltaMode: 1 });
    });
  };
  const chooseBlend = () => {
    fireEvent.click(screen.getByRole('combobox', { name: 'Blend mode' }));
    fireEvent.click(screen.getByRole('option', { name: 'Screen' }));
  };
  it.each([
    ["a group's blend mode", [group()], ['G'], chooseBlend, () => ['Set group "Look" blend to screen', null]],
    ["a nameless group's blend mode", [group({ name: '' })], ['G'], chooseBlend, () => ['Set group "Group" blend to screen', null]],
    ["a group's opacity", [group({ opacity: 0.5 })], ['G'], wheelOpacity, () => [`Changed group "Look" opacity to ${historyValueText(first().opacity)}`, 'group-field::G::opacity']],
    ['a group and a layer together', [group(), blur], ['G', 'B'], chooseBlend, () => ['Set 2 layers blend mode to screen', null]],
  ] as const)('labels a footer edit of %s', (_n, items, selected, edit, expected) => {
    useLayerStackStore.setState({ items: [...items], selectedEffectIds: [...selected], selectedEffectId: selected[0] });
    const { container } = render(<EffectPanelHost />);
    edit(container);
    expect(first()).not.toMatchObject(items[0]!);
    const current = useHistoryStore.getState().current;
    expect([current?.label, current?.coalesceKey ?? null]).toEqual(expected());
  });

  it.each([
    ['a named group', group({ blendMode: 'screen', opacity: 0.4 }), ['Updated group "Look"']],
    ['a group with only its opacity changed', group({ opacity: 0.4 }), ['Updated group "Look"']],
    ['a group at normal blending and full opacity', group(), []],
  ])('resets %s to normal blending at full opacity from the footer', (_n, g, expected) => {
    show([g], 'G');
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(first()).toMatchObject({ blendMode: 'normal', opacity: 1 });
    expect(steps()).toEqual(expected);
    if (expected.length) expect(useHistoryStore.getState().current?.coalesceKey ?? null).toBeNull();
  });
});
