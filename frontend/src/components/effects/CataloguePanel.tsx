// A parameter panel drawn from the control catalogue's rows: each row under its visibility
// condition, with the record's label, range, options and units, so the panel and its record
// cannot disagree. Specialised panels wrap it with their own rules.
import { memo, useMemo, useRef, type ReactNode } from 'react';
import {
  AngleInput,
  ColorInput,
  EffectFieldControls,
  ExpressionRow,
  Input,
  PercentInput,
  PositionPad,
  AdvancedPart,
  SectionDivider,
  SelectInput,
  SliderInput,
  SliderInputWithUnit,
  SwitchInput,
  TextAreaInput,
  absentFieldDefault,
  type EffectFieldRecord,
  type FieldSemantic,
} from '../inputs';
import { displayScaleOf, namesSubEffect, panelRecords } from '../../config/controlCatalogue';
import { labelFromPath } from '../../config/controllableTargets';
import { nativeRecord, nativeValueAt, rowBelongsToSubEffect } from '../../config/nativeDefaults';
import type { CatalogueRecord } from '../../config/controlCatalogueTypes';
import { evaluateCondition, type ConditionEnv } from './conditions';
import { GradientRow, gradientPairs } from './gradient/GradientRow';
import { getPath, setPath, type Params } from './paths';

export interface RowsPanelProps {
  panels: string[];
  env: ConditionEnv;
  params: Params;
  readOnly: boolean;
  write: (values: Record<string, unknown>, label?: string, coalesceKey?: string | null) => void;
  // The layer whose rows these are (gradient editors extract from its input).
  itemId?: string;
  onUnitChange: (field: string, unit: string) => void;
  // Rows a panel draws itself (by path), and extra content after a row.
  skip?: (r: CatalogueRecord) => boolean;
  after?: (r: CatalogueRecord) => ReactNode;
  // A panel's own reading of a row (label, range, tooltip, options), or null to hide it.
  adjust?: (r: CatalogueRecord) => CatalogueRecord | null;
  // The rows in the order the panel draws them.
  arrange?: (rows: CatalogueRecord[]) => CatalogueRecord[];
  // The section a row belongs to: a header is drawn where the section changes.
  sectionOf?: (r: CatalogueRecord) => string | null;
  // Rows shown but not editable in the panel's current state.
  rowLocked?: (r: CatalogueRecord) => boolean;
  // Rows that sit in the advanced part of their section, and the title that part is kept
  // under when its rows belong to no section.
  advancedOf?: (r: CatalogueRecord) => boolean;
  advancedTitle?: string;
}

// Revised copies of a record, kept so that an unchanged revision is the same object (the rows
// are drawn again only when their own values change).
const revisions = new WeakMap<CatalogueRecord, Map<string, CatalogueRecord>>();

/** The record with some of its fields replaced (the same copy for the same changes). */
export function revised(r: CatalogueRecord, changes: Partial<CatalogueRecord>): CatalogueRecord {
  const key = JSON.stringify(changes);
  if (key === '{}') return r;
  let byKey = revisions.get(r);
  if (!byKey) revisions.set(r, (byKey = new Map()));
  let out = byKey.get(key);
  if (!out) byKey.set(key, (out = { ...r, ...changes }));
  return out;
}

// The records whose conditions hold; a row that an umbrella panel shows in every mode is left
// out for a sub-effect whose native record has no such member (nothing would read it), and for
// a parameter that a row of the sub-effect's own draws (that row ranks first, as it does for
// the parameter's control facts).
export function visibleRecords(panels: string[], env: ConditionEnv): CatalogueRecord[] {
  const sub = typeof env.names.subType === 'string' ? env.names.subType : undefined;
  const shown = panels
    .flatMap((p) => panelRecords(p))
    .filter((r) => r.contexts.every((c) => evaluateCondition(c, env)) && (r.contexts.length > 0 || rowBelongsToSubEffect(r, env.type, sub)));
  const own = new Set(shown.filter((r) => namesSubEffect(r, sub)).map((r) => r.path));
  return own.size === 0 ? shown : shown.filter((r) => r.contexts.length > 0 || !own.has(r.path));
}

function fieldSemantic(path: string): FieldSemantic {
  if (/^height/i.test(path)) return 'height';
  if (/^depth/i.test(path)) return 'depth';
  return 'opacity';
}

function padName(path: string): string {
  const base = path.replace(/(X|Y|\.x|\.y)$/, '');
  const last = base.split('.').pop() ?? base;
  const spaced = last.replace(/([a-z])([A-Z])/g, '$1 $2');
  return spaced ? spaced.charAt(0).toUpperCase() + spaced.slice(1) : 'Position';
}

