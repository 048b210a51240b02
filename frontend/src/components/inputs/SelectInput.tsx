import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { ParameterRow, rowPropsOf, type CommonControlProps } from './ParameterRow';
import { WheelStepper } from './numeric';
import { shownAnimatedValue, useParameterScope, useScopeSample } from './parameterScope';
import { giveFocusBack } from '../../shell/popupKeys';

export interface SelectOption<V = unknown> {
  value: V;
  label: string;
  disabled?: boolean;
  title?: string;
  searchText?: string;
  // Tooltip and look of an enabled option (font families drawn in their own font).
  tooltip?: string;
  style?: CSSProperties;
}

export interface SelectInputProps<V> extends CommonControlProps<V> {
  options: SelectOption<V>[];
  showSearch?: boolean;
}

export function matchesSearch(o: SelectOption, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [o.label, String(o.value), o.searchText ?? ''].some((t) => t.toLowerCase().includes(q));
}

// The next enabled option from index in direction, wrapping when asked.
// With wrapping and nothing highlighted (from < 0), Up starts from the end of the list.
export function nextEnabled(options: SelectOption[], from: number, dir: 1 | -1, wrap: boolean): number {
  const n = options.length;
  const start = wrap && from < 0 && dir < 0 ? n : from;
  for (let i = 1; i <= n; i++) {
    let j = start + dir * i;
    if (wrap) j = ((j % n) + n) % n;
    else if (j < 0 || j >= n) return -1;
    if (!options[j]!.disabled) return j;
  }
  return -1;
}

// The tallest the option list grows before it scrolls.
export const SELECT_LIST_MAX_HEIGHT = 256;
const SELECT_POPUP_MARGIN = 8;

export interface SelectPopupPlacement {
  up: boolean;
  listMaxHeight: number;
}

// Where the open list goes for a control whose button spans `anchor` (page pixels) in a window
// `viewportHeight` tall: below the button, unless the popup (the list's content `listHeight`
// capped at the maximum, plus `extraHeight` for the search field) does not fit there and there
// is more room above. The list is then shortened to the room it has, so that it stays inside
// the window and scrolls.
export function selectPopupPlacement(
  anchor: { top: number; bottom: number },
  viewportHeight: number,
  listHeight: number,
  extraHeight = 0,
): SelectPopupPlacement {
  const wanted = Math.min(listHeight, SELECT_LIST_MAX_HEIGHT) + extraHeight;
  const below = viewportHeight - anchor.bottom - SELECT_POPUP_MARGIN;
  const above = anchor.top - SELECT_POPUP_MARGIN;
  const up = wanted > below && above > below;
  const room = (up ? above : below) - extraHeight;
  return { up, listMaxHeight: Math.max(48, Math.min(SELECT_LIST_MAX_HEIGHT, Math.floor(room))) };
}

