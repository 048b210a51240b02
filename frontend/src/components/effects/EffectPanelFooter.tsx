import { memo, useState } from 'react';
import { PercentInput, SelectInput } from '../inputs';
import { ParameterScopeContext, defaultParameterScope, shownAnimatedValue, useParameterScope, useScopeSample } from '../inputs/parameterScope';
import { FunctionsButton } from '../inputs/ParameterRow';
import type { StackItem } from '../../stores/layerStackStore';
import { isRecord, sameValue } from './paths';
import { hasBlendAndOpacity, hasChannelOpacity, updateLayerCompositeFields } from './layerEdits';
import { COLOR_CHANNELS } from '../../config/controllableTargets';
import { updateGroup } from './group/groupEdits';
import { useDialogStore } from '../../stores/dialogStore';

export const BLEND_MODES: { value: string; label: string }[] = [
  ['normal', 'Normal'],
  ['multiply', 'Multiply'],
  ['screen', 'Screen'],
  ['overlay', 'Overlay'],
  ['darken', 'Darken'],
  ['lighten', 'Lighten'],
  ['color_dodge', 'Color Dodge'],
  ['color_burn', 'Color Burn'],
  ['hard_light', 'Hard Light'],
  ['soft_light', 'Soft Light'],
  ['difference', 'Difference'],
  ['exclusion', 'Exclusion'],
].map(([value, label]) => ({ value: value!, label: label! }));


interface FooterProps {
  items: StackItem[];
  readOnly: boolean;
  onDelete: () => void;
  onReset?: () => void;
  keyframeToggle?: { label: 'Disable keyframes' | 'Enable keyframes'; onToggle: () => void } | null;
}

// The layer fields the footer shows; a parameter edit leaves them, and the footer, as they are.
function sameFooterFields(a: StackItem, b: StackItem): boolean {
  return (
    a === b ||
    (a.id === b.id && a.opacity === b.opacity && a.blendMode === b.blendMode && a.enabled === b.enabled && a.locked === b.locked && sameValue(a.channelOpacity, b.channelOpacity))
  );
}

function sameFooterProps(a: FooterProps, b: FooterProps): boolean {
  return (
    a.readOnly === b.readOnly &&
    a.onDelete === b.onDelete &&
    a.onReset === b.onReset &&
    a.keyframeToggle?.label === b.keyframeToggle?.label &&
    a.keyframeToggle?.onToggle === b.keyframeToggle?.onToggle &&
    a.items.length === b.items.length &&
    a.items.every((item, i) => sameFooterFields(item, b.items[i]!))
  );
}

// Its actions must keep their identity while they do the same (the panel host passes lasting
// ones), since a footer that is not drawn again keeps the ones it had.
export const EffectPanelFooter = memo(function EffectPanelFooter(props: FooterProps) {
  const scope = useParameterScope();
  const [opened, setOpen] = useState(false);
  // A guided tour's step on the channel opacities shows them, as a click on the button would.
  const tourShowsChannels = useDialogStore((s) => s.tourStepTargetId === 'layer-channel-opacity');
  const open = opened || tourShowsChannels;
  // While the opacity is animated the button shows the value at the playhead, as the canvas does.
  const opacitySample = useScopeSample(scope, 'opacity');
  const anchor = props.items[0];
  if (!anchor) return null;
  const ids = props.items.map((i) => i.id);
  const opacity = typeof anchor.opacity === 'number' ? anchor.opacity : 1;
  const shownOpacity = shownAnimatedValue(opacitySample, opacity).value as number;
  const channels = isRecord(anchor.channelOpacity) ? anchor.channelOpacity : {};
  const channel = (c: string) => (typeof channels[c] === 'number' ? (channels[c] as number) : 1);
  // A portal's input has no compositing of its own (its footer offers delete only), and no
  // portal has channel opacity.
  const composited = props.items.some(hasBlendAndOpacity);
  const withChannels = props.items.some(hasChannelOpacity);
  // A group's own footer edits its blend mode and opacity as group fields, under the group's
  // history labels; any other footer, the shared one included, edits the layers' compositing.
  const groupId = props.items.length === 1 && anchor.kind === 'group' ? anchor.id : null;
  const setComposite = (fields: { blendMode: string } | { opacity: number }) =>
    groupId ? updateGroup(groupId, fields) : updateLayerCompositeFields(ids, fields);
  return (
    <footer className="qv-panel-footer">
      <div className="qv-footer-row" title={composited ? 'Blend mode' : undefined}>
        {/* Blend modes are never animated: the select takes no functions button. */}
        {composited && (
          <ParameterScopeContext.Provider value={defaultParameterScope}>
            <SelectInput
              label="Blend mode"
              tourId="layer-blend-mode"
              value={typeof anchor.blendMode === 'string' ? anchor.blendMode : 'normal'}
              options={BLEND_MODES}
              disabled={props.readOnly}
              onChange={(mode) => setComposite({ blendMode: mode })}
            />
          </ParameterScopeContext.Provider>
        )}
        {scope.animationMode && props.keyframeToggle && (
          <button type="button" onClick={props.keyframeToggle.onToggle}>
            {props.keyframeToggle.label}
          </button>
        )}
        {scope.animationMode && !props.readOnly && anchor.locked !== true && (
          <span title="Keyframe visibility (right-click for presets)" data-tour-id="layer-visibility-keyframe">
            <FunctionsButton path="enabled" value={anchor.enabled} />
          </span>
        )}
        {composited && (
          <button type="button" className="qv-opacity-button" data-tour-id="layer-opacity-value" title="Opacity and color channels" aria-expanded={open} onClick={() => setOpen(!open)}>
            {`${Math.round(shownOpacity * 100)}%`}
          </button>
        )}
      </div>
      {open && composited && (
        <div className="qv-opacity-popover" data-tour-id="layer-channel-opacity">
          <PercentInput
            label="Opacity"
            parameterPath="opacity"
            value={opacity}
            disabled={props.readOnly}
            onChange={(v) => setComposite({ opacity: v })}
            onResetDoubleClick={() => updateLayerCompositeFields(ids, { opacity: 1 }, 'Reset layer opacity')}
          />
          {withChannels &&
            COLOR_CHANNELS.map(([key, label]) => (
              <PercentInput
                key={key}
                label={label}
                parameterPath={`channelOpacity.${key}`}
                value={channel(key)}
                disabled={props.readOnly}
                onChange={(v) => updateLayerCompositeFields(ids, { channelOpacity: { [key]: v } })}
                onResetDoubleClick={() => updateLayerCompositeFields(ids, { channelOpacity: { [key]: 1 } }, `Reset ${label} channel opacity`)}
              />
            ))}
        </div>
      )}
      <div className="qv-footer-actions">
        <button type="button" data-tour-id="layer-delete" disabled={props.readOnly} onClick={props.onDelete}>
          Delete
        </button>
        {composited && (
          <button type="button" data-tour-id="layer-reset" disabled={props.readOnly || !props.onReset} onClick={props.onReset}>
            Reset
          </button>
        )}
      </div>
    </footer>
  );
}, sameFooterProps);
