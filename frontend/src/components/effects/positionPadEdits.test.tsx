// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../../stores/settingsStore';
import { RowsPanel } from './CataloguePanel';

afterEach(cleanup);

it('sends every move of a position pad with one merge key of its layer and axes', () => {
  useSettingsStore.setState({ showParameterSliders: true });
  const write = vi.fn();
  const env = { type: 'data_corruption', params: { centerX: 0.5, centerY: 0.5 }, defaults: {}, names: {} };
  const draw = (itemId: string) =>
    render(<RowsPanel panels={['DataCorruptionPanel']} env={env} params={{ centerX: 0.5, centerY: 0.5 }} readOnly={false} write={write} itemId={itemId} onUnitChange={() => {}} />);
  draw('L1');
  const pad = screen.getAllByRole('slider').find((e) => e.className.includes('qv-pad'))!;
  fireEvent.keyDown(pad, { key: 'ArrowRight' });
  fireEvent.keyDown(pad, { key: 'ArrowDown' });
  cleanup();
  draw('L2');
  fireEvent.keyDown(screen.getAllByRole('slider').find((e) => e.className.includes('qv-pad'))!, { key: 'ArrowRight' });
  // Two moves on L1 share a key (one undo step, like a one-value slider's drag); L2's is its own.
  expect(write.mock.calls.map((c) => c[2])).toEqual(['pad::L1::centerX::centerY', 'pad::L1::centerX::centerY', 'pad::L2::centerX::centerY']);
  expect(write.mock.calls[0]![0]).toEqual({ centerX: 0.51, centerY: 0.5 });
});
