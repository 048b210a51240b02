import { describe, expect, it } from 'vitest';
import { bindingErrors, type ControlBinding } from './bindings';
import { runBatch, type BindingState, type EngineView, type TargetNow } from './engine';
import { BATCH_ERROR, type ControlEvent } from './events';
import { learnedEvent, withLearned, type LearnKind } from './learn';
import { buttonBehaviors, targetLabel } from './mappingLabels';
import { ControlInputSession, IDLE_STATUS, SESSION_ERRORS, type SessionDeps } from './session';
import type { StackItem } from '../stores/layerStackStore';
import { endDocumentEpoch, replacingDocument } from '../documents/documentReplacement';

const param = (path = 'threshold') => ({ kind: 'parameter' as const, effectId: 'fx', parameterPath: path });
const range = { min: 0, max: 100, invert: false, discrete: false };
const binding = (over: Partial<ControlBinding> = {}): ControlBinding => ({ id: 'b1', enabled: true, target: param(), range, ...over });

describe('binding validation', () => {
  it.each<[string, unknown[], string[]]>([
    ['a duplicate id', [binding(), binding({ target: param('other') })], ['Binding 2: duplicate binding ID.']],
    ['a visibility range other than 0–1', [binding({ target: param('enabled'), range: { min: 0, max: 2, invert: false, discrete: true } })], ['Binding 1: visibility requires a binary 0–1 range.']],
    ['a range on a transport target', [binding({ target: { kind: 'transport', action: 'play' } })], ['Binding 1: transport actions do not accept numeric ranges.']],
    ['an OSC pattern', [binding({ osc: { address: '/quorvane/*' } })], ['Binding 1: OSC requires an exact address without patterns.']],
    ['a target used twice', [binding(), binding({ id: 'b2' })], ['Binding 2: target is already assigned.']],
    ['a prototype path', [binding({ target: param('a.__proto__') })], ['Binding 1: invalid fixed target or parameter path.']],
    ['a note on a numeric parameter', [binding({ midi: { channel: 1, message: 'note', number: 1, mode: 'absolute' } })], ['Binding 1: invalid MIDI source, mode or sensitivity.']],
    ['a relative encoder without its sensitivity', [binding({ midi: { channel: 1, message: 'cc', number: 1, mode: 'relative' } })], ['Binding 1: invalid MIDI source, mode or sensitivity.']],
    ['a discrete range with fractions', [binding({ range: { min: 0.5, max: 2, invert: false, discrete: true } })], ['Binding 1: invalid finite range or discrete bounds.']],
    ['a spaced id', [binding({ id: ' b' })], ['Binding 1: invalid identity or enabled state.']],
    ['a valid list', [binding({ midi: { channel: 16, message: 'cc', number: 127, mode: 'relative', sensitivity: 1 } }), { id: 't', enabled: false, target: { kind: 'transport', action: 'loop' }, osc: { address: '/quorvane/transport/loop' } }], []],
  ])('%s', (_name, list, errors) => {
    expect(bindingErrors(list)).toEqual(errors);
  });

  it('refuses more than 256 bindings', () => {
    expect(bindingErrors(Array.from({ length: 257 }, (_, i) => binding({ id: `b${i}`, target: param(`p${i}`) })))).toEqual(['Expected at most 256 bindings.']);
  });
});

function engine(b: ControlBinding, target: TargetNow) {
  const states = new Map<string, BindingState>();
  const fired: unknown[] = [];
  const view: EngineView = { parameter: () => target, transportEligible: () => true };
  const send = (...events: ControlEvent[]) => {
    const r = runBatch([b], states, events, view);
    for (const u of r.updates.values()) target.value = u.value;
    fired.push(...r.transport);
    return r;
  };
  return { send, fired, states, target };
}
const cc = (value: number, number = 7): ControlEvent => ({ kind: 'midi', channel: 1, message: 'cc', number, value });
const note = (value: number): ControlEvent => ({ kind: 'midi', channel: 1, message: 'note', number: 60, value });

