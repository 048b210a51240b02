// Where live audio input joins the audio source: the live session follows the inputs and the
// file transport through these hooks once it is installed; until then live inputs are kept in
// the record and captured by nothing.
import type { AudioMixerInput } from './audioSource';

export const liveAudioHooks: {
  /** The inputs of the mix changed (its identity, or only levels and mutes). */
  inputsChanged: ((inputs: readonly AudioMixerInput[], identityChanged: boolean) => void) | null;
  /** The file transport of the timeline, while live monitoring runs. */
  fileTransport: ((timeSecs: number, playing: boolean) => void) | null;
} = { inputsChanged: null, fileTransport: null };
