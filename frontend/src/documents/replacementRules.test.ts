import { describe, expect, it } from 'vitest';
import { checkAudio, checkImagePrimary, checkPrimaryVideo, checkVideoLayer, compareQuantity } from './replacementRules';

const video = (v: Record<string, unknown>) => ({ video: { nbFrames: 300, avgFrameRate: 30, durationSecs: 10, displayWidth: 1920, displayHeight: 1080, ...v } });

describe('replacement rules', () => {
  it.each([
    ['frame rate 29.97 for a saved 30', compareQuantity('frame rate', 29.97, 30),
      'The selected file has a different frame rate (29.97; expected 30). Choose the original source to preserve the composition.'],
    ['a saved 0 is not compared', compareQuantity('width', 640, 0), null],
    ['a saved negative value is not compared', compareQuantity('duration', 3, -1), null],
    ['within 0.001', compareQuantity('duration', 10.0009, 10), null],
    ['within 1e-4 of the file value', compareQuantity('duration', 100000, 100009), null],
    ['just outside the tolerance', compareQuantity('duration', 10.002, 10),
      'The selected file has a different duration (10.002; expected 10). Choose the original source to preserve the composition.'],
    ['an invalid file value', compareQuantity('height', Number.NaN, 1080), 'The height is invalid; the saved source cannot be verified.'],
    ['a primary video of another rate', checkPrimaryVideo(video({ avgFrameRate: 29.97 }), { width: 1920, height: 1080, frameRate: 30, duration: 10 }),
      'The selected file has a different frame rate (29.97; expected 30). Choose the original source to preserve the composition.'],
    ['a primary trim beyond the file', checkPrimaryVideo(video({}), { frameRate: 30, trimIn: 0, trimOut: 400 }),
      'The selected video is shorter than the saved primary trim range.'],
    ['no usable video stream', checkPrimaryVideo({ video: null }, {}), 'The selected file has no usable video stream.'],
    ['a layer whose count was derived skips the count', checkVideoLayer(video({ nbFramesDerived: true }), { mediaFps: 30, frameCount: 299 }), null],
    ['a layer count mismatch', checkVideoLayer(video({}), { mediaFps: 30, frameCount: 299 }),
      'The selected file has a different frame count (300; expected 299). Choose the original source to preserve the composition.'],
    ['a layer trim beyond the file', checkVideoLayer(video({}), { trimInFrame: 10, trimOutFrame: 301 }), 'The selected video cannot cover a saved layer trim range.'],
    ['an image primary of another width', checkImagePrimary({ width: 800, height: 600 }, { width: 640, height: 600 }),
      'The selected file has a different width (800; expected 640). Choose the original source to preserve the composition.'],
    ['audio without duration', checkAudio({ durationSecs: 0 }, []), 'The selected file has no usable audio stream.'],
    ['a single input of another duration', checkAudio({ durationSecs: 12 }, [{ durationSecs: 10 }]),
      'The selected file has a different audio duration (12; expected 10). Choose the original source to preserve the composition.'],
    ['a clip ending past the file', checkAudio({ durationSecs: 10 }, [{}, { clipStartSec: 2, clipEndSec: 10.01 }]), 'The selected audio is shorter than a saved clip range.'],
    ['a clip ending within 0.001 s', checkAudio({ durationSecs: 10 }, [{}, { clipStartSec: 2, clipEndSec: 10.0005 }]), null],
    ['an offset that reads past the file', checkAudio({ durationSecs: 10 }, [{}, { offsetSec: 1, clipStartSec: 2, clipEndSec: 9.5 }]), 'The selected audio is shorter than a saved clip range.'],
    ['an offset that starts at the file end', checkAudio({ durationSecs: 10 }, [{}, { offsetSec: 8, clipStartSec: 2 }]), 'The selected audio is shorter than a saved clip range.'],
    ['a later start that stays within the file', checkAudio({ durationSecs: 10 }, [{}, { offsetSec: -2, clipStartSec: 2, clipEndSec: 11 }]), null],
  ])('%s', (_name, answer, expected) => {
    expect(answer).toBe(expected);
  });
});
