// @vitest-environment happy-dom
// The inspectors of the timeline selection: the region inspector's keyframe preview, its edits
// of one or several regions and the linked base animation's own parameters, and the keyframe
// inspector's edits of several keyframes.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogForwarder } from '../shell/logger';
import { useLayerStackStore } from '../stores/layerStackStore';
import { AnimationInspector } from './AnimationInspector';
import { useAnimationStore } from './animationStore';
import { installAnimation } from './install';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

setLogForwarder(async () => null);
installAnimation();
const store = () => useAnimationStore.getState();
const region = () => store().project!.presetInstances[0];
const keys = () => store().project!.tracks[0].keyframes.map((k) => [k.timestamp, k.value]);

beforeEach(() => {
  useLayerStackStore.setState({ items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'T', parameters: { effectType: 'threshold', threshold: 128 } }] });
  store().resetProjectState();
  store().setPreviewMode('animation');
  store().setProjectDuration(4);
  const r = store().applyPreset('fx', 'threshold', 'lfo-sine', 128);
  store().selectRegions([r.id]);
});

afterEach(() => cleanup());

function commit(input: HTMLElement, value: string) {
  fireEvent.change(input, { target: { value } });
  fireEvent.keyDown(input, { key: 'Enter' });
}

describe('region inspector', () => {
  it('plots the region’s keyframes and redraws them after an edit', () => {
    render(<AnimationInspector />);
    const plot = screen.getByRole('img', { name: 'Sine LFO keyframe preview' });
    const curve = () => plot.querySelector('path')!.getAttribute('d')!;
    const before = curve();
    expect(plot.getAttribute('data-keyframes')).toBe(String(keys().length));
    commit(screen.getByRole('spinbutton', { name: 'Rate' }), '5');
    expect(curve()).not.toBe(before);
    expect(plot.getAttribute('data-keyframes')).toBe(String(keys().length));
  });

  it('edits the linked preset’s own parameters and its duration', () => {
    render(<AnimationInspector />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Link base animation preset' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Animation preset' }), { target: { value: 'shimmy' } });
    const linked = within(screen.getByRole('group', { name: 'Linked preset' }));
    // Shimmy's default duration, 1 s, within the 4 s project.
    expect((linked.getByRole('spinbutton', { name: 'Duration' }) as HTMLInputElement).value).toBe('1');
    const before = keys();
    commit(linked.getByRole('spinbutton', { name: 'Cycles' }), '12');
    expect(region().linkedPresetParameters).toMatchObject({ cycles: 12 });
    const afterCycles = keys();
    expect(afterCycles).not.toEqual(before);
    commit(linked.getByRole('spinbutton', { name: 'Duration' }), '0.01');
    expect(region().linkedPresetDuration).toBe(0.05);
    expect(keys()).not.toEqual(afterCycles);
    expect(store().project!.presetInstances).toHaveLength(1);
  });

  it('edits the timing in frames and resets the end and the mode with a double click', () => {
    store().setProjectFrameRate(30);
    render(<AnimationInspector />);
    fireEvent.click(screen.getByRole('button', { name: 'Timing unit' }));
    const end = screen.getByRole('spinbutton', { name: 'End' }) as HTMLInputElement;
    expect(end.value).toBe('120');
    commit(end, '45');
    expect(region().endTime).toBeCloseTo(1.5, 9);
    fireEvent.doubleClick(end);
    // Start plus the Sine LFO's default duration.
    expect(region().endTime).toBeCloseTo(2, 9);
    fireEvent.change(screen.getByRole('combobox', { name: 'Mode' }), { target: { value: 'lfo-square' } });
    expect(region().presetType).toBe('lfo-square');
    fireEvent.doubleClick(screen.getByRole('combobox', { name: 'Mode' }));
    // The first of the modulators.
    expect(region().presetType).toBe('cycle');
  });
});

describe('fade values in the region inspector', () => {
  it.each(['fade-in', 'fade-out'])('shows the values the %s runs between', (type) => {
    store().deleteRegions([region().id]);
    const r = store().applyPreset('fx', 'threshold', type, 128);
    store().selectRegions([r.id]);
    render(<AnimationInspector />);
    const ends = keys().filter((_, i, all) => i === 0 || i === all.length - 1).map(([, v]) => v);
    const shown = ['Start Value', 'End Value'].map((name) => Number((screen.getByRole('spinbutton', { name }) as HTMLInputElement).value));
    expect(shown).toEqual(ends);
    expect(new Set(ends).size).toBe(2);
  });
});

describe('several audio drivers in the region inspector', () => {
  it('names their select "Driver"', () => {
    const ids = ['threshold', 'opacity'].map((path) => {
      const t = store().addTrack('fx', path, undefined, 10);
      return store().addRegion({ trackId: t.id, presetType: 'audio-rms', parameters: {}, startTime: 1, endTime: 3, baselineValue: 10, overflow: 'clamp', loop: false }).id;
    });
    store().deleteRegions([region().id]);
    store().selectRegions(ids);
    render(<AnimationInspector />);
    expect([screen.queryByRole('combobox', { name: 'Driver' }) !== null, screen.queryByRole('combobox', { name: 'Mode' })]).toEqual([true, null]);
  });
});

