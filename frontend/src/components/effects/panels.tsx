// The parameter panels of the effect types: each draws its catalogue rows under their
// conditions and adds the rules of its own.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { invoke } from '../../bridge';
import { computeOutputSize, currentSerializeContext } from '../../canvas/renderClient';
import { RELIEF_PROFILES, prepareStack, reliefProfileOf } from '../../canvas/stackSerialize';
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { errorText } from '../../shell/commandErrors';
import { notify } from '../../shell/notify';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { displayName } from '../../layers/rows';
import { CaptureLockRow, RangeSlider, SelectInput, SliderInput } from '../inputs';
import { candidatePanels, recordsAt } from '../../config/controlCatalogue';
import { RowsPanel, visibleRecords, withValues } from './CataloguePanel';
import type { ConditionEnv } from './conditions';
import type { EffectPanelProps } from './definitionTypes';
import type { CatalogueRecord } from '../../config/controlCatalogueTypes';
import { getPanelDefinition } from './panelDefinitions';
import { locate, memberEditKey, pixelStretchFeathers, subEffectKeyOf } from './layerEdits';
import type { Params } from './paths';
import { LutPanel } from './lut/LutPanel';
import { ImageCorrectionPanel } from './correction/ImageCorrectionPanel';
import { LiquifyAnchors, PuppetPins } from './warp/WarpPanels';
import { TextPanel } from './text/TextPanel';
import { BrushPanel } from './brush/BrushPanel';
import { ShapePanel } from './shape/ShapePanel';
import { MediaPanel } from './media/MediaPanel';
import { SelectPanel } from './select/SelectPanel';
import { SmartSelectPanel } from './select/SmartSelectPanel';
import { AiLayerPanel } from '../../ai/AiLayerPanel';
import { AdvancedPart, AdvancedToggle, Section, useSectionAdvanced } from '../inputs';
import { ModeSwitcher } from './switcher/ModeSwitcher';
import { definitionOptions, type SwitcherMerge, type SwitcherOption } from './switcher/modeSwitcher';
import { AspectRatioSection } from './AspectRatioSection';
import { aspectPresetOf, aspectRatioOf, bandCountOf, readBandGains, compressionRule, cropRule, dimensionLensRule, fftEqRule, lensMode, lensProfileValues, mapSourceRule, resolutionRule } from './recipes';
import { ReactionDiffusionPanel } from './ReactionDiffusionPanel';
import { compressionReading, cropReading, dimensionLensReading, displacementReading, fftEqReading, generativeReading, resolutionReading, sonificationReading, type RowReading } from './panelRows';
import { MapImagePicker } from './MapImagePicker';
import { adjustParticleRow, arrangeParticleRows, particleRowAdvanced, particleSectionOf, scatterRowShown } from './particle/particleLayout';
import { particleConditionNames, particlePresetChoice, particleRowShown, particleShownValue, particleSubEffect } from './particle/particlePresets';
import { sonificationParameters } from './resets';
import { useImageStore } from '../../stores/imageStore';
import './automaticAnimations';

export function conditionEnv(type: string, params: Params, names: Record<string, unknown> = {}): ConditionEnv {
  const sub = subEffectKeyOf(type, params);
  return {
    type,
    params,
    defaults: getPanelDefinition(type)?.defaultParameters() ?? {},
    names: {
      subType: sub,
      device: sub,
      patternType: sub,
      mode: type === 'generative' ? (params.mode === 'procedural' ? 'procedural' : 'generative') : params.mode,
      ...names,
    },
  };
}

// Filters that read no field.
const NO_PARAMETER_FILTERS = new Set(['sobel', 'emboss', 'edge_detection', 'prewitt', 'laplace', 'invert', 'solarize']);

export function noParametersText(mode: string): string {
  const name = mode
    .split('_')
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(' ');
  return `${name} has no adjustable parameters`;
}

// Writes a set of dotted values through the panel's update action, with a panel's own rule.
function useWriter(props: EffectPanelProps, rule?: (next: Params, values: Record<string, unknown>) => Params) {
  return (values: Record<string, unknown>, label?: string, coalesceKey?: string | null) => {
    let next = withValues(props.parameters, values);
    if (rule) next = rule(next, values);
    props.onUpdate(next, label, coalesceKey ?? (label ? undefined : memberEditKey(props.itemId, Object.keys(values))));
  };
}

