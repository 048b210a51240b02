// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { setLogForwarder } from './logger';
import { NotificationHolder } from './NotificationHolder';
import { notifyWithActions } from './notify';

setLogForwarder(async () => null);
afterEach(cleanup);

it('runs an action once for a double click on its button, while the notification fades out', async () => {
  render(<NotificationHolder />);
  const reveal = vi.fn();
  const other = vi.fn();
  await act(async () => {
    notifyWithActions({ key: 'export-complete', title: 'Export complete', severity: 'success', actions: [{ label: 'Reveal file', onClick: reveal }, { label: 'Open log', onClick: other }] });
  });
  const button = await screen.findByRole('button', { name: 'Reveal file' });
  const second = screen.getByRole('button', { name: 'Open log' });
  fireEvent.click(button);
  fireEvent.click(button);
  fireEvent.click(second);
  await act(async () => {});
  expect(reveal).toHaveBeenCalledTimes(1);
  expect(other).not.toHaveBeenCalled();
  // The next notification under the same key offers its action afresh.
  await act(async () => {
    notifyWithActions({ key: 'export-complete', title: 'Export complete', severity: 'success', actions: [{ label: 'Reveal file', onClick: reveal }] });
  });
  const buttons = await screen.findAllByRole('button', { name: 'Reveal file' });
  fireEvent.click(buttons.at(-1)!);
  await act(async () => {});
  expect(reveal).toHaveBeenCalledTimes(2);
});
