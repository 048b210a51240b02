import { PositionPad } from './PositionPad';
import { SectionDivider } from './Sections';
import { SliderInput } from './SliderInput';
import { SwitchInput } from './SwitchInput';
import { isFiniteNumber } from './numeric';
import { useParameterScope } from './parameterScope';

export interface ItemTransform {
  translate?: { x?: number; y?: number };
  rotate?: number;
  scale?: { x?: number; y?: number };
  anchor?: { x?: number; y?: number };
}

export const LOCK_ASPECT_TOOLTIP = "Keep the asset's original aspect ratio while scaling — Sx and Sy stay equal.";

const n = (v: unknown, d: number) => (isFiniteNumber(v) ? v : d);

// What each row shows while its member is not stored on the layer.
export const TRANSFORM_SHOWN_DEFAULTS: Readonly<Record<string, number>> = {
  'transform.translate.x': 0,
  'transform.translate.y': 0,
  'transform.rotate': 0,
  'transform.scale.x': 1,
  'transform.scale.y': 1,
  'transform.anchor.x': 0.5,
  'transform.anchor.y': 0.5,
};
const shown = (v: unknown, path: string) => n(v, TRANSFORM_SHOWN_DEFAULTS[path]!);

// Writes dotted paths of the item's parameters; the panel turns them into one edit.
export type PathWriter = (values: Record<string, unknown>) => void;

export function TransformInputs(props: {
  transform: ItemTransform | undefined;
  lockAspect: boolean;
  layout?: 'stacked' | 'inline';
  disabled?: boolean;
  onChange: PathWriter;
  // The layer type's own tooltips of the rows; a pad's tooltip is also its X field's, and
  // positionY and pivotY are those of the Y fields.
  tooltips?: Partial<Record<'position' | 'positionY' | 'angle' | 'scaleX' | 'scaleY' | 'pivot' | 'pivotY', string>>;
}) {
  const scope = useParameterScope();
  const tip = props.tooltips ?? {};
  const t = props.transform ?? {};
  const inline = props.layout === 'inline';
  const sx = shown(t.scale?.x, 'transform.scale.x');
  const sy = shown(t.scale?.y, 'transform.scale.y');
  const scaleReset = () => scope.resetPaths(['transform.scale.x', 'transform.scale.y']);
  const setScale = (axis: 'x' | 'y', v: number) =>
    props.lockAspect
      ? props.onChange({ 'transform.scale.x': v, 'transform.scale.y': v })
      : props.onChange({ [`transform.scale.${axis}`]: v });
  return (
    <div className="qv-transform-inputs">
      {!inline && <SectionDivider title="Translate" />}
      <PositionPad
        label="Position"
        tooltip={tip.position}
        disabled={props.disabled}
        x={{ label: 'X', tooltip: tip.position, value: shown(t.translate?.x, 'transform.translate.x'), min: -2, max: 3, step: 0.001, precision: 3, parameterPath: 'transform.translate.x', onChange: (v) => props.onChange({ 'transform.translate.x': v }) }}
        y={{ label: 'Y', tooltip: tip.positionY, value: shown(t.translate?.y, 'transform.translate.y'), min: -2, max: 3, step: 0.001, precision: 3, parameterPath: 'transform.translate.y', onChange: (v) => props.onChange({ 'transform.translate.y': v }) }}
        onChangeBoth={(x, y) => props.onChange({ 'transform.translate.x': x, 'transform.translate.y': y })}
        onResetDoubleClick={() => scope.resetPaths(['transform.translate.x', 'transform.translate.y'])}
      />
      {!inline && <SectionDivider title="Rotate" />}
      <SliderInput label="Angle" tooltip={tip.angle} parameterPath="transform.rotate" min={-360} max={360} step={0.1} suffix="°" value={shown(t.rotate, 'transform.rotate')} disabled={props.disabled} onChange={(v) => props.onChange({ 'transform.rotate': v })} />
      {!inline && <SectionDivider title="Scale" />}
      <SwitchInput title="Lock aspect ratio" tooltip={LOCK_ASPECT_TOOLTIP} parameterPath="lockAspect" value={props.lockAspect} disabled={props.disabled} onChange={(v) => props.onChange({ lockAspect: v })} />
      <SliderInput label={inline ? 'Scale X' : 'X'} tooltip={tip.scaleX} parameterPath="transform.scale.x" min={0.05} max={8} step={0.001} value={sx} disabled={props.disabled} onChange={(v) => setScale('x', v)} onResetDoubleClick={props.lockAspect ? scaleReset : undefined} />
      <SliderInput label={inline ? 'Scale Y' : 'Y'} tooltip={tip.scaleY} parameterPath="transform.scale.y" min={0.05} max={8} step={0.001} value={sy} disabled={props.disabled} onChange={(v) => setScale('y', v)} onResetDoubleClick={props.lockAspect ? scaleReset : undefined} />
      {!inline && <SectionDivider title="Anchor" />}
      <PositionPad
        label="Pivot"
        tooltip={tip.pivot}
        disabled={props.disabled}
        x={{ label: 'X', tooltip: tip.pivot, value: shown(t.anchor?.x, 'transform.anchor.x'), min: 0, max: 1, step: 0.001, precision: 3, parameterPath: 'transform.anchor.x', onChange: (v) => props.onChange({ 'transform.anchor.x': v }) }}
        y={{ label: 'Y', tooltip: tip.pivotY, value: shown(t.anchor?.y, 'transform.anchor.y'), min: 0, max: 1, step: 0.001, precision: 3, parameterPath: 'transform.anchor.y', onChange: (v) => props.onChange({ 'transform.anchor.y': v }) }}
        onChangeBoth={(x, y) => props.onChange({ 'transform.anchor.x': x, 'transform.anchor.y': y })}
        onResetDoubleClick={() => scope.resetPaths(['transform.anchor.x', 'transform.anchor.y'])}
      />
    </div>
  );
}
