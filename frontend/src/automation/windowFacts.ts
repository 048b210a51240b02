// The native window's facts as automation clients read them in the status: its label, its
// full-screen, maximised and focus flags, its scale factor and its physical sizes and position,
// as the framework's window commands answer them. They are read again whenever the page's
// window is resized, gains or loses focus (and once when reading starts), so that answering a
// status costs no round trip; a fact the framework does not answer stays null. A move of the
// window alone reaches the page as no event: its position is the one of the last read.
import { invoke } from '../bridge';

export const MAIN_WINDOW_LABEL = 'main';

type Size = { width: number; height: number };
type Position = { x: number; y: number };

export interface NativeWindowFacts {
  label: string;
  isFullscreen: boolean | null;
  isMaximized: boolean | null;
  isFocused: boolean | null;
  scaleFactor: number | null;
  /** Physical pixels. */
  innerSize: Size | null;
  outerSize: Size | null;
  outerPosition: Position | null;
}

const UNKNOWN: NativeWindowFacts = {
  label: MAIN_WINDOW_LABEL,
  isFullscreen: null,
  isMaximized: null,
  isFocused: null,
  scaleFactor: null,
  innerSize: null,
  outerSize: null,
  outerPosition: null,
};

let facts: NativeWindowFacts = UNKNOWN;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const flag = (v: unknown) => (typeof v === 'boolean' ? v : null);
const size = (v: unknown): Size | null => {
  const s = v as Partial<Size> | null;
  return s && finite(s.width) && finite(s.height) ? { width: s.width, height: s.height } : null;
};
const position = (v: unknown): Position | null => {
  const p = v as Partial<Position> | null;
  return p && finite(p.x) && finite(p.y) ? { x: p.x, y: p.y } : null;
};

/** One framework window query of the main window; a failure reads as nothing. */
function query(command: string): Promise<unknown> {
  return invoke(`plugin:window|${command}`, { label: MAIN_WINDOW_LABEL }).catch(() => null);
}

async function readOnce(): Promise<void> {
  const [fullscreen, maximized, focused, scale, inner, outer, at] = await Promise.all(
    ['is_fullscreen', 'is_maximized', 'is_focused', 'scale_factor', 'inner_size', 'outer_size', 'outer_position'].map(query),
  );
  facts = {
    label: MAIN_WINDOW_LABEL,
    isFullscreen: flag(fullscreen),
    isMaximized: flag(maximized),
    isFocused: flag(focused),
    scaleFactor: finite(scale) && scale > 0 ? scale : null,
    innerSize: size(inner),
    outerSize: size(outer),
    outerPosition: position(at),
  };
}

let reading: Promise<void> | null = null;
let readAgain = false;

/**
 * Reads the facts again. Asked while a read runs, one more read follows it, and the promise
 * settles once the facts are at least as new as the ask.
 */
export function refreshNativeWindowFacts(): Promise<void> {
  if (reading) {
    readAgain = true;
    return reading;
  }
  reading = (async () => {
    try {
      do {
        readAgain = false;
        await readOnce();
      } while (readAgain);
    } finally {
      // In the same step as the last check: an ask after it starts a read of its own.
      reading = null;
    }
  })();
  return reading;
}

/** The facts of the last read (every fact null before the first). */
export function nativeWindowFacts(): NativeWindowFacts {
  return structuredClone(facts);
}

const EVENTS = ['resize', 'focus', 'blur'] as const;

/** Keeps the facts up to date from the window's events; answers the stop. */
export function followNativeWindowFacts(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
  const refresh = () => void refreshNativeWindowFacts();
  for (const e of EVENTS) target.addEventListener(e, refresh);
  refresh();
  return () => {
    for (const e of EVENTS) target.removeEventListener(e, refresh);
  };
}

export function resetNativeWindowFactsForTests(): void {
  facts = UNKNOWN;
}
