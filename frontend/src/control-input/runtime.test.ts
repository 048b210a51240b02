import { beforeEach, describe, expect, it } from 'vitest';
import { getPlaybackFacts } from '../canvas/autoRender';
import { setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import type { ControlBinding } from './bindings';
import { BATCH_ERROR, type ControlEvent } from './events';
import { useControlMappingStore } from './mappingStore';
import { ControlMappingRuntime, RUNTIME_ERRORS, TransportQueue, parameterNow } from './runtime';
import { ControlInputSession, type SessionDeps } from './session';

const layer: StackItem = { id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: {} };
const opacity: ControlBinding = { id: 'o', enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: 'opacity' }, range: { min: 0, max: 1, invert: false, discrete: false }, osc: { address: '/o' } };
const visibility: ControlBinding = {
  id: 'v', enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: 'enabled' }, range: { min: 0, max: 1, invert: true, discrete: true },
  midi: { channel: 1, message: 'cc', number: 9, mode: 'switch' },
};

const healthy = { sessionId: 's', running: true, midiPortId: null, oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null };
const deps: SessionDeps = {
  invoke: async <T,>(command: string) => (command === 'discard_control_input_events' ? 7 : command === 'get_control_input_status' ? null : healthy) as T,
  setTimeout: () => 0,
  clearTimeout: () => {},
};

let clock = 0;
async function runtime() {
  const session = new ControlInputSession(deps);
  await session.start({ midiPortId: null, oscPort: 9000, hasProject: true });
  const rt = new ControlMappingRuntime(session, () => clock);
  await rt.enable();
  return rt;
}
let sequence = 0;
const send = (rt: ControlMappingRuntime, ...events: ControlEvent[]) => rt.receive(events.map((event) => ({ sequence: (sequence += 1), event })));
const item = () => useLayerStackStore.getState().items[0]!;
const labels = () => [...useHistoryStore.getState().undoStack, useHistoryStore.getState().current].map((e) => e?.label);

beforeEach(() => {
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as unknown as HistorySnapshot,
    applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
  });
  useLayerStackStore.setState({ items: [structuredClone(layer)] });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  useTimelineStore.setState({ previewMode: 'still', project: null });
  useControlMappingStore.setState({ bindings: [opacity, visibility] });
  useHistoryStore.getState().clearHistory();
  useHistoryStore.getState().resetHistory();
  clock = 0;
});

