// The Select panel: output and invert, the tool defaults, the list of regions drawn on the
// canvas with their rows, the edge and the fill colour.
import { useRef } from 'react';
import { confirmDialog } from '../../../stores/confirmStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { PositionPad, Section, SelectInput, SliderInput, SwitchInput } from '../../inputs';
import { RowsPanel } from '../CataloguePanel';
import type { ConditionEnv } from '../conditions';
import type { EffectPanelProps } from '../definitionTypes';
import { subEffectKeyOf } from '../layerEdits';
import { dropAllElementTracks } from '../listTracks';
import { getPanelDefinition } from '../panelDefinitions';
import type { Params } from '../paths';
import { CLEAR_QUESTION_AT, clearQuestionText, panelRegion, readRegions, regionTitle } from './selectModel';
import './select.css';

const SELECTION_ROWS = new Set(['mode', 'invert']);
const TOOL_ROWS = new Set(['tolerance', 'contiguous', 'magnetRadius', 'edgeSensitivity']);

/** Clears the regions of layer `itemId`, asking first when there are many; `current` reads the
 * layer as it is once answered, so that an edit made while the question was open stays. The
 * regions' keyframe tracks go with them (left behind, they would drive the region drawn next at
 * their index); dropped before the regions, so both make one step. */
export async function clearRegions(itemId: string, current: () => Params, onUpdate: EffectPanelProps['onUpdate']): Promise<void> {
  const n = readRegions(current().regions).length;
  if (n === 0) return;
  if (n >= CLEAR_QUESTION_AT) {
    const answer = await confirmDialog({ title: 'Clear all regions?', content: clearQuestionText(n), okText: 'Clear', okDanger: true });
    if (answer !== 'ok') return;
  }
  dropAllElementTracks(itemId, 'regions');
  onUpdate({ ...current(), regions: [] }, 'Clear regions');
}

export function SelectPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const latest = useRef(props);
  latest.current = props;
  const ro = props.readOnly;
  const regions = readRegions(p.regions);
  const sub = subEffectKeyOf('select', p);
  const env: ConditionEnv = { type: 'select', params: p, defaults: getPanelDefinition('select')?.defaultParameters() ?? {}, names: { subType: sub } };
  const rows = (paths: Set<string>) => (
    <RowsPanel
      itemId={props.itemId}
      panels={['SelectPanel']}
      env={env}
      params={p}
      readOnly={ro}
      write={(values, label, key) => props.onUpdate({ ...p, ...values }, label, key ?? undefined)}
      onUnitChange={props.onUnitChange}
      skip={(r) => !paths.has(r.path)}
    />
  );
  const edit = (index: number, patch: Params, key?: string) =>
    props.onUpdate({ ...p, regions: regions.map((r, i) => (i === index ? { ...r, ...patch } : r)) }, undefined, key ? `select::region::${props.itemId}::${index}::${key}` : undefined);
  return (
    <>
      <Section title="Selection">{rows(SELECTION_ROWS)}</Section>
      {(sub === 'magic_wand' || sub === 'magnetic') && <Section title="Tool Defaults">{rows(TOOL_ROWS)}</Section>}
      <Section title="Regions">
        {regions.length === 0 && <div className="qv-panel-note">Draw on canvas to add a region.</div>}
        {regions.map((r, i) => (
          <div key={String(r.id ?? i)} className="qv-select-region" role="group" aria-label={regionTitle(r, i)}>
            <div className="qv-select-region-head">
              <span>{regionTitle(r, i)}</span>
              <button type="button" aria-label="Remove region" disabled={ro} onClick={() => {
                  useAnimationStore.getState().removeIndexedParameterAnimation(props.itemId, 'regions', i);
                  // A key of this removal alone: it merges with no edit before or after it.
                  props.onUpdate({ ...p, regions: regions.filter((_, j) => j !== i) }, undefined, `select::remove-region::${props.itemId}::${String(r.id ?? i)}`);
                }}
              >
                ×
              </button>
            </div>
            <SelectInput
              label="Type"
              value={String(r.regionType ?? 'wand')}
              options={[
                { value: 'wand', label: 'Wand' },
                { value: 'polygon', label: 'Polygon' },
                { value: 'magnetic_polygon', label: 'Magnetic Polygon' },
              ]}
              disabled={ro}
              onChange={(v) => edit(i, { regionType: v }, 'regionType')}
            />
            <SelectInput
              label="Operation"
              value={r.op === 'subtract' ? 'subtract' : 'add'}
              options={[
                { value: 'add', label: 'Add' },
                { value: 'subtract', label: 'Subtract' },
              ]}
              disabled={ro}
              onChange={(v) => edit(i, { op: v }, 'op')}
            />
            {(r.regionType ?? 'wand') === 'wand' && (
              <>
                {/* The region's own rows carry their paths: each can be keyframed and shows its animated value. */}
                <PositionPad
                  label="Seed"
                  disabled={ro}
                  x={{ label: 'X', value: Number(r.seedX ?? 0.5), min: 0, max: 1, step: 0.01, parameterPath: `regions.${i}.seedX`, onChange: (v) => edit(i, { seedX: v }, 'seedX') }}
                  y={{ label: 'Y', value: Number(r.seedY ?? 0.5), min: 0, max: 1, step: 0.01, parameterPath: `regions.${i}.seedY`, onChange: (v) => edit(i, { seedY: v }, 'seedY') }}
                  // A pad move changes both axes in one write (two writes of the same regions would keep only the last axis).
                  onChangeBoth={(x, y) => edit(i, { seedX: x, seedY: y }, 'seedX')}
                />
                <SliderInput
                  label="Tolerance"
                  parameterPath={`regions.${i}.tolerance`}
                  min={0}
                  max={255}
                  step={1}
                  // Whole levels, as the layer's own tolerance: the field showed "32.00" and a
                  // scrub stored fractions of a level.
                  discrete
                  value={Number(r.tolerance ?? 32)}
                  disabled={ro}
                  onChange={(v) => edit(i, { tolerance: v }, 'tolerance')}
                />
                <SwitchInput label="Contiguous" parameterPath={`regions.${i}.contiguous`} value={r.contiguous !== false} disabled={ro} onChange={(v) => edit(i, { contiguous: v }, 'contiguous')} />
              </>
            )}
          </div>
        ))}
        <div className="qv-button-row">
          <button type="button" disabled={ro} onClick={() => props.onUpdate({ ...p, regions: [...regions, panelRegion(p)] }, 'Add region')}>
            Add Region
          </button>
          <button type="button" disabled={ro || regions.length === 0} onClick={() => void clearRegions(props.itemId, () => latest.current.parameters, (next, label) => latest.current.onUpdate(next, label))}>
            Clear all regions
          </button>
        </div>
      </Section>
      <Section title="Edge">{rows(new Set(['feather']))}</Section>
      {p.mode === 'fill' && <Section title="Fill">{rows(new Set(['fillColor']))}</Section>}
    </>
  );
}
