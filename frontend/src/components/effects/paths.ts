// Dotted paths inside parameter records ("levels.gamma", "shapes.2.color").
export type Params = Record<string, unknown>;

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function getPath(obj: unknown, path: string): unknown {
  let cur: unknown = obj;
  for (const seg of path.split('.')) {
    if (Array.isArray(cur)) cur = cur[Number(seg)];
    else if (isRecord(cur)) cur = cur[seg];
    else return undefined;
  }
  return cur;
}

// A copy of obj with the value at path replaced (containers on the way are copied).
export function setPath<T>(obj: T, path: string, value: unknown): T {
  const segs = path.split('.');
  const write = (cur: unknown, i: number): unknown => {
    const seg = segs[i]!;
    const last = i === segs.length - 1;
    if (Array.isArray(cur)) {
      const copy = [...cur];
      const k = Number(seg);
      copy[k] = last ? value : write(copy[k], i + 1);
      return copy;
    }
    const base = isRecord(cur) ? { ...cur } : {};
    base[seg] = last ? value : write(base[seg], i + 1);
    return base;
  };
  return write(obj, 0) as T;
}

export function deletePath<T>(obj: T, path: string): T {
  const segs = path.split('.');
  const parent = segs.length > 1 ? getPath(obj, segs.slice(0, -1).join('.')) : obj;
  if (!isRecord(parent) || !(segs[segs.length - 1]! in parent)) return obj;
  const { [segs[segs.length - 1]!]: _gone, ...rest } = parent;
  return segs.length > 1 ? setPath(obj, segs.slice(0, -1).join('.'), rest) : (rest as T);
}

// JSON text with object keys sorted, so key order is never a difference.
export function stableJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(stableJson).join(',')}]`;
  if (isRecord(v))
    return `{${Object.keys(v)
      .filter((k) => v[k] !== undefined)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${stableJson(v[k])}`)
      .join(',')}}`;
  return JSON.stringify(v) ?? 'null';
}

export function sameValue(a: unknown, b: unknown): boolean {
  return stableJson(a) === stableJson(b);
}

// The leaf paths where next differs from base: nested records member by member, lists and
// scalars whole. A member missing from next is no change.
export function changedLeafPaths(base: unknown, next: Params, prefix = ''): string[] {
  const out: string[] = [];
  for (const key of Object.keys(next)) {
    const path = prefix ? `${prefix}.${key}` : key;
    const a = isRecord(base) ? base[key] : undefined;
    const b = next[key];
    if (isRecord(a) && isRecord(b)) out.push(...changedLeafPaths(a, b, path));
    else if (!sameValue(a, b)) out.push(path);
  }
  return out;
}

// The leaf paths of a record (lists count as leaves).
export function leafPaths(obj: unknown, prefix = ''): string[] {
  if (!isRecord(obj)) return prefix ? [prefix] : [];
  const out: string[] = [];
  for (const key of Object.keys(obj)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (isRecord(obj[key])) out.push(...leafPaths(obj[key], path));
    else out.push(path);
  }
  return out;
}
