// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { useHistoryStore } = await import('../../history/historyStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { setAnimationSource } = await import('../../components/effects/animationSource');
const { useCanvasUiStore } = await import('../canvasUiStore');
const { useImageStore } = await import('../../stores/imageStore');
const { bindHistoryToLayers, showOverlays } = await import('./overlayTestSupport');
const { planeOutline, projectMeshBox, screenBox } = await import('./gizmo3d');
import type { StackItem } from '../../stores/layerStackStore';

const augment = (): StackItem => ({ id: 'aug', kind: 'effect', type: 'three_d_augment', name: '3D Augment', enabled: true, parameters: { tiltX: 0, tiltY: 0, distance: 1.2, lightAngle: 0, lightElevation: 0 } });
const node = (id: string, kind: string, nodeType: string, extra: Record<string, unknown> = {}) => ({ id, kind, nodeType, enabled: true, order: 0, parameters: {}, ...extra }) as unknown as StackItem;
const scene = (children: StackItem[]): StackItem => ({ id: 'sc', kind: 'scene3d', name: 'Scene', enabled: true, children });
const find = (id: string) => {
  const walk = (list: StackItem[]): StackItem | undefined => {
    for (const i of list) {
      if (i.id === id) return i;
      const inner = walk(i.children ?? []);
      if (inner) return inner;
    }
  };
  return walk(useLayerStackStore.getState().items)!;
};
const paramsOf = (id: string) => find(id).parameters as Record<string, number>;

beforeEach(() => {
  bindHistoryToLayers();
  setAnimationSource({ sample: () => ({ animated: false }) });
});
afterEach(cleanup);

