// The switcher drawn first in an umbrella panel: one select per level under its section title.
// It draws again only when its levels change, not on every edit of the layer.
import { memo } from 'react';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { SelectInput } from '../../inputs';
import { Section } from '../../inputs';
import { ParameterScopeContext, defaultParameterScope } from '../../inputs/parameterScope';
import type { EffectPanelProps } from '../definitionTypes';
import { locate } from '../layerEdits';
import { chooseSwitcherOption, switcherLevels, type SwitcherLevel, type SwitcherMerge, type SwitcherOption } from './modeSwitcher';

interface ModeSwitcherProps {
  itemId: string;
  readOnly: boolean;
  onUpdate: EffectPanelProps['onUpdate'];
  fallback?: SwitcherOption[];
  merge?: SwitcherMerge;
}

export const ModeSwitcher = memo(function ModeSwitcher(props: ModeSwitcherProps) {
  const signature = useLayerStackStore((s) => {
    const item = locate(s.items, props.itemId)?.item;
    return item ? JSON.stringify(switcherLevels(item, props.fallback)) : '[]';
  });
  const levels = JSON.parse(signature) as SwitcherLevel[];
  if (levels.length === 0) return null;
  const choose = (value: string) => chooseSwitcherOption(props.itemId, levels, value, { update: (next, label) => props.onUpdate(next, label) }, props.merge);
  return (
    // The switcher is never animated: its selects take no functions button.
    <ParameterScopeContext.Provider value={defaultParameterScope}>
      <div className="qv-mode-switcher">
        {levels.map((level) => (
          <Section key={`${level.title}-${level.label}`} title={level.title}>
            <SelectInput
              label={level.label}
              value={level.value}
              options={level.options.map((o) => ({ value: o.value, label: o.label }))}
              disabled={props.readOnly}
              onChange={choose}
            />
          </Section>
        ))}
      </div>
    </ParameterScopeContext.Provider>
  );
});