describe('binding engine', () => {
  const absolute = binding({ midi: { channel: 1, message: 'cc', number: 7, mode: 'absolute' } });

  it.each<[string, number[], number]>([
    ['far from the value', [0, 10], 50],
    ['within 1/127 of it', [0, 63], (63 / 127) * 100],
    ['crossing it', [0, 100], (100 / 127) * 100],
  ])('an absolute CC picks up only once it reaches the value (%s)', (_name, values, expected) => {
    const e = engine(absolute, { min: 0, max: 100, discrete: false, value: 50 });
    for (const v of values) e.send(cc(v));
    expect(e.target.value).toBeCloseTo(expected, 9);
  });

  // A mapping of 50–100 while the value sits at 20, below it: the fader can never reach the
  // value itself, so its end nearest the value stands for it.
  it.each<[string, number, boolean, number[], number]>([
    ['below the range: the bottom end', 20, false, [10, 0], 50],
    ['below the range, inverted: the top end', 20, true, [120, 127], 50],
    ['above the range: the top end', 150, false, [100, 127], 100],
    ['below the range: nothing before the end', 20, false, [30, 10, 2], 20],
  ])('an absolute CC on a value outside the mapping picks up at the nearest end (%s)', (_name, value, invert, values, expected) => {
    const e = engine(binding({ range: { min: 50, max: 100, invert, discrete: false }, midi: absolute.midi }), { min: 0, max: 200, discrete: false, value });
    for (const v of values) e.send(cc(v));
    expect(e.target.value).toBeCloseTo(expected, 9);
  });

  it('a relative encoder sending 65 with sensitivity 0.1 on 0–100 adds 10, and 64 does nothing', () => {
    const e = engine(binding({ midi: { channel: 1, message: 'cc', number: 7, mode: 'relative', sensitivity: 0.1 } }), { min: 0, max: 100, discrete: false, value: 20 });
    e.send(cc(65));
    expect(e.target.value).toBeCloseTo(30, 9);
    expect(e.send(cc(64)).updates.size).toBe(0);
  });

  it('a relative encoder on a discrete parameter adds up steps smaller than one', () => {
    // Four choices, index 0–3: each tick moves 0.3 of a choice.
    const e = engine(binding({ range: { min: 0, max: 3, invert: false, discrete: true }, midi: { channel: 1, message: 'cc', number: 7, mode: 'relative', sensitivity: 0.1 } }), { min: 0, max: 3, discrete: true, value: 0 });
    const seen = [1, 2, 3, 4].map(() => (e.send(cc(65)), e.target.value));
    expect(seen).toEqual([0, 1, 1, 1]);
    e.send(cc(65), cc(65));
    expect(e.target.value).toBe(2);
  });

  it.each<[string, ControlBinding['midi'], boolean, ControlEvent[], number]>([
    ['an inverted switch turns the layer off on 127', { channel: 1, message: 'cc', number: 7, mode: 'switch' }, true, [cc(127)], 0],
    ['a switch turns it on on 127', { channel: 1, message: 'cc', number: 7, mode: 'switch' }, false, [cc(127)], 1],
    ['a button toggles on each press', { channel: 1, message: 'note', number: 60, mode: 'button' }, false, [note(127), note(0), note(127), note(0), note(127)], 0],
  ])('visibility: %s', (_name, midi, invert, events, expected) => {
    const e = engine(binding({ target: param('enabled'), range: { min: 0, max: 1, invert, discrete: true }, midi }), { min: 0, max: 1, discrete: true, value: 1 });
    e.send(...events);
    expect(e.target.value).toBe(expected);
  });

  it('OSC maps 0–1 onto the range, inverted when asked, and the last value in a batch wins', () => {
    const e = engine(binding({ osc: { address: '/quorvane/controls/b1' } }), { min: 0, max: 100, discrete: false, value: 0 });
    const r = e.send({ kind: 'osc', address: '/quorvane/controls/b1', value: 0.2 }, { kind: 'osc', address: '/quorvane/controls/b1', value: 0.5 });
    expect([...r.updates.values()].map((u) => u.value)).toEqual([50]);
    const inv = engine(binding({ osc: { address: '/a' }, range: { ...range, invert: true } }), { min: 0, max: 100, discrete: false, value: 0 });
    inv.send({ kind: 'osc', address: '/a', value: 2 });
    expect(inv.target.value).toBe(0);
  });

  it.each<[string, NonNullable<ControlBinding['midi']>['mode'], ControlEvent[], unknown[]]>([
    ['a button fires on each press', 'button', [note(100), note(100), note(0), note(1)], [{ action: 'playPause' }, { action: 'playPause' }]],
    ['a switch fires on every change with its state', 'switch', [note(127), note(0)], [{ action: 'playPause', active: true }, { action: 'playPause', active: false }]],
  ])('transport: %s', (_name, mode, events, fired) => {
    const e = engine({ id: 't', enabled: true, target: { kind: 'transport', action: 'playPause' }, midi: { channel: 1, message: 'note', number: 60, mode } }, { min: 0, max: 1, discrete: true, value: 0 });
    e.send(...events);
    expect(e.fired).toEqual(fired);
  });

  it('refuses 2049 events or an invalid one and changes nothing', () => {
    const e = engine(absolute, { min: 0, max: 100, discrete: false, value: 50 });
    expect(() => e.send(...Array.from({ length: 2049 }, () => cc(64)))).toThrow(BATCH_ERROR);
    expect(() => e.send(cc(64), { kind: 'midi', channel: 17, message: 'cc', number: 7, value: 1 } as ControlEvent)).toThrow(BATCH_ERROR);
    expect([e.target.value, e.states.size]).toEqual([50, 0]);
  });
});

