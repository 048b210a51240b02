// The selection tools as plain functions: lasso simplification, the regions of the select
// effect, the quick mask tint, and the Smart Select update with its cache keys.
import type { Size, Vec } from './geometry';

type Params = Record<string, unknown>;

export const LASSO_TOLERANCE = 0.003;
export const POLYGON_CLOSE_PX = 12;
export const QUICK_MASK_DELAY_MS = 33;

function distanceToSegment(p: Vec, a: Vec, b: Vec): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

/** Ramer-Douglas-Peucker simplification of a path. */
export function simplifyPath(points: Vec[], tolerance: number): Vec[] {
  if (points.length < 3) return points.slice();
  const keep = new Array<boolean>(points.length).fill(false);
  keep[0] = true;
  keep[points.length - 1] = true;
  const stack: [number, number][] = [[0, points.length - 1]];
  while (stack.length) {
    const [lo, hi] = stack.pop()!;
    let worst = -1;
    let at = -1;
    for (let i = lo + 1; i < hi; i++) {
      const d = distanceToSegment(points[i]!, points[lo]!, points[hi]!);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    if (at >= 0 && worst > tolerance) {
      keep[at] = true;
      stack.push([lo, at], [at, hi]);
    }
  }
  return points.filter((_, i) => keep[i]);
}

function randomBase36(n: number): string {
  let s = '';
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export type RegionType = 'wand' | 'polygon' | 'magnetic_polygon';

/** The tool of a select layer, from its sub-effect. */
export function selectTool(effectType: unknown): 'wand' | 'lasso' | 'polygon' | 'magnetic' {
  if (effectType === 'lasso') return 'lasso';
  if (effectType === 'polygonal' || effectType === 'polygonal_lasso') return 'polygon';
  if (effectType === 'magnetic' || effectType === 'magnetic_lasso') return 'magnetic';
  return 'wand';
}

export function wandRegion(at: Vec, layer: Params, subtract: boolean): Params {
  return {
    id: `region-${Date.now()}-${randomBase36(9)}`,
    op: subtract ? 'subtract' : 'add',
    regionType: 'wand',
    points: [],
    seedX: at.x,
    seedY: at.y,
    tolerance: typeof layer.tolerance === 'number' ? layer.tolerance : 32,
    contiguous: layer.contiguous !== false,
  };
}

/**
 * A lasso region from the collected path (canvas fractions); null for fewer than three
 * points. `simplify` applies to the freehand and magnetic lassos.
 */
export function pathRegion(points: Vec[], type: Exclude<RegionType, 'wand'>, subtract: boolean, simplify: boolean): Params | null {
  if (points.length < 3) return null;
  const path = simplify ? simplifyPath(points, LASSO_TOLERANCE) : points;
  if (path.length < 3) return null;
  return {
    id: `region-${Date.now()}-${randomBase36(9)}`,
    op: subtract ? 'subtract' : 'add',
    regionType: type,
    points: path.map((p) => ({ x: p.x, y: p.y })),
    seedX: 0,
    seedY: 0,
    tolerance: 0,
    contiguous: false,
  };
}

/** A polygonal-lasso click closes the polygon within 12 px of its first vertex (three or more). */
export function closesPolygon(vertices: Vec[], click: Vec, toScreenPx: (f: Vec) => Vec): boolean {
  if (vertices.length < 3) return false;
  const a = toScreenPx(vertices[0]!);
  const b = toScreenPx(click);
  return Math.hypot(a.x - b.x, a.y - b.y) <= POLYGON_CLOSE_PX;
}

// ---- quick mask ---------------------------------------------------------------------------

/** The tint's alpha for a coverage byte: excluded areas up to half red. */
export const maskAlpha = (coverage: number) => Math.round((1 - coverage / 255) * 0.5 * 255);

/** Reads the mask answer: width, height (u32 little-endian) and one coverage byte per pixel. */
export function readMaskBytes(data: ArrayBuffer | Uint8Array | number[]): { width: number; height: number; coverage: Uint8Array } | null {
  const bytes = data instanceof Uint8Array ? data : Array.isArray(data) ? Uint8Array.from(data) : new Uint8Array(data);
  if (bytes.length < 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  if (width === 0 || height === 0 || bytes.length - 8 < width * height) return null;
  return { width, height, coverage: bytes.subarray(8, 8 + width * height) };
}

export function maskTint(mask: { width: number; height: number; coverage: Uint8Array }): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(mask.width * mask.height * 4);
  for (let i = 0; i < mask.width * mask.height; i++) {
    out[i * 4] = 255;
    out[i * 4 + 3] = maskAlpha(mask.coverage[i]!);
  }
  return out;
}

// ---- Smart Select ---------------------------------------------------------------------------

export const SAM_CACHE_ERROR = 'SMART_MASK_SAM_CACHE:';
export const SAM_CANCELLED = 'SMART_MASK_CANCELLED:';

let smartSelectRequests = 0;
/**
 * The id of a new Smart Select request, counted from 1. The panel's runs and the canvas pins
 * count on this one counter: the host cancels by id, so two runs under one id would let the
 * panel's Cancel stop the other one.
 */
export const nextSmartSelectRequestId = () => ++smartSelectRequests;

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function clampPin(p: Params): Params {
  const c = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5);
  return { ...p, op: 'add', x: c(p.x), y: c(p.y) };
}

export interface SmartSelectDeps {
  /** Renders the stack below the layer at scale 1 and answers it as PNG in base64. */
  renderBelowPng: () => Promise<string>;
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  requestId: () => string | number;
}

export interface SmartSelectKeys {
  prepared: string;
  asset: string;
}

const round6 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v * 1e6) / 1e6 : 0);

