// Writing a sampled value into a record by its dotted parameter path. Paths come from project
// files and automation as well as from the panels, so a path is followed only through plain
// member names, arrays never grow past MAX_PATH_ARRAY_LENGTH (the native path writer's bound)
// and the names that reach an object's prototype write nothing.

export const MAX_PATH_ARRAY_LENGTH = 65536;
const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);
const CHANNELS: Record<string, number> = { $red: 0, $green: 1, $blue: 2, $alpha: 3 };

type Rec = Record<string, unknown>;

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function indexOf(seg: string): number | null {
  return /^\+?\d+$/.test(seg) ? Number(seg.replace('+', '')) : null;
}

/** Whether two parameter paths name the same value or one lies inside the other. */
export function relatedPaths(a: string, b: string): boolean {
  return a === b || a.startsWith(`${b}.`) || b.startsWith(`${a}.`);
}

export function isChannelPath(path: string): boolean {
  const last = path.slice(path.lastIndexOf('.') + 1);
  return last in CHANNELS;
}

/** True when no segment of the path can reach an object's prototype. */
export function isSafePath(path: string): boolean {
  return path.split('.').every((s) => s !== '' && !FORBIDDEN.has(s));
}

function channelByte(channel: number, v: number): number {
  const scaled = channel === 3 ? v * 255 : v;
  return Math.min(255, Math.max(0, Math.sign(scaled) * Math.round(Math.abs(scaled))));
}

/** The colour text with one channel replaced, as "#rrggbb" or "#rrggbbaa"; null when malformed. */
export function setHexChannel(colour: string, channel: number, value: number): string | null {
  if (!Number.isFinite(value) || !/^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(colour)) return null;
  let digits = colour.slice(1);
  if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
  const hadAlpha = digits.length === 8;
  const c = [0, 0, 0, 255];
  for (let k = 0; k < digits.length / 2; k += 1) c[k] = parseInt(digits.slice(2 * k, 2 * k + 2), 16);
  c[channel] = channelByte(channel, value);
  const count = channel === 3 || hadAlpha ? 4 : 3;
  return `#${c
    .slice(0, count)
    .map((b) => b.toString(16).padStart(2, '0'))
    .join('')}`;
}

function writeChannel(obj: Rec, key: string, channel: number, value: unknown): void {
  if (typeof value !== 'number' || !Number.isFinite(value)) return;
  const cur = obj[key];
  if (Array.isArray(cur)) {
    if ((cur.length === 3 || cur.length === 4) && channel < cur.length) {
      const next = [...cur];
      next[channel] = channelByte(channel, value);
      obj[key] = next;
    }
  } else if (typeof cur === 'string') {
    const s = setHexChannel(cur, channel, value);
    if (s !== null) obj[key] = s;
  }
}

function objectToArray(obj: Rec, index: number): unknown[] | null {
  let largest = index;
  const kept = new Map<number, unknown>();
  for (const [k, v] of Object.entries(obj)) {
    const i = indexOf(k);
    if (i === null) continue;
    if (i >= MAX_PATH_ARRAY_LENGTH) return null;
    kept.set(i, v);
    largest = Math.max(largest, i);
  }
  const out: unknown[] = new Array(largest + 1).fill(1);
  for (const [i, v] of kept) out[i] = v;
  return out;
}

/**
 * Writes `value` at `segments` inside `obj`, which the caller owns (containers on the way are
 * copied before they change, so the source record is never touched).
 */
function write(obj: Rec, s: string[], value: unknown): void {
  if (s.length === 1) {
    obj[s[0]] = value;
    return;
  }
  if (s.length === 2 && s[1] in CHANNELS) {
    writeChannel(obj, s[0], CHANNELS[s[1]], value);
    return;
  }
  const index = indexOf(s[1]);
  if (index !== null) {
    const past = index >= MAX_PATH_ARRAY_LENGTH;
    const cur = obj[s[0]];
    let array: unknown[];
    if (cur === undefined) {
      if (past) return;
      array = [];
    } else if (isRecord(cur)) {
      if (past) return;
      const made = objectToArray(cur, index);
      if (!made) return;
      array = made;
    } else if (Array.isArray(cur)) {
      array = [...cur];
    } else return;
    if (s.length === 2) {
      if (array.length <= index) {
        if (past) return;
        while (array.length <= index) array.push(1);
      }
      array[index] = value;
      obj[s[0]] = array;
      return;
    }
    const el = array[index];
    if (index < array.length && isRecord(el)) {
      const copy = { ...el };
      write(copy, s.slice(2), value);
      array[index] = copy;
    }
    obj[s[0]] = array;
    return;
  }
  const cur = obj[s[0]];
  if (cur === undefined) {
    const made: Rec = {};
    write(made, s.slice(1), value);
    obj[s[0]] = made;
  } else if (isRecord(cur)) {
    const copy = { ...cur };
    write(copy, s.slice(1), value);
    obj[s[0]] = copy;
  }
}

/** `record` with `value` written at `path` (a new object; unchanged when the path is unsafe). */
export function withPathValue<T extends Rec>(record: T, path: string, value: unknown): T {
  if (!isSafePath(path)) return record;
  const out = { ...record } as Rec;
  write(out, path.split('.'), value);
  return out as T;
}

export function readPath(record: unknown, path: string): unknown {
  let cur = record;
  for (const seg of path.split('.')) {
    if (FORBIDDEN.has(seg) || cur === null || typeof cur !== 'object') return undefined;
    if (!Object.prototype.hasOwnProperty.call(cur, seg)) return undefined;
    cur = (cur as Rec)[seg];
  }
  return cur;
}