// A scripted native side: each command answers from a queue (or a function of the call).
function scripted(answers: Record<string, unknown[]>) {
  const calls: [string, unknown][] = [];
  const timers: (() => void)[] = [];
  const deps: SessionDeps = {
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      const queue = answers[command];
      if (!queue || queue.length === 0) return null as T;
      const next = queue.shift();
      if (next instanceof Error) throw next;
      return next as T;
    },
    setTimeout: (fn) => timers.push(fn),
    clearTimeout: () => {},
  };
  return { deps, calls, timers };
}
const status = (over = {}) => ({ sessionId: 's1', running: true, midiPortId: 'p', oscPort: null, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null, ...over });
const poll = (generation: number, events: { sequence: number; event: ControlEvent }[] = [], st = status()) => ({ sessionId: 's1', generation, status: st, events });

describe('control input session', () => {
  it.each<[string, { midiPortId: string | null; oscPort: number | null; hasProject: boolean }, string]>([
    ['without a project', { midiPortId: 'p', oscPort: null, hasProject: false }, SESSION_ERRORS.noProject],
    ['without a device or port', { midiPortId: null, oscPort: null, hasProject: true }, SESSION_ERRORS.noSource],
    ['with port 0', { midiPortId: null, oscPort: 0, hasProject: true }, SESSION_ERRORS.badPort],
  ])('refuses a start %s', async (_name, config, message) => {
    await expect(new ControlInputSession(scripted({}).deps).start(config)).rejects.toThrow(message);
  });

  it('shows the refusal of a start in place of the failure of the start before it, until a start succeeds', async () => {
    const inUse = 'Cannot bind OSC loopback port 9000: Address already in use (os error 98)';
    const native = scripted({ get_control_input_status: [null, null], start_control_input: [new Error(inUse), status({ midiPortId: null, oscPort: 9001 })] });
    const session = new ControlInputSession(native.deps);
    const shown: (string | null)[] = [];
    for (const port of [9000, 0, 9001]) {
      await session.start({ midiPortId: null, oscPort: port, hasProject: true }).catch(() => undefined);
      shown.push(session.error);
    }
    expect(shown).toEqual([inUse, SESSION_ERRORS.badPort, null]);
  });

  it('stops a session the native side still reports, polls, drops old sequences and fails on a stale generation', async () => {
    const ev = (sequence: number, value: number) => ({ sequence, event: cc(value) });
    const native = scripted({
      get_control_input_status: [status({ sessionId: 'old' })],
      start_control_input: [status()],
      poll_control_input: [poll(1, [ev(1, 10), ev(2, 20)]), poll(1, [ev(2, 20), ev(3, 30)]), poll(2)],
    });
    const session = new ControlInputSession(native.deps);
    const seen: number[] = [];
    session.onEvents = (events) => seen.push(...events.map((e) => e.sequence));
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    expect(native.calls.slice(0, 3).map((c) => c[0])).toEqual(['get_control_input_status', 'stop_control_input', 'start_control_input']);
    expect(native.calls[1]![1]).toEqual({ sessionId: 'old' });
    await session.pollOnce();
    await session.pollOnce();
    expect(seen).toEqual([1, 2, 3]);
    await session.pollOnce();
    expect([session.phase, session.error]).toEqual(['stopped', SESSION_ERRORS.stale]);
    expect(native.calls[native.calls.length - 1]).toEqual(['stop_control_input', { sessionId: 's1' }]);
  });

  it('also stops a session the native side keeps after it stopped by itself, before starting', async () => {
    const stopped = status({ sessionId: 'old', running: false, error: 'Control input queue overflowed; stop and re-enable input.' });
    const native = scripted({ get_control_input_status: [stopped], start_control_input: [status()] });
    await new ControlInputSession(native.deps).start({ midiPortId: 'p', oscPort: null, hasProject: true });
    expect(native.calls.map((c) => c[0])).toEqual(['get_control_input_status', 'stop_control_input', 'start_control_input']);
    expect(native.calls[1]![1]).toEqual({ sessionId: 'old' });
  });

  it('shows only the new connection in the monitor once it reconnects (its events number from 1 again)', async () => {
    const ev = (sequence: number, value: number) => ({ sequence, event: cc(value) });
    const native = scripted({
      get_control_input_status: [null, null],
      start_control_input: [status(), status({ sessionId: 's2' })],
      poll_control_input: [poll(0, [ev(1, 10), ev(2, 20)]), { ...poll(0, [ev(1, 99)]), sessionId: 's2', status: status({ sessionId: 's2' }) }],
    });
    const session = new ControlInputSession(native.deps);
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await session.pollOnce();
    await session.stop();
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await session.pollOnce();
    expect(session.events).toEqual([ev(1, 99)]);
  });

  // The editor ends the session with its document: a poll of it fails then, and that is no
  // input failure to show. A failed poll of the document still open keeps its error.
  it.each<[string, (poll: () => Promise<void>) => Promise<void>, string | null]>([
    ['while the document closes or another opens', (p) => replacingDocument(p), null],
    ['after another document took its place', async (p) => (endDocumentEpoch(), await p()), null],
    ['of the document still open', (p) => p(), 'Stale or unavailable control input session.'],
  ])('ends without an error a session whose poll fails %s', async (_name, around, error) => {
    const native = scripted({ get_control_input_status: [null], start_control_input: [status()], poll_control_input: [new Error('Stale or unavailable control input session.')] });
    const session = new ControlInputSession(native.deps);
    const stopped: (string | null)[] = [];
    session.onStopped = (e) => stopped.push(e);
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await around(() => session.pollOnce());
    expect([session.phase, session.error, stopped]).toEqual(['stopped', error, [error]]);
  });

  it('reports the idle status once stopped, and a second stop asks the native side for nothing', async () => {
    const native = scripted({ get_control_input_status: [null], start_control_input: [status()], poll_control_input: [poll(1)] });
    const session = new ControlInputSession(native.deps);
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await session.pollOnce();
    await session.stop();
    expect([session.phase, session.status, session.sessionId, session.healthy]).toEqual(['stopped', IDLE_STATUS, null, false]);
    const calls = native.calls.length;
    await session.stop();
    expect(native.calls.length).toBe(calls);
  });

  it.each([
    ['active mappings, a poll of 10 ms', true, 10, 7],
    ['active mappings, a poll longer than the interval', true, 25, 0],
    ['no active mappings, a poll of 10 ms', false, 10, 90],
  ])('keeps the poll cadence from start to start: %s', async (_name, active, pollMs, delay) => {
    let clock = 0;
    const delays: number[] = [];
    const native = scripted({ get_control_input_status: [null], start_control_input: [status()], poll_control_input: [poll(1)] });
    const invoke = native.deps.invoke;
    const session = new ControlInputSession({
      ...native.deps,
      invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
        if (command === 'poll_control_input') clock += pollMs;
        return invoke<T>(command, args);
      },
      setTimeout: (_fn, ms) => delays.push(ms),
      now: () => clock,
    });
    session.activeMappings = () => active;
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await session.pollOnce();
    expect(delays).toEqual([active ? 17 : 100, delay]);
  });

  it('drops, without failing, a poll that overlapped an input boundary and answered the generation before it', async () => {
    const native = scripted({ get_control_input_status: [null], start_control_input: [status()], poll_control_input: [poll(1), poll(2)], discard_control_input_events: [2] });
    let answer!: (v: unknown) => void;
    const session: ControlInputSession = new ControlInputSession({
      ...native.deps,
      invoke: <T,>(command: string, args?: Record<string, unknown>) =>
        command === 'poll_control_input' && session.generation === 1 ? new Promise<T>((r) => (answer = r as (v: unknown) => void)) : native.deps.invoke<T>(command, args),
    });
    const seen: number[] = [];
    session.onEvents = (events) => seen.push(...events.map((e) => e.sequence));
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await session.pollOnce();
    const late = session.pollOnce();
    await session.discard();
    answer(poll(1, [{ sequence: 5, event: cc(9) }]));
    await late;
    await session.pollOnce();
    expect([session.phase, session.error, seen, session.generation]).toEqual(['running', null, [], 2]);
  });

  // A poll sent before a boundary that the native side takes after it answers the boundary's
  // generation: the events it took from the queue came after the boundary, whether the
  // boundary's own answer comes before the poll's or after it. Each boundary raises the
  // generation by one, so with two asked for, only the second one's generation is new.
  it.each<[string, number, number, 'boundary' | 'poll', number[]]>([
    ['answered after the boundary: its events reach the monitor and the mappings', 1, 2, 'boundary', [5]],
    ['answered before the boundary: its events reach the monitor and the mappings', 1, 2, 'poll', [5]],
    ['answered before the newer of two boundaries, with its generation: kept', 2, 3, 'poll', [5]],
    ['answered before the newer of two boundaries, with the older one: dropped without failing', 2, 2, 'poll', []],
  ])('a poll that overlapped an input boundary and answered the generation after it, %s', async (_name, boundaries, generation, first, kept) => {
    const native = scripted({ get_control_input_status: [null], start_control_input: [status()], poll_control_input: [poll(1), poll(1 + boundaries)] });
    const held = new Map<string, ((v: unknown) => void)[]>();
    const hold = <T,>(command: string) => new Promise<T>((r) => held.set(command, [...(held.get(command) ?? []), r as (v: unknown) => void]));
    const session: ControlInputSession = new ControlInputSession({
      ...native.deps,
      invoke: <T,>(command: string, args?: Record<string, unknown>) =>
        command === 'discard_control_input_events' || (command === 'poll_control_input' && session.generation === 1) ? hold<T>(command) : native.deps.invoke<T>(command, args),
    });
    const seen: number[] = [];
    session.onEvents = (events) => seen.push(...events.map((e) => e.sequence));
    await session.start({ midiPortId: 'p', oscPort: null, hasProject: true });
    await session.pollOnce();
    const late = session.pollOnce();
    const asked = Array.from({ length: boundaries }, () => session.discard());
    const answerBoundaries = async () => {
      held.get('discard_control_input_events')!.forEach((answer, i) => answer(2 + i));
      await Promise.all(asked);
    };
    const answerPoll = async () => {
      held.get('poll_control_input')![0]!(poll(generation, [{ sequence: 5, event: cc(9) }]));
      await late;
    };
    for (const answer of first === 'boundary' ? [answerBoundaries, answerPoll] : [answerPoll, answerBoundaries]) await answer();
    await session.pollOnce();
    expect([session.phase, session.error, seen, session.events.map((e) => e.sequence), session.generation]).toEqual(['running', null, kept, kept, 1 + boundaries]);
  });

  it('keeps events from the runtime while events were dropped, and needs a larger generation to discard', async () => {
    const native = scripted({
      get_control_input_status: [status({ running: false, sessionId: null })],
      start_control_input: [status()],
      poll_control_input: [poll(4, [{ sequence: 1, event: cc(1) }], status({ droppedEvents: 2 })), poll(4)],
      discard_control_input_events: [4],
    });
    const session = new ControlInputSession(native.deps);
    let delivered = 0;
    session.onEvents = () => (delivered += 1);
    await session.start({ midiPortId: null, oscPort: 9000, hasProject: true });
    await session.pollOnce();
    expect([delivered, session.events.length]).toEqual([0, 1]);
    await expect(session.discard()).rejects.toThrow(SESSION_ERRORS.unhealthy);
    await session.pollOnce();
    await expect(session.discard()).rejects.toThrow(SESSION_ERRORS.badGeneration);
  });
});

