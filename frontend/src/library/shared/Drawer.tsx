// The details drawer beside a library panel: placed by `drawerPlacement`, not modal, closed
// by Escape and by a press outside it (a press on a card of the panel only switches it).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { keepBrowserUndoOut } from '../../shell/dialogKeys';
import { inOpenDialog } from '../../shell/openDialog';
import { popupOpen } from '../../shell/popupKeys';
import { drawerPlacement, type Rect } from './placement';

const KEEP_OPEN =
  '[data-library-card], button[aria-pressed], [data-local-playback], .ant-dropdown, .ant-select-dropdown, .ant-popover, .ant-color-picker, .ant-modal-root';

// Open and not already closing.
const OPEN_LIBRARY_MENUS =
  '.ant-select-dropdown:not(.ant-select-dropdown-hidden):not([class*="-leave"]), .ant-dropdown:not(.ant-dropdown-hidden):not([class*="-leave"])';

/** Whether a left press on `target` leaves an open drawer as it is. */
export function pressKeepsDrawer(target: Element | null, drawer: Element | null): boolean {
  if (!target) return true;
  if (drawer?.contains(target)) return true;
  return target.closest(KEEP_OPEN) !== null;
}

function rectOf(el: Element | null): Rect {
  const r = el?.getBoundingClientRect();
  return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : { left: 0, top: 0, width: 0, height: 0 };
}

export function Drawer(props: {
  open: boolean;
  title: ReactNode;
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  label?: string;
  closeLabel?: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Rect | null>(null);
  const { open, anchor, onClose } = props;

  useLayoutEffect(() => {
    if (!open) return;
    const update = () => setPlace(drawerPlacement(rectOf(anchor.current), { width: window.innerWidth, height: window.innerHeight }));
    update();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    if (anchor.current) ro?.observe(anchor.current);
    window.addEventListener('resize', update);
    window.addEventListener('scroll', update, true);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', update);
      window.removeEventListener('scroll', update, true);
    };
  }, [open, anchor]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      // A dialog open over the drawer (a full-size preview) keeps its Escape; one that has closed
      // leaves it to the drawer: the second of two quick Escapes, the first of which closed the
      // preview, went to the closed preview and the drawer stayed open.
      if (inOpenDialog(e.target as Element | null, '.ant-modal-root, [role="dialog"]:not(.qv-lib-drawer)')) return;
      // So does an open list or drop-down menu of the view library, which closes on Escape itself.
      // One that is closing (its leave motion plays) does not: the second of two quick Escapes,
      // meant for the drawer, went on to the editor's Escape and the drawer stayed open.
      if (document.querySelector(OPEN_LIBRARY_MENUS)) return;
      // So does an open pop-up (a layer's context menu): the first Escape closes it, the next one the drawer.
      if (popupOpen()) return;
      e.preventDefault();
      onClose();
    };
    const onPress = (e: PointerEvent) => {
      if (e.button !== 0) return;
      if (!pressKeepsDrawer(e.target as Element | null, ref.current)) onClose();
    };
    // Escape on the document: before the editor's shortcuts on the window, whose Escape (Clear
    // View Mode) would otherwise take the key and leave the drawer open.
    document.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onPress, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onPress, true);
    };
  }, [open, onClose]);

  if (!open) return null;
  return (
    <div
      ref={ref}
      className="qv-lib-drawer"
      role="dialog"
      aria-label={props.label ?? 'Library preview'}
      style={place ? { left: place.left, top: place.top, width: place.width, height: place.height } : undefined}
      onKeyDown={(e) => {
        if (e.key === 'Escape' || e.key === 'Tab') return;
        // Ctrl+Z here is neither the editor's undo nor the browser's, which undid the panel's
        // search text (and so closed the drawer on an item no longer listed).
        keepBrowserUndoOut(e);
        e.stopPropagation();
      }}
    >
      <div className="qv-lib-drawer-head">
        <h3>{props.title}</h3>
        <button type="button" aria-label={props.closeLabel ?? 'Close preview'} onClick={onClose}>
          ×
        </button>
      </div>
      <div className="qv-lib-drawer-body">{props.children}</div>
    </div>
  );
}

/** An image that shows "Loading preview…" until loaded and "Preview unavailable" on error. */
export function PreviewImage(props: { src: string | null | undefined; alt: string; fit?: 'cover' | 'contain'; loadingText?: string }) {
  // The state belongs to its source: a new source starts over, and an image that loads
  // before any effect runs (a data address) keeps its answer.
  const [result, setResult] = useState<{ src: string; state: 'ready' | 'failed' } | null>(null);
  const state = result && result.src === props.src ? result.state : 'loading';
  const setState = (next: 'ready' | 'failed') => props.src && setResult({ src: props.src, state: next });
  if (!props.src || state === 'failed') return <div className="qv-lib-unavailable">Preview unavailable</div>;
  return (
    <div className="qv-lib-image">
      {state === 'loading' && <Spinner text={props.loadingText ?? 'Loading preview…'} />}
      <img
        src={props.src}
        alt={props.alt}
        // The card around it is what drags; the browser's own image drag would take the pointer.
        draggable={false}
        style={{ objectFit: props.fit ?? 'cover', opacity: state === 'ready' ? 1 : 0 }}
        onLoad={() => setState('ready')}
        onError={() => setState('failed')}
      />
    </div>
  );
}

export function Spinner(props: { text: string }) {
  return (
    <div className="qv-lib-spinner" role="status" aria-label={props.text}>
      <span className="qv-lib-spin" aria-hidden="true" />
      <span>{props.text}</span>
    </div>
  );
}
