// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ControlEvent } from './events';
import type { MidiRegionInput } from './regions';

// The native side, scripted: each poll answers the next queued batch.
const queued: ControlEvent[][] = [];
let sequence = 0;
const status = { sessionId: 's', running: true, midiPortId: 'port', oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null as string | null };
let generation = 1;
async function invoke(command: string): Promise<unknown> {
  if (command === 'discard_control_input_events') return (generation += 1);
  if (command === 'get_control_input_status') return null;
  if (command === 'poll_control_input') return { sessionId: 's', generation, status, events: (queued.shift() ?? []).map((event) => ({ sequence: (sequence += 1), event })) };
  return status;
}
vi.mock('../bridge', () => ({ invoke: (name: string) => invoke(name), listen: async () => () => {}, capabilities: {} }));

const { setHistoryBinding, useHistoryStore } = await import('../history/historyStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useToastStore } = await import('../stores/toastStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { connectInputs, controlSession, disconnectInputs, learning, mappingRuntime, startLearn, startRegionLearn } = await import('./controller');
const { REGION_TEXTS, createInputRegion, editInputRegion, inputOf } = await import('./regions');
const { externalInputMenu, keyframeInputEntries, regionInputEntries } = await import('./regionMenu');
const { OVERLAP_REFUSED } = await import('../timeline/animationStore');
const { useControlMappingStore } = await import('./mappingStore');
const { ExternalInputsInspector } = await import('./ExternalInputsInspector');
const { useDialogStore } = await import('../stores/dialogStore');

const anim = () => useAnimationStore.getState();
const labels = () => [...useHistoryStore.getState().undoStack, useHistoryStore.getState().current].map((e) => e?.label);
type Entry = { label: string; onSelect?: () => void; disabled?: boolean; title?: string; children?: Entry[] };
/** The entry at a path of labels through a menu. */
function entry(menu: Entry[], ...path: string[]): Entry {
  const [label, ...rest] = path;
  const found = menu.find((e) => e.label === label);
  if (!found) throw new Error(`no entry "${label}" among ${menu.map((e) => e.label).join(', ')}`);
  return rest.length ? entry(found.children ?? [], ...rest) : found;
}
const lastToast = () => useToastStore.getState().toasts.at(-1)?.message;
const lastError = () => useErrorBannerStore.getState().entries[0]; // the newest comes first
async function poll(...events: ControlEvent[]) {
  queued.push(events);
  await controlSession.pollOnce();
}

beforeAll(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterAll(() => {
  vi.useRealTimers();
});
afterEach(cleanup);

beforeEach(async () => {
  useControlMappingStore.setState({ bindings: [] });
  setHistoryBinding({ takeSnapshot: () => ({ items: [] }) as never, applySnapshot: async () => {} });
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 0.5, blendMode: 'normal', parameters: {} }] });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  anim().createProject('p', 2, 10);
  useAnimationStore.setState({ previewMode: 'realtime', isAnimationMode: true });
  useHistoryStore.getState().clearHistory();
  useHistoryStore.getState().resetHistory();
  await connectInputs({ id: 'port' }, 9000);
});

