// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../../documents/testBridge');
const { resetPanelTestState } = await import('../panelTesting');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { EffectPanelHost } = await import('../EffectPanelHost');
const { newEffectParameters } = await import('../layerEdits');
const { HistogramStrip, useCorrectionSectionsStore } = await import('./ImageCorrectionPanel');
const { clearLogRing, recentLogRecords } = await import('../../../shell/logger');
const { useSettingsStore } = await import('../../../stores/settingsStore');
const { useHistoryStore } = await import('../../../history/historyStore');
const { curveChannelSwitch, isSectionActive, levelsEdit, neutralSections, sectionRecord } = await import('./sections');

function show(parameters: Record<string, unknown>) {
  const item = { id: 'C', kind: 'effect', type: 'image_correction', name: 'Fix', enabled: true, opacity: 1, blendMode: 'normal', parameters } as const;
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['C'], selectedEffectId: 'C' });
  return render(<EffectPanelHost />);
}
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, Record<string, unknown>>;
const diagonal = [
  { x: 0, y: 0 },
  { x: 255, y: 255 },
];

beforeEach(() => {
  vi.useRealTimers();
  resetPanelTestState();
  useCorrectionSectionsStore.setState({ expanded: {} });
  handlers.clear();
  calls.length = 0;
});
afterEach(cleanup);

describe('image correction sections', () => {
  it.each([
    ['inBlack', 200, { inBlack: 179, inWhite: 180 }],
    ['inWhite', 10, { inBlack: 20, inWhite: 21 }],
    // The gamma control steps by 0.001: its values are kept as delivered.
    ['gamma', 2.345, { gamma: 2.345 }],
    ['gamma', 1.001, { gamma: 1.001 }],
  ])('levels %s set to %f stores %j', (member, value, want) => {
    const base = { ...sectionRecord({}, 'levels'), inWhite: member === 'inBlack' ? 180 : 255, inBlack: member === 'inWhite' ? 20 : 0 };
    expect(levelsEdit(base, member, value)).toMatchObject(want);
  });

  it('ignores channel and band choices when telling an active section', () => {
    expect(isSectionActive('levels', { ...sectionRecord({}, 'levels'), channel: 'r' })).toBe(false);
    expect(isSectionActive('levels', { ...sectionRecord({}, 'levels'), gamma: 1.2 })).toBe(true);
    expect(isSectionActive('hueSaturation', { ...sectionRecord({}, 'hueSaturation'), band: 'reds' })).toBe(false);
    expect(isSectionActive('selectiveColor', { ...sectionRecord({}, 'selectiveColor'), blues: { cyan: 5, magenta: 0, yellow: 0, black: 0 } })).toBe(true);
  });

  it('switching the curve channel copies its points into points', () => {
    const red = [{ x: 0, y: 30 }, { x: 255, y: 255 }];
    const next = curveChannelSwitch({ ...sectionRecord({}, 'curves'), pointsR: red }, 'r');
    expect(next).toMatchObject({ channel: 'r', points: red, pointsRgb: diagonal });
  });

  it('new layers start neutral', () => {
    expect(newEffectParameters('image_correction')).toMatchObject(neutralSections());
  });
});

