// @vitest-environment happy-dom
// Text typed into a debounced field and not yet written when the panel changes: it goes to
// the layer it was typed into, never to the layer shown next, and nothing else is reverted.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { resetPanelTestState } = await import('./panelTesting');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { EffectPanelHost } = await import('./EffectPanelHost');
const { newEffectParameters, updateEffect } = await import('./layerEdits');

type Params = Record<string, unknown>;
function layer(id: string, type: string, parameters: Params) {
  return { id, kind: 'effect', type, name: id, enabled: true, opacity: 1, blendMode: 'normal', parameters } as const;
}
const paramsOf = (id: string) => useLayerStackStore.getState().items.find((i) => i.id === id)!.parameters as Params;
const selectLayer = (id: string) => act(() => useLayerStackStore.getState().select([id]));

beforeEach(() => {
  resetPanelTestState();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('pending text of a debounced field', () => {
  it.each([
    ['another text layer', 'text'],
    ['a layer of another kind', 'image_correction'],
  ])('goes to its own layer when the selection moves to %s', (_, otherType) => {
    const a = { ...newEffectParameters('text'), text: 'first', fontSizePx: 40 };
    const b = otherType === 'text' ? { ...newEffectParameters('text'), text: 'second', fontSizePx: 90 } : newEffectParameters(otherType);
    useLayerStackStore.setState({ items: [layer('A', 'text', a), layer('B', otherType, b)], selectedEffectIds: ['A'], selectedEffectId: 'A' });
    render(<EffectPanelHost />);
    fireEvent.change(screen.getByRole('textbox', { name: 'text' }), { target: { value: 'first edited' } });
    selectLayer('B');
    act(() => vi.advanceTimersByTime(1000));
    expect(paramsOf('A')).toMatchObject({ text: 'first edited', fontSizePx: 40 });
    expect(paramsOf('B')).toEqual(b);
    if (otherType === 'text') expect((screen.getByRole('textbox', { name: 'text' }) as HTMLTextAreaElement).value).toBe('second');
  });

  it('keeps a value changed elsewhere while the text waited', () => {
    useLayerStackStore.setState({ items: [layer('A', 'text', { ...newEffectParameters('text'), text: 'x', fontSizePx: 40 })], selectedEffectIds: ['A'], selectedEffectId: 'A' });
    render(<EffectPanelHost />);
    fireEvent.change(screen.getByRole('textbox', { name: 'text' }), { target: { value: 'xy' } });
    act(() => void updateEffect('A', { parameters: { ...paramsOf('A'), fontSizePx: 75 } }));
    act(() => vi.advanceTimersByTime(1000));
    expect(paramsOf('A')).toMatchObject({ text: 'xy', fontSizePx: 75 });
  });
});
