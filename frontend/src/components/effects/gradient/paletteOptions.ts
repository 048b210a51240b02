// The options of the palette picker, the stops an editor shows and the history labels of a pick.
import { builtinGradientStops, DISCRETE_CATEGORIES, discretePalette, discreteStops, gradientLabel, GRADIENT_CATEGORIES } from './builtinPalettes';
import type { SavedPalette } from './palettePresetsStore';
import { blackToWhite, sortStops, type ColorStop } from './stops';

export type PaletteOptionKind = 'gradient' | 'discrete' | 'saved' | 'extracted' | 'custom' | 'current';

export interface PaletteOption {
  value: string;
  label: string;
  kind: PaletteOptionKind;
  category: string;
  searchText: string;
  stops: ColorStop[];
  // Hard-edged bands instead of a gradient.
  bands?: string[];
  paletteId?: string;
}

export interface PaletteGroup {
  label: string;
  options: PaletteOption[];
}

export const MAX_SEARCH_RESULTS = 80;

function option(kind: PaletteOptionKind, category: string, value: string, label: string, stops: ColorStop[], extra: Partial<PaletteOption> = {}): PaletteOption {
  return { kind, category, value, label, stops, searchText: `${kind} ${category} ${label} ${value}`.toLowerCase(), ...extra };
}

const byName = (a: SavedPalette, b: SavedPalette) => a.name.localeCompare(b.name);

export function paletteGroups(opts: {
  allowDiscrete: boolean;
  allowSaved: boolean;
  allowCustom: boolean;
  saved: readonly SavedPalette[];
  extracted: readonly SavedPalette[];
  current?: { value: string; stops: ColorStop[] };
}): PaletteGroup[] {
  const groups: PaletteGroup[] = [];
  if (opts.allowCustom) groups.push({ label: 'Custom', options: [option('custom', 'Custom', 'custom', 'Custom', opts.current?.stops ?? blackToWhite())] });
  for (const c of GRADIENT_CATEGORIES)
    groups.push({ label: c.label, options: c.names.map((n) => option('gradient', c.label, n, gradientLabel(n), builtinGradientStops(n)!)) });
  if (opts.allowDiscrete)
    for (const c of DISCRETE_CATEGORIES)
      groups.push({
        label: c.label,
        options: c.palettes.map((p) => option('discrete', c.label, p.name, p.label, discreteStops(p.name)!, { bands: p.colors })),
      });
  if (opts.allowSaved) {
    groups.push({
      label: 'Saved palettes',
      options: [...opts.saved].sort(byName).map((p) => option('saved', 'Saved palettes', `user:${p.id}`, p.name, sortStops(p.stops), { paletteId: p.id })),
    });
    groups.push({
      label: 'Extracted',
      options: [...opts.extracted].sort(byName).map((p) => option('extracted', 'Extracted', `user:${p.id}`, p.name, sortStops(p.stops), { paletteId: p.id })),
    });
  }
  const cur = opts.current;
  if (cur && !groups.some((g) => g.options.some((o) => o.value === cur.value))) {
    const label = cur.value.startsWith('user:') ? 'Custom' : gradientLabel(cur.value);
    groups.unshift({ label: 'Current', options: [option('current', 'Current', cur.value, label, cur.stops)] });
  }
  return groups.filter((g) => g.options.length > 0);
}

export function searchPalettes(groups: readonly PaletteGroup[], query: string): PaletteOption[] {
  const q = query.trim().toLowerCase();
  const all = groups.flatMap((g) => g.options);
  const hits = q ? all.filter((o) => o.searchText.includes(q) || o.label.toLowerCase().includes(q) || o.value.toLowerCase().includes(q)) : all;
  return hits.slice(0, MAX_SEARCH_RESULTS);
}

/** The stops an editor shows: a built-in's own, else the stored ones when 2 or more, else black to white. */
export function shownStops(value: unknown, stored: readonly ColorStop[]): ColorStop[] {
  if (typeof value === 'string') {
    const builtin = builtinGradientStops(value) ?? discreteStops(value);
    if (builtin) return sortStops(builtin);
  }
  return stored.length >= 2 ? sortStops(stored) : blackToWhite();
}

export function isBuiltinValue(value: unknown): boolean {
  return typeof value === 'string' && (builtinGradientStops(value) !== undefined || discretePalette(value) !== undefined);
}

/** The closed picker's text. */
export function pickerText(value: unknown, getPalette: (id: string) => SavedPalette | undefined): string {
  if (typeof value !== 'string' || value === 'custom') return 'Custom';
  if (value.startsWith('user:')) return getPalette(value.slice(5))?.name ?? 'Custom';
  const d = discretePalette(value);
  if (d) return d.label;
  return builtinGradientStops(value) ? gradientLabel(value) : value;
}

export function pickLabel(o: PaletteOption): string {
  if (o.kind === 'saved' || o.kind === 'extracted') return 'Applied saved palette';
  if (o.kind === 'custom') return 'Forked gradient palette to custom';
  return `Picked gradient palette: ${o.label}`;
}

// Stops are keyframed only on the user's own palettes.
export function stopsKeyframeable(value: unknown): boolean {
  return value === 'custom' || (typeof value === 'string' && value.startsWith('user:'));
}