/** The cache key of a matte: the upstream identity and the model, for pins also the pins. */
export function matteKeyText(upstreamHash: string, modelId: string, prompts: Params[] | null): string {
  const key: Params = { upstreamHash, modelId };
  if (prompts) {
    key.selectionMode = 'sam';
    key.prompts = prompts.map((p) => ({ op: 'add', x: round6(p.x), y: round6(p.y) }));
  }
  return JSON.stringify(key);
}

export async function smartSelectKeys(upstreamHash: string, modelId: string, prompts: Params[]): Promise<SmartSelectKeys> {
  return {
    prepared: await sha256Hex(JSON.stringify([upstreamHash, modelId])),
    asset: matteKeyText(upstreamHash, modelId, prompts),
  };
}

/**
 * Prepares (when the prepared key is not the one stored) and predicts; a cache miss on the
 * native side ("SMART_MASK_SAM_CACHE:") prepares again and predicts once more.
 */
export async function prepareAndPredict(
  deps: SmartSelectDeps,
  modelId: string,
  keys: SmartSelectKeys,
  prompts: Params[],
  storedPreparedKey: string | null,
): Promise<{ answer: Record<string, unknown>; preparedKey: string }> {
  const prepare = async () => {
    const imageB64 = await deps.renderBelowPng();
    await deps.invoke('smart_mask_sam_prepare', { request: { modelId, imageB64, cacheKey: keys.prepared, requestId: deps.requestId() } });
  };
  const predict = async () =>
    (await deps.invoke('smart_mask_sam_predict', {
      request: { modelId, cacheKey: keys.prepared, assetCacheKey: keys.asset, prompts, requestId: deps.requestId() },
    })) as Record<string, unknown>;
  if (storedPreparedKey !== keys.prepared) await prepare();
  try {
    return { answer: await predict(), preparedKey: keys.prepared };
  } catch (error) {
    if (!String(error).startsWith(SAM_CACHE_ERROR) && !(typeof error === 'object' && String((error as Error).message).startsWith(SAM_CACHE_ERROR))) throw error;
    await prepare();
    return { answer: await predict(), preparedKey: keys.prepared };
  }
}

/**
 * The result members of a layer from a matte answer: its asset id, and the size, file name and
 * type of the stored asset, which the answer gives in `assetMeta`.
 */
export function matteResult(answer: Record<string, unknown>): Params {
  const meta = (typeof answer.assetMeta === 'object' && answer.assetMeta !== null ? answer.assetMeta : answer) as Record<string, unknown>;
  return { assetId: answer.assetId ?? null, assetWidth: meta.width ?? null, assetHeight: meta.height ?? null, assetFilename: meta.filename ?? null, assetMime: meta.mime ?? null };
}

export function smartSelectFailureText(error: unknown): string | null {
  const message = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  if (message.startsWith(SAM_CANCELLED)) return null;
  return `Smart Select failed: ${message}`;
}

/** Canvas fractions of a click on the displayed canvas. */
export function clickFraction(p: Vec, canvas: Size): Vec {
  return { x: p.x / canvas.width, y: p.y / canvas.height };
}
