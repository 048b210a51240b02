// @vitest-environment happy-dom
// Driver, control-input and audio-control methods: every member a call names takes effect, and
// a call that cannot do what it names fails instead of answering success.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { handlers, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { stopClientWork } = await import('./requests');
const { installAudio, currentAudioSource } = await import('../audio/audioRuntime');
const { useControlMappingStore } = await import('../control-input/mappingStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');

setLogForwarder(async () => null);
installAudio();

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

beforeEach(() => {
  resetFakeBridge();
  useTimelineStore.getState().pause();
  useTimelineStore.setState({ project: null, audioSource: null, previewMode: 'still', isAnimationMode: false });
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'invert', parameters: { depth: 0.5 } }], selectedEffectIds: [], selectedEffectId: null });
  useControlMappingStore.getState().setBindingsFromProject([]);
});

describe('update_driver', () => {
  it('applies every member its updates name, the base value included', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const applied = (await call('apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 0, endTime: 2 })) as { instance: { id: string } };
    const region = () => useTimelineStore.getState().project!.presetInstances.find((r) => r.id === applied.instance.id)!;
    const cases: [string, unknown][] = [
      ['baselineValue', 0.2],
      ['name', 'Wobble'],
      ['loop', true],
      ['disabled', true],
    ];
    for (const [member, value] of cases) {
      const answer = (await call('update_driver', { id: applied.instance.id, updates: { [member]: value } })) as { instance: Record<string, unknown> };
      expect(answer.instance[member], member).toEqual(value);
      expect((region() as unknown as Record<string, unknown>)[member], member).toEqual(value);
    }
  });
});

describe('list_creative_devices', () => {
  it('answers the MIDI ports as the inputs panel lists them, and fails on a port list that is not a list', async () => {
    handlers.set('list_audio_input_devices', () => [{ id: 'mic', label: 'Mic' }]);
    handlers.set('list_control_midi_ports', () => [{ id: 'p1', name: 'Pad' }, { id: 2, name: 'Broken' }, { name: 'No id' }]);
    expect(await call('list_creative_devices')).toEqual({ audio: [{ id: 'mic', label: 'Mic' }], midi: [{ id: 'p1', name: 'Pad' }] });
    handlers.set('list_control_midi_ports', () => ({ ports: [] }));
    await expect(call('list_creative_devices')).rejects.toThrow('Invalid MIDI device response');
  });
});

describe('edit_input_region', () => {
  const GLOW = { id: 'glow', kind: 'effect' as const, type: 'glow', parameters: { intensity: 0.75, tint: '#ff8000' } };
  const SOURCE = { channel: 1, message: 'cc', number: 7, mode: 'absolute' };
  const LEARNED = { source: SOURCE, range: { min: 0, max: 1, invert: false, discrete: false }, mode: 'absolute' };

  async function midiRegion(): Promise<string> {
    useTimelineStore.getState().createProject('A', 4, 30);
    useTimelineStore.setState({ previewMode: 'realtime' });
    useLayerStackStore.setState({ items: [GLOW] });
    const created = (await call('edit_input_region', { kind: 'midi', effectId: 'glow', parameterPath: 'intensity', input: { source: SOURCE } })) as { instance: { id: string } };
    return created.instance.id;
  }

  it('refuses an edit that names the other kind of input or no input, leaving the region as it was', async () => {
    const id = await midiRegion();
    const cases: [string, Record<string, unknown>, string][] = [
      ['an OSC input for a MIDI region', { kind: 'osc', id, input: { inputRange: { min: 0, max: 1 } } }, 'This OSC input region is unavailable.'],
      ['a region the timeline does not hold', { kind: 'midi', id: 'gone', input: LEARNED }, 'This MIDI input region is unavailable.'],
      ['no input', { kind: 'midi', id }, 'input must be an object'],
      ['a range beyond the parameter', { kind: 'midi', id, input: { ...LEARNED, range: { min: 0, max: 2, invert: false, discrete: false } } }, "MIDI range must fit the parameter's supported range and precision."],
      ['an invalid MIDI source', { kind: 'midi', id, input: { ...LEARNED, source: { ...SOURCE, channel: 17 } } }, 'invalid MIDI source, mode or sensitivity.'],
    ];
    for (const [name, params, error] of cases) {
      const before = useTimelineStore.getState().project;
      await expect(call('edit_input_region', params), name).rejects.toThrow(error);
      expect(useTimelineStore.getState().project, name).toBe(before);
      const region = before!.presetInstances.find((r) => r.id === id)!;
      expect([region.midiInput, region.oscInput], name).toEqual([LEARNED, undefined]);
    }
  });

  it('refuses a new region outside Live mode or with members the region inspector would refuse, adding nothing', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items, GLOW] });
    const at = { effectId: 'glow', parameterPath: 'intensity' };
    const range = (min: number, max: number) => ({ min, max, invert: false, discrete: false });
    const still = useTimelineStore.getState().project;
    await expect(call('edit_input_region', { kind: 'midi', ...at })).rejects.toThrow('MIDI/OSC animation inputs are available in Live mode only.');
    expect(useTimelineStore.getState().project).toBe(still);
    useTimelineStore.setState({ previewMode: 'realtime' });
    const cases: [string, Record<string, unknown>, string][] = [
      ['a text value', { kind: 'midi', ...at, value: 'high' }, 'value must be a number or a boolean'],
      ['a range that is no object', { kind: 'midi', ...at, parameterRange: 5 }, 'parameterRange must be an object'],
      ['one option', { kind: 'midi', ...at, parameterOptions: ['a'] }, 'parameterOptions must be a list of 2 to 4096 strings or numbers'],
      ['too many options', { kind: 'midi', ...at, parameterOptions: Array.from({ length: 4097 }, (_, i) => i) }, 'parameterOptions must be a list of 2 to 4096 strings or numbers'],
      ['an option that is an object', { kind: 'midi', ...at, parameterOptions: [{}, 'a'] }, 'parameterOptions must be a list of 2 to 4096 strings or numbers'],
      ['an input that is no object', { kind: 'midi', ...at, input: 'cc7' }, 'input must be an object'],
      ['a parameter no controller can drive', { kind: 'midi', effectId: 'fx', parameterPath: 'depth' }, 'This parameter is unavailable for external input.'],
      ['a MIDI range beyond the parameter', { kind: 'midi', ...at, input: { range: range(0, 2) } }, "MIDI range must fit the parameter's supported range and precision."],
      ['OSC bounds that do not increase', { kind: 'osc', ...at, input: { inputRange: { min: 1, max: 0 } } }, 'OSC input bounds must be finite and increasing.'],
      ['an OSC address outside the controls', { kind: 'osc', ...at, input: { source: { address: '/other/x' } } }, 'Use /quorvane/controls/ followed by 1–128 letters, numbers, underscores or hyphens for an OSC input address.'],
    ];
    for (const [name, params, error] of cases) {
      const before = useTimelineStore.getState().project;
      await expect(call('edit_input_region', params), name).rejects.toThrow(error);
      expect(useTimelineStore.getState().project, name).toBe(before);
    }
  });
});

