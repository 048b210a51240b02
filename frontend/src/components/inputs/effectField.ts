// Effect field records: where a field's values come from and how they are shaped.
export type FieldSourceKind = 'sourceAlpha' | 'sourceLuminance' | 'layerMask' | 'procedural' | 'asset';
export type FieldSemantic = 'depth' | 'height' | 'luminance' | 'edge' | 'opacity';

export interface ProceduralShape {
  kind: 'radial' | 'linear' | 'ellipse' | 'rectangle';
  [member: string]: unknown;
}

export interface FieldSource {
  kind: FieldSourceKind;
  [member: string]: unknown;
}

export interface EffectFieldRecord {
  semantic: FieldSemantic;
  source: FieldSource;
  invert: boolean;
  blackPoint: number;
  whitePoint: number;
  blurPx: number;
}

export const FIELD_SOURCE_OPTIONS: { value: FieldSourceKind | 'none'; label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'sourceAlpha', label: 'Source Alpha' },
  { value: 'sourceLuminance', label: 'Source Luminance' },
  { value: 'layerMask', label: 'Layer Mask' },
  { value: 'procedural', label: 'Procedural' },
  { value: 'asset', label: 'Image Map' },
];

export const SHAPE_OPTIONS = [
  { value: 'radial', label: 'Radial' },
  { value: 'linear', label: 'Linear' },
  { value: 'ellipse', label: 'Ellipse' },
  { value: 'rectangle', label: 'Rectangle' },
] as const;

export const MAP_FILTER_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff', 'svg'];

export function shapeDefaults(kind: ProceduralShape['kind']): ProceduralShape {
  switch (kind) {
    case 'radial':
      return { kind, center_x: 0.5, center_y: 0.5, radius: 0.5 };
    case 'linear':
      return { kind, angle: 0, offset: 0.5 };
    case 'ellipse':
      return { kind, center_x: 0.5, center_y: 0.5, radius_x: 0.5, radius_y: 0.5 };
    case 'rectangle':
      return { kind, center_x: 0.5, center_y: 0.5, width: 0.75, height: 0.75, roundness: 0 };
  }
}

export function sourceDefaults(kind: FieldSourceKind): FieldSource {
  if (kind === 'procedural') return { kind, shape: shapeDefaults('radial'), feather: 0.05 };
  if (kind === 'asset') return { kind, assetId: '', channel: 'luminance', fit: 'stretch' };
  return { kind };
}

// The field a semantic starts from: depth a centred radial shape, opacity the source alpha,
// the others the source luminance.
export function defaultFieldFor(semantic: FieldSemantic, invert = false): EffectFieldRecord {
  const source: FieldSource =
    semantic === 'depth'
      ? { kind: 'procedural', shape: shapeDefaults('radial'), feather: 0.05 }
      : semantic === 'opacity'
        ? { kind: 'sourceAlpha' }
        : { kind: 'sourceLuminance' };
  return { semantic, source, invert, blackPoint: 0, whitePoint: 1, blurPx: 0 };
}

// Fields an effect reads only when its parameters hold one. Every other field it always reads,
// taking a field of its own when the parameters hold none.
const OPTIONAL_FIELDS = new Set(['regionField']);
const absentDefaults = new Map<string, EffectFieldRecord>();

// The field the effect of sub-type `subType` reads under `path` while its parameters hold none,
// or undefined for a field it then goes without: the long shadow's caster is the inverted source
// luminance (dark pixels cast), any other field the default of its semantic. The same object for
// the same field, so that a row showing it is not drawn again.
export function absentFieldDefault(subType: string | undefined, path: string, semantic: FieldSemantic): EffectFieldRecord | undefined {
  if (OPTIONAL_FIELDS.has(path)) return undefined;
  const key = `${subType ?? ''}:${path}:${semantic}`;
  let field = absentDefaults.get(key);
  if (!field) {
    field =
      subType === 'long_shadow' && path === 'casterField'
        ? { ...defaultFieldFor(semantic, true), source: { kind: 'sourceLuminance' } }
        : defaultFieldFor(semantic);
    absentDefaults.set(key, field);
  }
  return field;
}

// A source choice rebuilds the field with that source's defaults; "none" removes the field.
export function withSource(
  field: EffectFieldRecord | undefined,
  semantic: FieldSemantic,
  kind: FieldSourceKind | 'none',
  defaultInvert: boolean,
): EffectFieldRecord | undefined {
  if (kind === 'none') return undefined;
  return { semantic: field?.semantic ?? semantic, source: sourceDefaults(kind), invert: defaultInvert, blackPoint: 0, whitePoint: 1, blurPx: 0 };
}

// Stored black and white points stay in 0..1, blur at least 0; non-finite numbers fall back.
export function sanitizeField(field: EffectFieldRecord): EffectFieldRecord {
  const unit = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : d);
  const blur = typeof field.blurPx === 'number' && Number.isFinite(field.blurPx) ? Math.max(0, field.blurPx) : 0;
  return { ...field, blackPoint: unit(field.blackPoint, 0), whitePoint: unit(field.whitePoint, 1), blurPx: blur };
}
