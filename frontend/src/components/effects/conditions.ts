// The visibility conditions of catalogue rows, written as the panels state them
// (subType === "crt", (p.bloom ?? 0.3) > 0 and device === "crt", isFieldMode,
// EffectType.TEMPORAL_SLIT_SCAN, ["tint", "edges"].includes(outputMode)), evaluated for
// one layer. Unknown names read as the layer's parameter of that name.
type Value = unknown;

export interface ConditionEnv {
  type: string | undefined;
  params: Record<string, unknown>;
  defaults: Record<string, unknown>;
  // Panel state and derived flags (subType, device, isSplinePathMode, pathSection.advanced).
  names: Record<string, unknown>;
}

type Tok = { t: 'str' | 'num' | 'id' | 'op'; v: string };

// The rows' conditions are few and fixed: each is read into tokens once.
const tokenCache = new Map<string, Tok[]>();

function tokens(src: string): Tok[] {
  let toks = tokenCache.get(src);
  if (!toks) tokenCache.set(src, (toks = tokenize(src)));
  return toks;
}

function tokenize(src: string): Tok[] {
  const out: Tok[] = [];
  const re = /\s*(?:("(?:[^"\\]|\\.)*")|(-?\d+(?:\.\d+)?)|([A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*)|(===|!==|\?\?|&&|\|\||>=|<=|[()[\],!<>.]))/y;
  let m: RegExpExecArray | null;
  re.lastIndex = 0;
  while (re.lastIndex < src.length && (m = re.exec(src))) {
    if (m[1] !== undefined) out.push({ t: 'str', v: JSON.parse(m[1]) as string });
    else if (m[2] !== undefined) out.push({ t: 'num', v: m[2] });
    else if (m[3] !== undefined) {
      const word = m[3];
      if (word === 'and') out.push({ t: 'op', v: '&&' });
      else if (word === 'or') out.push({ t: 'op', v: '||' });
      else out.push({ t: 'id', v: word });
    } else out.push({ t: 'op', v: m[4]! });
    if (/^\s*$/.test(src.slice(re.lastIndex))) break;
  }
  return out;
}

function resolve(name: string, env: ConditionEnv): Value {
  if (name in env.names) return env.names[name];
  if (name === 'true') return true;
  if (name === 'false') return false;
  if (name.startsWith('EffectType.')) return env.type === name.slice('EffectType.'.length).toLowerCase();
  const read = (obj: Record<string, unknown>, path: string[]) => path.reduce<unknown>((o, k) => (o && typeof o === 'object' ? (o as Record<string, unknown>)[k] : undefined), obj);
  const parts = name.split('.');
  if (name.startsWith('effect.parameters.')) return read(env.params, parts.slice(2));
  if (['params', 'p', 'parameters'].includes(parts[0]!) && parts.length > 1) return read(env.params, parts.slice(1));
  if (parts[0] === 'defaults' && parts.length > 1) return read(env.defaults, parts.slice(1));
  return read(env.params, parts);
}

export function evaluateCondition(src: string, env: ConditionEnv): boolean {
  const toks = tokens(src);
  let i = 0;
  const peek = () => toks[i];
  const eat = (v?: string) => {
    const t = toks[i++];
    if (v !== undefined && t?.v !== v) throw new Error(`expected ${v}`);
    return t;
  };
  const primary = (): Value => {
    const t = eat();
    if (!t) return undefined;
    if (t.t === 'str') return t.v;
    if (t.t === 'num') return Number(t.v);
    if (t.v === '!') return !primary();
    if (t.v === '(') {
      const v = or();
      eat(')');
      return v;
    }
    if (t.v === '[') {
      const list: Value[] = [];
      while (peek() && peek()!.v !== ']') {
        list.push(or());
        if (peek()?.v === ',') eat(',');
      }
      eat(']');
      if (peek()?.t === 'id' && peek()!.v === '.includes') eat();
      else if (peek()?.v === '.') eat();
      return list;
    }
    if (t.t === 'id') {
      if (t.v.endsWith('.includes') && peek()?.v === '(') {
        const base = resolve(t.v.slice(0, -'.includes'.length), env);
        eat('(');
        const arg = or();
        if (peek()?.v === ',') eat(',');
        eat(')');
        return Array.isArray(base) ? base.includes(arg) : typeof base === 'string' && typeof arg === 'string' && base.includes(arg);
      }
      return resolve(t.v, env);
    }
    return undefined;
  };
  // A list literal followed by .includes(x)
  const postfix = (): Value => {
    const v = primary();
    if (Array.isArray(v) && peek()?.t === 'id' && peek()!.v === 'includes') eat();
    if (Array.isArray(v) && peek()?.v === '(') {
      eat('(');
      const arg = or();
      if (peek()?.v === ',') eat(',');
      eat(')');
      return v.includes(arg);
    }
    return v;
  };
  const nullish = (): Value => {
    let v = postfix();
    while (peek()?.v === '??') {
      eat();
      const r = postfix();
      v = v ?? r;
    }
    return v;
  };
  const compare = (): Value => {
    let v = nullish();
    while (peek() && ['===', '!==', '>', '<', '>=', '<='].includes(peek()!.v)) {
      const op = eat()!.v;
      const r = nullish();
      if (op === '===') v = v === r;
      else if (op === '!==') v = v !== r;
      else if (op === '>') v = (v as number) > (r as number);
      else if (op === '<') v = (v as number) < (r as number);
      else if (op === '>=') v = (v as number) >= (r as number);
      else v = (v as number) <= (r as number);
    }
    return v;
  };
  const and = (): Value => {
    let v = compare();
    while (peek()?.v === '&&') {
      eat();
      const r = compare();
      v = Boolean(v) && Boolean(r);
    }
    return v;
  };
  const or = (): Value => {
    let v = and();
    while (peek()?.v === '||') {
      eat();
      const r = and();
      v = Boolean(v) || Boolean(r);
    }
    return v;
  };
  try {
    return Boolean(or());
  } catch {
    return false;
  }
}
