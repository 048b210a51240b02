import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ControlEvent } from './events';
import type { MidiRegionInput } from './regions';

// The native side, scripted: each poll answers the next queued batch.
const queued: ControlEvent[][] = [];
let sequence = 0;
const status = { sessionId: 's', running: true, midiPortId: 'port', oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null };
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
const { useAnimationStore } = await import('../timeline/animationStore');
const { connectInputs, controlSession, learning, startRegionLearn } = await import('./controller');
const { REGION_TEXTS, createInputRegion, editInputRegion, inputOf } = await import('./regions');

const anim = () => useAnimationStore.getState();
const labels = () => [...useHistoryStore.getState().undoStack, useHistoryStore.getState().current].map((e) => e?.label);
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

beforeEach(async () => {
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