describe('image correction panel', () => {
  it('draws an empty strip when every bin is 0 and scales a flat canvas by its largest bin', () => {
    const zero = new Array(256).fill(0);
    const { rerender } = render(<HistogramStrip histogram={{ red: zero, green: zero, blue: zero, luminance: zero }} />);
    expect(screen.getByTestId('histogram-strip').getAttribute('data-empty')).toBe('true');
    expect(screen.getByTestId('histogram-strip').querySelectorAll('polygon')).toHaveLength(0);
    const one = zero.map((_, i) => (i === 128 ? 1000 : 0));
    rerender(<HistogramStrip histogram={{ red: one, green: one, blue: one, luminance: one }} />);
    const poly = screen.getByTestId('histogram-strip').querySelector('polygon')!.getAttribute('points')!;
    expect(poly).toContain('128,0');
    expect(poly).not.toMatch(/Infinity|NaN/);
  });

  it('fetches the histogram 90 ms after a change and keeps the last one on failure', async () => {
    vi.useFakeTimers();
    let answer: unknown = { red: [5], green: [5], blue: [5], luminance: [5] };
    handlers.set('compute_canvas_histogram', () => {
      if (answer instanceof Error) throw 'no frame';
      return answer;
    });
    show(neutralSections());
    await act(async () => vi.advanceTimersByTimeAsync(89));
    expect(calls.filter((c) => c.name === 'compute_canvas_histogram')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(2));
    expect(calls.filter((c) => c.name === 'compute_canvas_histogram')).toHaveLength(1);
    expect(screen.getByTestId('histogram-strip').getAttribute('data-empty')).toBe('false');
    answer = new Error();
    act(() => useLayerStackStore.setState({ items: [...useLayerStackStore.getState().items] }));
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(calls.filter((c) => c.name === 'compute_canvas_histogram')).toHaveLength(2);
    expect(screen.getByTestId('histogram-strip').getAttribute('data-empty')).toBe('false');
    vi.useRealTimers();
  });

  it('shows the red points on switching Curves to Red and resets all five lists', () => {
    const red = [{ x: 0, y: 40 }, { x: 255, y: 200 }];
    show({ ...neutralSections(), curves: { ...neutralSections().curves as object, pointsR: red } });
    expect(screen.getByRole('img', { name: 'Curves active' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Curves' }));
    fireEvent.click(screen.getByRole('combobox', { name: 'Channel' }));
    fireEvent.click(screen.getByRole('option', { name: 'Red' }));
    expect(params().curves).toMatchObject({ channel: 'r', points: red });
    expect(document.querySelector('[data-curve-channel="r"] .qv-curve-line')!.getAttribute('points')).toBe(`0,${220 - 40 * (220 / 255)} 220,${220 - 200 * (220 / 255)}`);
    fireEvent.click(screen.getByRole('button', { name: 'Reset Curves' }));
    const c = params().curves!;
    for (const k of ['pointsRgb', 'pointsR', 'pointsG', 'pointsB', 'pointsL']) expect(c[k]).toEqual(diagonal);
    expect(screen.queryByRole('img', { name: 'Curves active' })).toBeNull();
  });

  // The native record: `points` alone, as an automation edit or another writer leaves it. The
  // image goes through that curve, so the panel shows it, marks it and keeps it.
  it('shows and keeps a curve written as points alone', () => {
    const lifted = [{ x: 0, y: 0 }, { x: 128, y: 200 }, { x: 255, y: 255 }];
    show({ ...neutralSections(), curves: { channel: 'rgb', points: lifted } });
    expect(screen.getByRole('img', { name: 'Curves active' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Curves' }));
    const line = () => document.querySelector('[data-curve-channel] .qv-curve-line')!.getAttribute('points');
    const s = 220 / 255;
    expect(line()).toBe(lifted.map((p) => `${p.x * s},${220 - p.y * s}`).join(' '));
    const choose = (name: string) => {
      fireEvent.click(screen.getByRole('combobox', { name: 'Channel' }));
      fireEvent.click(screen.getByRole('option', { name }));
    };
    choose('Red');
    expect(params().curves).toMatchObject({ channel: 'r', points: diagonal, pointsRgb: lifted });
    choose('RGB');
    expect(params().curves).toMatchObject({ channel: 'rgb', points: lifted, pointsR: diagonal });
    expect(line()).toBe(lifted.map((p) => `${p.x * s},${220 - p.y * s}`).join(' '));
  });

  it('the footer reset restores every section and logs it', () => {
    clearLogRing();
    show({ ...neutralSections(), curves: { ...(neutralSections().curves as object), pointsR: [{ x: 0, y: 40 }, { x: 255, y: 200 }] } });
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(params()).toEqual(newEffectParameters('image_correction'));
    expect(recentLogRecords().filter((r) => r.target === 'quorvane::ui::image_correction').map((r) => [r.message, r.fields])).toEqual([['reset all corrections', { layerId: 'C' }]]);
  });

  it('steps Gamma with the slider keys and the horizontal wheel', () => {
    useSettingsStore.setState({ showParameterSliders: true });
    show(neutralSections());
    fireEvent.click(screen.getByRole('button', { name: 'Levels' }));
    const slider = screen.getByRole('slider', { name: 'Gamma slider' }) as HTMLInputElement;
    // A key step of the range input: one slider step up from 1.
    const up = Number(slider.value) + Number(slider.step);
    fireEvent.change(slider, { target: { value: String(up) } });
    expect(params().levels!.gamma).toBeCloseTo(1.001, 9);
    const field = screen.getByRole('textbox', { name: 'Gamma' });
    for (const el of [field, slider]) {
      const before = params().levels!.gamma as number;
      fireEvent.wheel(el, { deltaX: -24, deltaY: 0, deltaMode: 0 });
      expect(params().levels!.gamma).toBeCloseTo(before + 0.001, 9);
    }
    useSettingsStore.setState({ showParameterSliders: false });
  });

  it('makes an undo step of each slider of a section, and of a section reset', () => {
    show(neutralSections());
    fireEvent.click(screen.getByRole('button', { name: 'Levels' }));
    const type = (name: string, value: string) => {
      const field = screen.getByRole('textbox', { name });
      fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
      fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
      fireEvent.change(field, { target: { value } });
      fireEvent.blur(field);
    };
    type('Black In', '2');
    type('Black In', '20');
    type('White In', '230');
    type('Gamma', '1.5');
    fireEvent.click(screen.getByRole('button', { name: 'Reset Levels' }));
    const h = useHistoryStore.getState();
    const entries = [...h.undoStack, h.current].filter((e) => e && e.label !== 'Initial state');
    expect(entries.map((e) => e!.coalesceKey)).toEqual(['param::C::levels.inBlack', 'param::C::levels.inWhite', 'param::C::levels.gamma', 'param::C::levels']);
    expect(params().levels).toMatchObject({ inBlack: 0, inWhite: 255, gamma: 1 });
  });

  it('keeps the open sections of a layer inside a layer mask while it is edited', () => {
    const item = { id: 'C', kind: 'effect', type: 'image_correction', name: 'Fix', enabled: true, opacity: 1, blendMode: 'normal', parameters: neutralSections() } as const;
    const host = { id: 'H', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, opacity: 1, blendMode: 'normal', parameters: {}, mask: { id: 'M', children: [item] } } as const;
    useLayerStackStore.setState({ items: [host], selectedEffectIds: ['C'], selectedEffectId: 'C' });
    render(<EffectPanelHost />);
    fireEvent.click(screen.getByRole('button', { name: 'Levels' }));
    const field = screen.getByRole('textbox', { name: 'Black In' });
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: '20' } });
    const masked = () => (useLayerStackStore.getState().items[0]!.mask as { children: { parameters: Record<string, Record<string, unknown>> }[] }).children[0]!;
    expect(masked().parameters.levels!.inBlack).toBe(20);
    expect(screen.getByRole('button', { name: 'Levels' }).getAttribute('aria-expanded')).toBe('true');
    expect(useCorrectionSectionsStore.getState().expanded.C).toEqual(['levels']);
  });

  it('keeps Black In below White In as the user types', () => {
    show({ ...neutralSections(), levels: { channel: 'rgb', inBlack: 0, inWhite: 180, gamma: 1, outBlack: 0, outWhite: 255 } });
    fireEvent.click(screen.getByRole('button', { name: 'Levels' }));
    const field = screen.getByRole('textbox', { name: 'Black In' });
    fireEvent.pointerDown(field, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(field, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(field, { target: { value: '200' } });
    expect(params().levels!.inBlack).toBe(179);
  });
});
