// The title bar's effect search: a box with a cascading menu (favourites, recently used, the
// families of the mode), filtered results while typing, a star per endpoint row and a
// preview card after the pointer rests on a leaf.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useCommand } from '../shell/commands';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { addCatalogueEntry } from './addEndpoint';
import { isValidStoredEndpointId } from './catalogue';
import { useEffectsEditable } from './availability';
import { useEffectsMenu } from './effectsMenu';
import { LineIcon } from './icons';
import { PreviewCard, usePreviewRest } from './PreviewCard';
import { browserMenu, searchEffects, type BrowserOption } from './search';
import './effects.css';

export function toggleFavorite(endpointId: string): void {
  const s = useSettingsStore.getState();
  if (s.favoriteEffectEndpointIds.includes(endpointId) || isValidStoredEndpointId(endpointId)) s.toggleFavoriteEffectEndpoint(endpointId);
}

export function chooseOption(option: BrowserOption): void {
  const id = option.endpointId ?? option.value.split('::').at(-1);
  if (option.disabled || option.tier !== 'leaf' || !id) return;
  void addCatalogueEntry(option.commandId ? id : option.endpointId!);
}

interface RowProps {
  option: BrowserOption;
  /** The row's element id, which the search box names as its active descendant. */
  id?: string;
  active: boolean;
  favorites: readonly string[];
  disabled: boolean;
  pathLabel?: string;
  onHover: (el: HTMLElement) => void;
  onChoose: () => void;
  onStar: (inFavorites: boolean) => void;
  /** The pointer left the row: a preview card still waiting to open for it does not. */
  onLeave?: () => void;
  starRef?: (el: HTMLButtonElement | null) => void;
  onStarKey?: (e: ReactKeyboardEvent<HTMLButtonElement>) => void;
}

/** One row of a menu column: a family or folder opening a sub-menu, or a leaf. */
export function OptionRow(props: RowProps) {
  const { option } = props;
  const leaf = option.tier === 'leaf';
  const isFavorite = option.endpointId ? props.favorites.includes(option.endpointId) : false;
  const noMatches = option.value === 'no-matches';
  return (
    <div
      id={props.id}
      role="menuitem"
      aria-disabled={option.disabled || undefined}
      aria-haspopup={leaf ? undefined : 'menu'}
      aria-label={noMatches ? 'No matching effects' : option.label}
      className={`qv-fx-row${props.active ? ' qv-active' : ''}${option.disabled ? ' qv-disabled' : ''}`}
      data-value={option.value}
      onMouseEnter={(e) => props.onHover(e.currentTarget)}
      onMouseLeave={props.onLeave}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => leaf && !option.disabled && props.onChoose()}
    >
      {option.iconKey && <LineIcon iconKey={option.iconKey} size={16} />}
      <span className="qv-fx-label">
        {option.label}
        {props.pathLabel && <span className="qv-fx-path">{props.pathLabel}</span>}
      </span>
      {leaf && option.endpointId && (
        <button
          type="button"
          ref={props.starRef}
          className={`qv-fx-star${isFavorite ? ' qv-on' : ''}`}
          aria-label={`${isFavorite ? 'Unfavorite' : 'Favorite'} ${option.label}`}
          aria-pressed={isFavorite}
          disabled={props.disabled}
          tabIndex={-1}
          onMouseDown={(e) => e.preventDefault()}
          onClick={(e) => {
            e.stopPropagation();
            props.onStar(option.collection === 'favorites');
          }}
          onKeyDown={props.onStarKey}
        >
          <LineIcon iconKey="interface.star" size={14} />
        </button>
      )}
      {!leaf && (
        <span className="qv-fx-chevron" aria-hidden="true">
          ›
        </span>
      )}
    </div>
  );
}

const NO_MATCHES: BrowserOption = { value: 'no-matches', label: 'No matches', iconKey: null, tier: 'leaf', disabled: true, searchWords: [] };