describe('learning for input regions', () => {
  it('is refused outside Live mode', async () => {
    useAnimationStore.setState({ previewMode: 'still' });
    await expect(startRegionLearn({ effectId: 'fx', path: 'opacity' }, 'midi', false)).rejects.toThrow(REGION_TEXTS.liveOnly);
    expect(learning()).toBeNull();
  });

  it('assigns the first CC to the region and keeps its relative mode', async () => {
    const r = createInputRegion('midi', 'fx', 'opacity');
    editInputRegion(r.id, 'midi', { ...(inputOf(r) as MidiRegionInput), mode: 'relative', sensitivity: 0.5 });
    await startRegionLearn({ regionId: r.id }, 'midi', false);
    await poll({ kind: 'midi', channel: 2, message: 'note', number: 60, value: 100 }, { kind: 'midi', channel: 2, message: 'cc', number: 12, value: 3 });
    const learned = anim().project!.presetInstances.find((o) => o.id === r.id)!;
    expect((learned.midiInput as { source: unknown }).source).toEqual({ channel: 2, message: 'cc', number: 12, mode: 'relative', sensitivity: 0.5 });
    expect([labels().at(-1), learning(), useToastStore.getState().toasts.at(-1)?.message]).toEqual(['Assigned MIDI input', null, 'MIDI assigned.']);
  });

  it('makes an OSC region for a parameter from the first message at a controls address', async () => {
    await startRegionLearn({ effectId: 'fx', path: 'opacity' }, 'osc', false);
    await poll({ kind: 'osc', address: '/other/fader', value: 0.3 });
    expect(learning()).not.toBeNull();
    await poll({ kind: 'osc', address: '/quorvane/controls/fader', value: 0.3 });
    const made = anim().project!.presetInstances;
    expect(made.map((o) => [o.presetType, (o.oscInput as { source?: unknown }).source])).toEqual([['osc-input', { address: '/quorvane/controls/fader' }]]);
    expect(labels().at(-1)).toBe('Assigned OSC input');
  });
});

describe('learning for a picker whose choices the panel gives', () => {
  const choices = ['viridis', 'magma', 'inferno'];
  const cc = { kind: 'midi', channel: 1, message: 'cc', number: 9, value: 64 } as const;
  beforeEach(() => {
    useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'pixel_sort', name: 'Sort', enabled: true, parameters: { palette: 'magma' } }] });
  });

  it('makes a Live-mode region that steps through the choices', async () => {
    await startRegionLearn({ effectId: 'fx', path: 'palette', valueOptions: choices }, 'midi', false);
    await poll(cc);
    const made = anim().project!.presetInstances;
    expect(made.map((o) => [o.controlValueOptions, o.baselineValue, (o.midiInput as MidiRegionInput).range])).toEqual([[choices, 1, { min: 0, max: 2, invert: false, discrete: true }]]);
    expect(lastToast()).toBe('MIDI assigned.');
  });

  it('makes a mapping whose target keeps the choices outside Live mode', async () => {
    useAnimationStore.setState({ previewMode: 'still', isAnimationMode: false });
    const { startParameterLearn } = await import('./controller');
    await startParameterLearn('fx', 'palette', choices);
    await poll(cc);
    expect(useControlMappingStore.getState().bindings.map((b) => [b.target, b.range, b.midi?.number])).toEqual([
      [{ kind: 'parameter', effectId: 'fx', parameterPath: 'palette', valueOptions: choices }, { min: 0, max: 2, invert: false, discrete: true }, 9],
    ]);
  });
});

describe("the parameter menu's learn outside Live mode", () => {
  it('is refused at once for a parameter that keyframes animate', async () => {
    useAnimationStore.setState({ previewMode: 'still', isAnimationMode: false });
    const { startParameterLearn } = await import('./controller');
    anim().addKeyframe(anim().addTrack('fx', 'opacity').id, 0, 0.2);
    await expect(startParameterLearn('fx', 'opacity')).rejects.toThrow(REGION_TEXTS.parameter);
    expect(learning()).toBeNull();
    await poll({ kind: 'midi', channel: 1, message: 'cc', number: 9, value: 64 });
    expect(useControlMappingStore.getState().bindings).toEqual([]);
  });
});