export function SelectInput<V>(props: SelectInputProps<V>) {
  const scope = useParameterScope();
  const path = props.parameterPath;
  const shown = shownAnimatedValue(useScopeSample(scope, path), props.value);
  const disabled = Boolean(props.disabled || shown.animated);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(-1);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<SelectPopupPlacement>({ up: false, listMaxHeight: SELECT_LIST_MAX_HEIGHT });
  const wheel = useRef(new WheelStepper());
  const latest = useRef(props);
  latest.current = props;
  // Disabled by the panel or by an animation of the parameter: the wheel steps nothing.
  const blocked = useRef(disabled);
  blocked.current = disabled;

  const visible = useMemo(
    () => (props.showSearch ? props.options.filter((o) => matchesSearch(o as SelectOption, query)) : props.options),
    [props.options, props.showSearch, query],
  );
  const current = props.options.findIndex((o) => Object.is(o.value, shown.value) || o.value === shown.value);

  const close = () => {
    setOpen(false);
    setQuery('');
    setHighlight(-1);
  };
  useEffect(() => {
    if (disabled) close();
  }, [disabled]);

  // A press anywhere outside the control closes the open list, choosing nothing.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (e.target instanceof Node && rootRef.current?.contains(e.target)) return;
      close();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open]);

  // Before the open list is painted: keep it inside the window (a control near the bottom of
  // the window, such as the panel footer's, opens its list upwards).
  useLayoutEffect(() => {
    const button = buttonRef.current;
    const list = listRef.current;
    if (!open || !button || !list) return;
    const search = popupRef.current?.querySelector('.qv-select-search');
    const next = selectPopupPlacement(
      button.getBoundingClientRect(),
      window.innerHeight,
      list.scrollHeight,
      search instanceof HTMLElement ? search.offsetHeight : 0,
    );
    setPlacement((p) => (p.up === next.up && p.listMaxHeight === next.listMaxHeight ? p : next));
  }, [open, visible.length]);

  useEffect(() => {
    if (!open || highlight < 0) return;
    const el = listRef.current?.querySelectorAll('[role="option"]')[highlight] as HTMLElement | undefined;
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [open, highlight]);

  const choose = (o: SelectOption<V> | undefined) => {
    if (!o || o.disabled) return;
    close();
    if (o.value !== props.value) {
      props.onChange(o.value);
      props.onChangeComplete?.(o.value);
    }
    buttonRef.current?.focus();
  };

  // Closed-list wheel stepping over enabled options, without wrapping.
  useEffect(() => {
    const el = buttonRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const p = latest.current;
      if (blocked.current || open) return;
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) e.preventDefault();
      const step = wheel.current.feed({ deltaX: -e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode });
      if (step === 0) return;
      const at = p.options.findIndex((o) => o.value === p.value);
      const j = nextEnabled(p.options as SelectOption[], at, step, false);
      if (j < 0) return;
      const o = p.options[j]!;
      p.onChange(o.value);
      p.onChangeComplete?.(o.value);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!open) {
      if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        setOpen(true);
        setHighlight(Math.max(0, visible.findIndex((o) => o.value === props.value)));
      }
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const j = nextEnabled(visible as SelectOption[], highlight, e.key === 'ArrowDown' ? 1 : -1, true);
      if (j >= 0) setHighlight(j);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(visible[highlight]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      // The search field of the list had the focus: it goes back to the button.
      giveFocusBack(buttonRef.current, popupRef.current);
      close();
    }
  };

  const label = current >= 0 ? props.options[current]!.label : shown.value == null ? '' : String(shown.value);
  const enabledValues = props.options.filter((o) => !o.disabled).map((o) => o.value);
  return (
    <ParameterRow
      {...rowPropsOf(props, !disabled)}
      valueOptions={enabledValues}
      extra={
        <div ref={rootRef} className="qv-select" onKeyDown={onKeyDown}>
          <button
            ref={buttonRef}
            type="button"
            role="combobox"
            aria-expanded={open}
            aria-label={typeof props.label === 'string' ? props.label : path}
            className="qv-select-button"
            disabled={disabled}
            onClick={() => (open ? close() : (setOpen(true), setHighlight(visible.findIndex((o) => o.value === props.value))))}
          >
            {label}
          </button>
          {open && (
            <div ref={popupRef} className={`qv-select-popup${placement.up ? ' qv-up' : ''}`}>
              {props.showSearch && (
                <input
                  autoFocus
                  className="qv-select-search"
                  aria-label="Search options"
                  value={query}
                  onChange={(e) => {
                    setQuery(e.target.value);
                    setHighlight(-1);
                  }}
                />
              )}
              <div ref={listRef} role="listbox" className="qv-select-list" style={{ maxHeight: placement.listMaxHeight, overflowY: 'auto' }}>
                {visible.length === 0 && <div className="qv-select-empty">No matches</div>}
                {visible.map((o, i) => (
                  <div
                    key={String(o.value)}
                    role="option"
                    aria-selected={o.value === props.value}
                    aria-disabled={o.disabled || undefined}
                    title={o.disabled ? o.title : o.tooltip}
                    style={o.style}
                    className={`qv-select-option${i === highlight ? ' qv-active' : ''}`}
                    onMouseEnter={() => !o.disabled && setHighlight(i)}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => choose(o)}
                  >
                    {o.label}
                  </div>
                ))}
              </div>
            </div>
          )}
        </div>
      }
    >
      {null}
    </ParameterRow>
  );
}
