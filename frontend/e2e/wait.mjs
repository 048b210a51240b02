// Waiting in the browser tests: `until` calls `check` (plain or async) every 50 ms until it
// answers a true value, which it answers, and fails the test naming `what` once `timeoutMs`
// have passed without one.
import assert from 'node:assert/strict';

export async function until(check, what, timeoutMs = 60000) {
  const started = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - started > timeoutMs) assert.fail(`never saw ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
