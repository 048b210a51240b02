// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const { setHistoryBinding, useHistoryStore } = await import('../history/historyStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { InputRegionInspector } = await import('./InputRegionEditor');
const { createInputRegion } = await import('./regions');

const anim = () => useAnimationStore.getState();
const show = (ids: string[]) => render(<InputRegionInspector regions={anim().project!.presetInstances.filter((r) => ids.includes(r.id))} />);
const current = (id: string) => anim().project!.presetInstances.find((r) => r.id === id)!;

beforeEach(() => {
  setHistoryBinding({ takeSnapshot: () => ({ items: [] }) as never, applySnapshot: async () => {} });
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 0.5, blendMode: 'normal', parameters: {} }] });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  anim().createProject('p', 2, 10);
  useAnimationStore.setState({ previewMode: 'realtime', isAnimationMode: true });
  useHistoryStore.getState().resetHistory();
});
afterEach(cleanup);

describe('the input region editor', () => {
  it('shows only in Live mode and for one region at a time', () => {
    const a = createInputRegion('osc', 'fx', 'opacity');
    const b = createInputRegion('midi', 'fx', 'enabled');
    show([a.id, b.id]);
    expect(screen.getByText('Select one input region to edit its controls.')).toBeTruthy();
    cleanup();
    useAnimationStore.setState({ previewMode: 'animation' });
    show([a.id]);
    expect(screen.getByText('MIDI/OSC animation inputs are available in Live mode only.')).toBeTruthy();
  });

  it('assigns a typed OSC address and refuses one outside the controls space', () => {
    const r = createInputRegion('osc', 'fx', 'opacity');
    show([r.id]);
    expect(screen.getByText('No OSC input assigned')).toBeTruthy();
    expect(screen.getByText('/quorvane/controls/unassigned')).toBeTruthy();
    expect(screen.getByText('Connect OSC in External Inputs to learn a source.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Learn OSC input' }) as HTMLButtonElement).disabled).toBe(true);
    const address = screen.getByPlaceholderText('/quorvane/controls/value');
    fireEvent.change(address, { target: { value: '/quorvane/transport/play' } });
    fireEvent.blur(address);
    expect(current(r.id).oscInput).toEqual(r.oscInput);
    expect((address as HTMLInputElement).value).toBe('');
    fireEvent.change(address, { target: { value: '/quorvane/controls/fader' } });
    fireEvent.blur(address);
    expect((current(r.id).oscInput as { source: unknown }).source).toEqual({ address: '/quorvane/controls/fader' });
    expect(useHistoryStore.getState().current?.label).toBe('Edited OSC input region');
  });

  it('keeps a MIDI mode before learning and shows a boolean output as "0: Off · 1: On"', () => {
    const num = createInputRegion('midi', 'fx', 'opacity');
    show([num.id]);
    fireEvent.change(screen.getByRole('combobox', { name: 'Mode' }), { target: { value: 'relative' } });
    expect(current(num.id).midiInput).toMatchObject({ mode: 'relative', sensitivity: 0.1 });
    cleanup();
    const vis = createInputRegion('midi', 'fx', 'enabled');
    show([vis.id]);
    expect(screen.getByText('0: Off · 1: On')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Assign MIDI input' }));
    expect((current(vis.id).midiInput as { source: unknown }).source).toEqual({ channel: 1, message: 'cc', number: 0, mode: 'switch' });
  });
});

describe('a cleared or refused number field', () => {
  // The region keeps its input: the field shows the region's value again, not one it does not use.
  it.each([
    ['Output range', 'Maximum', '2', '1'],
    ['Output range', 'Minimum', '', '0'],
    ['Input range', 'Minimum', '5', '0'],
    ['Input range', 'Maximum', '-1', '1'],
  ])('%s %s %j shows the kept %s', (group, label, typed, kept) => {
    const r = createInputRegion('osc', 'fx', 'opacity');
    show([r.id]);
    const field = within(screen.getByRole('group', { name: group })).getByLabelText(label) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect(current(r.id).oscInput).toEqual(r.oscInput);
    expect(field.value).toBe(kept);
  });
});

describe('the MIDI assignment fields', () => {
  it('follow a source learned while the editor is open, so assigning keeps it', async () => {
    const { assignLearned } = await import('./regions');
    const r = createInputRegion('midi', 'fx', 'opacity');
    const view = show([r.id]);
    assignLearned(r.id, 'midi', { kind: 'midi', channel: 3, message: 'cc', number: 21, value: 5 });
    view.rerender(<InputRegionInspector regions={[current(r.id)]} />);
    expect([(screen.getByLabelText('Channel') as HTMLInputElement).value, (screen.getByLabelText('CC number') as HTMLInputElement).value]).toEqual(['3', '21']);
    fireEvent.click(screen.getByRole('button', { name: 'Assign MIDI input' }));
    expect((current(r.id).midiInput as { source: unknown }).source).toEqual({ channel: 3, message: 'cc', number: 21, mode: 'absolute' });
  });
});

describe('pasting an input region from a parameter menu', () => {
  it('leaves no empty track behind when the region is refused there', async () => {
    const { act } = await import('@testing-library/react');
    const { useParameterMenuStore } = await import('../timeline/menuStore');
    const { ParameterMenuHost } = await import('../timeline/ParameterMenu');
    const r = createInputRegion('osc', 'fx', 'opacity');
    anim().copyRegions([r.id]);
    render(<ParameterMenuHost />);
    act(() => useParameterMenuStore.setState({ request: { itemId: 'fx', path: 'enabled', x: 0, y: 0 } }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Paste preset region/ }));
    expect([anim().getTrack('fx', 'enabled'), anim().project!.presetInstances.length]).toEqual([undefined, 1]);
  });
});

describe('the "External inputs" menu entries', () => {
  it('add a region in Live mode and then open it, and learn a mapping outside Live mode', async () => {
    const { externalInputMenu } = await import('./regionMenu');
    const labels = () => externalInputMenu('fx', 'opacity').map((g) => [g.label, g.children?.map((c) => c.label)]);
    expect(labels()).toEqual([['External inputs', ['MIDI input', 'Learn MIDI input', 'OSC input', 'Learn OSC input']]]);
    externalInputMenu('fx', 'opacity')[0]!.children!.find((c) => c.label === 'OSC input')!.onSelect!();
    const made = anim().project!.presetInstances[0]!;
    expect([made.presetType, anim().selectedTimelinePresetInstances]).toEqual(['osc-input', [made.id]]);
    expect(labels()).toEqual([['External inputs', ['MIDI input', 'Learn MIDI input', 'Edit OSC input']]]);
    expect(externalInputMenu('gone', 'opacity')).toEqual([]);
    useAnimationStore.setState({ previewMode: 'animation' });
    expect(labels()).toEqual([['External inputs', ['Learn MIDI input']]]);
  });
});
