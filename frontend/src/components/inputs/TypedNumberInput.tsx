import { useState } from 'react';

export interface TypedNumberInputProps {
  label: string;
  value: number;
  onCommit: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  /** The text of the value while nothing is typed (default: the number as it is). */
  format?: (value: number) => string;
}

/**
 * A number input whose typed text counts only once it is complete: what is typed stays a draft
 * until Enter or leaving the field, so that a number on the way to the one meant (the "1" of
 * "10", an emptied field) is neither applied nor put back under the caret. Escape and a blank
 * or malformed entry keep the value; afterwards the field shows the value as it now stands
 * (one the commit clamped, for instance).
 */
export function TypedNumberInput({ label, value, onCommit, min, max, step, format = String }: TypedNumberInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    const v = draft.trim() === '' ? Number.NaN : Number(draft);
    if (Number.isFinite(v)) onCommit(v);
  };
  return (
    <input
      type="number"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={draft ?? format(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') setDraft(null);
      }}
    />
  );
}
