// The timeline of an animated example with an audio track in both themes, against
// quorvane-testhost: the ruler is drawn in the theme's panel colours, and its frame labels, the
// layer headers, the audio track's name and the audio panel's add menu read against what is
// painted behind them; the dark theme keeps its colours.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chooseSetting, openLiveExample } from './appearance-user.mjs';
import { addAudioFileAsUser } from './audio-user.mjs';
import { artifactsDir, launchBrowser, startTarget } from './server.mjs';

// The WCAG bar for normal text.
const TEXT_CONTRAST = 4.5;

describe('the timeline in the light and dark themes', { skip: !process.env.QV_E2E_URL && 'needs quorvane-testhost' }, () => {
  let target;
  let browser;
  let page;
  let dir;
  const audioPanel = () => page.getByRole('complementary', { name: 'Audio Track' });

  // The render errors of the host without a GPU cover the right-hand panels.
  const dismissErrors = async () => {
    const dismiss = page.getByRole('button', { name: 'Dismiss' });
    while (await dismiss.count()) await dismiss.first().click();
  };

  // Colours as the page paints them: each element's text colour against the background painted
  // behind it (the backgrounds of everything under its middle, laid over one another), with
  // contrast ratios. The audio panel's add menu is opened for it and closed again.
  const measure = async () => {
    await dismissErrors();
    const add = audioPanel().getByRole('button', { name: 'Add audio input' });
    await add.click();
    await page.locator('.qv-audio-menu').waitFor();
    try {
      return await page.evaluate(() => {
        const { parse, painted, behind, contrast } = window.qvColours;
        const readable = (el) => ({ text: el.textContent, contrast: contrast(parse(getComputedStyle(el).color), behind(el)) });
        const ruler = document.querySelector('.qv-tl-ruler');
        const label = document.querySelector('.qv-tl-tick-label');
        const header = document.querySelector('.qv-tl-header');
        const button = document.querySelector('.qv-tl-transport button');
        const audioLabel = document.querySelector('.qv-audio-track-label');
        const menu = document.querySelector('.qv-audio-menu');
        return {
          theme: document.documentElement.dataset.theme,
          // The ruler against the transport bar above it: one panel, not a band of another theme.
          rulerToPanel: contrast(painted(ruler), painted(document.querySelector('.qv-tl-transport'))),
          texts: {
            'frame label': readable(label),
            'layer header': readable(header),
            'audio track name': readable(audioLabel),
            'add audio input menu item': readable(menu.querySelector('li')),
          },
          computed: {
            rulerBackground: getComputedStyle(ruler).backgroundColor,
            rulerBorder: getComputedStyle(ruler).borderBottomColor,
            tickLabel: getComputedStyle(label).color,
            header: getComputedStyle(header).color,
            headerBackground: getComputedStyle(header).backgroundColor,
            rowLine: getComputedStyle(document.querySelector('.qv-tl-row')).borderBottomColor,
            buttonBorder: getComputedStyle(button).borderTopColor,
            audioLabel: getComputedStyle(audioLabel).color,
            audioRowsBorder: getComputedStyle(document.querySelector('.qv-audio-rows')).borderTopColor,
            audioMenu: getComputedStyle(menu).backgroundColor,
          },
        };
      });
    } finally {
      await add.click();
      await page.locator('.qv-audio-menu').waitFor({ state: 'detached' });
    }
  };

  before(async () => {
    target = await startTarget();
    browser = await launchBrowser();
    page = await openLiveExample(browser, target, { width: 1200, height: 1000 });
    await page.locator('.qv-tl-tick-label').first().waitFor({ timeout: 30000 });
    await page.locator('.qv-tl-header').first().waitFor();
    dir = mkdtempSync(join(tmpdir(), 'qv-timeline-theme-e2e-'));
    const tone = join(dir, 'tone.wav');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=2', '-ac', '1', tone]);
    await dismissErrors();
    await page.getByRole('button', { name: 'Audio track' }).click();
    await addAudioFileAsUser(page, target.url, tone);
    await page.locator('.qv-audio-track-label').waitFor({ timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  for (const [label, theme] of [
    ['Light', 'light'],
    ['Dark', 'dark'],
  ]) {
    it(`draws the ruler, its labels and the audio track readably in the ${theme} theme`, async () => {
      await chooseSetting(page, 'Theme', label);
      const m = await measure();
      await page.getByRole('region', { name: 'Timeline', exact: true }).screenshot({ path: join(artifactsDir(), `timeline-theme-${theme}.png`) });
      assert.equal(m.theme, theme);
      const faults = [];
      if (m.rulerToPanel >= 1.5) faults.push(`the ruler stands out from the panel (contrast ${m.rulerToPanel.toFixed(2)})`);
      for (const [what, { text, contrast }] of Object.entries(m.texts)) {
        if (contrast < TEXT_CONTRAST) faults.push(`${what} "${text}" has contrast ${contrast.toFixed(2)}`);
      }
      assert.deepEqual(faults, [], `in the ${theme} theme`);
    });
  }

  it('keeps the dark theme colours of the timeline', async () => {
    await chooseSetting(page, 'Theme', 'Dark');
    const m = await measure();
    assert.deepEqual(m.computed, {
      rulerBackground: 'rgb(27, 28, 31)',
      rulerBorder: 'rgb(51, 51, 51)',
      tickLabel: 'rgb(170, 170, 170)',
      header: 'rgb(187, 187, 187)',
      headerBackground: 'rgba(255, 255, 255, 0.03)',
      rowLine: 'rgba(255, 255, 255, 0.05)',
      buttonBorder: 'rgb(68, 68, 68)',
      audioLabel: 'rgb(170, 170, 170)',
      audioRowsBorder: 'rgb(51, 51, 51)',
      audioMenu: 'rgb(34, 34, 34)',
    });
  });
});
