// The panels of groups (smart preset knobs, the group section and its caption), mask groups
// and portals.
import { useEffect, useRef, useState } from 'react';
import * as layerActions from '../../../layers/actions';
import { PORTAL_COLORS } from '../../../layers/operations';
import type { StackItem } from '../../../stores/layerStackStore';
import { Section, SelectInput, SliderInput, SwitchInput } from '../../inputs';
import { applyKnob, knobsOf, MASK_DEFAULTS, maskFieldsOf, updateGroup, updateMask, type Knob } from './groupEdits';

export function groupCaption(group: StackItem): string[] {
  const n = (group.children ?? []).length;
  const count = n === 0 ? 'Empty folder. Drop effects in to start building a look.' : n === 1 ? '1 effect inside this folder.' : `${n} effects inside this folder.`;
  if (knobsOf(group).length > 0) return [count];
  return [
    count,
    group.selfContained === true
      ? "Children render into a separate intermediate image, then the combined result composites onto the stack using the folder's blend mode and opacity below."
      : "Children apply to the stack in order; the combined result composites using the folder's blend mode and opacity below.",
  ];
}

function KnobControl(props: { group: StackItem; knob: Knob; disabled: boolean }) {
  const k = props.knob;
  const [dragged, setDragged] = useState<number | null>(null);
  if (k.control.kind === 'bool')
    return <SwitchInput label={k.label} title={k.label} disabled={props.disabled} value={k.value === true || k.value === 1} onChange={(v) => applyKnob(props.group.id, k.id, v)} />;
  const suffix = k.control.kind === 'percent' ? '%' : k.control.unit;
  return (
    <SliderInput
      label={k.label}
      min={k.control.min ?? 0}
      max={k.control.max ?? 100}
      step={k.control.step ?? 0.01}
      suffix={suffix}
      disabled={props.disabled}
      value={dragged ?? (typeof k.value === 'number' ? k.value : 0)}
      // The value goes to the targets when the slider is released.
      onChange={setDragged}
      onChangeComplete={(v) => {
        setDragged(null);
        applyKnob(props.group.id, k.id, v);
      }}
    />
  );
}

export function GroupPanel(props: { group: StackItem; readOnly: boolean; onFitToTimeline?: () => void }) {
  const g = props.group;
  const knobs = knobsOf(g);
  const selfContained = g.selfContained === true;
  const source = typeof g.resolutionSource === 'string' ? g.resolutionSource : 'auto';
  return (
    <>
      {knobs.length > 0 && (
        <Section title="Smart Preset">
          {knobs.map((k) => (
            <KnobControl key={k.id} group={g} knob={k} disabled={props.readOnly} />
          ))}
          {knobs.some((k) => k.targets.some((t) => t.kind === 'presetParam')) && props.onFitToTimeline && (
            <button type="button" disabled={props.readOnly} onClick={props.onFitToTimeline}>
              Fit to timeline
            </button>
          )}
        </Section>
      )}
      <Section title="Group">
        <SwitchInput label="Self-contained" title="Self-contained" tourId="group-self-contained" disabled={props.readOnly} value={selfContained} onChange={(v) => updateGroup(g.id, { selfContained: v })} />
        {selfContained && (
          <SelectInput
            label="Resolution source"
            tourId="group-resolution-source"
            tooltip="Choose whether this group's local resolution follows its media or the project canvas."
            options={[
              { value: 'auto', label: 'Automatic' },
              { value: 'canvas', label: 'Canvas' },
              { value: 'media', label: 'First media layer' },
            ]}
            disabled={props.readOnly}
            value={source}
            onChange={(v) => updateGroup(g.id, { resolutionSource: v })}
          />
        )}
      </Section>
      {groupCaption(g).map((t) => (
        <div key={t} className="qv-panel-note">
          {t}
        </div>
      ))}
    </>
  );
}

export function MaskGroupPanel(props: { host: StackItem; readOnly: boolean }) {
  const mask = props.host.mask as Record<string, unknown> | undefined;
  const f = maskFieldsOf(mask);
  const region = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // The switch itself, not the parameter functions button that comes before it.
    for (const control of ['[role="switch"]', 'input', 'button:not(.qv-param-functions)']) {
      const el = region.current?.querySelector<HTMLElement>(`[data-parameter-path="mask.invert"] ${control}`);
      if (el) {
        el.focus();
        break;
      }
    }
  }, [props.host.id]);
  if (!mask) return null;
  return (
    <div
      ref={region}
      role="region"
      aria-label="Mask group settings"
      aria-description="Controls for the selected mask group. Changes affect how the mask is rendered for its host layer."
      className="qv-mask-panel"
    >
      <SwitchInput label="Invert" title="Invert" parameterPath="mask.invert" tourId="mask-invert" disabled={props.readOnly} value={f.invert} onChange={(v) => updateMask(props.host.id, { invert: v })} />
      <SelectInput
        label="Interpretation"
        tourId="mask-interpretation"
        options={[
          { value: 'luminance', label: 'Luminance' },
          { value: 'alpha', label: 'Alpha' },
        ]}
        disabled={props.readOnly}
        value={f.interpretation}
        onChange={(v) => updateMask(props.host.id, { interpretation: v as 'luminance' | 'alpha' })}
      />
      <SelectInput
        label="Source"
        tourId="mask-source"
        options={[
          { value: 'transparent', label: 'Transparent' },
          { value: 'image', label: 'Image' },
        ]}
        disabled={props.readOnly}
        value={f.source}
        onChange={(v) => updateMask(props.host.id, { source: v as 'transparent' | 'image' })}
      />
      <footer className="qv-panel-footer">
        <button type="button" disabled={props.readOnly} onClick={() => layerActions.deleteMaskOf(props.host.id) && layerActions.setSelection([props.host.id])}>
          Delete
        </button>
        <button type="button" disabled={props.readOnly} onClick={() => updateMask(props.host.id, MASK_DEFAULTS)}>
          Reset
        </button>
      </footer>
    </div>
  );
}

export function PortalPanel(props: { portal: StackItem }) {
  const color = PORTAL_COLORS.find((c) => c.id === props.portal.colorId)?.hex ?? '#888888';
  return (
    <div className="qv-portal-panel">
      <span className="qv-portal-swatch" role="img" aria-label="Portal pair colour" style={{ display: 'inline-block', width: 14, height: 14, borderRadius: 3, background: color }} />
      <span className="qv-portal-role">{props.portal.role === 'output' ? 'Output' : 'Input'}</span>
    </div>
  );
}
