// The liquify and puppet warp panels: anchor and pin rows over the list-wide settings.
import { selectedPinOf, usePinSelectionStore } from '../../../canvas/overlays/CanvasHandles';
import { useFullScaleCanvasSize } from '../../../stores/canvasSize';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { animationSource } from '../animationSource';
import { itemDisplayName, locate } from '../layerEdits';
import { dropAllElementTracks } from '../listTracks';
import { PositionPad, Section, SelectInput, SliderInput, SliderInputWithUnit } from '../../inputs';
import type { EffectPanelProps } from '../definitionTypes';
import {
  ANCHOR_KINDS,
  cornerPins,
  isHovered,
  MAX_POINTS,
  newAnchor,
  readAnchors,
  readPins,
  resetPose,
  useWarpHoverStore,
  type LiquifyAnchor,
  type PuppetPin,
} from './pointLists';
import './warp.css';

// As the control catalogue has them. A radius switched to pixels keeps its fraction (8% of a 333 px
// side is 26.64 px), and the field shows it like the other pixel lengths, to one decimal.
const RADIUS_UNITS = [
  { value: '%', label: '%', min: 0.5, max: 50, step: 0.5, precision: 1 },
  { value: 'px', label: 'px', min: 1, max: 500, step: 1, precision: 1, inputMax: 4000 },
];

function useHover(itemId: string, list: 'anchors' | 'pins') {
  const hover = useWarpHoverStore((s) => s.hover);
  const set = useWarpHoverStore.getState().setHover;
  return {
    is: (i: number) => isHovered(hover, itemId, list, i),
    on: (i: number) => ({ onMouseEnter: () => set({ itemId, list, index: i }), onMouseLeave: () => set(null) }),
  };
}

