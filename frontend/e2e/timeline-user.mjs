// The timeline and the parameter functions button as a user reaches them in the browser tests.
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
