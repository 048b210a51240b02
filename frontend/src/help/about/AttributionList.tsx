// The attribution list, drawn in blocks of rows: only the blocks near the visible part are
// mounted, each taken as a fixed height per row until it has been measured.
import { useCallback, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { reportWarning } from '../../shell/notify';
import type { Attribution } from './attributions';

export const BLOCK_ROWS = 12;
export const ESTIMATED_ROW_HEIGHT = 54;
export const OVERSCAN_PX = 300;

/** The blocks to draw: those within `overscan` of the visible range, plus one on each side. */
export function blocksInView(heights: readonly number[], top: number, height: number, overscan = OVERSCAN_PX): [number, number] {
  if (heights.length === 0) return [0, -1];
  const from = top - overscan;
  const to = top + height + overscan;
  let first = -1;
  let last = -1;
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    const bottom = y + heights[i];
    if (first < 0 && bottom > from) first = i;
    if (y < to) last = i;
    y = bottom;
  }
  if (first < 0) first = heights.length - 1;
  if (last < first) last = first;
  return [Math.max(0, first - 1), Math.min(heights.length - 1, last + 1)];
}

function openAttribution(event: MouseEvent, url: string) {
  event.preventDefault();
  invoke('plugin:opener|open_url', { url }).catch((err: unknown) =>
    reportWarning('Could not open the attribution page.', undefined, { target: 'quorvane::ui::about', fields: { url, error: errorText(err) } }),
  );
}

function Row({ entry }: { entry: Attribution }) {
  return (
    <div className="qv-attribution" role="listitem">
      {entry.url ? (
        <a href={entry.url} className="qv-attribution-name" onClick={(e) => openAttribution(e, entry.url)}>
          {entry.name}
        </a>
      ) : (
        <span className="qv-attribution-name">{entry.name}</span>
      )}
      <span className="qv-attribution-source">{entry.version ? `${entry.ecosystem} ${entry.version}` : entry.ecosystem}</span>
      <span className="qv-attribution-license">{entry.license}</span>
    </div>
  );
}

export function AttributionList({ entries }: { entries: readonly Attribution[] }) {
  const blockCount = Math.ceil(entries.length / BLOCK_ROWS);
  const rowsOf = (b: number) => Math.min(BLOCK_ROWS, entries.length - b * BLOCK_ROWS);
  const measured = useRef(new Map<number, number>());
  const blockRefs = useRef(new Map<number, HTMLDivElement>());
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, setRevision] = useState(0);

  const heights: number[] = [];
  for (let b = 0; b < blockCount; b++) heights.push(measured.current.get(b) ?? rowsOf(b) * ESTIMATED_ROW_HEIGHT);
  const [first, last] = blocksInView(heights, view.top, view.height);
  const before = heights.slice(0, first).reduce((a, h) => a + h, 0);
  const after = heights.slice(last + 1).reduce((a, h) => a + h, 0);

  const readView = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, []);

  useLayoutEffect(() => {
    readView();
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(readView);
    observer.observe(el);
    return () => observer.disconnect();
  }, [readView]);

  // A drawn block's real height replaces its estimate.
  useLayoutEffect(() => {
    let changed = false;
    for (const [b, el] of blockRefs.current) {
      const h = el.getBoundingClientRect().height;
      if (h > 0 && measured.current.get(b) !== h) {
        measured.current.set(b, h);
        changed = true;
      }
    }
    if (changed) setRevision((r) => r + 1);
  });

  const blocks = [];
  for (let b = first; b <= last; b++) {
    const start = b * BLOCK_ROWS;
    blocks.push(
      <div
        key={b}
        className="qv-attribution-block"
        data-attribution-block={b}
        ref={(el) => {
          if (el) blockRefs.current.set(b, el);
          else blockRefs.current.delete(b);
        }}
      >
        {entries.slice(start, start + BLOCK_ROWS).map((entry, i) => (
          <Row key={start + i} entry={entry} />
        ))}
      </div>,
    );
  }
  return (
    <div
      className="qv-attribution-list"
      role="list"
      aria-label="Attributions"
      data-blocks={blockCount}
      ref={scroller}
      onScroll={readView}
      tabIndex={0}
    >
      <div style={{ height: before }} aria-hidden="true" />
      {blocks}
      <div style={{ height: after }} aria-hidden="true" />
    </div>
  );
}
