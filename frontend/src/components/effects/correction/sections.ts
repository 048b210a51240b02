// The twelve adjustment sections of image correction: neutral records, the active test, and
// the rules of Levels and Curves.
import type { CurvePoint } from '../../inputs';
import { sameValue, type Params } from '../paths';

const DIAGONAL = (): CurvePoint[] => [
  { x: 0, y: 0 },
  { x: 255, y: 255 },
];
const mix = (red: number, green: number, blue: number) => ({ red, green, blue, constant: 0 });
const balance = () => ({ cyanRed: 0, magentaGreen: 0, yellowBlue: 0 });
const cmyk = () => ({ cyan: 0, magenta: 0, yellow: 0, black: 0 });

export const SELECTIVE_BANDS = ['reds', 'yellows', 'greens', 'cyans', 'blues', 'magentas', 'whites', 'neutrals', 'blacks'] as const;
export const CURVE_CHANNELS = ['rgb', 'r', 'g', 'b', 'l'] as const;
export type CurveChannel = (typeof CURVE_CHANNELS)[number];

export const CURVE_LIST: Record<CurveChannel, string> = { rgb: 'pointsRgb', r: 'pointsR', g: 'pointsG', b: 'pointsB', l: 'pointsL' };

export function neutralSections(): Params {
  return {
    exposure: { exposure: 0, offset: 0 },
    levels: { channel: 'rgb', inBlack: 0, inWhite: 255, gamma: 1, outBlack: 0, outWhite: 255 },
    brightnessContrast: { brightness: 0, contrast: 0 },
    curves: { channel: 'rgb', pointsRgb: DIAGONAL(), pointsR: DIAGONAL(), pointsG: DIAGONAL(), pointsB: DIAGONAL(), pointsL: DIAGONAL(), points: DIAGONAL() },
    shadowsHighlights: { shadows: 0, highlights: 0 },
    channelMixer: { monochrome: false, outputRed: mix(100, 0, 0), outputGreen: mix(0, 100, 0), outputBlue: mix(0, 0, 100), outputMono: mix(40, 40, 20) },
    blackAndWhite: { reds: 40, yellows: 60, greens: 40, cyans: 60, blues: 20, magentas: 80, tintRed: 0, tintGreen: 0, tintBlue: 0, tintStrength: 0 },
    hueSaturation: { band: 'master', hue: 0, saturation: 0, lightness: 0 },
    colorBalance: { shadows: balance(), midtones: balance(), highlights: balance(), preserveLuminosity: true },
    selectiveColor: Object.fromEntries(SELECTIVE_BANDS.map((b) => [b, cmyk()])),
    vibrance: { vibrance: 0, saturation: 0 },
    photoFilter: { tintRed: 234, tintGreen: 159, tintBlue: 62, density: 0, preserveLuminosity: true },
  };
}

export const SECTION_TITLES: [string, string][] = [
  ['exposure', 'Exposure'],
  ['levels', 'Levels'],
  ['brightnessContrast', 'Brightness / Contrast'],
  ['curves', 'Curves'],
  ['shadowsHighlights', 'Shadows / Highlights'],
  ['channelMixer', 'Channel Mixer'],
  ['blackAndWhite', 'Black & White'],
  ['hueSaturation', 'Hue / Saturation'],
  ['colorBalance', 'Color Balance'],
  ['selectiveColor', 'Selective Color'],
  ['vibrance', 'Vibrance'],
  ['photoFilter', 'Photo Filter'],
];

const isRecord = (v: unknown): v is Params => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored section over its neutral record (missing members take the neutral value). */
export function sectionRecord(params: Params, section: string): Params {
  const neutral = neutralSections()[section] as Params;
  const stored = params[section];
  return isRecord(stored) ? { ...neutral, ...stored } : neutral;
}

// Differs from neutral, ignoring the channel and band choices. The current curve `points` counts:
// it is the curve the image goes through, also when it was written without the channel's list.
export function isSectionActive(section: string, record: Params): boolean {
  const neutral = neutralSections()[section] as Params;
  return Object.keys({ ...neutral, ...record }).some((k) => {
    if (k === 'channel' || k === 'band') return false;
    return !sameValue(record[k] ?? neutral[k], neutral[k]);
  });
}

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** A Levels edit with Black In kept below White In and White In above Black In. The gamma
 *  keeps the value its control delivers: its slider and wheel steps are finer than 0.01. */
export function levelsEdit(record: Params, member: string, value: number): Params {
  if (member === 'gamma') return Number.isFinite(value) ? { ...record, gamma: value } : record;
  const v = Math.round(value * 100) / 100;
  if (member === 'inBlack') return { ...record, inBlack: Math.min(Math.round(v), num(record.inWhite, 255) - 1) };
  if (member === 'inWhite') return { ...record, inWhite: Math.max(Math.round(v), num(record.inBlack, 0) + 1) };
  return { ...record, [member]: Math.round(v) };
}

const currentChannel = (record: Params): CurveChannel =>
  (CURVE_CHANNELS as readonly string[]).includes(record.channel as string) ? (record.channel as CurveChannel) : 'rgb';

const pointList = (v: unknown): CurvePoint[] | null => (Array.isArray(v) && v.length >= 2 ? (v as CurvePoint[]) : null);

/** The points of a channel: for the current channel the applied `points` (a document written
 *  with `points` alone holds no channel list, or an older one), for the others their own list. */
export function curvePoints(record: Params, channel: CurveChannel): CurvePoint[] {
  if (channel === currentChannel(record)) {
    const applied = pointList(record.points);
    if (applied) return applied;
  }
  return pointList(record[CURVE_LIST[channel]]) ?? DIAGONAL();
}

/** The channel chosen, its points copied into `points`; the curve left keeps its points in
 *  its own list. */
export function curveChannelSwitch(record: Params, channel: CurveChannel): Params {
  const left = currentChannel(record);
  return { ...record, [CURVE_LIST[left]]: curvePoints(record, left), channel, points: curvePoints(record, channel).map((p) => ({ ...p })) };
}

export function curveEdit(record: Params, points: CurvePoint[]): Params {
  return { ...record, [CURVE_LIST[currentChannel(record)]]: points, points };
}

export const CURVE_COLORS: Record<CurveChannel, string | undefined> = { rgb: undefined, r: '#ef4444', g: '#22c55e', b: '#3b82f6', l: '#9ca3af' };