describe('mapping runtime', () => {
  it('applies values as "Controller adjustment" steps, one per gesture of 300 ms', async () => {
    const rt = await runtime();
    send(rt, { kind: 'osc', address: '/o', value: 0.5 });
    clock = 200;
    send(rt, { kind: 'osc', address: '/o', value: 0.25 });
    expect(item().opacity).toBe(0.25);
    expect(labels().filter((l) => l === 'Controller adjustment')).toHaveLength(1);
    clock = 600;
    send(rt, { kind: 'midi', channel: 1, message: 'cc', number: 9, value: 127 });
    expect(item().enabled).toBe(false);
    expect(labels().filter((l) => l === 'Controller adjustment')).toHaveLength(2);
  });

  it('blocks parameter mappings in animation mode, for a vanished layer and for a range beyond the control', async () => {
    const rt = await runtime();
    useTimelineStore.setState({ previewMode: 'animation' });
    expect(rt.statusOf(opacity)).toBe('blocked');
    send(rt, { kind: 'osc', address: '/o', value: 0.5 });
    expect(item().opacity).toBe(1);
    useTimelineStore.setState({ previewMode: 'still' });
    expect(rt.statusOf(opacity)).toBe('active');
    useLayerStackStore.setState({ items: [] });
    send(rt, { kind: 'osc', address: '/o', value: 0.5 });
    expect(rt.phase).toBe('on');
    useLayerStackStore.setState({ items: [structuredClone(layer)] });
    const wide = { ...opacity, range: { ...opacity.range!, max: 2 } };
    useControlMappingStore.setState({ bindings: [wide] });
    send(rt, { kind: 'osc', address: '/o', value: 0.2 });
    expect([item().opacity, rt.statusOf(wide)]).toEqual([1, 'blocked']);
    expect([rt.statusOf(opacity), rt.error]).toEqual(['active', null]);
  });

  it('drives a layer that lies in the mask of another layer', async () => {
    const host: StackItem = { ...structuredClone(layer), id: 'host', mask: { id: 'm', children: [structuredClone(layer)], interpretation: 'luminance', output: { semantic: 'opacity' }, invert: false, disabled: false } };
    useLayerStackStore.setState({ items: [host] });
    const rt = await runtime();
    expect(rt.statusOf(opacity)).toBe('active');
    send(rt, { kind: 'osc', address: '/o', value: 0.5 });
    const masked = (item().mask as { children: StackItem[] }).children[0]!;
    expect([masked.opacity, item().opacity, rt.error]).toEqual([0.5, 1, null]);
  });

  it('leaves a parameter that keyframes or a preset region animate to the animation, in still and Live mode', async () => {
    const rt = await runtime();
    const key = { id: 'k', time: 0, value: 0.3 };
    const cases: [string, { parameterPath: string; effectId?: string; keyframes: unknown[] }, string | null, 'blocked' | 'active'][] = [
      ['keyframes on the path', { parameterPath: 'opacity', keyframes: [key] }, null, 'blocked'],
      ['a preset region on the path', { parameterPath: 'opacity', keyframes: [] }, 't', 'blocked'],
      ['keyframes on another parameter', { parameterPath: 'enabled', keyframes: [key] }, null, 'active'],
      ['an empty track', { parameterPath: 'opacity', keyframes: [] }, null, 'active'],
      ["another layer's keyframes", { parameterPath: 'opacity', effectId: 'other', keyframes: [key] }, null, 'active'],
    ];
    for (const [name, track, regionOn, status] of cases) {
      for (const mode of ['still', 'realtime'] as const) {
        useLayerStackStore.setState({ items: [structuredClone(layer)] });
        const presetInstances = regionOn ? [{ id: 'r', trackId: regionOn, presetType: 'lfo', parameters: {}, startTime: 0, endTime: 1, baselineValue: 1, overflow: 'clamp' }] : [];
        useTimelineStore.setState({ previewMode: mode, project: { id: 'a', tracks: [{ id: 't', effectId: 'fx', ...track }], presetInstances } as never });
        clock += 1000;
        send(rt, { kind: 'osc', address: '/o', value: 0.5 });
        expect([rt.statusOf(opacity), item().opacity], `${name}, ${mode}`).toEqual([status, status === 'blocked' ? 1 : 0.5]);
        expect(rt.error).toBeNull();
      }
    }
  });

  it('ends the session with the batch message when a poll brings 2049 events, changing nothing', async () => {
    const many = Array.from({ length: 2049 }, (_, i) => ({ sequence: i + 1, event: { kind: 'osc', address: '/o', value: 0.5 } }));
    const session = new ControlInputSession({
      ...deps,
      invoke: async <T,>(command: string, args?: Record<string, unknown>) =>
        (command === 'poll_control_input' ? { sessionId: 's', generation: 7, status: healthy, events: many } : await deps.invoke(command, args)) as T,
    });
    await session.start({ midiPortId: null, oscPort: 9000, hasProject: true });
    const rt = new ControlMappingRuntime(session, () => clock);
    await rt.enable();
    await session.pollOnce();
    expect([session.phase, session.error, item().opacity, rt.phase]).toEqual(['stopped', 'Invalid or oversized control input batch.', 1, 'off']);
  });

  it('raises the controller input epoch for each batch that control takes, and only for those', async () => {
    const rt = await runtime();
    const osc = { kind: 'osc', address: '/o', value: 0.5 } as const;
    const steps: [string, () => void, number][] = [
      ['a batch that sets a value', () => send(rt, osc), 1],
      ['a batch that matches no mapping', () => send(rt, { kind: 'osc', address: '/elsewhere', value: 1 }), 1],
      ['an empty batch', () => send(rt), 0],
      ['an oversized batch', () => expect(() => send(rt, ...Array.from({ length: 2049 }, () => osc))).toThrow(BATCH_ERROR), 0],
      ['a batch while control is off', () => (rt.turnOff(), send(rt, osc)), 0],
    ];
    for (const [name, step, raised] of steps) {
      const before = getPlaybackFacts().midiEpoch;
      step();
      expect(getPlaybackFacts().midiEpoch - before, name).toBe(raised);
    }
  });

  it('reads a colour channel target at its stored channel value', () => {
    useLayerStackStore.setState({ items: [{ id: 'gen', kind: 'effect', type: 'generative', name: 'Pattern', enabled: true, parameters: { mode: 'generative', patternType: 'checker', colorB: '#204060' } }] });
    const at = (path: string) => parameterNow({ id: 'c', enabled: true, target: { kind: 'parameter', effectId: 'gen', parameterPath: path } })?.value;
    expect([at('colorB.$red'), at('colorB.$blue')]).toEqual([0x20, 0x60]);
  });

  it('keeps an absolute fader on a colour alpha, which the colour stores as a byte, picked up step by step', async () => {
    const tiles: StackItem = { id: 'G', kind: 'effect', type: 'distortion', name: 'Tiles', enabled: true, parameters: { effectType: 'glass_tiles', bevelColor: [255, 255, 255, 0] } };
    const alpha: ControlBinding = {
      id: 'a', enabled: true, target: { kind: 'parameter', effectId: 'G', parameterPath: 'bevelColor.$alpha' }, range: { min: 0, max: 1, invert: false, discrete: false },
      midi: { channel: 2, message: 'cc', number: 20, mode: 'absolute' },
    };
    useLayerStackStore.setState({ items: [tiles] });
    useControlMappingStore.setState({ bindings: [alpha] });
    const rt = await runtime();
    const bytes: number[] = [];
    for (let v = 0; v <= 127; v += 1) {
      send(rt, { kind: 'midi', channel: 2, message: 'cc', number: 20, value: v });
      bytes.push((item().parameters as { bevelColor: number[] }).bevelColor[3]!);
    }
    expect(bytes).toEqual(Array.from({ length: 128 }, (_, v) => Math.round((v / 127) * 255)));
    expect([rt.statusOf(alpha), rt.error]).toEqual(['active', null]);
  });

  it('refuses to enable while the editor is busy or without a healthy session', async () => {
    useProjectStore.setState({ isLoading: true });
    await expect(runtime()).rejects.toThrow(RUNTIME_ERRORS.busy);
    useProjectStore.setState({ isLoading: false });
    const rt = new ControlMappingRuntime(new ControlInputSession(deps));
    await expect(rt.enable()).rejects.toThrow(RUNTIME_ERRORS.unhealthy);
    expect(() => {
      rt.claim('a');
      rt.claim('b');
    }).toThrow(RUNTIME_ERRORS.owner);
  });
});

