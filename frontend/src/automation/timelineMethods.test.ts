// @vitest-environment happy-dom
// Timeline, driver, control-mapping, inspection and measurement methods: the answers and
// refusals of their rows, with the native commands answering as the native side does.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { handlers, calls, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { resetBenchmarkForTests } = await import('./methods/benchmark');
const { installAudio } = await import('../audio/audioRuntime');
const { useControlMappingStore } = await import('../control-input/mappingStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');

setLogForwarder(async () => null);
installAudio();

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

const effect = (id: string, parameters: Record<string, unknown>) => ({ id, kind: 'effect' as const, type: 'invert', parameters });

beforeEach(() => {
  resetFakeBridge();
  resetBenchmarkForTests();
  useTimelineStore.getState().pause();
  useTimelineStore.setState({ project: null, audioSource: null, previewMode: 'still', isAnimationMode: false });
  useLayerStackStore.setState({ items: [effect('fx', { depth: 0.5, offset: { x: 0.25 } })], selectedEffectIds: [], selectedEffectId: null });
  useControlMappingStore.getState().setBindingsFromProject([]);
});

describe('control mappings', () => {
  it('add transport mappings, look for the node of parameter mappings, and update only mappings that exist', async () => {
    const range = { min: 0, max: 1, invert: false, discrete: false };
    const cases: [string, Record<string, unknown>, string | string[]][] = [
      ['a transport action', { action: 'add', binding: { id: 'play', enabled: true, target: { kind: 'transport', action: 'play' } } }, ['play']],
      ['a parameter of a layer', { action: 'add', binding: { id: 'depth', enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: 'depth' }, range } }, ['play', 'depth']],
      ['a parameter of a missing layer', { action: 'add', binding: { id: 'gone', enabled: true, target: { kind: 'parameter', effectId: 'gone', parameterPath: 'depth' }, range } }, 'Control mapping parameter is unavailable'],
      ['an update of a missing mapping', { action: 'update', id: 'nope', binding: { enabled: false, target: { kind: 'transport', action: 'stop' } } }, 'Control mapping is unavailable.'],
      ['an update of a mapping', { action: 'update', id: 'play', binding: { enabled: false, target: { kind: 'transport', action: 'play' } } }, ['play', 'depth']],
    ];
    for (const [name, params, expected] of cases) {
      const before = structuredClone(useControlMappingStore.getState().bindings);
      if (typeof expected === 'string') {
        await expect(call('edit_control_mapping', params), name).rejects.toThrow(expected);
        expect(useControlMappingStore.getState().bindings, name).toEqual(before);
        continue;
      }
      const answer = (await call('edit_control_mapping', params)) as { bindings: { id: string }[] };
      expect(answer.bindings.map((b) => b.id), name).toEqual(expected);
      expect(useControlMappingStore.getState().bindings.map((b) => b.id), name).toEqual(expected);
    }
    expect(useControlMappingStore.getState().bindings.find((b) => b.id === 'play')?.enabled).toBe(false);
  });

  it('check the target of an update as the update leaves the mapping', async () => {
    const range = { min: 0, max: 1, invert: false, discrete: false };
    await call('edit_control_mapping', { action: 'add', binding: { id: 'depth', enabled: true, target: { kind: 'parameter', effectId: 'fx', parameterPath: 'depth' }, range } });
    const cases: [string, Record<string, unknown>, string | null][] = [
      ['a change that keeps the target', { enabled: false }, null],
      ['a new target on a missing layer', { target: { kind: 'parameter', effectId: 'gone', parameterPath: 'depth' } }, 'Control mapping parameter is unavailable'],
    ];
    for (const [name, binding, error] of cases) {
      const before = structuredClone(useControlMappingStore.getState().bindings);
      const done = call('edit_control_mapping', { action: 'update', id: 'depth', binding });
      if (error) {
        await expect(done, name).rejects.toThrow(error);
        expect(useControlMappingStore.getState().bindings, name).toEqual(before);
        continue;
      }
      await done;
      expect(useControlMappingStore.getState().bindings.find((b) => b.id === 'depth'), name).toEqual(expect.objectContaining({ ...binding, target: before[0]!.target }));
    }
  });
});

