// The shape layer panel: defaults for new shapes and one collapsible row per shape.
import { useState, type MouseEvent } from 'react';
import { newShapeId } from '../../../canvas/overlays/shapeTools';
import { useShapeSelectionStore } from '../../../canvas/overlays/shapeSelectionStore';
import { confirmDialog } from '../../../stores/confirmStore';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { useAnimationStore } from '../../../timeline/animationStore';
import { ColorInput, PositionPad, Section, SelectInput, SliderInput, SliderInputWithUnit, SwitchInput, UNIT_SETS } from '../../inputs';
import { animationSource } from '../animationSource';
import type { EffectPanelProps } from '../definitionTypes';
import { convertLength, locate } from '../layerEdits';
import { dropAllElementTracks } from '../listTracks';
import type { Params } from '../paths';
import {
  CLEAR_ASK_FROM,
  MAX_SHAPE_COUNT,
  moveAnchor,
  newShape,
  readStoredShapes,
  SHAPE_DEFAULTS,
  SHAPE_KINDS,
  shapesCountText,
  shapeTitle,
  switchShapeUnit,
  type Dimensions,
} from './shapeModel';

// Stroke widths and feathers take the standard thickness units.
const THICKNESS = UNIT_SETS.thickness;

function positionalUnits(member: string, dim: number, line: boolean) {
  if (member === 'x' || member === 'y')
    return [
      { value: 'px', label: 'px', min: 0, max: dim, step: 1, precision: 1, inputMin: -dim, inputMax: 2 * dim },
      { value: '%', label: '%', min: 0, max: 100, step: 0.1, precision: 1, inputMin: -100, inputMax: 200 },
    ];
  return line
    ? [
        { value: 'px', label: 'px', min: -dim, max: dim, step: 1, precision: 1, inputMin: -4 * dim, inputMax: 4 * dim },
        { value: '%', label: '%', min: -100, max: 100, step: 0.1, precision: 1, inputMin: -400, inputMax: 400 },
      ]
    : [
        { value: 'px', label: 'px', min: 0, max: dim, step: 1, precision: 1, inputMin: 0, inputMax: 4 * dim },
        { value: '%', label: '%', min: 0, max: 100, step: 0.1, precision: 1, inputMin: 0, inputMax: 400 },
      ];
}

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function ShapePanel(props: EffectPanelProps) {
  const p = { ...SHAPE_DEFAULTS, ...props.parameters };
  const ro = props.readOnly;
  const source = useImageStore((s) => s.originalDimensions);
  const dims: Dimensions = source ?? { width: 1000, height: 1000 };
  const shapes = readStoredShapes(p.shapes);
  const selection = useShapeSelectionStore((s) => s.selectedByLayer[props.itemId]);
  const sel = useShapeSelectionStore.getState();
  const [open, setOpen] = useState<string[]>([]);
  const set = (key: string) => (v: unknown) => props.onUpdate({ ...props.parameters, [key]: v });
  const writeShapes = (next: Params[], label?: string, key?: string) => props.onUpdate({ ...props.parameters, shapes: next }, label, key);
  const editShape = (i: number, next: Params) => writeShapes(shapes.map((s, j) => (j === i ? next : s)), undefined, `shape::edit::${props.itemId}::${String(shapes[i]!.id)}`);
  const full = shapes.length >= MAX_SHAPE_COUNT;
  const openRow = (id: string) => setOpen((o) => (o.includes(id) ? o : [...o, id]));

  const add = () => {
    if (full) return;
    const s = newShape(p, newShapeId(), source);
    writeShapes([...shapes, s], 'Add shape');
    sel.select(props.itemId, [String(s.id)]);
    openRow(String(s.id));
  };
  const remove = (i: number) => {
    const next = shapes.filter((_, j) => j !== i);
    useAnimationStore.getState().removeIndexedParameterAnimation(props.itemId, 'shapes', i);
    writeShapes(next, 'Remove shape');
    const keep = new Set(next.map((s) => String(s.id)));
    sel.select(props.itemId, (selection ?? []).filter((id) => keep.has(id)));
  };
  const duplicate = (i: number) => {
    if (full) return;
    const copy = { ...structuredClone(shapes[i]!), id: newShapeId() };
    const next = [...shapes.slice(0, i + 1), copy, ...shapes.slice(i + 1)];
    // The original's keyframe tracks go with the copy, inside the step of the copy.
    useAnimationStore.getState().duplicateIndexedParameterAnimation(props.itemId, 'shapes', i);
    writeShapes(next, 'Duplicate shape');
    sel.select(props.itemId, [String(copy.id)]);
    openRow(String(copy.id));
  };
  const reorder = (i: number, j: number) => {
    const next = [...shapes];
    [next[i], next[j]] = [next[j]!, next[i]!];
    useAnimationStore.getState().swapIndexedParameterAnimation(props.itemId, 'shapes', i, j);
    writeShapes(next, 'Reorder shape');
  };
  const clear = async () => {
    if (shapes.length >= CLEAR_ASK_FROM) {
      const answer = await confirmDialog({ title: 'Clear all shapes?', content: `Discard all ${shapes.length} shapes on this layer? This can be undone.`, okText: 'Clear', okDanger: true });
      if (answer !== 'ok') return;
    }
    // Onto the layer as it is now: edits made while the question was open (other parameters, an
    // undo, automation) stay. The shapes' keyframe tracks go with them, in the same step.
    const at = locate(useLayerStackStore.getState().items, props.itemId);
    if (!at) return;
    dropAllElementTracks(props.itemId, 'shapes');
    props.onUpdate({ ...((at.item.parameters ?? {}) as Params), shapes: [] }, 'Clear shapes');
    sel.select(props.itemId, []);
  };
  const clickTitle = (e: MouseEvent, id: string) => {
    if (e.ctrlKey || e.metaKey) {
      sel.toggle(props.itemId, id);
      return;
    }
    sel.select(props.itemId, [id]);
    setOpen((o) => (o.includes(id) ? o.filter((x) => x !== id) : [...o, id]));
  };

  const row = (s: Params, i: number) => {
    const id = String(s.id);
    const path = (m: string) => `shapes.${i}.${m}`;
    const line = s.kind === 'line';
    const positional = (m: 'x' | 'y' | 'width' | 'height', label: string) => (
      <SliderInputWithUnit
        label={label}
        parameterPath={path(m)}
        unitParameterPath={path(`${m}Unit`)}
        units={positionalUnits(m, m === 'x' || m === 'width' ? dims.width : dims.height, line)}
        unit={s[`${m}Unit`] === '%' ? '%' : 'px'}
        disabled={ro}
        value={num(s[m], 0)}
        onChange={(v) => editShape(i, { ...s, [m]: v })}
        onUnitChange={(u) => editShape(i, switchShapeUnit(s, m, u as 'px' | '%', dims))}
      />
    );
    const featherUnit = s.featherUnit === 'px' ? 'px' : '%';
    return (
      <div className="qv-shape-row" data-shape-id={id}>
        <SelectInput label="Kind" parameterPath={path('kind')} options={SHAPE_KINDS} disabled={ro} value={s.kind} onChange={(v) => editShape(i, { ...s, kind: v })} />
        {positional('x', 'X')}
        {positional('y', 'Y')}
        {positional('width', 'Width')}
        {positional('height', 'Height')}
        <SliderInput label="Rotation" parameterPath={path('rotation')} min={0} max={360} step={1} disabled={ro} value={num(s.rotation, 0)} onChange={(v) => editShape(i, { ...s, rotation: v })} />
        <PositionPad
          label="Anchor"
          disabled={ro}
          x={{ label: 'X', value: num(s.anchorX, 0.5), min: 0, max: 1, step: 0.001, precision: 3, parameterPath: path('anchorX'), onChange: (v) => editShape(i, moveAnchor(s, v, num(s.anchorY, 0.5), dims)) }}
          y={{ label: 'Y', value: num(s.anchorY, 0.5), min: 0, max: 1, step: 0.001, precision: 3, parameterPath: path('anchorY'), onChange: (v) => editShape(i, moveAnchor(s, num(s.anchorX, 0.5), v, dims)) }}
          onChangeBoth={(x, y) => editShape(i, moveAnchor(s, x, y, dims))}
        />
        <ColorInput label="Color" parameterPath={path('color')} allowAlpha disabled={ro} value={String(s.color ?? '#ffffff')} onChange={(v) => editShape(i, { ...s, color: v })} />
        <SwitchInput label="Fill" title="Fill" parameterPath={path('fill')} disabled={ro} value={s.fill !== false} onChange={(v) => editShape(i, { ...s, fill: v })} />
        <SliderInput label="Opacity" parameterPath={path('opacity')} min={0} max={1} step={0.01} disabled={ro} value={num(s.opacity, 1)} onChange={(v) => editShape(i, { ...s, opacity: v })} />
        <SliderInputWithUnit
          label="Feather"
          parameterPath={path('feather')}
          unitParameterPath={path('featherUnit')}
          units={THICKNESS}
          unit={featherUnit}
          disabled={ro}
          value={num(s.feather, 0)}
          onChange={(v) => editShape(i, { ...s, feather: v })}
          onUnitChange={(u) => {
            const basis = Math.min(dims.width, dims.height);
            animationSource.convertTrackValues(props.itemId, path('feather'), (v) => convertLength(v, featherUnit, u, basis));
            writeShapes(shapes.map((x, j) => (j === i ? { ...x, featherUnit: u, feather: convertLength(num(x.feather, 0), featherUnit, u, basis) } : x)), `Changed shape feather unit to ${u}`);
          }}
        />
        <SliderInputWithUnit
          label="Stroke Width"
          parameterPath={path('strokeWidth')}
          unitParameterPath={path('strokeWidthUnit')}
          units={THICKNESS}
          unit={s.strokeWidthUnit === 'px' ? 'px' : '%'}
          disabled={ro}
          value={num(s.strokeWidth, 0.1)}
          onChange={(v) => editShape(i, { ...s, strokeWidth: v })}
          onUnitChange={(u) => editShape(i, { ...s, strokeWidthUnit: u })}
        />
        {s.kind === 'star' && (
          <>
            <SliderInput label="Star Points" parameterPath={path('starPoints')} min={3} max={16} step={1} discrete disabled={ro} value={num(s.starPoints, 5)} onChange={(v) => editShape(i, { ...s, starPoints: Math.round(v) })} />
            <SliderInput label="Inner Radius" parameterPath={path('starInnerRatio')} min={0.05} max={0.95} step={0.01} disabled={ro} value={num(s.starInnerRatio, 0.5)} onChange={(v) => editShape(i, { ...s, starInnerRatio: v })} />
          </>
        )}
        {s.kind === 'polygon' && (
          <SliderInput label="Polygon Sides" parameterPath={path('polygonSides')} min={3} max={16} step={1} discrete disabled={ro} value={num(s.polygonSides, 5)} onChange={(v) => editShape(i, { ...s, polygonSides: Math.round(v) })} />
        )}
      </div>
    );
  };

  return (
    <>
      <Section title="Rendering">
        <SwitchInput label="Anti-alias" title="Anti-alias" parameterPath="antiAlias" disabled={ro} value={p.antiAlias !== false} onChange={set('antiAlias')} />
      </Section>
      <Section title="Shape Defaults">
        <SelectInput label="Shape" parameterPath="defaultKind" options={SHAPE_KINDS} disabled={ro} value={p.defaultKind} onChange={set('defaultKind')} />
        <ColorInput label="Color" parameterPath="defaultColor" allowAlpha disabled={ro} value={String(p.defaultColor)} onChange={set('defaultColor')} />
        <SwitchInput label="Fill" title="Fill" parameterPath="defaultFill" disabled={ro} value={p.defaultFill !== false} onChange={set('defaultFill')} />
        <SliderInput label="Opacity" parameterPath="defaultOpacity" min={0} max={1} step={0.01} precision={2} disabled={ro} value={num(p.defaultOpacity, 1)} onChange={set('defaultOpacity')} />
        <SliderInputWithUnit
          label="Stroke Width"
          parameterPath="defaultStrokeWidth"
          unitParameterPath="defaultStrokeWidthUnit"
          units={THICKNESS}
          unit={p.defaultStrokeWidthUnit === 'px' ? 'px' : '%'}
          disabled={ro}
          value={num(p.defaultStrokeWidth, 0.1)}
          onChange={set('defaultStrokeWidth')}
          onUnitChange={set('defaultStrokeWidthUnit')}
        />
        {p.defaultKind === 'polygon' && (
          <SliderInput label="Polygon Sides" parameterPath="defaultPolygonSides" min={3} max={16} step={1} discrete disabled={ro} value={num(p.defaultPolygonSides, 5)} onChange={(v) => set('defaultPolygonSides')(Math.round(v))} />
        )}
      </Section>
      <Section title="Shapes">
        <button type="button" disabled={ro || full} onClick={add}>
          Add Shape
        </button>
        <div className="qv-panel-note">{shapesCountText(shapes.length)}</div>
        {shapes.map((s, i) => {
          const id = String(s.id);
          return (
            <div key={id} className={`qv-shape-item${(selection ?? []).includes(id) ? ' qv-selected' : ''}`}>
              <div className="qv-shape-title-row">
                <button type="button" className="qv-shape-title" aria-expanded={open.includes(id)} onClick={(e) => clickTitle(e, id)}>
                  {shapeTitle(i, s.kind)}
                </button>
                <button type="button" aria-label="Send backward" title="Send backward" disabled={ro || i === 0} onClick={() => reorder(i, i - 1)}>
                  ↓
                </button>
                <button type="button" aria-label="Bring forward" title="Bring forward" disabled={ro || i === shapes.length - 1} onClick={() => reorder(i, i + 1)}>
                  ↑
                </button>
                <button type="button" aria-label="Duplicate shape" title="Duplicate shape" disabled={ro || full} onClick={() => duplicate(i)}>
                  ⧉
                </button>
                <button type="button" aria-label="Remove shape" title="Remove shape" disabled={ro} onClick={() => remove(i)}>
                  ×
                </button>
              </div>
              {open.includes(id) && row(s, i)}
            </div>
          );
        })}
        <button type="button" disabled={ro || shapes.length === 0} onClick={() => void clear()}>
          Clear all shapes
        </button>
      </Section>
    </>
  );
}