describe("the parameter menu's learn in Live mode", () => {
  const inputs = () => externalInputMenu('fx', 'opacity');

  it('offers adding and learning each kind, and makes a region from the first CC it learns', async () => {
    expect(entry(inputs(), 'External inputs').children!.map((e) => e.label)).toEqual(['MIDI input', 'Learn MIDI input', 'OSC input', 'Learn OSC input']);
    entry(inputs(), 'External inputs', 'Learn MIDI input').onSelect!();
    await vi.waitFor(() => expect(learning()?.region).toEqual({ effectId: 'fx', path: 'opacity' }));
    expect(entry(inputs(), 'External inputs').children!.map((e) => e.label)).toContain('Cancel MIDI Learn');
    await poll({ kind: 'midi', channel: 3, message: 'cc', number: 21, value: 64 });
    const made = anim().project!.presetInstances;
    expect(made.map((r) => [r.presetType, (r.midiInput as MidiRegionInput).source])).toEqual([['midi-input', { channel: 3, message: 'cc', number: 21, mode: 'absolute' }]]);
    expect([labels().at(-1), lastToast(), learning()]).toEqual(['Assigned MIDI input', 'MIDI assigned.', null]);
    expect(entry(inputs(), 'External inputs').children!.map((e) => e.label)).toEqual(['Edit MIDI input', 'OSC input', 'Learn OSC input']);
  });

  it('cancels a running learn from the menu, so a later message makes nothing', async () => {
    entry(inputs(), 'External inputs', 'Learn OSC input').onSelect!();
    await vi.waitFor(() => expect(learning()).not.toBeNull());
    entry(inputs(), 'External inputs', 'Cancel OSC Learn').onSelect!();
    await poll({ kind: 'osc', address: '/quorvane/controls/fader', value: 0.5 });
    expect([learning(), anim().project!.presetInstances.length]).toEqual([null, 0]);
  });

  it('shows the refusal when the input of that kind is not connected', async () => {
    const port = status.midiPortId;
    Object.assign(status, { midiPortId: null });
    try {
      await connectInputs(null, 9000);
      entry(inputs(), 'External inputs', 'Learn MIDI input').onSelect!();
      await vi.waitFor(() => expect(lastError()).toMatchObject({ title: 'Could not learn MIDI', detail: 'Connect a healthy MIDI input in External Inputs before learning a control.' }));
      expect(learning()).toBeNull();
    } finally {
      Object.assign(status, { midiPortId: port });
    }
  });
});

