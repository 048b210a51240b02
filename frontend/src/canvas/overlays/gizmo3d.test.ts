import { describe, expect, it } from 'vitest';
import { cameraBasis, cameraDrag, eulerMatrix, keyLightDrag, matrixToEuler, orbitToAugment, planeDrag, planeOutline, projectMeshBox, readOrbit, rotateDrag, scaleDrag } from './gizmo3d';

const canvas = { width: 400, height: 200 };
const basis = cameraBasis({});

describe('camera drags', () => {
  it.each([
    [13, -29],
    [-41, 52],
    [100, 7],
    // Past the pitch limit of 89 either way: the snapped pitch stops at 75.
    [0, 300],
    [20, -300],
  ])('Shift-orbiting by (%s, %s) ends on multiples of 15', (dx, dy) => {
    const c = cameraDrag('orbit', readOrbit({ yaw: 7, pitch: 3 }), { dx, dy, shift: true }, canvas, basis);
    expect(c.yaw % 15).toBeCloseTo(0, 9);
    expect(c.pitch % 15).toBeCloseTo(0, 9);
    expect(Math.abs(c.pitch)).toBeLessThanOrEqual(89);
  });

  it.each([
    [1, 200, Math.E],
    [1, -200, 1 / Math.E],
    [50, 200, 80],
  ])('dollying from %s by %s px multiplies the distance (%s)', (start, dy, want) => {
    expect(cameraDrag('dolly', readOrbit({ distance: start }), { dx: 0, dy }, canvas, basis).distance).toBeCloseTo(want, 9);
  });

  it('keeps 3D Augment within its ranges', () => {
    expect(orbitToAugment({ ...readOrbit({}), yaw: 200, pitch: 89, distance: 80 })).toMatchObject({ tiltY: 180, tiltX: 85, distance: 6 });
  });

  it('turns right toward up by the roll, as the renderer does, so a rolled view shows the box where the mesh is drawn', () => {
    const rolled = cameraBasis({ roll: 90 });
    expect([rolled.right.x, rolled.right.y, rolled.right.z]).toEqual([expect.closeTo(0, 9), expect.closeTo(1, 9), expect.closeTo(0, 9)]);
    expect([rolled.up.x, rolled.up.y, rolled.up.z]).toEqual([expect.closeTo(-1, 9), expect.closeTo(0, 9), expect.closeTo(0, 9)]);
    // The target moved right of a mesh at the origin and the view rolled by 30°: the renderer
    // draws the mesh left of the centre and above it.
    const pts = projectMeshBox({ nodeType: 'primitiveMesh', parameters: {} }, { targetX: 0.5, roll: 30, distance: 3 }, canvas);
    const cx = pts.reduce((a, p) => a + p.x, 0) / pts.length;
    const cy = pts.reduce((a, p) => a + p.y, 0) / pts.length;
    expect(cx).toBeLessThan(canvas.width / 2);
    expect(cy).toBeLessThan(canvas.height / 2);
  });

  it('pans the target along the camera right by the pixel scale', () => {
    const c = cameraDrag('pan', readOrbit({ distance: 1, fov: 90 }), { dx: 100, dy: 0 }, canvas, basis);
    // 2 x 1 x tan(45°) / 200 per pixel; the default camera looks along -z with right = +x.
    expect(c.targetX).toBeCloseTo(1, 9);
    expect(c.targetY).toBeCloseTo(0, 9);
  });
});