function GenericPanel(
  props: EffectPanelProps & {
    names?: Record<string, unknown>;
    rule?: (next: Params, values: Record<string, unknown>) => Params;
    skip?: (r: CatalogueRecord) => boolean;
    // The values unset rows show (the layer keeps nothing until they are edited).
    shown?: (p: Params) => Params;
    reading?: RowReading;
    after?: (r: CatalogueRecord) => ReactNode;
  },
) {
  const sub = subEffectKeyOf(props.type, props.parameters);
  const write = useWriter(props, props.rule);
  const env = conditionEnv(props.type, props.parameters, props.names);
  const panels = candidatePanels(props.type, sub);
  if (visibleRecords(panels, env).length === 0 && sub && props.type === 'filter' && NO_PARAMETER_FILTERS.has(sub))
    return <div className="qv-panel-note">{noParametersText(sub)}</div>;
  const params = props.shown ? { ...props.shown(props.parameters), ...props.parameters } : props.parameters;
  return (
    <RowsPanel
      itemId={props.itemId}
      panels={panels}
      env={env}
      params={params}
      readOnly={props.readOnly}
      write={write}
      skip={props.skip}
      after={props.after}
      {...props.reading}
      onUnitChange={(f, u) => props.onUnitChange(f, u)}
    />
  );
}

function FilterPanel(props: EffectPanelProps) {
  const sub = typeof props.parameters.effectType === 'string' ? props.parameters.effectType : '';
  if (NO_PARAMETER_FILTERS.has(sub)) return <div className="qv-panel-note">{noParametersText(sub)}</div>;
  return <GenericPanel {...props} />;
}

const temporalRule = (next: Params) => ({ ...next, usesTemporalFrames: true });

function TemporalPanel(props: EffectPanelProps) {
  return <GenericPanel {...props} rule={temporalRule} />;
}

const stretchRule = (next: Params) => ({ ...next, ...pixelStretchFeathers(next) });
const STRETCH_POINTS = [
  { list: 'corners', names: ['TL', 'TR', 'BR', 'BL'] },
  { list: 'edgeHandles', names: ['Top 1', 'Top 2', 'Right 1', 'Right 2', 'Bottom 1', 'Bottom 2', 'Left 1', 'Left 2'] },
] as const;

// The stretched quad's corners and edge handles, one "x" and one "y" row each.
function PixelStretchPoints(props: EffectPanelProps & { write: (values: Record<string, unknown>) => void }) {
  const defaults = getPanelDefinition('pixel_stretch')?.defaultParameters() ?? {};
  const coord = (list: string, i: number, axis: 'x' | 'y'): number => {
    for (const source of [props.parameters, defaults]) {
      const v = (Array.isArray(source[list]) ? (source[list] as Params[]) : [])[i]?.[axis];
      if (typeof v === 'number' && Number.isFinite(v)) return v;
    }
    return 0.5;
  };
  // A point edit writes its whole list, so a layer without one gets every point.
  const setCoord = (list: string, count: number, i: number, axis: 'x' | 'y', v: number) => {
    const points = Array.from({ length: count }, (_, j) => ({ x: coord(list, j, 'x'), y: coord(list, j, 'y') }));
    const stored = Array.isArray(props.parameters[list]) ? (props.parameters[list] as Params[]) : [];
    props.write({ [list]: points.map((pt, j) => ({ ...stored[j], ...pt, ...(j === i ? { [axis]: v } : {}) })) });
  };
  return (
    <AdvancedPart title="Handles">
      {STRETCH_POINTS.flatMap(({ list, names }) =>
        names.flatMap((name, i) =>
          (['x', 'y'] as const).map((axis) => (
            <SliderInput
              key={`${list}.${i}.${axis}`}
              label={`${name} ${axis}`}
              parameterPath={`${list}.${i}.${axis}`}
              min={-0.5}
              max={1.5}
              step={0.001}
              precision={4}
              value={coord(list, i, axis)}
              disabled={props.readOnly}
              onChange={(v) => setCoord(list, names.length, i, axis, v)}
            />
          )),
        ),
      )}
    </AdvancedPart>
  );
}