describe('replacing with an input from the timeline menus', () => {
  const manualKey = () => {
    const track = anim().addTrack('fx', 'opacity', undefined, 0.5);
    return { trackId: track.id, keyframeId: anim().addKeyframe(track.id, 0.5, 0.25)!.id };
  };

  it('turns one manual keyframe into a selected input region in one step', () => {
    const ref = manualKey();
    entry(keyframeInputEntries([ref], anim().project!), 'Replace with MIDI input').onSelect!();
    const [made] = anim().project!.presetInstances;
    expect([made?.presetType, made?.startTime, made?.endTime, anim().getTrack('fx', 'opacity')!.keyframes]).toEqual(['midi-input', 0, 2, []]);
    expect([labels().at(-1), anim().selectedTimelinePresetInstances]).toEqual(['Replaced keyframe with MIDI input', [made!.id]]);
  });

  it.each<[string, () => { trackId: string; keyframeId: string }[], string[]]>([
    ['outside Live mode', () => (useAnimationStore.setState({ previewMode: 'animation' }), [manualKey()]), []],
    ['for two keyframes', () => [manualKey(), { ...manualKey(), keyframeId: anim().addKeyframe(anim().getTrack('fx', 'opacity')!.id, 1, 0.1)!.id }], ['disabled', 'disabled']],
    [
      'for a keyframe a region generated',
      () => {
        const ref = manualKey();
        anim().updateKeyframe(ref.trackId, ref.keyframeId, { presetInstanceId: 'preset-x' });
        return [ref];
      },
      ['disabled', 'disabled'],
    ],
  ])('offers no usable keyframe entry %s', (_name, arrange, expected) => {
    const refs = arrange();
    const entries = keyframeInputEntries(refs, anim().project!);
    expect(entries.map((e) => (e.disabled ? 'disabled' : 'enabled'))).toEqual(expected);
    if (entries.length) expect(entries[0]!.title).toBe(REGION_TEXTS.chooseKeyframe);
  });

  it('replaces a preset region and its keyframes with an input region in one step', () => {
    const pulse = anim().applyPreset('fx', 'opacity', 'pulse', 0.5);
    entry(regionInputEntries([pulse.id], anim().project!), 'Replace with OSC input').onSelect!();
    const p = anim().project!;
    expect(p.presetInstances.map((r) => [r.presetType, r.startTime, r.endTime])).toEqual([['osc-input', 0, 2]]);
    expect(p.tracks.flatMap((t) => t.keyframes)).toEqual([]);
    expect(labels().slice(-2)).toEqual(['Applied animation preset Pulse', 'Added OSC input region']);
  });

  it('leaves the region when the input region is refused, and shows why', () => {
    const pulse = anim().applyPreset('fx', 'opacity', 'pulse', 0.5);
    createInputRegion('midi', 'fx', 'opacity');
    const before = anim().project!;
    entry(regionInputEntries([pulse.id], before), 'Replace with OSC input').onSelect!();
    expect(anim().project!.presetInstances).toEqual(before.presetInstances);
    expect(anim().project!.tracks).toEqual(before.tracks);
    expect(lastError()).toMatchObject({ title: 'Could not replace with OSC input', detail: OVERLAP_REFUSED });
  });

  it.each<[string, () => string[], string | undefined]>([
    ['outside Live mode', () => (useAnimationStore.setState({ previewMode: 'animation' }), [anim().applyPreset('fx', 'opacity', 'pulse', 0.5).id]), REGION_TEXTS.liveOnly],
    ['for an input region', () => [createInputRegion('midi', 'fx', 'opacity').id], undefined],
    ['for two regions', () => [anim().applyPreset('fx', 'opacity', 'pulse', 0.5).id, anim().applyPreset('fx', 'enabled', 'visibility-window', true).id], undefined],
  ])('offers the region entries disabled %s', (_name, arrange, title) => {
    const entries = regionInputEntries(arrange(), anim().project!);
    expect(entries.map((e) => [e.label, e.disabled, e.title])).toEqual([
      ['Replace with MIDI input', true, title],
      ['Replace with OSC input', true, title],
    ]);
  });
});

