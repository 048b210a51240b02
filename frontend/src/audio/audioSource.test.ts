import { describe, expect, it } from 'vitest';
import {
  addInput,
  AudioRefusal,
  duplicateClip,
  editClip,
  inputName,
  mixIdentity,
  mixName,
  readAudioSource,
  roundTime,
  savedAudioSource,
  splitClip,
  editMixTiming,
  timelineSpan,
  withVolume,
  type AudioMixerInput,
} from './audioSource';

const file = (id: string, fields: Partial<AudioMixerInput> = {}): AudioMixerInput => ({
  id,
  kind: 'file',
  path: `/music/${id}.wav`,
  filename: `${id}.wav`,
  durationSecs: 10,
  offsetSec: 0,
  gain: 1,
  muted: false,
  ...fields,
});

function refusal(run: () => unknown): [string, string] | null {
  try {
    run();
    return null;
  } catch (e) {
    if (!(e instanceof AudioRefusal)) throw e;
    return [e.title, e.message];
  }
}

describe('the mix of inputs', () => {
  const eight = Array.from({ length: 8 }, (_, i) => file(`f${i}`));

  it.each([
    ['adding', () => addInput(eight, file('ninth'))],
    ['duplicating', () => duplicateClip(eight, 'f0', 'copy')],
  ])('a ninth input is refused when %s', (_, run) => {
    expect(refusal(run)).toEqual(['Audio clip limit', 'Up to 8 audio inputs can be mixed.']);
  });

  it.each<[string, AudioMixerInput, number]>([
    ['the same file, offset and span', file('a', { id: 'other' }), 2],
    ['the same file at another offset', file('a', { id: 'other', offsetSec: 1 }), 3],
    ['the same file with another span', file('a', { id: 'other', clipEndSec: 5 }), 3],
    ['the same live device', { id: 'l2', kind: 'live', deviceId: 'mic', offsetSec: 0, gain: 1, muted: false }, 2],
  ])('adding %s', (_, next, count) => {
    const start = [file('a'), { id: 'l1', kind: 'live', deviceId: 'mic', offsetSec: 0, gain: 1, muted: false } as AudioMixerInput];
    expect(addInput(start, next).inputs).toHaveLength(count);
  });

  it('duplicates right after the copied clip and selects the copy', () => {
    const out = duplicateClip([file('a'), file('b')], 'a', 'c');
    expect(out.inputs.map((i) => i.id)).toEqual(['a', 'c', 'b']);
    expect(out.selectedId).toBe('c');
  });

  it('leaves gain and mute out of the mix identity', () => {
    const base = [file('a')];
    expect(mixIdentity([{ ...base[0], gain: 0.3, muted: true }])).toBe(mixIdentity(base));
    expect(mixIdentity([{ ...base[0], fadeInSec: 1 }])).not.toBe(mixIdentity(base));
  });

  it.each([
    [[file('a', { filename: undefined, path: undefined })], 'Audio file'],
    [[{ id: 'l', kind: 'live', offsetSec: 0, gain: 1, muted: false } as AudioMixerInput], 'Audio input'],
    [[file('a')], 'a.wav'],
    [[file('a', { filename: undefined, path: '/music/AC\\DC.wav' })], 'AC\\DC.wav'],
    [[file('a'), file('b'), file('c')], '3 inputs'],
  ])('names the mix %#', (inputs, name) => {
    expect(mixName({ inputs })).toBe(name);
    if (inputs.length === 1) expect(inputName(inputs[0])).toBe(name);
  });
});

