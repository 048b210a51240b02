// The timeline and the parameter functions button as a user reaches them in the browser tests.
import { clickSettled } from './menu-motion.mjs';

const inspector = (page) => page.getByRole('complementary', { name: 'Inspector' });
const timeline = (page) => page.getByRole('region', { name: 'Timeline' });

/** Opens the animation menu of a parameter's functions button. */
export async function functionsMenu(page, path) {
  await inspector(page).getByRole('button', { name: `Parameter functions for ${path}` }).click();
  return page.getByRole('menu', { name: `Animation of ${path}` });
}

/** Types a time into the playhead readout. */
export async function seekTo(page, text) {
  await timeline(page).getByRole('button', { name: 'Playhead time' }).click();
  const edit = timeline(page).getByRole('textbox', { name: 'Edit playhead time' });
  await edit.fill(text);
  await edit.press('Enter');
}

/** The times of a parameter's keyframe marks in the timeline. */
export function keyframeTimes(page, path) {
  return timeline(page)
    .getByRole('button', { name: new RegExp(`^Keyframe ${path} at`) })
    .evaluateAll((els) => els.map((e) => Number(e.dataset.time)));
}

/**
 * Video mode, a project of `seconds` (2 s unless told) at 30 fps, and the selected Threshold
 * keyframed from 0 at the start to 255 at the end, as a user sets them up; the playhead is left
 * at the start.
 */
export async function keyframeThresholdRamp(page, seconds = 2) {
  await page.locator('.qv-title-bar').getByText('Video', { exact: true }).click();
  await timeline(page).getByRole('toolbar', { name: 'Transport' }).waitFor();
  await timeline(page).getByRole('combobox', { name: 'Frame rate' }).selectOption('30');
  const field = timeline(page).getByRole('spinbutton', { name: 'Animation duration seconds' });
  await field.fill(String(seconds));
  await field.press('Tab');
  await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
  await seekTo(page, `0:${String(seconds).padStart(2, '0')}.000`);
  await clickSettled((await functionsMenu(page, 'threshold')).getByRole('menuitem', { name: 'Add keyframe at playhead' }));
  const value = inspector(page).getByRole('spinbutton', { name: 'Value' });
  await value.fill('255');
  await value.press('Enter');
  await seekTo(page, '0:00.000');
}
