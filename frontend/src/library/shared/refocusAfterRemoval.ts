// Where the keyboard focus goes once an item removed from a library panel took its card and
// details drawer (and the button that had the focus) with it: the card that took its place,
// else the one before it, else `fallback`.
import { useEffect, useState, type RefObject } from 'react';

/** Returns what to call, with the removed card's position, once the removal is done. */
export function useRefocusAfterRemoval(panel: RefObject<HTMLElement | null>, fallback: () => HTMLElement | null | undefined): (at: number) => void {
  const [at, setAt] = useState<number | null>(null);
  useEffect(() => {
    if (at === null) return;
    setAt(null);
    // Only a focus that went with the drawer: one the user has put elsewhere meanwhile stays.
    if (document.activeElement && document.activeElement !== document.body) return;
    const cards = panel.current?.querySelectorAll<HTMLElement>('[role="list"] [data-library-card]');
    const next = cards?.length ? cards[Math.min(at, cards.length - 1)] : fallback();
    next?.focus();
    // `fallback` is read when the focus moves; only a new removal asks again.
  }, [at]);
  return (position) => setAt(Math.max(0, position));
}