describe('clip edits', () => {
  // Clip on the timeline from 2 s to 8 s, fades of 1 s.
  const clip = file('a', { clipStartSec: 2, clipEndSec: 8, fadeInSec: 1, fadeOutSec: 1 });

  it.each<[string, number, [string, string] | null]>([
    ['0.01 s after the clip start', 2.01, ['Place playhead inside clip', 'Move the playhead at least one frame inside the clip to split it.']],
    ['before the clip', 1, ['Place playhead inside clip', 'Move the playhead at least one frame inside the clip to split it.']],
    ['inside the fade-in', 2.5, ['Move playhead outside fade', 'Split the clip outside its fade-in and fade-out.']],
    ['inside the fade-out', 7.5, ['Move playhead outside fade', 'Split the clip outside its fade-in and fade-out.']],
    ['in the middle', 5, null],
  ])('splitting %s', (_, at, expected) => {
    expect(refusal(() => splitClip([clip], 'a', at, 'b'))).toEqual(expected);
  });

  it('splits into a left part without fade-out and a selected right part without fade-in', () => {
    const out = splitClip([clip], 'a', 5, 'b');
    expect(out.selectedId).toBe('b');
    expect(out.inputs).toEqual([
      { ...clip, clipEndSec: 5, fadeOutSec: 0 },
      { ...clip, id: 'b', clipStartSec: 5, fadeInSec: 0 },
    ]);
  });

  it.each([
    ['no clip selected', null, [clip], 'Select an audio clip'],
    ['a full mix', 'a', [clip, ...Array.from({ length: 7 }, (_, i) => file(`f${i}`))], 'Audio input limit reached'],
  ])('splitting with %s is refused', (_, id, inputs, title) => {
    expect(refusal(() => splitClip(inputs, id, 5, 'b'))?.[0]).toBe(title);
  });

  it.each<[string, Parameters<typeof editClip>[2], Partial<AudioMixerInput>]>([
    ['a fade-in longer than the clip', { kind: 'fadeIn', sec: 100 }, { fadeInSec: 6 }],
    ['a negative fade-out', { kind: 'fadeOut', sec: -2 }, { fadeOutSec: 0 }],
    ['a trim start past the end', { kind: 'trimStart', timeSec: 9 }, { clipStartSec: roundTime(8 - 1 / 60), fadeInSec: roundTime(1 / 60), fadeOutSec: roundTime(1 / 60) }],
    ['a trim end past the source', { kind: 'trimEnd', timeSec: 20 }, { clipEndSec: 10 }],
    ['a move by 1 s', { kind: 'move', startSec: 3 }, { offsetSec: -1, clipStartSec: 3, clipEndSec: 9 }],
    ['a gain above 100 %', { kind: 'gain', gain: 1.5 }, { gain: 1 }],
  ])('%s', (_, edit, fields) => {
    expect(editClip([clip], 'a', edit).inputs[0]).toEqual({ ...clip, ...fields });
  });

  it('rounds timing to a microsecond and reads tiny times as 0', () => {
    expect(roundTime(1.23456789)).toBe(1.234568);
    expect(roundTime(-5e-10)).toBe(0);
  });
});

describe('timeline spans', () => {
  it.each<[string, { offsetSec: number; clipStartSec?: number; clipEndSec?: number }, number, { start: number; end: number } | null]>([
    ['at 0', { offsetSec: 0 }, 10, { start: 0, end: 10 }],
    ['a positive offset skips the source start', { offsetSec: 3 }, 10, { start: 0, end: 7 }],
    ['a negative offset starts later', { offsetSec: -2 }, 10, { start: 2, end: 12 }],
    ['clip bounds inside', { offsetSec: -2, clipStartSec: 4, clipEndSec: 6 }, 10, { start: 4, end: 6 }],
    ['a clip end beyond the source', { offsetSec: 0, clipEndSec: 30 }, 10, { start: 0, end: 10 }],
    ['a source that ends before the timeline', { offsetSec: 12 }, 10, null],
  ])('%s', (_, timing, length, span) => {
    expect(timelineSpan(timing, length)).toEqual(span);
  });
});

