import type { ComponentType } from 'react';
import type { Params } from './paths';

export interface ParameterMetadata {
  min?: number;
  max?: number;
  step?: number;
  precision?: number;
  discrete?: boolean;
  keyframeAllowsOverflow?: boolean;
  // A length without a control row of its own: its range by the unit stored beside it
  // (`${path}Unit`, "%" when absent).
  unitRanges?: Record<string, { min: number; max: number }>;
}

export interface EffectPanelProps {
  itemId: string;
  type: string;
  parameters: Params;
  readOnly: boolean;
  // The panel's update action: the complete new parameters object.
  onUpdate: (parameters: Params, label?: string, coalesceKey?: string) => void;
  onUnitChange: (field: string, unit: string, basis?: UnitBasis) => void;
}

export type UnitBasis = 'min' | 'width' | 'height' | 'diagonal';

// The members of an effect definition that the panels rely on.
export interface PanelDefinition {
  type: string;
  label: string;
  panelComponent?: ComponentType<EffectPanelProps>;
  defaultParameters: () => Params;
  parameterMetadata?: Record<string, ParameterMetadata> | ((subEffect: string | undefined) => Record<string, ParameterMetadata>);
  subEffectDefaults?: Record<string, Params>;
  subEffectDiscriminator?: boolean;
  subEffectKeyFromParams?: (params: Params) => string | undefined;
}
