// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

import { useErrorBannerStore } from '../stores/errorBannerStore';
import { ErrorBanner, setErrorReportHandler } from './ErrorBanner';
import { setLogForwarder } from './logger';
import { reportError } from './notify';

setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  setErrorReportHandler(null);
  useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
});

describe('error banner', () => {
  it('offers "Report this error" for an error shown before the support dialog could take reports', () => {
    // An error at start-up: the banner shows it before the support dialog's host is mounted.
    reportError('Something went wrong', 'early failure');
    render(<ErrorBanner />);
    const button = () => screen.getByRole('button', { name: 'Report this error' });
    expect(button().hasAttribute('disabled')).toBe(true);
    const report = vi.fn();
    act(() => setErrorReportHandler(report));
    expect(button().hasAttribute('disabled')).toBe(false);
    fireEvent.click(button());
    expect(report).toHaveBeenCalledWith(expect.objectContaining({ title: 'Something went wrong', detail: 'early failure' }));
    act(() => setErrorReportHandler(null));
    expect(button().hasAttribute('disabled')).toBe(true);
  });
});
