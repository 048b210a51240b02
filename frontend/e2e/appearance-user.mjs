// The editor's look as a user sets it up: the animated Live example opened from the welcome
// screen, a setting chosen in Settings, and the colours as the page paints them.
import { clickSettled } from './menu-motion.mjs';

/**
 * A page of a new browser context of `viewport` with the Live example "Basic Band Visualizer"
 * open from the welcome screen, once its timeline rows are drawn. Every page of the context
 * has `window.qvColours` (see `colourProbe`).
 */
export async function openLiveExample(browser, target, viewport) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript(colourProbe);
  const page = await context.newPage();
  await page.goto(target.url, { waitUntil: 'load' });
  const welcome = page.locator('.qv-welcome-screen');
  await welcome.locator('.ant-segmented-item-label', { hasText: /^Live$/ }).click();
  await welcome.locator('.qv-example-row', { hasText: 'Basic Band Visualizer' }).click();
  await page.locator('.qv-tl-row-label').first().waitFor({ timeout: 30000 });
  return page;
}

/** Chooses `label` in the Settings row named `rowLabel` ("Theme", "Accent") and closes Settings. */
export async function chooseSetting(page, rowLabel, label) {
  await page.keyboard.press('Control+Comma');
  const settings = page.getByRole('dialog').filter({ hasText: 'Settings' });
  const row = settings.locator('.qv-settings-row').filter({ has: page.locator('.qv-settings-label', { hasText: new RegExp(`^${rowLabel}$`) }) });
  // Clicked once the dialog has finished opening (a click while it still zooms in can land on
  // the option beside), and closed once the row shows the choice taken.
  await clickSettled(row.getByText(label, { exact: true }));
  await row.locator('.ant-segmented-item-selected').getByText(label, { exact: true }).waitFor();
  await page.keyboard.press('Escape');
  await settings.waitFor({ state: 'hidden' });
}

/**
 * Run in the page (an init script): `window.qvColours` with `parse` (a computed colour as
 * { r, g, b, a }), `lay` (backgrounds laid over one another on white, the first on top),
 * `painted` (a box's background over its ancestors'), `behind` (what is painted under the
 * middle of an element, itself included, which may let the pointer through) and `contrast`
 * (the WCAG ratio of two colours).
 */
export function colourProbe() {
  const parse = (text) => {
    const srgb = text.match(/color\(srgb ([^)]+)\)/);
    if (srgb) {
      const [r, g, b, a = 1] = srgb[1].split(/[ /]+/).filter(Boolean).map(Number);
      return { r: r * 255, g: g * 255, b: b * 255, a };
    }
    const [r, g, b, a = 1] = text.match(/rgba?\(([^)]+)\)/)[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const lay = (elements) => {
    let c = { r: 255, g: 255, b: 255 };
    for (const e of [...elements].reverse()) {
      const l = parse(getComputedStyle(e).backgroundColor);
      c = { r: l.r * l.a + c.r * (1 - l.a), g: l.g * l.a + c.g * (1 - l.a), b: l.b * l.a + c.b * (1 - l.a) };
    }
    return c;
  };
  const painted = (el) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.push(e);
    return lay(chain);
  };
  const behind = (el) => {
    const box = el.getBoundingClientRect();
    const under = document.elementsFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return lay(under.includes(el) ? under : [el, ...under]);
  };
  const luminance = ({ r, g, b }) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const contrast = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  window.qvColours = { parse, lay, painted, behind, contrast };
}