function PixelStretchPanel(props: EffectPanelProps) {
  const write = useWriter(props, stretchRule);
  return (
    <>
      <GenericPanel {...props} rule={stretchRule} />
      <PixelStretchPoints {...props} write={write} />
    </>
  );
}

const FIELD_PATH_MODES = new Set(['perlin', 'topographic', 'image_gradient', 'image_isophote', 'karman', 'flow_obstacle']);

// The pixel-sort mode rules: a field path mode lifts the untouched 2 % wavelength to 20 %,
// "spline" gives a layer without a width 24 px.
export function pixelSortModeRule(prev: Params, next: Params): Params {
  const mode = next.pathMode;
  if (mode === prev.pathMode || typeof mode !== 'string') return next;
  const out = { ...next };
  const prevField = typeof prev.pathMode === 'string' && FIELD_PATH_MODES.has(prev.pathMode);
  const wavelengthUnit = prev.wavelengthUnit ?? '%';
  if (FIELD_PATH_MODES.has(mode) && !prevField && typeof prev.wavelength === 'number' && Math.abs(prev.wavelength - 2) <= 1e-6 && wavelengthUnit === '%') {
    out.wavelength = 20;
    out.wavelengthUnit = '%';
  }
  if (mode === 'spline' && prev.pathWidth === undefined) {
    out.pathWidth = 24;
    out.pathWidthUnit = 'px';
  }
  return out;
}

const THRESHOLD_BOUNDS = new Set(['thresholdLower', 'thresholdUpper']);

// The two sections with an advanced part: "Path" (the spline and dipole rows) and "Target"
// (the threshold range); each toggle shows only while its part has rows to show.
const ADVANCED_CONDITION = { Path: 'pathSection.advanced', Target: 'targetSection.advanced' } as const;
// The rows that head those two sections.
const PIXEL_SORT_SECTIONS: Record<string, keyof typeof ADVANCED_CONDITION> = { pathMode: 'Path', target: 'Target' };

function PixelSortPanel(props: EffectPanelProps) {
  const pathPart = useSectionAdvanced('Path');
  const targetPart = useSectionAdvanced('Target');
  const p = props.parameters;
  const spline = { isSplinePathMode: p.pathMode === 'spline' };
  const names = { ...spline, [ADVANCED_CONDITION.Path]: pathPart.advanced, [ADVANCED_CONDITION.Target]: targetPart.advanced };
  const write = useWriter(props, (next) => pixelSortModeRule(p, next));
  const lower = typeof p.thresholdLower === 'number' ? p.thresholdLower : 25;
  const upper = typeof p.thresholdUpper === 'number' ? p.thresholdUpper : 75;
  const env = conditionEnv('pixel_sort', p, names);
  // The rows each advanced part would show when open.
  const open = visibleRecords(['PixelSortPanel'], conditionEnv('pixel_sort', p, { ...spline, [ADVANCED_CONDITION.Path]: true, [ADVANCED_CONDITION.Target]: true }));
  const pathHasAdvanced = open.some((r) => r.contexts.some((c) => c.includes(ADVANCED_CONDITION.Path)));
  // The two bounds are one range slider, drawn under "Target" while their records show.
  const rangeRecord = open.find((r) => THRESHOLD_BOUNDS.has(r.path));
  return (
    <RowsPanel
      itemId={props.itemId}
      panels={['PixelSortPanel']}
      env={env}
      params={p}
      readOnly={props.readOnly}
      write={write}
      onUnitChange={props.onUnitChange}
      skip={(r) => THRESHOLD_BOUNDS.has(r.path)}
      sectionOf={(r) => PIXEL_SORT_SECTIONS[r.path] ?? null}
      after={(r) =>
        r.path === 'pathMode' && pathHasAdvanced ? (
          <AdvancedToggle title="Path" advanced={pathPart.advanced} onToggle={pathPart.toggle} />
        ) : r.path === 'target' && rangeRecord ? (
          <>
            <AdvancedToggle title="Target" advanced={targetPart.advanced} onToggle={targetPart.toggle} />
            {targetPart.advanced && (
              <RangeSlider
                label={rangeRecord.label}
                lowerPath="thresholdLower"
                upperPath="thresholdUpper"
                lower={lower}
                upper={upper}
                disabled={props.readOnly}
                onChange={(lo, hi) => write({ thresholdLower: lo, thresholdUpper: hi })}
              />
            )}
          </>
        ) : null
      }
    />
  );
}