describe("the parameter menu's MIDI learn outside Live mode", () => {
  const menu = (path = 'opacity') => entry(externalInputMenu('fx', path), 'External inputs').children!.map((e) => e.label);
  const mapping = () => useControlMappingStore.getState().bindings[0];
  beforeEach(() => useAnimationStore.setState({ previewMode: 'still', isAnimationMode: false }));

  it.each<[string, ControlEvent, unknown]>([
    ['opacity', { kind: 'midi', channel: 4, message: 'cc', number: 9, value: 10 }, { channel: 4, message: 'cc', number: 9, mode: 'absolute' }],
    ['enabled', { kind: 'midi', channel: 1, message: 'note', number: 60, value: 100 }, { channel: 1, message: 'note', number: 60, mode: 'button' }],
  ])('makes a mapping of %s from the first fitting control', async (path, event, midi) => {
    expect(menu(path)).toEqual(['Learn MIDI input']);
    entry(externalInputMenu('fx', path), 'External inputs', 'Learn MIDI input').onSelect!();
    await vi.waitFor(() => expect(menu(path)).toEqual(['Cancel MIDI Learn']));
    await poll({ kind: 'midi', channel: 1, message: 'note', number: 1, value: 0 }, event);
    expect(mapping()).toMatchObject({ enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: path }, range: { min: 0, max: 1, invert: false, discrete: path === 'enabled' }, midi });
    expect([labels().at(-1), lastToast(), menu(path)]).toEqual(['Added control mapping', 'MIDI assigned.', ['Relearn MIDI input', 'Remove MIDI input']]);
  });

  it('relearns the control of an existing mapping and keeps its relative mode', async () => {
    entry(externalInputMenu('fx', 'opacity'), 'External inputs', 'Learn MIDI input').onSelect!();
    await vi.waitFor(() => expect(learning()).not.toBeNull());
    await poll({ kind: 'midi', channel: 1, message: 'cc', number: 7, value: 1 });
    const b = mapping()!;
    useControlMappingStore.getState().updateBinding(b.id, { ...b, midi: { ...b.midi!, mode: 'relative', sensitivity: 0.2 } });
    entry(externalInputMenu('fx', 'opacity'), 'External inputs', 'Relearn MIDI input').onSelect!();
    await vi.waitFor(() => expect(learning()?.bindingId).toBe(b.id));
    await poll({ kind: 'midi', channel: 2, message: 'cc', number: 30, value: 65 });
    expect([useControlMappingStore.getState().bindings.length, mapping()!.midi, labels().at(-1)]).toEqual([1, { channel: 2, message: 'cc', number: 30, mode: 'relative', sensitivity: 0.2 }, 'Updated control mapping']);
  });

  it.each<[string, boolean, number, string]>([
    ['keeps a mapping with an OSC side', true, 1, 'Updated control mapping'],
    ['removes a mapping without one', false, 0, 'Removed control mapping'],
  ])('"Remove MIDI input" %s', (_name, withOsc, left, label) => {
    useControlMappingStore.getState().addBinding({
      id: 'm1',
      enabled: true,
      target: { kind: 'parameter', effectId: 'fx', parameterPath: 'opacity' },
      range: { min: 0, max: 1, invert: false, discrete: false },
      midi: { channel: 1, message: 'cc', number: 7, mode: 'absolute' },
      ...(withOsc ? { osc: { address: '/quorvane/controls/m1' } } : {}),
    });
    entry(externalInputMenu('fx', 'opacity'), 'External inputs', 'Remove MIDI input').onSelect!();
    const list = useControlMappingStore.getState().bindings;
    expect([list.length, list[0]?.midi, labels().at(-1), menu()]).toEqual([left, undefined, label, ['Learn MIDI input']]);
  });
});

describe('a learn whose input session ends', () => {
  const opacityMapping = { id: 'm1', enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: 'opacity' }, range: { min: 0, max: 1, invert: false, discrete: false }, osc: { address: '/quorvane/controls/m1' } } as const;
  it.each<[string, () => Promise<void>]>([
    ['the user disconnects', () => disconnectInputs()],
    [
      'the input fails',
      async () => {
        status.error = 'device gone';
        try {
          await poll();
        } finally {
          status.error = null;
        }
      },
    ],
  ])('ends when %s: the first message after connecting again reaches the mappings', async (_name, stop) => {
    useAnimationStore.setState({ previewMode: 'still', isAnimationMode: false });
    useControlMappingStore.getState().addBinding(opacityMapping);
    await startLearn('m1', 'osc', false);
    expect(learning()?.bindingId).toBe('m1');
    await stop();
    expect(learning()).toBeNull();
    await connectInputs({ id: 'port' }, 9000);
    await poll({ kind: 'osc', address: '/quorvane/controls/fader', value: 0.5 });
    expect(useControlMappingStore.getState().bindings[0]!.osc).toEqual({ address: '/quorvane/controls/m1' });
  });
});

