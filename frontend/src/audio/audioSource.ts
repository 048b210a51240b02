// The project's audio source: a mix of up to eight inputs (files, the base video's audio, a
// video layer's audio, live devices), its clips on the timeline and the edits of them. Every
// function here is pure: an edit answers the next inputs (and the clip to select) or throws an
// `AudioRefusal` with the title and message the user sees.
import { lastSeparatorOf } from '../documents/fileKinds';

export const MAX_AUDIO_INPUTS = 8;
export const MIN_CLIP_SEC = 1 / 60;
export const MAX_FADE_SEC = 14_400;
export const AUDIO_FILE_EXTENSIONS = ['wav', 'mp3', 'flac', 'm4a', 'aac', 'ogg'];
export const INPUT_LIMIT_MESSAGE = 'Up to 8 audio inputs can be mixed.';

export type AudioInputKind = 'file' | 'videoSource' | 'live';
export type AudioStatus = 'idle' | 'monitoring' | 'ready' | 'analyzing' | 'missing' | 'error';

export interface AudioMixerInput {
  id: string;
  kind: AudioInputKind;
  path?: string;
  filename?: string;
  deviceId?: string;
  deviceName?: string;
  durationSecs?: number;
  offsetSec: number;
  clipStartSec?: number;
  clipEndSec?: number;
  fadeInSec?: number;
  fadeOutSec?: number;
  gain: number;
  muted: boolean;
}

export interface BeatSettings {
  tempoMode: 'auto' | 'manual';
  bpm: number;
  phaseSecs: number;
  holdSecs: number;
  changeConfirmSecs: number;
}

export const MUSIC_CATEGORIES: { value: string; label: string }[] = [
  { value: 'auto', label: 'Auto (metadata)' },
  { value: 'electronic', label: 'Electronic / dance' },
  { value: 'hipHop', label: 'Hip-hop' },
  { value: 'rock', label: 'Rock' },
  { value: 'pop', label: 'Pop / R&B' },
  { value: 'jazz', label: 'Jazz' },
  { value: 'classical', label: 'Classical' },
  { value: 'country', label: 'Country / folk' },
  { value: 'blues', label: 'Blues' },
  { value: 'metal', label: 'Metal' },
  { value: 'reggae', label: 'Reggae' },
  { value: 'other', label: 'Other / mixed' },
];

export interface AudioSourceRecord {
  kind: string;
  /** The prepared mix file (or the single file of an older record). */
  path?: string;
  filename?: string;
  durationSecs?: number;
  inputs: AudioMixerInput[];
  offsetSec: number;
  clipStartSec?: number;
  clipEndSec?: number;
  /** Stored only when not 1. */
  volume?: number;
  musicCategory: string;
  beatSettings: BeatSettings;
  status: AudioStatus;
  genre?: string;
}

export class AudioRefusal extends Error {
  constructor(
    readonly title: string,
    message: string,
  ) {
    super(message);
    this.name = 'AudioRefusal';
  }
}

