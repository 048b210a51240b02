import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { create } from 'zustand';
import { useSettingsStore } from '../../stores/settingsStore';
import { setSectionCollapsed, useCollapsedSections } from './parameterScope';

// The panel id under which collapsed sections are remembered ("{panel id}:{title}").
export const SectionScopeContext = createContext<string | null>(null);

// The running guided tour; during any tour but the overview every section shows open.
export const useSectionTourStore = create<{ activeTourId: string | null }>(() => ({ activeTourId: null }));

export function sectionKey(scope: string, title: string): string {
  return `${scope}:${title}`;
}

function useSectionOpen(title: string, defaultCollapsed: boolean, explicit?: { collapsed: boolean; onToggle: () => void }) {
  const scope = useContext(SectionScopeContext);
  const collapsedMap = useCollapsedSections();
  const tour = useSectionTourStore((s) => s.activeTourId);
  const interactive = Boolean(explicit || scope);
  const stored = scope ? collapsedMap[sectionKey(scope, title)] : undefined;
  let collapsed = explicit ? explicit.collapsed : (stored ?? defaultCollapsed);
  if (!interactive) collapsed = false;
  if (tour && tour !== 'overview') collapsed = false;
  const toggle = () => {
    if (explicit) explicit.onToggle();
    else if (scope) setSectionCollapsed(sectionKey(scope, title), !collapsed);
  };
  return { interactive, collapsed, toggle };
}

export interface SectionDividerProps {
  title: string;
  tooltip?: string;
  icon?: ReactNode;
  actions?: ReactNode;
  defaultCollapsed?: boolean;
  state?: { collapsed: boolean; onToggle: () => void };
}

// Starts a section that runs to the next divider; collapsing hides the following siblings
// and expanding gives each its previous display style back.
export function SectionDivider(props: SectionDividerProps) {
  const ref = useRef<HTMLDivElement>(null);
  const { interactive, collapsed, toggle } = useSectionOpen(props.title, Boolean(props.defaultCollapsed), props.state);
  useLayoutEffect(() => {
    for (let el = ref.current?.nextElementSibling as HTMLElement | null; el; el = el.nextElementSibling as HTMLElement | null) {
      // A wrapped section starts with a divider of its own, so it ends this one too.
      if (el.classList.contains('qv-section-divider') || el.classList.contains('qv-section')) break;
      if (collapsed) {
        if (el.dataset.qvHidden === undefined) {
          el.dataset.qvHidden = el.style.display;
          el.style.display = 'none';
        }
      } else if (el.dataset.qvHidden !== undefined) {
        el.style.display = el.dataset.qvHidden;
        delete el.dataset.qvHidden;
      }
    }
  });
  return (
    <div ref={ref} className="qv-section-divider" title={props.tooltip}>
      {interactive ? (
        <button type="button" className="qv-section-title" aria-expanded={!collapsed} aria-label={`${props.title} ${collapsed ? 'expand' : 'collapse'}`} onClick={toggle}>
          <span className="qv-section-chevron">{collapsed ? '▸' : '▾'}</span>
          {props.icon}
          <span>{props.title}</span>
        </button>
      ) : (
        <span className="qv-section-title">
          {props.icon}
          {props.title}
        </span>
      )}
      {props.actions && <span className="qv-section-actions">{props.actions}</span>}
    </div>
  );
}

// The wrapping form: renders its children only while open.
export function Section(props: SectionDividerProps & { children: ReactNode }) {
  const { interactive, collapsed, toggle } = useSectionOpen(props.title, Boolean(props.defaultCollapsed), props.state);
  return (
    <div className="qv-section">
      <div className="qv-section-divider" title={props.tooltip}>
        {interactive ? (
          <button type="button" className="qv-section-title" aria-expanded={!collapsed} aria-label={`${props.title} ${collapsed ? 'expand' : 'collapse'}`} onClick={toggle}>
            <span className="qv-section-chevron">{collapsed ? '▸' : '▾'}</span>
            <span>{props.title}</span>
          </button>
        ) : (
          <span className="qv-section-title">{props.title}</span>
        )}
        {props.actions}
      </div>
      {!collapsed && props.children}
    </div>
  );
}

// The advanced part of a section: the rows a section keeps folded away until asked. Its open
// flag is stored in `advancedSections` under the same key as the collapsed flag; a section
// never toggled follows the default (on while an example project is open, else the "advanced
// by default" setting).
export function useSectionAdvanced(title: string): { advanced: boolean; toggle: () => void } {
  const scope = useContext(SectionScopeContext);
  const stored = useSettingsStore((s) => (scope ? s.advancedSections[sectionKey(scope, title)] : undefined));
  const fallback = useSettingsStore((s) => s.transientAdvancedByDefault ?? s.advancedByDefault);
  // Outside a section scope the flag lives with the component.
  const [local, setLocal] = useState<boolean | undefined>(undefined);
  const advanced = (scope ? stored : local) ?? fallback;
  const toggle = () => {
    if (scope) useSettingsStore.getState().setSectionAdvanced(sectionKey(scope, title), !advanced);
    else setLocal(!advanced);
  };
  return { advanced, toggle };
}

/** The button that opens and folds a section's advanced part. */
export function AdvancedToggle(props: { title: string; advanced: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className="qv-advanced-toggle"
      aria-expanded={props.advanced}
      aria-label={`${props.title} advanced`}
      onClick={props.onToggle}
    >
      <span className="qv-section-chevron">{props.advanced ? '▾' : '▸'}</span>
      Advanced
    </button>
  );
}

/** A section's advanced part: its toggle, and its rows while open. */
export function AdvancedPart(props: { title: string; children: ReactNode }) {
  const { advanced, toggle } = useSectionAdvanced(props.title);
  return (
    <div className="qv-advanced-part">
      <AdvancedToggle title={props.title} advanced={advanced} onToggle={toggle} />
      {advanced && props.children}
    </div>
  );
}
