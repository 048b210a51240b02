// @vitest-environment happy-dom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useShapeSelectionStore } from '../canvas/overlays/shapeSelectionStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { ShapeSelectionPruner } from './listeners';

const shapeLayer = (id: string, shapeIds: string[]): StackItem => ({
  id,
  kind: 'effect',
  type: 'shape',
  parameters: { shapes: shapeIds.map((s) => ({ id: s, kind: 'rectangle' })) },
});

describe('shape-selection pruner', () => {
  beforeEach(() => {
    useShapeSelectionStore.setState({ selectedByLayer: {} });
    useLayerStackStore.setState({ items: [] });
  });
  afterEach(() => cleanup());

  it('follows every change of the layer list, keeping only shapes that still exist in shape layers', () => {
    useLayerStackStore.setState({
      items: [
        shapeLayer('top', ['s1', 's2']),
        { id: 'g', kind: 'group', children: [shapeLayer('inGroup', ['g1'])] },
        { id: 'host', kind: 'effect', type: 'image', mask: { children: [shapeLayer('inMask', ['m1', 'm2'])] } },
      ],
    });
    render(<ShapeSelectionPruner />);
    useShapeSelectionStore.setState({ selectedByLayer: { top: ['s1', 's2'], inGroup: ['g1'], inMask: ['m1', 'm2'], gone: ['x'] } });
    // An undo of "Add shape" and a mask edit: the layers stay, some of their shapes go.
    act(() =>
      useLayerStackStore.setState({
        items: [
          shapeLayer('top', ['s1']),
          { id: 'g', kind: 'group', children: [shapeLayer('inGroup', ['g1'])] },
          { id: 'host', kind: 'effect', type: 'image', mask: { children: [shapeLayer('inMask', ['m2'])] } },
        ],
      }),
    );
    expect(useShapeSelectionStore.getState().selectedByLayer).toEqual({ top: ['s1'], inGroup: ['g1'], inMask: ['m2'] });
    // Shapes stored as an object of indexed entries count as well.
    act(() =>
      useLayerStackStore.setState({
        items: [{ id: 'top', kind: 'effect', type: 'shape', parameters: { shapes: { 0: { id: 's1', kind: 'rectangle' } } } }],
      }),
    );
    expect(useShapeSelectionStore.getState().selectedByLayer).toEqual({ top: ['s1'] });
    // A layer whose selected shapes are all gone, or that is gone itself, loses its entry.
    act(() => useLayerStackStore.setState({ items: [shapeLayer('top', ['s3'])] }));
    expect(useShapeSelectionStore.getState().selectedByLayer).toEqual({});
  });
});
