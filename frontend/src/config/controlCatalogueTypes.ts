import type { UnitEntry } from '../components/inputs/units';

export type ControlKind =
  | 'SliderInput'
  | 'PercentInput'
  | 'SelectInput'
  | 'SliderInputWithUnit'
  | 'CompositeControl'
  | 'AngleInput'
  | 'SwitchInput'
  | 'ColorInput'
  | 'GradientPaletteEditor'
  | 'GradientStops'
  | 'EffectFieldControls'
  | 'TextAreaInput'
  | 'ExpressionRow'
  | 'Scene3DLibraryPicker'
  | 'KeyframeButton'
  | 'Input';

export interface CatalogueOption {
  value: string | number | boolean;
  label: string;
  disabled?: boolean;
}

// One control of a panel as the panel's rows record it.
export interface CatalogueRow {
  path: string;
  line: number;
  control: ControlKind;
  keyframe: boolean;
  contexts: string[];
  label?: string;
  title?: string;
  tooltip?: string;
  defaultValue?: unknown;
  min?: number;
  max?: number;
  step?: number;
  discrete?: boolean;
  displayScale?: number;
  suffix?: string;
  options?: CatalogueOption[];
  units?: UnitEntry[];
  unitParameterPath?: string;
  unitDefault?: string;
  allowAlpha?: boolean;
  inputMin?: number;
  inputMax?: number;
  modeConstraints?: string[];
  // The row's columns were all given with the panel (the others follow the native records).
  told?: boolean;
}

export interface PanelRows {
  name: string;
  sourceFile: string;
  count: number;
  keyframeable: number;
  rows: CatalogueRow[];
}

export interface CatalogueRecord extends Omit<CatalogueRow, 'told'> {
  sourceFile: string;
  panel: string;
}
