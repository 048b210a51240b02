// A parameter panel drawn from the control catalogue's rows: each row under its visibility
// condition, with the record's label, range, options and units, so the panel and its record
// cannot disagree. Specialised panels wrap it with their own rules.
import type { ReactNode } from 'react';
import {
  AngleInput,
  ColorInput,
  EffectFieldControls,
  ExpressionRow,
  Input,
  PercentInput,
  PositionPad,
  SelectInput,
  SliderInput,
  SliderInputWithUnit,
  SwitchInput,
  TextAreaInput,
  type EffectFieldRecord,
  type FieldSemantic,
} from '../inputs';
import { panelRecords } from '../../config/controlCatalogue';
import { rowBelongsToSubEffect } from '../../config/nativeDefaults';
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
}

// The records whose conditions hold; a row that an umbrella panel shows in every mode is left
// out for a sub-effect whose native record has no such member (nothing would read it).
export function visibleRecords(panels: string[], env: ConditionEnv): CatalogueRecord[] {
  const sub = typeof env.names.subType === 'string' ? env.names.subType : undefined;
  return panels
    .flatMap((p) => panelRecords(p))
    .filter((r) => r.contexts.every((c) => evaluateCondition(c, env)) && (r.contexts.length > 0 || rowBelongsToSubEffect(r, env.type, sub)));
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

export function RowsPanel(props: RowsPanelProps) {
  const { params, readOnly } = props;
  const rows = visibleRecords(props.panels, props.env).filter((r) => !r.path.includes('*') && !(props.skip?.(r) ?? false));
  const used = new Set<CatalogueRecord>();
  const value = (r: CatalogueRecord) => {
    const v = getPath(params, r.path);
    return v === undefined ? r.defaultValue : v;
  };
  const num = (r: CatalogueRecord) => {
    const v = value(r);
    return typeof v === 'number' && Number.isFinite(v) ? v : typeof r.min === 'number' ? r.min : 0;
  };
  const set = (path: string) => (v: unknown) => props.write({ [path]: v });
  const out: ReactNode[] = [];
  const pairs = gradientPairs(rows);
  for (const r of rows) {
    if (used.has(r)) continue;
    used.add(r);
    const stopsRow = pairs.get(r);
    if (stopsRow) {
      used.add(stopsRow);
      out.push(
        <div key={`${r.panel}:${r.line}:${r.path}`} className="qv-catalogue-row">
          <GradientRow paletteRow={r} stopsRow={stopsRow} env={props.env} params={params} itemId={props.itemId ?? ''} readOnly={readOnly} write={props.write} />
          {props.after?.(r)}
        </div>,
      );
      continue;
    }
    const common = { parameterPath: r.path, label: r.label ?? r.path, tooltip: r.tooltip, disabled: readOnly };
    let node: ReactNode = null;
    switch (r.control) {
      case 'SliderInput':
        node = <SliderInput {...common} min={r.min ?? 0} max={r.max ?? 1} step={r.step} discrete={r.discrete} suffix={r.suffix} inputMin={r.inputMin} inputMax={r.inputMax} value={num(r)} onChange={set(r.path)} />;
        break;
      case 'PercentInput':
        node = <PercentInput {...common} min={r.min} max={r.max} step={r.step} value={num(r)} onChange={set(r.path)} />;
        break;
      case 'AngleInput':
        node = <AngleInput {...common} min={r.min} max={r.max} step={r.step} value={num(r)} onChange={set(r.path)} />;
        break;
      case 'SliderInputWithUnit': {
        const unitPath = r.unitParameterPath ?? `${r.path}Unit`;
        const unit = (getPath(params, unitPath) as string | undefined) ?? r.unitDefault;
        node = (
          <SliderInputWithUnit
            {...common}
            units={r.units ?? []}
            unit={unit}
            unitParameterPath={unitPath}
            value={num(r)}
            onChange={set(r.path)}
            onUnitChange={(u) => props.onUnitChange(r.path, u)}
          />
        );
        break;
      }
      case 'SelectInput': {
        const v = value(r);
        const options = r.options?.length ? r.options : v === undefined ? [] : [{ value: v as string, label: String(v) }];
        node = <SelectInput {...common} options={options} value={v} onChange={set(r.path)} />;
        break;
      }
      case 'SwitchInput':
        node = <SwitchInput {...common} title={r.title ?? r.label} value={Boolean(value(r))} onChange={set(r.path)} />;
        break;
      case 'ColorInput':
        node = <ColorInput {...common} allowAlpha={r.allowAlpha} value={typeof value(r) === 'string' ? (value(r) as string) : '#000000'} onChange={set(r.path)} />;
        break;
      case 'CompositeControl': {
        const partnerPath = partnerOf(r.path);
        const found = partnerPath ? rows.find((o) => o.path === partnerPath && o.control === 'CompositeControl' && !used.has(o)) : undefined;
        if (found) used.add(found);
        const [xRec, partner] = found && !isXAxis(r.path) ? [found, r] : [r, found];
        const axis = (rec: CatalogueRecord, label: string) => ({
          label,
          value: num(rec),
          min: rec.min ?? 0,
          max: rec.max ?? 1,
          step: rec.step ?? 0.01,
          precision: 2,
          parameterPath: rec.path,
          onChange: set(rec.path),
        });
        node = partner ? (
          <PositionPad
            label={padName(xRec.path)}
            disabled={readOnly}
            x={axis(xRec, xRec.label ?? 'X')}
            y={axis(partner, partner.label ?? 'Y')}
            onChangeBoth={(x, y) => props.write({ [xRec.path]: x, [partner.path]: y })}
          />
        ) : (
          <SliderInput {...common} min={r.min ?? 0} max={r.max ?? 1} step={r.step ?? 0.01} value={num(r)} onChange={set(r.path)} />
        );
        break;
      }
      case 'EffectFieldControls':
        node = (
          <EffectFieldControls
            parameterPath={r.path}
            label={r.label}
            semantic={fieldSemantic(r.path)}
            optional
            disabled={readOnly}
            value={getPath(params, r.path) as EffectFieldRecord | undefined}
            onChange={(f) => props.write({ [r.path]: f })}
          />
        );
        break;
      case 'TextAreaInput':
        node = <TextAreaInput {...common} debounceMs={300} value={String(value(r) ?? '')} onChange={set(r.path)} />;
        break;
      case 'Input':
        node = <Input {...common} value={String(value(r) ?? '')} onChange={set(r.path)} />;
        break;
      case 'ExpressionRow':
        node = <ExpressionRow {...common} letter={(r.label ?? 'R') as 'R'} value={String(value(r) ?? '')} onChange={set(r.path)} />;
        break;
      default:
        node = null;
    }
    if (node) out.push(<div key={`${r.panel}:${r.line}:${r.path}`} className="qv-catalogue-row">{node}{props.after?.(r)}</div>);
  }
  return <>{out}</>;
}

// Writes several dotted paths into a copy of the parameters.
export function withValues(params: Params, values: Record<string, unknown>): Params {
  let out = params;
  for (const [path, v] of Object.entries(values)) out = setPath(out, path, v);
  return out;
}
