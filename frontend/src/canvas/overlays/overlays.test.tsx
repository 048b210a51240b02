// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { handlers } = await import('../../documents/testBridge');
const { useHistoryStore } = await import('../../history/historyStore');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useViewModeStore } = await import('../../stores/viewModeStore');
const { useCanvasUiStore } = await import('../canvasUiStore');
const { useRenderStateStore } = await import('../renderStateStore');
const { useAnimationStore } = await import('../../timeline/animationStore');
const { installAnimation } = await import('../../timeline/install');
const { useExportRunningStore } = await import('../../effects/availability');
const { bindHistoryToLayers, showOverlays } = await import('./overlayTestSupport');
const { handleFraction, perspectivePatch } = await import('./CanvasHandles');
const { handlesFor } = await import('./handleRegistry');
const { sampledLayer } = await import('./overlayState');
const { resizeCursor } = await import('./TransformGizmo');
import type { StackItem } from '../../stores/layerStackStore';


const show = showOverlays;
const items = () => useLayerStackStore.getState().items;
const paramsOf = (id: string) => items().find((i) => i.id === id)!.parameters as Record<string, unknown>;
const zoomBlur = (extra: Partial<StackItem> = {}): StackItem => ({
  id: 'z',
  kind: 'effect',
  type: 'filter',
  name: 'Zoom Blur',
  enabled: true,
  parameters: { effectType: 'zoom_blur', centerX: 0.5, centerY: 0.5 },
  ...extra,
});
const image = (id: string, extra: Record<string, unknown> = {}): StackItem => ({
  id,
  kind: 'effect',
  type: 'image',
  name: `Photo ${id}`,
  enabled: true,
  parameters: { assetWidth: 200, assetHeight: 100, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.5, y: 0.5 } }, ...extra },
});

function dragFrom(el: Element, from: [number, number], to: [number, number][], mods: Record<string, boolean> = {}) {
  fireEvent.pointerDown(el, { clientX: from[0], clientY: from[1], button: 0, pointerId: 1, ...mods });
  for (const [x, y] of to) fireEvent.pointerMove(el, { clientX: x, clientY: y, pointerId: 1, ...mods });
}
const release = (el: Element) => fireEvent.pointerUp(el, { pointerId: 1 });

beforeEach(() => {
  bindHistoryToLayers();
  useViewModeStore.setState({ mode: 'off' });
  useCanvasUiStore.setState({ colorSampler: null });
  handlers.clear();
});
afterEach(cleanup);

describe('canvas handles', () => {
  it('a drag past the canvas writes the clamped edge value, and each drag is its own undo step', async () => {
    show([zoomBlur()], ['z']);
    const ring = screen.getByLabelText('Zoom Center');
    dragFrom(ring, [200, 100], [[300, 100], [600, -50]]);
    expect(useHistoryStore.getState().activeModalEditLabel).toBe('Canvas handle drag');
    release(ring);
    expect(paramsOf('z')).toMatchObject({ centerX: 1, centerY: 0 });
    const h = useHistoryStore.getState();
    expect(h.current!.label).toBe('Moved Zoom Blur');
    expect(h.current!.coalesceKey).toMatch(/^canvas-handle::z::center::gesture-\d+$/);
    expect(h.undoStack).toHaveLength(1);
    expect(h.modalEditDepth).toBe(0);
    const moved = screen.getByLabelText('Zoom Center');
    dragFrom(moved, [400, 0], [[100, 50]]);
    release(moved);
    expect(useHistoryStore.getState().undoStack).toHaveLength(2);
    await act(() => useHistoryStore.getState().undo());
    expect(paramsOf('z')).toMatchObject({ centerX: 1, centerY: 0 });
  });

  it('a drag stops at a change of selection, also to another layer with the same handle', () => {
    show([zoomBlur(), zoomBlur({ id: 'z2', name: 'Other' })], ['z']);
    const ring = screen.getByLabelText('Zoom Center');
    dragFrom(ring, [200, 100], [[240, 100]]);
    act(() => useLayerStackStore.setState({ selectedEffectIds: ['z2'], selectedEffectId: 'z2' }));
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    fireEvent.pointerMove(screen.getByLabelText('Zoom Center'), { clientX: 300, clientY: 150, pointerId: 1 });
    release(screen.getByLabelText('Zoom Center'));
    expect(paramsOf('z2')).toMatchObject({ centerX: 0.5, centerY: 0.5 });
    expect(paramsOf('z')).toMatchObject({ centerX: 0.6, centerY: 0.5 });
  });

  it('shows no handles on a locked layer or inside a locked group', () => {
    show([zoomBlur({ locked: true })], ['z']);
    expect(screen.queryByLabelText('Zoom Center')).toBeNull();
    cleanup();
    show([{ id: 'g', kind: 'group', locked: true, children: [zoomBlur()] }], ['z']);
    expect(screen.queryByLabelText('Zoom Center')).toBeNull();
  });

  it('keeps both of two centres at one place draggable, 40 px apart', () => {
    const both: StackItem = {
      id: 'f',
      kind: 'effect',
      type: 'surface',
      name: 'Flare',
      parameters: { effectType: 'lens_flare', anchorX: 0.5, anchorY: 0.5, opticalCenterX: 0.5, opticalCenterY: 0.5 },
    };
    show([both], ['f']);
    const a = screen.getByLabelText('Flare Anchor');
    const b = screen.getByLabelText('Optical Center');
    expect([a.getAttribute('cx'), b.getAttribute('cx')]).toEqual(['200', '240']);
    dragFrom(b, [240, 100], [[240, 150]]);
    release(b);
    expect(paramsOf('f')).toMatchObject({ anchorX: 0.5, opticalCenterX: 0.5, opticalCenterY: 0.75 });
  });

  it.each([
    ['liquify anchors', 'distortion', { effectType: 'liquify' }, 'anchors', 32],
    ['reaction-diffusion seeds', 'reaction_diffusion', {}, 'seedPoints', 16],
  ])('adds %s on an empty click up to the limit', (_name, type, params, key, max) => {
    const full = Array.from({ length: max - 1 }, (_, i) => ({ x: i / 64, y: 0.1, radius: 0.04 }));
    show([{ id: 'l', kind: 'effect', type, name: 'L', parameters: { ...params, [key]: full } }], ['l']);
    const catcher = screen.getByTestId('canvas-handle-catcher');
    fireEvent.pointerDown(catcher, { clientX: 100, clientY: 150, button: 0, pointerId: 1 });
    release(catcher);
    const list = paramsOf('l')[key] as Record<string, number>[];
    expect(list).toHaveLength(max);
    expect(list[max - 1]).toMatchObject({ x: 0.25, y: 0.75 });
    expect(useHistoryStore.getState().current!.label).toBe(key === 'anchors' ? 'Added anchor' : 'Added seed');
    // Full: no catcher any more, and nothing can be added.
    expect(screen.queryByTestId('canvas-handle-catcher')).toBeNull();
  });

  it.each([
    // 8 percent of the 200 px side is a 16 px ring; the pointer 40 px out makes 20 percent.
    ['a liquify anchor', 'distortion', { effectType: 'liquify', anchors: [{ kind: 'forward_warp', x: 0.5, y: 0.5, dx: 0, dy: 0.2, radius: 8, strength: 1 }] }, 'anchors', 'Anchors', 16, 140, 20],
    // A seed's radius is a fraction of the 400 px width, as the effect draws it: 0.04 is a
    // 16 px ring, one stored without a radius a ring of 0.02 (8 px); 150 px out is 0.375, 250 px
    // out is past the largest radius, 0.5.
    ['a reaction-diffusion seed', 'reaction_diffusion', { seedPoints: [{ x: 0.5, y: 0.5, radius: 0.04, polarity: 1 }] }, 'seedPoints', 'Seeds', 16, 250, 0.375],
    ['a reaction-diffusion seed without a radius', 'reaction_diffusion', { seedPoints: [{ x: 0.5, y: 0.5 }] }, 'seedPoints', 'Seeds', 8, 350, 0.5],
  ])('dragging the ring of %s sets its radius', (_name, type, params, key, label, ring, toY, want) => {
    show([{ id: 'l', kind: 'effect', type, name: 'L', parameters: params }], ['l']);
    const grip = screen.getByLabelText(`${label} 1 radius`);
    expect(grip.getAttribute('r')).toBe(String(ring));
    dragFrom(grip, [200 + ring, 100], [[200, toY]]);
    release(grip);
    expect((paramsOf('l')[key] as { radius: number }[])[0]!.radius).toBeCloseTo(want, 9);
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it('adds a pin only where the editing mesh covers the click', async () => {
    // The mesh covers the left half of the canvas only.
    handlers.set('get_puppet_warp_mesh', () => [
      { deformed: [[0, 0], [200, 0], [0, 200]], rest: [[0, 0], [200, 0], [0, 200]], depthKey: 0 },
      { deformed: [[200, 0], [200, 200], [0, 200]], rest: [[200, 0], [200, 200], [0, 200]], depthKey: 0 },
    ]);
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins: [] } }], ['p']);
    await waitFor(() => expect(screen.getByLabelText('Puppet Warp mesh').childElementCount).toBe(2));
    const catcher = screen.getByTestId('canvas-handle-catcher');
    fireEvent.pointerDown(catcher, { clientX: 300, clientY: 100, button: 0, pointerId: 1 });
    release(catcher);
    expect(paramsOf('p').pins).toEqual([]);
    fireEvent.pointerDown(catcher, { clientX: 100, clientY: 100, button: 0, pointerId: 1 });
    release(catcher);
    // The click is looked up in the mesh's pixels, where a pin at x stands at x (width - 1): on
    // this unmoved mesh the pin's rest is where it stands.
    const pins = paramsOf('p').pins as Record<string, number>[];
    expect(pins).toEqual([{ id: 'pin-1', restX: expect.any(Number), restY: expect.any(Number), x: 0.25, y: 0.5, rotationDeg: 0, rotationMode: 'auto', depth: 0 }]);
    expect(pins[0]!.restX).toBeCloseTo(0.25, 12);
    expect(pins[0]!.restY).toBeCloseTo(0.5, 12);
  });
});

