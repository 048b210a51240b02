import { describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { decideLiveRender, pumpTakesParameterEdit } from './liveLane';

const effect = (extra: Partial<StackItem> = {}): StackItem => ({ id: 'thr', kind: 'effect', type: 'threshold', enabled: true, parameters: { level: 10 }, ...extra });
const scene = (extra: Partial<StackItem> = {}): StackItem => ({
  id: 'scene',
  kind: 'scene3d',
  enabled: true,
  cameraId: 'cam-a',
  render: { exposure: 1 },
  environment: { ambientIntensity: 0.5 },
  children: [{ id: 'cam-a', kind: 'camera' as never, nodeType: 'orbitCamera', enabled: true, parameters: { fov: 40 } }],
  ...extra,
});
const group = (extra: Partial<StackItem> = {}): StackItem => ({ id: 'g', kind: 'group', enabled: true, children: [effect()], ...extra });
const masked = (mask: Record<string, unknown>): StackItem => effect({ mask: { id: 'm', children: [], source: 'transparent', interpretation: 'luminance', output: { semantic: 'opacity' }, invert: false, ...mask } });

const decide = (before: StackItem[], after: StackItem[]) => decideLiveRender({ items: before, videoKey: '' }, { items: after, videoKey: '' });

describe('the Live render lane', () => {
  it.each<[string, StackItem[], StackItem[], ReturnType<typeof decideLiveRender>]>([
    ['an effect parameter moved', [effect()], [effect({ parameters: { level: 11 } })], { kind: 'update', changedIds: ['thr'] }],
    ['a scene node parameter moved', [scene()], [scene({ children: [{ ...(scene().children as StackItem[])[0], parameters: { fov: 50 } }] })], { kind: 'update', changedIds: ['cam-a'] }],
    ["a 3D scene's environment moved", [scene()], [scene({ environment: { ambientIntensity: 0.8 } })], { kind: 'full', reason: 'container' }],
    ["a 3D scene's render settings moved", [scene()], [scene({ render: { exposure: 2 } })], { kind: 'full', reason: 'container' }],
    ['a 3D scene looks through another camera', [scene()], [scene({ cameraId: 'cam-b' })], { kind: 'full', reason: 'container' }],
    ['a group became self-contained', [group()], [group({ selfContained: true })], { kind: 'full', reason: 'container' }],
    ['a scene node changed its type', [scene()], [scene({ children: [{ ...(scene().children as StackItem[])[0], nodeType: 'directionalLight' }] })], { kind: 'full', reason: 'shape' }],
    ["a mask's source changed", [masked({})], [masked({ source: 'luminance' })], { kind: 'full', reason: 'mask' }],
    ["a mask's output changed", [masked({})], [masked({ output: { semantic: 'alpha' } })], { kind: 'full', reason: 'mask' }],
    ['a mask inverted', [masked({})], [masked({ invert: true })], { kind: 'full', reason: 'mask' }],
    ['a move of 0.00005 on a scene environment', [scene()], [scene({ environment: { ambientIntensity: 0.50005 } })], { kind: 'none' }],
  ])('%s', (_name, before, after, decision) => {
    expect(decide(before, after)).toEqual(decision);
  });
});

describe('what a running Live render pump run takes', () => {
  const fx = (type: string, parameters: unknown) => ({ id: 'fx', kind: 'effect', type, parameters });
  const node = (parameters: unknown, extra: Record<string, unknown> = {}) => ({ id: 'box', kind: 'object', nodeType: 'primitiveMesh', parameters, ...extra });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean]>([
    ['new numbers, nested ones too', fx('threshold', { level: 1, stops: [{ at: 0 }] }), fx('threshold', { level: 7.5, stops: [{ at: 0.3 }] }), true],
    ['a changed text', fx('dither', { level: 1, pattern: 'bayer' }), fx('dither', { level: 1, pattern: 'atkinson' }), false],
    ['a longer list', fx('threshold', { stops: [1] }), fx('threshold', { stops: [1, 2] }), false],
    ['a member the run does not have', fx('threshold', { level: 1 }), fx('threshold', { level: 1, softness: 0 }), false],
    ['a member left undefined, which JSON does not send', fx('threshold', { level: 1 }), fx('threshold', { level: 2, softness: undefined }), true],
    ['a temporal effect', fx('temporal_frame_echo', { frames: 4 }), fx('temporal_frame_echo', { frames: 5 }), false],
    ['a crop', fx('crop', { width: 10 }), fx('crop', { width: 12 }), false],
    ['a scene object moved and turned', node({ translateX: 0, rotationY: 0, color: '#fff' }), node({ translateX: 1, rotationY: 45, color: '#fff' }), true],
    ['a scene object with another number', node({ translateX: 0, roughness: 0.2 }), node({ translateX: 0, roughness: 0.4 }), false],
    ['a scene object of another mesh', node({ translateX: 0 }, { nodeType: 'imageSprite' }), node({ translateX: 1 }, { nodeType: 'imageSprite' }), false],
    ['a scene light', node({ translateX: 0 }, { kind: 'light', nodeType: 'pointLight' }), node({ translateX: 1 }, { kind: 'light', nodeType: 'pointLight' }), false],
  ])('%s', (_name, before, after, takes) => {
    expect(pumpTakesParameterEdit(before, after)).toBe(takes);
  });
});
