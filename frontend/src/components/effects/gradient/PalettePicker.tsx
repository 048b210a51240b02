// The palette picker: a searchable cascading menu of built-in gradients, discrete palettes,
// saved and extracted palettes, each row with a swatch.
import { useEffect, useMemo, useRef, useState } from 'react';
import { nextEnabled, ParameterRow, WheelStepper, type SelectOption } from '../../inputs';
import { giveFocusBack, keepKeysInPopup } from '../../../shell/popupKeys';
import { bandsCss, gradientCss } from './evaluator';
import { searchPalettes, type PaletteGroup, type PaletteOption } from './paletteOptions';

export interface PalettePickerProps {
  label?: string;
  tooltip?: string;
  parameterPath?: string;
  groups: PaletteGroup[];
  value: string;
  text: string;
  disabled?: boolean;
  onPick: (o: PaletteOption) => void;
  onDelete: (o: PaletteOption) => void;
}

function Swatch(props: { option: PaletteOption }) {
  const o = props.option;
  return <span className="qv-palette-swatch" style={{ background: o.bands ? bandsCss(o.bands) : gradientCss(o.stops) }} />;
}

function Row(props: { option: PaletteOption; active: boolean; onPick: () => void; onDelete?: () => void }) {
  const o = props.option;
  return (
    <div className={`qv-palette-option${props.active ? ' qv-active' : ''}`} role="option" aria-selected={props.active} data-value={o.value}>
      <button type="button" className="qv-palette-choose" onClick={props.onPick}>
        <Swatch option={o} />
        <span className="qv-palette-label">{o.label}</span>
      </button>
      {props.onDelete && (
        <button type="button" className="qv-palette-delete" aria-label={`Delete palette ${o.label}`} title={`Delete palette ${o.label}`} onClick={props.onDelete}>
          ×
        </button>
      )}
    </div>
  );
}

export function PalettePicker(props: PalettePickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const wheel = useRef(new WheelStepper());
  const latest = useRef(props);
  latest.current = props;
  const selectable = useMemo(() => props.groups.flatMap((g) => g.options), [props.groups]);
  const results = useMemo(() => (query.trim() ? searchPalettes(props.groups, query) : null), [props.groups, query]);

  const pick = (o: PaletteOption) => {
    setOpen(false);
    setQuery('');
    props.onPick(o);
  };

  // A press anywhere outside the picker closes its menu, choosing nothing.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (e.target instanceof Node && rootRef.current?.contains(e.target)) return;
      setOpen(false);
      setQuery('');
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open]);

  // Horizontal wheel stepping through the selectable options, as the select input does.
  useEffect(() => {
    const el = buttonRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const p = latest.current;
      if (p.disabled || open) return;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) e.preventDefault();
      const step = wheel.current.feed({ deltaX: -e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode });
      if (step === 0) return;
      const options = p.groups.flatMap((g) => g.options);
      const j = nextEnabled(options as unknown as SelectOption[], options.findIndex((o) => o.value === p.value), step, false);
      if (j >= 0) p.onPick(options[j]!);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [open]);

  const deletable = (o: PaletteOption) => (o.kind === 'saved' || o.kind === 'extracted' ? () => props.onDelete(o) : undefined);
  const current = selectable.find((o) => o.value === props.value);

  return (
    <ParameterRow
      path={props.parameterPath}
      label={props.label}
      tooltip={props.tooltip}
      value={props.value}
      valueOptions={selectable.map((o) => o.value)}
      resettable={!props.disabled}
      extra={
        <div ref={rootRef} className="qv-palette-picker">
          <button
            ref={buttonRef}
            type="button"
            className="qv-palette-button"
            aria-haspopup="listbox"
            aria-expanded={open}
            aria-label={props.label ? `${props.label}: ${props.text}` : props.text}
            disabled={props.disabled}
            onClick={() => setOpen(!open)}
          >
            {current && <Swatch option={current} />}
            <span>{props.text}</span>
          </button>
          {open && (
            <div
              className="qv-palette-menu"
              role="listbox"
              onKeyDown={(e) => {
                // Its keys are its own: Delete on a category's button also removed the layer.
                if (e.key !== 'Escape') return keepKeysInPopup(e);
                // The Escape that closes the menu is used up: from a category's button it also
                // reached the editor's own Escape, which cleared the canvas view mode.
                e.preventDefault();
                giveFocusBack(buttonRef.current, e.currentTarget);
                setOpen(false);
              }}
            >
              <input autoFocus className="qv-palette-search" placeholder="Search palettes" aria-label="Search palettes" value={query} onChange={(e) => setQuery(e.target.value)} />
              {results ? (
                <div className="qv-palette-results">
                  {results.map((o) => (
                    <Row key={o.value} option={o} active={o.value === props.value} onPick={() => pick(o)} onDelete={deletable(o)} />
                  ))}
                </div>
              ) : (
                props.groups.map((g) => (
                  <div key={g.label} className="qv-palette-category" onMouseEnter={() => setCategory(g.label)}>
                    <button
                      type="button"
                      className="qv-palette-category-label"
                      aria-expanded={category === g.label}
                      // Pointing at a category opened it already: the pointer's click keeps it
                      // open. A click from the keyboard opens or closes it.
                      onClick={(e) => setCategory(e.detail === 0 && category === g.label ? null : g.label)}
                    >
                      {g.label}
                    </button>
                    {category === g.label && (
                      <div className="qv-palette-submenu">
                        {g.options.map((o) => (
                          <Row key={o.value} option={o} active={o.value === props.value} onPick={() => pick(o)} onDelete={deletable(o)} />
                        ))}
                      </div>
                    )}
                  </div>
                ))
              )}
            </div>
          )}
        </div>
      }
    >
      {null}
    </ParameterRow>
  );
}