describe('mapping store', () => {
  it('records each edit as its history step and refuses unknown ids and identity changes', () => {
    const store = useControlMappingStore.getState();
    useControlMappingStore.setState({ bindings: [] });
    store.addBinding(opacity);
    store.updateBinding('o', { ...opacity, enabled: false });
    expect(() => store.updateBinding('x', opacity)).toThrow('Control mapping is unavailable.');
    expect(() => store.updateBinding('o', { ...opacity, id: 'p' })).toThrow("A control mapping's identity cannot be changed.");
    expect(() => store.addBinding({ ...opacity, id: 'p' })).toThrow('Binding 2: target is already assigned.');
    store.removeBinding('o');
    expect(labels().slice(-3)).toEqual(['Added control mapping', 'Updated control mapping', 'Removed control mapping']);
    expect(useControlMappingStore.getState().bindings).toEqual([]);
  });
});

describe('transport requests', () => {
  it('run one at a time: a newer request replaces a pending one and a pause cancels a pending play', async () => {
    const queue = new TransportQueue();
    const ran: string[] = [];
    queue.request(() => ran.push('first'), 'other');
    queue.request(() => ran.push('play'), 'play');
    queue.request(() => ran.push('pause'), 'pause');
    queue.request(() => ran.push('start'), 'other');
    await new Promise((r) => setTimeout(r, 0));
    expect(ran).toEqual(['first', 'start']);
  });
});
