// The brush layer panel: the brush for new strokes, its presets, and clearing the strokes.
import { ColorInput, Section, SelectInput, SliderInput, SliderInputWithUnit } from '../../inputs';
import type { EffectPanelProps } from '../definitionTypes';
import { BRUSH_DEFAULTS, BRUSH_PRESETS, presetOf, strokesText } from './brushModel';

export const BRUSH_SIZE_UNITS = [
  { value: '%', label: '%', min: 0.5, max: 50, step: 0.5, precision: 1 },
  { value: 'px', label: 'px', min: 1, max: 500, step: 1, precision: 0, inputMax: 4000 },
];
export const BRUSH_MODES = [
  { value: 'normal', label: 'Paint' },
  { value: 'erase', label: 'Eraser' },
  { value: 'dodge', label: 'Dodge' },
  { value: 'burn', label: 'Burn' },
  { value: 'sponge', label: 'Sponge' },
];
export const BRUSH_SHAPES = [
  { value: 'round', label: 'Round' },
  { value: 'square', label: 'Square' },
];

export function BrushPanel(props: EffectPanelProps) {
  const p = { ...BRUSH_DEFAULTS, ...props.parameters };
  const ro = props.readOnly;
  const set = (key: string) => (v: unknown) => props.onUpdate({ ...props.parameters, [key]: v });
  const strokes = Array.isArray(p.strokes) ? p.strokes.length : 0;
  return (
    <Section title="Brush">
      <SelectInput
        label="Preset"
        options={[{ value: 'custom', label: 'Custom' }, ...BRUSH_PRESETS.map((b) => ({ value: b.id, label: b.label }))]}
        disabled={ro}
        value={presetOf(p)}
        onChange={(id) => {
          const chosen = BRUSH_PRESETS.find((b) => b.id === id);
          if (chosen) props.onUpdate({ ...props.parameters, ...chosen.values }, `Brush preset: ${chosen.label}`);
        }}
      />
      <SelectInput label="Mode" parameterPath="defaultMode" options={BRUSH_MODES} disabled={ro} value={p.defaultMode} onChange={set('defaultMode')} />
      <SelectInput label="Shape" parameterPath="defaultShape" options={BRUSH_SHAPES} disabled={ro} value={p.defaultShape} onChange={set('defaultShape')} />
      <SliderInputWithUnit
        label="Size"
        parameterPath="defaultSize"
        unitParameterPath="defaultSizeUnit"
        units={BRUSH_SIZE_UNITS}
        unit={p.defaultSizeUnit === 'px' ? 'px' : '%'}
        disabled={ro}
        value={Number(p.defaultSize)}
        onChange={set('defaultSize')}
        // Switching the unit keeps the number.
        onUnitChange={(u) => props.onUpdate({ ...props.parameters, defaultSizeUnit: u }, `Brush size unit: ${u}`)}
      />
      <SliderInput label="Hardness" parameterPath="defaultHardness" min={0} max={1} step={0.01} disabled={ro} value={Number(p.defaultHardness)} onChange={set('defaultHardness')} />
      {p.defaultMode === 'normal' && <ColorInput label="Color" parameterPath="defaultColor" allowAlpha disabled={ro} value={String(p.defaultColor)} onChange={set('defaultColor')} />}
      <SliderInput label="Opacity" parameterPath="defaultOpacity" min={0} max={1} step={0.01} disabled={ro} value={Number(p.defaultOpacity)} onChange={set('defaultOpacity')} />
      <div className="qv-panel-note" data-testid="brush-strokes">
        {strokesText(strokes)}
      </div>
      <button type="button" disabled={ro || strokes === 0} onClick={() => props.onUpdate({ ...props.parameters, strokes: [] }, 'Clear brush strokes')}>
        Clear all strokes
      </button>
    </Section>
  );
}