describe('a typed value when the selection changes before it is committed', () => {
  // The keyframes are on the layer's opacity, typed in percent as its control shows it; the
  // first region is on Threshold, typed as it is.
  it.each([
    ['keyframe', 'Value', '40'],
    ['region', 'Start Value', '0.4'],
  ])('goes to the %s it was typed for, not the one selected since', (kind, field, typed) => {
    const t = store().addTrack('fx', 'opacity', undefined, 0.5);
    let targets: { get: () => unknown; select: () => void }[];
    if (kind === 'keyframe') {
      const a = store().addKeyframe(t.id, 1, 0.25)!;
      const b = store().addKeyframe(t.id, 2, 0.75)!;
      const value = (id: string) => () => store().project!.tracks.find((x) => x.id === t.id)!.keyframes.find((k) => k.id === id)!.value;
      targets = [a, b].map((k) => ({ get: value(k.id), select: () => store().selectKeyframes([{ trackId: t.id, keyframeId: k.id }]) }));
    } else {
      const other = store().applyPreset('fx', 'opacity', 'lfo-sine', 0.5);
      const baseline = (id: string) => () => store().project!.presetInstances.find((r) => r.id === id)!.baselineValue;
      targets = [region().id, other.id].map((id) => ({ get: baseline(id), select: () => store().selectRegions([id]) }));
    }
    targets[0].select();
    render(<AnimationInspector />);
    const input = screen.getByRole('spinbutton', { name: field });
    fireEvent.change(input, { target: { value: typed } });
    const untouched = targets[1].get();
    act(() => targets[1].select());
    fireEvent.blur(screen.getByRole('spinbutton', { name: field }));
    expect([targets[0].get(), targets[1].get()]).toEqual([0.4, untouched]);
  });
});

describe('several regions of one type in the region inspector', () => {
  it('changes the edited parameter or the mode of each region and keeps their other parameters', () => {
    const first = region();
    const other = store().applyPreset('fx', 'opacity', 'lfo-sine', 0.5);
    store().updateRegion(other.id, { parameters: { ...other.parameters, amplitude: 20, phase: 90 } });
    store().selectRegions([first.id, other.id]);
    render(<AnimationInspector />);
    commit(screen.getByRole('spinbutton', { name: 'Rate' }), '5');
    const params = store().project!.presetInstances.map((r) => [r.parameters.cycles, r.parameters.amplitude, r.parameters.phase]);
    expect(params).toEqual([
      [5, 50, 0],
      [5, 20, 90],
    ]);
    fireEvent.change(screen.getByRole('combobox', { name: 'Mode' }), { target: { value: 'lfo-triangle' } });
    expect(store().project!.presetInstances.map((r) => [r.presetType, r.parameters.amplitude, r.parameters.phase])).toEqual([
      ['lfo-triangle', 50, 0],
      ['lfo-triangle', 20, 90],
    ]);
    // A double click on Start moves each region to 0 with its own length.
    store().updateRegion(other.id, { startTime: 1, endTime: 2 });
    fireEvent.doubleClick(screen.getByRole('spinbutton', { name: 'Start' }).closest('label')!);
    expect(store().project!.presetInstances.map((r) => [r.startTime, r.endTime])).toEqual([
      [0, 4],
      [0, 1],
    ]);
  });
});

describe('several keyframes in the keyframe inspector', () => {
  it('moves them by one offset through the Time field, held so that none leaves the project', () => {
    const t = store().addTrack('fx', 'opacity', undefined, 0.5);
    const refs = [1, 2.5].map((time) => ({ trackId: t.id, keyframeId: store().addKeyframe(t.id, time, 0.5)!.id }));
    store().selectKeyframes(refs);
    render(<AnimationInspector />);
    commit(screen.getByRole('spinbutton', { name: 'Time' }), '3');
    expect(store().project!.tracks.find((x) => x.id === t.id)!.keyframes.map((k) => k.timestamp)).toEqual([2.5, 4]);
  });

  it('brings keyframes past a shortened end back through the Time field without holding two of them at the end together', () => {
    // A 4 s project keyed at 1, 5 and 6 s while it was 7 s long; the keyframes past the end are
    // selected, and the Time field shows the first of them.
    const cases = [
      { what: 'both, 0.5 s earlier', picked: [5, 6], typed: '4.5', want: [1, 5, 6] },
      { what: 'both, 2 s earlier', picked: [5, 6], typed: '3', want: [1, 3, 4] },
      { what: 'one alone, 0.5 s earlier', picked: [6], typed: '5.5', want: [1, 4, 5] },
    ];
    for (const c of cases) {
      store().setProjectDuration(7);
      const t = store().addTrack('fx', 'opacity', undefined, 0.5);
      const refs = [1, 5, 6].map((time) => ({ time, trackId: t.id, keyframeId: store().addKeyframe(t.id, time, time / 10)!.id }));
      store().setProjectDuration(4);
      store().selectKeyframes(refs.filter((r) => c.picked.includes(r.time)).map(({ trackId, keyframeId }) => ({ trackId, keyframeId })));
      const { unmount } = render(<AnimationInspector />);
      commit(screen.getByRole('spinbutton', { name: 'Time' }), c.typed);
      expect(store().project!.tracks.find((x) => x.id === t.id)!.keyframes.map((k) => k.timestamp), c.what).toEqual(c.want);
      unmount();
      store().removeTrack(t.id);
    }
  });
});