describe('the object gizmo', () => {
  it.each([
    [160, 0, 1, 2],
    [160, -160, 1, 4],
    [0, 160, 1, 0.5],
    [2000, 0, 1, 4],
    [-2000, 0, 1, 0.05],
  ])('a scale drag of (%s, %s) from %s gives %s', (dx, dy, start, want) => {
    expect(scaleDrag(start, dx, dy)).toBeCloseTo(want, 9);
  });

  it('reads back the angles it builds, nearest the start', () => {
    for (const a of [{ x: 10, y: 20, z: 30 }, { x: -40, y: 170, z: 5 }, { x: 80, y: -60, z: -120 }]) {
      const r = matrixToEuler(eulerMatrix(a.x, a.y, a.z), a);
      expect(r.x).toBeCloseTo(a.x, 6);
      expect(r.y).toBeCloseTo(a.y, 6);
      expect(r.z).toBeCloseTo(a.z, 6);
    }
  });

  it('turns about the camera up axis for a horizontal drag, and rolls about the view direction', () => {
    const r = rotateDrag('rotate', { x: 0, y: 0, z: 0 }, { dx: 100, dy: 0 }, basis);
    expect(r.y).toBeCloseTo(35, 6);
    expect(r.x).toBeCloseTo(0, 6);
    const roll = rotateDrag('roll', { x: 0, y: 0, z: 0 }, { dx: 100, dy: 0 }, basis);
    expect(Math.abs(roll.z)).toBeCloseTo(35, 6);
  });

  it('projects the box in front of the camera around the canvas centre and clips at the near plane', () => {
    const pts = projectMeshBox({ nodeType: 'primitiveMesh', parameters: {} }, { distance: 3 }, canvas);
    expect(pts).toHaveLength(8);
    const xs = pts.map((p) => p.x);
    expect((Math.min(...xs) + Math.max(...xs)) / 2).toBeCloseTo(200, 6);
    // The camera inside the box: only the far corners and the edge crossings remain.
    const inside = projectMeshBox({ nodeType: 'primitiveMesh', parameters: {} }, { distance: 0.3 }, canvas);
    expect(inside.length).toBe(4 + 4);
  });
});

describe('the key light', () => {
  it.each([
    [200, 0, 150],
    [240, 0, -180],
    [-40, 0, -30],
  ])('a drag of %s px right from yaw 0 gives %s', (dx, dy, yaw) => {
    expect(keyLightDrag({ yaw: 0, pitch: 0 }, { dx, dy }).yaw).toBe(yaw);
  });

  it('raises the pitch when dragged up, within -90 to 90, and Shift keeps the dominant axis', () => {
    expect(keyLightDrag({ yaw: 0, pitch: 0 }, { dx: 0, dy: -40 }).pitch).toBe(30);
    expect(keyLightDrag({ yaw: 0, pitch: 80 }, { dx: 0, dy: -40 }).pitch).toBe(90);
    expect(keyLightDrag({ yaw: 0, pitch: 0 }, { dx: 10, dy: -4, shift: true })).toEqual({ yaw: 7.5, pitch: 0 });
  });
});

describe('the image plane', () => {
  const rounded = (pts: { x: number; y: number }[]) => pts.map((p) => [Math.round(p.x * 1e6) / 1e6 + 0, Math.round(p.y * 1e6) / 1e6 + 0]);

  it('fills the canvas at the default camera, and follows the pointer when dragged', () => {
    expect(rounded(planeOutline({}, {}, canvas))).toEqual([[0, 0], [400, 0], [400, 200], [0, 200]]);
    const moved = planeDrag({ translateZ: 0 }, { dx: 100, dy: 50 }, {}, canvas);
    expect([moved.translateX, moved.translateY, moved.translateZ].map((v) => Math.round(Number(v) * 1e9) / 1e9)).toEqual([0.5, -0.25, 0]);
    expect(rounded(planeOutline(moved, {}, canvas))).toEqual([[100, 50], [500, 50], [500, 250], [100, 250]]);
  });

  it.each([
    [{ dx: 100, dy: 30 }, [0.5, 0]],
    [{ dx: -10, dy: 40 }, [0, -0.2]],
  ])('with Shift keeps the dominant axis of %o', (d, want) => {
    const moved = planeDrag({}, { ...d, shift: true }, {}, canvas);
    expect([moved.translateX, moved.translateY].map((v) => Math.round(Number(v) * 1e9) / 1e9 + 0)).toEqual(want);
  });

  it('is cut at the near plane, and not drawn behind the camera', () => {
    // Turned edge-on and pushed towards the camera, its far half stays and the near half is cut.
    const cut = planeOutline({ rotationY: 90, translateX: 0.5, translateZ: 1.2 }, {}, canvas);
    expect(cut).toHaveLength(4);
    expect(cut.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y) && p.x > 200)).toBe(true);
    expect(planeOutline({ translateZ: 5 }, {}, canvas)).toEqual([]);
  });
});
