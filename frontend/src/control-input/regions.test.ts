import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setHistoryBinding, useHistoryStore, type HistorySnapshot } from '../history/historyStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { EXTERNAL_LIMIT_REFUSED, OVERLAP_REFUSED, useAnimationStore } from '../timeline/animationStore';
import { addLiveValueSource, liveRun, liveSampledStack } from '../timeline/playback/liveValues';
import type { PresetInstance } from '../timeline/types';
import { STATUS_TEXT } from './engine';
import type { ControlEvent } from './events';
import { useControlMappingStore } from './mappingStore';
import { REGION_TEXTS, createInputRegion, editInputRegion, inputOf, type MidiRegionInput, type OscRegionInput } from './regions';
import { ControlMappingRuntime } from './runtime';
import { ControlInputSession, type SessionDeps } from './session';

const layer: StackItem = { id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: {} };
const status = (over: Record<string, unknown> = {}) => ({ sessionId: 's', running: true, midiPortId: 'port', oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null, ...over });

// A scripted native side: each poll answers the next queued batch of events.
let queued: ControlEvent[][] = [];
let sessionStatus = status();
let sequence = 0;
const deps: SessionDeps = {
  invoke: async <T,>(command: string) => {
    if (command === 'discard_control_input_events') return 1 as T;
    if (command === 'get_control_input_status') return null as T;
    if (command === 'poll_control_input') {
      const events = (queued.shift() ?? []).map((event) => ({ sequence: (sequence += 1), event }));
      return { sessionId: 's', generation: 1, status: sessionStatus, events } as T;
    }
    return sessionStatus as T;
  },
  setTimeout: () => 0,
  clearTimeout: () => {},
};

let rt: ControlMappingRuntime;
let session: ControlInputSession;
let removeSource: () => void = () => {};
async function connect() {
  session = new ControlInputSession(deps);
  await session.start({ midiPortId: 'port', oscPort: 9000, hasProject: true });
  rt = new ControlMappingRuntime(session);
  await rt.enable();
  removeSource();
  removeSource = addLiveValueSource((values, project, t, _now, run) => rt.regions.apply(values, project, t, run));
}
/** One poll that answers `events`. */
async function poll(...events: ControlEvent[]) {
  queued.push(events);
  await session.pollOnce();
}
const cc = (value: number, number = 7): ControlEvent => ({ kind: 'midi', channel: 1, message: 'cc', number, value });
const osc = (value: number, address = '/quorvane/controls/knob'): ControlEvent => ({ kind: 'osc', address, value });
/** The layer as the Live lane renders it in run `run` at time `t`. */
const frame = (run = 1, t = 0.5) => liveSampledStack(useLayerStackStore.getState().items, t, 0, run)[0]!;
const labels = () => [...useHistoryStore.getState().undoStack, useHistoryStore.getState().current].map((e) => e?.label);
const anim = () => useAnimationStore.getState();
const region = (id: string) => anim().project!.presetInstances.find((r) => r.id === id)!;

function midiRegion(path: string, source: MidiRegionInput['source'], over: Partial<MidiRegionInput> = {}): PresetInstance {
  const r = createInputRegion('midi', 'fx', path);
  editInputRegion(r.id, 'midi', { ...(inputOf(r) as MidiRegionInput), source, ...over });
  return region(r.id);
}
function oscRegion(over: Partial<OscRegionInput> = {}): PresetInstance {
  const r = createInputRegion('osc', 'fx', 'opacity');
  editInputRegion(r.id, 'osc', { ...(inputOf(r) as OscRegionInput), source: { address: '/quorvane/controls/knob' }, ...over });
  return region(r.id);
}
const absolute = { channel: 1, message: 'cc' as const, number: 7, mode: 'absolute' as const };

beforeEach(async () => {
  setHistoryBinding({
    takeSnapshot: () => ({ items: structuredClone(useLayerStackStore.getState().items) }) as unknown as HistorySnapshot,
    applySnapshot: async (s) => useLayerStackStore.getState().setItems(structuredClone(s.items)),
  });
  useLayerStackStore.setState({ items: [structuredClone(layer)] });
  useProjectStore.setState({ currentProject: { name: 'p' }, isLoading: false });
  useControlMappingStore.setState({ bindings: [] });
  anim().createProject('p', 2, 10);
  useAnimationStore.setState({ previewMode: 'realtime', isAnimationMode: true });
  useHistoryStore.getState().clearHistory();
  useHistoryStore.getState().resetHistory();
  queued = [];
  sessionStatus = status();
  await connect();
});

