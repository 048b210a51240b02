// The text layer panel: content, font, spacing, style, motion and layout over the transform.
import { useMemo } from 'react';
import { useFullScaleCanvasSize } from '../../../stores/canvasSize';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { ColorInput, Section, SelectInput, SliderInput, SliderInputWithUnit, SwitchInput, TextAreaInput, TransformInputs } from '../../inputs';
import type { EffectPanelProps } from '../definitionTypes';
import { convertLength, memberEditKey, selectionMode, switchUnit } from '../layerEdits';
import { wholeTransform } from '../media/MediaPanel';
import { setPath } from '../paths';
import { familyOptions, useFamilyDrawable, useFontFamilies } from './fontFamilies';

const SIZE_UNITS = [
  { value: 'px', label: 'px', min: 4, max: 2048, step: 1, precision: 0, inputMax: 8192 },
  { value: '%', label: '%', min: 0.5, max: 200, step: 0.5, precision: 1 },
];

const LETTER_CASES = [
  { value: 'none', label: 'Normal' },
  { value: 'upper', label: 'UPPERCASE' },
  { value: 'lower', label: 'lowercase' },
  { value: 'title', label: 'Title Case' },
];
const SCROLLS = [
  { value: 'none', label: 'None' },
  { value: 'horizontal', label: 'Horizontal' },
  { value: 'vertical', label: 'Vertical' },
];
const ALIGNS = [
  { value: 'left', label: 'Left' },
  { value: 'center', label: 'Center' },
  { value: 'right', label: 'Right' },
];
const ANCHORS = [
  ['topleft', 'Top Left'],
  ['top', 'Top'],
  ['topright', 'Top Right'],
  ['left', 'Left'],
  ['center', 'Center'],
  ['right', 'Right'],
  ['bottomleft', 'Bottom Left'],
  ['bottom', 'Bottom'],
  ['bottomright', 'Bottom Right'],
].map(([value, label]) => ({ value: value!, label: label! }));

const TEXT_TRANSFORM_TIPS = {
  position: "Horizontal position in normalized image-space. 0.5 keeps the layout's keyword anchor at canvas centre.",
  positionY: "Vertical position in normalized image-space. 0.5 keeps the layout's keyword anchor at canvas centre.",
  angle: 'Rotation in degrees, clockwise positive on screen. Pivot is the Transform anchor point.',
  scaleX: 'Horizontal scale multiplier. 1.0 is identity. Edge-handle drags on the gizmo write here; corner drags re-rasterise via Size instead.',
  scaleY: 'Vertical scale multiplier. 1.0 is identity. Locked to X when Lock aspect is on.',
  pivot:
    'Pivot for rotate and scale, in normalized content-bounds coords. (0.5, 0.5) is centre; (0, 0) is top-left. Separate from the keyword Anchor above, which picks which point of the layout the Translate refers to.',
  pivotY: 'Vertical pivot for rotate and scale. (0.5, 0.5) is centre.',
};

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const str = (v: unknown, d: string) => (typeof v === 'string' ? v : d);

// The size in the other unit: percent of the canvas's shorter side.
export function convertFontSize(value: number, from: string, to: string, canvas: { width: number; height: number }): number {
  return Math.round(convertLength(value, from, to, Math.min(canvas.width, canvas.height)) * 1000) / 1000;
}