export const DEFAULT_BEAT_SETTINGS: BeatSettings = { tempoMode: 'auto', bpm: 120, phaseSecs: 0, holdSecs: 1.75, changeConfirmSecs: 0 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Times of timing edits: rounded to 0.000001 s, with |t| < 0.000000001 read as 0. */
export function roundTime(t: number): number {
  if (Math.abs(t) < 1e-9) return 0;
  const r = Math.round(t * 1e6) / 1e6;
  return Object.is(r, -0) ? 0 : r;
}

export function beatSettingsOf(raw: unknown): BeatSettings {
  const r = (raw ?? {}) as Partial<Record<keyof BeatSettings, unknown>>;
  const bpm = finite(r.bpm) ? clamp(r.bpm, 40, 300) : 120;
  const interval = 60 / bpm;
  const phase = finite(r.phaseSecs) ? clamp(r.phaseSecs, 0, 1.5) : 0;
  return {
    tempoMode: r.tempoMode === 'manual' ? 'manual' : 'auto',
    bpm,
    phaseSecs: roundTime(((phase % interval) + interval) % interval),
    holdSecs: finite(r.holdSecs) ? clamp(r.holdSecs, 0, 12) : 1.75,
    changeConfirmSecs: finite(r.changeConfirmSecs) ? clamp(r.changeConfirmSecs, 0, 6) : 0,
  };
}

function inputOf(raw: Record<string, unknown>, fallbackId: string): AudioMixerInput | null {
  const kind: AudioInputKind = raw.kind === 'live' || raw.kind === 'videoSource' ? raw.kind : 'file';
  if (kind !== 'live' && (typeof raw.path !== 'string' || !raw.path)) return null;
  const input: AudioMixerInput = {
    id: typeof raw.id === 'string' && raw.id ? raw.id : fallbackId,
    kind,
    offsetSec: finite(raw.offsetSec) ? raw.offsetSec : 0,
    gain: finite(raw.gain) ? clamp(raw.gain, 0, 1) : 1,
    muted: raw.muted === true,
  };
  for (const key of ['path', 'filename', 'deviceId', 'deviceName'] as const) {
    if (typeof raw[key] === 'string') input[key] = raw[key] as string;
  }
  const duration = knownDuration(raw.durationSecs);
  if (duration !== undefined) input.durationSecs = duration;
  for (const key of ['clipStartSec', 'clipEndSec', 'fadeInSec', 'fadeOutSec'] as const) {
    const v = raw[key];
    if (finite(v) && v >= 0) input[key] = v;
  }
  return input;
}

/**
 * The length of a source as a probe reports it, or undefined when it is unknown: a file whose
 * container states no length is probed as 0 seconds, which is no length to place a clip by.
 */
export function knownDuration(secs: unknown): number | undefined {
  return finite(secs) && secs > 0 ? secs : undefined;
}

/**
 * The record as saved, or an older single-source record read as a one-input mix; null when
 * it names no audio. Inputs beyond the eighth are dropped.
 */
export function readAudioSource(raw: unknown, mintId: () => string = () => crypto.randomUUID()): AudioSourceRecord | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  // The project file names the mix's seconds "offsetSecs", "clipStartSecs" and "clipEndSecs";
  // records kept by the editor itself name them without the final "s".
  const mixSecs = (key: 'offset' | 'clipStart' | 'clipEnd'): unknown => (finite(r[`${key}Secs`]) ? r[`${key}Secs`] : r[`${key}Sec`]);
  let inputs: AudioMixerInput[];
  if (Array.isArray(r.inputs)) {
    inputs = r.inputs.flatMap((i) => (i && typeof i === 'object' ? [inputOf(i as Record<string, unknown>, mintId())] : [])).filter((i): i is AudioMixerInput => i !== null);
  } else {
    // Older forms: one file, the base video's audio, or one device, named by "source" in a
    // project file (a device by its name alone) or by "kind".
    const kind = r.kind ?? r.source;
    const live = typeof r.deviceId === 'string' || kind === 'live' || kind === 'device' || kind === 'microphone' || kind === 'system';
    const video = kind === 'video' || kind === 'videoSource';
    const device = live && typeof r.deviceId !== 'string' && typeof r.deviceName === 'string' ? { deviceId: r.deviceName } : {};
    const single = inputOf({ ...r, ...device, kind: live ? 'live' : video ? 'videoSource' : 'file', gain: 1, muted: false }, mintId());
    inputs = single ? [single] : [];
    if (single && single.kind !== 'live') {
      // The single file's own timing becomes the mix timing.
      delete single.clipStartSec;
      delete single.clipEndSec;
      single.offsetSec = 0;
    }
  }
  inputs = inputs.slice(0, MAX_AUDIO_INPUTS);
  if (!inputs.length) return null;
  const hasLive = inputs.some((i) => i.kind === 'live');
  const record: AudioSourceRecord = {
    kind: hasLive ? 'live' : 'file',
    inputs,
    offsetSec: finite(mixSecs('offset')) ? (mixSecs('offset') as number) : 0,
    musicCategory: MUSIC_CATEGORIES.some((c) => c.value === r.musicCategory) ? (r.musicCategory as string) : 'auto',
    beatSettings: beatSettingsOf(r.beatSettings),
    status: hasLive ? 'idle' : 'analyzing',
  };
  if (Array.isArray(r.inputs) && typeof r.path === 'string' && r.path) record.path = r.path;
  if (typeof r.filename === 'string') record.filename = r.filename;
  if (finite(r.durationSecs) && r.durationSecs >= 0) record.durationSecs = r.durationSecs;
  const clipStart = mixSecs('clipStart');
  const clipEnd = mixSecs('clipEnd');
  if (finite(clipStart) && clipStart >= 0) record.clipStartSec = clipStart;
  if (finite(clipEnd) && clipEnd >= 0) record.clipEndSec = clipEnd;
  if (finite(r.volume) && r.volume !== 1) record.volume = clamp(r.volume, 0, 1);
  if (typeof r.genre === 'string' && r.genre) record.genre = r.genre;
  return record;
}

