import { SliderInput, type SliderInputProps } from './SliderInput';
import { activeUnit, type UnitEntry } from './units';
import { useParameterScope } from './parameterScope';

export interface SliderInputWithUnitProps extends Omit<SliderInputProps, 'min' | 'max' | 'step' | 'precision'> {
  units: UnitEntry[];
  unit: string | undefined;
  unitParameterPath?: string;
  onUnitChange: (unit: string) => void;
}

// A number control with a borderless unit selector; the active unit gives range, step,
// precision and typed bounds. Its slider is not frame-coalesced.
export function SliderInputWithUnit(props: SliderInputWithUnitProps) {
  const scope = useParameterScope();
  const u = activeUnit(props.units, props.unit);
  const unitPath = props.unitParameterPath ?? (props.parameterPath ? `${props.parameterPath}Unit` : undefined);
  const unitAnimated = unitPath ? scope.sample(unitPath).animated : false;
  const selfAnimated = props.parameterPath ? scope.sample(props.parameterPath).animated : false;
  const resetPaths =
    props.resetParameterPaths ?? (props.parameterPath && unitPath ? [props.parameterPath, unitPath] : undefined);
  return (
    <SliderInput
      {...props}
      min={u.min}
      max={u.max}
      step={u.step}
      precision={u.precision}
      discrete={u.discrete ?? props.discrete}
      inputMin={u.inputMin}
      inputMax={u.inputMax}
      typedUnit={props.suffix ? undefined : u.value}
      coalesceSlider={false}
      resetParameterPaths={resetPaths}
      lockedByAnimation={unitAnimated && !selfAnimated}
      extra={
        <select
          className="qv-unit-select"
          aria-label={`${typeof props.label === 'string' ? props.label : (props.parameterPath ?? '')} unit`}
          value={u.value}
          disabled={props.disabled || unitAnimated}
          onChange={(e) => props.onUnitChange(e.target.value)}
        >
          {props.units.map((entry) => (
            <option key={entry.value} value={entry.value}>
              {entry.label}
            </option>
          ))}
        </select>
      }
    />
  );
}