describe('edit_control_mapping', () => {
  it('removes a mapping it holds, and refuses one it does not hold or an update that renames it, changing nothing', async () => {
    await call('edit_control_mapping', { action: 'add', binding: { id: 'play', enabled: true, target: { kind: 'transport', action: 'play' } } });
    const before = structuredClone(useControlMappingStore.getState().bindings);
    await expect(call('edit_control_mapping', { action: 'remove', id: 'nope' })).rejects.toThrow('Control mapping is unavailable.');
    expect(useControlMappingStore.getState().bindings).toEqual(before);
    await expect(call('edit_control_mapping', { action: 'update', id: 'play', binding: { id: 'stop' } })).rejects.toThrow("A control mapping's identity cannot be changed.");
    expect(useControlMappingStore.getState().bindings).toEqual(before);
    const removed = (await call('edit_control_mapping', { action: 'remove', id: 'play' })) as { bindings: unknown[] };
    expect(removed.bindings).toEqual([]);
    expect(useControlMappingStore.getState().bindings).toEqual([]);
  });
});

describe('set_audio_controls', () => {
  it('fails a monitor playback that the live session cannot route, and answers one it routes', async () => {
    const { installLiveAudio, pageLiveEnv } = await import('../audio/live/install');
    installLiveAudio(pageLiveEnv());
    const cases: [string, string, (() => unknown) | null, string | null][] = [
      ['a device the native side refuses', 'Mic', () => { throw new Error('output device busy'); }, 'Could not route live audio: output device busy'],
      ['system audio', 'System audio', () => null, 'Could not route live audio'],
      ['a device it routes', 'Mic', () => null, null],
    ];
    try {
      for (const [name, deviceName, answer, error] of cases) {
        useTimelineStore.setState({ audioSource: null });
        await call('edit_audio_input', { action: 'addLive', deviceId: 'dev-1', deviceName });
        expect(currentAudioSource()?.inputs, name).toHaveLength(1);
        handlers.set('set_live_audio_monitor_playback', answer!);
        const done = call('set_audio_controls', { monitoring: true, monitorPlayback: true });
        if (error) await expect(done, name).rejects.toThrow(error);
        else expect(await done, name).toEqual(expect.objectContaining({ monitoring: true }));
        await stopClientWork('client-a');
      }
    } finally {
      await stopClientWork('client-a');
    }
  });
});
