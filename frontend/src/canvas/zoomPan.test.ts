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

  // A picture rendered at another quality has its sides rounded to whole pixels; only a real
  // change of shape (a crop, a canvas size) fits the view again.
  it.each([
    ['333 x 500 shown at 10 % keeps the view', { width: 333, height: 500 }, { width: 33, height: 50 }, false],
    ['333 x 500 shown at 25 % keeps the view', { width: 333, height: 500 }, { width: 83, height: 125 }, false],
    ['1366 x 697 shown at 50 % keeps the view', { width: 1366, height: 697 }, { width: 683, height: 349 }, false],
    ['a 10 % frame back at full quality keeps the view', { width: 33, height: 50 }, { width: 333, height: 500 }, false],
    ['1920 x 1080 cropped to 1920 x 1000 fits', { width: 1920, height: 1080 }, { width: 1920, height: 1000 }, true],
    ['64 x 48 made 80 x 48 fits', { width: 64, height: 48 }, { width: 80, height: 48 }, true],
    ['33 x 50 made 50 x 50 fits', { width: 33, height: 50 }, { width: 50, height: 50 }, true],
  ])('%s', (_, before, after, fits) => {
    const previous = { imagePath: 'a.png', frame: before, displayed: before };
    const next = { imagePath: 'a.png', frame: after, displayed: after };
    const current = { zoom: 2, panX: 100, panY: 50 };
    const centre = (t: typeof current, s: typeof before) => [(400 - t.panX) / (t.zoom * s.width), (300 - t.panY) / (t.zoom * s.height)];
    const t = afterPaint(previous, next, current, viewport)!;
    if (fits) {
      expect(t).toEqual(fitTransform(viewport, after));
      return;
    }
    // The picture keeps its width on the screen and the same point stays in the middle.
    expect(t.zoom * after.width).toBeCloseTo(current.zoom * before.width, 6);
    const [fx, fy] = centre(t, after);
    const [gx, gy] = centre(current, before);
    expect(fx).toBeCloseTo(gx, 6);
    expect(fy).toBeCloseTo(gy, 6);
  });
});
