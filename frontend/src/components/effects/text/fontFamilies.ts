// The installed font families, asked of the native side at most once while the program runs;
// callers during a fetch share it, and a failed fetch lets the next caller try again.
import { useEffect, useState } from 'react';
import { invoke } from '../../../bridge';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';

const log = createLogger('quorvane::ui::text');

let cached: Promise<string[]> | null = null;

export function loadFontFamilies(): Promise<string[]> {
  if (cached) return cached;
  const run = invoke<{ families?: unknown }>('list_system_fonts')
    .then((a) => (Array.isArray(a?.families) ? a.families.filter((f): f is string => typeof f === 'string') : []))
    .catch((err) => {
      log.warn('list_system_fonts failed', { error: errorText(err) });
      cached = null;
      return [] as string[];
    });
  cached = run;
  return run;
}

export function resetFontFamiliesForTests(): void {
  cached = null;
  drawable.clear();
}

// Whether the text renderer can draw a family (installed, or given a stand-in by the system's
// font substitution): one letter set in it lays out. Asked once per family while the program
// runs; null when the question fails, and the next caller asks again.
const drawable = new Map<string, Promise<boolean | null>>();

export function familyDrawable(family: string): Promise<boolean | null> {
  let known = drawable.get(family);
  if (!known) {
    known = invoke<unknown>('measure_text_alignment_bounds', { width: 64, height: 64, parameters: { text: 'A', fontFamily: family, fontSizePx: 16 } })
      .then((bounds) => bounds !== null && bounds !== undefined)
      .catch(() => {
        drawable.delete(family);
        return null;
      });
    drawable.set(family, known);
  }
  return known;
}

// Families are found with the case of the ASCII letters ignored.
const familyKey = (name: string) => name.replace(/[A-Z]/g, (c) => c.toLowerCase());

/**
 * False once the native side has answered that `family`, which is not among the installed
 * families (while they are known), cannot be drawn; true otherwise.
 */
export function useFamilyDrawable(family: string, installed: readonly string[]): boolean {
  const listed = installed.length === 0 || installed.some((f) => familyKey(f) === familyKey(family));
  const [answer, setAnswer] = useState<{ family: string; drawable: boolean } | null>(null);
  useEffect(() => {
    if (listed || family === '') return;
    let alive = true;
    void familyDrawable(family).then((d) => alive && d !== null && setAnswer({ family, drawable: d }));
    return () => {
      alive = false;
    };
  }, [family, listed]);
  return listed || answer?.family !== family || answer.drawable;
}

/** The option label: white space collapsed, names past 14 characters cut to 11 and "...". */
export function familyLabel(name: string): string {
  const collapsed = name.replace(/\s+/g, ' ');
  // Characters, not UTF-16 units: a name written beyond the Basic Multilingual Plane is
  // neither cut early nor cut inside a character.
  const chars = Array.from(collapsed);
  return chars.length > 14 ? `${chars.slice(0, 11).join('').trim()}...` : collapsed;
}

export interface FamilyOption {
  value: string;
  label: string;
  title: string;
}

// The installed families, with the layer's own family on top when it is not installed.
export function familyOptions(families: readonly string[], current: string | undefined): FamilyOption[] {
  const list = current && !families.includes(current) ? [current, ...families] : [...families];
  return list.map((f) => ({ value: f, label: familyLabel(f), title: f }));
}

/** The installed families, empty until they are known. */
export function useFontFamilies(): string[] {
  const [families, setFamilies] = useState<string[]>([]);
  useEffect(() => {
    let alive = true;
    void loadFontFamilies().then((f) => alive && setFamilies(f));
    return () => {
      alive = false;
    };
  }, []);
  return families;
}
