// The catalogue rows of a palette and its stops, drawn as one gradient palette editor.
import type { CatalogueRecord } from '../../../config/controlCatalogueTypes';
import type { ConditionEnv } from '../conditions';
import { getPath, type Params } from '../paths';
import { isSpotInkGradient } from './builtinPalettes';
import { GradientPaletteEditor, type PaletteChange } from './GradientPaletteEditor';

// Each stops row paired with the palette editor row just before it.
export function gradientPairs(rows: readonly CatalogueRecord[]): Map<CatalogueRecord, CatalogueRecord> {
  const out = new Map<CatalogueRecord, CatalogueRecord>();
  rows.forEach((r, i) => {
    const prev = rows[i - 1];
    if (r.control === 'GradientStops' && prev && prev.control === 'GradientPaletteEditor' && prev.panel === r.panel) out.set(prev, r);
  });
  return out;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** The values a palette change writes: palette and stops, the colour count, risograph inks. */
export function paletteChangeValues(change: PaletteChange, palettePath: string, stopsPath: string, env: ConditionEnv, hasCountRow: boolean): Record<string, unknown> {
  const values: Record<string, unknown> = { [palettePath]: change.value, [stopsPath]: change.stops };
  if (change.paletteCount !== undefined && hasCountRow) values.paletteCount = change.paletteCount;
  if (env.names.subType === 'risograph' && palettePath === 'palette' && isSpotInkGradient(change.value))
    values.colorCount = Math.min(4, change.stops.length);
  return values;
}

export function GradientRow(props: {
  paletteRow: CatalogueRecord;
  stopsRow: CatalogueRecord;
  env: ConditionEnv;
  params: Params;
  itemId: string;
  readOnly: boolean;
  write: (values: Record<string, unknown>, label?: string, key?: string | null) => void;
}) {
  const p = props.params;
  const palettePath = props.paletteRow.path;
  const stopsPath = props.stopsRow.path;
  const panel = props.paletteRow.panel;
  const discrete = panel === 'DitherControls' || (panel === 'TexturePanel' && props.env.names.subType === 'pixel_art');
  const value = getPath(p, palettePath) ?? props.paletteRow.defaultValue;
  return (
    <GradientPaletteEditor
      label={props.paletteRow.label ?? 'Palette'}
      tooltip={props.paletteRow.tooltip}
      itemId={props.itemId}
      value={value}
      stops={getPath(p, stopsPath)}
      palettePath={palettePath}
      stopsPath={stopsPath}
      allowDiscrete={discrete}
      allowAlpha={panel === 'GradientMapPanel'}
      allowCurves={panel === 'GradientMapPanel'}
      // The gradient map edits picked gradients of up to 9 stops and adds to them.
      maxStops={panel === 'GradientMapPanel' ? 16 : undefined}
      disabled={props.readOnly}
      preview={{
        colorSpace: typeof p.colorSpace === 'string' ? p.colorSpace : undefined,
        loopMode: typeof p.loopMode === 'string' ? p.loopMode : typeof p.gradientLoopMode === 'string' ? p.gradientLoopMode : undefined,
        cycles: num(p.cycles) ?? num(p.gradientCycles),
        offset: num(p.offset) ?? num(p.gradientOffset),
        smoothing: num(p.smoothing),
      }}
      onChange={(change) => props.write(paletteChangeValues(change, palettePath, stopsPath, props.env, discrete), change.label, change.key)}
    />
  );
}
