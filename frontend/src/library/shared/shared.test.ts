import { describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { FOLDER_GONE, SIBLING_GONE, dropPosition, resolveDrop, type DropRow } from './dropPosition';
import { drawerPlacement, frameStep } from './placement';
import { fitTransform } from './ZoomViewport';

describe('drawer placement', () => {
  it.each([
    // anchor, viewport, expected
    [{ left: 0, top: 0, width: 300, height: 500 }, { width: 1200, height: 800 }, { left: 8, top: 8, width: 320, height: 500 }],
    [{ left: 900, top: 100, width: 300, height: 100 }, { width: 1200, height: 800 }, { left: 572, top: 100, width: 320, height: 240 }],
    [{ left: 900, top: 700, width: 300, height: 900 }, { width: 1200, height: 800 }, { left: 572, top: 152, width: 320, height: 640 }],
    [{ left: 200, top: 40, width: 100, height: 300 }, { width: 200, height: 200 }, { left: 8, top: 8, width: 184, height: 184 }],
  ])('places the drawer beside %j in %j', (anchor, viewport, expected) => {
    expect(drawerPlacement(anchor, viewport)).toEqual(expected);
  });
});

describe('video frame steps', () => {
  it.each([
    [9.99, 10, 30, 1, 299 / 30],
    [0.01, 10, 30, -1, 0],
    [1, 2, 0, 1, 1 + 1 / 60],
    // 2.2 x 25 is 55.00000000000001: the last frame starts at 2.16 s, not at the end.
    [2.18, 2.2, 25, 1, 54 / 25],
  ])('from %s s of %s s at %s fps, step %s', (time, duration, rate, dir, expected) => {
    expect(frameStep(time, duration, rate, dir as -1 | 1)).toBeCloseTo(expected, 9);
  });
});

describe('drop position in the layer list', () => {
  // Screen rows: a group (top 0), its child, then the locked base (top-to-bottom shows the base first).
  const rows = (order: 'top-to-bottom' | 'bottom-to-top'): DropRow[] =>
    order === 'top-to-bottom'
      ? [
          { id: 'base', parentId: null, top: 0, height: 20, locked: true },
          { id: 'g', parentId: null, top: 20, height: 20, container: 'group', containerId: 'g', subtreeBottom: 60 },
          { id: 'c', parentId: 'g', top: 40, height: 20 },
        ]
      : [
          { id: 'g', parentId: null, top: 0, height: 20, container: 'group', containerId: 'g', subtreeBottom: 40 },
          { id: 'c', parentId: 'g', top: 20, height: 20 },
          { id: 'base', parentId: null, top: 40, height: 20, locked: true },
        ];
  const top = { ids: ['base', 'g'], lockedBaseId: 'base' };
  it.each([
    ['top-to-bottom', 37, { parentId: null, siblingId: 'g', side: 'after' }],
    ['top-to-bottom', 30, { parentId: 'g', siblingId: null, side: 'after' }],
    ['top-to-bottom', 22, { parentId: null, siblingId: 'g', side: 'before' }],
    ['top-to-bottom', 5, { parentId: null, siblingId: 'base', side: 'after' }],
    ['top-to-bottom', 90, { parentId: null, siblingId: 'g', side: 'after' }],
    ['bottom-to-top', 2, { parentId: null, siblingId: 'g', side: 'after' }],
    ['bottom-to-top', 10, { parentId: 'g', siblingId: null, side: 'before' }],
    ['bottom-to-top', 90, { parentId: null, siblingId: 'base', side: 'after' }],
  ] as const)('%s list at y %s', (order, y, expected) => {
    expect(dropPosition(rows(order), y, order, top)).toEqual(expected);
  });
  it('has no position outside the list', () => {
    expect(dropPosition(rows('top-to-bottom'), 10, 'top-to-bottom', top, false)).toBeNull();
  });

  const items: StackItem[] = [
    { kind: 'effect', id: 'base', locked: true },
    { kind: 'group', id: 'g', children: [{ kind: 'effect', id: 'c' }] },
  ];
  it.each([
    [{ parentId: 'gone', siblingId: null, side: 'after' }, FOLDER_GONE],
    [{ parentId: 'g', siblingId: 'moved', side: 'before' }, SIBLING_GONE],
    [{ parentId: null, siblingId: 'base', side: 'before' }, { container: 'root', index: 1 }],
    [{ parentId: 'g', siblingId: 'c', side: 'after' }, { container: 'g', index: 1 }],
  ] as const)('checks %j again when it is used', (target, expected) => {
    expect(resolveDrop(items, target)).toEqual(expected);
  });
});

describe('zoom viewport fit', () => {
  it.each([
    [{ width: 2000, height: 1000 }, { width: 1000, height: 1000 }, { scale: 0.5, x: 0, y: 250 }],
    [{ width: 10, height: 10 }, { width: 1000, height: 500 }, { scale: 50, x: 250, y: 0 }],
    [{ width: 1, height: 1 }, { width: 1000, height: 1000 }, { scale: 64, x: 468, y: 468 }],
    [{ width: 100000, height: 100 }, { width: 1000, height: 1000 }, { scale: 0.05, x: -2000, y: 497.5 }],
  ])('fits %j into %j', (content, viewport, expected) => {
    expect(fitTransform(content, viewport)).toEqual(expected);
  });
});