describe('Free Transform corners', () => {
  it.each([
    ['in the smaller composition before it', 'off', 0.1],
    ['in the canvas while a view mode is on', 'solo', 0.05],
  ])('a corner drag of 20 px moves the corner %s', (_name, mode, want) => {
    useViewModeStore.setState({ mode: mode as 'off' | 'solo' });
    const half: StackItem = { id: 'r', kind: 'effect', type: 'resolution', name: 'Half', enabled: true, order: 0, parameters: { mode: 'percentage', percentage: 0.5 } };
    const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, order: 1, parameters: {} };
    show([half, free], ['ft']);
    const corner = screen.getByLabelText('TL');
    const [x, y] = [Number(corner.getAttribute('cx')), Number(corner.getAttribute('cy'))];
    dragFrom(corner, [x, y], [[x + 20, y]]);
    release(corner);
    expect(paramsOf('ft').perspectiveTlX).toBeCloseTo(want, 9);
  });
});

describe('perspective corners with Alt', () => {
  it('mirror the offset to the twin corner also when the corners are not stored yet', () => {
    const patch = perspectivePatch({}, 'Tl', { x: 0.1, y: 0.2 }, { alt: true });
    expect(patch).toEqual({ perspectiveTlX: 0.1, perspectiveTlY: 0.2, perspectiveTrX: 0.9, perspectiveTrY: 0.2 });
  });
});

describe('the path ribbon', () => {
  it('takes the pointer on its two edges only, and dragging an edge sets the width', () => {
    // The default path runs straight along y 100 of the 400 x 200 canvas, 24 px wide.
    show([{ id: 'ps', kind: 'effect', type: 'pixel_sort', name: 'Sort', parameters: { pathMode: 'spline' } }], ['ps']);
    const grips = [...document.querySelectorAll('[data-role="ribbon"]')];
    const ys = grips.map((g) => [...new Set(g.getAttribute('points')!.split(' ').map((pt) => Math.round(Number(pt.split(',')[1]))))]);
    expect(ys).toEqual([[112], [88]]);
    expect(grips.map((g) => g.getAttribute('stroke-width'))).toEqual(['12', '12']);
    dragFrom(grips[0]!, [200, 112], [[200, 130]]);
    release(grips[0]!);
    expect(paramsOf('ps').pathWidth).toBeCloseTo(60, 9);
  });
});

describe('grips pressed with another button than the main one', () => {
  it.each([
    ['the path ribbon edge', { pathMode: 'spline' }, () => document.querySelector('[data-role="ribbon"]')!, 'pathWidth'],
    ['the obstacle radius ring', { pathMode: 'flow_obstacle' }, () => document.querySelector('[data-role="radius"]')!, 'obstacleRadius'],
  ])('leave %s as it is', (_name, parameters, grip, key) => {
    show([{ id: 'ps', kind: 'effect', type: 'pixel_sort', name: 'Sort', parameters }], ['ps']);
    const el = grip();
    for (const [button, buttons] of [[1, 4], [2, 2]]) {
      fireEvent.pointerDown(el, { clientX: 200, clientY: 112, button, buttons, pointerId: 1 });
      fireEvent.pointerMove(el, { clientX: 200, clientY: 160, buttons, pointerId: 1 });
      release(el);
    }
    expect(paramsOf('ps')[key]).toBeUndefined();
  });
});

describe('point lists stored as objects keyed by indices', () => {
  const anchor = (x: number) => ({ kind: 'forward_warp', x, y: 0.5, dx: 0.05, dy: 0, radius: 8, strength: 1 });
  const pin = (n: number, x: number) => ({ id: `pin-${n}`, restX: x, restY: 0.5, x, y: 0.5, rotationDeg: 0, rotationMode: 'manual', depth: n - 1 });
  it.each([
    ['an anchor added by a click', { effectType: 'liquify', anchors: { 1: anchor(0.75), 0: anchor(0.25) } }, 'anchors', [anchor(0.25), anchor(0.75), expect.objectContaining({ x: 0.5, y: 0.25 })]],
    ['a pin dragged', { effectType: 'puppet_warp', pins: { 1: pin(2, 0.75), 0: pin(1, 0.25) } }, 'pins', [pin(1, 0.25), { ...pin(2, 0.75), x: 0.75, y: 0.75, fixed: false }]],
  ])('keep every stored entry, in index order, after %s', (_name, parameters, key, want) => {
    handlers.set('get_puppet_warp_mesh', () => []);
    show([{ id: 'l', kind: 'effect', type: 'distortion', name: 'L', parameters }], ['l']);
    expect(screen.getByLabelText(`${key === 'pins' ? 'Pins' : 'Anchors'} 1`).getAttribute('cx')).toBe('100');
    if (key === 'pins') {
      const ring = screen.getByLabelText('Pins 2');
      dragFrom(ring, [300, 100], [[300, 150]]);
      release(ring);
    } else {
      const catcher = screen.getByTestId('canvas-handle-catcher');
      fireEvent.pointerDown(catcher, { clientX: 200, clientY: 50, button: 0, pointerId: 1 });
      release(catcher);
    }
    expect(paramsOf('l')[key]).toEqual(want);
  });
});

