// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const { setHistoryBinding, useHistoryStore } = await import('../history/historyStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useControlMappingStore } = await import('./mappingStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { ExternalInputsInspector } = await import('./ExternalInputsInspector');

const knob = { id: 'k', enabled: true, target: { kind: 'parameter' as const, effectId: 'fx', parameterPath: 'opacity' }, range: { min: 0, max: 1, invert: false, discrete: false } };
const midiOf = () => useControlMappingStore.getState().bindings[0]!.midi;

beforeEach(() => {
  setHistoryBinding({ takeSnapshot: () => ({ items: [] }) as never, applySnapshot: async () => {} });
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 0.5, blendMode: 'normal', parameters: {} }] });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  useHistoryStore.getState().resetHistory();
  useDialogStore.setState({ projectControlsPanelOpen: true });
});
afterEach(cleanup);

describe('the mapping options', () => {
  // The project file reads a relative encoder only with its sensitivity.
  it('give a MIDI knob switched to "Relative encoder" its sensitivity, and keep it when switched back', () => {
    useControlMappingStore.setState({ bindings: [{ ...knob, midi: { channel: 2, message: 'cc', number: 7, mode: 'absolute' } }] });
    render(<ExternalInputsInspector />);
    const row = screen.getByRole('listitem', { name: 'Filter / Opacity' });
    fireEvent.click(within(row).getByRole('button', { name: 'Options' }));
    fireEvent.change(within(row).getByLabelText('Control type'), { target: { value: 'relative' } });
    expect(midiOf()).toEqual({ channel: 2, message: 'cc', number: 7, mode: 'relative', sensitivity: 0.1 });
    fireEvent.change(within(row).getByLabelText('Control type'), { target: { value: 'absolute' } });
    fireEvent.change(within(row).getByLabelText('Control type'), { target: { value: 'relative' } });
    expect(midiOf()).toEqual({ channel: 2, message: 'cc', number: 7, mode: 'relative', sensitivity: 0.1 });
  });
});

describe('the mapping option fields', () => {
  const relative = { ...knob, midi: { channel: 2, message: 'cc' as const, number: 7, mode: 'relative' as const, sensitivity: 0.1 } };
  type Relative = typeof relative;
  // An undo puts the mapping's earlier values back while its options are open.
  it.each<[string, number, (b: Relative) => Relative, (b: Relative) => number]>([
    ['Minimum', 0.2, (b) => ({ ...b, range: { ...b.range, min: 0.2 } }), (b) => b.range.min],
    ['Maximum', 0.7, (b) => ({ ...b, range: { ...b.range, max: 0.7 } }), (b) => b.range.max],
    ['Sensitivity', 0.5, (b) => ({ ...b, midi: { ...b.midi, sensitivity: 0.5 } }), (b) => b.midi.sensitivity],
  ])('show a %s set elsewhere and keep it when they lose focus', (label, value, setElsewhere, read) => {
    useControlMappingStore.setState({ bindings: [relative] });
    render(<ExternalInputsInspector />);
    const row = () => screen.getByRole('listitem', { name: 'Filter / Opacity' });
    fireEvent.click(within(row()).getByRole('button', { name: 'Options' }));
    act(() => useControlMappingStore.setState({ bindings: [setElsewhere(relative)] }));
    const field = within(row()).getByLabelText(label) as HTMLInputElement;
    expect(field.value).toBe(String(value));
    fireEvent.blur(field);
    expect(read(useControlMappingStore.getState().bindings[0] as Relative)).toBe(value);
  });
});

describe('a cleared or refused option field', () => {
  // 0 fits inside −1…1 on both sides: a cleared bound read as 0 would be taken silently. A
  // refused value is not the mapping's either: a field left showing it would tell otherwise.
  const wide = {
    ...knob,
    target: { ...knob.target, parameterPath: 'parameters.amount' },
    range: { min: -1, max: 1, invert: false, discrete: false },
    midi: { channel: 2, message: 'cc' as const, number: 7, mode: 'relative' as const, sensitivity: 0.1 },
  };
  it.each([
    ['Minimum', '', -1],
    ['Maximum', '', 1],
    ['Maximum', '-5', 1],
    ['Minimum', '1', -1],
    ['Sensitivity', '', 0.1],
    ['Sensitivity', '3', 0.1],
  ])("leaves the mapping's %s as it was for %j and shows it again", (label, typed, kept) => {
    useControlMappingStore.setState({ bindings: [wide] });
    render(<ExternalInputsInspector />);
    const row = screen.getAllByRole('listitem').find((li) => within(li).queryByRole('button', { name: 'Options' }))!;
    fireEvent.click(within(row).getByRole('button', { name: 'Options' }));
    const field = within(row).getByLabelText(label) as HTMLInputElement;
    const steps = useHistoryStore.getState().undoStack.length;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect(useControlMappingStore.getState().bindings[0]).toEqual(wide);
    expect(useHistoryStore.getState().undoStack.length).toBe(steps);
    expect(field.value).toBe(String(kept));
  });
});