export function EffectSearch() {
  useEffectsMenu();
  const editable = useEffectsEditable();
  const animationMode = useTimelineStore((s) => s.isAnimationMode);
  const favorites = useSettingsStore((s) => s.favoriteEffectEndpointIds);
  const recents = useSettingsStore((s) => s.recentEffectEndpointIds);
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  // The open column path (indexes into each column) and the active row of the last column.
  const [path, setPath] = useState<number[]>([]);
  const [active, setActive] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const starRef = useRef<HTMLButtonElement | null>(null);
  // Focus handed back to the box after closing the menu does not reopen it.
  const quietFocus = useRef(false);
  // A key moved the active row: it is scrolled into its column's view (a row under the pointer
  // already is, and scrolling then would close its preview card).
  const keyMoved = useRef(false);
  const preview = usePreviewRest();

  const menu = useMemo(() => browserMenu(animationMode, favorites, recents), [animationMode, favorites, recents]);
  const results = useMemo(() => (text.trim() ? searchEffects(text, animationMode) : null), [text, animationMode]);

  const close = (clear: boolean) => {
    setOpen(false);
    setPath([]);
    setActive(0);
    preview.cancel();
    if (clear) setText('');
  };

  // A press outside the box and its menus closes them (the text stays).
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!(e.target as Element | null)?.closest?.('.qv-fx-search')) close(false);
    };
    window.addEventListener('pointerdown', away, true);
    return () => window.removeEventListener('pointerdown', away, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!editable) close(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editable]);

  useCommand({
    id: 'effects.searchFocus',
    label: 'search effects',
    shortcut: 'CmdOrCtrl+F',
    enabled: () => editable,
    handler: () => {
      inputRef.current?.focus();
      setOpen(true);
    },
  });

  // Columns of the cascading menu: the root, then each opened sub-menu.
  const columns: BrowserOption[][] = [];
  if (results) {
    columns.push(results.length ? results.map((r) => r.option) : [NO_MATCHES]);
  } else {
    columns.push(menu);
    let list = menu;
    for (const i of path) {
      const children = list[i]?.children;
      if (!children) break;
      columns.push(children);
      list = children;
    }
  }
  const depth = columns.length - 1;
  const activeList = columns[depth];
  const activeOption = activeList[Math.min(active, activeList.length - 1)];
  const rowId = (col: number, row: number) => `qv-fx-option-${col}-${row}`;
  const activeRowId = rowId(depth, Math.min(active, activeList.length - 1));

  useLayoutEffect(() => {
    if (!keyMoved.current) return;
    keyMoved.current = false;
    document.getElementById(activeRowId)?.scrollIntoView?.({ block: 'nearest' });
  }, [activeRowId]);

  const choose = (option: BrowserOption) => {
    chooseOption(option);
    close(true);
    inputRef.current?.blur();
  };

  const backToBox = () => {
    close(true);
    quietFocus.current = true;
    inputRef.current?.focus();
    quietFocus.current = false;
  };

  const onStar = (option: BrowserOption, inFavorites: boolean) => {
    if (!option.endpointId) return;
    toggleFavorite(option.endpointId);
    if (inFavorites) inputRef.current?.focus();
  };

  const onStarKey = (option: BrowserOption) => (e: ReactKeyboardEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    // A held key toggles once: its repeats neither flip the star back nor, after focus has
    // returned to the box, choose the row that took the unfavourited one's place.
    if (e.repeat && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      return;
    }
    if (e.key === 'Tab' && e.shiftKey) {
      e.preventDefault();
      return;
    }
    if (e.key === 'Tab' || e.key === 'Escape') {
      e.preventDefault();
      backToBox();
    } else if (e.key.startsWith('Arrow')) {
      e.preventDefault();
      inputRef.current?.focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onStar(option, option.collection === 'favorites');
    }
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    preview.cancel();
    // Only a fresh Enter chooses: the repeats of a key held down elsewhere (a star that handed
    // focus back) or here add nothing more.
    if (e.key === 'Enter' && e.repeat) {
      e.preventDefault();
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      close(true);
      return;
    }
    if (!open && (e.key === 'ArrowDown' || e.key === 'Enter')) {
      setOpen(true);
      return;
    }
    if (!open) return;
    if (e.key.startsWith('Arrow') || e.key === 'Enter') keyMoved.current = true;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setActive((a) => (Math.min(a, activeList.length - 1) + step + activeList.length) % activeList.length);
    } else if (e.key === 'ArrowRight' && !results && activeOption?.children) {
      e.preventDefault();
      setPath([...path, Math.min(active, activeList.length - 1)]);
      setActive(0);
    } else if (e.key === 'ArrowLeft' && !results && path.length) {
      e.preventDefault();
      setActive(path.at(-1)!);
      setPath(path.slice(0, -1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      // A disabled row ("No matches", "No favorites") chooses nothing and keeps the text.
      if (activeOption?.tier === 'leaf') {
        if (!activeOption.disabled) choose(activeOption);
      } else if (activeOption?.children) {
        setPath([...path, Math.min(active, activeList.length - 1)]);
        setActive(0);
      }
    } else if (e.key === 'Tab' && !e.shiftKey && starRef.current) {
      e.preventDefault();
      starRef.current.focus();
    }
  };

  const hover = (col: number, row: number, el: HTMLElement) => {
    keyMoved.current = false;
    const option = columns[col][row];
    if (!results) {
      if (option.tier === 'leaf') setPath(path.slice(0, col));
      else setPath([...path.slice(0, col), row]);
    }
    setActive(option.tier === 'leaf' || results ? row : 0);
    if (option.tier === 'leaf' && option.description && !option.disabled) preview.rest(option, el);
    else preview.cancel();
  };

  return (
    <div className="qv-fx-search" data-tour-id="effect-search" onPointerDown={() => preview.cancel()}>
      <input
        ref={inputRef}
        className="qv-effect-search"
        type="search"
        role="combobox"
        aria-expanded={open}
        aria-controls="qv-fx-menu"
        // Focus stays in the box while the arrows move: the active row is announced from here.
        aria-activedescendant={open && editable ? activeRowId : undefined}
        placeholder="search effects"
        aria-label="search effects"
        disabled={!editable}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
          setActive(0);
          setPath([]);
        }}
        onFocus={() => !quietFocus.current && setOpen(true)}
        onClick={() => setOpen(true)}
        onBlur={(e) => {
          const next = e.relatedTarget as Element | null;
          if (!next?.closest('.qv-fx-search')) close(false);
        }}
        onKeyDown={onKeyDown}
      />
      {open && editable && (
        <div className="qv-fx-menu" id="qv-fx-menu" onScroll={() => preview.cancel()}>
          {columns.map((list, col) => (
            // A column that scrolls takes no Tab stop of its own: Tab on a row without a star
            // leaves the box (and so closes the menu) instead of parking focus in the list.
            <div className="qv-fx-column" role="menu" key={col} tabIndex={-1} onScroll={() => preview.cancel()}>
              {list.map((option, row) => {
                const isActive = col === depth ? row === Math.min(active, list.length - 1) : path[col] === row;
                return (
                  <OptionRow
                    key={option.value}
                    id={rowId(col, row)}
                    option={option}
                    active={isActive}
                    favorites={favorites}
                    disabled={!editable}
                    pathLabel={results && results.length ? results[row].pathLabel : undefined}
                    onHover={(el) => hover(col, row, el)}
                    onChoose={() => choose(option)}
                    onStar={(inFav) => onStar(option, inFav)}
                    onLeave={preview.leave}
                    starRef={col === depth && isActive ? (el) => (starRef.current = el) : undefined}
                    onStarKey={onStarKey(option)}
                  />
                );
              })}
            </div>
          ))}
        </div>
      )}
      <PreviewCard state={preview.state} />
    </div>
  );
}

/** The layer store's last added effect, for callers that follow an add. */
export const lastAddedEffectId = () => useLayerStackStore.getState().lastUserAddedEffectId;
