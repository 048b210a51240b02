// The reaction-diffusion panel: the model's own recipe list under "Model" and the starting
// seed points under "Starting Pattern".
import { PositionPad, Section, SelectInput, SliderInput, SwitchInput } from '../inputs';
import { candidatePanels } from '../../config/controlCatalogue';
import { RowsPanel, withValues } from './CataloguePanel';
import type { EffectPanelProps } from './definitionTypes';
import { conditionEnv } from './panels';
import type { Params } from './paths';
import { reactionDiffusionReading } from './panelRows';
import { MAX_SEED_POINTS, SEED_INHIBIT_SWITCH, addSeedPoint, reactionDiffusionRule, reactionPresetOptions, readSeedPoints, type SeedPoint } from './recipes';

function SeedPoints(props: EffectPanelProps) {
  const seeds = readSeedPoints(props.parameters.seedPoints);
  const write = (next: SeedPoint[], label?: string) => props.onUpdate({ ...props.parameters, seedPoints: next }, label);
  const edit = (i: number, change: Partial<SeedPoint>) => write(seeds.map((s, j) => (j === i ? { ...s, ...change } : s)));
  const added = addSeedPoint(props.parameters.seedPoints);
  return (
    <Section title="Starting Pattern">
      {seeds.length === 0 && <div className="qv-panel-note">No seeds</div>}
      {seeds.map((s, i) => (
        <div key={i} className="qv-seed-point">
          <div className="qv-seed-point-title">
            {`Seed ${i + 1}`}
            <button type="button" aria-label={`Remove seed ${i + 1}`} disabled={props.readOnly} onClick={() => write(seeds.filter((_, j) => j !== i))}>
              ×
            </button>
          </div>
          <PositionPad
            label="Position"
            x={{ label: 'X', value: s.x, min: 0, max: 1, step: 0.01, onChange: (x: number) => edit(i, { x }) }}
            y={{ label: 'Y', value: s.y, min: 0, max: 1, step: 0.01, onChange: (y: number) => edit(i, { y }) }}
            disabled={props.readOnly}
            onChangeBoth={(x, y) => edit(i, { x, y })}
          />
          <SliderInput label="Size" value={s.radius} min={0.005} max={0.1} step={0.005} precision={3} disabled={props.readOnly} onChange={(radius) => edit(i, { radius })} />
          <SwitchInput label="Inhibit" value={s.polarity === SEED_INHIBIT_SWITCH.on} disabled={props.readOnly} onChange={(on) => edit(i, { polarity: on ? SEED_INHIBIT_SWITCH.on : SEED_INHIBIT_SWITCH.off })} />
        </div>
      ))}
      <button type="button" disabled={props.readOnly || !added || seeds.length >= MAX_SEED_POINTS} onClick={() => added && write(added, 'Added seed')}>
        Add Seed
      </button>
    </Section>
  );
}

export function ReactionDiffusionPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const write = (values: Record<string, unknown>, label?: string, key?: string | null) => props.onUpdate(reactionDiffusionRule(withValues(p, values), values), label, key ?? undefined);
  const panels = candidatePanels('reaction_diffusion', undefined);
  return (
    <RowsPanel
      itemId={props.itemId}
      panels={panels}
      env={conditionEnv('reaction_diffusion', p)}
      params={p}
      readOnly={props.readOnly}
      write={write}
      onUnitChange={props.onUnitChange}
      skip={(r) => r.path === 'preset' || r.path.startsWith('seedPoints.')}
      {...reactionDiffusionReading(p)}
      after={(r) =>
        r.path === 'model' ? (
          <div className="qv-catalogue-row">
            <SelectInput
            label="Preset"
            parameterPath="preset"
            value={typeof p.preset === 'string' ? p.preset : 'custom'}
            options={reactionPresetOptions(p.model)}
            disabled={props.readOnly}
            onChange={(preset) => write({ preset } as Params)}
            />
          </div>
        ) : r.path === 'seedSeed' ? (
          <SeedPoints {...props} />
        ) : null
      }
    />
  );
}