export function LiquifyAnchors(props: EffectPanelProps) {
  const p = props.parameters;
  const anchors = readAnchors(p.anchors);
  const hover = useHover(props.itemId, 'anchors');
  const unit = p.radiusUnit === 'px' ? 'px' : '%';
  const canvas = useFullScaleCanvasSize();
  // Switching the unit converts every anchor's radius, and the keyframes of each animated
  // radius, against the canvas's shorter side.
  const switchUnit = (u: string, label = `Changed anchor radius unit to ${u}`) => {
    if (u === unit || !canvas) return;
    const side = Math.min(canvas.width, canvas.height);
    const convert = (r: number) => (u === 'px' ? Math.round((r / 100) * side * 100) / 100 : Math.round((r / side) * 100 * 1000) / 1000);
    anchors.forEach((_, i) => animationSource.convertTrackValues(props.itemId, `anchors.${i}.radius`, convert));
    props.onUpdate({ ...p, radiusUnit: u, anchors: anchors.map((a) => ({ ...a, radius: convert(a.radius) })) }, label);
  };
  // The radius row's reset puts the shared unit back to percent, converting the radii as a
  // unit switch does (a radius of its own has no default to go back to).
  const resetUnit = () => {
    const at = locate(useLayerStackStore.getState().items, props.itemId);
    switchUnit('%', `Reset ${at ? itemDisplayName(at.item) : 'layer'}: radiusUnit`);
  };
  const write = (next: LiquifyAnchor[], label?: string, key?: string) => props.onUpdate({ ...p, anchors: next }, label, key);
  const edit = (i: number, member: keyof LiquifyAnchor, patch: Partial<LiquifyAnchor>) =>
    write(
      anchors.map((a, j) => (j === i ? { ...a, ...patch } : a)),
      undefined,
      `liquify::anchor::${props.itemId}::${i}::${member}`,
    );
  const full = anchors.length >= MAX_POINTS;
  return (
    <Section title="Anchors">
      {anchors.length === 0 && <div className="qv-panel-note">No anchors yet</div>}
      {anchors.map((a, i) => (
        <div key={i} className={`qv-warp-row${hover.is(i) ? ' qv-hovered' : ''}`} data-anchor-index={i} {...hover.on(i)}>
          <div className="qv-warp-row-title">
            {ANCHOR_KINDS.find((k) => k.value === a.kind)!.label}
            <button type="button" aria-label={`Remove anchor ${i + 1}`} disabled={props.readOnly} onClick={() => {
                useAnimationStore.getState().removeIndexedParameterAnimation(props.itemId, 'anchors', i);
                write(anchors.filter((_, j) => j !== i), 'Removed anchor');
              }}
            >
              ×
            </button>
          </div>
          <SelectInput label="Kind" parameterPath={`anchors.${i}.kind`} options={ANCHOR_KINDS} disabled={props.readOnly} value={a.kind} onChange={(v) => edit(i, 'kind', { kind: v })} />
          <PositionPad
            label="Position"
            disabled={props.readOnly}
            x={{ label: 'X', value: a.x, min: 0, max: 1, step: 0.005, precision: 3, parameterPath: `anchors.${i}.x`, onChange: (v) => edit(i, 'x', { x: v }) }}
            y={{ label: 'Y', value: a.y, min: 0, max: 1, step: 0.005, precision: 3, parameterPath: `anchors.${i}.y`, onChange: (v) => edit(i, 'y', { y: v }) }}
            onChangeBoth={(x, y) => edit(i, 'x', { x, y })}
          />
          {a.kind === 'forward_warp' && (
            <PositionPad
              label="Δ"
              disabled={props.readOnly}
              x={{ label: 'ΔX', value: a.dx, min: -0.5, max: 0.5, step: 0.005, precision: 3, parameterPath: `anchors.${i}.dx`, onChange: (v) => edit(i, 'dx', { dx: v }) }}
              y={{ label: 'ΔY', value: a.dy, min: -0.5, max: 0.5, step: 0.005, precision: 3, parameterPath: `anchors.${i}.dy`, onChange: (v) => edit(i, 'dy', { dy: v }) }}
              onChangeBoth={(dx, dy) => edit(i, 'dx', { dx, dy })}
            />
          )}
          <SliderInputWithUnit
            label="Radius"
            parameterPath={`anchors.${i}.radius`}
            unitParameterPath="radiusUnit"
            units={RADIUS_UNITS}
            unit={unit}
            disabled={props.readOnly}
            value={a.radius}
            onChange={(v) => edit(i, 'radius', { radius: v })}
            onUnitChange={(u) => switchUnit(u)}
            onResetDoubleClick={resetUnit}
          />
          <SliderInput label="Strength" parameterPath={`anchors.${i}.strength`} min={-5} max={5} step={0.05} precision={2} disabled={props.readOnly} value={a.strength} onChange={(v) => edit(i, 'strength', { strength: v })} />
        </div>
      ))}
      <button type="button" disabled={props.readOnly || full} onClick={() => write([...anchors, newAnchor()], 'Added anchor')}>
        {full ? `Max ${MAX_POINTS} anchors` : 'Add anchor'}
      </button>
    </Section>
  );
}