describe('input regions', () => {
  it('leave the timeline as it was when the timeline refuses the region', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const p = useTimelineStore.getState().project!;
    // An OSC input drives the whole "tint" colour: another input on its green channel would overlap it.
    useLayerStackStore.setState({ items: [{ id: 'glow', kind: 'effect', type: 'glow', parameters: { intensity: 0.75, tint: '#ff8000' } }] });
    const osc = { id: 'osc', trackId: 't-tint', presetType: 'osc-input', parameters: {}, startTime: 0, endTime: 4, baselineValue: 0, overflow: 'clamp', loop: false, oscInput: {} };
    useTimelineStore.setState({ previewMode: 'realtime', project: { ...p, tracks: [{ id: 't-tint', effectId: 'glow', parameterPath: 'tint', keyframes: [] }], presetInstances: [osc as never] } });
    const before = useTimelineStore.getState().project;
    await expect(call('edit_input_region', { kind: 'midi', effectId: 'glow', parameterPath: 'parameters.tint.$green', input: {} })).rejects.toThrow('cannot overlap');
    expect(useTimelineStore.getState().project).toBe(before);
  });
});

describe('keyframes', () => {
  it('keep the interpolation of a keyframe that an update does not name', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const set = (await call('set_keyframe', { effectId: 'fx', parameterPath: 'depth', value: 0.75, time: 1, interpolation: 'step' })) as {
      trackId: string;
      keyframe: { id: string; interpolation: string };
    };
    expect(set.keyframe.interpolation).toBe('step');
    const stored = () => useTimelineStore.getState().project?.tracks.find((t) => t.id === set.trackId)?.keyframes.find((k) => k.id === set.keyframe.id);
    const cases: [Record<string, unknown>, string][] = [
      [{ value: 0.5 }, 'step'],
      [{ value: 0.25, interpolation: 'ease-in' }, 'ease-in'],
      [{ value: 0.3 }, 'ease-in'],
    ];
    for (const [change, interpolation] of cases) {
      await call('set_keyframe', { effectId: 'fx', parameterPath: 'depth', time: 1, keyframeId: set.keyframe.id, ...change });
      expect(stored(), JSON.stringify(change)).toEqual(expect.objectContaining({ value: change.value, interpolation }));
    }
    const added = (await call('set_keyframe', { effectId: 'fx', parameterPath: 'depth', value: 0.1, time: 2 })) as { keyframe: { interpolation: string } };
    expect(added.keyframe.interpolation).toBe('linear');
  });

  // The track an agent's keyframe makes carries the step of a discrete parameter, so that the
  // native sampler rounds its blends as the editor does.
  it('give the track of a discrete parameter its step', async () => {
    const { regionHooks } = await import('../timeline/animationStore');
    const stepOf = regionHooks.stepOf;
    regionHooks.stepOf = (_id, path) => (path === 'levels' ? 1 : undefined);
    try {
      useLayerStackStore.setState({ items: [effect('fx', { depth: 0.5, levels: 4 })] });
      useTimelineStore.getState().createProject('A', 4, 30);
      const cases: [string, number, number | undefined][] = [
        ['levels', 6, 1],
        ['depth', 0.75, undefined],
      ];
      for (const [path, value, step] of cases) {
        const set = (await call('set_keyframe', { effectId: 'fx', parameterPath: path, value, time: 1 })) as { trackId: string };
        expect(useTimelineStore.getState().project?.tracks.find((t) => t.id === set.trackId)?.step, path).toBe(step);
      }
    } finally {
      regionHooks.stepOf = stepOf;
    }
  });

  it('check the curve of a keyframe that an update keeps custom, as one asked with custom easing', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const key = { effectId: 'fx', parameterPath: 'depth', time: 1 };
    const set = (await call('set_keyframe', { ...key, value: 0.75, interpolation: 'custom', bezier: [0.1, 0, 0.9, 1] })) as {
      trackId: string;
      keyframe: { id: string };
    };
    const stored = () => useTimelineStore.getState().project?.tracks.find((t) => t.id === set.trackId)?.keyframes.find((k) => k.id === set.keyframe.id);
    const refused = 'Custom easing requires four Bezier coordinates with X in [0,1]';
    const cases: [string, Record<string, unknown>, string | null, number[]][] = [
      ['an X above 1', { bezier: [1.5, 0, 0.5, 1] }, refused, [0.1, 0, 0.9, 1]],
      ['an X below 0', { bezier: [0.2, 0, -0.5, 1] }, refused, [0.1, 0, 0.9, 1]],
      ['a curve within bounds', { bezier: [0.3, -2, 0.7, 3] }, null, [0.3, -2, 0.7, 3]],
    ];
    for (const [name, change, error, bezier] of cases) {
      const done = call('set_keyframe', { ...key, value: 0.5, keyframeId: set.keyframe.id, ...change });
      if (error) await expect(done, name).rejects.toThrow(error);
      else await done;
      expect(stored(), name).toEqual(expect.objectContaining({ interpolation: 'custom', bezier, value: error ? 0.75 : 0.5 }));
    }
  });
});