describe('learning a source', () => {
  const seq = (...events: unknown[]) => events.map((event, i) => ({ sequence: i + 1, event: event as ControlEvent }));
  const note = { kind: 'midi', channel: 2, message: 'note', number: 40, value: 100 };
  const cc = { kind: 'midi', channel: 3, message: 'cc', number: 7, value: 0 };
  it.each<[string, LearnKind, boolean, unknown[], unknown]>([
    ['a CC for a fader', 'midi', false, [note, cc], cc],
    ['a pressed note for a button', 'midi', true, [{ ...note, value: 0 }, note], note],
    ['no note for a fader', 'midi', false, [note], null],
    ['no channel 17', 'midi', false, [{ ...cc, channel: 17 }], null],
    ['the first exact OSC address', 'osc', false, [cc, { kind: 'osc', address: '/fader/*', value: 1 }, { kind: 'osc', address: '/fader/1', value: 0.2 }], { kind: 'osc', address: '/fader/1', value: 0.2 }],
    ['no MIDI for OSC', 'osc', true, [note], null],
  ])('takes %s', (_name, kind, toggle, events, taken) => {
    expect(learnedEvent(seq(...events), { bindingId: 'b1', kind, toggle })).toEqual(taken);
  });

  it('keeps the mapping mode and sensitivity and sets the OSC address', () => {
    const relative = binding({ midi: { channel: 1, message: 'cc', number: 1, mode: 'relative', sensitivity: 0.5 }, osc: { address: '/old' } });
    expect(withLearned(relative, cc as ControlEvent, false).midi).toEqual({ channel: 3, message: 'cc', number: 7, mode: 'relative', sensitivity: 0.5 });
    expect(withLearned(binding({ target: param('enabled') }), note as ControlEvent, true).midi?.mode).toBe('button');
    const osc = withLearned(relative, { kind: 'osc', address: '/new', value: 1 }, false);
    expect([osc.osc, osc.midi]).toEqual([{ address: '/new' }, relative.midi]);
    expect(bindingErrors([osc])).toEqual([]);
  });
});

