// The Canvas Output window's view: the full-window picture, the fullscreen button (shown for a
// moment after the pointer moves), the fullscreen keys, the suppressed context menu and the
// diagnostics overlay.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { DIAGNOSTICS_POLL_MS, MODE_EVENT, diagnosticsRows, isDiagnosticsMode, type DiagnosticsMode } from './diagnostics';

export const FULLSCREEN_FAILED_LOG = 'Failed to change canvas output fullscreen state';
export const FULLSCREEN_READ_FAILED_LOG = 'Failed to read canvas output fullscreen state';
export const CONTROLS_VISIBLE_MS = 1500;

interface OutputWindowProps {
  /** Called once with the element the picture's canvas goes in. */
  onPictureHost?: (host: HTMLDivElement) => void;
  /** Whether the page paints its own frames (the background is black then). */
  painting: boolean;
  console?: Pick<Console, 'error' | 'warn'>;
}

function useFullscreen(out: Pick<Console, 'error' | 'warn'>) {
  const [fullscreen, setFullscreen] = useState(false);
  // The state the window answered last, and the one asked for last: a key pressed again
  // before the answer came toggles what was asked for, not the stale answer.
  const current = useRef(false);
  const asked = useRef(false);
  const pending = useRef(0);
  // Counts the switches and reads asked: a read's answer counts only while nothing was asked
  // after it, so a stale read never overwrites a newer answer.
  const question = useRef(0);
  const set = useCallback(
    (wanted: boolean) => {
      asked.current = wanted;
      pending.current += 1;
      question.current += 1;
      invoke<boolean>('set_realtime_output_fullscreen', { fullscreen: wanted })
        .then((state) => {
          current.current = state === true;
          setFullscreen(current.current);
        })
        .catch((error: unknown) => out.error(FULLSCREEN_FAILED_LOG, errorText(error)))
        .finally(() => {
          pending.current -= 1;
          if (pending.current === 0) asked.current = current.current;
        });
    },
    [out],
  );
  // The window manager can also put the window into fullscreen or take it out by itself (its
  // keys or menu, another window going fullscreen): the window's state is read again whenever
  // it changes size or regains focus. While a switch is under way its own answer decides.
  useEffect(() => {
    let live = true;
    const read = () => {
      if (pending.current > 0) return;
      const ask = ++question.current;
      invoke<boolean>('plugin:window|is_fullscreen')
        .then((state) => {
          if (!live || ask !== question.current) return;
          current.current = state === true;
          asked.current = current.current;
          setFullscreen(current.current);
        })
        .catch((error: unknown) => live && out.warn(FULLSCREEN_READ_FAILED_LOG, errorText(error)));
    };
    read();
    window.addEventListener('resize', read);
    window.addEventListener('focus', read);
    return () => {
      live = false;
      window.removeEventListener('resize', read);
      window.removeEventListener('focus', read);
    };
  }, [out]);
  const toggle = useCallback(() => set(!asked.current), [set]);
  const leave = useCallback(() => {
    if (asked.current) set(false);
  }, [set]);
  return { fullscreen, toggle, leave };
}

function useControlsVisible(): [boolean, () => void] {
  const [visible, setVisible] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback(() => {
    setVisible(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setVisible(false), CONTROLS_VISIBLE_MS);
  }, []);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return [visible, show];
}

/** The diagnostics mode: read once, then followed through its event. */
function useDiagnosticsMode(out: Pick<Console, 'warn'>): DiagnosticsMode {
  const [mode, setMode] = useState<DiagnosticsMode>('off');
  useEffect(() => {
    let live = true;
    let heard = false;
    let unlisten: (() => void) | null = null;
    void listen<unknown>(MODE_EVENT, (e) => {
      if (!isDiagnosticsMode(e.payload)) return;
      heard = true;
      setMode(e.payload);
    }).then((u) => {
      if (live) unlisten = u;
      else u();
    });
    invoke<unknown>('get_output_diagnostics_mode')
      .then((m) => {
        if (live && !heard && isDiagnosticsMode(m)) setMode(m);
      })
      .catch((error: unknown) => out.warn('Failed to read output diagnostics mode', errorText(error)));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [out]);
  return mode;
}

function DiagnosticsOverlay({ mode }: { mode: DiagnosticsMode }) {
  const [figures, setFigures] = useState<unknown>(null);
  useEffect(() => {
    if (mode === 'off') return;
    let live = true;
    let reading = false;
    const read = () => {
      if (reading) return;
      reading = true;
      invoke<unknown>('get_output_diagnostics')
        .then((f) => live && setFigures(f))
        .catch(() => live && setFigures(null))
        .finally(() => (reading = false));
    };
    read();
    const timer = setInterval(read, DIAGNOSTICS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [mode]);
  if (mode === 'off') return null;
  return (
    <div className="qv-output-diagnostics" role="status" aria-label="Output diagnostics">
      {diagnosticsRows(mode, figures).map(([label, value]) => (
        <div key={label} className="qv-output-diagnostics-row">
          <span>{label}</span> <span>{value}</span>
        </div>
      ))}
    </div>
  );
}

export function OutputWindow({ onPictureHost, painting, console: out = console }: OutputWindowProps) {
  const { fullscreen, toggle, leave } = useFullscreen(out);
  const [visible, show] = useControlsVisible();
  const mode = useDiagnosticsMode(out);
  const hostRef = useRef<HTMLDivElement | null>(null);
  const handed = useRef(false);

  useEffect(() => {
    if (hostRef.current && !handed.current) {
      handed.current = true;
      onPictureHost?.(hostRef.current);
    }
  }, [onPictureHost]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.repeat) return;
      if (e.key === 'F11' || (e.key === 'Enter' && e.altKey)) {
        e.preventDefault();
        toggle();
      } else if (e.key === 'Escape') {
        leave();
      }
    };
    const onMenu = (e: Event) => e.preventDefault();
    window.addEventListener('keydown', onKey);
    window.addEventListener('contextmenu', onMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('contextmenu', onMenu);
    };
  }, [toggle, leave]);

  return (
    <div
      className={`qv-output-window${painting ? ' qv-output-painting' : ''}${visible ? ' qv-output-pointer' : ''}`}
      onPointerMove={show}
    >
      <div ref={hostRef} className="qv-output-picture" role="region" aria-label="Realtime canvas output" />
      <button
        type="button"
        className={`qv-output-fullscreen${visible ? ' qv-visible' : ''}`}
        title={fullscreen ? 'Exit fullscreen (Esc)' : 'Fullscreen (F11 or Alt+Enter)'}
        aria-label={fullscreen ? 'Exit fullscreen' : 'Enter fullscreen'}
        onClick={toggle}
        onFocus={show}
      >
        {fullscreen ? 'EXIT' : 'FULL'}
      </button>
      <DiagnosticsOverlay mode={mode} />
    </div>
  );
}
