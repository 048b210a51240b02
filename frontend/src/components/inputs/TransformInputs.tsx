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

// Writes dotted paths of the item's parameters; the panel turns them into one edit.
export type PathWriter = (values: Record<string, unknown>) => void;

export function TransformInputs(props: {
  transform: ItemTransform | undefined;
  lockAspect: boolean;
  layout?: 'stacked' | 'inline';
  disabled?: boolean;
  onChange: PathWriter;
  // The layer type's own tooltips of the rows.
  tooltips?: Partial<Record<'position' | 'angle' | 'scaleX' | 'scaleY' | 'pivot', string>>;
}) {
  const scope = useParameterScope();
  const tip = props.tooltips ?? {};
  const t = props.transform ?? {};
  const inline = props.layout === 'inline';
  const sx = n(t.scale?.x, 1);
  const sy = n(t.scale?.y, 1);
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
        x={{ label: 'X', value: n(t.translate?.x, 0), min: -2, max: 3, step: 0.001, precision: 3, parameterPath: 'transform.translate.x', onChange: (v) => props.onChange({ 'transform.translate.x': v }) }}
        y={{ label: 'Y', value: n(t.translate?.y, 0), min: -2, max: 3, step: 0.001, precision: 3, parameterPath: 'transform.translate.y', onChange: (v) => props.onChange({ 'transform.translate.y': v }) }}
        onChangeBoth={(x, y) => props.onChange({ 'transform.translate.x': x, 'transform.translate.y': y })}
        onResetDoubleClick={() => scope.resetPaths(['transform.translate.x', 'transform.translate.y'])}
      />
      {!inline && <SectionDivider title="Rotate" />}
      <SliderInput label="Angle" tooltip={tip.angle} parameterPath="transform.rotate" min={-360} max={360} step={0.1} suffix="°" value={n(t.rotate, 0)} disabled={props.disabled} onChange={(v) => props.onChange({ 'transform.rotate': v })} />
      {!inline && <SectionDivider title="Scale" />}
      <SwitchInput title="Lock aspect ratio" tooltip={LOCK_ASPECT_TOOLTIP} parameterPath="lockAspect" value={props.lockAspect} disabled={props.disabled} onChange={(v) => props.onChange({ lockAspect: v })} />
      <SliderInput label={inline ? 'Scale X' : 'X'} tooltip={tip.scaleX} parameterPath="transform.scale.x" min={0.05} max={8} step={0.001} value={sx} disabled={props.disabled} onChange={(v) => setScale('x', v)} onResetDoubleClick={props.lockAspect ? scaleReset : undefined} />
      <SliderInput label={inline ? 'Scale Y' : 'Y'} tooltip={tip.scaleY} parameterPath="transform.scale.y" min={0.05} max={8} step={0.001} value={sy} disabled={props.disabled} onChange={(v) => setScale('y', v)} onResetDoubleClick={props.lockAspect ? scaleReset : undefined} />
      {!inline && <SectionDivider title="Anchor" />}
      <PositionPad
        label="Pivot"
        tooltip={tip.pivot}
        disabled={props.disabled}
        x={{ label: 'X', value: n(t.anchor?.x, 0.5), min: 0, max: 1, step: 0.001, precision: 3, parameterPath: 'transform.anchor.x', onChange: (v) => props.onChange({ 'transform.anchor.x': v }) }}
        y={{ label: 'Y', value: n(t.anchor?.y, 0.5), min: 0, max: 1, step: 0.001, precision: 3, parameterPath: 'transform.anchor.y', onChange: (v) => props.onChange({ 'transform.anchor.y': v }) }}
        onChangeBoth={(x, y) => props.onChange({ 'transform.anchor.x': x, 'transform.anchor.y': y })}
        onResetDoubleClick={() => scope.resetPaths(['transform.anchor.x', 'transform.anchor.y'])}
      />
    </div>
  );
}
