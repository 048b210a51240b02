// @vitest-environment happy-dom
import { waitFor } from '@testing-library/dom';
import { describe, expect, it, vi } from 'vitest';

// A condition that comes after the libraries' default one second, as one may on a busy machine.
const after = (ms: number) => {
  const state = { done: false };
  setTimeout(() => (state.done = true), ms);
  return state;
};

describe('waits in tests', () => {
  it('wait for a condition that takes longer than a second', async () => {
    const a = after(1300);
    await vi.waitFor(() => expect(a.done).toBe(true));
    const b = after(1300);
    await waitFor(() => expect(b.done).toBe(true));
    const c = after(1300);
    await vi.waitUntil(() => c.done);
  });

  it('keep a limit the test gives', async () => {
    await expect(vi.waitFor(() => expect(false).toBe(true), { timeout: 50 })).rejects.toThrow();
  });
});
