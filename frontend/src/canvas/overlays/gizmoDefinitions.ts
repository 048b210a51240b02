// Which layers carry a transform box and where their content box lies (canvas fractions).
import { withPercentExtents } from '../../components/effects/shape/shapeModel';
import { readIndexedList } from '../../components/effects/warp/pointLists';
import type { StackItem } from '../../stores/layerStackStore';
import { readTransform, rotateVec, WHOLE_CANVAS, type Box, type Size, type TransformRecord, type Vec } from './geometry';

export const TRANSFORM_PATH = 'transform';

export interface GizmoDefinition {
  label: string;
  box: Box;
  lockAspect: boolean;
  keepInside: boolean;
  /** Text corners change the font size instead of the scale. */
  fontCorners: boolean;
}

type Params = Record<string, unknown>;
const num = (v: unknown, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
export const paramsOf = (item: StackItem): Params =>
  item.parameters && typeof item.parameters === 'object' ? (item.parameters as Params) : {};

/** An asset of `w` x `h` fitted into the canvas and centred; the whole canvas when unknown. */
export function fittedBox(w: number, h: number, canvas: Size): Box {
  if (!(w > 0) || !(h > 0) || !(canvas.width > 0) || !(canvas.height > 0)) return WHOLE_CANVAS;
  const s = Math.min(canvas.width / w, canvas.height / h);
  const fw = (w * s) / canvas.width;
  const fh = (h * s) / canvas.height;
  return { minX: (1 - fw) / 2, minY: (1 - fh) / 2, maxX: (1 + fw) / 2, maxY: (1 + fh) / 2 };
}

/** A measured text block; `paramsFingerprint` names the parameters it was measured with. */
export interface MeasuredTextBlock {
  widthNorm: number;
  heightNorm: number;
  paramsFingerprint?: string;
}

// A 32-bit float with four decimals, as the renderer writes the numbers of its fingerprint
// (an exact half goes to the even digit); null for what it would write otherwise.
function fourDecimals(v: number): string | null {
  const x = Math.fround(v);
  if (!Number.isFinite(x) || Math.abs(x) >= 1e21) return null;
  // Exact: a 24-bit significand times 10000.
  const scaled = Math.abs(x) * 10000;
  const whole = Math.floor(scaled);
  if (scaled - whole !== 0.5) return x.toFixed(4);
  const even = (whole % 2 === 0 ? whole : whole + 1) / 10000;
  return `${x < 0 ? '-' : ''}${even.toFixed(4)}`;
}

// The renderer's fingerprint of the text parameters that shape the block (the record's
// defaults for absent members), split around the font size: [before, size, after].
function textFingerprintParts(p: Params): [string, string | null, string] | null {
  const text = (k: string, d: string) => (typeof p[k] === 'string' ? (p[k] as string) : d);
  const f32 = (k: string, d: number) => fourDecimals(typeof p[k] === 'number' ? (p[k] as number) : d);
  const flag = (k: string) => (p[k] === true ? 'true' : 'false');
  const w = typeof p.weight === 'number' && Number.isFinite(p.weight) ? p.weight : 400;
  const weight = Math.min(4294967295, Math.max(0, Math.sign(w) * Math.round(Math.abs(w))));
  const rest = [text('fontSizeUnit', 'px'), f32('tracking', 0), flag('italic'), String(weight), f32('lineHeight', 1.2), text('letterCase', 'none'), text('textAlign', 'left'), flag('underline'), flag('strikethrough'), f32('baselineShift', 0)];
  if (rest.some((r) => r === null)) return null;
  return [`${text('text', '')}\t${text('fontFamily', '')}\t`, f32('fontSizePx', 64), `\t${rest.join('\t')}`];
}

/**
 * The measured block of a text layer as it stands now: the measurement of these parameters
 * (or of `shown`, the parameters of the picture on show), taken from the latest measurement or
 * from `earlier` ones, else the latest rescaled when only the font size differs; null when it
 * was measured for other parameters. A measurement without a fingerprint is taken as it is.
 */
export function currentTextMeasurement(
  p: Params,
  measured: MeasuredTextBlock | null | undefined,
  shown?: Params,
  earlier: readonly MeasuredTextBlock[] = [],
): MeasuredTextBlock | null {
  if (!measured) return null;
  const fingerprint = measured.paramsFingerprint;
  if (fingerprint === undefined) return measured;
  const parts = textFingerprintParts(p);
  if (!parts) return null;
  const [before, size, after] = parts;
  const candidates = [measured, ...earlier];
  const exact = (q: [string, string | null, string] | null) => {
    if (!q || q[1] === null) return null;
    const wanted = q[0] + q[1] + q[2];
    return candidates.find((m) => m.paramsFingerprint === wanted) ?? null;
  };
  const own = exact(parts);
  if (own) return own;
  const onShow = shown && shown !== p ? exact(textFingerprintParts(shown)) : null;
  if (onShow) return onShow;
  if (size === null || fingerprint.length < before.length + after.length || !fingerprint.startsWith(before) || !fingerprint.endsWith(after)) return null;
  const measuredSize = fingerprint.slice(before.length, fingerprint.length - after.length);
  if (!/^-?\d+\.\d{4}$/.test(measuredSize)) return null;
  const ratio = Number(size) / Number(measuredSize);
  if (!(ratio > 0) || !Number.isFinite(ratio)) return null;
  return { widthNorm: measured.widthNorm * ratio, heightNorm: measured.heightNorm * ratio, paramsFingerprint: before + size + after };
}

/** The text block's size as canvas fractions: measured, else estimated from the lines. */
export function textBlockSize(p: Params, canvas: Size, measured?: MeasuredTextBlock | null): { w: number; h: number } {
  if (measured && measured.widthNorm > 0 && measured.heightNorm > 0) return { w: measured.widthNorm, h: measured.heightNorm };
  const size = num(p.fontSizePx, 64);
  const lines = String(typeof p.text === 'string' ? p.text : '').split('\n');
  const longest = Math.max(1, ...lines.map((l) => l.length));
  const w = longest * 0.55 * size + num(p.tracking) * Math.max(0, longest - 1);
  const h = lines.length * num(p.lineHeight, 1.2) * size;
  return { w: w / canvas.width, h: h / canvas.height };
}

/** The text block placed by the text anchor ("center", "top_left", "bottom" and so on). The
 *  renderer turns and scales the text about that anchor point, never about the transform's
 *  anchor, so the box pivots there too. */
export function textBox(p: Params, canvas: Size, measured?: MeasuredTextBlock | null): Box {
  const { w, h } = textBlockSize(p, canvas, measured);
  const anchor = typeof p.anchor === 'string' ? p.anchor : 'center';
  const fx = /left/.test(anchor) ? 0 : /right/.test(anchor) ? 1 : 0.5;
  const fy = /top/.test(anchor) ? 0 : /bottom/.test(anchor) ? 1 : 0.5;
  const left = 0.5 - fx * w;
  const top = 0.5 - fy * h;
  return { minX: left, minY: top, maxX: left + w, maxY: top + h, pivot: { x: fx, y: fy } };
}

const CROP_ASPECTS: Record<string, number> = { '1:1': 1, '4:3': 4 / 3, '3:2': 3 / 2, '16:9': 16 / 9, '5:4': 5 / 4, '21:9': 21 / 9, '2:1': 2 };

/** That composition centred on the canvas, the box of its Free Transform; translation moves in its size. */
export function compositionBox(ratio: Vec): Box {
  return { minX: (1 - ratio.x) / 2, minY: (1 - ratio.y) / 2, maxX: (1 + ratio.x) / 2, maxY: (1 + ratio.y) / 2, translateScale: { ...ratio } };
}

/** `compositionRatio`: for a Free Transform, how much of the canvas a smaller preceding composition fills. */
export function gizmoDefinition(
  item: StackItem,
  canvas: Size,
  measuredText?: MeasuredTextBlock | null,
  compositionRatio?: Vec | null,
): GizmoDefinition | null {
  if (item.kind !== 'effect') return null;
  const p = paramsOf(item);
  const base = { lockAspect: false, keepInside: false, fontCorners: false };
  switch (item.type) {
    case 'image':
      return { ...base, label: 'Image', box: fittedBox(num(p.assetWidth), num(p.assetHeight), canvas) };
    case 'ai_image':
    case 'ai_video':
      return { ...base, label: item.type === 'ai_image' ? 'AI Image' : 'AI Video', box: fittedBox(num(p.assetWidth), num(p.assetHeight), canvas) };
    case 'ai_outpaint':
      if (p.outputMode === 'image') return null;
      return { ...base, label: 'AI Outpaint', box: fittedBox(num(p.outpaintSourceWidth), num(p.outpaintSourceHeight), canvas), lockAspect: p.lockAspect === true };
    case 'crop': {
      const preset = typeof p.aspectRatioPreset === 'string' ? p.aspectRatioPreset : 'freeform';
      return { ...base, label: 'Crop', box: WHOLE_CANVAS, keepInside: true, lockAspect: preset in CROP_ASPECTS };
    }
    case 'translate': {
      const box = compositionRatio ? compositionBox(compositionRatio) : WHOLE_CANVAS;
      const flip = { x: p.flipHorizontal === true ? -1 : 1, y: p.flipVertical === true ? -1 : 1 };
      return { ...base, label: 'Transform', box: flip.x === 1 && flip.y === 1 ? box : { ...box, flip } };
    }
    case 'text':
      return { ...base, label: 'Text', box: textBox(p, canvas, measuredText), lockAspect: true, fontCorners: true };
    default:
      return null;
  }
}

export function transformOf(item: StackItem): TransformRecord {
  return readTransform(paramsOf(item)[TRANSFORM_PATH]);
}

/** The composition-grid lines of a crop box (fractions of the box). */
export function cropGridLines(kind: unknown): number[] {
  if (kind === 'thirds') return [1 / 3, 2 / 3];
  if (kind === 'golden') return [0.381966, 0.618034];
  if (kind === 'grid') return [0.25, 0.5, 0.75];
  return [];
}

// ---- shapes -------------------------------------------------------------------------------

export interface ShapeGeometry {
  /** The anchor point in canvas pixels. */
  x: number;
  y: number;
  width: number;
  height: number;
  anchorX: number;
  anchorY: number;
  rotation: number;
}

const px = (value: unknown, unit: unknown, basis: number) => (unit === '%' ? (num(value) / 100) * basis : num(value));

export function shapeGeometry(s: Params, canvas: Size): ShapeGeometry {
  return {
    x: px(s.x, s.xUnit, canvas.width),
    y: px(s.y, s.yUnit, canvas.height),
    width: px(s.width, s.widthUnit, canvas.width),
    height: px(s.height, s.heightUnit, canvas.height),
    anchorX: num(s.anchorX, 0.5),
    anchorY: num(s.anchorY, 0.5),
    rotation: num(s.rotation),
  };
}

/** The rotated corners of a shape's box in canvas pixels. */
export function shapeCorners(g: ShapeGeometry): Vec[] {
  const w = Math.abs(g.width);
  const h = Math.abs(g.height);
  return [
    { x: -g.anchorX * w, y: -g.anchorY * h },
    { x: (1 - g.anchorX) * w, y: -g.anchorY * h },
    { x: (1 - g.anchorX) * w, y: (1 - g.anchorY) * h },
    { x: -g.anchorX * w, y: (1 - g.anchorY) * h },
  ].map((c) => {
    const r = rotateVec(c, g.rotation);
    return { x: g.x + r.x, y: g.y + r.y };
  });
}

/**
 * Reads `shapes`, also when stored as an object keyed by indices; a position or size stored
 * without its unit is the old canvas fraction, read as the panel reads it.
 */
export function readShapes(value: unknown): Params[] {
  return (readIndexedList(value).filter((s) => s && typeof s === 'object') as Params[]).map(withPercentExtents);
}
