// The rules every automation method shares: argument readers, layer lookup, render scales,
// the unsaved-work guard, the keep-alive after slow waits, output paths, an effect's parameter
// schema, the parameter check and parameter paths.
import { invoke } from '../../bridge';
import { getPanelDefinition } from '../../components/effects/panelDefinitions';
import { controlFacts, displayScaleOf } from '../../config/controlCatalogue';
import type { CatalogueRecord } from '../../config/controlCatalogueTypes';
import { RENDER_SCALES } from '../../canvas/renderStateStore';
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { askDocumentMayGo } from '../../documents/projectActions';
import { findItem, useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import type { Params, RequestContext } from '../requests';
import { nativeWindowFacts } from '../windowFacts';

export type Handler = (params: Params, ctx: RequestContext) => Promise<unknown> | unknown;
export type MethodGroup = Record<string, Handler>;

// ---- argument readers -------------------------------------------------------------------

export function requiredText(p: Params, name: string): string {
  const v = p[name];
  if (typeof v !== 'string' || v.length === 0) throw new Error(`${name} must be a non-empty string`);
  return v;
}

export function requiredObject(p: Params, name: string): Params {
  const v = p[name];
  if (!isPlainObject(v)) throw new Error(`${name} must be an object`);
  return v;
}

export function requiredNumber(p: Params, name: string): number {
  const v = p[name];
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(`${name} must be a number`);
  return v;
}

export function requiredBoolean(p: Params, name: string): boolean {
  const v = p[name];
  if (typeof v !== 'boolean') throw new Error(`${name} must be a boolean`);
  return v;
}

/** A non-empty list of strings; entries that are not strings are left out. */
export function requiredIds(p: Params, name: string): string[] {
  const v = p[name];
  const ids = Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  if (ids.length === 0) throw new Error(`${name} must be a non-empty string array`);
  return ids;
}

export function optionalText(p: Params, name: string): string | undefined {
  const v = p[name];
  return typeof v === 'string' ? v : undefined;
}

export function optionalNumber(p: Params, name: string): number | undefined {
  const v = p[name];
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

export function isPlainObject(v: unknown): v is Params {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// ---- layers -----------------------------------------------------------------------------

/** A node anywhere in the layer tree (group and mask children included). */
export function findLayer(id: string): StackItem | null {
  return findItem(useLayerStackStore.getState().items, id);
}

export function requireLayer(id: string): StackItem {
  const item = findLayer(id);
  if (!item) throw new Error(`LAYER_NOT_FOUND: ${id}`);
  return item;
}

// ---- render scales ----------------------------------------------------------------------

/** One of the five preview qualities, else the current render scale. */
export function renderScaleOf(value: unknown): number {
  return (RENDER_SCALES as readonly unknown[]).includes(value) ? (value as number) : useRenderStateStore.getState().renderScale;
}

// ---- the unsaved-work guard, keep-alive, output paths ------------------------------------

/** What a method that replaces the document opens in its place. */
export type OpenedDocument = 'blank' | 'project' | 'example' | 'image' | 'video';

const OPENING: Record<OpenedDocument, { action?: string; locating: string }> = {
  blank: { locating: 'Finish locating the media source before creating another project.' },
  project: { action: 'Project load', locating: 'Finish locating the media source before opening another project.' },
  example: { action: 'Example load', locating: 'Finish locating the media source before opening another project.' },
  image: { action: 'Image load', locating: 'Finish locating the media source before opening another source.' },
  video: { locating: 'Finish locating the media source before opening another source.' },
};

/**
 * Runs the unsaved-changes prompt; "Cancel" fails with the action's text. While a missing source
 * is being located no document may replace this one: that refusal is the opening's own, not a cancel.
 */
export async function guardUnsavedWork(opening: OpenedDocument): Promise<void> {
  const { action, locating } = OPENING[opening];
  // The client is answered with the refusal; nothing is shown to the person.
  const answer = await askDocumentMayGo(locating, undefined, () => undefined);
  if (answer === 'locating') throw new Error(locating);
  if (answer === 'kept') throw new Error(action ? `${action} cancelled to protect unsaved changes` : 'CANCELLED: Unsaved work was kept');
}

/** After a slow wait: fails when the bridge no longer waits for this request. */
export async function keepAlive(ctx: RequestContext): Promise<void> {
  await invoke('begin_automation_request', { requestId: ctx.requestId });
}

/** Where the client may write: inside its save folders, or its artifacts folder without a path. */
export async function exportPath(ctx: RequestContext, path: unknown, basename: string, extension: string): Promise<string> {
  return invoke<string>('resolve_automation_export_path', {
    requestId: ctx.requestId,
    path: typeof path === 'string' && path.length > 0 ? path : null,
    basename,
    extension,
  });
}

/** The base name of a new artifact file: the client's `basename` when it gives one, else the method's own. */
export function outputBasename(p: Params, fallback: string): string {
  return typeof p.basename === 'string' && p.basename.length > 0 ? p.basename : fallback;
}

// ---- effect parameters ------------------------------------------------------------------

export const MAX_LIST_VALUES = 2048;
const FORBIDDEN_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

/** The sub-effect values of an effect type (the `effectType` options). */
export function subEffectValues(type: string): string[] {
  return Object.keys(getPanelDefinition(type)?.subEffectDefaults ?? {});
}

function probeItem(type: string, parameters: Params): StackItem {
  return { id: '', kind: 'effect', type, parameters };
}

function factsOf(type: string, parameters: Params, path: string): CatalogueRecord | null {
  try {
    return controlFacts(probeItem(type, parameters), path);
  } catch {
    return null;
  }
}

/**
 * A control's range and step as its parameter stores them: the catalogue gives them as the
 * control shows them, so a percent control's 0..100 is a stored 0..1 and a scaled slider's
 * bounds are divided by its display scale.
 */
function storedBounds(facts: CatalogueRecord | null): { min?: number; max?: number; step?: number } {
  if (!facts) return {};
  const scale = displayScaleOf(facts);
  const stored = (v: number | undefined) => (typeof v === 'number' ? v / scale : undefined);
  return { min: stored(facts.min), max: stored(facts.max), step: stored(facts.step) };
}

function optionValues(type: string, key: string, path: string, facts: CatalogueRecord | null): unknown[] | null {
  if (path === 'effectType') {
    const values = subEffectValues(type);
    return values.length ? values : null;
  }
  if (key.endsWith('Unit')) return ['%', 'px'];
  const options = facts?.options?.map((o) => o.value);
  return options && options.length ? options : null;
}

function kindOf(v: unknown): string {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'array';
  return typeof v;
}

/**
 * Checks given parameters key by key against the reference parameters of the effect; throws
 * with the first fault's text. `root` holds the whole parameter record (for control facts).
 */
export function checkParameters(type: string, given: Params, reference: Params, root: Params = reference, prefix = ''): void {
  for (const key of Object.keys(given)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (FORBIDDEN_KEYS.has(key) || !Object.prototype.hasOwnProperty.call(reference, key))
      throw new Error(`Unknown parameter ${path}; read effect details first`);
    const value = given[key];
    const ref = reference[key];
    if (key.endsWith('Unit')) {
      if (value !== '%' && value !== 'px') throw new Error(`Unknown unit for ${path}`);
      continue;
    }
    if (Array.isArray(value) && value.length > MAX_LIST_VALUES) throw new Error(`Too many values for ${path}`);
    if (value === null) {
      if (ref !== null) throw new Error(`${path} cannot be null`);
      continue;
    }
    if (ref === null || ref === undefined) continue;
    if (kindOf(value) !== kindOf(ref)) throw new Error(`Invalid type for ${path}`);
    if (isPlainObject(value)) {
      checkParameters(type, value, ref as Params, root, path);
      continue;
    }
    const facts = factsOf(type, root, path);
    if (typeof value === 'number') {
      const { min, max } = storedBounds(facts);
      const outside =
        !Number.isFinite(value) ||
        (min !== undefined && value < min) ||
        (max !== undefined && value > max) ||
        (facts?.discrete === true && !Number.isInteger(value));
      if (outside) throw new Error(`Value outside the supported range for ${path}`);
    }
    const options = optionValues(type, key, path, facts);
    if (options && !Array.isArray(value) && !options.includes(value)) throw new Error(`Unknown option for ${path}`);
  }
}

/** Objects merge member by member; every other value replaces. */
export function deepMerge(base: Params, patch: Params): Params {
  const out: Params = { ...base };
  for (const [k, v] of Object.entries(patch)) {
    if (FORBIDDEN_KEYS.has(k)) continue;
    out[k] = isPlainObject(v) && isPlainObject(base[k]) ? deepMerge(base[k] as Params, v) : structuredClone(v);
  }
  return out;
}

/** The JSON Schema of an effect's parameters, following its default parameters. */
export function parameterSchema(type: string, defaults: Params, root: Params = defaults, prefix = ''): Params {
  const properties: Params = {};
  for (const [key, value] of Object.entries(defaults)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (isPlainObject(value)) {
      properties[key] = parameterSchema(type, value, root, path);
      continue;
    }
    const facts = factsOf(type, root, path);
    const schema: Params = {};
    if (Array.isArray(value)) schema.type = 'array';
    else if (typeof value === 'number') schema.type = facts?.discrete ? 'integer' : 'number';
    else schema.type = value === null ? 'null' : typeof value;
    schema.default = value;
    const bounds = storedBounds(facts);
    if (bounds.min !== undefined) schema.minimum = bounds.min;
    if (bounds.max !== undefined) schema.maximum = bounds.max;
    if (bounds.step !== undefined) schema['x-step'] = bounds.step;
    const options = optionValues(type, key, path, facts);
    if (options) schema.enum = options;
    if (Array.isArray(value)) schema.maxItems = MAX_LIST_VALUES;
    properties[key] = schema;
  }
  return { type: 'object', additionalProperties: false, properties };
}

// ---- parameter paths --------------------------------------------------------------------

/** A dotted path into a node's record, without a leading "parameters." where the timeline keeps it. */
export function timelinePath(path: string): string {
  return path.startsWith('parameters.') ? path.slice(11) : path;
}

/** The value at a dotted path; a missing member or a forbidden key fails. */
export function valueAtPath(record: unknown, path: string): unknown {
  let at: unknown = record;
  for (const part of path.split('.')) {
    if (FORBIDDEN_KEYS.has(part) || at === null || typeof at !== 'object' || !Object.prototype.hasOwnProperty.call(at, part))
      throw new Error('Unknown parameter path');
    at = (at as Params)[part];
  }
  return at;
}

// ---- playback telemetry ------------------------------------------------------------------

/** Whether playback telemetry is recorded (switched by the measurement methods). */
export const playbackPerf = { enabled: false };

// ---- the window ------------------------------------------------------------------------

type ScreenFacts = Partial<Pick<Screen, 'availWidth' | 'availHeight'>> & { availLeft?: number; availTop?: number; label?: string };

/**
 * The monitor the page is shown on, as the page sees it: its name where the web view tells it,
 * its scale and its work area in physical pixels.
 */
function monitorState(scaleFactor: number | null) {
  const screen = (window as { screen?: ScreenFacts }).screen;
  if (!screen || typeof screen.availWidth !== 'number' || typeof screen.availHeight !== 'number') return null;
  const ratio = window.devicePixelRatio || 1;
  const px = (v: number | undefined) => Math.round((typeof v === 'number' && Number.isFinite(v) ? v : 0) * ratio);
  return {
    name: typeof screen.label === 'string' && screen.label ? screen.label : null,
    scaleFactor: scaleFactor ?? ratio,
    workArea: { x: px(screen.availLeft), y: px(screen.availTop), width: px(screen.availWidth), height: px(screen.availHeight) },
  };
}

const SURFACES = {
  editor: '.qv-editor',
  canvasArea: '.qv-canvas-area',
  canvas: '.qv-canvas-element',
  timeline: '.qv-timeline',
  timelineCanvas: '.qv-tl-lanes',
  keyframeEditor: '[data-tour-id="keyframe-editor"]',
} as const;

/** The rectangles of the page's main surfaces in CSS pixels (null for one not shown). */
function surfaceRects() {
  const out: Record<string, { x: number; y: number; width: number; height: number } | null> = {};
  for (const [name, selector] of Object.entries(SURFACES)) {
    const r = document.querySelector(selector)?.getBoundingClientRect();
    out[name] = r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
  }
  return out;
}

/**
 * The window as automation clients read it: the native window's facts (kept up to date from its
 * events, so reading them costs no round trip), the document's logical size, pixel ratio,
 * visibility and focus, the monitor and the rectangles of the main surfaces. The status adds `nativeFocus`.
 */
export function windowState() {
  const native = nativeWindowFacts();
  const mode = native.isFullscreen === true || document.fullscreenElement ? 'fullscreen' : native.isMaximized === true ? 'maximized' : 'windowed';
  return {
    mode,
    ...native,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    devicePixelRatio: window.devicePixelRatio,
    visibilityState: document.visibilityState,
    hasFocus: document.hasFocus(),
    monitor: monitorState(native.scaleFactor),
    surfaces: surfaceRects(),
  };
}

// ---- stores that record an error --------------------------------------------------------

/** Runs a store action and fails with the error the store recorded, if any. */
export async function checkedStoreCall<T>(
  run: () => Promise<T> | T,
  errorOf: () => string | null | undefined,
  fallback?: string,
  failed: (result: T) => boolean = () => false,
): Promise<T> {
  const result = await run();
  const error = errorOf();
  if (error) throw new Error(error);
  if (fallback && failed(result)) throw new Error(fallback);
  return result;
}
