// @vitest-environment happy-dom
// The rows of each sonification sub-effect show the value its audio filter runs with while the
// parameters leave the member unset: the filter's own default, not the row's minimum.
import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { EffectPanelHost } from './EffectPanelHost';
import { completeLoadedParameters, newEffectParameters } from './layerEdits';
import { resetPanelTestState } from './panelTesting';

// Sub-effect, member, the value the filter takes for it when unset (in the stored units).
const FILTER_DEFAULTS: [string, string, number][] = [
  ['echo', 'inGain', 0.8],
  ['echo', 'outGain', 0.9],
  ['echo', 'decay', 0.3],
  ['phaser', 'inGain', 0.8],
  ['phaser', 'outGain', 0.7],
  ['phaser', 'decay', 0.4],
  ['chorus', 'inGain', 0.7],
  ['chorus', 'outGain', 0.9],
  ['chorus', 'decay', 0.4],
  // An unset regeneration writes regen=0, which is the middle of the 0..1 row.
  ['flanger', 'regen', 0.5],
  ['flanger', 'width', 71],
  ['tremolo', 'depth', 0.5],
  ['distortion', 'amount', 0.5],
  ['distortion', 'levelIn', 1],
  ['distortion', 'levelOut', 1],
  ['acrusher', 'levelIn', 1],
  ['acrusher', 'levelOut', 1],
  // The compressor takes attack and release in seconds (20 ms and 250 ms) and the knee in
  // tenths of its decibels.
  ['compressor', 'attack', 0.02],
  ['compressor', 'decay', 0.25],
  ['compressor', 'softKnee', 0.28284202],
];

function layer(parameters: Record<string, unknown>): StackItem {
  return { id: 'S1', kind: 'effect', type: 'sonification', name: 'Sonification', enabled: true, opacity: 1, blendMode: 'normal', parameters };
}

// The number the row of `path` shows in its field.
function shown(parameters: Record<string, unknown>, path: string): number {
  useLayerStackStore.setState({ items: [layer(parameters)], selectedEffectIds: ['S1'], selectedEffectId: 'S1' });
  const { container } = render(<EffectPanelHost />);
  const field = container.querySelector<HTMLInputElement>(`.qv-panel-body [data-parameter-path="${path}"] input.qv-number-field`);
  if (!field) throw new Error(`no number field for ${path}`);
  const value = parseFloat(field.value);
  cleanup();
  return value;
}

const percent = new Set(['inGain', 'outGain', 'decay', 'depth', 'amount', 'softKnee']);
const display = (path: string, v: number) => (percent.has(path) ? v * 100 : v);

beforeEach(() => resetPanelTestState());
afterEach(cleanup);

describe('sonification rows show what the filter runs with', () => {
  it.each(FILTER_DEFAULTS)('%s %s starts at the filter default %d', (sub, path, value) => {
    expect(newEffectParameters('sonification', sub)[path]).toBeCloseTo(value, 6);
    expect(shown(newEffectParameters('sonification', sub), path)).toBeCloseTo(display(path, value), 2);
  });

  // A record that leaves the members out (a project of an earlier version, a scripted layer).
  it.each(FILTER_DEFAULTS)('%s %s unset shows the filter default %d', (sub, path, value) => {
    expect(shown({ effectType: sub }, path)).toBeCloseTo(display(path, value), 2);
    expect(completeLoadedParameters('sonification', { effectType: sub })[path]).toBeCloseTo(value, 6);
  });
});
