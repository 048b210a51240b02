// What the native parameter records fill in for keys a layer's parameters leave out, by
// effect type and sub-effect key. The JSON is written by the native side's record dump
// (qv_dump_parameter_records) and kept in step with it by a test of the native build. The
// dump writes an integer member as a whole number ("assetHeight":0) and a floating-point one
// with a fraction ("rotate":0.0), so the text also tells which members the native reader
// takes as integers only.
import text from './nativeParameterDefaults.json?raw';
import { candidatePanels, panelsOfType } from './controlCatalogue';
import type { CatalogueRecord } from './controlCatalogueTypes';

interface NativeEntry {
  record: string;
  defaults?: Record<string, unknown>;
  error?: string;
}

const NATIVE = JSON.parse(text) as Record<string, Record<string, NativeEntry>>;

/**
 * The dotted paths of the members written as whole numbers in each record's defaults, by
 * effect type and then sub-effect key. Read from the text: a parsed number no longer shows
 * whether it was written with a fraction.
 */
function scanIntegerMembers(source: string): Map<string, Map<string, Set<string>>> {
  const out = new Map<string, Map<string, Set<string>>>();
  const path: (string | number)[] = [];
  const kinds: ('object' | 'array')[] = [];
  let key: string | null = null;
  const note = (literal: string) => {
    // [type, sub, "defaults", ...member]
    if (!/^-?\d+$/.test(literal) || path.length < 4 || path[2] !== 'defaults') return;
    const [type, sub] = [String(path[0]), String(path[1])];
    let bySub = out.get(type);
    if (!bySub) out.set(type, (bySub = new Map()));
    let members = bySub.get(sub);
    if (!members) bySub.set(sub, (members = new Set()));
    members.add(path.slice(3).join('.'));
  };
  // Before a value inside an object the path ends with its key; inside an array, its index.
  const enter = () => {
    const kind = kinds[kinds.length - 1];
    if (kind === 'object') path.push(key ?? '');
    else if (kind === 'array') path.push(0);
  };
  const leave = () => {
    if (kinds.length) path.pop();
  };
  let i = 0;
  let expectKey = false;
  while (i < source.length) {
    const c = source[i]!;
    if (c === '"') {
      let j = i + 1;
      while (j < source.length && source[j] !== '"') j += source[j] === '\\' ? 2 : 1;
      const s = JSON.parse(source.slice(i, j + 1)) as string;
      if (expectKey) key = s;
      else {
        enter();
        leave();
      }
      i = j + 1;
      continue;
    }
    if (c === '{' || c === '[') {
      enter();
      kinds.push(c === '{' ? 'object' : 'array');
      expectKey = c === '{';
    } else if (c === '}' || c === ']') {
      kinds.pop();
      leave();
      expectKey = false;
    } else if (c === ':') {
      expectKey = false;
    } else if (c === ',') {
      const kind = kinds[kinds.length - 1];
      if (kind === 'array') path[path.length - 1] = (path[path.length - 1] as number) + 1;
      expectKey = kind === 'object';
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      const m = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/.exec(source.slice(i, i + 40))!;
      enter();
      note(m[0]);
      leave();
      i += m[0].length;
      continue;
    }
    i += 1;
  }
  return out;
}

let integerMembers: Map<string, Map<string, Set<string>>> | null = null;

/**
 * Whether the native record of an item of `type` with sub-effect `sub` reads the member at
 * `path` as an integer only (a fraction there fails the whole layer's parameters).
 */
export function isNativeIntegerMember(type: string, sub: string | undefined, path: string): boolean {
  integerMembers ??= scanIntegerMembers(text);
  const bySub = integerMembers.get(type);
  if (!bySub || !NATIVE[type]) return false;
  const entry = sub !== undefined && NATIVE[type]![sub] ? sub : '';
  return bySub.get(entry)?.has(path) ?? false;
}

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