export function lockedPositionsText(n: number): string {
  return `Locked ${n} ${n === 1 ? 'position' : 'positions'}`;
}

function SurfacePanel(props: EffectPanelProps) {
  const p = props.parameters;
  const [busy, setBusy] = useState(false);
  const locked = p.lockPositions === true;
  const count = Array.isArray(p.lockedPositions) ? p.lockedPositions.length : undefined;
  const toggleLock = async () => {
    if (locked) {
      props.onUpdate({ ...p, lockPositions: false, lockedPositions: [] }, 'Unlocked sparkle positions');
      return;
    }
    setBusy(true);
    try {
      const items = useLayerStackStore.getState().items;
      const stack = prepareStack(items, currentSerializeContext()).serialized;
      const positions = await invoke<unknown[]>('capture_sparkle_position_snapshot', {
        items: stack,
        targetId: props.itemId,
        scale: useRenderStateStore.getState().renderScale,
      });
      // Onto the layer as it is now: edits made while the snapshot was taken stay.
      const at = locate(useLayerStackStore.getState().items, props.itemId);
      if (!at) return;
      props.onUpdate({ ...((at.item.parameters ?? {}) as Record<string, unknown>), lockPositions: true, lockedPositions: positions }, 'Locked sparkle positions');
      notify('success', lockedPositionsText(positions.length));
    } catch (err) {
      notify('error', `Couldn't lock sparkle positions: ${errorText(err)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      {p.effectType === 'sparkle' && (
        <CaptureLockRow label={recordsAt('SurfacePanel', 'lockPositions')[0]?.label ?? 'Lock positions'} count={locked ? count : undefined} locked={locked} busy={busy} disabled={props.readOnly} onToggle={toggleLock} />
      )}
      <GenericPanel {...props} skip={(r) => r.path === 'lockPositions'} />
    </>
  );
}

// The layer rendered just before this one in its own list (the one a 3D augment sits on).
function layerBelow(items: StackItem[], id: string): StackItem | undefined {
  const search = (list: StackItem[]): StackItem | undefined | null => {
    const i = list.findIndex((it) => it.id === id);
    if (i >= 0) return i > 0 ? list[i - 1] : undefined;
    for (const it of list) {
      const inner = search(it.children ?? []);
      if (inner !== null) return inner;
    }
    return null;
  };
  return search(items) ?? undefined;
}

// The tag under "Mode": which relief auto mode found, or the manual mode.
export function augmentModeTag(params: Params, below: StackItem | undefined, modeLabel: (mode: string) => string): string {
  const mode = typeof params.mode === 'string' ? params.mode : 'auto';
  if (mode !== 'auto') return `Manual: ${modeLabel(mode)}`;
  const profile = reliefProfileOf(below);
  return profile !== 'generic' && below ? `Auto: ${displayName(below)} above` : `Auto: ${RELIEF_PROFILES.generic.label}`;
}

function ThreeDAugmentPanel(props: EffectPanelProps) {
  const items = useLayerStackStore((s) => s.items);
  const write = useWriter(props);
  const modeRow = recordsAt('ThreeDAugmentPanel', 'mode')[0];
  const label = (m: string) => modeRow?.options?.find((o) => o.value === m)?.label ?? m;
  return (
    <RowsPanel
      itemId={props.itemId}
      panels={['ThreeDAugmentPanel']}
      env={conditionEnv('three_d_augment', props.parameters)}
      params={props.parameters}
      readOnly={props.readOnly}
      write={write}
      onUnitChange={props.onUnitChange}
      after={(r) =>
        r.path === 'mode' ? <div className="qv-panel-note qv-mode-tag">{augmentModeTag(props.parameters, layerBelow(items, props.itemId), label)}</div> : null
      }
    />
  );
}

// Blend space, alpha mode and looping changes are steps of their own, never merged.
const GRADIENT_LABELS: Record<string, string> = {
  colorSpace: 'Changed gradient blend space',
  alphaMode: 'Changed gradient alpha mode',
  loopMode: 'Changed gradient looping',
};

export function gradientMapLabel(values: Record<string, unknown>): string | undefined {
  const keys = Object.keys(values);
  return keys.length === 1 ? GRADIENT_LABELS[keys[0]!] : undefined;
}

function GradientMapPanel(props: EffectPanelProps) {
  const write = (values: Record<string, unknown>, label?: string, key?: string | null) =>
    props.onUpdate(withValues(props.parameters, values), label ?? gradientMapLabel(values), key ?? undefined);
  return (
    <RowsPanel
      itemId={props.itemId}
      panels={['GradientMapPanel']}
      env={conditionEnv('gradient_map', props.parameters)}
      params={props.parameters}
      readOnly={props.readOnly}
      write={write}
      onUnitChange={props.onUnitChange}
    />
  );
}

// Liquify lists its anchors over the sampling rows; puppet warp its mesh rows over the pins.
function DistortionPanel(props: EffectPanelProps) {
  const sub = subEffectKeyOf(props.type, props.parameters);
  if (sub === 'liquify')
    return (
      <>
        <LiquifyAnchors {...props} />
        <Section title="Sampling">
          <GenericPanel {...props} />
        </Section>
      </>
    );
  if (sub === 'puppet_warp')
    return (
      <>
        <Section title="Mesh" tooltip="Choose deformation behaviour, mesh resolution and coverage. Show Mesh displays an editing guide before you move any pins.">
          <GenericPanel {...props} />
        </Section>
        <PuppetPins {...props} />
      </>
    );
  const lens = sub === 'dimension_lens' || sub === 'liquid_glass';
  return (
    <GenericPanel
      {...props}
      reading={sub === 'dimension_lens' ? dimensionLensReading : displacementReading(props.parameters)}
      after={(r) => (r.path === 'mapSource' && props.parameters.mapSource === 'asset' ? <MapImagePicker {...props} /> : null)}
      rule={(next, values) => mapSourceRule(dimensionLensRule(next, values), values)}
      shown={lens ? (p) => ({ ...lensProfileValues(sub, lensMode(p)), ...(sub === 'dimension_lens' ? { dimensionLensMode: lensMode(p) } : {}) }) : undefined}
    />
  );
}

function CorruptionPanel(props: EffectPanelProps) {
  return <GenericPanel {...props} rule={compressionRule} reading={compressionReading(props.parameters)} />;
}

// FFT EQ draws one gain slider per band, "B1" to "B{n}".
function FftEqPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const gains = readBandGains(p.bandGains, bandCountOf(p));
  const setGain = (i: number, v: number) => props.onUpdate(fftEqRule({ ...p, bandGains: gains.map((g, j) => (j === i ? v : g)) }, { [`bandGains.${i}`]: v }));
  return (
    <>
      <GenericPanel {...props} rule={fftEqRule} reading={fftEqReading(p)} />
      <Section title="Bands">
        {gains.map((g, i) => (
          <SliderInput key={i} label={`B${i + 1}`} parameterPath={`bandGains.${i}`} value={g} min={0} max={4} step={0.01} disabled={props.readOnly} onChange={(v) => setGain(i, v)} />
        ))}
      </Section>
    </>
  );
}

// The size that reaches a layer (the output of the enabled layers below it) and the size it
// gives, after the output cap.
function useLayerSizes(itemId: string): { input: { width: number; height: number } | null; output: { width: number; height: number } | null } {
  const source = useImageStore((s) => s.originalDimensions);
  const items = useLayerStackStore((s) => s.items);
  const self = items.find((i) => i.id === itemId);
  if (!source) return { input: null, output: null };
  if (!self) return { input: source, output: null };
  const below = items.filter((i) => i.id !== itemId && Number(i.order ?? 0) < Number(self.order ?? 0));
  return { input: computeOutputSize(below, source, 1).capped, output: computeOutputSize([...below, self], source, 1).capped };
}

// How a resolution layer that keeps its pixels at their size fills the rest of the canvas; a
// stored mode of any other name reads as transparent.
const RESOLUTION_FILL_MODES = [
  { value: 'transparent', label: 'Transparent' },
  { value: 'solid', label: 'Solid Colour' },
  { value: 'clamp', label: 'Clamp Edges' },
  { value: 'mirror', label: 'Mirror' },
];

function resolutionFillMode(p: Params): string {
  return RESOLUTION_FILL_MODES.some((o) => o.value === p.fillMode) ? (p.fillMode as string) : 'transparent';
}

function ResolutionPanel(props: EffectPanelProps) {
  const { input, output } = useLayerSizes(props.itemId);
  const rule = (next: Params, values: Record<string, unknown>) => resolutionRule(props.parameters, next, values, input);
  const write = useWriter(props, rule);
  // A fixed size missing a side takes it from the input size once the layer is shown.
  const p = props.parameters;
  const missing = p.mode === 'fixed' && input !== null && (!(Number(p.width) > 0) || !(Number(p.height) > 0));
  useEffect(() => {
    if (missing && !props.readOnly) write({ mode: 'fixed' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [missing, props.readOnly]);
  // The sizes, then "Aspect Ratio" (fixed size only), "Canvas" and "Resampling"; the readout
  // stays out of the sections, so folding one never hides it.
  return (
    <>
      <div className="qv-panel-rows">
        <GenericPanel
          {...props}
          rule={rule}
          reading={resolutionReading}
          after={(r) =>
            r.path === 'fitToSize' && !(p.fitToSize ?? true) ? (
              <SelectInput label="Fill" value={resolutionFillMode(p)} options={RESOLUTION_FILL_MODES} disabled={props.readOnly} onChange={(v) => write({ fillMode: v })} />
            ) : r.path === 'height' && p.mode === 'fixed' ? (
              <AspectRatioSection parameters={p} readOnly={props.readOnly} write={(v) => write(v)} />
            ) : null
          }
        />
      </div>
      {output && <div className="qv-panel-note">{`Output: ${output.width} × ${output.height}px`}</div>}
    </>
  );
}

function CropPanel(props: EffectPanelProps) {
  const { input } = useLayerSizes(props.itemId);
  const rule = (next: Params, values: Record<string, unknown>) => cropRule(next, values, input);
  const write = useWriter(props, rule);
  const linked = input !== null && input.width > 0 && input.height > 0 && aspectRatioOf(aspectPresetOf(props.parameters), props.parameters.aspectOrientation, input) !== null;
  return (
    <>
      <AspectRatioSection parameters={props.parameters} readOnly={props.readOnly} write={(v) => write(v)} />
      <GenericPanel {...props} rule={rule} reading={cropReading(linked)} />
    </>
  );
}

// The sonification switcher: choosing a sub-effect keeps only the shared settings.
export const sonificationRule = (next: Params, values: Record<string, unknown>): Params =>
  typeof values.effectType === 'string' ? sonificationParameters(next, values.effectType) : next;

function SonificationPanel(props: EffectPanelProps) {
  return <GenericPanel {...props} rule={sonificationRule} reading={sonificationReading(props.parameters)} />;
}

// Generate: the rows each pattern reads; in the procedural mode "Output" unless the recipe is
// monochrome only, formulas editable only under "Custom".
function GenerativePanel(props: EffectPanelProps) {
  return <GenericPanel {...props} reading={generativeReading(props.parameters)} />;
}

// Particle presets write their values with a "Picked" step of their own; unset controls show
// the preset's values.
function ParticlePanel(props: EffectPanelProps) {
  const p = props.parameters;
  const sub = particleSubEffect(p);
  const env = conditionEnv('particle', p, particleConditionNames(p));
  const write = (values: Record<string, unknown>, label?: string, key?: string | null) => {
    const choice = particlePresetChoice(p, values);
    if (choice) props.onUpdate({ ...p, ...choice.patch }, choice.label);
    else props.onUpdate(withValues(p, values), label, key ?? undefined);
  };
  return (
    <RowsPanel
      itemId={props.itemId}
      panels={candidatePanels('particle', sub)}
      env={env}
      params={{ ...p, ...Object.fromEntries(visibleRecords(candidatePanels('particle', sub), env).map((r) => [r.path, particleShownValue(p, r.path)])) }}
      readOnly={props.readOnly}
      write={write}
      onUnitChange={props.onUnitChange}
      skip={(r) => r.path === 'effectType' || (sub === 'scatter' ? !scatterRowShown(p, r) : r.contexts.length === 0 && !particleRowShown(p, r.path))}
      adjust={(r) => adjustParticleRow(p, r)}
      arrange={(rows) => arrangeParticleRows(p, rows)}
      sectionOf={(r) => particleSectionOf(p, r.path)}
      advancedOf={(r) => particleRowAdvanced(p, r.path)}
    />
  );
}

const PANELS: Record<string, ComponentType<EffectPanelProps>> = {
  gradient_map: GradientMapPanel,
  lut: LutPanel,
  image_correction: ImageCorrectionPanel,
  distortion: DistortionPanel,
  brush: BrushPanel,
  three_d_augment: ThreeDAugmentPanel,
  image: MediaPanel,
  text: TextPanel,
  shape: ShapePanel,
  ai_image: AiLayerPanel,
  ai_video: AiLayerPanel,
  ai_edit: AiLayerPanel,
  ai_outpaint: AiLayerPanel,
  filter: FilterPanel,
  pixel_sort: PixelSortPanel,
  pixel_stretch: PixelStretchPanel,
  surface: SurfacePanel,
  smart_mask: SmartSelectPanel,
  select: SelectPanel,
  data_corruption: CorruptionPanel,
  fft_eq: FftEqPanel,
  reaction_diffusion: ReactionDiffusionPanel,
  resolution: ResolutionPanel,
  crop: CropPanel,
  sonification: SonificationPanel,
  particle: ParticlePanel,
  generative: GenerativePanel,
};

// The panels that open with the mode switcher, and what they pass it.
const FALLBACK_TYPES = new Set(['data_corruption', 'particle', 'filter', 'distortion', 'texture', 'generative', 'surface', 'screens', 'layer_style', 'select']);
const MATTE_OPTIONS: SwitcherOption[] = [
  { value: 'luma_key', label: 'Luma Key', type: 'matte', subEffectKey: 'luma_key' },
  { value: 'color_key', label: 'Color Key', type: 'matte', subEffectKey: 'color_key' },
];
export const keepRegions: SwitcherMerge = (current, next) => (current.regions !== undefined ? { ...next, regions: current.regions } : next);

function switcherOf(type: string): { fallback?: SwitcherOption[]; merge?: SwitcherMerge } | null {
  if (type === 'matte') return { fallback: MATTE_OPTIONS };
  if (type === 'select') return { fallback: definitionOptions(type), merge: keepRegions };
  if (FALLBACK_TYPES.has(type)) return { fallback: definitionOptions(type) };
  if (type.startsWith('temporal_') || type === 'anisotropic_kuwahara' || type === 'smart_mask') return {};
  return null;
}

const withSwitcherCache = new Map<string, ComponentType<EffectPanelProps>>();

function withSwitcher(type: string, Inner: ComponentType<EffectPanelProps>): ComponentType<EffectPanelProps> {
  const s = switcherOf(type);
  if (!s) return Inner;
  const cached = withSwitcherCache.get(type);
  if (cached) return cached;
  const Switched = function Switched(props: EffectPanelProps) {
    return (
      <>
        <ModeSwitcher itemId={props.itemId} readOnly={props.readOnly} onUpdate={props.onUpdate} fallback={s.fallback} merge={s.merge} />
        <Inner {...props} />
      </>
    );
  };
  withSwitcherCache.set(type, Switched);
  return Switched;
}

export function panelFor(type: string | undefined): ComponentType<EffectPanelProps> | null {
  if (!type || !getPanelDefinition(type)) return null;
  if (PANELS[type]) return withSwitcher(type, PANELS[type]!);
  if (type.startsWith('temporal_')) return withSwitcher(type, TemporalPanel);
  return withSwitcher(type, GenericPanel);
}
