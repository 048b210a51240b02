// A grouped, searchable picker of shapes, materials or environments, each option with its
// rendered library preview; a value outside the groups is listed under "Other".
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { giveFocusBack } from '../../../shell/popupKeys';
import { ParameterRow } from '../../inputs';
import { LibraryPreview, type PreviewKind } from './libraryPreviews';

export interface PickerOption {
  value: string;
  label: string;
  description?: string;
}

export interface PickerGroup {
  label: string;
  options: PickerOption[];
}

/** The groups to show: those given, plus "Other" for a current value none of them holds. */
export function pickerGroups(groups: PickerGroup[], value: string, query: string): PickerGroup[] {
  const known = groups.some((g) => g.options.some((o) => o.value === value));
  const all = known || !value ? groups : [...groups, { label: 'Other', options: [{ value, label: value }] }];
  const q = query.trim().toLowerCase();
  if (!q) return all;
  return all
    .map((g) => ({ ...g, options: g.options.filter((o) => [o.label, o.value, g.label, o.description ?? ''].some((t) => t.toLowerCase().includes(q))) }))
    .filter((g) => g.options.length > 0);
}

const POPUP: CSSProperties = { top: '100%', minWidth: 240, padding: 4 };
const OPTION: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8 };
const GROUP: CSSProperties = { padding: '4px 8px 2px', fontSize: 11, opacity: 0.7, textTransform: 'uppercase' };

export function Scene3DLibraryPicker(props: {
  label: string;
  kind: PreviewKind;
  groups: PickerGroup[];
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  tooltip?: string;
  parameterPath?: string;
  /** The colour of the "custom" swatch. */
  swatch?: string;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const shown = useMemo(() => pickerGroups(props.groups, props.value, query), [props.groups, props.value, query]);
  // Every listed choice, handed to the functions button as the parameter's value options.
  const listed = pickerGroups(props.groups, props.value, '').flatMap((g) => g.options);
  const current = listed.find((o) => o.value === props.value);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', away);
    return () => document.removeEventListener('pointerdown', away);
  }, [open]);
  const choose = (v: string) => {
    setOpen(false);
    setQuery('');
    if (v !== props.value) props.onChange(v);
  };
  return (
    <ParameterRow label={props.label} tooltip={props.tooltip} path={props.parameterPath} value={props.value} valueOptions={listed.map((o) => o.value)} resettable={false}>
      <div className="qv-select qv-library-picker" ref={root}>
        <button
          ref={button}
          type="button"
          role="combobox"
          aria-label={props.label}
          aria-expanded={open}
          disabled={props.disabled}
          className="qv-select-button qv-library-picker-button"
          style={{ display: 'flex', alignItems: 'center', justifyContent: 'flex-end', gap: 6 }}
          onClick={() => setOpen((o) => !o)}
        >
          <LibraryPreview kind={props.kind} id={props.value} swatch={props.swatch} retry={false} size={24} />
          <span>{current?.label ?? props.value}</span>
        </button>
        {open && (
          <div className="qv-select-popup qv-library-picker-popup" style={POPUP} onKeyDown={(e) => e.key === 'Escape' && (giveFocusBack(button.current, e.currentTarget), setOpen(false))}>
            <input type="search" className="qv-select-search" aria-label={`Search ${props.label}`} placeholder="Search" autoFocus value={query} onChange={(e) => setQuery(e.target.value)} />
            <div role="listbox" aria-label={props.label} style={{ maxHeight: 320, overflowY: 'auto' }}>
              {shown.map((g) => (
                <div key={g.label} role="group" aria-label={g.label}>
                  <div className="qv-library-picker-group" style={GROUP}>{g.label}</div>
                  {g.options.map((o) => (
                    <div key={o.value} role="option" aria-selected={o.value === props.value} aria-label={o.label} title={o.description} tabIndex={0} className="qv-select-option qv-library-picker-option" style={OPTION} onClick={() => choose(o.value)} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), choose(o.value))}>
                      <LibraryPreview kind={props.kind} id={o.value} swatch={props.swatch} />
                      <span style={{ flex: 1, textAlign: 'left' }}>{o.label}</span>
                    </div>
                  ))}
                </div>
              ))}
            </div>
          </div>
        )}
      </div>
    </ParameterRow>
  );
}
