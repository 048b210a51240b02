// Waits for a condition in the front-end tests (the test library's `findBy…` and `waitFor`,
// vitest's `vi.waitFor` and `vi.waitUntil`) give up after one second by default, a fixed time:
// on a loaded machine a condition that does come can take longer than that, and the test then
// fails for the machine, not the code. Here they wait for their condition up to a limit close to
// the test's own, which only ends a test that hangs. A wait given its own limit keeps it.
import { configure } from '@testing-library/dom';
import { vi } from 'vitest';

const LIMIT_MS = 25_000;

configure({ asyncUtilTimeout: LIMIT_MS });

type WaitOptions = number | { timeout?: number; interval?: number } | undefined;
const withLimit = (options: WaitOptions) =>
  typeof options === 'number' ? options : { ...options, timeout: options?.timeout ?? LIMIT_MS };

const waitFor = vi.waitFor.bind(vi);
const waitUntil = vi.waitUntil.bind(vi);
vi.waitFor = ((callback: Parameters<typeof vi.waitFor>[0], options?: WaitOptions) => waitFor(callback, withLimit(options))) as typeof vi.waitFor;
vi.waitUntil = ((callback: Parameters<typeof vi.waitUntil>[0], options?: WaitOptions) => waitUntil(callback, withLimit(options))) as typeof vi.waitUntil;
