import { describe, expect, it } from 'vitest';
import {
  audioOptions,
  codecToSend,
  copiedLog,
  cqp,
  defaultFileName,
  encodingMode,
  errorHeadline,
  estimateOutput,
  evenSize,
  folderOf,
  joinPath,
  pickAudio,
  pickCodec,
  pickFormat,
  previewOutputAtFullScale,
  rateText,
  remainingText,
  resolutionWarning,
  sizeText,
  stageAfterProgress,
  statsLine,
  toExportError,
  projectAudioConfig,
  videoAudioConfig,
  withExtension,
  type ExportStage,
} from './animationExportRules';

describe('encoding mode line', () => {
  it.each([
    ['mp4', 'h264', 85, 'Hardware constant quality', 'CQP 9'],
    ['mp4', 'h264', 1, 'Hardware constant quality', 'CQP 51'],
    ['mp4', 'h264', 100, 'Hardware constant quality', 'CQP 1'],
    ['mov', 'h265', 50, 'Hardware constant quality', 'CQP 26'],
    ['webm', 'vp9', 85, 'VP9 constant quality', 'CRF 25'],
    ['webm', 'vp9', 1, 'VP9 constant quality', 'CRF 42'],
    ['webm', 'vp9', 100, 'VP9 constant quality', 'CRF 22'],
    ['mov', 'prores', 80, 'ProRes profile', 'ProRes 422 HQ'],
    ['mov', 'prores', 79, 'ProRes profile', 'ProRes 422'],
    ['mov', 'prores', 60, 'ProRes profile', 'ProRes 422'],
    ['mov', 'prores', 59, 'ProRes profile', 'ProRes 422 LT'],
    ['gif', null, 79, 'Palette GIF', '79% scale'],
    ['gif', null, 80, 'Palette GIF', 'full scale'],
    ['mp4', 'av1', 85, 'Encoder quality', '85%'],
  ])('%s %s at quality %d reads %s: %s', (format, codec, quality, label, value) => {
    const mode = encodingMode(format, codec, quality);
    expect([mode.label, mode.value]).toEqual([label, value]);
  });

  it('keeps the constant-quality parameter inside 1 to 51 at every quality', () => {
    for (let q = 1; q <= 100; q++) expect(cqp(q)).toBeGreaterThanOrEqual(1), expect(cqp(q)).toBeLessThanOrEqual(51);
    expect(cqp(0)).toBe(51);
    expect(cqp(500)).toBe(1);
  });
});

describe('output size and the resolution warning', () => {
  it.each([
    [{ width: 1921, height: 1081 }, { width: 1922, height: 1082 }],
    [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }],
    [{ width: 1, height: 1 }, { width: 2, height: 2 }],
    [{ width: 0, height: 3 }, { width: 2, height: 4 }],
  ])('%o is exported as %o', (size, even) => expect(evenSize(size)).toEqual(even));

  it.each([
    [6000, 5000, { level: 'large', scale: 85 }],
    [8000, 4000, { level: 'very-large', scale: 85 }],
    [7000, 5000, { level: 'very-large', scale: 80 }],
    [4899, 4899, { level: 'large', scale: 95 }],
    [40000, 40000, { level: 'very-large', scale: 10 }],
    [4000, 6000, null],
    [1920, 1080, null],
  ])('%d x %d warns %o', (width, height, warning) => expect(resolutionWarning({ width, height })).toEqual(warning));

  it('divides the preview output by the preview scale, each side at least 1', () => {
    expect(previewOutputAtFullScale({ width: 960, height: 540 }, 0.5)).toEqual({ width: 1920, height: 1080 });
    expect(previewOutputAtFullScale({ width: 0, height: 0 }, 0.25)).toEqual({ width: 1, height: 1 });
    expect(previewOutputAtFullScale({ width: 10, height: 10 }, 0)).toBeNull();
  });
});

describe('estimates', () => {
  const est = (format: string, codec: string | null, quality: number, seconds = 10) =>
    estimateOutput(format, codec, quality, { width: 1920, height: 1080 }, 30, seconds);

  it.each([
    // 1920 x 1080 x 30 = 62.208 Mpx/s times the bits per pixel.
    ['mp4', 'h264', 100, 62.208 * 0.195],
    ['mp4', 'h265', 100, 62.208 * 0.133],
    ['webm', 'vp9', 100, 62.208 * 0.15],
    ['mov', 'prores', 80, 62.208 * 3.55],
    ['mov', 'prores', 60, 62.208 * 2.36],
    ['mov', 'prores', 59, 62.208 * 1.64],
    ['gif', null, 100, 62.208 * 8 * 0.32],
  ])('%s %s at %d estimates %f Mbps', (format, codec, quality, mbps) => {
    expect(est(format, codec, quality).mbps).toBeCloseTo(mbps, 6);
    expect(est(format, codec, quality).megabytes).toBeCloseTo((mbps * 10) / 8, 6);
  });

  it('scales a GIF below quality 80 by its quality, and has no estimate for other codecs', () => {
    const gif = est('gif', null, 50);
    expect(gif.megabytes).toBeCloseTo(((gif.mbps ?? 0) * 10) / 8 / 2, 6);
    expect(est('mp4', 'av1', 85)).toEqual({ mbps: null, megabytes: null });
    expect(estimateOutput('mp4', 'h264', 85, { width: 10, height: 10 }, 0, 1)).toEqual({ mbps: null, megabytes: null });
  });

  it.each([
    [null, 'Variable'],
    [0.256, '~0.26 Mbps est.'],
    [9.94, '~9.9 Mbps est.'],
    [12.4, '~12 Mbps est.'],
  ])('rate %s reads %s', (mbps, text) => expect(rateText(mbps)).toBe(text));

  it.each([
    [null, '—'],
    [0.4, '<1 MB'],
    [9.94, '~9.9 MB'],
    [999.4, '~999 MB'],
    [1234, '~1.2 GB'],
    [12_600, '~13 GB'],
  ])('size %s reads %s', (mb, text) => expect(sizeText(mb)).toBe(text));
});