describe('puppet pins', () => {
  it('a drag of the rotation grip sweeps the pin rotation as "Rotate puppet pin"', () => {
    const pin = { id: 'pin-1', restX: 0.5, restY: 0.5, x: 0.5, y: 0.5, rotationDeg: 0, rotationMode: 'manual', depth: 0 };
    handlers.set('get_puppet_warp_mesh', () => []);
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins: [pin] } }], ['p']);
    const ring = screen.getByLabelText('Pins 1');
    fireEvent.pointerDown(ring, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    release(ring);
    // The grip sits 42 px along the rotation (0 degrees: to the right).
    const grip = screen.getByLabelText('Pins 1 rotation');
    expect(grip.getAttribute('cx')).toBe('242');
    fireEvent.pointerDown(grip, { clientX: 242, clientY: 100, button: 0, pointerId: 2 });
    expect(useHistoryStore.getState().activeModalEditLabel).toBe('Rotate puppet pin');
    fireEvent.pointerMove(grip, { clientX: 200, clientY: 142, pointerId: 2 });
    fireEvent.pointerUp(grip, { pointerId: 2 });
    expect((paramsOf('p').pins as { rotationDeg: number }[])[0]!.rotationDeg).toBeCloseTo(90, 9);
  });

  it('a pin dragged past the canvas stops at its edge, where the warp holds it, and comes back at once', () => {
    const pin = { id: 'pin-1', restX: 0.5, restY: 0.5, x: 0.5, y: 0.5, rotationDeg: 0, rotationMode: 'manual', depth: 0 };
    handlers.set('get_puppet_warp_mesh', () => []);
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins: [pin] } }], ['p']);
    const ring = screen.getByLabelText('Pins 1');
    const at = () => (paramsOf('p').pins as { x: number; y: number }[])[0]!;
    dragFrom(ring, [200, 100], [[700, -300]]);
    expect(at()).toMatchObject({ x: 1, y: 0 });
    expect([ring.getAttribute('cx'), ring.getAttribute('cy')]).toEqual(['400', '0']);
    fireEvent.pointerMove(ring, { clientX: 300, clientY: 50, pointerId: 1 });
    release(ring);
    expect(at()).toMatchObject({ x: 0.75, y: 0.25 });
  });

  it('a pin placed on the mesh beyond the canvas edge stands at the edge', async () => {
    // The mesh reaches 8 px past every edge of the 400 x 200 canvas.
    const rest = [[-8, -8], [408, -8], [408, 208], [-8, 208]];
    handlers.set('get_puppet_warp_mesh', () => [
      { deformed: [rest[0], rest[1], rest[2]], rest: [rest[0], rest[1], rest[2]], depthKey: 0 },
      { deformed: [rest[0], rest[2], rest[3]], rest: [rest[0], rest[2], rest[3]], depthKey: 0 },
    ]);
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins: [] } }], ['p']);
    await waitFor(() => expect(screen.getByLabelText('Puppet Warp mesh').childElementCount).toBe(2));
    const catcher = screen.getByTestId('canvas-handle-catcher');
    fireEvent.pointerDown(catcher, { clientX: 404, clientY: -4, button: 0, pointerId: 1 });
    release(catcher);
    expect(paramsOf('p').pins).toEqual([expect.objectContaining({ x: 1, y: 0 })]);
  });
});

describe('puppet pin selection', () => {
  it('does not carry over to another puppet layer, so Delete there removes nothing', () => {
    const pins = [{ id: 'pin-1', restX: 0.5, restY: 0.5, x: 0.5, y: 0.5, rotationDeg: 0, rotationMode: 'manual', depth: 0 }];
    handlers.set('get_puppet_warp_mesh', () => []);
    const puppet = (id: string): StackItem => ({ id, kind: 'effect', type: 'distortion', name: id, parameters: { effectType: 'puppet_warp', pins } });
    show([puppet('p'), puppet('q')], ['p']);
    const ring = screen.getByLabelText('Pins 1');
    fireEvent.pointerDown(ring, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    release(ring);
    expect(screen.getByLabelText('Pins 1 rotation')).toBeTruthy();
    act(() => useLayerStackStore.setState({ selectedEffectIds: ['q'], selectedEffectId: 'q' }));
    expect(screen.queryByLabelText('Pins 1 rotation')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect(paramsOf('q').pins).toEqual(pins);
  });
});

describe('removing a list entry on the canvas', () => {
  const keyed = (list: string) => {
    const anim = useAnimationStore.getState();
    anim.resetProjectState();
    anim.setPreviewMode('animation');
    for (const [i, v] of [[0, 0.25], [1, 0.5], [2, 0.75]] as const) useAnimationStore.getState().addKeyframe(useAnimationStore.getState().addTrack('p', `${list}.${i}.x`).id, 0, v);
  };
  const tracks = () => Object.fromEntries(useAnimationStore.getState().project!.tracks.map((t) => [t.parameterPath, t.keyframes[0]!.value]));
  const at = (x: number) => ({ x, y: 0.5 });

  it('Delete on a chosen pin moves the tracks of later pins down with them', () => {
    handlers.set('get_puppet_warp_mesh', () => []);
    const pins = [0.25, 0.5, 0.75].map((x, i) => ({ id: `pin-${i + 1}`, restX: x, restY: 0.5, ...at(x), rotationDeg: 0, rotationMode: 'manual', depth: i }));
    keyed('pins');
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins } }], ['p']);
    const ring = screen.getByLabelText('Pins 1');
    fireEvent.pointerDown(ring, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
    release(ring);
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect((paramsOf('p').pins as { id: string }[]).map((p) => p.id)).toEqual(['pin-2', 'pin-3']);
    expect(tracks()).toEqual({ 'pins.0.x': 0.5, 'pins.1.x': 0.75 });
  });

  // Where the focus is when Delete is pressed. A dialog that has closed keeps the focus on its
  // control until the browser moves it: the Delete pressed meanwhile removed the whole layer
  // instead of the chosen pin.
  const onThePage = async () => document.body;
  const onAClosedDialog = async () => {
    const { ExpandedPreview } = await import('../../library/shared/ExpandedPreview');
    function Preview() {
      const [open, setOpen] = useState(true);
      return <ExpandedPreview open={open} title="Photo" onClose={() => setOpen(false)} />;
    }
    await act(async () => void render(<Preview />));
    const dialog = await screen.findByRole('dialog', { name: 'Photo preview' });
    const close = screen.getByRole('button', { name: 'Close' });
    close.focus();
    await act(async () => void fireEvent.keyDown(close, { key: 'Escape' }));
    // Closed: in its closing motion, or hidden once that has ended.
    await waitFor(() => expect(`${dialog.className} ${dialog.closest<HTMLElement>('.ant-modal-wrap')?.style.display}`).toMatch(/-leave\b|none$/));
    expect(document.activeElement).toBe(close);
    return close;
  };

  it.each([
    ['on the page', onThePage],
    ['still on a control of a closed dialog', onAClosedDialog],
  ])("Delete on a chosen pin removes only the pin while the editor's shortcuts listen too, with the focus %s", async (_where, focus) => {
    const { registerShellCommands } = await import('../../shell/commandsShell');
    const { handleShortcutKeyDown } = await import('../../shell/commands');
    // As in the editor: the shortcuts listen from the start, the canvas handles come later.
    window.addEventListener('keydown', handleShortcutKeyDown);
    const removeCommands = registerShellCommands();
    try {
      handlers.set('get_puppet_warp_mesh', () => []);
      const pins = [0.25, 0.75].map((x, i) => ({ id: `pin-${i + 1}`, restX: x, restY: 0.5, ...at(x), rotationDeg: 0, rotationMode: 'manual', depth: i }));
      show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins } }], ['p']);
      const ring = screen.getByLabelText('Pins 1');
      fireEvent.pointerDown(ring, { clientX: 200, clientY: 100, button: 0, pointerId: 1 });
      release(ring);
      fireEvent.keyDown(await focus(), { key: 'Delete' });
      await act(async () => {});
      expect(items().map((i) => i.id)).toEqual(['p']);
      expect((paramsOf('p').pins as { id: string }[]).map((q) => q.id)).toEqual(['pin-2']);
    } finally {
      removeCommands();
      window.removeEventListener('keydown', handleShortcutKeyDown);
    }
  });

  it.each([
    ['a pin before the chosen one', 2, 1, ['pin-3']],
    ['the chosen pin itself', 2, 2, ['pin-1', 'pin-3']],
    ['a pin after the chosen one', 1, 3, ['pin-2']],
    ['the pin before the last, chosen, one', 3, 2, ['pin-1']],
  ])('an Alt-click on %s leaves the same pin chosen (none once it is gone), so Delete removes only that one', async (_what, chosen, removed, left) => {
    const { usePinSelectionStore } = await import('./CanvasHandles');
    usePinSelectionStore.setState({ selected: null });
    handlers.set('get_puppet_warp_mesh', () => []);
    const pins = [0.25, 0.5, 0.75].map((x, i) => ({ id: `pin-${i + 1}`, restX: x, restY: 0.5, ...at(x), rotationDeg: 0, rotationMode: 'manual', depth: i }));
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins } }], ['p']);
    const ring = (n: number) => screen.getByLabelText(`Pins ${n}`);
    fireEvent.pointerDown(ring(chosen), { clientX: 100 * chosen, clientY: 100, button: 0, pointerId: 1 });
    release(ring(chosen));
    fireEvent.pointerDown(ring(removed), { clientX: 100 * removed, clientY: 100, button: 0, pointerId: 1, altKey: true });
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect((paramsOf('p').pins as { id: string }[]).map((q) => q.id)).toEqual(left);
  });

  it('an Alt-click on an anchor moves the tracks of later anchors down with them', () => {
    const anchors = [0.25, 0.5, 0.75].map((x) => ({ kind: 'twirl', ...at(x), dx: 0, dy: 0, radius: 5, strength: 1 }));
    keyed('anchors');
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Liquify', parameters: { effectType: 'liquify', anchors } }], ['p']);
    fireEvent.pointerDown(screen.getByLabelText('Anchors 1'), { clientX: 200, clientY: 100, button: 0, pointerId: 1, altKey: true });
    expect((paramsOf('p').anchors as { x: number }[]).map((a) => a.x)).toEqual([0.5, 0.75]);
    expect(tracks()).toEqual({ 'anchors.0.x': 0.5, 'anchors.1.x': 0.75 });
  });
});