export function fileNameOfPath(path: string): string {
  return path.slice(lastSeparatorOf(path) + 1);
}

export function inputName(input: Pick<AudioMixerInput, 'kind' | 'filename' | 'deviceName' | 'path'>): string {
  if (input.kind === 'live') return input.deviceName || 'Audio input';
  return input.filename || (input.path ? fileNameOfPath(input.path) : '') || 'Audio file';
}

export function mixName(source: Pick<AudioSourceRecord, 'inputs'>): string {
  return source.inputs.length === 1 ? inputName(source.inputs[0]) : `${source.inputs.length} inputs`;
}

export function isAudioFileName(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && AUDIO_FILE_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

export const isFileInput = (i: AudioMixerInput): boolean => i.kind !== 'live';

/** What decides a rebuild of the live session or the prepared mix (gain and mute left out). */
export function mixIdentity(inputs: readonly AudioMixerInput[]): string {
  return JSON.stringify(
    inputs.map((i) => [i.id, i.kind, i.deviceId ?? null, i.path ?? null, i.offsetSec, i.clipStartSec ?? null, i.clipEndSec ?? null, i.fadeInSec ?? 0, i.fadeOutSec ?? 0]),
  );
}

/**
 * Which inputs the mix holds and what each one reads (its file or device), without their timing:
 * a change of these is a change of the audio source, which the prepared playback sources and
 * waveform loads of the earlier inputs do not outlive. A move, trim or fade of a clip keeps them.
 */
export function mixSources(inputs: readonly AudioMixerInput[]): string {
  return JSON.stringify(inputs.map((i) => [i.id, i.kind, i.deviceId ?? null, i.path ?? null]));
}

export function sameInput(a: AudioMixerInput, b: AudioMixerInput): boolean {
  if (a.kind === 'live' || b.kind === 'live') return a.kind === b.kind && (a.deviceId ?? '') === (b.deviceId ?? '');
  return a.path === b.path && a.offsetSec === b.offsetSec && (a.clipStartSec ?? 0) === (b.clipStartSec ?? 0) && (a.clipEndSec ?? null) === (b.clipEndSec ?? null);
}

export interface Timing {
  offsetSec: number;
  clipStartSec?: number;
  clipEndSec?: number;
}

/** The timeline span of a clip over a source of `length` seconds, or null when empty. */
export function timelineSpan(t: Timing, length: number | undefined): { start: number; end: number } | null {
  const o = t.offsetSec;
  const start = Math.max(0, -o, t.clipStartSec ?? 0);
  const end = Math.min(finite(length) ? length - o : Infinity, t.clipEndSec ?? Infinity);
  return end > start ? { start, end } : null;
}

export interface InputEdit {
  inputs: AudioMixerInput[];
  selectedId?: string | null;
}

function limitRefusal(title: string): AudioRefusal {
  return new AudioRefusal(title, INPUT_LIMIT_MESSAGE);
}

/** Adds an input; a duplicate of one already there changes nothing. */
export function addInput(inputs: readonly AudioMixerInput[], input: AudioMixerInput): InputEdit {
  if (inputs.some((i) => sameInput(i, input))) return { inputs: [...inputs] };
  if (inputs.length >= MAX_AUDIO_INPUTS) throw limitRefusal('Audio clip limit');
  return { inputs: [...inputs, input] };
}

export function removeInput(inputs: readonly AudioMixerInput[], id: string): InputEdit {
  return { inputs: inputs.filter((i) => i.id !== id) };
}

function find(inputs: readonly AudioMixerInput[], id: string | null | undefined): { input: AudioMixerInput; index: number } | null {
  const index = inputs.findIndex((i) => i.id === id);
  return index < 0 ? null : { input: inputs[index], index };
}

function replace(inputs: readonly AudioMixerInput[], index: number, next: AudioMixerInput): AudioMixerInput[] {
  const out = [...inputs];
  out[index] = next;
  return out;
}

export function duplicateClip(inputs: readonly AudioMixerInput[], id: string, newId: string): InputEdit {
  const found = find(inputs, id);
  if (!found) throw new AudioRefusal('Select an audio clip', 'Select an audio clip');
  if (inputs.length >= MAX_AUDIO_INPUTS) throw limitRefusal('Audio clip limit');
  const copy = { ...found.input, id: newId };
  const out = [...inputs];
  out.splice(found.index + 1, 0, copy);
  return { inputs: out, selectedId: newId };
}

/** The clip's fades clamped to 0 … min(14 400 s, the clip's length). */
function clampFades(input: AudioMixerInput): AudioMixerInput {
  const span = timelineSpan(input, input.durationSecs);
  const length = span ? span.end - span.start : 0;
  const limit = Math.min(MAX_FADE_SEC, Number.isFinite(length) ? length : MAX_FADE_SEC);
  const next = { ...input };
  for (const key of ['fadeInSec', 'fadeOutSec'] as const) {
    if (next[key] !== undefined) next[key] = roundTime(clamp(next[key]!, 0, limit));
  }
  return next;
}

export function splitClip(inputs: readonly AudioMixerInput[], id: string | null, playhead: number, newId: string): InputEdit {
  const found = find(inputs, id);
  if (!found || found.input.kind === 'live') throw new AudioRefusal('Select an audio clip', 'Select an audio clip to split it at the playhead.');
  if (inputs.length >= MAX_AUDIO_INPUTS) throw limitRefusal('Audio input limit reached');
  const { input, index } = found;
  const span = timelineSpan(input, input.durationSecs);
  const t = roundTime(playhead);
  if (!span || t < span.start + MIN_CLIP_SEC || t > span.end - MIN_CLIP_SEC) {
    throw new AudioRefusal('Place playhead inside clip', 'Move the playhead at least one frame inside the clip to split it.');
  }
  if (t < span.start + (input.fadeInSec ?? 0) || t > span.end - (input.fadeOutSec ?? 0)) {
    throw new AudioRefusal('Move playhead outside fade', 'Split the clip outside its fade-in and fade-out.');
  }
  const left = { ...input, clipEndSec: t, fadeOutSec: 0 };
  const right = { ...input, id: newId, clipStartSec: t, fadeInSec: 0 };
  const out = replace(inputs, index, clampFades(left));
  out.splice(index + 1, 0, clampFades(right));
  return { inputs: out, selectedId: newId };
}

export type ClipEdit =
  | { kind: 'move'; startSec: number }
  | { kind: 'trimStart'; timeSec: number }
  | { kind: 'trimEnd'; timeSec: number }
  | { kind: 'slip'; sourceStartSec: number }
  | { kind: 'fadeIn'; sec: number }
  | { kind: 'fadeOut'; sec: number }
  | { kind: 'gain'; gain: number }
  | { kind: 'muted'; muted: boolean };

/** One clip edit; a trim that would leave less than 1/60 s stops there. */
export function editClip(inputs: readonly AudioMixerInput[], id: string, edit: ClipEdit): InputEdit {
  const found = find(inputs, id);
  if (!found) throw new AudioRefusal('Select an audio clip', 'Select an audio clip');
  const input = found.input;
  const span = timelineSpan(input, input.durationSecs);
  let next: AudioMixerInput = { ...input };
  switch (edit.kind) {
    case 'gain':
      next.gain = clamp(finite(edit.gain) ? edit.gain : 1, 0, 1);
      break;
    case 'muted':
      next.muted = edit.muted;
      break;
    case 'fadeIn':
      next.fadeInSec = Math.max(0, finite(edit.sec) ? edit.sec : 0);
      break;
    case 'fadeOut':
      next.fadeOutSec = Math.max(0, finite(edit.sec) ? edit.sec : 0);
      break;
    case 'move': {
      if (!span) return { inputs: [...inputs] };
      // The clip keeps its source span: offset and clip bounds move together.
      const d = roundTime(Math.max(0, edit.startSec) - span.start);
      next.offsetSec = roundTime(input.offsetSec - d);
      next.clipStartSec = roundTime(span.start + d);
      if (input.clipEndSec !== undefined || Number.isFinite(span.end)) next.clipEndSec = roundTime(span.end + d);
      break;
    }
    case 'trimStart': {
      if (!span) return { inputs: [...inputs] };
      const lowest = Math.max(0, -input.offsetSec);
      next.clipStartSec = roundTime(clamp(edit.timeSec, lowest, span.end - MIN_CLIP_SEC));
      break;
    }
    case 'trimEnd': {
      if (!span) return { inputs: [...inputs] };
      const highest = finite(input.durationSecs) ? input.durationSecs - input.offsetSec : Infinity;
      next.clipEndSec = roundTime(clamp(edit.timeSec, span.start + MIN_CLIP_SEC, highest));
      break;
    }
    case 'slip': {
      // The clip keeps its place and length on the timeline and plays another part of its
      // source, which must hold the whole clip.
      if (!span || !Number.isFinite(span.end) || !finite(edit.sourceStartSec)) return { inputs: [...inputs] };
      const length = span.end - span.start;
      const highest = finite(input.durationSecs) ? Math.max(0, input.durationSecs - length) : Infinity;
      next.offsetSec = roundTime(clamp(edit.sourceStartSec, 0, highest) - span.start);
      next.clipStartSec = roundTime(span.start);
      next.clipEndSec = roundTime(span.end);
      break;
    }
  }
  next = clampFades(next);
  return { inputs: replace(inputs, found.index, next) };
}

/** The mix volume: exactly 1 is not stored. */
export function withVolume<T extends { volume?: number }>(source: T, volume: number): T {
  const next = { ...source };
  const v = clamp(finite(volume) ? volume : 1, 0, 1);
  if (v === 1) delete next.volume;
  else next.volume = v;
  return next;
}

export type MixTimingEdit = { kind: 'start'; sec: number } | { kind: 'sourceStart'; sec: number } | { kind: 'duration'; sec: number };

/**
 * The whole mix's timing: "start" moves it on the timeline keeping its source span, "source
 * start" picks the mix time that plays at its unchanged timeline start, "duration" moves its
 * end; nothing changes while the duration is unknown or the mix lies outside the timeline.
 */
export function editMixTiming<T extends Timing & { durationSecs?: number }>(mix: T, edit: MixTimingEdit): T {
  const span = timelineSpan(mix, mix.durationSecs);
  if (!span || !finite(edit.sec)) return mix;
  const next = { ...mix };
  const end = Number.isFinite(span.end) ? span.end : undefined;
  if (edit.kind === 'start') {
    const d = Math.max(0, edit.sec) - span.start;
    next.offsetSec = roundTime(mix.offsetSec - d);
    next.clipStartSec = roundTime(span.start + d);
    if (end !== undefined) next.clipEndSec = roundTime(end + d);
  } else if (edit.kind === 'sourceStart') {
    const length = end !== undefined ? end - span.start : undefined;
    const source = clamp(edit.sec, 0, finite(mix.durationSecs) ? Math.max(0, mix.durationSecs - MIN_CLIP_SEC) : Infinity);
    next.offsetSec = roundTime(source - span.start);
    next.clipStartSec = roundTime(span.start);
    if (length !== undefined) next.clipEndSec = roundTime(span.start + length);
  } else {
    next.clipEndSec = roundTime(span.start + Math.max(MIN_CLIP_SEC, edit.sec));
  }
  return next;
}

/** The file inputs as `prepare_audio_mix` takes them. */
export function mixRequestInputs(inputs: readonly AudioMixerInput[]): Record<string, unknown>[] {
  return inputs
    .filter((i) => isFileInput(i) && i.path)
    .map((i) => {
      const out: Record<string, unknown> = { id: i.id, path: i.path, offsetSec: i.offsetSec, gain: i.gain, muted: i.muted };
      for (const key of ['clipStartSec', 'clipEndSec', 'fadeInSec', 'fadeOutSec'] as const) if (i[key] !== undefined) out[key] = i[key];
      return out;
    });
}

/** The envelope a timeline playback source is prepared with (source times). */
export function playbackEnvelope(input: AudioMixerInput): Record<string, number | null> | null {
  const span = timelineSpan(input, input.durationSecs);
  if (!span) return null;
  const o = input.offsetSec;
  const start = roundTime(span.start + o);
  const end = Number.isFinite(span.end) ? roundTime(span.end + o) : null;
  return { clipStartSec: start, clipEndSec: end, fadeStartSec: start, fadeEndSec: end, fadeInSec: input.fadeInSec ?? 0, fadeOutSec: input.fadeOutSec ?? 0 };
}

// The media storage modes of a save, as the project writer reads them.
const MEDIA_REFERENCE_TYPES: ReadonlySet<string> = new Set(['relative', 'filepath', 'embedded']);

/** The record as the project saves it (the status and the analysis stay with the page). */
export function savedAudioSource(source: AudioSourceRecord, mediaMode?: string): Record<string, unknown> {
  // The mix form of the project file: its inputs, beat settings and category, the kind of the
  // mix as "source", and the mix timing in "Secs". The prepared mix file, its duration and the
  // analysed genre belong to this editor session and are made again on opening. File inputs
  // take the save's media storage as their `referenceType`, by which the writer links them
  // relative to the project, by their path, or copies them into the archive.
  const inputs: Record<string, unknown>[] = structuredClone(source.inputs) as unknown as Record<string, unknown>[];
  if (mediaMode !== undefined && MEDIA_REFERENCE_TYPES.has(mediaMode)) {
    for (const input of inputs) if (input.kind !== 'live') input.referenceType = mediaMode;
  }
  const saved: Record<string, unknown> = {
    inputs,
    beatSettings: structuredClone(source.beatSettings),
    musicCategory: source.musicCategory,
    source: source.inputs.some((i) => i.kind === 'live') ? 'live' : 'file',
    offsetSecs: source.offsetSec,
  };
  if (source.clipStartSec !== undefined) saved.clipStartSecs = source.clipStartSec;
  if (source.clipEndSec !== undefined) saved.clipEndSecs = source.clipEndSec;
  if (source.volume !== undefined && Math.abs(source.volume - 1) >= 1e-9) saved.volume = source.volume;
  return saved;
}