// The partner of an X row (centerX -> centerY, transform.anchor.x -> transform.anchor.y).
function partnerOf(path: string): string | null {
  if (/X$/.test(path)) return path.replace(/X$/, 'Y');
  if (/Y$/.test(path)) return path.replace(/Y$/, 'X');
  if (/\.x$/.test(path)) return path.replace(/\.x$/, '.y');
  if (/\.y$/.test(path)) return path.replace(/\.y$/, '.x');
  return null;
}

const isXAxis = (path: string) => /(X|\.x)$/.test(path);

// What the rows call back with; one object for the panel's life, so a row whose own values
// did not change is not drawn again.
interface RowActions {
  write: RowsPanelProps['write'];
  unitChange: (field: string, unit: string) => void;
}

interface CatalogueRowProps {
  record: CatalogueRecord;
  // The Y (or X) row drawn with a CompositeControl row as one position pad.
  partner?: CatalogueRecord;
  value: unknown;
  partnerValue?: unknown;
  unit?: unknown;
  // What the native record stores for an absent key (a colour's stored form).
  native?: unknown;
  readOnly: boolean;
  actions: RowActions;
  after?: ReactNode;
  // The layer the row edits: a position pad's drag is one step of its own per layer.
  itemId?: string;
  // A field row's field while the parameters hold none (none for a field the effect then goes
  // without).
  absentField?: EffectFieldRecord;
}

// Colours a native record keeps as byte lists ([r, g, b] or [r, g, b, a], 0..255) are shown as
// hex and written back as a list of the same length, keeping the alpha the hex does not carry.
const isByteList = (v: unknown): v is number[] => Array.isArray(v) && (v.length === 3 || v.length === 4) && v.every((x) => typeof x === 'number');
const hexByte = (x: number) => Math.max(0, Math.min(255, Math.round(x))).toString(16).padStart(2, '0');
export function byteListHex(v: number[], withAlpha: boolean): string {
  return `#${v.slice(0, withAlpha ? 4 : 3).map(hexByte).join('')}`;
}
export function hexToByteList(hex: string, like: number[]): number[] | null {
  const m = /^#([0-9a-f]{6}|[0-9a-f]{8})$/i.exec(hex);
  if (!m) return null;
  const bytes = m[1]!.match(/../g)!.map((h) => parseInt(h, 16));
  if (like.length === 3) return bytes.slice(0, 3);
  return [...bytes.slice(0, 3), bytes[3] ?? like[3]!];
}

const valueOf = (r: CatalogueRecord, v: unknown) => (v === undefined ? r.defaultValue : v);
// Shown value = stored value x scale; a record's range is in shown units.
const numberOf = (r: CatalogueRecord, v: unknown) => {
  const x = valueOf(r, v);
  return typeof x === 'number' && Number.isFinite(x) ? x : typeof r.min === 'number' ? r.min / displayScaleOf(r) : 0;
};

// Slider marks a panel shows (in shown units) and placeholders of its text fields.
const MARKS: Record<string, number[]> = { 'ResolutionPanel:percentage': [50, 100, 200, 300] };
// An empty alpha formula is sent as typed; its field says the input alpha is what it means.
const PLACEHOLDERS: Record<string, string> = { 'TexturePanel:charset': 'dark → light', 'GenerativePanel:exprA': 'alpha' };

type Common = { parameterPath: string; label: string; tooltip?: string; disabled: boolean };

// A slider of a record; a scaled one shows and takes stored x scale while keyframes hold the
// stored value.
function ScaledSlider(props: { record: CatalogueRecord; common: Common; value: number; write: RowActions['write'] }) {
  const { record: r, common, value: num, write } = props;
  const scale = displayScaleOf(r);
  const [min, max] = [r.min ?? 0, r.max ?? 1];
  const scaled =
    scale === 1 ? {} : { keyframeValue: num, keyframeRange: [min / scale, max / scale] as [number, number], animationValueToDisplay: (v: number) => v * scale };
  return (
    <SliderInput
      {...common}
      {...scaled}
      min={min}
      max={max}
      step={r.step}
      discrete={r.discrete}
      suffix={r.suffix}
      inputMin={r.inputMin}
      inputMax={r.inputMax}
      marks={MARKS[`${r.panel}:${r.path}`]}
      value={num * scale}
      onChange={(v) => write({ [r.path]: scale === 1 ? v : v / scale })}
    />
  );
}

