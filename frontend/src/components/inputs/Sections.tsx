import { createContext, useContext, useLayoutEffect, useRef, type ReactNode } from 'react';
import { create } from 'zustand';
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
      if (el.classList.contains('qv-section-divider')) break;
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
            {props.title}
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