describe('progress', () => {
  it.each<[ExportStage, string, ExportStage]>([
    ['rendering', 'temporal-preroll', 'temporal'],
    ['temporal', 'rendering', 'rendering'],
    ['rendering', 'encoding', 'encoding'],
    ['encoding', 'completed', 'encoding'],
    ['rendering', 'idle', 'rendering'],
    ['cancelling', 'rendering', 'cancelling'],
    ['cancelling', 'encoding', 'cancelling'],
    ['error', 'rendering', 'error'],
    ['configure', 'rendering', 'configure'],
  ])('in %s a %s event leads to %s', (stage, status, next) => expect(stageAfterProgress(stage, status)).toBe(next));

  const p = (currentFrame: number, extra: object = {}) => ({ currentFrame, totalFrames: 30, percentage: 0, status: 'rendering', ...extra });
  it.each<[ExportStage, ReturnType<typeof p> | null, string]>([
    ['rendering', null, 'Starting…'],
    ['cancelling', p(3), 'Stopping…'],
    ['temporal', p(2, { status: 'temporal-preroll' }), 'Step 2 / 30'],
    ['rendering', p(0, { message: 'Loading video' }), 'Loading video'],
    ['rendering', p(4, { message: 'Loading video' }), 'Frame 4 / 30'],
    ['encoding', p(12, { estimatedTimeRemaining: 4.2 }), 'Frame 12 / 30 · ETA 5s'],
    ['encoding', p(12, { estimatedTimeRemaining: 125 }), 'Frame 12 / 30 · ETA 2m 5s'],
  ])('%s with %o reads %s', (stage, progress, text) => expect(statsLine(stage, progress)).toBe(text));

  it.each([
    [0.1, '1s'],
    [59, '59s'],
    [59.5, '1m 0s'],
    [3600, '60m 0s'],
  ])('%d seconds remaining read %s', (s, text) => expect(remainingText(s)).toBe(text));
});

describe('choices', () => {
  it.each([
    [['mp4', 'mov', 'webm', 'gif'], 'webm', 'webm'],
    [['mov', 'gif'], 'mp4', 'mov'],
    [['avi', 'webm', 'gif'], undefined, 'webm'],
    [[], 'mp4', 'gif'],
    [['avi'], 'avi', 'gif'],
  ])('formats %o with saved %s pick %s', (supported, saved, picked) => expect(pickFormat(supported, saved)).toBe(picked));

  it('keeps a codec while offered, else takes the first, and sends "h264" for GIF', () => {
    expect(pickCodec(['h264', 'h265'], 'h265')).toBe('h265');
    expect(pickCodec(['h264', 'h265'], 'prores')).toBe('h264');
    expect(pickCodec([], 'h264')).toBeNull();
    expect(codecToSend('gif', 'prores')).toBe('h264');
    expect(codecToSend('gif', null)).toBe('h264');
    expect(codecToSend('mov', 'prores')).toBe('prores');
  });

  it('offers the audio that exists and keeps the user choice while offered', () => {
    const none = audioOptions({ videoHasAudio: false, projectAudioName: null });
    const video = audioOptions({ videoHasAudio: true, projectAudioName: null });
    const both = audioOptions({ videoHasAudio: true, projectAudioName: 'drums.wav' });
    expect(none.map((o) => o.label)).toEqual(['None']);
    expect(video.map((o) => o.label)).toEqual(['None', 'Video audio']);
    expect(both.map((o) => o.label)).toEqual(['None', 'Video audio', 'drums.wav']);
    expect(audioOptions({ videoHasAudio: false, projectAudioName: '' }).map((o) => o.label)).toEqual(['None', 'Project audio']);
    expect([pickAudio(none, null), pickAudio(video, null), pickAudio(both, null)]).toEqual(['none', 'video', 'project']);
    expect(pickAudio(both, 'none')).toBe('none');
    expect(pickAudio(none, 'video')).toBe('none');
  });

  it('takes the base video audio over its trim range', () => {
    expect(videoAudioConfig({ path: '/m/clip.mp4', frameRate: 25, trimIn: 25, trimOut: 100 }, 3)).toEqual({
      sourcePath: '/m/clip.mp4',
      trimInSecs: 1,
      trimOutSecs: 4,
      outputDurationSecs: 3,
      enabled: true,
    });
    expect(videoAudioConfig({ path: '/m/c.mp4', frameRate: 0, trimIn: 2, trimOut: 4 }, 1).trimOutSecs).toBe(4);
  });

  it.each<[string, { offsetSec: number; clipStartSec?: number; clipEndSec?: number; volume?: number }, Record<string, number> | undefined]>([
    ['the whole file from 0', { offsetSec: 0 }, { trimInSecs: 0, trimOutSecs: 10 }],
    ['a positive offset skipping the source start', { offsetSec: 2 }, { trimInSecs: 2, trimOutSecs: 10 }],
    ['a negative offset starting later', { offsetSec: -1.5, clipEndSec: 4 }, { trimInSecs: 0, trimOutSecs: 2.5, startOffsetSecs: 1.5 }],
    ['a clip span and a volume', { offsetSec: 0, clipStartSec: 1, clipEndSec: 3, volume: 0.5 }, { trimInSecs: 1, trimOutSecs: 3, startOffsetSecs: 1, volume: 0.5 }],
    ['an empty span', { offsetSec: 12 }, undefined],
  ])('takes the project audio inside the project: %s', (_, timing, expected) => {
    const config = projectAudioConfig({ path: '/a/mix.wav', durationSecs: 10, ...timing }, 1);
    expect(config).toEqual(expected && { sourcePath: '/a/mix.wav', outputDurationSecs: 1, enabled: true, ...expected });
  });
});

