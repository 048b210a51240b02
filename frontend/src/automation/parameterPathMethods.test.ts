// @vitest-environment happy-dom
// How the timeline, driver, input-region and control-mapping methods address a parameter (a
// layer's own settings, a 3D scene's settings, its nodes' parameters, colour channels), how an
// update links and unlinks a driver's base motion, and what each kind of new 3D scene takes.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);

const { resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { useControlMappingStore } = await import('../control-input/mappingStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { defaultParameters } = await import('../timeline/presets');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

const camera = { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, order: 0, parameters: { yaw: 10, fov: 45 } };

function layers() {
  return [
    { id: 'fx', kind: 'effect' as const, type: 'invert', enabled: true, opacity: 0.8, blendMode: 'normal', parameters: { depth: 0.5, tint: '#ff8000' } },
    { id: 'portal', kind: 'portal' as const, enabled: true, parameters: {} },
    { id: 'scene', kind: 'scene3d' as const, enabled: true, environment: { ambientIntensity: 0.85 }, render: { exposure: 0 }, children: [camera] as never },
  ];
}

const track = (trackId: string) => useTimelineStore.getState().project?.tracks.find((t) => t.id === trackId);

beforeEach(() => {
  resetFakeBridge();
  useTimelineStore.getState().pause();
  useTimelineStore.setState({ project: null, audioSource: null, previewMode: 'still', isAnimationMode: false });
  useLayerStackStore.setState({ items: layers(), selectedEffectIds: [], selectedEffectId: null });
  useControlMappingStore.getState().setBindingsFromProject([]);
  useTimelineStore.getState().createProject('A', 4, 30);
});

describe('parameter paths', () => {
  it('set keyframes on the paths the timeline animates, and refuse the ones it cannot', async () => {
    const refusal = (text: string) => ({ refusal: text });
    const cases: [string, string, string, unknown, string | { refusal: string }][] = [
      ["a layer's opacity", 'fx', 'opacity', 0.25, 'opacity'],
      ["a layer's visibility", 'fx', 'enabled', false, 'enabled'],
      ["a layer's channel opacity", 'fx', 'channelOpacity.red', 0.5, 'channelOpacity.red'],
      ["a 3D scene's environment", 'scene', 'environment.ambientIntensity', 1.5, 'environment.ambientIntensity'],
      ["a 3D scene node's parameter", 'cam', 'parameters.yaw', 30, 'yaw'],
      ["a layer's blend mode", 'fx', 'blendMode', 'multiply', refusal('Blend modes cannot be animated.')],
      ['the mask of a layer without one', 'fx', 'mask.invert', true, refusal('Unknown parameter path')],
      ["a portal's channel opacity", 'portal', 'channelOpacity.red', 0.5, refusal('Unknown parameter path')],
      ['a member a 3D scene does not have', 'scene', 'environment.nope', 1, refusal('Unknown parameter path')],
    ];
    for (const [name, effectId, parameterPath, value, expected] of cases) {
      const done = call('set_keyframe', { effectId, parameterPath, value, time: 1 });
      if (typeof expected !== 'string') {
        await expect(done, name).rejects.toThrow(expected.refusal);
        continue;
      }
      const answer = (await done) as { trackId: string; keyframe: { value: unknown } };
      expect([track(answer.trackId)?.effectId, track(answer.trackId)?.parameterPath, answer.keyframe.value], name).toEqual([effectId, expected, value]);
    }
  });

  it('start drivers and input regions from the value the path addresses', async () => {
    // Input regions exist in Live mode only.
    useTimelineStore.setState({ previewMode: 'realtime' });
    useLayerStackStore.setState({ items: [...layers(), { id: 'glow', kind: 'effect', type: 'glow', parameters: { intensity: 0.75, tint: '#ff8000' } }] });
    const cases: [string, string, Record<string, unknown>, number | string][] = [
      ["a driver of a layer's opacity", 'apply_driver', { effectId: 'fx', parameterPath: 'opacity', presetType: 'lfo-sine', startTime: 0, endTime: 2 }, 0.8],
      ["a driver of a 3D scene's environment", 'apply_driver', { effectId: 'scene', parameterPath: 'environment.ambientIntensity', presetType: 'lfo-sine', startTime: 0, endTime: 2 }, 0.85],
      ["a driver of a layer's visibility", 'apply_driver', { effectId: 'fx', parameterPath: 'enabled', presetType: 'lfo-sine', startTime: 0, endTime: 2 }, 'Drivers require a numeric parameter'],
      ["an input region on a layer's opacity", 'edit_input_region', { kind: 'midi', effectId: 'fx', parameterPath: 'opacity', input: {} }, 0.8],
      ["an input region on a layer's visibility", 'edit_input_region', { kind: 'osc', effectId: 'fx', parameterPath: 'enabled', input: {} }, 1],
      ['an input region on a colour channel', 'edit_input_region', { kind: 'midi', effectId: 'glow', parameterPath: 'parameters.tint.$green', input: {} }, 128],
    ];
    for (const [name, method, params, expected] of cases) {
      const done = call(method, params);
      if (typeof expected === 'string') {
        await expect(done, name).rejects.toThrow(expected);
        continue;
      }
      const { instance } = (await done) as { instance: { trackId: string; baselineValue: number } };
      expect(instance.baselineValue, name).toBe(expected);
      expect(track(instance.trackId)?.parameterPath, name).toBe(String(params.parameterPath).replace(/^parameters\./, ''));
    }
  });
});

describe('control mappings', () => {
  it('refuse a parameter mapping whose parameter the node does not have', async () => {
    const range = { min: 0, max: 1, invert: false, discrete: false };
    const mapping = (id: string, effectId: string, parameterPath: string) => ({ action: 'add', binding: { id, enabled: true, target: { kind: 'parameter', effectId, parameterPath }, range } });
    const cases: [string, Record<string, unknown>, string | null][] = [
      ['a parameter of an effect', mapping('depth', 'fx', 'depth'), null],
      ["a layer's opacity", mapping('opacity', 'fx', 'opacity'), null],
      ['a colour channel', mapping('red', 'fx', 'tint.$red'), null],
      ['a parameter the effect does not have', mapping('nope', 'fx', 'nope'), 'Control mapping parameter is unavailable'],
      ['a path through the parameter record', mapping('prefixed', 'fx', 'parameters.depth'), 'Control mapping parameter is unavailable'],
      ['an update onto a missing parameter', { action: 'update', id: 'depth', binding: { target: { kind: 'parameter', effectId: 'fx', parameterPath: 'depth.x' } } }, 'Control mapping parameter is unavailable'],
    ];
    for (const [name, params, error] of cases) {
      const before = structuredClone(useControlMappingStore.getState().bindings);
      const done = call('edit_control_mapping', params);
      if (error) {
        await expect(done, name).rejects.toThrow(error);
        expect(useControlMappingStore.getState().bindings, name).toEqual(before);
      } else {
        await done;
      }
    }
    expect(useControlMappingStore.getState().bindings.map((b) => b.id)).toEqual(['depth', 'opacity', 'red']);
  });
});

describe('linked base motion', () => {
  const region = () => useTimelineStore.getState().project!.presetInstances[0]!;

  it('take another linked preset with its own defaults, and unlink with an empty preset', async () => {
    const applied = (await call('apply_driver', {
      effectId: 'fx',
      parameterPath: 'depth',
      presetType: 'lfo-sine',
      startTime: 0,
      endTime: 2,
      linkedPresetType: 'lfo-triangle',
      linkedPresetParameters: { amplitude: -300 },
    })) as { instance: { id: string } };
    const id = applied.instance.id;
    await call('update_driver', { id, updates: { linkedPresetType: 'shimmy' } });
    expect([region().linkedPresetType, region().linkedPresetParameters]).toEqual(['shimmy', defaultParameters('shimmy')]);
    await call('update_driver', { id, updates: { linkedPresetType: 'drift', linkedPresetParameters: { delta: 40 } } });
    expect([region().linkedPresetType, region().linkedPresetParameters]).toEqual(['drift', { delta: 40 }]);
    await call('update_driver', { id, updates: { linkedPresetType: '' } });
    expect(region().linkedPresetType).toBeUndefined();
    expect(region().linkedPresetParameters).toEqual({ delta: 40 });
  });

  it('apply a driver without a base motion when its linked preset is empty', async () => {
    await call('apply_driver', { effectId: 'fx', parameterPath: 'depth', presetType: 'lfo-sine', startTime: 0, endTime: 2, linkedPresetType: '' });
    expect(region()).not.toHaveProperty('linkedPresetType');
  });
});

describe('new 3D scenes', () => {
  it('give an extruded text the parameters the call names', async () => {
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    await call('create_scene3d', { kind: 'text', parameters: { text: 'Hello', depth: 0.4 } });
    const scene = useLayerStackStore.getState().items[0]!;
    const text = (scene.children as unknown as { nodeType: string; parameters: Record<string, unknown> }[]).find((n) => n.nodeType === 'textMesh');
    expect(text?.parameters).toEqual(expect.objectContaining({ text: 'Hello', depth: 0.4, fontFamily: 'Arial' }));
  });
});
