// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../../documents/testBridge');
const { historyLabels, resetPanelTestState } = await import('../panelTesting');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { useImageStore } = await import('../../../stores/imageStore');
const { EffectPanelHost } = await import('../EffectPanelHost');
const { newEffectParameters } = await import('../layerEdits');
const { familyLabel, familyOptions, loadFontFamilies, resetFontFamiliesForTests } = await import('./fontFamilies');
const { convertFontSize } = await import('./TextPanel');

function show(parameters: Record<string, unknown>) {
  const item = { id: 'T', kind: 'effect', type: 'text', name: 'Title', enabled: true, opacity: 1, blendMode: 'normal', parameters } as const;
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['T'], selectedEffectId: 'T' });
  return render(<EffectPanelHost />);
}
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;

beforeEach(() => {
  resetPanelTestState();
  resetFontFamiliesForTests();
  handlers.clear();
  calls.length = 0;
});
afterEach(cleanup);

describe('font families', () => {
  it.each([
    ['Noto  Sans', 'Noto Sans'],
    ['DejaVu Sans Mono', 'DejaVu Sans...'],
    ['Liberation Serif', 'Liberation...'],
    ['Fourteen chars', 'Fourteen chars'],
    ['\u{1d509}\u{1d52f}\u{1d51e}\u{1d528}\u{1d531}\u{1d532}\u{1d52f} \u{1d50a}\u{1d52c}\u{1d531}\u{1d525}\u{1d526}\u{1d520}', '\u{1d509}\u{1d52f}\u{1d51e}\u{1d528}\u{1d531}\u{1d532}\u{1d52f} \u{1d50a}\u{1d52c}\u{1d531}\u{1d525}\u{1d526}\u{1d520}'],
    ['Emoji \u{1f600}\u{1f600}\u{1f600}\u{1f600}\u{1f600}\u{1f600}\u{1f600}\u{1f600}\u{1f600}', 'Emoji \u{1f600}\u{1f600}\u{1f600}\u{1f600}\u{1f600}...'],
  ])('labels %j as %j', (name, label) => expect(familyLabel(name)).toBe(label));

  it('puts a family that is not installed first', () => {
    expect(familyOptions(['DejaVu Sans', 'Noto Serif'], 'Gone Font').map((o) => o.value)).toEqual(['Gone Font', 'DejaVu Sans', 'Noto Serif']);
    expect(familyOptions(['DejaVu Sans'], 'DejaVu Sans')).toHaveLength(1);
  });

  it('fetches once, shares a running fetch and tries again after a failure', async () => {
    let fail = true;
    handlers.set('list_system_fonts', () => {
      if (fail) throw 'fontconfig unavailable';
      return { families: ['DejaVu Sans'] };
    });
    const [a, b] = await Promise.all([loadFontFamilies(), loadFontFamilies()]);
    expect([a, b]).toEqual([[], []]);
    expect(calls.filter((c) => c.name === 'list_system_fonts')).toHaveLength(1);
    fail = false;
    expect(await loadFontFamilies()).toEqual(['DejaVu Sans']);
    expect(await loadFontFamilies()).toEqual(['DejaVu Sans']);
    expect(calls.filter((c) => c.name === 'list_system_fonts')).toHaveLength(2);
  });
});