describe('puppet pin selection shared with the panel', () => {
  it('a pin chosen on the canvas is the one the panel edits, and a chip chosen in the panel is the one the canvas edits', async () => {
    const { EffectPanelHost } = await import('../../components/effects/EffectPanelHost');
    const { usePinSelectionStore } = await import('./CanvasHandles');
    usePinSelectionStore.setState({ selected: null });
    const pin = (n: number, x: number) => ({ id: `pin-${n}`, restX: x, restY: 0.5, x, y: 0.5, rotationDeg: 0, rotationMode: 'manual', depth: n - 1 });
    handlers.set('get_puppet_warp_mesh', () => []);
    show([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins: [pin(1, 0.25), pin(2, 0.75)] } }], ['p']);
    render(<EffectPanelHost />);
    const ring = screen.getByLabelText('Pins 2');
    fireEvent.pointerDown(ring, { clientX: 300, clientY: 100, button: 0, pointerId: 1 });
    release(ring);
    expect(screen.getByRole('button', { name: 'Pin 2' }).getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('[data-pin-index="1"]')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Pin 1' }));
    expect(screen.getByLabelText('Pins 1 rotation')).toBeTruthy();
    expect(screen.queryByLabelText('Pins 2 rotation')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect((paramsOf('p').pins as { id: string }[]).map((q) => q.id)).toEqual(['pin-2']);
  });
});

describe('the point under the pointer, shared with the panel', () => {
  const anchor = (x: number) => ({ kind: 'twirl', x, y: 0.5, dx: 0, dy: 0, radius: 5, strength: 1 });
  const pin = (n: number, x: number) => ({ id: `pin-${n}`, restX: x, restY: 0.5, x, y: 0.5, rotationDeg: 0, rotationMode: 'manual', depth: n - 1 });
  it.each([
    ['liquify anchors', { effectType: 'liquify', anchors: [anchor(0.25), anchor(0.75)] }, 'Anchors', 'anchors', (i: number) => `[data-anchor-index="${i}"]`],
    ['puppet pins', { effectType: 'puppet_warp', pins: [pin(1, 0.25), pin(2, 0.75)] }, 'Pins', 'pins', (i: number) => `[data-pin-id="pin-${i + 1}"]`],
  ])('%s: a point hovered on the canvas marks its panel row, and a row hovered in the panel marks its point', async (_name, parameters, label, key, rowOf) => {
    const { EffectPanelHost } = await import('../../components/effects/EffectPanelHost');
    const { useWarpHoverStore } = await import('../../components/effects/warp/pointLists');
    useWarpHoverStore.setState({ hover: null });
    handlers.set('get_puppet_warp_mesh', () => []);
    show([{ id: 'w', kind: 'effect', type: 'distortion', name: 'Warp', parameters }], ['w']);
    render(<EffectPanelHost />);
    const row = (i: number) => document.querySelector(rowOf(i))!;
    const point = (i: number) => document.querySelector(`[data-handle="${key}.${i}"]`)!;
    fireEvent.pointerEnter(screen.getByLabelText(`${label} 2`));
    expect(row(1).classList.contains('qv-hovered')).toBe(true);
    expect(row(0).classList.contains('qv-hovered')).toBe(false);
    expect(point(1).getAttribute('data-active')).toBe('true');
    fireEvent.pointerLeave(screen.getByLabelText(`${label} 2`));
    expect(row(1).classList.contains('qv-hovered')).toBe(false);
    fireEvent.mouseEnter(row(0));
    expect(point(0).getAttribute('data-active')).toBe('true');
    expect(point(1).getAttribute('data-active')).toBeNull();
    fireEvent.mouseLeave(row(0));
    expect(point(0).getAttribute('data-active')).toBeNull();
  });
});