export function TextPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const families = useFontFamilies();
  const canvas = useFullScaleCanvasSize();
  const family = str(p.fontFamily, 'Arial');
  const options = useMemo(() => familyOptions(families, family), [families, family]);
  const drawable = useFamilyDrawable(family, families);
  const set = (path: string) => (v: unknown) => props.onUpdate(setPath(p, path, v));
  const ro = props.readOnly;
  const unit = p.fontSizeUnit === '%' ? '%' : 'px';
  // Each layer of a selection of text layers converts its own size and keyframes (percent of
  // the shorter side), all in one step.
  const switchSizeUnit = (u: string) => {
    if (u === unit) return;
    const s = useLayerStackStore.getState();
    const together = s.selectedEffectIds.includes(props.itemId) && selectionMode(s.items, s.selectedEffectIds) === 'multi-same';
    switchUnit(together ? s.selectedEffectIds : [props.itemId], 'fontSizePx', u, canvas, 'min', 'fontSizeUnit');
  };
  const scroll = str(p.scrollAxis, 'none');

  return (
    <>
      <Section title="Content">
        <TextAreaInput
          parameterPath="text"
          tooltip="Sets the text rendered into this layer; newlines begin a new line."
          placeholder="Type the text to rasterise (newlines start a new line)"
          spellCheck={false}
          disabled={ro}
          debounceMs={300}
          value={str(p.text, '')}
          onChange={set('text')}
        />
      </Section>
      <Section title="Font">
        <SelectInput
          label="Family"
          parameterPath="fontFamily"
          showSearch
          options={options.map((o) => ({ value: o.value, label: o.label, tooltip: o.title, style: { fontFamily: `"${o.value}", system-ui, sans-serif`, fontSize: 14 } }))}
          disabled={ro}
          value={family}
          onChange={set('fontFamily')}
        />
        {!drawable && (
          <div className="qv-panel-warning" role="alert">
            {`"${family}" is not installed, so this text is not drawn. Install the font or choose another family; the layer keeps the name.`}
          </div>
        )}
        <SliderInputWithUnit label="Size" parameterPath="fontSizePx" unitParameterPath="fontSizeUnit" units={SIZE_UNITS} unit={unit} disabled={ro} value={num(p.fontSizePx, 64)} onChange={set('fontSizePx')} onUnitChange={switchSizeUnit} />
        <SliderInput label="Weight" parameterPath="weight" min={100} max={900} step={100} discrete disabled={ro} value={num(p.weight, 400)} onChange={set('weight')} />
        <SwitchInput label="Italic" title="Italic" parameterPath="italic" disabled={ro} value={p.italic === true} onChange={set('italic')} />
        <ColorInput label="Color" parameterPath="color" disabled={ro} value={str(p.color, '#FFFFFF')} onChange={set('color')} />
      </Section>
      <Section title="Spacing">
        <SliderInput label="Tracking" parameterPath="tracking" min={-50} max={100} step={0.5} suffix="px" disabled={ro} value={num(p.tracking, 0)} onChange={set('tracking')} />
        <SliderInput label="Leading" parameterPath="lineHeight" min={0.5} max={4} step={0.05} precision={2} disabled={ro} value={num(p.lineHeight, 1.2)} onChange={set('lineHeight')} />
      </Section>
      <Section title="Style">
        <SelectInput label="Letter Case" parameterPath="letterCase" options={LETTER_CASES} disabled={ro} value={str(p.letterCase, 'none')} onChange={set('letterCase')} />
        <SwitchInput label="Underline" title="Underline" parameterPath="underline" disabled={ro} value={p.underline === true} onChange={set('underline')} />
        <SwitchInput label="Strikethrough" title="Strikethrough" parameterPath="strikethrough" disabled={ro} value={p.strikethrough === true} onChange={set('strikethrough')} />
        <SliderInput label="Baseline Shift" parameterPath="baselineShift" min={-200} max={200} step={0.5} suffix="px" disabled={ro} value={num(p.baselineShift, 0)} onChange={set('baselineShift')} />
      </Section>
      <Section title="Motion">
        <SliderInput label="Typewriter" parameterPath="typewriter" min={0} max={1} step={0.01} precision={2} disabled={ro} value={num(p.typewriter, 1)} onChange={set('typewriter')} />
        <SelectInput label="Scroll" parameterPath="scrollAxis" options={SCROLLS} disabled={ro} value={scroll} onChange={set('scrollAxis')} />
        {scroll !== 'none' && <SliderInput label="Phase" parameterPath="scrollPhase" min={0} max={1} step={0.01} precision={2} disabled={ro} value={num(p.scrollPhase, 0)} onChange={set('scrollPhase')} />}
      </Section>
      <Section title="Layout">
        <SelectInput label="Text Align" parameterPath="textAlign" options={ALIGNS} disabled={ro} value={str(p.textAlign, 'left')} onChange={set('textAlign')} />
        <SelectInput label="Anchor" parameterPath="anchor" options={ANCHORS} disabled={ro} value={str(p.anchor, 'center')} onChange={set('anchor')} />
        {/* A layer stored without a transform (or with members missing) sits centred as the
            identity; an edit writes every member, as the renderer takes only a whole one. */}
        <TransformInputs
          transform={wholeTransform(p.transform)}
          lockAspect={p.lockAspect === true}
          disabled={ro}
          tooltips={TEXT_TRANSFORM_TIPS}
          onChange={(values) => {
            let next = { ...p, transform: wholeTransform(p.transform) };
            for (const [path, v] of Object.entries(values)) next = setPath(next, path, v);
            props.onUpdate(next, undefined, memberEditKey(props.itemId, Object.keys(values)));
          }}
        />
      </Section>
    </>
  );
}