// A colour of a record, as hex or as the byte list its native record keeps.
function ColorRow(props: { record: CatalogueRecord; common: Common; value: unknown; native: unknown; write: RowActions['write'] }) {
  const { record: r, common, value, write } = props;
  const list = isByteList(value) ? value : value === undefined && isByteList(props.native) ? props.native : null;
  return list ? (
    <ColorInput
      {...common}
      allowAlpha={r.allowAlpha}
      value={byteListHex(list, Boolean(r.allowAlpha) && list.length === 4)}
      onChange={(hex) => {
        const next = hexToByteList(hex, list);
        if (next) write({ [r.path]: next });
      }}
    />
  ) : (
    <ColorInput {...common} allowAlpha={r.allowAlpha} value={typeof value === 'string' ? value : '#000000'} onChange={(hex) => write({ [r.path]: hex })} />
  );
}

// One catalogue row; drawn again only when its own values, the read-only state or its extra
// content change.
const CatalogueRow = memo(function CatalogueRow(props: CatalogueRowProps) {
  const { record: r, readOnly, actions } = props;
  const set = (path: string) => (v: unknown) => actions.write({ [path]: v });
  const value = valueOf(r, props.value);
  const num = numberOf(r, props.value);
  const common = { parameterPath: r.path, label: r.label ?? labelFromPath({ type: undefined }, r.path), tooltip: r.tooltip, disabled: readOnly };
  let node: ReactNode = null;
  switch (r.control) {
    case 'SliderInput':
      node = <ScaledSlider record={r} common={common} value={num} write={actions.write} />;
      break;
    case 'PercentInput':
      node = <PercentInput {...common} min={r.min} max={r.max} step={r.step} value={num} onChange={set(r.path)} />;
      break;
    case 'AngleInput':
      node = <AngleInput {...common} min={r.min} max={r.max} step={r.step} value={num} onChange={set(r.path)} />;
      break;
    case 'SliderInputWithUnit': {
      const unitPath = r.unitParameterPath ?? `${r.path}Unit`;
      const unit = (props.unit as string | undefined) ?? r.unitDefault;
      node = (
        <SliderInputWithUnit
          {...common}
          units={r.units ?? []}
          unit={unit}
          unitParameterPath={unitPath}
          value={num}
          onChange={set(r.path)}
          onUnitChange={(u) => actions.unitChange(r.path, u)}
        />
      );
      break;
    }
    case 'SelectInput': {
      const options = r.options?.length ? r.options : value === undefined ? [] : [{ value: value as string, label: String(value) }];
      node = <SelectInput {...common} options={options} value={value} onChange={set(r.path)} />;
      break;
    }
    case 'SwitchInput':
      node = <SwitchInput {...common} title={r.title ?? r.label} value={Boolean(value)} onChange={set(r.path)} />;
      break;
    case 'ColorInput':
      node = <ColorRow record={r} common={common} value={value} native={props.native} write={actions.write} />;
      break;
    case 'CompositeControl': {
      const partner = props.partner;
      const [xRec, xValue, yRec, yValue] = partner && !isXAxis(r.path) ? [partner, props.partnerValue, r, props.value] : [r, props.value, partner, props.partnerValue];
      const axis = (rec: CatalogueRecord, v: unknown, label: string) => ({
        label,
        value: numberOf(rec, v),
        min: rec.min ?? 0,
        max: rec.max ?? 1,
        step: rec.step ?? 0.01,
        precision: 2,
        parameterPath: rec.path,
        onChange: set(rec.path),
      });
      node = yRec ? (
        <PositionPad
          label={padName(xRec.path)}
          disabled={readOnly}
          x={axis(xRec, xValue, xRec.label ?? 'X')}
          y={axis(yRec, yValue, yRec.label ?? 'Y')}
          // A drag writes both axes at every move; like a one-value slider's, its moves merge.
          onChangeBoth={(x, y) => actions.write({ [xRec.path]: x, [yRec.path]: y }, undefined, `pad::${props.itemId ?? ''}::${xRec.path}::${yRec.path}`)}
        />
      ) : (
        // One field of a composite row (a light direction dial, a range bound, a third axis), in
        // its record's units.
        <ScaledSlider record={r} common={common} value={num} write={actions.write} />
      );
      break;
    }
    case 'EffectFieldControls':
      node = (
        <EffectFieldControls
          parameterPath={r.path}
          label={r.label}
          semantic={fieldSemantic(r.path)}
          optional={props.absentField === undefined}
          disabled={readOnly}
          value={(props.value as EffectFieldRecord | undefined) ?? props.absentField}
          onChange={(f) => actions.write({ [r.path]: f })}
        />
      );
      break;
    case 'TextAreaInput':
      node = <TextAreaInput {...common} debounceMs={300} value={String(value ?? '')} onChange={set(r.path)} />;
      break;
    case 'Input':
      node = <Input {...common} placeholder={PLACEHOLDERS[`${r.panel}:${r.path}`]} value={String(value ?? '')} onChange={set(r.path)} />;
      break;
    case 'ExpressionRow':
      node = <ExpressionRow {...common} letter={(r.label ?? 'R') as 'R'} placeholder={PLACEHOLDERS[`${r.panel}:${r.path}`]} value={String(value ?? '')} onChange={set(r.path)} />;
      break;
    default:
      node = null;
  }
  if (!node) return null;
  return (
    <div className="qv-catalogue-row">
      {node}
      {props.after}
    </div>
  );
});

