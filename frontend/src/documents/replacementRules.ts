// The checks a replacement file must pass before it is linked in for a missing source.

export interface RelinkVideoFacts {
  nbFrames?: number;
  nbFramesDerived?: boolean;
  avgFrameRate?: number;
  durationSecs?: number;
  displayWidth?: number;
  displayHeight?: number;
}

export interface RelinkFacts {
  filename?: string;
  width?: number;
  height?: number;
  durationSecs?: number;
  video?: RelinkVideoFacts | null;
}

export type Quantity = 'width' | 'height' | 'frame rate' | 'duration' | 'frame count' | 'audio duration';

function formatNumber(value: number): string {
  return String(Number(value.toFixed(3)));
}

/** Null when the file's value matches the saved one; else the refusal text. */
export function compareQuantity(name: Quantity, fileValue: unknown, savedValue: unknown): string | null {
  const saved = typeof savedValue === 'number' ? savedValue : Number.NaN;
  if (!Number.isFinite(saved) || saved <= 0) return null;
  const file = typeof fileValue === 'number' ? fileValue : Number.NaN;
  if (!Number.isFinite(file) || file <= 0) return `The ${name} is invalid; the saved source cannot be verified.`;
  const tolerance = Math.max(0.001, Math.abs(file) * 1e-4);
  if (Math.abs(file - saved) <= tolerance) return null;
  return `The selected file has a different ${name} (${formatNumber(file)}; expected ${formatNumber(saved)}). Choose the original source to preserve the composition.`;
}

function first(...checks: (string | null)[]): string | null {
  return checks.find((c) => c !== null) ?? null;
}

export interface SavedPrimaryVideo {
  width?: number;
  height?: number;
  frameRate?: number;
  duration?: number;
  trimIn?: number;
  trimOut?: number;
}

export interface SavedVideoLayer {
  mediaFps?: number;
  frameCount?: number;
  frameCountDerived?: boolean;
  assetWidth?: number;
  assetHeight?: number;
  trimInFrame?: number;
  trimOutFrame?: number | null;
}

/** The saved facts of a video layer, read from its parameters. */
export function savedVideoLayer(p: Record<string, unknown>): SavedVideoLayer {
  return {
    mediaFps: p.mediaFps as number,
    frameCount: p.frameCount as number,
    frameCountDerived: (p.videoMetadata as { nbFramesDerived?: boolean } | undefined)?.nbFramesDerived,
    assetWidth: p.assetWidth as number,
    assetHeight: p.assetHeight as number,
    trimInFrame: p.trimInFrame as number,
    trimOutFrame: p.trimOutFrame as number | null,
  };
}

function usableVideo(facts: RelinkFacts): RelinkVideoFacts | string {
  const v = facts.video;
  if (!v || !(Number(v.nbFrames) > 0) || !(Number(v.avgFrameRate) > 0) || !(Number(v.durationSecs) > 0)) {
    return 'The selected file has no usable video stream.';
  }
  return v;
}

export function checkPrimaryVideo(facts: RelinkFacts, saved: SavedPrimaryVideo): string | null {
  const v = usableVideo(facts);
  if (typeof v === 'string') return v;
  const failed = first(
    compareQuantity('width', v.displayWidth ?? facts.width, saved.width),
    compareQuantity('height', v.displayHeight ?? facts.height, saved.height),
    compareQuantity('frame rate', v.avgFrameRate, saved.frameRate),
    compareQuantity('duration', v.durationSecs, saved.duration),
  );
  if (failed) return failed;
  const frames = v.nbFrames as number;
  const trimIn = saved.trimIn ?? 0;
  const trimOut = saved.trimOut ?? frames;
  if (trimIn < 0 || trimOut > frames || trimIn > trimOut) return 'The selected video is shorter than the saved primary trim range.';
  return null;
}

export function checkVideoLayer(facts: RelinkFacts, saved: SavedVideoLayer): string | null {
  const v = usableVideo(facts);
  if (typeof v === 'string') return v;
  const countCompared = !(v.nbFramesDerived || saved.frameCountDerived);
  const failed = first(
    compareQuantity('frame rate', v.avgFrameRate, saved.mediaFps),
    countCompared ? compareQuantity('frame count', v.nbFrames, saved.frameCount) : null,
    compareQuantity('width', v.displayWidth ?? facts.width, saved.assetWidth),
    compareQuantity('height', v.displayHeight ?? facts.height, saved.assetHeight),
  );
  if (failed) return failed;
  const frames = v.nbFrames as number;
  const trimIn = saved.trimInFrame ?? 0;
  const trimOut = saved.trimOutFrame ?? frames;
  if (trimIn < 0 || trimOut > frames || trimIn > trimOut) return 'The selected video cannot cover a saved layer trim range.';
  return null;
}

export function checkImagePrimary(facts: RelinkFacts, saved: { width?: number; height?: number }): string | null {
  return first(compareQuantity('width', facts.width, saved.width), compareQuantity('height', facts.height, saved.height));
}

export interface SavedAudioInput {
  durationSecs?: number;
  offsetSec?: number;
  clipStartSec?: number;
  clipEndSec?: number;
}

export function checkAudio(facts: RelinkFacts, inputs: SavedAudioInput[]): string | null {
  const duration = facts.video?.durationSecs ?? facts.durationSecs;
  if (!(typeof duration === 'number' && Number.isFinite(duration) && duration > 0)) {
    return 'The selected file has no usable audio stream.';
  }
  if (inputs.length === 1) {
    const failed = compareQuantity('audio duration', duration, inputs[0].durationSecs);
    if (failed) return failed;
  }
  // A clip reads the file from its timeline span shifted by the input's offset.
  for (const input of inputs) {
    const offset = Number.isFinite(input.offsetSec) ? (input.offsetSec as number) : 0;
    const start = (input.clipStartSec ?? 0) + offset;
    const end = input.clipEndSec === undefined ? duration : input.clipEndSec + offset;
    if (end > duration + 0.001 || start >= duration) return 'The selected audio is shorter than a saved clip range.';
  }
  return null;
}