describe('drivers', () => {
  it('refuse a parameter range that is not an object of min below max, before any change', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const driver = (await call('apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 0, endTime: 2 })) as { instance: { id: string } };
    const cases: [string, Record<string, unknown>][] = [
      ['apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 2, endTime: 3, parameterRange: 5 }],
      ['apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 2, endTime: 3, parameterRange: null }],
      ['apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 2, endTime: 3, parameterRange: { min: 1, max: 1 } }],
      ['update_driver', { id: driver.instance.id, updates: { parameterRange: 'wide' } }],
      ['update_driver', { id: driver.instance.id, updates: { parameterRange: { min: 2, max: 1 } } }],
    ];
    const project = useTimelineStore.getState().project;
    for (const [method, params] of cases) {
      await expect(call(method, params), `${method} ${JSON.stringify(params)}`).rejects.toThrow('Parameter range must have min < max');
      expect(useTimelineStore.getState().project, method).toBe(project);
    }
  });

  it("check an update's linked parameters against the linked preset the driver keeps", async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    useTimelineStore.setState({ audioSource: { kind: 'file', inputs: [], offsetSec: 0, musicCategory: 'auto', beatSettings: {}, status: 'ready' } as never });
    const driver = (await call('apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'audio-rms', startTime: 0, endTime: 2, linkedPresetType: 'lfo-sine' })) as { instance: { id: string } };
    const cases: [Record<string, unknown>, string | null][] = [
      [{ linkedPresetParameters: { amplitude: 9999 } }, 'Invalid preset parameter amplitude'],
      [{ linkedPresetParameters: { nope: 1 } }, 'Invalid preset parameter nope'],
      [{ linkedPresetType: 'audio-rms' }, 'Linked motion requires a non-audio animation preset'],
      [{ linkedPresetParameters: { amplitude: 20 } }, null],
    ];
    for (const [updates, error] of cases) {
      const project = useTimelineStore.getState().project;
      const done = call('update_driver', { id: driver.instance.id, updates });
      if (error === null) {
        await done;
        expect(useTimelineStore.getState().project?.presetInstances[0]?.linkedPresetParameters).toEqual(updates.linkedPresetParameters);
        continue;
      }
      await expect(done, JSON.stringify(updates)).rejects.toThrow(error);
      expect(useTimelineStore.getState().project, JSON.stringify(updates)).toBe(project);
    }
  });

  it('fail a driver the timeline refuses with their own text, leaving no empty track behind', async () => {
    useTimelineStore.getState().createProject('A', 4, 30);
    const p = useTimelineStore.getState().project!;
    // An OSC input drives the whole "offset" member: an audio driver of "offset.x" would overlap it.
    const osc = { id: 'osc', trackId: 't-offset', presetType: 'osc-input', parameters: {}, startTime: 0, endTime: 4, baselineValue: 0, overflow: 'clamp', loop: false };
    useTimelineStore.setState({
      project: { ...p, tracks: [{ id: 't-offset', effectId: 'fx', parameterPath: 'offset', keyframes: [] }], presetInstances: [osc as never] },
      audioSource: { kind: 'file', inputs: [], offsetSec: 0, musicCategory: 'auto', beatSettings: {}, status: 'ready' } as never,
    });
    const before = useTimelineStore.getState().project;
    await expect(call('apply_driver', { effectId: 'fx', parameterPath: 'parameters.offset.x', presetType: 'audio-rms', startTime: 0, endTime: 2 })).rejects.toThrow(/^Unable to create driver$/);
    expect(useTimelineStore.getState().project).toBe(before);
  });
});

describe('inspection', () => {
  it('answers where each audio input plays on the timeline', async () => {
    const file = { id: 'a', kind: 'file', path: '/in/a.wav', filename: 'a.wav', durationSecs: 10, offsetSec: -1, gain: 1, muted: false };
    const trimmed = { ...file, id: 'b', offsetSec: 2, clipStartSec: 0.5, clipEndSec: 6 };
    const live = { id: 'c', kind: 'live', deviceId: 'mic', deviceName: 'Mic', offsetSec: 0, gain: 1, muted: false };
    useTimelineStore.setState({ audioSource: { kind: 'live', inputs: [file, trimmed, live], offsetSec: 0, musicCategory: 'auto', beatSettings: {}, status: 'idle' } as never });
    const state = (await call('get_editor_state')) as { audioInputs: { id: string; offsetSec: number; timeline: unknown }[] };
    expect(state.audioInputs.map((i) => [i.id, i.offsetSec, i.timeline])).toEqual([
      ['a', -1, { start: 1, end: 11 }],
      ['b', 2, { start: 0.5, end: 6 }],
      ['c', 0, { start: 0, end: null }],
    ]);
  });

  it("answers a 3D scene node's control facts by the node's kind", async () => {
    const camera = { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, order: 0, parameters: { yaw: 10, fov: 45 } };
    const light = { id: 'key', kind: 'light', nodeType: 'directionalLight', name: 'Key Light', enabled: true, order: 1, parameters: { intensity: 2 } };
    const object = { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, order: 2, parameters: { depth: 0.5 } };
    useLayerStackStore.setState({ items: [{ id: 'scene', kind: 'scene3d', children: [camera, light, object] as never }] });
    const cases: [string, Record<string, [number, string | null]>][] = [
      ['cam', { yaw: [10, 'Orbit'], fov: [45, 'Field of View'] }],
      ['key', { intensity: [2, 'Intensity'] }],
      ['obj', { depth: [0.5, null] }],
    ];
    for (const [id, expected] of cases) {
      const answer = (await call('get_parameter_details', { id })) as { node: { id: string }; parameters: { path: string; value: number; control: { label?: string } | null }[] };
      expect(answer.node.id, id).toBe(id);
      expect(Object.fromEntries(answer.parameters.map((p) => [p.path, [p.value, p.control?.label ?? null]])), id).toEqual(expected);
    }
  });
});

describe('render benchmark', () => {
  /** The Canvas Output as the native side keeps it: the session ends with each reset of the metrics. */
  function nativeOutput(advances = true) {
    let session = 4;
    handlers.set('get_realtime_output_presentation_session', () => {
      throw new Error('Canvas Output command refused for window main');
    });
    handlers.set('flush_realtime_output_presentation_metrics', () => ({ session, drained: true }));
    handlers.set('get_realtime_output_presentation_metrics', (a) => {
      const answer: Record<string, unknown> = { session, active: false, acceptedFrames: 0 };
      if (a.reset && advances) answer.nextSession = session += 1;
      return answer;
    });
    handlers.set('get_live_render_pump_status', () => ({ runId: 9 }));
  }

  function livePlayback() {
    useTimelineStore.getState().createProject('Bench', 4, 60);
    useTimelineStore.setState({ previewMode: 'realtime', isAnimationMode: true });
    useTimelineStore.getState().play();
  }

  it('measures in the Canvas Output session that the reset began, and finishes in it', async () => {
    nativeOutput();
    livePlayback();
    const prepared = (await call('prepare_render_benchmark')) as { outputSessionId: number };
    expect(prepared.outputSessionId).toBe(5);
    expect(calls.filter((c) => c.name === 'get_realtime_output_presentation_metrics').map((c) => c.args.reset)).toEqual([true]);
    const begun = (await call('begin_render_benchmark')) as { playbackSessionId: number; outputSessionId: number };
    expect(begun.outputSessionId).toBe(5);
    const finished = (await call('finish_render_benchmark', { playbackSessionId: begun.playbackSessionId })) as Record<string, unknown>;
    expect(finished).toEqual(expect.objectContaining({ expectedOutputSessionId: 5, outputSessionMatched: true, realtimeOutput: expect.objectContaining({ session: 5 }) }));
  });

  it('refuses to prepare when the reset did not begin a new session', async () => {
    nativeOutput(false);
    livePlayback();
    await expect(call('prepare_render_benchmark')).rejects.toThrow('Canvas Output did not synchronize the measurement session');
    await expect(call('begin_render_benchmark')).rejects.toThrow('begin_render_benchmark requires prepare_render_benchmark first');
  });

  it('counts an RMS driver as a direct binding by its driver mode', async () => {
    handlers.set('get_live_render_pump_status', () => ({ runId: 9 }));
    handlers.set('get_live_audio_performance_snapshot', () => ({ active: true, deviceId: 'mic', tempoGridEnabled: false, monitorPlaybackEnabled: false, takeRecordingActive: false }));
    handlers.set('configure_live_audio_performance', (a) => ({ active: true, performanceEnabled: a.enabled }));
    const refused = 'condition B1 needs exactly one direct RMS binding over the whole timeline';
    const cases: [string, Record<string, unknown>, boolean][] = [
      ['a direct binding', {}, true],
      ['a motion binding without a linked preset', { audioDriverMode: 'motion' }, false],
      ['a direct binding that keeps a linked preset', { audioDriverMode: 'direct', linkedPresetType: 'lfo-sine' }, true],
      ['a binding that follows its linked preset', { linkedPresetType: 'lfo-sine' }, false],
      ['a band binding', { presetType: 'audio-band' }, false],
    ];
    for (const [name, fields, accepted] of cases) {
      useTimelineStore.getState().pause();
      livePlayback();
      const p = useTimelineStore.getState().project!;
      const region = { id: 'rms', trackId: 't', presetType: 'audio-rms', parameters: {}, startTime: 0, endTime: 4, baselineValue: 0.5, overflow: 'clamp', loop: false, ...fields };
      useTimelineStore.setState({
        project: { ...p, tracks: [{ id: 't', effectId: 'fx', parameterPath: 'depth', keyframes: [] }], presetInstances: [region as never] },
        audioSource: { kind: 'live', inputs: [{ id: 'c', kind: 'live', deviceId: 'mic', offsetSec: 0, gain: 1, muted: false }], offsetSec: 0, musicCategory: 'auto', beatSettings: {}, status: 'monitoring' } as never,
      });
      await call('set_live_audio_benchmark_capture', { armed: true });
      const begin = call('begin_live_audio_benchmark_epoch', { condition: 'B1' });
      if (accepted) expect(await begin, name).toEqual(expect.objectContaining({ condition: 'B1' }));
      else await expect(begin, name).rejects.toThrow(refused);
    }
  });
});