describe('the camera gizmo', () => {
  it('disables Dolly on a 3D Augment whose distance is keyframed', () => {
    setAnimationSource({ sample: (_id, path) => ({ animated: path === 'distance' }) });
    showOverlays([augment()], ['aug']);
    expect((screen.getByRole('button', { name: 'Dolly' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Orbit' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.keyDown(window, { key: 'r' });
    expect(screen.getByRole('application').getAttribute('aria-label')).toBe('Camera orbit drag area');
  });

  it('switches modes with W, E, R and T and orbits a 3D Augment as one undo step', () => {
    showOverlays([augment()], ['aug']);
    for (const [key, mode] of [['w', 'pan'], ['r', 'dolly'], ['t', 'roll'], ['e', 'orbit']]) {
      fireEvent.keyDown(window, { key });
      expect(screen.getByRole('application').getAttribute('aria-label')).toBe(`Camera ${mode} drag area`);
    }
    // With a modifier held the keys switch nothing.
    for (const mod of ['shiftKey', 'ctrlKey', 'altKey', 'metaKey']) fireEvent.keyDown(window, { key: 'W', [mod]: true });
    expect(screen.getByRole('application').getAttribute('aria-label')).toBe('Camera orbit drag area');
    const area = screen.getByRole('application');
    fireEvent.pointerDown(area, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(area, { clientX: 150, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(area, { clientX: 100, clientY: 120, pointerId: 1, shiftKey: true });
    fireEvent.pointerUp(area, { pointerId: 1 });
    expect(paramsOf('aug')).toMatchObject({ tiltY: 30, tiltX: 0 });
    const h = useHistoryStore.getState();
    expect(h.undoStack).toHaveLength(1);
    expect(h.current!.label).toBe('Orbited 3D Augment camera');
    expect(h.current!.coalesceKey).toMatch(/^gizmo::augment-camera::aug::orbit::\d+$/);
  });

  // The renderer falls back to the first enabled camera by order, whatever the stored order.
  it.each([
    ['after a disabled one', [node('off', 'camera', 'orbitCamera', { enabled: false }), node('cam', 'camera', 'orbitCamera', { order: 1 })]],
    ['stored after a later one', [node('off', 'camera', 'orbitCamera', { enabled: false }), node('late', 'camera', 'orbitCamera', { order: 4 }), node('cam', 'camera', 'orbitCamera', { order: 2 })]],
  ])('orbits the camera the scene renders through when its chosen camera is disabled: %s', (_, cams) => {
    showOverlays([{ ...scene(cams), cameraId: 'off' }], ['sc']);
    const area = screen.getByRole('application');
    fireEvent.pointerDown(area, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(area, { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(area, { pointerId: 1 });
    expect(paramsOf('cam').yaw).toBeCloseTo(35, 9);
    for (const other of cams.filter((c) => c.id !== 'cam')) expect(paramsOf(other.id).yaw).toBeUndefined();
  });
});

describe('the camera gizmo of a scene whose camera has a chosen view', () => {
  const wide = () => scene([node('cam', 'camera', 'orbitCamera', { name: 'Camera', parameters: { yaw: -32, pitch: 14, distance: 1.72, fov: 68, cameraPreset: 'wide' } })]);
  it.each<[string, () => void, string, number]>([
    ['an orbit drag makes the view a custom one', () => {
      const area = screen.getByRole('application');
      fireEvent.pointerDown(area, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
      fireEvent.pointerMove(area, { clientX: 160, clientY: 100, pointerId: 1 });
      fireEvent.pointerUp(area, { pointerId: 1 });
    }, 'custom', 1],
    ['a reset of the orbit makes the view a custom one', () => fireEvent.doubleClick(screen.getByRole('button', { name: 'Orbit' })), 'custom', 1],
  ])('%s', (_name, gesture, preset, steps) => {
    showOverlays([wide()], ['sc']);
    gesture();
    expect(find('cam').parameters!.cameraPreset).toBe(preset);
    expect(useHistoryStore.getState().undoStack).toHaveLength(steps);
  });
});

describe('the image plane', () => {
  const planeScene = (extra: Record<string, unknown> = {}) =>
    scene([node('cam', 'camera', 'orbitCamera'), node('pl', 'object', 'imagePlane', { name: 'Image Plane', parameters: { translateX: 0, translateY: 0, translateZ: 0 }, ...extra })]);

  it('its outline drags it in the view plane as one step, and a double-click puts it back', () => {
    showOverlays([planeScene()], ['sc']);
    const grip = screen.getByLabelText('Move Image Plane');
    fireEvent.pointerDown(grip, { clientX: 0, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientX: 60, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientX: 100, clientY: 150, pointerId: 1 });
    fireEvent.pointerUp(grip, { pointerId: 1 });
    // At the default camera one canvas pixel is 1/200 of a scene unit.
    expect(paramsOf('pl').translateX).toBeCloseTo(0.5, 6);
    expect(paramsOf('pl').translateY).toBeCloseTo(-0.25, 6);
    let h = useHistoryStore.getState();
    expect(h.undoStack).toHaveLength(1);
    expect(h.current!.label).toBe('Moved Image Plane');
    fireEvent.doubleClick(screen.getByLabelText('Move Image Plane'));
    h = useHistoryStore.getState();
    expect(h.current!.label).toBe('Reset Image Plane position');
    expect(paramsOf('pl')).toMatchObject({ translateX: 0, translateY: 0, translateZ: 0 });
    // The camera keeps its drag area inside the outline.
    expect(screen.getByRole('application').getAttribute('aria-label')).toBe('Camera orbit drag area');
  });

  it('Escape mid-drag puts it back and records nothing; a locked plane has no grip', () => {
    showOverlays([planeScene()], ['sc']);
    const grip = screen.getByLabelText('Move Image Plane');
    fireEvent.pointerDown(grip, { clientX: 0, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientX: 80, clientY: 100, pointerId: 1 });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(paramsOf('pl').translateX).toBe(0);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    cleanup();
    showOverlays([planeScene({ locked: true })], ['sc']);
    expect(screen.queryByLabelText('Move Image Plane')).toBeNull();
  });
});

describe('the object gizmo', () => {
  const camera = node('cam', 'camera', 'orbitCamera', { parameters: { distance: 3 } });
  it.each([
    ['one mesh shows no picker', [camera, node('m1', 'object', 'primitiveMesh')], true, false],
    ['two meshes show the picker', [camera, node('m1', 'object', 'primitiveMesh', { name: 'Cube' }), node('m2', 'object', 'textMesh', { order: 1 })], true, true],
    ['only the image plane shows no gizmo', [camera, node('p', 'object', 'imagePlane')], false, false],
  ])('%s', (_name, children, gizmo, picker) => {
    showOverlays([scene(children as StackItem[])], ['sc']);
    expect(screen.queryByRole('toolbar', { name: '3D object controls' }) !== null).toBe(gizmo);
    expect(screen.queryByRole('combobox', { name: '3D object' }) !== null).toBe(picker);
    if (picker) expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['1 · Cube', '2 · 3D Object']);
  });

  it('draws the box and the image plane from the keyframed camera at the playhead', () => {
    setAnimationSource({ sample: (id, path) => (id === 'cam' && path === 'targetX' ? { animated: true, value: 0.4 } : { animated: false }) });
    const mesh = node('m1', 'object', 'primitiveMesh');
    const plane = node('pl', 'object', 'imagePlane');
    const { container } = showOverlays([scene([camera, mesh, plane])], ['sc']);
    const shown = { distance: 3, targetX: 0.4 };
    const box = screenBox(projectMeshBox(mesh, shown, { width: 400, height: 200 }))!;
    expect(Number(screen.getByLabelText('Drag 3D object to rotate').getAttribute('x'))).toBeCloseTo(box.minX, 6);
    expect(box.minX).not.toBeCloseTo(screenBox(projectMeshBox(mesh, { distance: 3 }, { width: 400, height: 200 }))!.minX, 1);
    const outline = planeOutline({}, shown, { width: 400, height: 200 });
    expect(container.querySelector('.qv-overlay-plane')!.getAttribute('points')).toBe(outline.map((v) => `${v.x},${v.y}`).join(' '));
  });

  it('a drag whose mesh becomes locked is cancelled: the start values come back and the history is free', () => {
    showOverlays([scene([camera, node('m1', 'object', 'primitiveMesh', { parameters: { scale: 1 } })])], ['sc']);
    fireEvent.keyDown(window, { key: 'r' });
    const box = screen.getByLabelText('Drag 3D object to scale');
    fireEvent.pointerDown(box, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(box, { clientX: 280, clientY: 100, pointerId: 1 });
    expect(useHistoryStore.getState().modalEditDepth).toBe(1);
    act(() => useLayerStackStore.setState({ items: [scene([camera, node('m1', 'object', 'primitiveMesh', { locked: true, parameters: find('m1').parameters })])] }));
    expect(paramsOf('m1').scale).toBe(1);
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    // The mode went back to Rotate with the lock, and stays there once the mesh is free again.
    act(() => useLayerStackStore.setState({ items: [scene([camera, node('m1', 'object', 'primitiveMesh', { parameters: find('m1').parameters })])] }));
    expect(screen.getByRole('button', { name: 'Rotate' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('a Shift move snaps and guides only along its dominant axis', () => {
    const { container } = showOverlays([scene([camera, node('m1', 'object', 'primitiveMesh')])], ['sc']);
    fireEvent.keyDown(window, { key: 'w' });
    const box = screen.getByLabelText('Drag 3D object to move');
    fireEvent.pointerDown(box, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    // The box sits on the centre lines; Shift keeps the horizontal part of the drag.
    fireEvent.pointerMove(box, { clientX: 260, clientY: 103, pointerId: 1, shiftKey: true });
    const guides = [...container.querySelectorAll('.qv-overlay-guide')].map((l) => (l.getAttribute('y1') === l.getAttribute('y2') ? 'y' : 'x'));
    expect(guides).not.toContain('y');
    fireEvent.pointerUp(box, { pointerId: 1 });
    expect(paramsOf('m1').translateY).toBe(0);
  });

  it.each([
    ['zoomed out to a quarter', 0.25],
    ['zoomed in four times', 4],
  ])('%s, a small mesh box takes at least 48 screen pixels and a 4-pixel move starts its drag', (_name, zoom) => {
    showOverlays([scene([camera, node('m1', 'object', 'primitiveMesh', { parameters: { scale: 0.05 } })])], ['sc']);
    act(() => useImageStore.setState({ zoom }));
    fireEvent.keyDown(window, { key: 'r' });
    const box = screen.getByLabelText('Drag 3D object to scale');
    expect([Number(box.getAttribute('width')), Number(box.getAttribute('height'))].map((v) => v >= 48 - 1e-9)).toEqual([true, true]);
    const c = { x: Number(box.getAttribute('x')) + Number(box.getAttribute('width')) / 2, y: Number(box.getAttribute('y')) + Number(box.getAttribute('height')) / 2 };
    fireEvent.pointerDown(box, { clientX: c.x, clientY: c.y, button: 0, pointerId: 1 });
    fireEvent.pointerMove(box, { clientX: c.x + 4, clientY: c.y, pointerId: 1 });
    expect(useHistoryStore.getState().activeModalEditLabel).toBe('3D object scale');
    fireEvent.pointerUp(box, { pointerId: 1 });
  });

  // The canvas shown at 1:1, zoomed out and zoomed in: the rate is per pixel on screen.
  it.each([1, 0.25, 4])('at zoom %s, a Scale drag of 160 px right doubles the scale in one step', (zoom) => {
    showOverlays([scene([camera, node('m1', 'object', 'primitiveMesh', { name: 'Cube' })])], ['sc']);
    act(() => useImageStore.setState({ zoom }));
    fireEvent.keyDown(window, { key: 'r' });
    const box = screen.getByLabelText('Drag 3D object to scale');
    fireEvent.pointerDown(box, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(box, { clientX: 280, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(box, { clientX: 360, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(box, { pointerId: 1 });
    expect(paramsOf('m1').scale).toBeCloseTo(2, 9);
    expect(useHistoryStore.getState().current!.label).toBe('Scaled Cube');
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it.each([0.25, 4])('at zoom %s, a Rotate drag turns 0.35 degree per screen pixel and a Move follows the pointer', (zoom) => {
    showOverlays([scene([camera, node('m1', 'object', 'primitiveMesh')])], ['sc']);
    act(() => useImageStore.setState({ zoom }));
    const drag = (label: string, dx: number, dy: number, mods: { ctrlKey?: boolean } = {}) => {
      const box = screen.getByLabelText(label);
      fireEvent.pointerDown(box, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
      fireEvent.pointerMove(box, { clientX: 200 + dx, clientY: 100 + dy, pointerId: 1, ...mods });
      fireEvent.pointerUp(box, { pointerId: 1 });
    };
    // 100 px to the right turns the mesh 35 degrees about the camera's up axis (the world's Y).
    drag('Drag 3D object to rotate', 100, 0);
    expect(Math.abs(paramsOf('m1').rotationY)).toBeCloseTo(35, 6);
    expect([paramsOf('m1').rotationX, paramsOf('m1').rotationZ].map((v) => Math.abs(v) < 1e-6)).toEqual([true, true]);
    // A move of 40 x 20 screen pixels (no snapping) is that part of the canvas on screen, 400 x 200 x zoom.
    fireEvent.keyDown(window, { key: 'w' });
    drag('Drag 3D object to move', 40, 20, { ctrlKey: true });
    expect(paramsOf('m1').translateX).toBeCloseTo(40 / (400 * zoom), 9);
    expect(paramsOf('m1').translateY).toBeCloseTo(-20 / (200 * zoom), 9);
  });

  it.each([
    ['grows a mesh already at the largest scale', { scale: 4 }, [[360, 100]]],
    ['goes right and then down by as much', { scale: 1 }, [[280, 100], [280, 180]]],
  ])('a Scale drag that %s records no step', (_name, parameters, moves) => {
    showOverlays([scene([camera, node('m1', 'object', 'primitiveMesh', { name: 'Cube', parameters })])], ['sc']);
    fireEvent.keyDown(window, { key: 'r' });
    const box = screen.getByLabelText('Drag 3D object to scale');
    fireEvent.pointerDown(box, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    for (const [x, y] of moves) fireEvent.pointerMove(box, { clientX: x, clientY: y, pointerId: 1 });
    fireEvent.pointerUp(box, { pointerId: 1 });
    expect(paramsOf('m1').scale).toBeCloseTo(parameters.scale, 9);
    const h = useHistoryStore.getState();
    expect([h.undoStack.length, h.modalEditDepth]).toEqual([0, 0]);
  });
});

describe('the key light ball', () => {
  it('is a slider with its value text, moved by the arrow keys', () => {
    showOverlays([scene([node('cam', 'camera', 'orbitCamera'), node('l', 'light', 'directionalLight', { parameters: { yaw: 0, pitch: 0 } })])], ['sc']);
    const ball = screen.getByRole('slider', { name: 'Key light direction' });
    expect(ball.getAttribute('aria-valuetext')).toBe('Yaw 0.0°, pitch 0.0°');
    fireEvent.keyDown(ball, { key: 'ArrowRight', shiftKey: true });
    fireEvent.keyDown(ball, { key: 'ArrowUp' });
    expect(paramsOf('l')).toMatchObject({ yaw: 7.5, pitch: 0.75 });
    expect(useHistoryStore.getState().current!.label).toBe('Aimed key light');
  });

  it('takes one step per arrow press; the repeats of a held key join its step', () => {
    showOverlays([scene([node('cam', 'camera', 'orbitCamera'), node('l', 'light', 'directionalLight', { parameters: { yaw: 0, pitch: 0 } })])], ['sc']);
    useHistoryStore.getState().resetHistory();
    const ball = screen.getByRole('slider', { name: 'Key light direction' });
    fireEvent.keyDown(ball, { key: 'ArrowRight' });
    fireEvent.keyDown(ball, { key: 'ArrowRight', repeat: true });
    fireEvent.keyDown(ball, { key: 'ArrowRight', repeat: true });
    fireEvent.keyUp(ball, { key: 'ArrowRight' });
    fireEvent.keyDown(ball, { key: 'ArrowRight' });
    expect(paramsOf('l').yaw).toBeCloseTo(3, 9);
    expect(useHistoryStore.getState().undoStack).toHaveLength(2);
  });

  it('is disabled while the direction is animated', () => {
    setAnimationSource({ sample: (_id, path) => ({ animated: path === 'lightAngle' }) });
    showOverlays([augment()], ['aug']);
    const ball = screen.getByRole('slider', { name: 'Key light direction' });
    expect(ball.getAttribute('aria-disabled')).toBe('true');
    expect(ball.getAttribute('title')).toBe('Key direction is animated.');
  });
});

describe('the 3D gizmos in animation mode, with keyframed members', () => {
  // A track answers its value at the playhead; the stored values differ from it.
  const keyframed = (values: Record<string, Record<string, number>>) =>
    setAnimationSource({ sample: (id, path) => (values[id]?.[path] !== undefined ? { animated: true, value: values[id]![path] } : { animated: false }) });
  const cam = () => node('cam', 'camera', 'orbitCamera', { name: 'Camera', parameters: { yaw: 0, pitch: 0, distance: 3 } });
  const cube = () => node('m1', 'object', 'primitiveMesh', { name: 'Cube', parameters: { translateX: 0, translateY: 0, scale: 1 } });
  const light = () => node('l', 'light', 'directionalLight', { parameters: { yaw: 0, pitch: 0 } });

  it('draw the mesh box, the image plane and the key light where the frame at the playhead has them', () => {
    keyframed({ m1: { translateX: 0.25, scale: 0.5 }, l: { yaw: 120, pitch: 30 }, pl: { translateY: 0.3 } });
    const { container } = showOverlays([scene([cam(), cube(), light(), node('pl', 'object', 'imagePlane', { order: 1 })])], ['sc']);
    const outline = planeOutline({ translateY: 0.3 }, { yaw: 0, pitch: 0, distance: 3 }, { width: 400, height: 200 });
    expect(container.querySelector('.qv-overlay-plane')!.getAttribute('points')).toBe(outline.map((v) => `${v.x},${v.y}`).join(' '));
    const shown = screenBox(projectMeshBox(node('m1', 'object', 'primitiveMesh', { parameters: { translateX: 0.25, scale: 0.5 } }), { yaw: 0, pitch: 0, distance: 3 }, { width: 400, height: 200 }))!;
    const box = screen.getByLabelText('Drag 3D object to rotate');
    expect([Number(box.getAttribute('x')), Number(box.getAttribute('width'))]).toEqual([shown.minX, shown.maxX - shown.minX]);
    expect(screen.getByRole('slider', { name: 'Key light direction' }).getAttribute('aria-valuetext')).toBe('Yaw 120.0°, pitch 30.0°');
  });

  const k = (6 * Math.tan(Math.PI / 8)) / 200; // scene units per canvas pixel at the camera's distance of 3
  it.each<[string, Record<string, Record<string, number>>, string, string, [number, number], Record<string, number>]>([
    // The orbit starts from the keyframed yaw and leaves it to its track; the pitch moves.
    ['an orbit with the yaw keyframed', { cam: { yaw: 40 } }, 'cam', 'e', [-100, 20], { yaw: 0, pitch: 7 }],
    // Panning follows the camera the frame shows (turned 90° to the side): the target moves in depth.
    ['a pan with the yaw keyframed', { cam: { yaw: 90 } }, 'cam', 'w', [60, 0], { yaw: 0, targetX: 0, targetZ: -60 * k }],
    ['a mesh move with its X keyframed', { m1: { translateX: 0.25 } }, 'm1', 'w', [60, 40], { translateX: 0, translateY: -0.2 }],
    ['an image plane move with its X keyframed', { pl: { translateX: 0.5 } }, 'pl', 'e', [60, 40], { translateX: 0, translateY: -40 * k }],
  ])('%s writes only the members no track animates, in one step', (_name, values, id, key, [dx, dy], expected) => {
    keyframed(values);
    const plane = node('pl', 'object', 'imagePlane', { name: 'Image Plane', order: 1, parameters: { translateX: 0, translateY: 0, translateZ: 0 } });
    const { container } = showOverlays([scene([cam(), cube(), plane])], ['sc']);
    fireEvent.keyDown(window, { key });
    const grip = { cam: () => screen.getByRole('application'), m1: () => container.querySelector('[data-role="object-box"]')!, pl: () => screen.getByLabelText('Move Image Plane') }[id]!();
    fireEvent.pointerDown(grip, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientX: 200 + dx / 2, clientY: 100 + dy / 2, pointerId: 1, ctrlKey: true });
    fireEvent.pointerMove(grip, { clientX: 200 + dx, clientY: 100 + dy, pointerId: 1, ctrlKey: true });
    fireEvent.pointerUp(grip, { pointerId: 1 });
    const now = paramsOf(id);
    for (const [m, v] of Object.entries(expected)) expect([m, now[m] ?? 0]).toEqual([m, expect.closeTo(v, 6)]);
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });
});

describe('a 3D gizmo drag that ends where it began', () => {
  const planeScene = () => scene([node('cam', 'camera', 'orbitCamera'), node('pl', 'object', 'imagePlane', { name: 'Image Plane', parameters: { translateX: 0, translateY: 0, translateZ: 0 } })]);
  it.each<[string, () => StackItem, string, () => Element]>([
    ['the camera drag area', augment, 'aug', () => screen.getByRole('application')],
    ['the image plane outline', planeScene, 'pl', () => screen.getByLabelText('Move Image Plane')],
    ['the key light ball', augment, 'aug', () => screen.getByRole('slider', { name: 'Key light direction' })],
  ])('%s records no step', (_name, layer, edited, grip) => {
    const item = layer();
    showOverlays([item], [item.id]);
    useHistoryStore.getState().resetHistory();
    const before = structuredClone(paramsOf(edited));
    const el = grip();
    fireEvent.pointerDown(el, { clientX: 20, clientY: 100, button: 0, pointerId: 1 });
    fireEvent.pointerMove(el, { clientX: 60, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(el, { clientX: 20, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(el, { pointerId: 1 });
    expect(paramsOf(edited)).toMatchObject(before);
    const h = useHistoryStore.getState();
    expect([h.undoStack.length, h.modalEditDepth, h.canUndo]).toEqual([0, 0, false]);
  });
});

describe('a 3D gizmo drag cut short', () => {
  const cuts: Record<string, (grip: Element) => void> = {
    'its layer is deleted': () => act(() => useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null })),
    'the pointer is cancelled': (grip) => fireEvent.pointerCancel(grip, { pointerId: 1 }),
    'the pointer capture is lost': (grip) => fireEvent.lostPointerCapture(grip, { pointerId: 1 }),
    // While a colour field samples the canvas, no overlay is shown.
    'the overlays go away': () => act(() => useCanvasUiStore.setState({ colorSampler: () => {} })),
  };
  const planeScene = () => scene([node('cam', 'camera', 'orbitCamera'), node('pl', 'object', 'imagePlane', { name: 'Image Plane', parameters: {} })]);
  const grips: Record<string, { layer: () => StackItem; grip: () => Element; from: [number, number] }> = {
    'the camera drag area': { layer: augment, grip: () => screen.getByRole('application'), from: [200, 100] },
    'the image plane outline': { layer: planeScene, grip: () => screen.getByLabelText('Move Image Plane'), from: [0, 100] },
    'the 3D object box': {
      layer: () => scene([node('cam', 'camera', 'orbitCamera', { parameters: { distance: 3 } }), node('m1', 'object', 'primitiveMesh')]),
      grip: () => screen.getByLabelText('Drag 3D object to rotate'),
      from: [200, 100],
    },
    'the key light ball': { layer: augment, grip: () => screen.getByRole('slider', { name: 'Key light direction' }), from: [200, 100] },
  };
  it.each(Object.keys(grips).flatMap((grip) => Object.keys(cuts).map((cut) => [grip, cut])))('%s ends its modal edit when %s, and Undo works again', (grip, cut) => {
    useCanvasUiStore.setState({ colorSampler: null });
    const { layer, grip: find, from } = grips[grip]!;
    const item = layer();
    showOverlays([item], [item.id]);
    const el = find();
    fireEvent.pointerDown(el, { clientX: from[0], clientY: from[1], button: 0, pointerId: 1 });
    fireEvent.pointerMove(el, { clientX: from[0] + 20, clientY: from[1], pointerId: 1 });
    expect(useHistoryStore.getState().modalEditDepth).toBe(1);
    cuts[cut]!(el);
    const h = useHistoryStore.getState();
    expect(h.modalEditDepth).toBe(0);
    expect(h.canUndo).toBe(h.undoStack.length > 0);
  });
});
