// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { handlers } = await import('../../documents/testBridge');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { EffectPanelHost } = await import('./EffectPanelHost');
const { resetPanelTestState } = await import('./panelTesting');
const { newEffectParameters, updateEffect } = await import('./layerEdits');

const sparkleParams = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;

beforeEach(() => {
  resetPanelTestState();
  handlers.clear();
});
afterEach(cleanup);

describe('sparkle position lock', () => {
  it('keeps an edit made while the position snapshot is taken', async () => {
    useLayerStackStore.setState({
      items: [{ id: 'SP', kind: 'effect', type: 'surface', name: 'Sparkle', enabled: true, opacity: 1, blendMode: 'normal', parameters: { ...newEffectParameters('surface', 'sparkle'), lockPositions: false } }],
      selectedEffectIds: ['SP'],
      selectedEffectId: 'SP',
    });
    render(<EffectPanelHost />);
    let answer!: (v: unknown) => void;
    handlers.set('capture_sparkle_position_snapshot', () => new Promise((r) => (answer = r)));
    fireEvent.click(screen.getByText('Capture and lock'));
    await act(async () => {});
    // A slider, an undo or an automation request changes the layer while the snapshot runs.
    act(() => void updateEffect('SP', { parameters: { ...sparkleParams(), falloff: 0.37 } }, 'Edit'));
    await act(async () => answer([{ x: 1, y: 2 }]));
    expect(sparkleParams()).toMatchObject({ falloff: 0.37, lockPositions: true, lockedPositions: [{ x: 1, y: 2 }] });
  });
});
