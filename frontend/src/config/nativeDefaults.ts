// What the native parameter records fill in for keys a layer's parameters leave out, by
// effect type and sub-effect key. The JSON is written by the native side's record dump
// (qv_dump_parameter_records) and kept in step with it by a test of the native build.
import records from './nativeParameterDefaults.json';
import { candidatePanels, panelsOfType } from './controlCatalogue';
import type { CatalogueRecord } from './controlCatalogueTypes';

interface NativeEntry {
  record: string;
  defaults?: Record<string, unknown>;
  error?: string;
}

const NATIVE = records as unknown as Record<string, Record<string, NativeEntry>>;

/** The native record an item of `type` with sub-effect `sub` is read into, read from `{}`. */
export function nativeRecord(type: string, sub: string | undefined): Record<string, unknown> | undefined {
  const byKey = NATIVE[type];
  if (!byKey) return undefined;
  const entry = (sub !== undefined ? byKey[sub] : undefined) ?? byKey[''];
  return entry?.defaults;
}

/** The sub-effect keys with a native record of their own ("" for a type without them). */
export function nativeSubKeys(type: string): string[] {
  return Object.keys(NATIVE[type] ?? {});
}

/** The native value at a dotted path, or undefined when the record has no such member. */
export function nativeValueAt(record: Record<string, unknown>, path: string): unknown {
  let at: unknown = record;
  for (const segment of path.split('.')) {
    if (at === null || typeof at !== 'object' || !(segment in (at as object))) return undefined;
    at = (at as Record<string, unknown>)[segment];
  }
  return at;
}

/**
 * Whether a row shown in every mode of an umbrella panel belongs to the item's sub-effect:
 * false only when that sub-effect has a native record of its own and the record has no member
 * at the row's first path segment (nothing would read the value).
 */
export function rowBelongsToSubEffect(r: CatalogueRecord, type: string | undefined, sub: string | undefined): boolean {
  if (!type || sub === undefined) return true;
  const byKey = NATIVE[type];
  const entry = byKey?.[sub];
  if (!entry?.defaults || !byKey || Object.keys(byKey).length < 2) return true;
  const first = r.path.split('.')[0]!;
  return first in entry.defaults;
}

const SUB_CONDITION = /(?:subType|device|patternType|effect\.parameters\.effectType)\s*===\s*"([^"]*)"/g;
const TYPE_CONDITION = /EffectType\.([A-Z0-9_]+)/g;

/**
 * The native records a catalogue row edits: each effect type whose panels hold the row's panel,
 * and each sub-effect of that type whose candidate panels hold it and that the row's
 * conditions allow (rows without a sub-effect condition: every sub-effect).
 */
export function nativeTargets(r: CatalogueRecord): { type: string; sub: string; record: Record<string, unknown> }[] {
  const context = r.contexts.join(' ');
  const subs = [...context.matchAll(SUB_CONDITION)].map((m) => m[1]!);
  const namedTypes = [...context.matchAll(TYPE_CONDITION)].map((m) => m[1]!.toLowerCase());
  const out: { type: string; sub: string; record: Record<string, unknown> }[] = [];
  for (const type of Object.keys(NATIVE)) {
    if (!panelsOfType(type).includes(r.panel)) continue;
    if (namedTypes.length > 0 && !namedTypes.includes(type)) continue;
    for (const sub of nativeSubKeys(type)) {
      if (sub !== '' && !candidatePanels(type, sub).includes(r.panel)) continue;
      if (sub !== '' && subs.length > 0 && !subs.includes(sub)) continue;
      const record = NATIVE[type]![sub]!.defaults;
      if (record) out.push({ type, sub, record });
    }
  }
  return out;
}

const sameValue = (a: unknown, b: unknown) =>
  typeof a === 'number' && typeof b === 'number'
    ? Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a))
    : typeof a === 'string' && typeof b === 'string' && a.startsWith('#')
      ? a.toLowerCase() === b.toLowerCase()
      : a === b;

export { sameValue as sameNativeValue };

/**
 * The default the native records give a row: the scalar its records hold at the row's path
 * when they all agree (null and absent members give nothing: the effect then chooses its
 * own value); `conflict` when they disagree.
 */
export function nativeDefaultOf(r: CatalogueRecord): { value?: unknown; conflict?: unknown[] } {
  const values: unknown[] = [];
  for (const t of nativeTargets(r)) {
    const v = nativeValueAt(t.record, r.path);
    if (v === undefined || v === null || typeof v === 'object') continue;
    if (!values.some((o) => sameValue(o, v))) values.push(v);
  }
  if (values.length === 0) return {};
  return values.length === 1 ? { value: values[0] } : { conflict: values };
}