describe('a learn whose mapping or region goes', () => {
  const osc = (id: string, path: string) =>
    ({ id, enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: path }, range: { min: 0, max: 1, invert: false, discrete: false }, osc: { address: `/quorvane/controls/${id}` } }) as const;
  it('ends when its mapping is removed: the next message reaches the other mappings', async () => {
    useAnimationStore.setState({ previewMode: 'still', isAnimationMode: false });
    useControlMappingStore.getState().addBinding(osc('m1', 'opacity'));
    useControlMappingStore.getState().addBinding(osc('m2', 'channelOpacity.red'));
    await mappingRuntime.enable();
    await startLearn('m2', 'osc', false);
    useControlMappingStore.getState().removeBinding('m2');
    expect(learning()).toBeNull();
    await poll({ kind: 'osc', address: '/quorvane/controls/m1', value: 0.25 });
    expect(useLayerStackStore.getState().items[0]!.opacity).toBe(0.25);
  });

  it('ends when its region is deleted, and a later control raises no error', async () => {
    const r = createInputRegion('midi', 'fx', 'opacity');
    await startRegionLearn({ regionId: r.id }, 'midi', false);
    anim().deleteRegions([r.id]);
    expect(learning()).toBeNull();
    const errors = useErrorBannerStore.getState().entries.length;
    await poll({ kind: 'midi', channel: 1, message: 'cc', number: 3, value: 20 });
    expect(useErrorBannerStore.getState().entries.length).toBe(errors);
  });
});

describe('the External Inputs panel during a learn from a parameter', () => {
  it.each<[string, 'realtime' | 'still', string, string]>([
    ['an OSC region in Live mode', 'realtime', 'Learn OSC input', 'Send an OSC value…'],
    ['a MIDI mapping outside it', 'still', 'Learn MIDI input', 'Move one fader or knob now…'],
  ])('shows what to move for %s and cancels it', async (_name, mode, learnLabel, text) => {
    useAnimationStore.setState({ previewMode: mode, isAnimationMode: mode !== 'still' });
    useDialogStore.setState({ projectControlsPanelOpen: true });
    render(createElement(ExternalInputsInspector));
    entry(externalInputMenu('fx', 'opacity'), 'External inputs', learnLabel).onSelect!();
    await vi.waitFor(() => screen.getByText(text));
    screen.getByRole('button', { name: learnLabel.includes('OSC') ? 'Cancel OSC Learn' : 'Cancel MIDI Learn' }).click();
    await vi.waitFor(() => expect(screen.queryByText(text)).toBeNull());
    expect(learning()).toBeNull();
  });
});

describe("a parameter's functions button", () => {
  const button = () => screen.getByRole('button', { name: 'Parameter functions for depth' });
  const map = (source: 'midi' | 'osc') =>
    useControlMappingStore.getState().addBinding({
      id: 'm1',
      enabled: true,
      target: { kind: 'parameter', effectId: 'fx', parameterPath: 'depth' },
      range: { min: 0, max: 1, invert: false, discrete: false },
      ...(source === 'midi' ? { midi: { channel: 1, message: 'cc', number: 7, mode: 'absolute' } } : { osc: { address: '/quorvane/controls/m1' } }),
    });

  it('takes the accent colour with a MIDI mapping and loses it when the mapping goes', async () => {
    const { EffectPanelHost } = await import('../components/effects/EffectPanelHost');
    useLayerStackStore.setState({ selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
    render(createElement(EffectPanelHost));
    expect(button().classList.contains('qv-accent')).toBe(false);
    map('midi');
    await vi.waitFor(() => expect(button().classList.contains('qv-accent')).toBe(true));
    useControlMappingStore.setState({ bindings: [] });
    await vi.waitFor(() => expect(button().classList.contains('qv-accent')).toBe(false));
    map('osc');
    await Promise.resolve();
    expect(button().classList.contains('qv-accent')).toBe(false);
  });

  it('takes the accent colour while its learn runs', async () => {
    const { EffectPanelHost } = await import('../components/effects/EffectPanelHost');
    useLayerStackStore.setState({ selectedEffectIds: ['fx'], selectedEffectId: 'fx' });
    render(createElement(EffectPanelHost));
    const { finishLearn, startParameterLearn } = await import('./controller');
    await startParameterLearn('fx', 'depth');
    await vi.waitFor(() => expect(button().classList.contains('qv-accent')).toBe(true));
    finishLearn();
    await vi.waitFor(() => expect(button().classList.contains('qv-accent')).toBe(false));
  });
});
