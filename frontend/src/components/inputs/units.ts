// Unit entries of length controls and the five standard sets (percent of the basis
// dimension, pixels).
export interface UnitEntry {
  value: string;
  label: string;
  min: number;
  max: number;
  step: number;
  precision: number;
  inputMin?: number;
  inputMax?: number;
  discrete?: boolean;
}

export type UnitFamily = 'thickness' | 'distance' | 'offset' | 'spread' | 'amplitude';

function pair(
  pct: [number, number, number, number],
  px: [number, number, number, number, number?, number?],
): UnitEntry[] {
  const [pMin, pMax, pStep, pPrec] = pct;
  const [xMin, xMax, xStep, xPrec, inMin, inMax] = px;
  return [
    { value: '%', label: '%', min: pMin, max: pMax, step: pStep, precision: pPrec },
    {
      value: 'px',
      label: 'px',
      min: xMin,
      max: xMax,
      step: xStep,
      precision: xPrec,
      ...(inMin !== undefined ? { inputMin: inMin } : {}),
      ...(inMax !== undefined ? { inputMax: inMax } : {}),
    },
  ];
}

export const UNIT_SETS: Record<UnitFamily, UnitEntry[]> = {
  thickness: pair([0, 10, 0.05, 2], [1, 256, 1, 1, undefined, 1000]),
  distance: pair([0, 20, 0.1, 2], [1, 500, 1, 1, undefined, 2000]),
  offset: pair([-50, 50, 0.5, 1], [-256, 256, 1, 1, -2000, 2000]),
  spread: pair([0, 100, 0.5, 1], [1, 2000, 1, 1, undefined, 8000]),
  amplitude: pair([0, 50, 0.1, 2], [0, 256, 1, 1, undefined, 2000]),
};

// The entry whose value equals the unit parameter, else the first.
export function activeUnit(units: UnitEntry[], unit: unknown): UnitEntry {
  return units.find((u) => u.value === unit) ?? units[0]!;
}
