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

// Opens both windows' pages; `main` and `output` call commands from them.
export async function openCanvasOutputPages() {
  const browser = await launchBrowser();
  const mainPage = await (await browser.newContext()).newPage();
  await mainPage.goto(mainUrl);
  const outputPage = await (await browser.newContext()).newPage();
  await outputPage.goto(realtimeUrl);
  return { browser, main: caller(mainPage), output: caller(outputPage) };
}