describe('text panel', () => {
  it('starts from the text defaults', () => {
    expect(newEffectParameters('text')).toMatchObject({ text: 'quorvane', fontFamily: 'Arial', fontSizePx: 64, fontSizeUnit: 'px', lineHeight: 1.2, anchor: 'center' });
  });

  it('keeps an uninstalled family selected at the top of the list', async () => {
    handlers.set('list_system_fonts', () => ({ families: ['DejaVu Sans', 'Noto Serif'] }));
    show(newEffectParameters('text', undefined, { fontFamily: 'Missing Grotesk' }));
    const family = screen.getByRole('combobox', { name: 'Family' });
    expect(family.textContent).toContain('Missing Gro...');
    await waitFor(() => expect(calls.some((c) => c.name === 'list_system_fonts')).toBe(true));
    fireEvent.click(family);
    const listed = () => within(screen.getByRole('listbox')).getAllByRole('option');
    await waitFor(() => expect(listed()).toHaveLength(3));
    const first = listed()[0]!;
    expect(first.getAttribute('title')).toBe('Missing Grotesk');
    expect(first.getAttribute('style')).toContain('Missing Grotesk');
  });

  // A project made where the family is installed: the layer keeps the family and says why its
  // text is not drawn, until a family that can be drawn is chosen.
  it('says that a family the renderer cannot draw leaves the text undrawn', async () => {
    handlers.set('list_system_fonts', () => ({ families: ['DejaVu Sans'] }));
    handlers.set('measure_text_alignment_bounds', (args) => {
      const family = (args as { parameters: { fontFamily: string } }).parameters.fontFamily;
      return family === 'DejaVu Sans' || family === 'Arial' ? { width: 10, height: 12 } : null;
    });
    show(newEffectParameters('text', undefined, { fontFamily: 'Missing Grotesk' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('"Missing Grotesk" is not installed, so this text is not drawn.');
    expect(params().fontFamily).toBe('Missing Grotesk');
    fireEvent.click(screen.getByRole('combobox', { name: 'Family' }));
    fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name: 'DejaVu Sans' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(params().fontFamily).toBe('DejaVu Sans');
  });

  it('says nothing when the question fails', async () => {
    handlers.set('list_system_fonts', () => ({ families: ['DejaVu Sans'] }));
    show(newEffectParameters('text'));
    await waitFor(() => expect(calls.filter((c) => c.name === 'measure_text_alignment_bounds')).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('turns 64 px into 12.8 % on a 1000 x 500 canvas', () => {
    expect(convertFontSize(64, 'px', '%', { width: 1000, height: 500 })).toBe(12.8);
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: null });
    show(newEffectParameters('text'));
    fireEvent.change(screen.getByRole('combobox', { name: 'Size unit' }), { target: { value: '%' } });
    expect(params()).toMatchObject({ fontSizePx: 12.8, fontSizeUnit: '%' });
  });

  // The preview is rendered at the preview scale; the size converts against the canvas it stands for.
  it.each([
    ['the canvas at half scale', { width: 500, height: 250 }, 12.8],
    ['an output of 800 x 800 (a resolution layer) at half scale', { width: 400, height: 400 }, 8],
  ])('converts against the full-scale canvas with a preview of %s', (_name, preview, percent) => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: preview, previewScale: 0.5 });
    show(newEffectParameters('text'));
    fireEvent.change(screen.getByRole('combobox', { name: 'Size unit' }), { target: { value: '%' } });
    expect(params()).toMatchObject({ fontSizePx: percent, fontSizeUnit: '%' });
  });

  it('a size unit switch over several text layers converts the size of each layer in one step', () => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: null });
    const layer = (id: string, fontSizePx: number) => ({ id, kind: 'effect', type: 'text', name: id, enabled: true, opacity: 1, blendMode: 'normal', parameters: newEffectParameters('text', undefined, { fontSizePx }) }) as const;
    useLayerStackStore.setState({ items: [layer('T1', 64), layer('T2', 128)], selectedEffectIds: ['T1', 'T2'], selectedEffectId: 'T1' });
    render(<EffectPanelHost />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Size unit' }), { target: { value: '%' } });
    expect(useLayerStackStore.getState().items.map((i) => [(i.parameters as Record<string, unknown>).fontSizePx, (i.parameters as Record<string, unknown>).fontSizeUnit])).toEqual([
      [12.8, '%'],
      [25.6, '%'],
    ]);
    expect(historyLabels()).toEqual(['Changed fontSizePx unit to %']);
  });

  // The renderer takes a text transform only with all of its members.
  it.each([
    ['a layer stored without a transform', { text: 'old' }],
    ['a layer stored with only a rotation', { text: 'old', transform: { rotate: 10 } }],
  ])('%s shows the centred identity and an edit of Position X stores a whole transform', (_name, parameters) => {
    show(parameters);
    const x = screen.getByRole('textbox', { name: 'Position X' }) as HTMLInputElement;
    expect(Number(x.value)).toBe(0.5);
    fireEvent.pointerDown(x, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(x, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(x, { target: { value: '0.1' } });
    const rotate = (parameters as { transform?: { rotate?: number } }).transform?.rotate ?? 0;
    expect(params().transform).toEqual({ translate: { x: 0.1, y: 0.5 }, rotate, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } });
  });

  it('gives each axis of the position and pivot pads its own tooltip', () => {
    show(newEffectParameters('text'));
    const tip = (name: string) => screen.getByRole('textbox', { name }).closest('label')?.getAttribute('title');
    expect([tip('Position X'), tip('Position Y'), tip('Pivot X'), tip('Pivot Y')]).toEqual([
      "Horizontal position in normalized image-space. 0.5 keeps the layout's keyword anchor at canvas centre.",
      "Vertical position in normalized image-space. 0.5 keeps the layout's keyword anchor at canvas centre.",
      'Pivot for rotate and scale, in normalized content-bounds coords. (0.5, 0.5) is centre; (0, 0) is top-left. Separate from the keyword Anchor above, which picks which point of the layout the Translate refers to.',
      'Vertical pivot for rotate and scale. (0.5, 0.5) is centre.',
    ]);
  });

  it('hides Phase without scrolling and keeps its value', () => {
    const { container } = show(newEffectParameters('text', undefined, { scrollAxis: 'horizontal', scrollPhase: 0.4 }));
    expect(container.querySelector('[data-parameter-path="scrollPhase"]')).not.toBeNull();
    fireEvent.click(screen.getByRole('combobox', { name: 'Scroll' }));
    fireEvent.click(screen.getByRole('option', { name: 'None' }));
    expect(container.querySelector('[data-parameter-path="scrollPhase"]')).toBeNull();
    expect(params()).toMatchObject({ scrollAxis: 'none', scrollPhase: 0.4 });
  });
});
