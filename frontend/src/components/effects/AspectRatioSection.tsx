// The aspect-ratio preset control shared by the resolution and crop panels.
import { ASPECT_PRESETS as SIZE_ASPECT_PRESETS, NAMED_ASPECT_RATIOS, ORIGINAL_ASPECT } from '../../canvas/dialogs/sizeMath';
import { Section, SelectInput } from '../inputs';
import { aspectPresetOf } from './recipes';
import type { Params } from './paths';

export const ASPECT_PRESETS = [ORIGINAL_ASPECT, ...SIZE_ASPECT_PRESETS].map(({ value, label }) => ({ value, label }));

const NAMED = new Set(NAMED_ASPECT_RATIOS.map((r) => r.value));

const PRESET_TIP =
  "Lock the output to a fixed aspect ratio. Selecting a preset snaps the dimensions to the largest fit at that ratio; editing one side then keeps the ratio. 'Freeform' releases the lock.";
const ORIENTATION_TIP = "Swap the preset's W:H — 16:9 becomes 9:16, 4:3 becomes 3:4, etc.";

interface Props {
  parameters: Params;
  readOnly: boolean;
  // Writes the chosen values through the panel's rule.
  write: (values: Record<string, unknown>) => void;
}

export function AspectRatioSection(props: Props) {
  const preset = aspectPresetOf(props.parameters);
  const orientation = props.parameters.aspectOrientation === 'portrait' ? 'portrait' : 'landscape';
  return (
    <Section title="Aspect Ratio">
      <SelectInput label="Preset" tooltip={PRESET_TIP} value={preset} options={ASPECT_PRESETS} disabled={props.readOnly} onChange={(v) => props.write({ aspectRatioPreset: v })} />
      {NAMED.has(preset) && (
        <SelectInput
          label="Orientation"
          tooltip={ORIENTATION_TIP}
          value={orientation}
          options={[
            { value: 'landscape', label: 'Landscape' },
            { value: 'portrait', label: 'Portrait' },
          ]}
          disabled={props.readOnly}
          onChange={(v) => props.write({ aspectOrientation: v })}
        />
      )}
    </Section>
  );
}
