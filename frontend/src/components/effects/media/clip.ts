// Facts of a media layer's video clip: frame rate, frame count, trim bounds, time units and
// the metadata lines.
import type { Params } from '../paths';

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const meta = (p: Params): Params => (p.videoMetadata && typeof p.videoMetadata === 'object' ? (p.videoMetadata as Params) : {});

export interface ClipFacts {
  fps: number;
  count: number;
  trimIn: number;
  trimOut: number;
}

export function clipFacts(p: Params): ClipFacts {
  const m = meta(p);
  const fps = num(p.mediaFps) || num(m.avgFrameRate) || 0;
  const count = Math.max(1, Math.round(num(p.frameCount) || num(m.nbFrames) || 0));
  const trimIn = Math.min(Math.max(0, Math.round(num(p.trimInFrame) ?? 0)), count - 1);
  const outRaw = p.trimOutFrame === null || p.trimOutFrame === undefined ? count : Math.round(num(p.trimOutFrame) ?? count);
  const trimOut = Math.min(Math.max(outRaw, trimIn + 1), count);
  return { fps, count, trimIn, trimOut };
}

/** Trim Start ranges to trim out - 1; Trim End from trim in + 1 to the count. */
export function setTrimStart(p: Params, frames: number): Params {
  const f = clipFacts(p);
  return { ...p, trimInFrame: Math.min(Math.max(0, Math.round(frames)), f.trimOut - 1) };
}

export function setTrimEnd(p: Params, frames: number): Params {
  const f = clipFacts(p);
  return { ...p, trimOutFrame: Math.min(Math.max(Math.round(frames), f.trimIn + 1), f.count) };
}

/**
 * Frames a second of the seconds unit: the clip's rate, or 100 (steps of 0.01 s) when the
 * source gave none, so a time typed or dragged in seconds keeps its hundredths.
 */
export function secondsRate(fps: number): number {
  return fps > 0 ? fps : 100;
}

/** The frame-field units: frames, and seconds in steps of one frame. */
export function frameUnits(max: number, fps: number) {
  const rate = secondsRate(fps);
  return [
    { value: 'frames', label: 'f', min: 0, max, step: 1, precision: 0, discrete: true },
    { value: 'seconds', label: 's', min: 0, max: max / rate, step: 1 / rate, precision: fps >= 100 ? 4 : 3, discrete: true },
  ];
}

export function metadataLines(p: Params): string[] {
  const m = meta(p);
  const f = clipFacts(p);
  const lines: string[] = [];
  const duration = f.fps > 0 ? (f.trimOut - f.trimIn) / f.fps : 0;
  lines.push(`${f.fps > 0 ? `${f.fps.toFixed(2)} fps` : 'fps unknown'} · ${f.count} frames · ${duration.toFixed(2)}s`);
  const dw = num(m.displayWidth) ?? num(p.assetWidth);
  const dh = num(m.displayHeight) ?? num(p.assetHeight);
  if (dw && dh) {
    const cw = num(m.width);
    const ch = num(m.height);
    lines.push(`${dw}×${dh} display${cw && ch && (cw !== dw || ch !== dh) ? ` · ${cw}×${ch} coded` : ''}`);
  }
  const codec = [m.videoCodec, m.pixFmt, num(m.bitDepth) ? `${m.bitDepth}-bit` : undefined, m.profile].filter((x) => typeof x === 'string' && x) as string[];
  if (codec.length) lines.push(codec.join(' · '));
  for (const [key, word] of [
    ['colorPrimaries', 'primaries'],
    ['colorTransfer', 'transfer'],
    ['colorSpace', 'matrix'],
    ['colorRange', 'range'],
  ] as const)
    if (typeof m[key] === 'string' && m[key]) lines.push(`${m[key]} ${word}`);
  const hasAudio = p.videoHasAudio === true || m.hasAudio === true;
  lines.push(hasAudio ? (typeof m.audioCodec === 'string' && m.audioCodec ? `audio ${m.audioCodec}` : 'audio present') : 'no audio');
  if (num(m.rotation)) lines.push(`rotation ${m.rotation}°`);
  const sar = Array.isArray(m.sampleAspectRatio) ? m.sampleAspectRatio : [];
  if (sar.length === 2 && num(sar[0]) && num(sar[1]) && sar[0] !== sar[1]) lines.push(`SAR ${sar[0]}:${sar[1]}`);
  if (m.nbFramesDerived === true) lines.push('frame count derived');
  return lines;
}

/** A frame of w x h scaled to fit inside the box, never enlarged, at least 1 x 1. */
export function fitInside(w: number, h: number, boxW: number, boxH: number): { width: number; height: number } {
  const k = Math.min(1, boxW / Math.max(1, w), boxH / Math.max(1, h));
  return { width: Math.max(1, Math.round(w * k)), height: Math.max(1, Math.round(h * k)) };
}

export const CAPTURE_RESOLUTIONS = ['640x480', '1280x720', '1920x1080'];

export function captureSize(value: unknown): { width: number; height: number } {
  const v = typeof value === 'string' && CAPTURE_RESOLUTIONS.includes(value) ? value : '1280x720';
  const [w, h] = v.split('x').map(Number);
  return { width: w!, height: h! };
}

export function captureFps(value: unknown): number {
  return value === 15 || value === 30 || value === 60 ? value : 30;
}

/** The body of a pushed frame: width and height as u32 little-endian, then the RGBA pixels. */
export function frameBody(width: number, height: number, rgba: Uint8ClampedArray | Uint8Array): Uint8Array {
  const out = new Uint8Array(8 + rgba.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  out.set(rgba, 8);
  return out;
}