afterEach(() => removeSource());

describe('adding input regions', () => {
  it('spans the project, keeps the current value and the parameter range, and records its step', () => {
    useLayerStackStore.setState({ items: [{ ...structuredClone(layer), opacity: 0.25 }] });
    const m = createInputRegion('midi', 'fx', 'opacity');
    const v = createInputRegion('midi', 'fx', 'enabled');
    const o = createInputRegion('osc', 'fx', 'channelOpacity.red', { ownAddress: true });
    expect([m.startTime, m.endTime, m.baselineValue, m.parameterRange]).toEqual([0, 2, 0.25, { min: 0, max: 1 }]);
    expect(m.midiInput).toEqual({ range: { min: 0, max: 1, invert: false, discrete: false }, mode: 'absolute' });
    expect((v.midiInput as MidiRegionInput).mode).toBe('switch');
    expect(o.oscInput).toEqual({ inputRange: { min: 0, max: 1 }, range: { min: 0, max: 1, invert: false, discrete: false }, source: { address: `/quorvane/controls/${o.id}` } });
    expect(labels().slice(-3)).toEqual(['Added MIDI input region', 'Added MIDI input region', 'Added OSC input region']);
  });

  it.each<[string, () => void, string]>([
    ['outside Live mode', () => useAnimationStore.setState({ previewMode: 'animation' }), REGION_TEXTS.liveOnly],
    ['for a missing layer', () => useLayerStackStore.setState({ items: [] }), REGION_TEXTS.parameter],
    ['without a project duration', () => useAnimationStore.setState({ project: { ...anim().project!, duration: 0 } }), REGION_TEXTS.duration],
    ['over another input on the parameter', () => createInputRegion('osc', 'fx', 'opacity'), OVERLAP_REFUSED],
    [
      'beyond 256 input regions',
      () => {
        const r = createInputRegion('midi', 'fx', 'enabled');
        const p = anim().project!;
        useAnimationStore.setState({ project: { ...p, presetInstances: Array.from({ length: 256 }, (_, i) => ({ ...r, id: `r${i}` })) } });
      },
      EXTERNAL_LIMIT_REFUSED,
    ],
  ])('is refused %s', (_name, arrange, message) => {
    arrange();
    const before = anim().project?.presetInstances.length;
    expect(() => createInputRegion('midi', 'fx', 'opacity')).toThrow(message);
    expect(anim().project?.presetInstances.length).toBe(before);
  });

  it('replaces a selected manual keyframe, and refuses a keyframe of another track or of a region', () => {
    const track = anim().addTrack('fx', 'opacity', undefined, 1);
    const key = anim().addKeyframe(track.id, 0.5, 0.5)!;
    expect(() => createInputRegion('midi', 'fx', 'opacity', { replaceKeyframe: { trackId: 'other', keyframeId: key.id } })).toThrow(REGION_TEXTS.keyframeChanged);
    anim().updateKeyframe(track.id, key.id, { presetInstanceId: 'preset-x' });
    expect(() => createInputRegion('midi', 'fx', 'opacity', { replaceKeyframe: { trackId: track.id, keyframeId: key.id } })).toThrow(REGION_TEXTS.chooseKeyframe);
    anim().updateKeyframe(track.id, key.id, { presetInstanceId: undefined });
    createInputRegion('midi', 'fx', 'opacity', { replaceKeyframe: { trackId: track.id, keyframeId: key.id }, learned: cc(3) });
    expect(anim().getTrack('fx', 'opacity')!.keyframes).toEqual([]);
    expect(labels().at(-1)).toBe('Replaced keyframe with MIDI input');
  });
});

describe('deleting the animation of a parameter', () => {
  it('takes its input region with the track, leaving no region on a missing track', () => {
    const r = createInputRegion('midi', 'fx', 'opacity');
    anim().deleteTrackAnimation(r.trackId);
    expect([anim().project!.tracks.length, anim().project!.presetInstances.length, labels().at(-1)]).toEqual([0, 0, 'Deleted keyframes for opacity']);
  });
});

