import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { allTargets } from './controllableTargets';

const glassTilesLayer = (bevelColor: unknown): StackItem => ({ id: 'G', kind: 'effect', type: 'distortion', name: 'Tiles', parameters: { effectType: 'glass_tiles', bevelColor } });

describe('colour channel targets of a stack', () => {
  it.each([
    ['#ffffffff', ['$red', '$green', '$blue', '$alpha']],
    [[255, 255, 255, 255], ['$red', '$green', '$blue', '$alpha']],
    [[255, 255, 255], ['$red', '$green', '$blue']],
  ])('a colour stored as %j offers the channels %j', (stored, channels) => {
    const paths = allTargets([glassTilesLayer(stored)], null, 'still')
      .map((t) => t.target.parameterPath)
      .filter((p) => p.startsWith('bevelColor'));
    expect(paths.sort()).toEqual(channels.map((c) => `bevelColor.${c}`).sort());
    const red = allTargets([glassTilesLayer(stored)], null, 'still').find((t) => t.target.parameterPath === 'bevelColor.$red');
    expect(red).toMatchObject({ min: 0, max: 255, color: { path: 'bevelColor', channel: 0 } });
  });
});
