// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../../documents/testBridge');
const { setLogForwarder } = await import('../../../shell/logger');
const { LibraryPreview, libraryPreview, resetLibraryPreviewsForTests } = await import('./libraryPreviews');

beforeEach(() => {
  setLogForwarder(async () => {});
  resetLibraryPreviewsForTests();
  handlers.clear();
  calls.length = 0;
});
afterEach(cleanup);

describe('library previews', () => {
  it('runs at most two requests at once and shares one per key', async () => {
    const pending: ((v: string) => void)[] = [];
    handlers.set('generate_scene3d_library_preview', () => new Promise<string>((r) => pending.push(r)));
    const a = libraryPreview('shape', 'cube');
    const again = libraryPreview('shape', 'cube');
    void libraryPreview('material', 'gold');
    void libraryPreview('environment', 'neon_city');
    await act(async () => {});
    expect(again).toBe(a);
    expect(calls.map((c) => c.args)).toEqual([
      { kind: 'shape', id: 'cube' },
      { kind: 'material', id: 'gold' },
    ]);
    pending[0]!('AAAA');
    expect(await a).toBe('data:image/png;base64,AAAA');
    await act(async () => {});
    expect(calls).toHaveLength(3);
  });

  it('shows "Preview unavailable" with a retry that asks again', async () => {
    let fail = true;
    handlers.set('generate_scene3d_library_preview', () => {
      if (fail) throw 'renderer busy';
      return 'QUJD';
    });
    render(<LibraryPreview kind="material" id="gold" />);
    expect(screen.getByText('Rendering preview…')).toBeTruthy();
    await screen.findByText('Preview unavailable');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry preview' }));
    await act(async () => {});
    expect(document.querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,QUJD');
    expect(calls).toHaveLength(2);
  });
});
