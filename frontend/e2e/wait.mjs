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

// Runs `action` and waits for a toast holding `text` that was not up when the action began: a
// toast stays up for seconds, so one left by an earlier save or open would otherwise answer for
// this one while the work it reports is still under way.
export async function afterNewToast(page, text, action, timeout = 30000) {
  await page.evaluate(() => {
    for (const t of document.querySelectorAll('.qv-toast-message')) t.dataset.qvSeen = '1';
  });
  await action();
  await page.locator('.qv-toast-message:not([data-qv-seen])', { hasText: text }).first().waitFor({ timeout });
}
