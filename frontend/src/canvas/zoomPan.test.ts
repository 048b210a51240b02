import { describe, expect, it } from 'vitest';
import { afterPaint, fitOrFill, fitTransform, wheelZoom } from './zoomPan';

const viewport = { width: 800, height: 600 };
const content = { width: 400, height: 100 };

describe('zoom and pan', () => {
  it('keeps the pixel under the pointer on Ctrl+wheel and stays within 5 % and 6400 %', () => {
    let t = { zoom: 1, panX: 10, panY: 20 };
    const pointer = { x: 300, y: 200 };
    const under = (v: typeof t) => ({ x: (pointer.x - v.panX) / v.zoom, y: (pointer.y - v.panY) / v.zoom });
    const before = under(t);
    t = wheelZoom(t, pointer, -100, 0);
    expect(t.zoom).toBeCloseTo(Math.exp(0.2));
    expect(under(t).x).toBeCloseTo(before.x);
    expect(under(t).y).toBeCloseTo(before.y);
    for (let i = 0; i < 500; i += 1) t = wheelZoom(t, pointer, -3, 1);
    expect(t.zoom).toBe(64);
    for (let i = 0; i < 500; i += 1) t = wheelZoom(t, pointer, 1, 2);
    expect(t.zoom).toBe(0.05);
  });

  it('switches from fit to fill when fit is pressed twice', () => {
    const fit = fitOrFill({ zoom: 1, panX: 0, panY: 0 }, viewport, content, true);
    expect(fit).toEqual({ zoom: 2, panX: 0, panY: 200 });
    const fill = fitOrFill(fit, viewport, content, true);
    expect(fill.zoom).toBe(6);
    expect(fill.panX).toBe((800 - 2400) / 2);
  });

  it('fits a new image and keeps size and centre when only the displayed size changes', () => {
    const first = { imagePath: 'a.png', frame: { width: 400, height: 100 }, displayed: content };
    expect(afterPaint(null, first, { zoom: 1, panX: 0, panY: 0 }, viewport)).toEqual(fitTransform(viewport, content));
    const current = { zoom: 2, panX: 0, panY: 200 };
    const half = { ...first, frame: { width: 200, height: 50 }, displayed: { width: 200, height: 50 } };
    expect(afterPaint(first, half, current, viewport)).toEqual({ zoom: 4, panX: 0, panY: 200 });
    const taller = { ...first, frame: { width: 400, height: 200 }, displayed: { width: 400, height: 200 } };
    expect(afterPaint(first, taller, current, viewport)).toEqual(fitTransform(viewport, taller.displayed));
  });
});
