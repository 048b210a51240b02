// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useErrorBannerStore } from '../stores/errorBannerStore';
import { setLogForwarder } from './logger';
import { RegionBoundary } from './RegionBoundary';
import { installDocumentHandlers } from './startup';

setLogForwarder(async () => null);

let broken = true;
function Panel() {
  if (broken) throw new TypeError('e.presetInstances is not iterable');
  return <p>panel content</p>;
}

const entries = () => useErrorBannerStore.getState().entries;

beforeEach(() => {
  useErrorBannerStore.setState({ entries: [], lastInsertedId: null });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(cleanup);

describe('a region that fails to draw', () => {
  it('reports the error once, shows a note in its place, keeps its neighbours and draws again on "Try again"', () => {
    broken = true;
    render(
      <>
        <RegionBoundary region="Timeline">
          <Panel />
        </RegionBoundary>
        <button type="button">Layers still here</button>
      </>,
    );
    expect(screen.getByRole('alert').textContent).toContain("Timeline couldn't be shown.");
    expect(screen.getByRole('button', { name: 'Layers still here' })).toBeTruthy();
    expect(entries().map((e) => [e.severity, e.title, e.detail])).toEqual([['error', 'Timeline stopped working', 'e.presetInstances is not iterable']]);
    expect(entries()[0].actions.map((a) => a.label)).toEqual(['Try again']);

    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('panel content')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('errors that no caller handled', () => {
  beforeAll(() => installDocumentHandlers());

  const rejection = (reason: unknown) => {
    const event = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.assign(event, { reason, promise: Promise.resolve() });
    return event;
  };

  it.each([
    ['a thrown error', () => new ErrorEvent('error', { error: new Error('handler broke'), message: 'handler broke' }), ['Something went wrong', 'handler broke']],
    ['a rejected promise', () => rejection('Failed to read the file'), ['Something went wrong', 'Failed to read the file']],
    ['a cancelled render', () => rejection('RENDER_CANCELLED: superseded'), null],
    ['a notice without a thrown value', () => new ErrorEvent('error', { message: 'ResizeObserver loop completed with undelivered notifications.' }), null],
  ])('%s', (_name, make, shown) => {
    act(() => {
      window.dispatchEvent(make());
    });
    expect(entries().map((e) => [e.title, e.detail])).toEqual(shown ? [shown] : []);
  });

  it('the same error twice shows one entry', () => {
    for (let i = 0; i < 2; i++) window.dispatchEvent(new ErrorEvent('error', { error: new Error('again'), message: 'again' }));
    expect(entries()).toHaveLength(1);
  });
});