describe('mapping rows', () => {
  const stack = [{ id: 'fx', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: {} }] as StackItem[];
  it.each<[string, ControlBinding, string]>([
    ['a known target', binding(), 'Blur / Threshold'],
    ['a parameter the layer no longer offers', binding({ target: param('gone') }), 'Unavailable parameter'],
    ['a removed layer', binding({ target: { kind: 'parameter', effectId: 'Blur', parameterPath: 'radius' } }), 'Unavailable layer · radius'],
    ['a transport action', binding({ target: { kind: 'transport', action: 'end' } }), 'Playback · Jump to end'],
  ])('label %s', (_name, b, label) => {
    expect(targetLabel(b, new Map([['parameter:["fx","threshold"]', 'Blur / Threshold']]), stack)).toBe(label);
  });

  it.each<[ControlBinding['target'], string[]]>([
    [param('enabled'), ['Latching button · 0 / 127', 'Switch · 127 Visible / 0 Hidden']],
    [{ kind: 'transport', action: 'playPause' }, ['Momentary button', 'Switch · 127 Play / 0 Pause']],
    [{ kind: 'transport', action: 'loop' }, ['Momentary button', 'Switch · 127 On / 0 Off']],
  ])('button behaviours of %j', (target, labels) => {
    expect(buttonBehaviors(target).map((o) => o.label)).toEqual(labels);
  });
});
