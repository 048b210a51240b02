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
}

/** The option label: white space collapsed, names past 14 characters cut to 11 and "...". */
export function familyLabel(name: string): string {
  const collapsed = name.replace(/\s+/g, ' ');
  return collapsed.length > 14 ? `${collapsed.slice(0, 11).trim()}...` : collapsed;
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