export function PuppetPins(props: EffectPanelProps) {
  const p = props.parameters;
  const pins = readPins(p.pins);
  const hover = useHover(props.itemId, 'pins');
  // One choice with the canvas: a pin chosen there is edited here and the other way round.
  const selected = usePinSelectionStore((s) => selectedPinOf(s.selected, props.itemId));
  const setSelected = (index: number | null) => usePinSelectionStore.getState().select(index === null ? null : { itemId: props.itemId, index });
  const sel = selected !== null && selected < pins.length ? selected : null;
  const write = (next: PuppetPin[], label?: string, key?: string) => props.onUpdate({ ...p, pins: next }, label, key);
  const edit = (i: number, member: string, patch: Partial<PuppetPin>) =>
    write(
      pins.map((pin, j) => (j === i ? { ...pin, ...patch } : pin)),
      undefined,
      `puppet::pin::${props.itemId}::${i}::${member}`,
    );
  const pin = sel !== null ? pins[sel]! : null;
  // Replacing or removing every pin drops the tracks of the old pins (left behind, they would
  // drive the pin placed next at their index); written before the pins, so both make one step.
  const replaceAll = (next: PuppetPin[], label: string) => {
    setSelected(null);
    dropAllElementTracks(props.itemId, 'pins');
    write(next, label);
  };
  return (
    <>
      <Section
        title={`Pins · ${pins.length}/${MAX_POINTS}`}
        tooltip="Click the canvas to place a pin. Drag to move it. Select a pin here or on the canvas to edit it. Alt-click or Delete removes it."
      >
        {pins.length === 0 && <div className="qv-panel-note">Click the canvas to place a pin</div>}
        <div className="qv-pin-chips">
          {pins.map((pp, i) => (
            <button
              key={pp.id}
              type="button"
              className={`qv-pin-chip${hover.is(i) ? ' qv-hovered' : ''}`}
              aria-pressed={sel === i}
              data-pin-id={pp.id}
              onClick={() => setSelected(i)}
              {...hover.on(i)}
            >
              {`Pin ${i + 1}`}
            </button>
          ))}
        </div>
        {pin && sel !== null && (
          <div className="qv-warp-row" data-pin-index={sel}>
            <div className="qv-warp-row-title">
              {`Pin ${sel + 1}`}
              <button
                type="button"
                aria-label={`Remove pin ${sel + 1}`}
                disabled={props.readOnly}
                onClick={() => {
                  setSelected(null);
                  useAnimationStore.getState().removeIndexedParameterAnimation(props.itemId, 'pins', sel);
                  write(pins.filter((_, j) => j !== sel), 'Removed puppet pin');
                }}
              >
                ×
              </button>
            </div>
            <PositionPad
              label="Position"
              disabled={props.readOnly}
              x={{ label: 'X', value: pin.x, min: 0, max: 1, step: 0.01, precision: 4, parameterPath: `pins.${sel}.x`, onChange: (v) => edit(sel, 'x', { x: v }) }}
              y={{ label: 'Y', value: pin.y, min: 0, max: 1, step: 0.01, precision: 4, parameterPath: `pins.${sel}.y`, onChange: (v) => edit(sel, 'y', { y: v }) }}
              onChangeBoth={(x, y) => edit(sel, 'x', { x, y })}
            />
            <SelectInput
              label="Rotation"
              tooltip="Auto follows nearby pins. Manual keeps the local orientation at the angle below."
              parameterPath={`pins.${sel}.rotationMode`}
              options={[
                { value: 'manual', label: 'Manual' },
                { value: 'auto', label: 'Auto' },
              ]}
              disabled={props.readOnly}
              value={pin.rotationMode}
              onChange={(v) => edit(sel, 'rotationMode', { rotationMode: v as PuppetPin['rotationMode'] })}
            />
            <SliderInput
              label="Angle"
              tooltip="Rotation in degrees; in Auto mode this offsets the calculated rotation."
              parameterPath={`pins.${sel}.rotationDeg`}
              min={-180}
              max={180}
              step={1}
              precision={2}
              disabled={props.readOnly}
              value={pin.rotationDeg}
              onChange={(v) => edit(sel, 'rotationDeg', { rotationDeg: v })}
            />
            <SliderInput
              label="Depth"
              tooltip="Higher values bring this pin’s region in front where the mesh overlaps."
              parameterPath={`pins.${sel}.depth`}
              min={-100}
              max={100}
              step={1}
              precision={2}
              disabled={props.readOnly}
              value={pin.depth}
              onChange={(v) => edit(sel, 'depth', { depth: v })}
            />
            <button type="button" disabled={props.readOnly} onClick={() => write(pins.map((q, j) => (j === sel ? { ...q, x: q.restX, y: q.restY, rotationDeg: 0 } : q)), 'Reset puppet pin')}>
              Reset pin
            </button>
          </div>
        )}
      </Section>
      <div className="qv-warp-actions">
        <button type="button" disabled={props.readOnly} onClick={() => write(resetPose(pins), 'Reset puppet pose')}>
          Reset pose
        </button>
        <button
          type="button"
          disabled={props.readOnly}
          onClick={() => replaceAll(cornerPins(), 'Added corner pins')}
        >
          Corner pins
        </button>
        <button
          type="button"
          disabled={props.readOnly || pins.length === 0}
          onClick={() => replaceAll([], 'Removed all puppet pins')}
        >
          Remove all
        </button>
      </div>
    </>
  );
}
