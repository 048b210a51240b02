// Keys that a focused control of the inspector uses belong to that control: the arrow keys
// that walk a dropdown or flip a switch do not also move the selected layer, and the Escape
// that closes a dropdown does not also end the canvas view mode; a held Enter flips a
// switch once; the arrows and Space on a focused number field do not drive the playhead.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';
import { newBlankProjectWithText } from './media.mjs';

describe('keys on focused controls', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  const pageErrors = [];

  const position = () =>
    page.evaluate(() => ['Position X', 'Position Y'].map((n) => document.querySelector(`input[aria-label="${n}"]`)?.value).join(' '));
  const soloShown = () => page.getByText('SOLO', { exact: true }).isVisible();

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1200, height: 1000 } });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(target.url, { waitUntil: 'load' });
    await newBlankProjectWithText(page);
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('arrow keys on a dropdown or a switch leave the layer where it is; on the layer row they nudge it', async () => {
    assert.equal(await position(), '0.500 0.500');
    const align = page.getByRole('combobox', { name: 'Text Align' });
    await align.focus();
    await page.keyboard.press('ArrowDown');
    await page.getByRole('listbox').waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('[aria-label="Text Align"]')?.textContent !== 'Left');
    const italic = page.getByRole('switch', { name: 'Italic' });
    await italic.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    // Two painted frames: a nudge of these keys would be on screen by then.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await position(), '0.500 0.500', 'a control used the arrow keys');
    await page.screenshot({ path: join(artifactsDir(), 'focused-control-keys-arrows.png') });
    // The same key on the selected layer's row moves the layer by one pixel.
    await page.getByRole('treeitem', { name: 'Text' }).focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector('input[aria-label="Position Y"]')?.value !== '0.500');
    // One pixel down from where it started: the keys before moved nothing.
    assert.equal(await position(), '0.500 0.501');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('input[aria-label="Position Y"]')?.value === '0.500');
  });

  it('Escape closes an open dropdown first and ends the solo view only when pressed again', async () => {
    await page.getByRole('treeitem', { name: 'Text' }).focus();
    await page.keyboard.press('i');
    await page.getByText('SOLO', { exact: true }).waitFor();
    const align = page.getByRole('combobox', { name: 'Text Align' });
    await align.click();
    await page.getByRole('listbox').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('listbox').waitFor({ state: 'detached' });
    assert.equal(await align.getAttribute('aria-expanded'), 'false');
    assert.equal(await soloShown(), true, 'closing the dropdown kept the solo view');
    await page.screenshot({ path: join(artifactsDir(), 'focused-control-keys-escape.png') });
    await page.keyboard.press('Escape');
    await page.getByText('SOLO', { exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });

  it('a held Enter on a switch flips it once, and a second press flips it back', async () => {
    const italic = page.getByRole('switch', { name: 'Italic' });
    assert.equal(await italic.getAttribute('aria-checked'), 'false');
    await italic.focus();
    // The key held down: its first press and one repeat (each of which flipped it before).
    await page.keyboard.down('Enter');
    await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await italic.getAttribute('aria-checked'), 'true', 'the repeats flipped the switch again');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('[role="switch"][aria-label="Italic"]')?.getAttribute('aria-checked') === 'false');
    assert.deepEqual(pageErrors, []);
  });

  it('in Video mode the arrows and Space on a focused number field leave the playhead where it is', async () => {
    await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
    const frame = page.getByRole('button', { name: 'Playhead frame' });
    await frame.waitFor();
    assert.equal(await frame.textContent(), 'f0');
    const angle = page.getByRole('complementary', { name: 'Inspector' }).getByRole('textbox', { name: 'Angle', exact: true });
    const before = await angle.inputValue();
    await angle.focus();
    for (const key of ['ArrowRight', 'ArrowRight', 'Control+ArrowRight', 'Space']) await page.keyboard.press(key);
    // Away from the field the same key steps one frame: f1 unless the keys before moved it too.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('[aria-label="Playhead frame"]')?.textContent !== 'f0');
    assert.equal(await frame.textContent(), 'f1', 'the keys on the number field moved the playhead');
    assert.equal(await angle.inputValue(), before);
    assert.deepEqual(pageErrors, []);
  });
});