describe('default file name', () => {
  it.each([
    ['Summer reel', null, 'mp4', 'Summer reel.mp4'],
    ['a<b>c:d"e/f\\g|h?i*j', null, 'gif', 'abcdefghij.gif'],
    ['tab\there\u0001\u007f', null, 'mp4', 'tabhere.mp4'],
    ['trailing. . ', null, 'mov', 'trailing.mov'],
    ['con', null, 'mp4', '_con.mp4'],
    ['LPT1', null, 'mp4', '_LPT1.mp4'],
    ['com10', null, 'mp4', 'com10.mp4'],
    ['', '/media/holiday.clip.mov', 'webm', 'holiday.clip.webm'],
    ['', '/media/AC\\DC live.mov', 'mp4', 'ACDC live.mp4'],
    ['???', 'C:\\pics\\nul.png', 'mp4', '_nul.mp4'],
    [null, null, 'gif', 'animation.gif'],
    ['...', '/x/.png', 'mp4', 'animation.mp4'],
  ])('%s from %s as %s is %s', (name, source, ext, expected) => expect(defaultFileName(name, source, ext)).toBe(expected));

  it.each([
    ['/out/take.mp4', '/out'],
    ['/out/AC\\DC/take\\1.mp4', '/out/AC\\DC'],
    ['C:\\out\\take.mp4', 'C:\\out'],
    ['/take.mp4', '/'],
    ['take.mp4', null],
  ])('the folder of %s is %s', (path, folder) => expect(folderOf(path)).toBe(folder));

  it.each([
    ['/out', '/out/take.mp4'],
    ['/out/', '/out/take.mp4'],
    ['/out/AC\\', '/out/AC\\/take.mp4'],
    ['C:\\out', 'C:\\out\\take.mp4'],
    ['C:\\out\\', 'C:\\out\\take.mp4'],
  ])('take.mp4 in %s is %s', (folder, path) => expect(joinPath(folder, 'take.mp4')).toBe(path));

  it('adds the format extension only to a name without one', () => {
    expect(withExtension('/out/clip', 'mp4')).toBe('/out/clip.mp4');
    expect(withExtension('/out.d/clip.mov', 'mp4')).toBe('/out.d/clip.mov');
  });
});

describe('export errors', () => {
  const record = {
    kind: 'encode',
    message: 'FFmpeg exited with code 1',
    exit_code: 1,
    command: 'ffmpeg -i x',
    last_stderr_lines: ['a', 'Conversion failed!', ''],
    full_stderr: 'full log',
    frames_dir: '/tmp/frames',
    total_frames: 30,
  };
  it('reads the native record and turns a plain message into kind "config"', () => {
    const e = toExportError(JSON.stringify(record));
    expect(e).toMatchObject({ kind: 'encode', exit_code: 1, frames_dir: '/tmp/frames', command: 'ffmpeg -i x' });
    expect(errorHeadline(e)).toBe('Conversion failed!');
    expect(copiedLog(e)).toBe('full log');
    expect(copiedLog({ ...e, full_stderr: null })).toBe('a\nConversion failed!\n');
    const plain = toExportError('disk on fire');
    expect(plain).toMatchObject({ kind: 'config', message: 'disk on fire', frames_dir: null });
    expect(errorHeadline(plain)).toBe('disk on fire');
    expect(copiedLog(plain)).toBe('disk on fire');
    expect(toExportError(new Error('boom')).message).toBe('boom');
  });
});
