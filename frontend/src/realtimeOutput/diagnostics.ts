// The Canvas Output diagnostics overlay's figures: the mode ("off", "fps", "detailed") and
// the rows shown for an answer of `get_output_diagnostics` (or for a failed read).

export type DiagnosticsMode = 'off' | 'fps' | 'detailed';
export const DIAGNOSTICS_MODES: readonly DiagnosticsMode[] = ['off', 'fps', 'detailed'];
export const DIAGNOSTICS_POLL_MS = 500;
export const MODE_EVENT = 'quorvane:output-diagnostics-mode';
const UNKNOWN = '—';

export function isDiagnosticsMode(value: unknown): value is DiagnosticsMode {
  return typeof value === 'string' && (DIAGNOSTICS_MODES as readonly string[]).includes(value);
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The overlay's rows for `mode`; `figures` null after a failed read. */
export function diagnosticsRows(mode: DiagnosticsMode, figures: unknown): [string, string][] {
  if (mode === 'off') return [];
  const f = figures && typeof figures === 'object' ? (figures as Record<string, unknown>) : null;
  const rows: [string, string][] = [['Output FPS', f && finite(f.fps) ? f.fps.toFixed(1) : UNKNOWN]];
  if (mode !== 'detailed') return rows;
  // The size comes as [width, height], or null before a frame was accepted.
  const size: unknown[] | null = Array.isArray(f?.size) ? (f.size as unknown[]) : null;
  rows.push(
    ['Frame interval', f && finite(f.frameIntervalMs) ? `${f.frameIntervalMs.toFixed(1)} ms` : UNKNOWN],
    ['Output size', size && finite(size[0]) && finite(size[1]) ? `${size[0]} × ${size[1]}` : UNKNOWN],
    ['Skipped', f && finite(f.skippedFrames) ? String(f.skippedFrames) : UNKNOWN],
    ['Present errors', f && finite(f.presentationErrors) ? String(f.presentationErrors) : UNKNOWN],
  );
  return rows;
}