describe('the record', () => {
  it('does not store a mix volume of exactly 1', () => {
    expect(withVolume({ volume: 0.5 }, 1)).toEqual({});
    expect(withVolume({}, 0.25)).toEqual({ volume: 0.25 });
  });

  it.each([
    ['a single file', { kind: 'file', path: '/m/a.wav', filename: 'a.wav', durationSecs: 4, offsetSec: 1 }, { kind: 'file', path: '/m/a.wav', filename: 'a.wav', durationSecs: 4, offsetSec: 0 }],
    ['a single device', { kind: 'device', deviceId: 'mic', deviceName: 'Mic' }, { kind: 'live', deviceId: 'mic', deviceName: 'Mic', offsetSec: 0 }],
    ['the base video audio', { kind: 'video', path: '/v/clip.mp4' }, { kind: 'videoSource', path: '/v/clip.mp4', offsetSec: 0 }],
  ])('reads the older form of %s as a one-input mix', (_, raw, input) => {
    const read = readAudioSource(raw, () => 'id-1');
    expect(read?.inputs).toEqual([{ id: 'id-1', gain: 1, muted: false, ...input }]);
    expect(read?.kind).toBe(input.kind === 'live' ? 'live' : 'file');
  });

  it('is saved in the mix form of the project file and read back from it with the mix timing', () => {
    const live: AudioMixerInput = { id: 'mic', kind: 'live', deviceId: 'm', deviceName: 'Mic', offsetSec: 0, gain: 0.5, muted: true };
    const beatSettings = { tempoMode: 'manual', bpm: 90, phaseSecs: 0.25, holdSecs: 2, changeConfirmSecs: 1 };
    // As the native side answers an opened project: the mix's seconds end in "Secs".
    const opened = { inputs: [file('a'), live], beatSettings, musicCategory: 'rock', source: 'live', offsetSecs: -1, clipStartSecs: 1, clipEndSecs: 5, volume: 0.5 };
    const read = readAudioSource(opened)!;
    expect(read).toMatchObject({ kind: 'live', offsetSec: -1, clipStartSec: 1, clipEndSec: 5, volume: 0.5, musicCategory: 'rock', beatSettings });
    // The prepared mix file, its duration and genre are the editor's own, not the project's.
    const saved = savedAudioSource({ ...read, status: 'ready', path: '/cache/mix.wav', filename: 'mix.wav', durationSecs: 4, genre: 'Rock' });
    expect(saved).toEqual(opened);
    expect(savedAudioSource({ ...read, inputs: [file('a')], volume: undefined, clipStartSec: undefined, clipEndSec: undefined, offsetSec: 0 })).toEqual({
      inputs: [file('a')],
      beatSettings,
      musicCategory: 'rock',
      source: 'file',
      offsetSecs: 0,
    });
  });

  it('gives the file inputs the media storage of the save and keeps a live input as it is', () => {
    const live: AudioMixerInput = { id: 'mic', kind: 'live', deviceId: 'm', deviceName: 'Mic', offsetSec: 0, gain: 1, muted: false };
    const video: AudioMixerInput = { id: 'v', kind: 'videoSource', path: '/v/clip.mp4', offsetSec: 0, gain: 1, muted: false };
    const read = readAudioSource({ inputs: [file('a'), video, live], source: 'live', offsetSecs: 0 })!;
    expect(savedAudioSource(read, 'embedded').inputs).toEqual([
      { ...file('a'), referenceType: 'embedded' },
      { ...video, referenceType: 'embedded' },
      live,
    ]);
  });

  it('reads the older single-source form named by "source"', () => {
    const read = readAudioSource({ source: 'live', deviceName: 'Mic', offsetSecs: 0 }, () => 'id-1');
    expect(read?.inputs).toEqual([{ id: 'id-1', kind: 'live', deviceId: 'Mic', deviceName: 'Mic', offsetSec: 0, gain: 1, muted: false }]);
    const single = readAudioSource({ source: 'file', path: '/m/a.wav', filename: 'a.wav', offsetSecs: 2, clipStartSecs: 0.5 }, () => 'id-2');
    expect(single?.inputs).toEqual([{ id: 'id-2', kind: 'file', path: '/m/a.wav', filename: 'a.wav', offsetSec: 0, gain: 1, muted: false }]);
    expect(single).toMatchObject({ kind: 'file', offsetSec: 2, clipStartSec: 0.5 });
  });

  it('reads an input of 0 seconds (a file that states no length) as one of unknown length, whose clip runs on', () => {
    const read = readAudioSource({ kind: 'file', inputs: [file('streamed', { durationSecs: 0 })] })!;
    expect(read.inputs[0]).not.toHaveProperty('durationSecs');
    expect(timelineSpan(read.inputs[0], read.inputs[0].durationSecs)).toEqual({ start: 0, end: Infinity });
  });

  it('keeps at most eight inputs and drops inputs without a file', () => {
    const inputs = [...Array.from({ length: 9 }, (_, i) => file(`f${i}`)), { id: 'bad', kind: 'file' }];
    expect(readAudioSource({ kind: 'file', inputs })?.inputs.map((i) => i.id)).toEqual(['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7']);
    expect(readAudioSource({ kind: 'file', inputs: [] })).toBeNull();
  });
});

describe('mix timing', () => {
  // A 10 s mix playing its source 1 s … 6 s at timeline 0 … 5 s.
  const mix = { offsetSec: 1, clipEndSec: 5, durationSecs: 10 };
  it.each<[string, Parameters<typeof editMixTiming>[1], { start: number; end: number }, number]>([
    ['start moves it keeping the source span', { kind: 'start', sec: 2 }, { start: 2, end: 7 }, -1],
    ['source start keeps the timeline start', { kind: 'sourceStart', sec: 3 }, { start: 0, end: 5 }, 3],
    ['duration moves the end', { kind: 'duration', sec: 2 }, { start: 0, end: 2 }, 1],
  ])('%s', (_, edit, span, offset) => {
    const next = editMixTiming(mix, edit);
    expect(timelineSpan(next, next.durationSecs)).toEqual(span);
    expect(next.offsetSec).toBe(offset);
  });
});
