// The audio panel as a user works it against quorvane-testhost, and whether the test
// PulseAudio server (qv_test_pulse_server, which offers the pipe source "Test Input") is there.
import { execFileSync } from 'node:child_process';
import { queueDialogAnswers } from './media.mjs';
import { clickSettled } from './menu-motion.mjs';

/** Whether the PulseAudio server the host talks to offers the test's pipe source "Test Input". */
export function testPulseServer() {
  if (!process.env.PULSE_SERVER) return false;
  try {
    return execFileSync('pactl', ['list', 'short', 'sources'], { encoding: 'utf8' }).includes('qv_pipe_1');
  } catch {
    return false;
  }
}

/** Adds `path` as an audio input through the Audio Track panel's "Audio file…" and the file dialog. */
export async function addAudioFileAsUser(page, url, path) {
  const panel = page.getByRole('complementary', { name: 'Audio Track' });
  await queueDialogAnswers(url, [path]);
  await panel.getByRole('button', { name: 'Add audio input' }).click();
  await clickSettled(panel.getByRole('menuitem', { name: 'Audio file…' }));
}