describe('editing input regions', () => {
  it.each<[string, 'midi' | 'osc', (i: OscRegionInput & MidiRegionInput) => unknown, string]>([
    ['an OSC address outside the controls space', 'osc', (i) => ({ ...i, source: { address: '/quorvane/transport/play' } }), REGION_TEXTS.oscAddress],
    ['a 129-character OSC name', 'osc', (i) => ({ ...i, source: { address: `/quorvane/controls/${'a'.repeat(129)}` } }), REGION_TEXTS.oscAddress],
    ['an empty OSC input range', 'osc', (i) => ({ ...i, inputRange: { min: 1, max: 1 } }), REGION_TEXTS.oscBounds],
    ['an OSC output range beyond the parameter', 'osc', (i) => ({ ...i, range: { ...i.range, max: 2 } }), "OSC range must fit the parameter's supported range and precision."],
    ['a discrete MIDI range on a continuous parameter', 'midi', (i) => ({ ...i, range: { ...i.range, discrete: true } }), "MIDI range must fit the parameter's supported range and precision."],
    // The project file keeps a MIDI source with the members of its mode only.
    ['a relative MIDI source without its sensitivity', 'midi', (i) => ({ ...i, source: { ...absolute, mode: 'relative' } }), 'invalid MIDI source, mode or sensitivity.'],
    ['a sensitivity on an absolute MIDI source', 'midi', (i) => ({ ...i, source: { ...absolute, sensitivity: 0.2 } }), 'invalid MIDI source, mode or sensitivity.'],
    ['a MIDI source member its mode does not name', 'midi', (i) => ({ ...i, source: { ...absolute, label: 'knob' } }), 'invalid MIDI source, mode or sensitivity.'],
  ])('refuses %s and keeps the region', (_name, kind, change, message) => {
    const r = createInputRegion(kind, 'fx', 'opacity');
    expect(() => editInputRegion(r.id, kind, change(inputOf(r) as never) as never)).toThrow(message);
    expect(region(r.id)).toEqual(r);
  });

  it('refuses an unknown region and records "Edited OSC input region"', () => {
    const r = createInputRegion('osc', 'fx', 'opacity');
    expect(() => editInputRegion('nope', 'midi', inputOf(r) as never)).toThrow('This MIDI input region is unavailable.');
    editInputRegion(r.id, 'osc', { ...(inputOf(r) as OscRegionInput), source: { address: '/quorvane/controls/fader_1' } });
    expect(labels().at(-1)).toBe('Edited OSC input region');
  });
});

describe('pasting input regions', () => {
  it('pastes onto a parameter its input fits, and refuses one where it does not', () => {
    const r = oscRegion();
    anim().copyRegions([r.id]);
    const red = anim().addTrack('fx', 'channelOpacity.red', undefined, 1);
    const visible = anim().addTrack('fx', 'enabled', undefined, true);
    expect(() => anim().pasteRegion(visible.id)).toThrow('The copied input region has invalid configuration.');
    anim().pasteRegion(red.id);
    expect(anim().project!.presetInstances.filter((o) => o.trackId === red.id).map((o) => o.oscInput)).toEqual([r.oscInput]);
    expect(labels().at(-1)).toBe('Pasted input region');
  });

  it('makes the pasted region over the whole project from the parameter value it lands on', () => {
    useLayerStackStore.setState({ items: [{ ...structuredClone(layer), channelOpacity: { red: 0.4 } }] });
    const r = oscRegion();
    anim().copyRegions([r.id]);
    anim().setProjectDuration(5);
    const red = anim().addTrack('fx', 'channelOpacity.red', undefined, 0.4);
    anim().pasteRegion(red.id);
    const pasted = anim().project!.presetInstances.find((o) => o.trackId === red.id)!;
    expect([pasted.startTime, pasted.endTime, pasted.baselineValue, pasted.parameterRange]).toEqual([0, 5, 0.4, { min: 0, max: 1 }]);
  });

  it('refuses to paste an input region outside Live mode', () => {
    const r = oscRegion();
    anim().copyRegions([r.id]);
    const red = anim().addTrack('fx', 'channelOpacity.red', undefined, 1);
    useAnimationStore.setState({ previewMode: 'animation' });
    expect(() => anim().pasteRegion(red.id)).toThrow(REGION_TEXTS.liveOnly);
    expect(anim().project!.presetInstances.map((o) => o.id)).toEqual([r.id]);
  });
});