describe('the transform box', () => {
  it.each([
    // A 50% resolution before the Free Transform: it moves a 200 x 100 composition centred on the 400 x 200 canvas.
    ['the smaller composition before it', 'off', '100,50 300,50 300,150 100,150', 0.65],
    ['the whole canvas while a view mode is on', 'solo', '0,0 400,0 400,200 0,200', 0.575],
  ])('a Free Transform boxes and moves %s', (_name, mode, points, x) => {
    useViewModeStore.setState({ mode: mode as 'off' | 'solo' });
    const half: StackItem = { id: 'r', kind: 'effect', type: 'resolution', name: 'Half', enabled: true, order: 0, parameters: { mode: 'percentage', percentage: 0.5 } };
    const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, order: 1, parameters: { transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } } } };
    show([half, free], ['ft']);
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    expect(box.getAttribute('points')).toBe(points);
    dragFrom(box, [200, 100], [[230, 100]], { ctrlKey: true });
    release(box);
    expect((paramsOf('ft').transform as { translate: { x: number } }).translate.x).toBeCloseTo(x, 12);
  });

  // The 200 x 100 asset fills the canvas; at scale 0.5 its box is 200 x 100, centred (100..300 x 50..150).
  it('moves and snaps the left edge onto the canvas edge, one undo step per drag', () => {
    show([image('a')], ['a']);
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    dragFrom(box, [200, 100], [[150, 100], [104, 100]]);
    expect(useHistoryStore.getState().activeModalEditLabel).toBe('Transform move');
    release(box);
    const t = paramsOf('a').transform as { translate: { x: number } };
    // Left edge at 4 px snaps to 0: the centre at 100 px.
    expect(t.translate.x).toBeCloseTo(0.25, 12);
    const h = useHistoryStore.getState();
    expect(h.current!.label).toBe('Transformed Photo a');
    expect(h.current!.coalesceKey).toMatch(/^gizmo::a::transform::move::\d+$/);
    expect(h.undoStack).toHaveLength(1);
  });

  it.each<[string, () => StackItem[], () => Element, [number, number][]]>([
    ['the transform box', () => [image('a')], () => screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!, [[150, 60], [200, 100]]],
    ['a canvas handle', () => [{ ...zoomBlur(), id: 'a' }], () => screen.getByLabelText('Zoom Center'), [[300, 40], [200, 100]]],
  ])('a drag of %s that ends where it began records no step', (_name, layers, grip, path) => {
    show(layers(), ['a']);
    useHistoryStore.getState().resetHistory();
    const before = structuredClone(paramsOf('a'));
    const el = grip();
    dragFrom(el, [200, 100], path);
    release(el);
    expect(paramsOf('a')).toEqual(before);
    const h = useHistoryStore.getState();
    expect([h.undoStack.length, h.modalEditDepth, h.canUndo]).toEqual([0, 0, false]);
  });

  it('Escape puts the start transform back and records nothing', () => {
    show([image('a')], ['a']);
    const before = structuredClone(paramsOf('a'));
    const handle = screen.getByTestId('transform-gizmo').querySelector('[data-role="scale-se"]')!;
    dragFrom(handle, [300, 150], [[330, 170]]);
    expect(paramsOf('a')).not.toEqual(before);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(paramsOf('a')).toEqual(before);
    const h = useHistoryStore.getState();
    expect(h.undoStack).toHaveLength(0);
    expect(h.modalEditDepth).toBe(0);
  });

  it('Escape that cancels a drag leaves the view mode on', async () => {
    const { handleShortcutKeyDown, registerCommand } = await import('../../shell/commands');
    const removeClear = registerCommand({ id: 'view.clearViewMode', label: 'Clear View Mode', shortcut: 'Escape', enabled: () => true, handler: () => useViewModeStore.getState().clear() });
    window.addEventListener('keydown', handleShortcutKeyDown);
    try {
      useViewModeStore.setState({ mode: 'solo' });
      show([image('a')], ['a']);
      const before = structuredClone(paramsOf('a'));
      const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
      dragFrom(box, [200, 100], [[230, 110]]);
      fireEvent.keyDown(document.body, { key: 'Escape' });
      await act(async () => {});
      expect(paramsOf('a')).toEqual(before);
      expect(useViewModeStore.getState().mode).toBe('solo');
    } finally {
      window.removeEventListener('keydown', handleShortcutKeyDown);
      removeClear();
    }
  });

  it.each([
    ['at the start', true],
    ['in the middle of the move', false],
  ])('Alt %s moves one new copy and leaves the layer in place', (_name, altAtStart) => {
    show([image('a')], ['a']);
    const start = structuredClone(paramsOf('a'));
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    fireEvent.pointerDown(box, { clientX: 200, clientY: 100, button: 0, pointerId: 1, altKey: altAtStart });
    fireEvent.pointerMove(box, { clientX: 230, clientY: 100, pointerId: 1, altKey: altAtStart });
    fireEvent.pointerMove(box, { clientX: 260, clientY: 110, pointerId: 1, altKey: true });
    fireEvent.pointerMove(box, { clientX: 280, clientY: 110, pointerId: 1, altKey: true });
    release(box);
    expect(items()).toHaveLength(2);
    expect(paramsOf('a')).toEqual(start);
    const copy = items()[1]!;
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual([copy.id]);
    expect((copy.parameters as { transform: { translate: { x: number } } }).transform.translate.x).toBeCloseTo(0.5 + 80 / 400, 12);
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it.each([
    ['n', 0, 'n-resize'],
    ['se', 0, 'se-resize'],
    ['n', 90, 'e-resize'],
    ['w', 40, 'nw-resize'],
    ['sw', -90, 'se-resize'],
  ] as const)('the %s handle turned by %d degrees shows the %s cursor', (handle, rotate, cursor) => {
    expect(resizeCursor(handle, rotate)).toBe(cursor);
  });

  it('an Alt-drag copy renders right above its original, below the layers over it', () => {
    // The renderer stacks each list by `order`: the copy's must lie between its neighbours'.
    const invert: StackItem = { id: 'i', kind: 'effect', type: 'invert', name: 'Invert', enabled: true, order: 1, parameters: {} };
    show([image('a'), invert].map((item, order) => ({ ...item, order })), ['a']);
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    dragFrom(box, [200, 100], [[230, 100], [260, 110]], { altKey: true });
    release(box);
    expect(items().map((i) => [i.id === 'a' || i.id === 'i' ? i.id : 'copy', i.order])).toEqual([['a', 0], ['copy', 1], ['i', 2]]);
  });

  it('an Alt-click that does not move copies nothing and records nothing', () => {
    show([image('a')], ['a']);
    const start = structuredClone(items());
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    dragFrom(box, [200, 100], [[200, 100]], { altKey: true });
    release(box);
    expect(items()).toEqual(start);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['a']);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
  });

  it('Escape in an Alt-drag takes the copy away again and records nothing', () => {
    show([image('a')], ['a']);
    const start = structuredClone(items());
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    dragFrom(box, [200, 100], [[230, 100], [260, 110]], { altKey: true });
    expect(items()).toHaveLength(2);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(items()).toEqual(start);
    expect(useLayerStackStore.getState().selectedEffectIds).toEqual(['a']);
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
  });

  it.each([
    ['thirds', ['133.33333333333331,0 133.33333333333331,200', '0,66.66666666666666 400,66.66666666666666', '266.66666666666663,0 266.66666666666663,200', '0,133.33333333333331 400,133.33333333333331']],
    ['diagonals', ['0,0 400,200', '400,0 0,200']],
    ['off', []],
  ])('draws the "%s" composition guide inside a crop box', (gridOverlay, lines) => {
    const transform = { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } };
    show([{ id: 'c', kind: 'effect', type: 'crop', name: 'Crop', enabled: true, parameters: { gridOverlay, transform } }], ['c']);
    const drawn = [...screen.getByTestId('transform-gizmo').querySelectorAll('.qv-overlay-grid')].map((l) => `${l.getAttribute('x1')},${l.getAttribute('y1')} ${l.getAttribute('x2')},${l.getAttribute('y2')}`);
    expect(drawn).toEqual(lines);
  });

  it('Shift-rotates in steps of 15 degrees', () => {
    show([image('a')], ['a']);
    const grip = screen.getByTestId('transform-gizmo').querySelector('[data-role="rotate"]')!;
    // From straight above the anchor (200, 100), swept by about 22 degrees.
    const a = (22 * Math.PI) / 180;
    dragFrom(grip, [200, 0], [[200 + 100 * Math.sin(a), 100 - 100 * Math.cos(a)]], { shiftKey: true });
    release(grip);
    expect((paramsOf('a').transform as { rotate: number }).rotate).toBe(15);
  });

  // A 2-character text of 64 px is estimated at 70.4 x 76.8 px; its keyword anchor sits at the
  // canvas centre (200, 100) and the block grows from there with the font. A corner drag of
  // +35.2, +38.4 px makes the font 1.5 times larger and keeps the drag's pivot in place: the
  // renderer draws the text's keyword anchor point at its translation.
  it.each([
    // anchor, modifiers, the block's corner dragged from, the drag, the translation after
    ['topleft', {}, [270.4, 176.8], 1, { x: 0.5, y: 0.5 }],
    ['bottomright', {}, [200, 100], 1, { x: 235.2 / 400, y: 138.4 / 200 }],
    ['center', {}, [235.2, 138.4], 1, { x: (164.8 + 52.8) / 400, y: (61.6 + 57.6) / 200 }],
    // With Alt about the block's centre (235.2, 138.4), half the drag: the top-left corner moves to 182.4, 80.8.
    ['topleft', { altKey: true }, [270.4, 176.8], 0.5, { x: 182.4 / 400, y: 80.8 / 200 }],
    // With Shift the axes are free, and the font follows the axis that changed more: a drag
    // straight down by half the block's height grows it 1.5 times too.
    ['topleft', { shiftKey: true }, [270.4, 176.8], 1, { x: 0.5, y: 0.5 }, [0, 38.4]],
  ] as const)('a corner drag of a "%s" text grows its font about the pivot (%o)', (anchor, mods, [x, y], k, translate, by: readonly number[] = [35.2, 38.4]) => {
    const text: StackItem = { id: 't', kind: 'effect', type: 'text', name: 'Title', enabled: true, parameters: { text: 'Hi', fontSizePx: 64, anchor } };
    show([text], ['t']);
    const handle = screen.getByTestId('transform-gizmo').querySelector('[data-role="scale-se"]')!;
    dragFrom(handle, [x, y], [[x + by[0] * k, y + by[1] * k]], { ctrlKey: true, ...mods });
    release(handle);
    const p = paramsOf('t') as { fontSizePx: number; transform: { translate: { x: number; y: number }; scale: { x: number; y: number } } };
    expect(p.fontSizePx).toBeCloseTo(96, 9);
    expect(p.transform.scale).toEqual({ x: 1, y: 1 });
    expect(p.transform.translate.x).toBeCloseTo(translate.x, 9);
    expect(p.transform.translate.y).toBeCloseTo(translate.y, 9);
  });

  // The renderer turns a text about its keyword anchor point, whatever the transform's anchor:
  // the 70.4 x 76.8 px block of "Hi" turned by 90 degrees keeps that point at the canvas centre.
  it.each([
    // keyword anchor, transform anchor, corners nw ne se sw, the anchor mark
    ['topleft', { x: 0.5, y: 0.5 }, [[200, 100], [200, 170.4], [123.2, 170.4], [123.2, 100]], [200, 100]],
    ['bottomright', { x: 0.5, y: 0.5 }, [[276.8, 29.6], [276.8, 100], [200, 100], [200, 29.6]], [200, 100]],
    ['center', { x: 0, y: 0 }, [[238.4, 64.8], [238.4, 135.2], [161.6, 135.2], [161.6, 64.8]], [200, 100]],
  ] as const)('a "%s" text turned by 90 degrees with the transform anchor at %o turns about its keyword anchor', (anchor, pivot, corners, mark) => {
    const transform = { translate: { x: 0.5, y: 0.5 }, rotate: 90, scale: { x: 1, y: 1 }, anchor: pivot };
    const text: StackItem = { id: 't', kind: 'effect', type: 'text', name: 'Title', enabled: true, parameters: { text: 'Hi', fontSizePx: 64, anchor, transform } };
    show([text], ['t']);
    const gizmo = screen.getByTestId('transform-gizmo');
    const points = gizmo.querySelector('[data-role="move"]')!.getAttribute('points')!.split(' ').map((p) => p.split(',').map(Number));
    expect(points).toHaveLength(4);
    points.forEach(([x, y], i) => {
      expect(x).toBeCloseTo(corners[i]![0], 9);
      expect(y).toBeCloseTo(corners[i]![1], 9);
    });
    const ring = gizmo.querySelector('[data-role="anchor"]')!;
    expect(Number(ring.getAttribute('cx'))).toBeCloseTo(mark[0], 9);
    expect(Number(ring.getAttribute('cy'))).toBeCloseTo(mark[1], 9);
    // Moving the anchor mark leaves the drawn text where it is: the translation stays.
    dragFrom(ring, [mark[0], mark[1]], [[mark[0] + 20, mark[1] + 10]], { ctrlKey: true });
    release(ring);
    expect((paramsOf('t').transform as { translate: unknown }).translate).toEqual({ x: 0.5, y: 0.5 });
  });

  it.each([
    ['one layer, which an Alt-drag copies', 'copy', ['a']],
    ['two layers, which an Alt-drag only moves', 'move', ['a', 'b']],
  ])('Alt held over the box of %s shows the %s cursor', (_name, cursor, selected) => {
    show([image('a'), image('b')], selected);
    const box = () => screen.getByTestId('transform-gizmo').querySelector<SVGElement>('[data-role="move"]')!;
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Alt', altKey: true })));
    expect(box().style.cursor).toBe(cursor);
    act(() => void window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Alt' })));
    expect(box().style.cursor).toBe('move');
  });

  it('drops the copy cursor when the window loses the focus with Alt held (Alt+Tab away)', () => {
    show([image('a')], ['a']);
    const box = () => screen.getByTestId('transform-gizmo').querySelector<SVGElement>('[data-role="move"]')!;
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Alt', altKey: true })));
    expect(box().style.cursor).toBe('copy');
    act(() => void window.dispatchEvent(new Event('blur')));
    expect(box().style.cursor).toBe('move');
  });

  it('draws a composite box for two layers and moves both', () => {
    show([image('a'), image('b')], ['a', 'b']);
    const box = screen.getByLabelText('Composite transform').querySelector('[data-role="move"]')!;
    dragFrom(box, [200, 100], [[220, 100]], { ctrlKey: true });
    release(box);
    for (const id of ['a', 'b']) expect((paramsOf(id).transform as { translate: { x: number } }).translate.x).toBeCloseTo(0.55, 12);
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it('stops a composite move where a crop box among the layers meets the canvas edge', () => {
    // The crop box at half size spans 100..300 px: it can go 100 px to the right.
    const crop: StackItem = { id: 'c', kind: 'effect', type: 'crop', name: 'Crop', enabled: true, parameters: { transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.5, y: 0.5 } } } };
    show([image('a'), crop], ['a', 'c']);
    const box = screen.getByLabelText('Composite transform').querySelector('[data-role="move"]')!;
    dragFrom(box, [200, 100], [[500, 100]], { ctrlKey: true });
    release(box);
    for (const id of ['a', 'c']) expect((paramsOf(id).transform as { translate: { x: number } }).translate.x).toBeCloseTo(0.75, 12);
  });
});

