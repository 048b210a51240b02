// Mounts its children only while they are within a margin of the visible part of the
// grid's scroll container; one visibility observer is shared per root and margin.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';

type Listener = (visible: boolean) => void;
interface Shared {
  observer: IntersectionObserver;
  listeners: Map<Element, Listener>;
}

const observers = new Map<Element | null, Map<string, Shared>>();

function shared(root: Element | null, margin: string): Shared | null {
  if (typeof IntersectionObserver === 'undefined') return null;
  let byMargin = observers.get(root);
  if (!byMargin) observers.set(root, (byMargin = new Map()));
  let entry = byMargin.get(margin);
  if (!entry) {
    const listeners = new Map<Element, Listener>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) listeners.get(e.target)?.(e.isIntersecting);
      },
      { root, rootMargin: margin },
    );
    entry = { observer, listeners };
    byMargin.set(margin, entry);
  }
  return entry;
}

function register(root: Element | null, margin: string, el: Element, listener: Listener): () => void {
  const entry = shared(root, margin);
  if (!entry) {
    listener(true);
    return () => {};
  }
  entry.listeners.set(el, listener);
  entry.observer.observe(el);
  return () => {
    entry.observer.unobserve(el);
    entry.listeners.delete(el);
    if (entry.listeners.size === 0) {
      entry.observer.disconnect();
      // A closed panel's scroll container is a root no frame measures against any more: its
      // entry goes too, or the map would keep the container and the whole panel under it.
      const byMargin = observers.get(root);
      byMargin?.delete(margin);
      if (byMargin?.size === 0) observers.delete(root);
    }
  };
}

/** The scroll container that the frames inside measure against. */
export const PreviewRoot = createContext<Element | null>(null);

/** Number of frames whose children are mounted (the benchmark reads it). */
export const mountedFrames = { count: 0 };

export function LazyFrame(props: { children: ReactNode; margin?: string; releaseDelay?: number; className?: string }) {
  const root = useContext(PreviewRoot);
  const ref = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(false);
  const margin = props.margin ?? '600px';
  const delay = props.releaseDelay ?? 15000;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let wasShown = false;
    const stop = register(root, margin, el, (visible) => {
      if (visible) {
        if (timer) clearTimeout(timer);
        timer = null;
        wasShown = true;
        setShown(true);
      } else if (wasShown) {
        if (delay === 0) setShown(false);
        else if (!timer) timer = setTimeout(() => ((timer = null), setShown(false)), delay);
      }
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [root, margin, delay]);
  useEffect(() => {
    if (!shown) return;
    mountedFrames.count += 1;
    return () => {
      mountedFrames.count -= 1;
    };
  }, [shown]);
  return (
    <div ref={ref} className={props.className ?? 'qv-lib-frame'}>
      {shown ? props.children : null}
    </div>
  );
}