describe('region engines in the Live lane', () => {
  it('picks an absolute CC up from the animated value, then replaces it in every frame of the run', async () => {
    const track = anim().addTrack('fx', 'opacity', undefined, 1);
    anim().addKeyframe(track.id, 0, 0.5);
    const r = midiRegion('opacity', absolute);
    frame(1);
    await poll(cc(0));
    expect([frame(1).opacity, rt.regions.statusOf(r.id)]).toEqual([0.5, 'waiting-for-pickup']);
    expect(STATUS_TEXT[rt.regions.statusOf(r.id)!]).toBe('Waiting for pickup · move to the current value');
    await poll(cc(64));
    expect(frame(1).opacity).toBeCloseTo(64 / 127, 9);
    await poll(cc(127));
    expect([frame(1, 1.5).opacity, rt.regions.statusOf(r.id)]).toEqual([1, 'active']);
    // A new run starts from the track again.
    expect(frame(2).opacity).toBe(0.5);
  });

  it.each<[string, () => void | Promise<void>, string]>([
    ['outside Live mode', () => void useAnimationStore.setState({ previewMode: 'still' }), 'blocked'],
    ['with only OSC connected', () => void (sessionStatus = status({ midiPortId: null })), 'blocked'],
    ['when disabled', () => anim().setRegionsDisabled([anim().project!.presetInstances[0]!.id], true), 'disabled'],
    ['with control off', () => rt.turnOff(), 'blocked'],
    ['with the playhead past its end', () => void useAnimationStore.setState({ project: { ...anim().project!, presetInstances: anim().project!.presetInstances.map((o) => ({ ...o, endTime: 0.2 })) } }), 'blocked'],
  ])('takes no events %s', async (_name, arrange, shown) => {
    const r = midiRegion('opacity', { ...absolute, mode: 'relative', sensitivity: 0.1 });
    anim().setCurrentTime(0.5);
    frame(1);
    await poll();
    await arrange();
    await poll(cc(65));
    expect([frame(1).opacity, rt.regions.statusOf(r.id)]).toEqual([1, shown]);
  });

  it('drives relative encoders, inverted switches and OSC input ranges by the mapping rules', async () => {
    const rel = midiRegion('opacity', { ...absolute, mode: 'relative', sensitivity: 0.1 });
    const vis = midiRegion('enabled', { channel: 1, message: 'cc', number: 9, mode: 'switch' }, { range: { min: 0, max: 1, invert: true, discrete: true } });
    const red = createInputRegion('osc', 'fx', 'channelOpacity.red');
    editInputRegion(red.id, 'osc', { ...(inputOf(red) as OscRegionInput), source: { address: '/quorvane/controls/red' }, inputRange: { min: 0, max: 10 } });
    frame(1);
    await poll(cc(63), cc(64), cc(127, 9), osc(2.5, '/quorvane/controls/red'));
    const f = frame(1);
    expect(f.opacity).toBeCloseTo(0.9, 9);
    expect([f.enabled, f.channelOpacity]).toEqual([false, { red: 0.25, green: 1, blue: 1, alpha: 1 }]);
    expect([rel, vis].map((r) => rt.regions.statusOf(r.id))).toEqual(['active', 'active']);
  });

  it.each([
    // The value beyond the bound of a very narrow range would map far outside 0–1.
    ['below a very narrow range', { min: 0, max: 1e-300 }, -1e10, 0],
    // The width of this range is larger than the largest number.
    ['in the middle of the widest range', { min: -1.7e308, max: 1.7e308 }, 0, 0.5],
  ])('maps an OSC value %s onto the output range and keeps the session', async (_name, inputRange, value, opacity) => {
    const r = oscRegion({ inputRange });
    frame(1);
    await poll(osc(value));
    expect([frame(1).opacity, rt.regions.statusOf(r.id), session.healthy, rt.phase]).toEqual([opacity, 'active', true, 'on']);
  });

  it('joins a colour channel region with the colour\'s other channels as animated', async () => {
    useLayerStackStore.setState({ items: [{ id: 'gen', kind: 'effect', type: 'generative', name: 'Pattern', enabled: true, parameters: { mode: 'generative', patternType: 'checker', colorB: '#204060' } }] });
    const green = anim().addTrack('gen', 'colorB.$green', undefined, 0x40);
    anim().addKeyframe(green.id, 0, 100);
    const r = createInputRegion('midi', 'gen', 'colorB.$red');
    editInputRegion(r.id, 'midi', { ...(inputOf(r) as MidiRegionInput), source: absolute });
    frame(1);
    await poll(cc(16), cc(127));
    expect([r.baselineValue, (frame(1).parameters as Record<string, unknown>).colorB]).toEqual([0x20, '#ff6460']);
  });

  it('ends its values when the stack or the mode changes, and an unlearned region stays blocked', async () => {
    const r = oscRegion();
    const unlearned = createInputRegion('midi', 'fx', 'enabled');
    frame(1);
    await poll(osc(0.5));
    expect(frame(1).opacity).toBe(0.5);
    useLayerStackStore.setState({ items: [structuredClone(layer), { ...structuredClone(layer), id: 'fx2' }] });
    expect(frame(1).opacity).toBe(1);
    await poll(osc(0.25));
    expect(frame(1).opacity).toBe(0.25);
    useAnimationStore.setState({ previewMode: 'animation' });
    useAnimationStore.setState({ previewMode: 'realtime' });
    expect(frame(1).opacity).toBe(1);
    expect([rt.regions.statusOf(r.id), rt.regions.statusOf(unlearned.id)]).toEqual(['active', 'blocked']);
  });

  const maskLayer: StackItem = { id: 'm1', kind: 'effect', type: 'select', enabled: true, parameters: {} };
  it.each<[string, StackItem[], StackItem[]]>([
    ['added inside a mask', [], [maskLayer]],
    ['removed from a mask', [maskLayer], []],
  ])('ends its values when a layer is %s', async (_name, before, after) => {
    useLayerStackStore.setState({ items: [{ ...structuredClone(layer), mask: { children: structuredClone(before) } }] });
    oscRegion();
    frame(1);
    await poll(osc(0.5));
    expect(frame(1).opacity).toBe(0.5);
    useLayerStackStore.setState({ items: [{ ...structuredClone(layer), mask: { children: structuredClone(after) } }] });
    expect(frame(1).opacity).toBe(1);
  });

  it('ends its values when a layer becomes another effect', async () => {
    // Sharpen's threshold runs 0–255, Wireframe's 0–1.
    const sharpen: StackItem = { ...structuredClone(layer), type: 'filter', name: 'Sharpen', parameters: { effectType: 'sharpen', threshold: 0 } };
    useLayerStackStore.setState({ items: [sharpen] });
    const r = createInputRegion('osc', 'fx', 'threshold');
    editInputRegion(r.id, 'osc', { ...(inputOf(r) as OscRegionInput), source: { address: '/quorvane/controls/knob' } });
    const threshold = () => (frame(1).parameters as Record<string, unknown>).threshold;
    threshold();
    await poll(osc(0.5));
    expect(threshold()).toBe(128);
    useLayerStackStore.setState({ items: [{ ...sharpen, name: 'Wireframe', parameters: { effectType: 'wireframe', threshold: 0.15 } }] });
    expect([threshold(), rt.regions.statusOf(r.id)]).toEqual([0.15, 'blocked']);
  });

  it('keeps for a run the value that came in between its play and its first frame, and no older one', async () => {
    oscRegion();
    liveRun.current = 1;
    frame(1);
    await poll(osc(0.5));
    expect(frame(1).opacity).toBe(0.5);
    // Stopped (the controller takes a new serial), then a value, then played again: run 3.
    liveRun.current = 2;
    await poll(osc(0.25));
    liveRun.current = 3;
    expect(frame(3).opacity).toBe(1);
    // Played again; the value comes in before the run renders its first frame.
    liveRun.current = 4;
    await poll(osc(0.75));
    expect([frame(4).opacity, frame(4, 1.5).opacity]).toEqual([0.75, 0.75]);
    liveRun.current = 0;
  });

  it('leaves regions that break the overlap rule blocked', async () => {
    const r = oscRegion();
    const p = anim().project!;
    const copy = { ...structuredClone(r), id: 'copy' };
    useAnimationStore.setState({ project: { ...p, presetInstances: [...p.presetInstances, copy] } });
    frame(1);
    await poll(osc(0.5));
    expect([frame(1).opacity, rt.regions.statusOf(r.id)]).toEqual([1, 'blocked']);
  });
});