// In animation mode the frame at the playhead draws what the tracks give, whatever is stored:
// here the horizontal position goes from 0.25 at 0 s to 0.75 at 1 s while 0.5 is stored.
describe('the transform box of an animated layer', () => {
  beforeEach(() => {
    installAnimation();
    useAnimationStore.getState().resetProjectState();
    useAnimationStore.getState().setPreviewMode('animation');
    const anim = useAnimationStore.getState();
    const track = anim.addTrack('a', 'transform.translate.x');
    anim.addKeyframe(track.id, 0, 0.25);
    anim.addKeyframe(track.id, 1, 0.75);
  });
  afterEach(() => {
    useAnimationStore.getState().setPreviewMode('still');
    useAnimationStore.getState().resetProjectState();
  });
  const gizmo = () => screen.getByTestId('transform-gizmo');
  const stored = () => paramsOf('a').transform as { translate: { x: number; y: number }; rotate: number };

  it('stands where the frame at the playhead draws the layer, and follows the playhead', () => {
    show([image('a')], ['a']);
    expect(gizmo().querySelector('[data-role="move"]')!.getAttribute('points')).toBe('0,50 200,50 200,150 0,150');
    act(() => useAnimationStore.getState().setCurrentTime(0.5));
    expect(gizmo().querySelector('[data-role="move"]')!.getAttribute('points')).toBe('100,50 300,50 300,150 100,150');
  });

  it.each<[string, string[], string, [number, number], [number, number]]>([
    ['a move', ['a'], 'move', [150, 100], [250, 120]],
    ['a corner scale', ['a'], 'scale-se', [200, 150], [260, 180]],
    ['an anchor move', ['a'], 'anchor', [100, 100], [130, 110]],
    ['a move of the composite box', ['a', 'b'], 'move', [150, 100], [250, 120]],
  ])('%s, which would write the animated position, changes and records nothing', (_what, selected, role, from, to) => {
    show([image('a'), image('b')], selected);
    useHistoryStore.getState().resetHistory();
    const before = structuredClone(items());
    const el = gizmo().querySelector(`[data-role="${role}"]`)!;
    dragFrom(el, from, [to]);
    release(el);
    expect(items()).toEqual(before);
    const h = useHistoryStore.getState();
    expect([h.undoStack.length, h.modalEditDepth]).toEqual([0, 0]);
  });

  it('turns about the anchor on show and keeps the animated position as stored', () => {
    show([image('a')], ['a']);
    useHistoryStore.getState().resetHistory();
    // The stem's grip stands 26 px above the top edge's middle (100, 50); the anchor at (100, 100).
    const grip = gizmo().querySelector('[data-role="rotate"]')!;
    dragFrom(grip, [100, 24], [[176, 100]]);
    release(grip);
    expect(stored().rotate).toBeCloseTo(90, 9);
    expect(stored().translate).toEqual({ x: 0.5, y: 0.5 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });
});

// The same for the handles: the flare's anchor x goes from 0.25 at 0 s to 0.75 at 1 s while 0.5
// is stored, and a Free Transform is drawn at half its stored width.
describe('the canvas handles of an animated layer', () => {
  beforeEach(() => {
    installAnimation();
    useAnimationStore.getState().resetProjectState();
    useAnimationStore.getState().setPreviewMode('animation');
  });
  afterEach(() => {
    useAnimationStore.getState().setPreviewMode('still');
    useAnimationStore.getState().resetProjectState();
  });
  const animate = (id: string, path: string, keys: [number, number][]) => {
    const anim = useAnimationStore.getState();
    const track = anim.addTrack(id, path);
    for (const [t, v] of keys) anim.addKeyframe(track.id, t, v);
  };
  const flare: StackItem = {
    id: 'f',
    kind: 'effect',
    type: 'surface',
    name: 'Flare',
    enabled: true,
    parameters: { effectType: 'lens_flare', anchorX: 0.5, anchorY: 0.5, opticalCenterX: 0.5, opticalCenterY: 0.5 },
  };
  const ring = (label: string) => {
    const el = screen.getByLabelText(label);
    return [Number(el.getAttribute('cx')), Number(el.getAttribute('cy'))] as [number, number];
  };

  it('stand where the frame at the playhead draws them; an animated one does not move, the others do', () => {
    animate('f', 'anchorX', [[0, 0.25], [1, 0.75]]);
    show([flare], ['f']);
    useHistoryStore.getState().resetHistory();
    expect(ring('Flare Anchor')).toEqual([100, 100]);
    act(() => useAnimationStore.getState().setCurrentTime(0.5));
    expect(ring('Flare Anchor')).toEqual([200, 100]);
    const anchor = screen.getByLabelText('Flare Anchor');
    dragFrom(anchor, [200, 100], [[300, 150]]);
    release(anchor);
    expect(paramsOf('f')).toMatchObject({ anchorX: 0.5, anchorY: 0.5 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(0);
    const optical = screen.getByLabelText('Optical Center');
    const [x, y] = ring('Optical Center');
    dragFrom(optical, [x, y], [[x + 40, y + 20]]);
    release(optical);
    expect(paramsOf('f')).toMatchObject({ anchorX: 0.5, opticalCenterX: 0.6, opticalCenterY: 0.6 });
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it('move a Free Transform corner by the pointer motion where the frame draws it', () => {
    const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, parameters: {} };
    animate('ft', 'transform.scale.x', [[0, 0.5]]);
    show([free], ['ft']);
    const tl = handlesFor(free)!.points.find((h) => h.corner === 'Tl')!;
    const drawn = () => handleFraction(sampledLayer(items()[0]!), tl, { width: 400, height: 200 });
    expect(drawn()).toEqual({ x: 0.25, y: 0 });
    const corner = screen.getByLabelText('TL');
    const [x, y] = ring('TL');
    dragFrom(corner, [x, y], [[x + 20, y + 10]]);
    release(corner);
    expect(drawn().x).toBeCloseTo(0.3, 9);
    expect(drawn().y).toBeCloseTo(0.05, 9);
  });
});

describe('the alignment toolbar', () => {
  it('aligns left in one step and names its buttons by their labels', async () => {
    show([image('a'), image('b', { transform: { translate: { x: 0.7, y: 0.5 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.5, y: 0.5 } } })], ['a', 'b']);
    const bar = screen.getByRole('toolbar', { name: 'Canvas layer controls' });
    const left = screen.getByRole('button', { name: 'Align left to canvas' });
    expect(bar.contains(left)).toBe(true);
    fireEvent.click(left);
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Align left to canvas'));
    expect((paramsOf('a').transform as { translate: { x: number } }).translate.x).toBeCloseTo(0.25, 12);
    expect((paramsOf('b').transform as { translate: { x: number } }).translate.x).toBeCloseTo(0.45, 12);
    expect(useHistoryStore.getState().current!.label).toBe('Align left to canvas');
    expect(useHistoryStore.getState().undoStack).toHaveLength(1);
  });

  it('disables every button with its reason while Solo is active', () => {
    useViewModeStore.setState({ mode: 'solo' });
    show([image('a')], ['a']);
    const left = screen.getByRole('button', { name: 'Align left to canvas' }) as HTMLButtonElement;
    const fit = screen.getByRole('button', { name: 'Fit to canvas' }) as HTMLButtonElement;
    expect(left.disabled && fit.disabled).toBe(true);
    expect(left.title).toBe('Align left to canvas: Exit Solo or View Up To before aligning to the canvas.');
    expect(fit.title).toBe('Fit to canvas: Exit Solo or View Up To before fitting to the canvas.');
  });

  // The reasons follow the editor while the toolbar is shown: a button left enabled would
  // announce a placement that the keyframes, the playback or the export then override.
  describe('follows a change made while it is shown', () => {
    beforeEach(() => {
      installAnimation();
      useAnimationStore.getState().resetProjectState();
      useAnimationStore.getState().setPreviewMode('animation');
      useExportRunningStore.setState({ running: false });
    });
    afterEach(() => {
      useAnimationStore.getState().setPreviewMode('still');
      useAnimationStore.getState().resetProjectState();
      useExportRunningStore.setState({ running: false });
    });
    const keyframe = (path: string) => {
      const anim = useAnimationStore.getState();
      anim.addKeyframe(anim.addTrack('a', path).id, 0, 0.5);
    };
    it.each([
      ['a keyframe of the horizontal position', () => keyframe('transform.translate.x'), 'Edit animated position in the timeline before aligning this axis.', 'Edit animated position and size in the timeline before fitting.'],
      ['an export', () => useExportRunningStore.setState({ running: true }), 'Finish exporting before placing layers.', 'Finish exporting before placing layers.'],
      ['cached playback', () => useAnimationStore.setState({ isCachedPlaybackActive: true }), 'Pause playback before aligning.', 'Pause playback before fitting.'],
    ])('%s disables the buttons it concerns', (_what, change, alignReason, fitReason) => {
      show([image('a')], ['a']);
      const left = screen.getByRole('button', { name: 'Align left to canvas' }) as HTMLButtonElement;
      const fit = screen.getByRole('button', { name: 'Fit to canvas' }) as HTMLButtonElement;
      expect(left.disabled || fit.disabled).toBe(false);
      act(change);
      expect([left.disabled, left.title]).toEqual([true, `Align left to canvas: ${alignReason}`]);
      expect([fit.disabled, fit.title]).toEqual([true, `Fit to canvas: ${fitReason}`]);
    });

    // The frame draws the layer turned by the track's 90 degrees (100 x 200 px, from 150 to 250)
    // while 0 is stored: the left edge it shows comes onto the canvas edge; a fit of that upright
    // box, which already spans the height centred, fills the width (4 times). The angle stays.
    it.each([
      ['Align left to canvas', { translate: { x: 0.125, y: 0.5 }, scale: { x: 0.5, y: 0.5 } }],
      ['Fit to canvas', { translate: { x: 0.5, y: 0.5 }, scale: { x: 2, y: 2 } }],
    ])('"%s" places the bounds the frame draws of a layer whose angle is animated', async (name, want) => {
      const anim = useAnimationStore.getState();
      anim.addKeyframe(anim.addTrack('a', 'transform.rotate').id, 0, 90);
      show([image('a')], ['a']);
      fireEvent.click(screen.getByRole('button', { name }));
      await waitFor(() => expect(screen.getByRole('status').textContent).toBe(name));
      const t = paramsOf('a').transform as { translate: { x: number; y: number }; scale: { x: number; y: number }; rotate: number };
      expect(t.translate.x).toBeCloseTo(want.translate.x, 12);
      expect(t.translate.y).toBeCloseTo(want.translate.y, 12);
      expect(t.scale.x).toBeCloseTo(want.scale.x, 12);
      expect(t.scale.y).toBeCloseTo(want.scale.y, 12);
      expect(t.rotate).toBe(0);
    });

    it('enables the buttons again when the animation mode ends', () => {
      keyframe('transform.translate.x');
      show([image('a')], ['a']);
      const left = screen.getByRole('button', { name: 'Align left to canvas' }) as HTMLButtonElement;
      expect(left.disabled).toBe(true);
      act(() => useAnimationStore.getState().setPreviewMode('still'));
      expect([left.disabled, left.title]).toEqual([false, 'Align left to canvas']);
    });
  });
});

describe('a drag whose overlays go away', () => {
  it.each<[string, () => StackItem[], string[], () => Element, [number, number]]>([
    ['a canvas handle', () => [zoomBlur()], ['z'], () => screen.getByLabelText('Zoom Center'), [200, 100]],
    ['the transform box', () => [image('a')], ['a'], () => screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!, [200, 100]],
  ])('%s ends its modal edit with them', (_name, layers, selected, grip, [x, y]) => {
    show(layers(), selected);
    dragFrom(grip(), [x, y], [[x + 20, y]]);
    expect(useHistoryStore.getState().modalEditDepth).toBe(1);
    // While a colour field samples the canvas, no overlay is shown.
    act(() => useCanvasUiStore.setState({ colorSampler: () => {} }));
    expect(useHistoryStore.getState().modalEditDepth).toBe(0);
    expect(useHistoryStore.getState().canUndo).toBe(true);
  });
});

describe('at a half-scale preview', () => {
  // The 400 x 200 canvas shows a frame rendered at scale 0.5 at one screen pixel per full-scale
  // pixel: a length in px covers as many screen pixels as its value, as the frame draws it.
  const showHalf = (items: StackItem[], selected: string[]) => showOverlays(items, selected, { halfScalePreview: true });
  const liquify = (unit: string): StackItem => ({
    id: 'l',
    kind: 'effect',
    type: 'distortion',
    name: 'L',
    parameters: { effectType: 'liquify', radiusUnit: unit, anchors: [{ kind: 'forward_warp', x: 0.5, y: 0.5, dx: 0, dy: 0.2, radius: 50, strength: 1 }] },
  });
  const rgbShift: StackItem = { id: 's', kind: 'effect', type: 'data_corruption', name: 'S', parameters: { effectType: 'rgb_shift', redOffsetX: 40, redOffsetXUnit: 'px' } };
  const dataMask: StackItem = { id: 'm', kind: 'effect', type: 'texture', name: 'M', parameters: { effectType: 'data_mask', dataMaskScale: 20, dataMaskScaleUnit: 'px', dataMaskOffsetX: 1 } };
  const centreOf = (label: string) => {
    const ring = screen.getByLabelText(label);
    return [Number(ring.getAttribute('cx')), Number(ring.getAttribute('cy'))];
  };

  it.each([
    // 50 px; in percent 50 % of the 200 px side either way.
    ['a liquify ring in px', liquify('px'), () => Number(screen.getByLabelText('Anchors 1 radius').getAttribute('r')), 50],
    ['a liquify ring in percent', liquify('%'), () => Number(screen.getByLabelText('Anchors 1 radius').getAttribute('r')), 100],
    // 40 px right of the reference at 0.3 of the width.
    ['an RGB shift offset in px', rgbShift, () => centreOf('Red Offset')[0], 160],
    // One 20 px cell right of the centre.
    ['a data mask offset in px cells', dataMask, () => centreOf('Pattern Offset')[0], 220],
    // 24 px wide by default.
    ['the pixel sort ribbon in px', { id: 'ps', kind: 'effect', type: 'pixel_sort', name: 'Sort', parameters: { pathMode: 'spline' } } as StackItem, () => Number(document.querySelector('.qv-overlay-ribbon')!.getAttribute('stroke-width')), 24],
    ['a centre in canvas fractions', zoomBlur({ parameters: { effectType: 'zoom_blur', centerX: 0.25, centerY: 0.5 } }), () => centreOf('Zoom Center')[0], 100],
  ])('draws %s at its rendered size', (_name, item, measure, want) => {
    showHalf([item], [item.id]);
    expect(measure()).toBeCloseTo(want, 6);
  });

  it.each([
    // The pointer 80 screen px from the anchor is an 80 px radius.
    ['px', 80],
    // 80 px of the 200 px side.
    ['%', 40],
  ])('a drag of a liquify ring in %s writes the full-scale radius', (unit, want) => {
    showHalf([liquify(unit)], ['l']);
    const grip = screen.getByLabelText('Anchors 1 radius');
    const r = Number(grip.getAttribute('r'));
    dragFrom(grip, [200 + r, 100], [[200, 180]]);
    release(grip);
    expect((paramsOf('l').anchors as { radius: number }[])[0]!.radius).toBeCloseTo(want, 9);
  });

  it('a drag of a px offset and of a ribbon edge writes full-scale pixels', () => {
    showHalf([rgbShift], ['s']);
    const red = screen.getByLabelText('Red Offset');
    dragFrom(red, [160, 100], [[180, 130]]);
    release(red);
    // x in px; y in percent of the 200 px height, 2 px a unit.
    expect(paramsOf('s').redOffsetX).toBeCloseTo(60, 9);
    expect(paramsOf('s').redOffsetY).toBeCloseTo(15, 9);
    cleanup();
    showHalf([{ id: 'ps', kind: 'effect', type: 'pixel_sort', name: 'Sort', parameters: { pathMode: 'spline' } }], ['ps']);
    const grip = document.querySelector('[data-role="ribbon"]')!;
    dragFrom(grip, [200, 112], [[200, 130]]);
    release(grip);
    expect(paramsOf('ps').pathWidth).toBeCloseTo(60, 9);
  });

  it('asks for the puppet mesh at the full-scale canvas size and adds pins where it is drawn', async () => {
    const asked: unknown[] = [];
    handlers.set('get_puppet_warp_mesh', (args) => {
      asked.push([args.width, args.height]);
      return [{ deformed: [[0, 0], [400, 0], [0, 200]], rest: [[0, 0], [400, 0], [0, 200]], depthKey: 0 }];
    });
    showHalf([{ id: 'p', kind: 'effect', type: 'distortion', name: 'Puppet', parameters: { effectType: 'puppet_warp', pins: [] } }], ['p']);
    await waitFor(() => expect(screen.getByLabelText('Puppet Warp mesh').childElementCount).toBe(1));
    expect(asked).toEqual([[400, 200]]);
    const catcher = screen.getByTestId('canvas-handle-catcher');
    fireEvent.pointerDown(catcher, { clientX: 100, clientY: 50, button: 0, pointerId: 1 });
    release(catcher);
    const pins = paramsOf('p').pins as Record<string, number>[];
    expect(pins).toEqual([expect.objectContaining({ x: 0.25, y: 0.25 })]);
    expect(pins[0]!.restX).toBeCloseTo(0.25, 12);
    expect(pins[0]!.restY).toBeCloseTo(0.25, 12);
  });

  it('moves a Free Transform corner in the smaller composition before it', () => {
    const half: StackItem = { id: 'r', kind: 'effect', type: 'resolution', name: 'Half', enabled: true, order: 0, parameters: { mode: 'percentage', percentage: 0.5 } };
    const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, order: 1, parameters: {} };
    showHalf([half, free], ['ft']);
    const corner = screen.getByLabelText('TL');
    const [x, y] = [Number(corner.getAttribute('cx')), Number(corner.getAttribute('cy'))];
    dragFrom(corner, [x, y], [[x + 20, y]]);
    release(corner);
    expect(paramsOf('ft').perspectiveTlX).toBeCloseTo(0.1, 9);
  });

  it('aligns a layer followed by a Resolution layer of the canvas size in pixels', async () => {
    const same: StackItem = { id: 'r', kind: 'effect', type: 'resolution', name: 'Size', enabled: true, order: 1, parameters: { mode: 'fixed', width: 400, height: 200 } };
    showHalf([{ ...image('a'), order: 0 }, same], ['a']);
    const left = screen.getByRole('button', { name: 'Align left to canvas' }) as HTMLButtonElement;
    expect(left.disabled).toBe(false);
    fireEvent.click(left);
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Align left to canvas'));
    expect((paramsOf('a').transform as { translate: { x: number } }).translate.x).toBeCloseTo(0.25, 12);
  });

  it.each([
    // The preview of a ladder's first step while the quality is 100 %, and at the default quality.
    [1, 20],
    [0.5, 20],
  ])('draws the brush ring of a 20 px brush at render quality %s at 20 px', (quality, want) => {
    useRenderStateStore.setState({ renderScale: quality as never });
    showHalf([{ id: 'b', kind: 'effect', type: 'brush', name: 'Brush', parameters: { defaultSize: 20, defaultSizeUnit: 'px' } }], ['b']);
    fireEvent.pointerMove(screen.getByTestId('brush-overlay'), { clientX: 200, clientY: 100, pointerId: 1 });
    const ring = document.querySelector<HTMLElement>('.qv-brush-ring')!;
    expect(parseFloat(ring.style.width) / 2).toBeCloseTo(want, 6);
    // The stroke preview keeps the resolution of the frame on show.
    expect(screen.getByTestId('brush-overlay').querySelector('canvas')!.getAttribute('width')).toBe('200');
  });
});
