// @vitest-environment happy-dom
// The keyframe inspector's Value and the region inspectors' start values show and take a
// parameter's value as its own control does (percent, a scaled slider, degrees, the active
// unit of a length, plain numbers), while the keyframes keep the stored value.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogForwarder } from '../shell/logger';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { AnimationInspector } from './AnimationInspector';
import { useAnimationStore } from './animationStore';
import { installAnimation } from './install';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
installAnimation();
const store = () => useAnimationStore.getState();

const layer = (type: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem =>
  ({ id: 'fx', kind: 'effect', type, name: 'L', enabled: true, opacity: 1, parameters, ...extra }) as StackItem;

// Each parameter with a stored value, what its own control shows for it, and a typed value
// with what the layer then stores.
const CASES = [
  { kind: 'scaled slider', item: layer('resolution', { mode: 'percentage', percentage: 0.5 }), path: 'percentage', stored: 0.5, shown: '50', suffix: '%', typed: '100', kept: 1 },
  { kind: 'percent', item: layer('anisotropic_kuwahara', { specularIntensity: 0.22 }), path: 'specularIntensity', stored: 0.22, shown: '22', suffix: '%', typed: '7', kept: 0.07 },
  { kind: 'layer opacity', item: layer('resolution', {}, { opacity: 0.4 }), path: 'opacity', stored: 0.4, shown: '40', suffix: '%', typed: '65', kept: 0.65 },
  { kind: 'degrees', item: layer('glow', { angle: 45 }), path: 'angle', stored: 45, shown: '45', suffix: '°', typed: '270', kept: 270 },
  { kind: 'pixels', item: layer('glow', { radius: 120, radiusUnit: 'px' }), path: 'radius', stored: 120, shown: '120', suffix: 'px', typed: '64', kept: 64 },
  { kind: 'percent of the canvas', item: layer('glow', { radius: 18, radiusUnit: '%' }), path: 'radius', stored: 18, shown: '18', suffix: '%', typed: '25', kept: 25 },
  { kind: 'plain', item: layer('filter', { effectType: 'threshold', threshold: 128 }), path: 'threshold', stored: 128, shown: '128', suffix: '', typed: '200', kept: 200 },
];

function commit(input: HTMLElement, value: string) {
  fireEvent.change(input, { target: { value } });
  fireEvent.keyDown(input, { key: 'Enter' });
}

const suffixOf = (input: HTMLElement) => input.closest('label')!.querySelector('.qv-kf-suffix')?.textContent ?? '';

beforeEach(() => {
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(4);
});

afterEach(() => cleanup());

describe('the keyframe inspector’s value in the units of the parameter’s control', () => {
  it.each(CASES)('$kind: shows $shown $suffix for $stored and stores $kept for $typed', (c) => {
    useLayerStackStore.setState({ items: [c.item] });
    const t = store().addTrack('fx', c.path, undefined, c.stored);
    const k = store().addKeyframe(t.id, 1, c.stored)!;
    store().selectKeyframes([{ trackId: t.id, keyframeId: k.id }]);
    render(<AnimationInspector />);
    const input = screen.getByRole('spinbutton', { name: 'Value' }) as HTMLInputElement;
    expect([input.value, suffixOf(input)]).toEqual([c.shown, c.suffix]);
    commit(input, c.typed);
    expect(store().project!.tracks[0]!.keyframes[0]!.value).toBe(c.kept);
    expect((screen.getByRole('spinbutton', { name: 'Value' }) as HTMLInputElement).value).toBe(c.typed);
  });

  // The renderer reads an opacity above 1 as a percentage, so a typed 150 % kept as 1.5 would
  // draw the layer at 1.5 %.
  it.each([
    { path: 'opacity', typed: '150', kept: 1, shown: '100' },
    { path: 'opacity', typed: '-20', kept: 0, shown: '0' },
    { path: 'channelOpacity.red', typed: '250', kept: 1, shown: '100' },
  ])('layer $path: a typed $typed is held inside 0 to 100 percent', ({ path, typed, kept, shown }) => {
    useLayerStackStore.setState({ items: [layer('resolution', {}, { opacity: 0.4 })] });
    const t = store().addTrack('fx', path, undefined, 0.4);
    const k = store().addKeyframe(t.id, 1, 0.4)!;
    store().selectKeyframes([{ trackId: t.id, keyframeId: k.id }]);
    render(<AnimationInspector />);
    commit(screen.getByRole('spinbutton', { name: 'Value' }), typed);
    expect(store().project!.tracks[0]!.keyframes[0]!.value).toBe(kept);
    expect((screen.getByRole('spinbutton', { name: 'Value' }) as HTMLInputElement).value).toBe(shown);
  });

  it('gives each of several keyframes the typed value in its own parameter’s units', () => {
    useLayerStackStore.setState({ items: [layer('resolution', { mode: 'percentage', percentage: 0.5 }, { opacity: 0.4 })] });
    const refs = ['percentage', 'opacity'].map((path) => {
      const t = store().addTrack('fx', path, undefined, 0.5);
      return { trackId: t.id, keyframeId: store().addKeyframe(t.id, 1, 0.5)!.id };
    });
    store().selectKeyframes(refs);
    render(<AnimationInspector />);
    commit(screen.getByRole('spinbutton', { name: 'Value' }), '80');
    expect(store().project!.tracks.map((t) => t.keyframes[0]!.value)).toEqual([0.8, 0.8]);
  });
});

describe('the region inspectors’ start values in the units of the parameter’s control', () => {
  const resolution = () => useLayerStackStore.setState({ items: [layer('resolution', { mode: 'percentage', percentage: 0.5 })] });

  it.each([
    ['Sine LFO', 'lfo-sine', 'Start Value', 'baselineValue'],
    ['fade', 'fade-out', 'Start Value', 'startValue'],
    ['fade', 'fade-out', 'End Value', 'endValue'],
  ])('%s: %s shows percent and stores the fraction (%s)', (_what, type, field, member) => {
    resolution();
    const r = store().applyPreset('fx', 'percentage', type, 0.5);
    store().updateRegion(r.id, type === 'fade-out' ? { parameters: { ...r.parameters, startValue: 0.5, endValue: 0.25 } } : {});
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const input = screen.getByRole('spinbutton', { name: field }) as HTMLInputElement;
    expect([input.value, suffixOf(input)]).toEqual([field === 'End Value' ? '25' : '50', '%']);
    commit(input, '150');
    const now = store().project!.presetInstances[0]!;
    expect(member === 'baselineValue' ? now.baselineValue : now.parameters[member]).toBe(1.5);
  });

  it('the audio driver editor’s Start Value shows percent and stores the fraction', () => {
    resolution();
    const r = store().applyPreset('fx', 'percentage', 'audio-rms', 0.5);
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const editor = within(screen.getByRole('region', { name: 'Audio driver editor' }));
    const input = editor.getByLabelText('Start Value') as HTMLInputElement;
    expect(input.value).toBe('50.00%');
    fireEvent.pointerDown(input, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(input, { pointerId: 1, clientX: 1, clientY: 1 });
    commit(input, '150');
    expect(store().project!.presetInstances[0]!.baselineValue).toBe(1.5);
  });
});

describe('the keyframe inspector of a large selection', () => {
  // Tracks and keyframes count the reads of their ids: a search through a list reads one per entry it passes.
  let reads = 0;
  const counted = <T extends { id: string }>(value: T): T => {
    const id = value.id;
    Object.defineProperty(value, 'id', { get: () => ((reads += 1), id), enumerable: true, configurable: true });
    return value;
  };
  it.each([
    ['one track of 3,000 keyframes', 1, 3000],
    ['1,000 tracks of three keyframes', 1000, 3],
  ])('%s: showing and editing them all reads each a few times, not once per pair', (_what, tracks, perTrack) => {
    useLayerStackStore.setState({ items: [layer('filter', { effectType: 'threshold', threshold: 128 })] });
    const project = store().project!;
    const list = Array.from({ length: tracks }, (_, t) =>
      counted({
        id: `t${t}`,
        effectId: 'fx',
        parameterPath: 'threshold',
        keyframes: Array.from({ length: perTrack }, (_, k) => counted({ id: `k${t}.${k}`, timestamp: k / 1000, value: 128, interpolation: 'linear' as const })),
      }),
    );
    useAnimationStore.setState({ project: { ...project, tracks: list } });
    store().selectKeyframes(list.flatMap((_, i) => Array.from({ length: perTrack }, (_, k) => ({ trackId: `t${i}`, keyframeId: `k${i}.${k}` }))));
    const n = tracks * perTrack;
    reads = 0;
    render(<AnimationInspector />);
    expect(screen.getByRole('heading', { name: `${n} keyframes` })).toBeTruthy();
    commit(screen.getByRole('spinbutton', { name: 'Value' }), '200');
    expect(reads).toBeLessThan(20 * (tracks + n));
    expect(store().project!.tracks.flatMap((t) => t.keyframes.map((k) => k.value))).toEqual(Array(n).fill(200));
  });
});