export function RowsPanel(props: RowsPanelProps) {
  const { params, readOnly } = props;
  // The rows call the panel's newest write and unit actions through one lasting object.
  const latest = useRef(props);
  latest.current = props;
  const actions = useMemo<RowActions>(
    () => ({
      write: (values, label, coalesceKey) => latest.current.write(values, label, coalesceKey),
      unitChange: (field, unit) => latest.current.onUnitChange(field, unit),
    }),
    [],
  );
  const visible = visibleRecords(props.panels, props.env).filter((r) => !r.path.includes('*') && !(props.skip?.(r) ?? false));
  const adjusted = props.adjust ? visible.map(props.adjust).filter((r): r is CatalogueRecord => r !== null) : visible;
  const rows = props.arrange ? props.arrange(adjusted) : adjusted;
  const sub = typeof props.env.names.subType === 'string' ? props.env.names.subType : undefined;
  const native = props.env.type ? nativeRecord(props.env.type, sub) : undefined;
  const used = new Set<CatalogueRecord>();
  const out: ReactNode[] = [];
  const pairs = gradientPairs(rows);
  let section: string | null = null;
  // The advanced part of the running section: drawn where its first row stands, holding all
  // of the section's advanced rows.
  let advanced: { title: string; key: string; rows: ReactNode[] } | null = null;
  const parts = new Map<number, { title: string; key: string; rows: ReactNode[] }>();
  for (const r of rows) {
    if (used.has(r)) continue;
    used.add(r);
    const key = `${r.panel}:${r.line}:${r.path}`;
    const title = props.sectionOf?.(r) ?? null;
    if (title !== null && title !== section) {
      out.push(<SectionDivider key={`section:${title}:${key}`} title={title} />);
      advanced = null;
    }
    section = title ?? section;
    let target = out;
    if (props.advancedOf?.(r)) {
      if (!advanced) {
        advanced = { title: section ?? props.advancedTitle ?? 'Advanced', key, rows: [] };
        parts.set(out.length, advanced);
        out.push(null);
      }
      target = advanced.rows;
    }
    const stopsRow = pairs.get(r);
    if (stopsRow) {
      used.add(stopsRow);
      target.push(
        <div key={key} className="qv-catalogue-row">
          <GradientRow paletteRow={r} stopsRow={stopsRow} env={props.env} params={params} itemId={props.itemId ?? ''} readOnly={readOnly} write={props.write} />
          {props.after?.(r)}
        </div>,
      );
      continue;
    }
    let partner: CatalogueRecord | undefined;
    if (r.control === 'CompositeControl') {
      const partnerPath = partnerOf(r.path);
      partner = partnerPath ? rows.find((o) => o.path === partnerPath && o.control === 'CompositeControl' && !used.has(o)) : undefined;
      if (partner) used.add(partner);
    }
    const unitPath = r.control === 'SliderInputWithUnit' ? (r.unitParameterPath ?? `${r.path}Unit`) : null;
    target.push(
      <CatalogueRow
        key={key}
        record={r}
        partner={partner}
        value={getPath(params, r.path)}
        partnerValue={partner ? getPath(params, partner.path) : undefined}
        unit={unitPath ? getPath(params, unitPath) : undefined}
        native={r.control === 'ColorInput' && native ? nativeValueAt(native, r.path) : undefined}
        readOnly={readOnly || (props.rowLocked?.(r) ?? false)}
        actions={actions}
        after={props.after?.(r)}
        itemId={props.itemId}
        absentField={r.control === 'EffectFieldControls' ? absentFieldDefault(sub, r.path, fieldSemantic(r.path)) : undefined}
      />,
    );
  }
  for (const [at, part] of parts)
    out[at] = (
      <AdvancedPart key={`advanced:${part.key}`} title={part.title}>
        {part.rows}
      </AdvancedPart>
    );
  return <>{out}</>;
}

// Writes several dotted paths into a copy of the parameters.
export function withValues(params: Params, values: Record<string, unknown>): Params {
  let out = params;
  for (const [path, v] of Object.entries(values)) out = setPath(out, path, v);
  return out;
}
