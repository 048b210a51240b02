import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser } from './server.mjs';

// The two windows of quorvane-testhost that the Canvas Output commands serve: QV_E2E_URL opens
// "main", QV_E2E_REALTIME_URL opens "realtime-output" (each with its token, each in a browser
// context of its own so that their sessions stay apart).
export const mainUrl = process.env.QV_E2E_URL;
export const realtimeUrl = process.env.QV_E2E_REALTIME_URL;

// Calls a command from `page` with JSON arguments; answers the status and the body text.
export function caller(page) {
  return (name, args = {}) =>
    page.evaluate(
      async ([n, b]) => {
        const r = await fetch(`/invoke/${encodeURIComponent(n)}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: b,
        });
        return { status: r.status, text: await r.text() };
      },
      [name, JSON.stringify(args)],
    );
}

// The Canvas Output window's page as the window shows it (640 x 360), in a context of its own;
// its page errors go into `pageErrors`, marked as the output's.
export async function openOutputPage(browser, pageErrors) {
  const output = await (await browser.newContext({ viewport: { width: 640, height: 360 } })).newPage();
  output.on('pageerror', (e) => pageErrors.push(`output: ${e}`));
  await output.goto(realtimeUrl, { waitUntil: 'load' });
  return output;
}

// Opens both windows' pages; `main` and `output` call commands from them.
export async function openCanvasOutputPages() {
  const browser = await launchBrowser();
  const mainPage = await (await browser.newContext()).newPage();
  await mainPage.goto(mainUrl);
  const outputPage = await (await browser.newContext()).newPage();
  await outputPage.goto(realtimeUrl);
  return { browser, main: caller(mainPage), output: caller(outputPage) };
}

const ACTIVATION_LINE = /window realtime-output at (\S+\/realtime-output\.html\?activationGeneration=\d+&token=[0-9a-f]{64})/g;

// In Live mode, switches "Output window" on in the editor's Canvas output inspector and opens
// the window's page in `output` at the address the host gives it (the host logs each
// activation), once the switch reads on and settled.
export async function openOutputWindowInLive(editor, output) {
  await editor.locator('.qv-title-bar').getByText('Live', { exact: true }).click();
  await editor.getByRole('button', { name: 'Canvas output', exact: true }).click();
  const outputWindow = editor.getByRole('complementary', { name: 'Canvas output inspector' }).getByRole('switch', { name: 'Output window', exact: true });
  await editor.waitForFunction(() => !document.querySelector('[aria-label="Output window"]')?.disabled);
  const before = [...readFileSync(process.env.QV_E2E_HOST_LOG, 'utf8').matchAll(ACTIVATION_LINE)].length;
  await outputWindow.click();
  let address = null;
  for (const deadline = Date.now() + 10000; !address && Date.now() < deadline; await editor.waitForTimeout(50)) {
    const lines = [...readFileSync(process.env.QV_E2E_HOST_LOG, 'utf8').matchAll(ACTIVATION_LINE)];
    if (lines.length > before) address = lines.at(-1)[1];
  }
  assert.ok(address, 'no activation address in the host log');
  await output.goto(address, { waitUntil: 'load' });
  await editor.waitForFunction(
    () => document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-checked') === 'true' && document.querySelector('[aria-label="Output window"]')?.getAttribute('aria-busy') !== 'true',
    null,
    { timeout: 20000 },
  );
}
