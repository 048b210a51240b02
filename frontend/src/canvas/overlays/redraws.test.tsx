// @vitest-environment happy-dom
// Which canvas overlays redraw across a change of the layer stack: none for a parameter of a
// layer they show nothing of, at least once for a change of what they show.
import { Profiler, type ComponentType } from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useImageStore } = await import('../../stores/imageStore');
const { useViewModeStore } = await import('../../stores/viewModeStore');
const { useSettingsStore } = await import('../../stores/settingsStore');
const { useCanvasUiStore } = await import('../canvasUiStore');
const { setAnimationSource } = await import('../../components/effects/animationSource');
const { useCanvasSize, useViewMap } = await import('./overlayState');
const { AlignmentToolbar } = await import('./AlignmentToolbar');
const { CanvasHandles } = await import('./CanvasHandles');
const { CameraGizmo, KeyLightBall, ObjectGizmo } = await import('./Gizmo3D');
const { ColorReplaceSeed, QuickMaskPreview, SelectRegions, SmartSelectPins, ViewModeChip } = await import('./SelectionTools');
const { ShapeTool } = await import('./ShapeTool');
const { TransformGizmo } = await import('./TransformGizmo');
const { WarpQuad } = await import('./WarpQuad');
const { BrushPaintOverlay } = await import('../../components/effects/brush/BrushPaintOverlay');
import type { StackItem } from '../../stores/layerStackStore';
import type { Size, ViewMap } from './geometry';

type Overlay = ComponentType<{ canvas: Size; view: ViewMap; area: Size }>;
const OVERLAYS: [string, Overlay][] = [
  ['AlignmentToolbar', AlignmentToolbar as Overlay],
  ['CanvasHandles', CanvasHandles as Overlay],
  ['CameraGizmo', CameraGizmo as Overlay],
  ['ObjectGizmo', ObjectGizmo as Overlay],
  ['KeyLightBall', KeyLightBall as Overlay],
  ['SelectRegions', SelectRegions as Overlay],
  ['ColorReplaceSeed', ColorReplaceSeed as Overlay],
  ['SmartSelectPins', SmartSelectPins as Overlay],
  ['QuickMaskPreview', QuickMaskPreview as Overlay],
  ['ViewModeChip', ViewModeChip as Overlay],
  ['ShapeTool', ShapeTool as Overlay],
  ['TransformGizmo', TransformGizmo as Overlay],
  ['WarpQuad', WarpQuad as Overlay],
  ['BrushPaintOverlay', BrushPaintOverlay as Overlay],
];

const threshold = (value: number): StackItem => ({ id: 't', kind: 'effect', type: 'filter', name: 'Threshold', enabled: true, parameters: { effectType: 'threshold', threshold: value } });
const image = (x: number): StackItem => ({
  id: 'i',
  kind: 'effect',
  type: 'image',
  name: 'Photo',
  enabled: true,
  parameters: { assetWidth: 200, assetHeight: 100, transform: { translate: { x, y: 0.5 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.5, y: 0.5 } } },
});
const zoomBlur = (x: number): StackItem => ({ id: 'z', kind: 'effect', type: 'filter', name: 'Zoom Blur', enabled: true, parameters: { effectType: 'zoom_blur', centerX: x, centerY: 0.5 } });
const augment = (tilt: number): StackItem => ({ id: 'aug', kind: 'effect', type: 'three_d_augment', name: '3D Augment', enabled: true, parameters: { tiltX: 0, tiltY: tilt, distance: 1.2, lightAngle: 0, lightElevation: 0 } });

let commits: Record<string, number> = {};
function Host() {
  const canvas = useCanvasSize();
  const view = useViewMap(canvas);
  if (!canvas || !view) return null;
  return (
    <>
      {OVERLAYS.map(([name, Overlay]) => (
        <Profiler key={name} id={name} onRender={() => (commits[name] = (commits[name] ?? 0) + 1)}>
          <Overlay canvas={canvas} view={view} area={{ width: 400, height: 200 }} />
        </Profiler>
      ))}
    </>
  );
}

function redrawsAcross(before: StackItem[], after: StackItem[], selected: string): string[] {
  useLayerStackStore.setState({ items: before, selectedEffectIds: [selected], selectedEffectId: selected });
  render(<Host />);
  commits = {};
  act(() => useLayerStackStore.setState({ items: after }));
  return Object.keys(commits).sort();
}

beforeEach(() => {
  setAnimationSource({ sample: () => ({ animated: false }) });
  useSettingsStore.setState({ showPositionHandles: true });
  useImageStore.setState({ originalDimensions: { width: 400, height: 200 }, previewOutputDimensions: null, zoom: 1, panX: 0, panY: 0, quickMaskActive: false });
  useCanvasUiStore.setState({ displayedSize: { width: 400, height: 200 } });
  useViewModeStore.setState({ mode: 'off' });
});
afterEach(cleanup);

describe('canvas overlays across a stack change', () => {
  it('none redraws while a parameter of the selected Threshold changes', () => {
    expect(redrawsAcross([image(0.5), threshold(10)], [image(0.5), threshold(11)], 't')).toEqual([]);
  });

  it('none redraws while the view chip is on and only a parameter changes', () => {
    useViewModeStore.setState({ mode: 'solo' });
    expect(redrawsAcross([threshold(10)], [threshold(11)], 't')).toEqual([]);
  });

  it.each([
    { what: 'a moved image', before: [image(0.5)], after: [image(0.6)], selected: 'i', redraw: ['AlignmentToolbar', 'TransformGizmo'] },
    { what: 'a moved zoom centre', before: [zoomBlur(0.5)], after: [zoomBlur(0.6)], selected: 'z', redraw: ['CanvasHandles'] },
    { what: 'a tilted 3D augment', before: [augment(0)], after: [augment(10)], selected: 'aug', redraw: ['CameraGizmo'] },
  ])('the overlays that show $what redraw', ({ before, after, selected, redraw }) => {
    const drawn = redrawsAcross(before, after, selected);
    for (const name of redraw) expect(drawn).toContain(name);
    expect(drawn).not.toContain('SelectRegions');
  });

  it('the view chip redraws with the new name of its layer', () => {
    useViewModeStore.setState({ mode: 'solo' });
    const renamed = { ...threshold(10), name: 'Cut' };
    expect(redrawsAcross([threshold(10)], [renamed], 't')).toEqual(['ViewModeChip']);
  });
});
